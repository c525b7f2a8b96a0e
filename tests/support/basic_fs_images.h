// Disks of the 8-bit machines' file systems, built for tests: NEC FAT8
// (N88-BASIC 2D, 2DD, 2HD and the one-sided 1D), Hu-BASIC, F-BASIC and the X1
// IPL record.
//
// A BasicFsImage starts as a freshly formatted disk of its layout: every track
// present with 256-byte sectors, each data sector a pattern seeded by its
// place (so that a sector read from the wrong place shows), the FAT copies
// holding only the system marks, the directory unused. A test then adds files,
// bends FAT values and removes or shortens sectors, and compares what the
// layer lists and reads with what the builder says the disk holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "d88_writer.h"

namespace d88test {

enum class BasicFs : int32_t {
  N88_2D,       // 40 cylinders x 2 heads x 16 sectors, 8-sector clusters
  N88_2DD,      // 80 x 2 x 16, a cluster a track
  N88_2HD,      // 77 x 2 x 26, a cluster a track
  NEC_1D,       // 40 x 1 x 16, 8-sector clusters, tracks at index 2C
  HU_BASIC_2D,  // 40 x 2 x 16, a cluster a track
  F_BASIC_2D,   // 40 x 2 x 16, 8-sector clusters from track 4
  PLAIN_2D,     // 40 x 2 x 16 and no file system: the patterns only
  PLAIN_2HD,    // 77 x 2 x 26, media 2HD, no file system
};

// Where a sector is: its ID (N is always 1) and so its track index 2C+H.
struct SectorId {
  int32_t c = 0;
  int32_t h = 0;
  int32_t r = 1;
};

// The format facts of one layout, as the builder uses them.
struct BasicLayout {
  BasicFs fs = BasicFs::N88_2D;
  uint8_t media_type = 0;  // the D88 header's media byte
  int32_t cylinders = 40;
  int32_t heads = 2;
  int32_t sectors = 16;             // a track
  int32_t first_track = 0;          // logical track of cluster 0
  int32_t cluster_sectors = 8;      // a cluster
  int32_t clusters = 160;           // the cluster count
  int32_t fat_offset = 0;           // byte of cluster 0 in a FAT sector
  std::vector<SectorId> fats;       // the FAT copies, first first
  std::vector<SectorId> directory;  // the directory's sectors in order
  int32_t entry_size = 16;
  std::vector<int32_t> system_clusters;  // reserved for the system, marked in the FAT
  uint8_t free_value = 0xFF;
  uint8_t reserved_value = 0xFE;  // NEC and F-BASIC; Hu-BASIC has none
  uint8_t unused_entry = 0xFF;    // the first byte of an entry never used
  // The FAT value of a last cluster using s sectors is end_base + s.
  int32_t end_base = 0xC0;
};

BasicLayout LayoutOf(BasicFs fs);

class BasicFsImage {
 public:
  static constexpr int32_t SECTOR_BYTES = 256;

  explicit BasicFsImage(BasicFs fs);

  const BasicLayout& layout() const { return layout_; }

  // The logical number of a sector: (C x heads + H) x sectors + R - 1.
  int32_t LogicalSector(SectorId id) const;
  SectorId SectorAt(int32_t logical) const;

  // The sectors of cluster `cluster`, in order.
  std::vector<SectorId> ClusterSectors(int32_t cluster) const;

  // The data of one sector (it must exist); writes never grow it.
  std::vector<uint8_t>& Sector(SectorId id);
  const std::vector<uint8_t>& Sector(SectorId id) const;
  bool HasSector(SectorId id) const;

  // Copies `bytes` into the sector from `offset` on, as far as it holds.
  void Put(SectorId id, int32_t offset, const std::vector<uint8_t>& bytes);

  // The FAT value of `cluster`, in every copy, or in copy `copy` alone.
  void SetFat(int32_t cluster, uint8_t value);
  void SetFatCopy(int32_t copy, int32_t cluster, uint8_t value);

  // The FAT value of a last cluster that uses `sectors` sectors.
  uint8_t EndValue(int32_t sectors) const { return uint8_t(layout_.end_base + sectors); }

  // Directory entry `index`: its bytes replace the entry's first bytes.
  void SetEntry(int32_t index, const std::vector<uint8_t>& entry);

  // Writes `content` over the sectors of `clusters` in order and links them
  // in the FAT, the last one ending with the sectors the content takes (at
  // least one). The rest of the last sector keeps its pattern.
  void WriteChain(const std::vector<int32_t>& clusters, const std::vector<uint8_t>& content);

  // The bytes of the chain's sectors: every sector of `clusters` but the
  // last, of which only `last_sectors`.
  std::vector<uint8_t> ChainBytes(const std::vector<int32_t>& clusters, int32_t last_sectors) const;

  // Takes the sector out of its track; sets its data to `length` bytes, its
  // length field with it.
  void RemoveSector(SectorId id);
  void ShortenSector(SectorId id, int32_t length);

  Disk disk;

 private:
  Record* Find(SectorId id);
  const Record* Find(SectorId id) const;
  int32_t TrackIndex(int32_t logical_track) const;

  BasicLayout layout_;
};

// A NEC FAT8 entry: name and extension space padded, then the attribute and
// the first cluster, the five reserved bytes 0xFF.
std::vector<uint8_t> NecEntry(const std::string& name, const std::string& extension,
                              uint8_t attribute, uint8_t first_cluster);

// A Hu-BASIC entry (also the X1 IPL record's shape): name 13 and extension 3
// bytes space padded, no password, the date 1986-04 (Wednesday) 23 12:34.
struct HuFields {
  uint8_t attribute = 0x01;
  std::string name;
  std::string extension;
  uint16_t size = 0;
  uint16_t load = 0;
  uint16_t exec = 0;
  uint32_t first = 0;  // cluster, or for the IPL record the first logical sector
};
std::vector<uint8_t> HuEntry(const HuFields& fields);

// An F-BASIC entry: name 8 bytes space padded, type (0 BASIC, 1 data,
// 2 machine language), ASCII (0xFF) or binary (0x00), random (0xFF) or
// sequential (0x00), first cluster.
std::vector<uint8_t> FBasicEntry(const std::string& name, uint8_t type, bool ascii, bool random,
                                 uint8_t first_cluster);

// An F-BASIC machine-language image: one block per (address, data) piece,
// each 00, u16 BE length, u16 BE address, the data; then FF 00 00 and the
// u16 BE exec address.
std::vector<uint8_t> FBasicMachineCode(
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& blocks, uint16_t exec);

// `text` as bytes.
std::vector<uint8_t> Bytes(const std::string& text);

// One disk of each of these file systems, with files of each type, a name in
// code page 932 and a few faults (a loop, a free entry in a chain, a missing
// sector, disagreeing FAT copies), for the tools that run d88fs on images
// (the cross-check, fuzz seeds): `file` is a file name for its image.
struct SampleDisk {
  std::string file;
  std::string fs;  // the file system's name as d88fs prints it
  Disk disk;
};
std::vector<SampleDisk> BasicFsSampleDisks();

}  // namespace d88test
