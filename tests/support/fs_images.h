// FAT12 volumes laid out in code, for the file-system tests, the fuzz seeds,
// the cross-check's fixtures and the benchmark: a flat array of logical
// sectors that a test fills (boot sector, FAT copies, directories, data)
// and then turns into a D88 disk, whose records it can still break one by
// one (a sector removed, one cut short).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d88_writer.h"

namespace d88test {

struct Fat12Geometry {
  int32_t size_code = 2;  // 512-byte sectors
  int32_t sectors_per_track = 9;
  int32_t heads = 2;
  int32_t sectors_per_cluster = 2;
  int32_t reserved_sectors = 1;
  int32_t fat_copies = 2;
  int32_t fat_sectors = 2;
  int32_t root_entries = 112;
  int32_t total_sectors = 720;
  uint8_t media = 0xFD;
};

// The 360 KB format (0xFD); the 1.2 MB one (0xF9, 15 sectors a track,
// 80 cylinders, 1 sector a cluster, 7-sector FATs, 224 root entries); the
// 1.2 MB 2HD one of the PC-98 and X68000 (0xFE, 1024-byte sectors, 8 a
// track, 77 cylinders).
Fat12Geometry Geometry360K();
Fat12Geometry Geometry1200K();
Fat12Geometry Geometry1232K();

class Fat12Volume {
 public:
  explicit Fat12Volume(const Fat12Geometry& geometry);

  const Fat12Geometry& geometry() const { return geometry_; }
  int32_t SectorSize() const { return 128 << geometry_.size_code; }
  int32_t ClusterSize() const { return SectorSize() * geometry_.sectors_per_cluster; }
  int32_t RootSector() const;
  int32_t FirstDataSector() const;
  // The logical sector where cluster k (>= 2) starts.
  int32_t ClusterSector(int32_t cluster) const;

  // Logical sector `sector`'s bytes.
  uint8_t* Sector(int32_t sector);

  // A boot sector whose first bytes are `head` (an x86 jump by default,
  // "IPL4" for FM Towns, 0x60 for the X68000) and whose parameter block
  // tells the geometry; every FAT copy starts with the media byte, FF FF.
  void WriteBootSector(const std::vector<uint8_t>& head = {0xEB, 0x3C, 0x90});
  // The FATs' heads only (a disk with no boot sector): R1 stays zero.
  void WriteFatHeads();

  // FAT entry `cluster` of copy `copy` (-1: every copy).
  void SetFat(int32_t cluster, int32_t value, int32_t copy = -1);
  int32_t GetFat(int32_t cluster, int32_t copy = 0);

  // Writes `data` over `clusters` in order and links them, the last one to
  // 0xFFF (every copy).
  void WriteChain(const std::vector<int32_t>& clusters, const std::vector<uint8_t>& data);

  // Puts a 32-byte entry in slot `slot` of the root (directory_cluster 0) or
  // of the subdirectory whose clusters are `directory_clusters`.
  void PutEntry(const std::vector<int32_t>& directory_clusters, int32_t slot,
                const std::vector<uint8_t>& entry);

  // The disk: every logical sector a record (C, H, R from the geometry, N
  // the size code), on track index 2C + H.
  Disk ToDisk(const std::string& name = "FAT12") const;

 private:
  Fat12Geometry geometry_;
  std::vector<uint8_t> bytes_;
};

// A directory entry: `name` and `ext` padded with spaces to 8 and 3 bytes
// (longer ones are cut), then attribute, time, date, first cluster, size.
std::vector<uint8_t> DirEntry(const std::string& name, const std::string& ext, uint8_t attribute,
                              int32_t first_cluster, uint32_t size, uint16_t date = 0,
                              uint16_t time = 0);

// A 1.2 MB FAT12 disk of more files than 1.2.0's FsVolume held (2,048):
// folders A and B of 1,100 files each, 2,202 entries, all empty but B's
// 946th, DATA, 1,500 bytes of Pattern(9), which is the 2,048th listed
// (B/DATA).
Disk ManyFilesDisk();

// Removes the record with ID (c, h, r) from `disk`; cuts its data to
// `length` bytes.
void RemoveRecord(Disk& disk, int32_t c, int32_t h, int32_t r);
void CutRecord(Disk& disk, int32_t c, int32_t h, int32_t r, size_t length);

// The logical sector's ID under a geometry.
struct SectorAddress {
  int32_t c;
  int32_t h;
  int32_t r;
};
SectorAddress LogicalAddress(const Fat12Geometry& geometry, int32_t sector);

}  // namespace d88test
