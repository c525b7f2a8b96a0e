// The types of the file-system layer (file_system.h) and of its writers
// (fs_write.h, fs_image.h): the kinds, the detection table, what an entry
// is (FsFile), the faults, the layout, sector IDs and the results of a read,
// with the names the tools print. Everything here but FsVolume, which
// file_system.h declares with the functions that fill and read it: these
// types keep their layout from release to release, and the volume's table
// of files grows with its bounds (see file_system.h).
//
// Sectors are found as the reader finds them: by the ID C/H/R/N on track
// index 2C+H, the first matching record winning, with the nominal 128 << N
// bytes. A sector that is not delivered whole ends the file being read there:
// nothing is invented. Every chain and directory walk is bounded by a visited
// set or by the fixed capacities here, whatever the disk says.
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
  // Sizes: `value` holds the recorded size's 32 bits, to be read unsigned
  // (uint32_t(value): a FAT12 size of 0xFFFFFFFF is 4294967295), `cluster` -1.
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
  // No longer given: an entry past a bound is TOO_MANY_ENTRIES, whichever
  // bound it is. Kept, with its name, for the value is fixed.
  TOO_MANY_FILES = 14,  // "too-many-files"
  FAULTS_DROPPED = 15,  // "faults-dropped": `value` more faults than room for
  // The directories hold more sectors than a disk could (shared clusters):
  // the listing stopped after `value` directory sectors.
  LISTING_BOUND = 16,  // "listing-bound"
  // Entries past a bound of the listing, not listed: `value` of them (what
  // a folder among them holds included). `cluster` is the first cluster of
  // the folder that held more than FS_MAX_FOLDER_ENTRIES (0 for the root),
  // or -1 when the disk held more than FS_MAX_FILES.
  TOO_MANY_ENTRIES = 17,  // "too-many-entries"
  // A file whose chain shares a cluster with another's (each of the two
  // gets one): `cluster` is the first cluster they share, `value` the other
  // file's index in the volume's files.
  CROSS_LINKED = 18,  // "cross-linked"
};
constexpr int32_t FS_FAULT_CODE_COUNT = 19;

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
// kept, or not a valid value. `year` is the full year: FAT12's 1980 + n,
// Hu-BASIC's two BCD digits in the 1900s. A date of all zero bytes is no
// date (every field -1).
struct FsDate {
  int16_t year;
  int8_t month;
  int8_t day;
  int8_t hour;
  int8_t minute;
  int8_t second;
};

// Fixed capacities (a volume's bounds on its files, FS_MAX_FILES and
// FS_MAX_FOLDER_ENTRIES, are with FsVolume in file_system.h).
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
  // code page 932 to UTF-8; bytes no file name may hold, '%', trailing dots
  // and spaces, and a Windows device name's first byte written as %XX, so
  // that two entries' names are two names on every system.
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

// A sector's ID: C, H, R, N as recorded.
struct FsSectorId {
  int32_t c;
  int32_t h;
  int32_t r;
  int32_t n;
};

enum class FsSectorRead : int32_t {
  WHOLE,    // all 128 << N bytes delivered
  SHORT,    // found, fewer bytes delivered
  MISSING,  // no record with that ID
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

// Names as the tools print them; "?" for a value outside the enum.
D88FILE_API const char* FsKindName(FsKind kind);
D88FILE_API const char* FsFileTypeName(FsFileType type);
D88FILE_API const char* FsFaultName(FsFaultCode code);
// The name of one attribute bit (FS_READ_ONLY...), "?" for any other value.
D88FILE_API const char* FsAttributeName(uint32_t bit);
