// Release 1.2.0's file_system.h, as it was installed (commit 668def1,
// file_system/file_system.h); unchanged from the next comment on.

// The file systems that real D88 disks hold, read through D88File's lookups.
//
// A disk is looked at in a fixed order (FS_DETECTION_ORDER below); the first
// file system whose marks it carries is the one it holds. Detection fills an
// FsVolume with the file system's layout and its allocation table, listing
// adds the files, and a file's bytes are then read one file at a time, into
// a caller's buffer or handed to a callback piece by piece.
//
// Sectors are found as the reader finds them: by the ID C/H/R/N on track
// index 2C+H, the first matching record winning, with the nominal 128 << N
// bytes. A sector that is not delivered whole ends the file being read there:
// nothing is invented. Every chain and directory walk is bounded by a visited
// set or by the fixed capacities here, whatever the disk says.
//
// Fixed storage, no heap, nothing printed; failures are return values. An
// FsVolume is large (its file table): keep it static or in an object that
// lives long, not on the stack.
#pragma once

#include <cstdint>

#include "d88_file.h"

// The file systems, in the order in which they are tried, with the names the
// tools print. The values are fixed: they are part of the library's ABI.
enum class FsKind : int32_t {
  FAT12 = 0,           // "fat12": a boot sector whose parameter block is sane
  FAT12_HUMAN68K = 1,  // "fat12-human68k": the same on an X68000 boot sector
  FAT12_NOBPB = 2,     // "fat12-nobpb": no sane block, a FAT's media byte
  N88_2D = 3,          // "n88-2d"
  N88_2DD = 4,         // "n88-2dd"
  N88_2HD = 5,         // "n88-2hd"
  NEC_1D = 6,          // "nec-1d"
  HU_BASIC_2D = 7,     // "hu-basic-2d"
  F_BASIC_2D = 8,      // "f-basic-2d"
  X1_IPL = 9,          // "x1-ipl": an X1 IPL record and nothing else
  BLANK = 10,          // "blank": every sector holds one fill byte
  CUSTOM_BOOT = 11,    // "custom-boot": a boot sector with no file system
  NONE = 12,           // "none": nothing readable
};

constexpr int32_t FS_KIND_COUNT = 13;

// The detection table: each disk is tried against these in this order, and
// the first that matches is its file system. The three FAT12 kinds are one
// detection (the boot sector decides which); so are the four NEC layouts,
// each tried with its own system track.
constexpr FsKind FS_DETECTION_ORDER[FS_KIND_COUNT] = {
    FsKind::FAT12,      FsKind::FAT12_HUMAN68K, FsKind::FAT12_NOBPB, FsKind::N88_2D,
    FsKind::N88_2DD,    FsKind::N88_2HD,        FsKind::NEC_1D,      FsKind::HU_BASIC_2D,
    FsKind::F_BASIC_2D, FsKind::X1_IPL,         FsKind::BLANK,       FsKind::CUSTOM_BOOT,
    FsKind::NONE,
};

// What a directory entry says a file is. Names as the tools print them.
enum class FsFileType : int32_t {
  PLAIN = 0,      // "file": the file system keeps no type (FAT12)
  DIRECTORY = 1,  // "directory"
  BASIC = 2,      // "basic": a tokenised BASIC program
  ASCII = 3,      // "ascii": text or data written as text
  MACHINE = 4,    // "machine": a machine-language program (BSAVE, BIN)
  DATA = 5,       // "data": binary data
  BOOT = 6,       // "boot": a boot program (an IPL record's program, a boot sector)
  VOLUME = 7,     // "volume": a volume label (not listed, kept for completeness)
};

