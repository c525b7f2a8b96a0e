// The cluster-chain walk of the extraction tool.
//
// The tool reads the selected disk as double-sided, sixteen 256-byte sectors
// (size code 1) on every track, grouped into clusters of eight sectors. Cluster
// crs (1..116) lies on track index (crs >> 1) + (crs & 1) + 1, cylinder
// track >> 1, head track & 1; odd clusters hold sectors 1..8, even ones 9..16.
//
// Every cluster opens with a 2-byte header. Byte 1 is the link:
//   0x00-0xEF  next cluster of the file; this one is full (8 sectors)
//   0xF0-0xFF  last cluster; the low four bits count its sectors with data
// The file is each cluster's bytes after the header, cluster after cluster.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"

constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t SECTORS_PER_CLUSTER = 8;
constexpr int32_t CLUSTER_BYTES = SECTOR_BYTES * SECTORS_PER_CLUSTER;
constexpr int32_t CLUSTER_HEADER_BYTES = 2;
constexpr int32_t MAX_CLUSTER = 116;
// Every track numbers its sectors 1..16, each of size code 1 (128 << 1 = 256
// bytes): the sector range a reader is set to before a walk.
constexpr int32_t TRACK_FIRST_SECTOR = 1;
constexpr int32_t TRACK_LAST_SECTOR = 16;
constexpr int32_t SECTOR_SIZE_CODE = 1;
// The file that d88extract cuts starts at this cluster.
constexpr int32_t PROG_FIRST_CLUSTER = 0x37;

// The sectors with data that an end link (0xF0-0xFF) names, 0..15: its low
// four bits, as they stand, before the walk caps them at a cluster's eight.
constexpr int32_t END_LINK_SECTORS_MASK = 0x0F;
inline int32_t EndLinkSectors(int32_t link) {
  return link & END_LINK_SECTORS_MASK;
}

// What a cluster's link made of the walk.
enum class ChainLink {
  NEXT,             // 1..116, not read yet: the walk goes on there
  END,              // 0xF0-0xFF: the file's last cluster
  OUT_OF_RANGE,     // 0x00 or 0x75-0xEF: the file ends after this cluster
  BACK_INTO_CHAIN,  // a cluster already read: the file ends after this cluster
};

// What the walk read of one cluster, and what the file gets from it.
struct ClusterRead {
  int32_t cluster;       // 1..116
  int32_t track;         // track index; cylinder track >> 1, head track & 1
  int32_t first_sector;  // 1 or 9
  int32_t link;          // byte 1 as read: 0 when the first sector gave less than 2 bytes
  ChainLink kind;
  // Bytes the first sector's lookup delivered, 0..256.
  int32_t first_bytes;
  // Sectors asked of the run that follows the first one (first_sector + 1
  // on), 0..7, and the bytes it counted: the run stops at the first sector
  // that does not deliver all 256 bytes.
  int32_t run_sectors;
  int32_t run_bytes;
  // What each of the cluster's sectors delivered, 0..256: [0] is first_bytes,
  // [1..] the run's lookups up to and including the one that stopped it; -1
  // for a sector the walk did not read.
  int32_t sector_bytes[SECTORS_PER_CLUSTER];
  // The file's bytes from this cluster: the cluster less its header, as far
  // as the link gives it. Unread bytes are zeros. Valid during the call only.
  const uint8_t* data;
  int32_t data_bytes;  // 0..2046
};

// Called once per cluster, after its reads, in chain order. It may use the
// reader in any way, open it on another image even: the walk reads the next
// cluster's track afresh. Returning false stops the walk there.
using ClusterSink = bool (*)(const ClusterRead& read, void* context);

// Walks the chain from `first_cluster` (1..116) on the selected disk of
// `disk`, whose sector range must be TRACK_FIRST_SECTOR..TRACK_LAST_SECTOR,
// handing each cluster to `sink`. The walk ends at an end link, a
// link outside 1..116, or a link back to a cluster already read. Returns
// false if the sink stopped it.
bool WalkChain(D88File& disk, int32_t first_cluster, ClusterSink sink, void* context);

// Follows the chain from `first_cluster` (1..116) on the selected disk of
// `disk`, writing the file's bytes to `output` and one trace line per cluster
// to `trace`. The walk ends at an end link, a link outside 1..116, or a link
// back to a cluster already read. Returns false if writing `output` failed.
bool ExtractChain(D88File& disk, int32_t first_cluster, FILE* output, FILE* trace);
