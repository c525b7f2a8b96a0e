// The NEC FAT8 family (n88-2d, n88-2dd, n88-2hd, nec-1d), as nec_fat8.cpp
// reads it and nec_fat8_write.cpp writes it: the fields that both share.
// Each of those files opens with its map in words.
#pragma once

#include <cstdint>

#include "basic_common.h"
#include "file_system.h"

constexpr int32_t SIZE_CODE = 1;  // 256-byte sectors
constexpr int32_t SECTOR_BYTES = 256;

// The directory entry, 16 bytes.
constexpr int32_t ENTRY_BYTES = 16;
constexpr int32_t NAME_OFFSET = 0;
constexpr int32_t NAME_BYTES = 6;
constexpr int32_t EXT_OFFSET = 6;
constexpr int32_t EXT_BYTES = 3;
constexpr int32_t ATTRIBUTE_OFFSET = 9;
constexpr int32_t FIRST_CLUSTER_OFFSET = 10;

constexpr uint8_t ATTR_MACHINE = 0x01;
constexpr uint8_t ATTR_WRITE_PROTECTED = 0x10;
constexpr uint8_t ATTR_ENCRYPTED = 0x20;
constexpr uint8_t ATTR_VERIFY = 0x40;
constexpr uint8_t ATTR_BASIC = 0x80;

// Three FAT copies of one byte a cluster.
constexpr int32_t FAT_COPIES = 3;
constexpr uint8_t FAT_RESERVED = 0xFE;
constexpr uint8_t FAT_FREE = 0xFF;
constexpr int32_t FAT_END_BASE = 0xC0;
constexpr int32_t FAT_LINK_LIMIT = 0xA0;

// The four layouts. On the system track: the directory in R1.., the ID
// sector after it, then the three FAT copies.
struct NecGeometry {
  FsKind kind;
  // As format writes them; the reader counts a 1D disk's cylinders from
  // the image (nec_fat8.cpp).
  int32_t cylinders;
  int32_t heads;  // 1: the tracks sit at the even indices 2C
  int32_t sectors_per_track;
  int32_t sectors_per_cluster;
  int32_t system_cylinder;
  int32_t system_head;
  int32_t directory_sectors;
};

constexpr NecGeometry NEC_GEOMETRIES[] = {
    {FsKind::N88_2D, 40, 2, 16, 8, 18, 1, 12},
    {FsKind::N88_2DD, 80, 2, 16, 16, 40, 0, 12},
    {FsKind::N88_2HD, 77, 2, 26, 26, 35, 0, 22},
    {FsKind::NEC_1D, 40, 1, 16, 8, 18, 0, 12},
};

// The layout of a kind of the family; null for another kind.
constexpr const NecGeometry* NecGeometryOf(FsKind kind) {
  for (const NecGeometry& geometry : NEC_GEOMETRIES) {
    if (geometry.kind == kind) {
      return &geometry;
    }
  }
  return nullptr;
}

// The system track's index (C * heads + H) and the clusters that hold
// it, which every FAT copy marks reserved.
inline int32_t NecSystemTrack(const NecGeometry& geometry) {
  return geometry.system_cylinder * geometry.heads + geometry.system_head;
}
inline int32_t NecFirstSystemCluster(const NecGeometry& geometry) {
  return NecSystemTrack(geometry) * geometry.sectors_per_track / geometry.sectors_per_cluster;
}
inline int32_t NecLastSystemCluster(const NecGeometry& geometry) {
  return ((NecSystemTrack(geometry) + 1) * geometry.sectors_per_track - 1) /
         geometry.sectors_per_cluster;
}

// A machine-language file's head: its load and end address, u16 LE each.
constexpr int32_t MACHINE_HEAD_BYTES = 4;

// The FAT's values on a layout: a last cluster holds 0xC0 + the sectors it
// uses, 1 to sectors_per_cluster.
inline ByteFatRules NecFatRules(const FsLayout& layout) {
  return ByteFatRules{FAT_FREE,         FAT_RESERVED,
                      FAT_END_BASE + 1, FAT_END_BASE + layout.sectors_per_cluster,
                      FAT_LINK_LIMIT,   0};
}