// Attribute bits, as each file system's own bits map onto them. `raw_attribute`
// keeps the entry's byte as stored.
constexpr uint32_t FS_READ_ONLY = 1U << 0;        // "read-only"
constexpr uint32_t FS_HIDDEN = 1U << 1;           // "hidden"
constexpr uint32_t FS_SYSTEM = 1U << 2;           // "system"
constexpr uint32_t FS_ARCHIVE = 1U << 3;          // "archive"
constexpr uint32_t FS_WRITE_PROTECTED = 1U << 4;  // "write-protected"
constexpr uint32_t FS_ENCRYPTED = 1U << 5;        // "encrypted" (N88 SAVE ,P)
constexpr uint32_t FS_VERIFY = 1U << 6;           // "verify" (read after write)
constexpr uint32_t FS_RANDOM_ACCESS = 1U << 7;    // "random-access"
constexpr uint32_t FS_PASSWORD = 1U << 8;         // "password": the entry holds one
constexpr int32_t FS_ATTRIBUTE_COUNT = 9;

// What went wrong, for a file or for the whole disk. Names as the tools
// print them; the codes are fixed (ABI).
enum class FsFaultCode : int32_t {
  // A chain ends at a fault; `cluster` is the cluster whose FAT entry holds
  // `value`.
  CHAIN_LOOP = 0,          // "chain-loop": links back to a cluster already in the chain
  CHAIN_OUT_OF_RANGE = 1,  // "chain-out-of-range": links past the last cluster
  CHAIN_FREE = 2,          // "chain-free": reaches a free entry
  CHAIN_RESERVED = 3,      // "chain-reserved": reaches a reserved entry
  CHAIN_BAD = 4,           // "chain-bad": reaches a bad-cluster or unknown value
  // A sector of the file or of a directory; `cluster` holds it, the sector's
  // ID is in c/h/r/n, `value` its logical number where the file system has one.
  SECTOR_MISSING = 5,  // "sector-missing": no record with that ID
  SECTOR_SHORT = 6,    // "sector-short": fewer bytes than 128 << N
  // Sizes: `value` is the recorded size, `cluster` -1.
  SIZE_PAST_CHAIN = 7,       // "size-past-chain": the size needs more than the chain holds
  CHAIN_PAST_SIZE = 8,       // "chain-past-size": the chain holds more clusters than the size needs
  EOF_SECTORS_MISMATCH = 9,  // "eof-sectors-mismatch": the last cluster's count disagrees
  AFTER_UNUSED_ENTRY = 10,  // "after-unused-entry": listed after the directory's first unused entry
  // Directories: `cluster` is the directory's first cluster.
  DIRECTORY_LOOP = 11,      // "directory-loop": a directory already on the path
  DIRECTORY_TOO_DEEP = 12,  // "directory-too-deep": past FS_MAX_DEPTH, not followed
  // The disk: `value` is how many FAT entries the copy differs in, `cluster`
  // the first of them, c the copy (1 for the second).
  FAT_COPIES_DIFFER = 13,  // "fat-copies-differ": the first copy is used
  TOO_MANY_FILES = 14,     // "too-many-files": `value` entries past FS_MAX_FILES not listed
  FAULTS_DROPPED = 15,     // "faults-dropped": `value` more faults than room for
  // The directories hold more sectors than a disk could (shared clusters):
  // the listing stopped after `value` directory sectors.
  LISTING_BOUND = 16,  // "listing-bound"
};
constexpr int32_t FS_FAULT_CODE_COUNT = 17;

struct FsFault {
  FsFaultCode code;
  int32_t cluster;  // -1 when none
  int32_t value;    // the FAT value, the logical sector, the size or a count; -1 when none
  uint8_t c;        // a sector's ID, or the FAT copy; 0 when none
  uint8_t h;
  uint8_t r;
  uint8_t n;
};

// A date where the file system keeps one; each field -1 where it is not
// kept. `year` is the full year where the file system says the century
// (FAT12: 1980 + n), else the two digits as stored.
struct FsDate {
  int16_t year;
  int8_t month;
  int8_t day;
  int8_t hour;
  int8_t minute;
  int8_t second;
};

