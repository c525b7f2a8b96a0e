// The Sharp X1's disks, as its two file systems lay them out: Hu-BASIC 2D
// (hu_basic.cpp reads it, hu_basic_write.cpp writes it) and the IPL record
// (x1_ipl.cpp, x1_ipl_write.cpp), whose first 32 bytes are laid out as a
// Hu-BASIC directory entry. Each of those files opens with its map in
// words; these are the fields that the reader and the writer share.
#pragma once

#include <cstdint>

#include "basic_common.h"

// 256-byte sectors (N = 1), 16 a track (26 on 2HD media), two heads;
// logical sector L is track index L / spt, R = L % spt + 1.
constexpr int32_t SIZE_CODE = 1;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t SECTORS_PER_TRACK = 16;
constexpr int32_t SECTORS_PER_TRACK_2HD = 26;
constexpr int32_t MEDIA_2HD = 0x20;
constexpr int32_t HEADS = 2;

// --- Hu-BASIC 2D: the FAT (L14) and the directory (L16-31) ---

constexpr int32_t CLUSTER_COUNT = 80;  // a cluster is a track
constexpr int32_t FAT_SECTOR = 14;
constexpr int32_t DIRECTORY_SECTOR = 16;
constexpr int32_t DIRECTORY_SECTORS = 16;

// Clusters 0 and 1 are the system's, FAT[0] = 0x01, FAT[1] = 0x8F on every
// disk.
constexpr uint8_t FAT0_SYSTEM = 0x01;
constexpr uint8_t FAT1_SYSTEM = 0x8F;
constexpr int32_t FAT_FREE = 0x00;
constexpr int32_t FAT_END_FIRST = 0x80;
constexpr int32_t FAT_END_LAST = 0x8F;
constexpr int32_t FAT_LINK_LIMIT = 0x80;
constexpr int32_t FIRST_DATA_CLUSTER = 2;
constexpr ByteFatRules HU_BASIC_RULES = {
    FAT_FREE, -1, FAT_END_FIRST, FAT_END_LAST, FAT_LINK_LIMIT, FIRST_DATA_CLUSTER};

// --- The directory entry, 32 bytes, and the IPL record's head ---

constexpr int32_t ENTRY_BYTES = 32;
constexpr int32_t ATTRIBUTE_OFFSET = 0;
constexpr int32_t NAME_OFFSET = 1;
constexpr int32_t NAME_BYTES = 13;
constexpr int32_t EXT_OFFSET = 14;
constexpr int32_t EXT_BYTES = 3;
constexpr int32_t PASSWORD_OFFSET = 17;
constexpr int32_t SIZE_OFFSET = 18;
constexpr int32_t LOAD_OFFSET = 20;
constexpr int32_t EXEC_OFFSET = 22;
constexpr int32_t DATE_OFFSET = 24;
constexpr int32_t CLUSTER_HIGH_OFFSET = 29;
constexpr int32_t CLUSTER_LOW_OFFSET = 30;
// The IPL record holds the program's first logical sector there instead.
constexpr int32_t FIRST_SECTOR_OFFSET = 30;
constexpr uint8_t NO_PASSWORD = 0x20;
// The size field is 16 bits.
constexpr int32_t MAX_SIZE = 0xFFFF;

constexpr uint8_t ATTR_BIN = 0x01;
constexpr uint8_t ATTR_BAS = 0x02;
constexpr uint8_t ATTR_ASC = 0x04;
constexpr uint8_t ATTR_HIDDEN = 0x10;
constexpr uint8_t ATTR_READ_ONLY = 0x40;
constexpr uint8_t ATTR_DIRECTORY = 0x80;
// The IPL record's attribute.
constexpr uint8_t ATTR_BOOTABLE = 0x01;

// The layout by which the IPL program's logical sectors are numbered: 16
// sectors a track, 26 on 2HD media (x1_ipl.cpp).
FsLayout IplLayout(const D88File& file);
