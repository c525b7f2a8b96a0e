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

// Follows the chain from `first_cluster` (1..116) on the selected disk of
// `disk`, writing the file's bytes to `output` and one trace line per cluster
// to `trace`. The walk ends at an end link, a link outside 1..116, or a link
// back to a cluster already read. Returns false if writing `output` failed.
bool ExtractChain(D88File& disk, int32_t first_cluster, FILE* output, FILE* trace);