// Fixed capacities.
constexpr int32_t FS_MAX_FILES = 2048;    // entries listed per disk; the rest are counted
constexpr int32_t FS_MAX_DEPTH = 16;      // subdirectories followed below the root
constexpr int32_t FS_RAW_NAME_SIZE = 24;  // name and extension bytes as stored (8+10+3 at most)
constexpr int32_t FS_NAME_SIZE = 100;     // a decoded, escaped name: 4 bytes a raw byte, '.', NUL
constexpr int32_t FS_MAX_PATH_SIZE = (FS_MAX_DEPTH + 1) * FS_NAME_SIZE;  // with '/' between
constexpr int32_t FS_FILE_FAULTS = 8;         // faults kept per file; more are counted
constexpr int32_t FS_VOLUME_FAULTS = 16;      // faults kept per disk
constexpr int32_t FS_MAX_CLUSTERS = 4096;     // allocation-table entries kept (FAT12: 4085 + 2)
constexpr int32_t FS_MAX_SECTOR_SIZE = 8192;  // the largest sector read (N up to 6)

struct FsFile {
  FsKind
      reader;  // the file system that reads its bytes (the volume's, or x1-ipl for a boot program)
  // The entry's name and extension bytes as stored, extension last, padding
  // included; `raw_ext_length` of them are the extension.
  uint8_t raw_name[FS_RAW_NAME_SIZE];
  int32_t raw_name_length;
  int32_t raw_ext_length;
  // The name as a path component: trailing spaces stripped from name and
  // extension, joined by "." when the extension is not empty, decoded from
  // code page 932 to UTF-8, bytes no file name may hold written as %XX.
  char name[FS_NAME_SIZE];
  bool escaped;    // the name holds a %XX
  int32_t parent;  // index in the volume's files of the directory holding it; -1 at the root
  int32_t depth;   // 0 at the root
  FsFileType type;
  uint32_t attributes;  // FsAttribute bits
  int32_t raw_attribute;
  int64_t size;          // the bytes that reading gives, by the file system's size rule
  int64_t logical_size;  // where the file's own content says it ends; -1 when it does not
  int32_t load_address;  // -1 where not kept
  int32_t exec_address;  // -1 where not kept
  int32_t end_address;   // -1 where not kept (N88 machine language keeps load and end)
  FsDate date;
  int32_t first_cluster;  // a logical sector for an IPL program; -1 when none
  int32_t entry_index;    // the entry's place in its directory
  FsFault faults[FS_FILE_FAULTS];
  int32_t fault_count;
  int32_t faults_dropped;
};

// The layout a file system was detected with, in numbers that mean the same
// for each; a file system leaves what it has no use for at 0.
struct FsLayout {
  int32_t size_code;    // N of the data sectors
  int32_t sector_size;  // 128 << N
  int32_t sectors_per_track;
  int32_t heads;
  int32_t sectors_per_cluster;
  int32_t cluster_count;      // valid links are below it
  int32_t first_data_sector;  // logical sector of the first cluster
  int32_t reserved_sectors;
  int32_t fat_sector;   // logical sector of the first FAT copy
  int32_t fat_sectors;  // sectors a copy
  int32_t fat_copies;
  int32_t root_sector;  // logical sector of the root directory
  int32_t root_entries;
  int32_t total_sectors;
  int32_t media;  // the media byte; -1 when none
};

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
  FsFile files[FS_MAX_FILES];
  int32_t file_count;
  int32_t files_dropped;  // entries past FS_MAX_FILES
};

// Receives a file's bytes in order, a piece at a time; returns false to stop
// the read.
using FsWriteFunction = bool (*)(void* context, const uint8_t* bytes, int32_t length);

struct FsReadResult {
  int64_t bytes;   // bytes handed on
  bool whole;      // every byte asked for was read
  bool stopped;    // the callback asked to stop, or the buffer was full
  bool has_fault;  // why it is not whole
  FsFault fault;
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

// Names as the tools print them; "?" for a value outside the enum.
D88FILE_API const char* FsKindName(FsKind kind);
D88FILE_API const char* FsFileTypeName(FsFileType type);
D88FILE_API const char* FsFaultName(FsFaultCode code);
// The name of one attribute bit (FS_READ_ONLY...), "?" for any other value.
D88FILE_API const char* FsAttributeName(uint32_t bit);
