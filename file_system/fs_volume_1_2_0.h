// FsVolume as release 1.2.0 laid it out, and the functions that took it,
// kept for the programs built against 1.2.0's file_system.h: a caller
// allocates this layout, of 2,048 files, and the shared library's old
// symbols (DetectFileSystem(D88File&, FsVolume&) and the rest, in the global
// namespace) fill it. Frozen: nothing here changes, whatever today's
// FsVolume becomes. Not installed; fs_volume_1_2_0.cpp defines the
// functions, and no file that sees today's FsVolume includes this one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d88_file.h"
#include "fs_types.h"

// 1.2.0's bounds: the files a volume lists, and the fault codes it knew
// (0 to 16; TOO_MANY_ENTRIES and CROSS_LINKED came later).
constexpr int32_t FS_MAX_FILES_1_2_0 = 2048;
constexpr int32_t FS_FAULT_CODE_COUNT_1_2_0 = 17;

struct FsVolume {
  FsKind kind;
  FsLayout layout;
  uint16_t fat[FS_MAX_CLUSTERS];
  int32_t fat_entries;
  int32_t fat_copies_read;
  bool has_boot;
  FsFile boot;
  int32_t deleted_count;
  FsFault faults[FS_VOLUME_FAULTS];
  int32_t fault_count;
  int32_t faults_dropped;
  FsFile files[FS_MAX_FILES_1_2_0];
  int32_t file_count;
  int32_t files_dropped;  // entries past FS_MAX_FILES_1_2_0, not listed
};

#if defined(__x86_64__) || defined(_M_X64)
// As 1.2.0's header gave it on x86-64 (and as abi/libd88file-1.2.0.abi
// records it).
constexpr size_t FS_VOLUME_SIZE_1_2_0_X86_64 = 713408;
static_assert(sizeof(FsVolume) == FS_VOLUME_SIZE_1_2_0_X86_64, "1.2.0's FsVolume is 713,408 bytes");
#endif

// As 1.2.0 declared them, with 1.2.0's meaning: at most 2,048 files, the
// rest counted in `files_dropped` and named by a TOO_MANY_FILES fault on the
// volume, and only the fault codes 1.2.0 knew (a fault of a later code is
// counted in `faults_dropped`). A Hu-BASIC year is its two digits, as
// stored, and a size in a fault that does not fit an int32_t is INT32_MAX.
D88FILE_API FsKind DetectFileSystem(D88File& file, FsVolume& volume);
D88FILE_API void ListFileSystem(D88File& file, FsVolume& volume);
D88FILE_API FsReadResult ReadFsFile(D88File& file, const FsVolume& volume, const FsFile& entry,
                                    int64_t limit, FsWriteFunction write, void* context);
D88FILE_API FsReadResult ReadFsFileToBuffer(D88File& file, const FsVolume& volume,
                                            const FsFile& entry, int64_t limit, uint8_t* buffer,
                                            int32_t size);
D88FILE_API int32_t FormatFsPath(const FsVolume& volume, int32_t index, char* out, int32_t size);
