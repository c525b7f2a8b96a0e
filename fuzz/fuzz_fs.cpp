// Fuzzes the file-system layer: the input is the image file. Each disk's
// file system is detected and listed, and every file is read twice, the way
// `ls --json` reads it (hashed) and the way `get` does (streamed out), and
// the two must agree: bytes, result and fault. Whatever the image says, the
// listing keeps its bounds, every path fits and names a file of the volume,
// and no read hands on more than the file's size; each entry's path, typed
// back, names it, and the path `get` writes it to fits, one name a level
// as the listed path has.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_file.h"
#include "file_system.h"
#include "fs_view.h"
#include "get_names.h"
#include "path_match.h"
#include "sha256.h"
#include "temp_image.h"

namespace {

// Large: static rather than on the stack.
D88File reader;
FsVolume volume;
FsFileRead reads[FS_MAX_FILES];
LandingNames landing;
FILE* sink = nullptr;

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_fs: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

struct Streamed {
  Sha256 hash;
  int64_t bytes;
};

bool Stream(void* context, const uint8_t* bytes, int32_t length) {
  Streamed& streamed = *static_cast<Streamed*>(context);
  Require(length > 0, "a piece holds bytes");
  streamed.hash.Update(bytes, length);
  streamed.bytes += length;
  return true;
}

void CheckEntry(int32_t index, const FsFile& entry) {
  Require(entry.parent >= -1 && entry.parent < index, "a parent is listed before its files");
  Require(entry.parent < 0 || volume.files[entry.parent].type == FsFileType::DIRECTORY,
          "a parent is a directory");
  Require(entry.depth == (entry.parent < 0 ? 0 : volume.files[entry.parent].depth + 1),
          "depth follows the parent");
  Require(entry.depth <= FS_MAX_DEPTH, "depth within bound");
  Require(std::memchr(entry.name, '\0', FS_NAME_SIZE) != nullptr, "a name is terminated");
  Require(entry.name[0] != '\0', "a name is never empty");
  Require(std::strchr(entry.name, '/') == nullptr, "a name holds no slash");
  Require(std::strcmp(entry.name, ".") != 0 && std::strcmp(entry.name, "..") != 0,
          "a name is never . or ..");
  Require(entry.fault_count >= 0 && entry.fault_count <= FS_FILE_FAULTS, "faults within bound");
  Require(entry.size >= 0, "a size is never negative");
  char path[FS_MAX_PATH_SIZE];
  Require(FormatFsPath(volume, index, path, int32_t(sizeof path)) > 0, "every path fits");
  const bool folder = entry.type == FsFileType::DIRECTORY;
  Require(MatchTypedPath(path, path, folder, FoldsCase(volume.kind)) == PathMatch::ENTRY,
          "a listed path typed back names its entry");
  char landed[LANDING_PATH_SIZE];
  Require(landing.Path(index, landed, int32_t(sizeof landed)) > 0, "every landing path fits");
  int32_t listed_names = 0;
  int32_t landed_names = 0;
  for (const char* p = path; *p != '\0'; ++p) {
    listed_names += *p == '/' ? 1 : 0;
  }
  for (const char* p = landed; *p != '\0'; ++p) {
    landed_names += *p == '/' ? 1 : 0;
  }
  Require(listed_names == landed_names && listed_names == entry.depth,
          "a landing path has a name for each level");
}

// The bytes `get` writes, streamed, against what `ls` hashed.
void CheckRead(const FsFile& entry, const FsFileRead& listed) {
  if (entry.type == FsFileType::DIRECTORY) {
    return;
  }
  Streamed streamed;
  streamed.bytes = 0;
  const FsReadResult got =
      ReadFsFile(reader, volume, entry, WrittenSize(entry, false), Stream, &streamed);
  char hex[Sha256::HEX_SIZE];
  streamed.hash.FinishHex(hex);
  Require(got.bytes == streamed.bytes, "the bytes counted are the bytes handed on");
  Require(got.bytes <= entry.size, "a read gives at most the size");
  Require(got.whole == (got.bytes == entry.size && !got.has_fault), "whole means all of it");
  Require(got.whole != got.has_fault, "a read that is not whole says why");
  Require(listed.hashed && std::strcmp(hex, listed.sha256) == 0, "ls and get read the same bytes");
  Require(listed.result.bytes == got.bytes && listed.result.whole == got.whole,
          "ls and get end alike");
  if (entry.logical_size >= 0) {
    Require(entry.logical_size <= entry.size, "a logical size lies within the size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sink == nullptr) {
    sink = std::fopen("/dev/null", "w");
  }
  if (!reader.Open(d88fuzz::WriteTempImage("fuzz_fs", data, size))) {
    return 0;
  }
  for (int32_t disk = 0; disk < reader.GetDiskCount(); ++disk) {
    Require(reader.SelectDisk(disk), "every disk found can be selected");
    const FsKind kind = DetectFileSystem(reader, volume);
    Require(int32_t(kind) >= 0 && int32_t(kind) < FS_KIND_COUNT, "a kind of the table");
    ListFileSystem(reader, volume);
    Require(volume.file_count >= 0 && volume.file_count <= FS_MAX_FILES, "files within bound");
    Require(volume.fault_count >= 0 && volume.fault_count <= FS_VOLUME_FAULTS,
            "disk faults within bound");
    landing.Assign(volume);
    for (int32_t i = 0; i < volume.file_count; ++i) {
      CheckEntry(i, volume.files[i]);
      ReadAndHash(reader, volume, volume.files[i], false, reads[i]);
      CheckRead(volume.files[i], reads[i]);
    }
    FsFileRead boot_read = {};
    if (volume.has_boot) {
      ReadAndHash(reader, volume, volume.boot, false, boot_read);
      CheckRead(volume.boot, boot_read);
    }
    if (sink != nullptr) {
      PrintDiskText(sink, "fuzz.d88", disk, volume, reads, volume.has_boot ? &boot_read : nullptr);
      PrintDiskJson(sink, "fuzz.d88", disk, volume, reads, volume.has_boot ? &boot_read : nullptr);
    }
  }
  return 0;
}
