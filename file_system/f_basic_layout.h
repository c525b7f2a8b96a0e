// The Fujitsu FM-7's F-BASIC 2D file system, as f_basic.cpp reads it and
// f_basic_write.cpp writes it: the fields that both share. Each of those
// files opens with its map in words.
#pragma once

#include <cstdint>

#include "basic_common.h"

// 256-byte sectors (N = 1), 16 a track, two heads, 80 tracks.
constexpr int32_t SIZE_CODE = 1;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t SECTORS_PER_TRACK = 16;
constexpr int32_t HEADS = 2;

// In logical sectors: the ID sector, the FAT (cluster c at byte 5 + c), the
// directory, and cluster 0, the first of 152 of 8 sectors each.
constexpr int32_t ID_SECTOR = 2;
constexpr int32_t FAT_SECTOR = 32;
constexpr int32_t FAT_OFFSET = 5;
constexpr int32_t DIRECTORY_SECTOR = 35;
constexpr int32_t DIRECTORY_SECTORS = 29;
constexpr int32_t FIRST_DATA_SECTOR = 64;
constexpr int32_t SECTORS_PER_CLUSTER = 8;
constexpr int32_t CLUSTER_COUNT = 152;

constexpr int32_t FAT_FREE = 0xFF;
constexpr int32_t FAT_RESERVED = 0xFE;
constexpr int32_t FAT_END_FIRST = 0xC0;
constexpr int32_t FAT_END_LAST = 0xC7;
constexpr ByteFatRules F_BASIC_RULES = {FAT_FREE,     FAT_RESERVED,  FAT_END_FIRST,
                                        FAT_END_LAST, FAT_END_FIRST, 0};

// The directory entry, 32 bytes.
constexpr int32_t ENTRY_BYTES = 32;
constexpr int32_t NAME_BYTES = 8;
constexpr int32_t TYPE_OFFSET = 11;
constexpr int32_t ASCII_OFFSET = 12;
constexpr int32_t RANDOM_OFFSET = 13;
constexpr int32_t FIRST_CLUSTER_OFFSET = 14;
constexpr uint8_t TYPE_BASIC = 0;
constexpr uint8_t TYPE_DATA = 1;
constexpr uint8_t TYPE_MACHINE = 2;
constexpr uint8_t FLAG_SET = 0xFF;  // ASCII, random access
