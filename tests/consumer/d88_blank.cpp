// Writes a fresh fat12-2d disk to PATH with the installed writers, then
// reads its file system back with the installed reader.
#include <d88_file.h>
#include <file_system.h>
#include <fs_write.h>

#include <cstdio>

namespace {

// Large: static.
D88File disk;
FsVolume volume;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: d88_blank PATH\n");
    return 1;
  }
  // Only a starting value: the lookup below gets its address, and a failed lookup exits before
  // kind is used.
  FsFormatKind kind = FsFormatKind::FAT12_2HD;
  if (!FindFsFormatKind("fat12-2d", &kind)) {
    (void)std::fprintf(stderr, "no kind fat12-2d\n");
    return 1;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    (void)std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
    return 1;
  }
  // Five bytes with no terminating NUL, so the length has to be passed along with the array.
  const uint8_t name[] = {'B', 'L', 'A', 'N', 'K'};
  const FsWriteResult result = FormatFsImage(kind, name, int32_t(sizeof name), out);
  // fclose stands first so that it runs whatever the status; it flushes buffered bytes, so a late
  // write error shows up here, and Open below reads the finished file by path.
  if (std::fclose(out) != 0 || result.status != FsWriteStatus::OK) {
    (void)std::fprintf(stderr, "%s: not written: %s\n", argv[1], result.message);
    return 1;
  }
  if (!disk.Open(argv[1]) || !disk.SelectDisk(0)) {
    (void)std::fprintf(stderr, "%s: no disk 0\n", argv[1]);
    return 1;
  }
  DetectFileSystem(disk, volume);
  ListFileSystem(disk, volume);
  // FAT numbers data clusters from 2, so the two reserved entries are taken off: a cluster_count
  // of 10 prints 8.
  std::printf("%s: \"%s\", %s, %d clusters, %d files\n", FsFormatKindName(kind), disk.GetDiskName(),
              FsKindName(volume.kind), static_cast<int>(volume.layout.cluster_count - 2),
              static_cast<int>(volume.file_count));
  return 0;
}
