// What d88fs shows of a disk's file system: the text listing and the JSON
// Lines object, both printed from a listed FsVolume and what reading each
// file gave. Prints only; reads nothing of the image.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "file_system.h"
#include "sha256.h"

// Room for a fault in words (a path among them), and for a date.
constexpr int32_t FAULT_TEXT_SIZE = 160 + FS_MAX_PATH_SIZE;
constexpr int32_t DATE_TEXT_SIZE = 40;

// What reading one file's bytes, as `get` writes them, gave.
struct FsFileRead {
  FsReadResult result;
  bool hashed;
  char sha256[Sha256::HEX_SIZE];
};

// Reads `entry` (its size, or with `cut` its logical size where it has one)
// and, with `hash`, hashes its bytes into `read` (the plain listing shows no
// hash, and hashing costs far more than the reading).
void ReadAndHash(D88File& file, const FsVolume& volume, const FsFile& entry, bool cut,
                 FsFileRead& read, bool hash = true);

// The bytes `get` writes of `entry`: the logical size with `cut` where the
// file has one, else its size.
int64_t WrittenSize(const FsFile& entry, bool cut);

// Whether a read's fault is new beside the listing's faults of the entry.
bool IsNewFault(const FsFile& entry, const FsFileRead& read);

// A fault in words, NUL-terminated in `out` (at least 1 byte); with the
// volume, a cross-linked file is named by its path.
void DescribeFault(const FsFault& fault, char* out, int32_t size, const FsVolume* volume = nullptr);

// A date as the listing shows it, "YYYY-MM-DD", then " HH:MM" and ":SS"
// where the file system keeps them; "" when the date is not kept or not
// whole (a year, month or day missing or out of range).
void FormatFsDate(const FsDate& date, char* out, int32_t size);

// Whether the listing holds every entry of the disk: none went past a
// bound (too-many-entries, listing-bound, directory-too-deep).
bool ListedWhole(const FsVolume& volume);

// What of a volume that is not listed whole went unlisted, in words: the
// first such fault of the disk, or of a folder (with its path).
void DescribeUnlisted(const FsVolume& volume, char* out, int32_t size);

// The text listing of one disk: a line for the disk, its faults, its boot
// program, then a line per file. `reads` holds volume.file_count entries,
// `boot_read` the boot program's (when the volume has one).
void PrintDiskText(FILE* out, const char* image, int32_t disk, const FsVolume& volume,
                   const FsFileRead* reads, const FsFileRead* boot_read);

// The same as one JSON object on one line.
void PrintDiskJson(FILE* out, const char* image, int32_t disk, const FsVolume& volume,
                   const FsFileRead* reads, const FsFileRead* boot_read);
