// A small D88 writer for tests, fuzz seeds, benchmarks and the sample image.
//
// Images are described as disks, tracks and records, then laid out the way
// real images are: the disk header, then each present track's records in
// track order. Fields a test wants wrong (a record count, a data length, a
// track offset, a disk size) can be overridden one by one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace d88test {

struct Record {
  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 1;
  uint8_t n = 1;
  std::vector<uint8_t> data;
  // Record count field; unset means the number of records on the track.
  std::optional<uint16_t> count;
  // Data length field; unset means data.size().
  std::optional<uint16_t> length_field;
  uint8_t density = 0;  // 0x00 double, 0x40 single
  uint8_t deleted = 0;  // deleted-data mark
  uint8_t status = 0;   // FDC status
};

struct Disk {
  std::string name;  // at most 16 bytes are written
  uint8_t media_type = 0;
  uint8_t write_protect = 0;
  std::map<int32_t, std::vector<Record>> tracks;  // track index -> records
  // Track table entries written as given instead of the laid-out offsets.
  std::map<int32_t, int32_t> track_offsets;
  // Disk size field; unset means the disk's real size.
  std::optional<int32_t> size_field;
};

// The bytes of an image holding `disks` in order.
std::vector<uint8_t> BuildImage(const std::vector<Disk>& disks);

// Sector data of `length` bytes that tells where it came from: byte j is
// (seed + j) & 0xFF.
std::vector<uint8_t> Pattern(int32_t seed, int32_t length);

// A track as the extraction tool expects it: 16 records of 256 bytes, C and
// H taken from the track index, R 1..16, data a pattern seeded by track and R.
std::vector<Record> FormattedTrack(int32_t track);

// A disk with the tool's layout on track indices 0..59.
Disk ClusterDisk();

// Cluster `crs` of a ClusterDisk: bytes j of the cluster live in sector
// sec + j / 256 at offset j % 256. Sets the whole 2048-byte cluster.
void SetCluster(Disk& disk, int32_t crs, const std::vector<uint8_t>& bytes);

// The 2048 bytes of cluster `crs` as the disk holds them now.
std::vector<uint8_t> GetCluster(const Disk& disk, int32_t crs);

// Sets byte 1 of cluster `crs`, its link.
void SetLink(Disk& disk, int32_t crs, uint8_t link);

// A record with ID (c, h, r, n) and `length` bytes of Pattern(seed) data.
Record MakeRecord(int c, int h, int r, int n, int length, int seed = 0);

// The tool's three-cluster example: 55 -> 56 -> 57, which ends with link
// 0xF3 (three sectors used).
Disk ThreeClusterDisk();

// A chain through every cluster: 55 -> 56 -> ... -> 116 -> 1 -> ... -> 54,
// which ends with link 0xF8 (a full last cluster).
Disk FullChainDisk();

// Writes `bytes` to `path`; false on any failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace d88test
