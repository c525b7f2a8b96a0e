// A program built against release 1.2.0's file_system.h (the frozen copy
// beside it), run with today's library: it lists the first disk's files
// into 1.2.0's FsVolume, kept static as callers keep it, with a guard of
// 8 MiB after it, more than today's FsVolume outgrows it by. It prints what
// it was given, reads the last file listed, and fails when a byte of the
// guard changed: the library wrote past the caller's volume.
#include <d88_file.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "file_system_1_2_0.h"

namespace {

constexpr size_t GUARD_BYTES = size_t(8) << 20;
constexpr unsigned char GUARD_BYTE = 0xA5;

struct Guarded {
  FsVolume volume;
  unsigned char guard[GUARD_BYTES];
};

Guarded guarded;  // large: static
uint8_t buffer[1 << 16];

bool GuardIntact() {
  return std::all_of(std::begin(guarded.guard), std::end(guarded.guard),
                     [](unsigned char byte) { return byte == GUARD_BYTE; });
}

// The codes this header knows; a table indexed by the code has this many.
bool KnownCode(FsFaultCode code) {
  return static_cast<int32_t>(code) >= 0 && static_cast<int32_t>(code) < FS_FAULT_CODE_COUNT;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: d88_list_1_2_0 IMAGE\n");
    return 1;
  }
  D88File disk;
  if (!disk.Open(argv[1]) || !disk.SelectDisk(0)) {
    (void)std::fprintf(stderr, "%s: no disk 0\n", argv[1]);
    return 1;
  }
  std::memset(guarded.guard, GUARD_BYTE, sizeof guarded.guard);
  FsVolume& volume = guarded.volume;
  DetectFileSystem(disk, volume);
  ListFileSystem(disk, volume);
  if (!GuardIntact()) {
    (void)std::fprintf(stderr, "%s: the library wrote past the 1.2.0 FsVolume\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d files listed, %d not\n", FsKindName(volume.kind),
              static_cast<int>(volume.file_count), static_cast<int>(volume.files_dropped));
  for (int32_t f = 0; f < volume.file_count; ++f) {
    for (int32_t i = 0; i < volume.files[f].fault_count; ++i) {
      if (!KnownCode(volume.files[f].faults[i].code)) {
        (void)std::fprintf(stderr, "%s: file %d has a fault code 1.2.0 did not have\n", argv[1],
                           static_cast<int>(f));
        return 1;
      }
    }
  }
  for (int32_t i = 0; i < volume.fault_count; ++i) {
    const FsFault& fault = volume.faults[i];
    if (!KnownCode(fault.code)) {
      (void)std::fprintf(stderr, "%s: a fault code 1.2.0 did not have: %d\n", argv[1],
                         static_cast<int>(fault.code));
      return 1;
    }
    std::printf("fault %s: cluster %d, value %d\n", FsFaultName(fault.code),
                static_cast<int>(fault.cluster), static_cast<int>(fault.value));
  }
  if (volume.file_count > 0) {
    const int32_t last = volume.file_count - 1;
    char path[FS_MAX_PATH_SIZE];
    if (FormatFsPath(volume, last, path, static_cast<int32_t>(sizeof path)) < 0) {
      (void)std::fprintf(stderr, "%s: no path for file %d\n", argv[1], static_cast<int>(last));
      return 1;
    }
    const FsReadResult read = ReadFsFileToBuffer(disk, volume, volume.files[last], -1, buffer,
                                                 static_cast<int32_t>(sizeof buffer));
    std::printf("file %d: %s, %lld bytes read%s\n", static_cast<int>(last), path,
                static_cast<long long>(read.bytes), read.whole ? ", whole" : "");
  }
  return 0;
}
