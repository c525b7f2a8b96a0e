// The file systems that real D88 disks hold, read through D88File's lookups.
//
// A disk is looked at in a fixed order (FS_DETECTION_ORDER, fs_types.h); the
// first file system whose marks it carries is the one it holds. Detection
// fills an FsVolume with the file system's layout and its allocation table,
// listing adds the files, and a file's bytes are then read one file at a
// time, into a caller's buffer or handed to a callback piece by piece.
//
// Fixed storage, no heap, nothing printed; failures are return values. An
// FsVolume is large (its file table): keep it static or in an object that
// lives long, not on the stack.
//
// The caller allocates the FsVolume and the library fills it, so its layout
// is part of the shared library's ABI, and it grows with the bounds on its
// files. FsVolume and every function whose signature names it (here and in
// fs_write.h) are declared in an inline namespace named for the release that
// gave the layout: source code writes FsVolume and DetectFileSystem as
// before, and a program built against this header calls
// d88file_1_3::DetectFileSystem, which fills this layout. The library keeps
// the functions of 1.2.0's layout, of 2,048 files, for the programs built
// against 1.2.0 (fs_volume_1_2_0.cpp). A later change to the layout takes a
// namespace of its own, this one's functions kept beside it the same way.
// A forward declaration of FsVolume goes inside the namespace too.
#pragma once

#include <cstdint>

#include "d88_file.h"
#include "fs_types.h"

// Entries listed per disk, and per folder (the root or a subdirectory); the
// rest are counted (TOO_MANY_ENTRIES). No real disk comes near either.
constexpr int32_t FS_MAX_FILES = 16384;
constexpr int32_t FS_MAX_FOLDER_ENTRIES = 2048;

inline namespace d88file_1_3 {

struct FsVolume {
  FsKind kind;
  FsLayout layout;
  // The first FAT copy, one value a cluster as the file system stores it
  // (12 bits for FAT12, a byte for the others).
  uint16_t fat[FS_MAX_CLUSTERS];
  int32_t fat_entries;
  int32_t fat_copies_read;  // copies found and compared
  // The boot program, apart from the files: an X1 IPL record's program, or
  // the boot sector of a custom-boot disk.
  bool has_boot;
  FsFile boot;
  int32_t deleted_count;  // deleted entries seen: counted, not listed
  FsFault faults[FS_VOLUME_FAULTS];
  int32_t fault_count;
  int32_t faults_dropped;
  // The volume label (FAT12: the root's label entry), written as a name is;
  // "" when there is none.
  bool has_label;
  char label[FS_NAME_SIZE];
  // Bytes in the clusters the FAT marks free; -1 without an allocation table.
  int64_t free_bytes;
  FsFile files[FS_MAX_FILES];
  int32_t file_count;
  int32_t files_dropped;  // entries past a bound, not listed (TOO_MANY_ENTRIES)
};

// Detects the file system of the selected disk of `file` (FS_DETECTION_ORDER)
// and fills `volume` with its kind, layout, FAT, the disk-level faults and
// the boot program; no files yet. Always gives a kind: NONE when no disk is
// selected or nothing is readable.
D88FILE_API FsKind DetectFileSystem(D88File& file, FsVolume& volume);

// Lists the files of a detected volume: every entry in directory order, a
// subdirectory's entries after it (depth first). Deleted entries are
// counted; entries past FS_MAX_FILES are counted.
D88FILE_API void ListFileSystem(D88File& file, FsVolume& volume);

// Reads the bytes of `entry` (one of `volume.files`, or `volume.boot`), at
// most `limit` of them (its size, or its logical size for a cut copy),
// handing them to `write` in order. `whole` when `limit` bytes (or the
// size, when smaller) were read; otherwise `fault` says why it ended. What
// was read before a fault is handed on.
D88FILE_API FsReadResult ReadFsFile(D88File& file, const FsVolume& volume, const FsFile& entry,
                                    int64_t limit, FsWriteFunction write, void* context);

// The same into `buffer`, at most `size` bytes (and `limit`); a file longer
// than the buffer is `stopped`, not whole.
D88FILE_API FsReadResult ReadFsFileToBuffer(D88File& file, const FsVolume& volume,
                                            const FsFile& entry, int64_t limit, uint8_t* buffer,
                                            int32_t size);

// The path of files[index] under the volume's root: its directories' names
// and its own joined by '/', NUL-terminated. Returns its length, or -1 when
// it does not fit in `size` bytes or `index` is not a listed file (`out` then
// holds "" when size > 0).
D88FILE_API int32_t FormatFsPath(const FsVolume& volume, int32_t index, char* out, int32_t size);

}  // namespace d88file_1_3
