// The volume of today's layout through which the functions of 1.2.0's
// layout (fs_volume_1_2_0.cpp) run today's: one, in static storage, as
// large as any FsVolume (it is touched only as far as a listing fills it).
#include <cstdint>

#include "d88_file.h"
#include "file_system.h"
#include "fs_volume_parts.h"

namespace {

FsVolume held;

}  // namespace

FsKind DetectHeldVolume(D88File& file, FsVolumeHead& head) {
  const FsKind kind = DetectFileSystem(file, held);
  CopyVolumeHead(held, head);
  return kind;
}

void ListHeldVolume(D88File& file, FsVolumeHead& head) {
  CopyVolumeHead(head, held);
  ListFileSystem(file, held);
  CopyVolumeHead(held, head);
}

FsFileTable HeldVolumeFiles() {
  return {held.files, held.file_count, held.files_dropped};
}

FsReadResult ReadHeldVolume(D88File& file, const FsVolumeHead& head, const FsFile& entry,
                            int64_t limit, FsWriteFunction write, void* context) {
  CopyVolumeHead(head, held);
  return ReadFsFile(file, held, entry, limit, write, context);
}

FsReadResult ReadHeldVolumeToBuffer(D88File& file, const FsVolumeHead& head, const FsFile& entry,
                                    int64_t limit, uint8_t* buffer, int32_t size) {
  CopyVolumeHead(head, held);
  return ReadFsFileToBuffer(file, held, entry, limit, buffer, size);
}
