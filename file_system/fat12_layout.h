// FAT12's fields, as fat12.cpp reads them and fat12_write.cpp and
// fat12_format.cpp write them; fat12.cpp opens with the map in words. Each
// offset is from the start of its structure: the boot sector (the BIOS
// parameter block), a FAT copy, a 32-byte directory entry.
#pragma once

#include <cstdint>

#include "file_system.h"

// --- The BIOS parameter block, in the boot sector ---

constexpr int32_t BPB_BYTES_PER_SECTOR = 0x0B;
constexpr int32_t BPB_SECTORS_PER_CLUSTER = 0x0D;
constexpr int32_t BPB_RESERVED_SECTORS = 0x0E;
constexpr int32_t BPB_FAT_COUNT = 0x10;
constexpr int32_t BPB_ROOT_ENTRIES = 0x11;
constexpr int32_t BPB_TOTAL_SECTORS = 0x13;
constexpr int32_t BPB_MEDIA = 0x15;
constexpr int32_t BPB_SECTORS_PER_FAT = 0x16;
constexpr int32_t BPB_SECTORS_PER_TRACK = 0x18;
constexpr int32_t BPB_HEADS = 0x1A;

// --- The FAT ---

// 12 bits a cluster, entry k at byte k * 3 / 2: the low nibble of the
// second byte goes with an even cluster, the high one with an odd cluster.
constexpr int32_t LOW_NIBBLE = 0x0F;
constexpr int32_t HIGH_NIBBLE = 0xF0;
constexpr int32_t NIBBLE_BITS = 4;
constexpr int32_t BYTE_BITS = 8;

constexpr int32_t FAT_FREE = 0x000;
constexpr int32_t FAT_BAD_ONE = 0x001;
constexpr int32_t FAT_RESERVED_FIRST = 0xFF0;
constexpr int32_t FAT_BAD_CLUSTER = 0xFF7;
constexpr int32_t FAT_END_FIRST = 0xFF8;
constexpr int32_t FAT_END = 0xFFF;
// Entries 0 and 1 stand for the media byte (a copy starts with it and
// FF FF); clusters are 2.. on.
constexpr int32_t FIRST_CLUSTER = 2;
constexpr uint8_t FAT_HEAD_FILL = 0xFF;

constexpr int32_t MAX_FAT_COPIES = 4;
constexpr int32_t MAX_FAT_BYTES = FS_MAX_CLUSTERS * 3 / 2;

// Entry `cluster` of the FAT whose bytes are `fat`.
inline int32_t FatEntry(const uint8_t* fat, int32_t cluster) {
  const int32_t at = cluster + cluster / 2;
  if ((cluster & 1) == 0) {
    return int32_t(fat[at]) | (int32_t(fat[at + 1] & LOW_NIBBLE) << BYTE_BITS);
  }
  return (int32_t(fat[at]) >> NIBBLE_BITS) | (int32_t(fat[at + 1]) << NIBBLE_BITS);
}

// The sectors of a FAT copy that hold the layout's entries, at most the
// copy's own.
int32_t FatSectorsUsed(const FsLayout& layout);

// How many of the first `count` entries the FAT copies `a` and `b` hold
// differently; the first of them in `*first` (-1 when none).
int32_t CountDifferentEntries(const uint8_t* a, const uint8_t* b, int32_t count, int32_t* first);

// The first logical sector of cluster `cluster` (2 or more).
inline int32_t ClusterFirstSector(const FsLayout& layout, int32_t cluster) {
  return layout.first_data_sector + (cluster - FIRST_CLUSTER) * layout.sectors_per_cluster;
}

// --- The directory entry ---

constexpr int32_t ENTRY_SIZE = 32;
constexpr int32_t ENTRY_NAME = 0x00;
constexpr int32_t NAME_SIZE = 8;
constexpr int32_t ENTRY_EXT = 0x08;
constexpr int32_t EXT_SIZE = 3;
constexpr int32_t ENTRY_ATTRIBUTE = 0x0B;
constexpr int32_t ENTRY_NAME_MORE = 0x0C;  // Human68k: the name's bytes 8..17
constexpr int32_t NAME_MORE_SIZE = 10;
constexpr int32_t HUMAN68K_NAME_SIZE = NAME_SIZE + NAME_MORE_SIZE;
constexpr int32_t ENTRY_TIME = 0x16;
constexpr int32_t ENTRY_DATE = 0x18;
constexpr int32_t ENTRY_CLUSTER = 0x1A;
constexpr int32_t ENTRY_SIZE_FIELD = 0x1C;

// The name's first byte: the directory's end, a deleted entry, and the
// stand-in for a name that starts with 0xE5.
constexpr uint8_t NAME_END = 0x00;
constexpr uint8_t NAME_DELETED = 0xE5;
constexpr uint8_t NAME_E5 = 0x05;
constexpr uint8_t NAME_PAD = ' ';

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

// The date and time fields.
constexpr int32_t DOS_EPOCH_YEAR = 1980;
constexpr int32_t DATE_YEAR_SHIFT = 9;
constexpr int32_t DATE_MONTH_SHIFT = 5;
constexpr int32_t DATE_MONTH_MASK = 0x0F;
constexpr int32_t DATE_DAY_MASK = 0x1F;
constexpr int32_t TIME_HOUR_SHIFT = 11;
constexpr int32_t TIME_MINUTE_SHIFT = 5;
constexpr int32_t TIME_MINUTE_MASK = 0x3F;
constexpr int32_t TIME_HALF_SECOND_MASK = 0x1F;

// A bound on the directory sectors a walk over the tree reads: far more
// than any floppy holds, reached only when directories share clusters.
constexpr int32_t DIRECTORY_SECTOR_BUDGET = 16384;

// What an entry is to the listing (fat12.cpp's rule, which the writer
// follows so that it sees the tree the reader lists).
enum class Fat12Entry {
  END,        // the directory's end mark
  LONG_NAME,  // a piece of a long name
  DELETED,
  FILL,   // past the end mark, every byte alike: a formatter's fill
  LABEL,  // the volume label
  DOT,    // a subdirectory's . or ..
  LISTED,
};

// The entry's kind, in a directory that is the root or not, after its end
// mark or not.
Fat12Entry ClassifyFat12Entry(const uint8_t* entry, bool root, bool ended);

// The entry's name bytes into `name` (HUMAN68K_NAME_SIZE bytes): its 8, a
// leading 0x05 standing for 0xE5, and on Human68k up to 10 more, to the
// first 0 among them. Returns how many.
int32_t Fat12EntryName(const uint8_t* entry, bool human68k, uint8_t* name);
