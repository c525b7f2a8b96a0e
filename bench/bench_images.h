// Images the benchmarks and the whole-process comparison run on. Each one is
// a worst case for some part of the reader, built with the test writer so
// that no image file has to be kept in the repository.
#pragma once

#include <cstdint>
#include <vector>

namespace d88bench {

// Whole-disk image: one disk of 80 tracks (C 0..39, H 0..1), 16 records of
// 256 bytes each, R 1..16 in order.
constexpr int32_t WHOLE_DISK_TRACKS = 80;
constexpr int32_t RECORDS_PER_TRACK = 16;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t RECORD_BYTES = 16 + SECTOR_BYTES;
constexpr int32_t WHOLE_DISK_SECTOR_BYTES = WHOLE_DISK_TRACKS * RECORDS_PER_TRACK * SECTOR_BYTES;

// Full-chain image: the tool's layout with the file at cluster 55 running
// through every cluster, 55 -> 56 -> ... -> 116 -> 1 -> ... -> 54, which
// ends it with a full last cluster.
constexpr int32_t CHAIN_START = 55;
constexpr int32_t CHAIN_CLUSTERS = 116;
constexpr int32_t CHAIN_SECTORS = CHAIN_CLUSTERS * 8;
constexpr int32_t CHAIN_OUTPUT_BYTES = CHAIN_CLUSTERS * (8 * SECTOR_BYTES - 2);
// Clusters 1..116 live on track indices 2..59, the last tracks of the
// image: the chain covers the file from track 2 to its end.
constexpr int32_t CHAIN_FIRST_TRACK = 2;

constexpr int32_t MANY_DISKS = 64;

std::vector<uint8_t> WholeDiskImage();

// With `padded`, every track holds 16 more records (R 17..32, which the tool
// never asks for) ahead of its own, so that every lookup walks past them.
// Reordering the 16 records alone would change nothing: the chain reads each
// of them once, so the walks add up to the same length in any order.
std::vector<uint8_t> FullChainImage(bool padded);

// Where the records of track `track` start in a single-disk `image`, read
// from its track table.
int64_t TrackOffset(const std::vector<uint8_t>& image, int32_t track);

// The slowest image for the tool: every cluster track's table entry points at
// one shared run of records that opens with junk records (ID C = 0xEE, never
// asked for, count 0xFFFF so that no count ends the walk, `junk_length` data
// bytes each) and goes on with the 16 records of every cluster track, the
// file at cluster 55 running through all 116 clusters. As many junk records
// as fit stand ahead, so that every one of the 928 lookups walks nearly as
// far as a walk may go before it finds its sector.
std::vector<uint8_t> LongestWalkImage(int32_t junk_length);

// 64 disks, each a copy of the tool's cluster layout.
std::vector<uint8_t> ManyDisksImage();

// File offset of the first byte of `track` on disk 0 of a single-disk image
// whose tracks 0..track-1 are all RECORDS_PER_TRACK records of SECTOR_BYTES.
int64_t UniformTrackOffset(int32_t track);

// For d88fix: `disks` disks of 160 tracks, each of 24 records of 256 bytes
// (about 1 MiB a disk). With `faulty`, the fifth record of every track
// states 0 records, so that every track is laid out anew and 19 records of
// each are recovered; otherwise the image is sound and copied as it is.
constexpr int32_t MEND_TRACKS = 160;
constexpr int32_t MEND_RECORDS = 24;
std::vector<uint8_t> MendImage(int32_t disks, bool faulty);

}  // namespace d88bench
