/*
 * Builds in-memory disk images of several 8-bit BASIC file systems, with known contents and
 * deliberate faults, for tests and tools to read back. LayoutOf turns a file system into a table
 * of numbers, and the BasicFsImage constructor lays out tracks, directory and FAT from it. The
 * writing calls then go through Put and Sector to the records in the shared `disk`, so a sector
 * has to exist when it is written and removals come after the writes. Entry builders return plain
 * bytes for SetEntry to place; directory and FAT are set separately, which lets a sample make them
 * disagree. BasicFsSampleDisks combines all of this into ready disks.
 */
#include "basic_fs_images.h"

#include <algorithm>
#include <cstdlib>

namespace d88test {
namespace {

// Both ends are included, since sector numbers start at 1: Run(18, 1, 14, 16) gives R 14, 15 and
// 16. A `last` below `first` gives an empty list.
std::vector<SectorId> Run(int32_t c, int32_t h, int32_t first, int32_t last) {
  std::vector<SectorId> ids;
  for (int32_t r = first; r <= last; ++r) {
    ids.push_back(SectorId{c, h, r});
  }
  return ids;
}

// Copies `text` into `out` from `at`, padded with spaces to `width`.
void PutPadded(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width) {
  // Text longer than `width` is cut, so a long name cannot run into the next field. `out` must
  // already hold `at + width` bytes.
  for (size_t i = 0; i < width; ++i) {
    out[at + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
  }
}

// Overwrites two bytes that must already exist, unlike PutBe16, which appends. Bits above the low
// 16 are dropped.
void PutLe16At(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

void PutBe16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}

}  // namespace

// A case sets just what differs from the defaults in BasicLayout, which describe a two-sided
// 40-cylinder disk with two clusters a track. Changing a default there therefore changes the
// layouts that don't override it.
BasicLayout LayoutOf(BasicFs fs) {
  BasicLayout layout;
  layout.fs = fs;
  switch (fs) {
    case BasicFs::N88_2D:
      layout.fats = Run(18, 1, 14, 16);
      layout.directory = Run(18, 1, 1, 12);
      // The clusters of the track that holds directory and FAT: 18 x 2 + 1 is logical track 37,
      // and with two clusters a track that is 74 and 75.
      layout.system_clusters = {74, 75};
      break;
    case BasicFs::N88_2DD:
      layout.media_type = 0x10;
      layout.cylinders = 80;
      layout.cluster_sectors = 16;
      layout.fats = Run(40, 0, 14, 16);
      layout.directory = Run(40, 0, 1, 12);
      layout.system_clusters = {80};
      break;
    case BasicFs::N88_2HD:
      layout.media_type = 0x20;
      layout.cylinders = 77;
      layout.sectors = 26;
      layout.cluster_sectors = 26;
      layout.clusters = 154;
      layout.fats = Run(35, 0, 24, 26);
      layout.directory = Run(35, 0, 1, 22);
      layout.system_clusters = {70};
      break;
    case BasicFs::NEC_1D:
      layout.media_type = 0x30;
      layout.heads = 1;
      layout.clusters = 80;
      layout.fats = Run(18, 0, 14, 16);
      layout.directory = Run(18, 0, 1, 12);
      // With one head, cylinder 18 is logical track 18, so its two clusters are 36 and 37.
      layout.system_clusters = {36, 37};
      break;
    case BasicFs::HU_BASIC_2D:
      layout.cluster_sectors = 16;
      layout.clusters = 80;
      layout.fats = {SectorId{0, 0, 15}};
      layout.directory = Run(0, 1, 1, 16);
      layout.entry_size = 32;
      layout.system_clusters = {0, 1};
      layout.free_value = 0x00;
      // Clusters here have 16 sectors, so end values run from 0x80 (one sector) to 0x8F (all
      // sixteen).
      layout.end_base = 0x7F;
      break;
    case BasicFs::F_BASIC_2D:
      layout.first_track = 4;
      // Tracks 4 to 79 are 76 tracks of two clusters each. The FAT and directory lie on tracks 2
      // and 3, before cluster 0, so no system clusters need marking.
      layout.clusters = 152;
      layout.fat_offset = 5;
      layout.fats = {SectorId{1, 0, 1}};
      layout.directory = Run(1, 0, 4, 16);
      // The directory continues on the other side: 13 sectors on head 0, then 16 on head 1. Their
      // order in the list decides where SetEntry puts an index.
      for (const SectorId& id : Run(1, 1, 1, 16)) {
        layout.directory.push_back(id);
      }
      layout.entry_size = 32;
      layout.end_base = 0xBF;
      break;
    case BasicFs::PLAIN_2D:
      break;
    case BasicFs::PLAIN_2HD:
      layout.media_type = 0x20;
      layout.cylinders = 77;
      layout.sectors = 26;
      layout.cluster_sectors = 26;
      break;
  }
  return layout;
}

BasicFsImage::BasicFsImage(BasicFs fs) : layout_(LayoutOf(fs)) {
  disk.name = "BASIC";
  disk.media_type = layout_.media_type;
  for (int32_t c = 0; c < layout_.cylinders; ++c) {
    for (int32_t h = 0; h < layout_.heads; ++h) {
      // The index is 2C+H even on a one-sided disk, which leaves the odd indexes absent there.
      // Find and RemoveSector use the same rule.
      const int32_t track = 2 * c + h;
      std::vector<Record>& records = disk.tracks[track];
      for (int32_t r = 1; r <= layout_.sectors; ++r) {
        // R is at most 26, below the factor 32, so no two sectors of a disk get the same seed.
        records.push_back(MakeRecord(c, h, r, 1, SECTOR_BYTES, track * 32 + r));
      }
    }
  }
  // The sectors must exist by now, because Sector aborts on a missing one. The plain layouts have
  // empty lists here and keep their patterns everywhere.
  for (const SectorId& id : layout_.directory) {
    Sector(id).assign(SECTOR_BYTES, layout_.unused_entry);
  }
  for (const SectorId& id : layout_.fats) {
    Sector(id).assign(SECTOR_BYTES, layout_.free_value);
  }
  switch (fs) {
    case BasicFs::HU_BASIC_2D:
      // No boot program; FAT[0] and FAT[1] mark the system track, the bytes
      // past the 80 clusters are 0x8F as one writer leaves them.
      Sector(SectorId{0, 0, 1}).assign(SECTOR_BYTES, 0);
      for (int32_t i = layout_.clusters; i < SECTOR_BYTES; ++i) {
        Sector(layout_.fats[0])[size_t(i)] = 0x8F;
      }
      // Cluster 0 links to cluster 1, and 0x8F is the end value for 16 sectors (0x7F + 16), so the
      // two form a complete chain.
      SetFat(0, 0x01);
      SetFat(1, 0x8F);
      break;
    case BasicFs::F_BASIC_2D:
      Sector(SectorId{0, 0, 1}).assign(SECTOR_BYTES, 0);
      Sector(SectorId{0, 0, 3}).assign(SECTOR_BYTES, 0);
      Sector(SectorId{0, 0, 3})[0] = 'S';
      // Clears the bytes ahead of cluster 0's value, which sits at fat_offset 5.
      std::fill(Sector(layout_.fats[0]).begin(), Sector(layout_.fats[0]).begin() + 5, 0);
      break;
    default:
      for (int32_t cluster : layout_.system_clusters) {
        SetFat(cluster, layout_.reserved_value);
      }
      break;
  }
}

// Counts from 0 and uses the real head count, so on a one-sided disk it does not follow the 2C+H
// track index. With 2 heads and 16 sectors, C 1, H 1, R 3 gives (1 x 2 + 1) x 16 + 3 - 1 = 50.
int32_t BasicFsImage::LogicalSector(SectorId id) const {
  return (id.c * layout_.heads + id.h) * layout_.sectors + id.r - 1;
}

// The inverse of LogicalSector: 50 on that disk is track 3, remainder 2, hence C 1, H 1, R 3.
SectorId BasicFsImage::SectorAt(int32_t logical) const {
  const int32_t track = logical / layout_.sectors;
  return SectorId{track / layout_.heads, track % layout_.heads, logical % layout_.sectors + 1};
}

// Two-sided disks get the same number back; on a one-sided disk logical track 18 becomes index 36.
int32_t BasicFsImage::TrackIndex(int32_t logical_track) const {
  const int32_t c = logical_track / layout_.heads;
  const int32_t h = logical_track % layout_.heads;
  return 2 * c + h;
}

std::vector<SectorId> BasicFsImage::ClusterSectors(int32_t cluster) const {
  // Clusters must divide a track evenly and not exceed it; a larger cluster would make this 0 and
  // the divisions below fail.
  const int32_t per_track = layout_.sectors / layout_.cluster_sectors;
  const int32_t logical_track = layout_.first_track + cluster / per_track;
  const int32_t track = TrackIndex(logical_track);
  // F-BASIC cluster 7, for example, is the second half of logical track 4 + 3 = 7, so it covers C
  // 3, H 1, R 9 to 16. The cluster number is not checked against the layout's count.
  const int32_t first = (cluster % per_track) * layout_.cluster_sectors + 1;
  return Run(track / 2, track % 2, first, first + layout_.cluster_sectors - 1);
}

// Looks the track up with find, so a search does not create one. The pointer goes into the track's
// vector, so removing a sector from that track can invalidate it.
Record* BasicFsImage::Find(SectorId id) {
  auto track = disk.tracks.find(2 * id.c + id.h);
  if (track == disk.tracks.end()) {
    return nullptr;
  }
  for (Record& record : track->second) {
    if (record.c == id.c && record.h == id.h && record.r == id.r) {
      return &record;
    }
  }
  return nullptr;
}

const Record* BasicFsImage::Find(SectorId id) const {
  // The cast selects the non-const overload, without which this would call itself. That overload
  // changes nothing, so constness holds.
  return const_cast<BasicFsImage*>(this)->Find(id);
}

bool BasicFsImage::HasSector(SectorId id) const {
  return Find(id) != nullptr;
}

std::vector<uint8_t>& BasicFsImage::Sector(SectorId id) {
  Record* record = Find(id);
  if (record == nullptr) {
    std::abort();  // a fixture that names a sector it removed is broken
  }
  return record->data;
}

const std::vector<uint8_t>& BasicFsImage::Sector(SectorId id) const {
  return const_cast<BasicFsImage*>(this)->Sector(id);
}

void BasicFsImage::Put(SectorId id, int32_t offset, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t>& data = Sector(id);
  // The limit is the sector's present size, so a shortened sector takes what still fits and the
  // rest is dropped silently. `offset` must not be negative.
  for (size_t i = 0; i < bytes.size() && size_t(offset) + i < data.size(); ++i) {
    data[size_t(offset) + i] = bytes[i];
  }
}

void BasicFsImage::SetFat(int32_t cluster, uint8_t value) {
  for (size_t copy = 0; copy < layout_.fats.size(); ++copy) {
    SetFatCopy(int32_t(copy), cluster, value);
  }
}

void BasicFsImage::SetFatCopy(int32_t copy, int32_t cluster, uint8_t value) {
  // One byte a cluster, counted from fat_offset: F-BASIC cluster 6 is byte 11 of the sector.
  // `copy` counts from 0 and must be a copy the layout has.
  Put(layout_.fats[size_t(copy)], layout_.fat_offset + cluster, {value});
}

void BasicFsImage::SetEntry(int32_t index, const std::vector<uint8_t>& entry) {
  // 16 entries a sector for 16-byte entries, 8 for 32-byte ones. NEC entry 20 thus lands in the
  // second directory sector at byte 64.
  const int32_t per_sector = SECTOR_BYTES / layout_.entry_size;
  Put(layout_.directory[size_t(index / per_sector)], (index % per_sector) * layout_.entry_size,
      entry);
}

// Content beyond the capacity of `clusters` is not written, and an empty cluster list changes
// nothing.
void BasicFsImage::WriteChain(const std::vector<int32_t>& clusters,
                              const std::vector<uint8_t>& content) {
  size_t at = 0;
  int32_t last_sectors = 1;
  for (size_t k = 0; k < clusters.size(); ++k) {
    int32_t used = 0;
    for (const SectorId& id : ClusterSectors(clusters[k])) {
      // The first sector of a cluster counts even when no content is left, so empty content still
      // ends the chain with EndValue(1).
      if (at >= content.size() && used > 0) {
        break;
      }
      const size_t end = std::min(content.size(), at + size_t(SECTOR_BYTES));
      Put(id, 0,
          std::vector<uint8_t>(content.begin() + long(std::min(at, end)),
                               content.begin() + long(end)));
      // Advances by what was meant for the sector, even if Put cut it short because the sector had
      // been shortened.
      at = end;
      ++used;
    }
    last_sectors = used;
    if (k + 1 < clusters.size()) {
      SetFat(clusters[k], uint8_t(clusters[k + 1]));
    }
  }
  if (!clusters.empty()) {
    SetFat(clusters.back(), EndValue(last_sectors));
  }
}

// Follows the caller's list and not the FAT, so it also serves when the FAT was bent. Whole
// sectors are returned, including the pattern after the content's end; a missing sector aborts.
std::vector<uint8_t> BasicFsImage::ChainBytes(const std::vector<int32_t>& clusters,
                                              int32_t last_sectors) const {
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < clusters.size(); ++k) {
    int32_t taken = 0;
    for (const SectorId& id : ClusterSectors(clusters[k])) {
      if (k + 1 == clusters.size() && taken == last_sectors) {
        break;
      }
      const std::vector<uint8_t>& data = Sector(id);
      bytes.insert(bytes.end(), data.begin(), data.end());
      ++taken;
    }
  }
  return bytes;
}

void BasicFsImage::RemoveSector(SectorId id) {
  std::vector<Record>& records = disk.tracks[2 * id.c + id.h];
  // The track itself stays in the image, even with no records left.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const Record& record) {
                                 return record.c == id.c && record.h == id.h && record.r == id.r;
                               }),
                records.end());
}

void BasicFsImage::ShortenSector(SectorId id, int32_t length) {
  Sector(id).resize(size_t(length));
}

std::vector<uint8_t> NecEntry(const std::string& name, const std::string& extension,
                              uint8_t attribute, uint8_t first_cluster) {
  // Bytes 11 to 15 keep this fill, the reserved part of the entry.
  std::vector<uint8_t> entry(16, 0xFF);
  PutPadded(entry, 0, name, 6);
  PutPadded(entry, 6, extension, 3);
  entry[9] = attribute;
  entry[10] = first_cluster;
  return entry;
}

std::vector<uint8_t> HuEntry(const HuFields& fields) {
  std::vector<uint8_t> entry(32, 0);
  entry[0] = fields.attribute;
  PutPadded(entry, 1, fields.name, 13);
  PutPadded(entry, 14, fields.extension, 3);
  entry[17] = 0x20;
  PutLe16At(entry, 18, fields.size);
  PutLe16At(entry, 20, fields.load);
  PutLe16At(entry, 22, fields.exec);
  // Five bytes of date and time written as decimal digits in hex; 0x43 packs month 4 with weekday
  // 3.
  entry[24] = 0x86;
  entry[25] = 0x43;
  entry[26] = 0x23;
  entry[27] = 0x12;
  entry[28] = 0x34;
  // The start is stored in 24 bits with the top byte first, then the low 16 bits little-endian:
  // 0x012345 becomes 01 45 23.
  entry[29] = uint8_t(fields.first >> 16);
  PutLe16At(entry, 30, fields.first & 0xFFFF);
  return entry;
}

std::vector<uint8_t> FBasicEntry(const std::string& name, uint8_t type, bool ascii, bool random,
                                 uint8_t first_cluster) {
  std::vector<uint8_t> entry(32, 0);
  PutPadded(entry, 0, name, 8);
  entry[11] = type;
  entry[12] = ascii ? 0xFF : 0x00;
  entry[13] = random ? 0xFF : 0x00;
  entry[14] = first_cluster;
  return entry;
}

std::vector<uint8_t> FBasicMachineCode(
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& blocks, uint16_t exec) {
  std::vector<uint8_t> out;
  for (const auto& [address, data] : blocks) {
    out.push_back(0x00);
    // The length field has 16 bits, so a block must stay below 65536 bytes. 300 bytes at 0x6000
    // give the header 00 01 2C 60 00.
    PutBe16(out, uint32_t(data.size()));
    PutBe16(out, address);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0xFF);
  out.push_back(0x00);
  out.push_back(0x00);
  PutBe16(out, exec);
  return out;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

namespace {

// A 32-byte IPL record: `size` bytes from logical sector `first`.
std::vector<uint8_t> IplRecord(const std::string& name, uint16_t size, uint16_t first) {
  HuFields fields;
  fields.attribute = 0x01;
  fields.name = name;
  fields.extension = "Sys";
  fields.size = size;
  fields.exec = 0x0100;
  fields.first = first;
  return HuEntry(fields);
}

SampleDisk NecSample(BasicFs fs, const std::string& file, const std::string& name) {
  BasicFsImage image(fs);
  image.disk.name = name;
  const int32_t spc = image.layout().cluster_sectors;
  // One full cluster plus 300 bytes, whatever the cluster size: FAT[10] becomes 12, and FAT[12]
  // becomes 0xC2 for the two sectors begun.
  image.WriteChain({10, 12}, Pattern(0x10, spc * 256 + 300));
  image.SetEntry(0, NecEntry("HELLO", "BAS", 0x80, 10));
  image.WriteChain({20}, Bytes("10 PRINT \"HI\"\r\n\x1A"));
  image.SetEntry(1, NecEntry("TEXT", "", 0x00, 20));
  image.WriteChain({21}, {0x00, 0xC0, 0xFF, 0xC0, 0xC3, 0x00, 0xC0});
  // Written as raw bytes to hold a code page 932 name. These are 11 of the entry's 16 bytes; the
  // other five keep the 0xFF of the unused directory.
  image.SetEntry(2, {0x93, 0xFA, 0x96, 0x7B, 0xB1, ' ', 'B', 'I', 'N', 0x01, 21});
  // The two clusters point at each other, so the chain never reaches an end value.
  image.SetFat(30, 31);
  image.SetFat(31, 30);
  image.SetEntry(3, NecEntry("LOOP", "", 0x80, 30));
  image.WriteChain({40}, Pattern(0x11, 3 * 256));
  // Removes the middle of the file's three sectors while the FAT still counts three. It must
  // follow WriteChain, which would abort on the missing sector.
  image.RemoveSector(image.ClusterSectors(40)[1]);
  image.SetEntry(4, NecEntry("GONE", "", 0x80, 40));
  // The second copy calls the last cluster of HELLO free while the other copies still hold its end
  // value.
  image.SetFatCopy(1, 12, image.layout().free_value);
  return SampleDisk{file, name, image.disk};
}

}  // namespace

std::vector<SampleDisk> BasicFsSampleDisks() {
  std::vector<SampleDisk> disks = {
      NecSample(BasicFs::N88_2D, "n88_2d.d88", "n88-2d"),
      NecSample(BasicFs::N88_2DD, "n88_2dd.d88", "n88-2dd"),
      NecSample(BasicFs::N88_2HD, "n88_2hd.d88", "n88-2hd"),
      NecSample(BasicFs::NEC_1D, "nec_1d.d88", "nec-1d"),
  };
  {
    BasicFsImage image(BasicFs::HU_BASIC_2D);
    image.disk.name = "hu-basic-2d";
    // Logical sector 1 is C 0, H 0, R 2, right after the record's own sector.
    image.Put(SectorId{0, 0, 1}, 0, IplRecord("Hu-BASIC", 600, 1));
    HuFields bin;
    bin.name = "GAME";
    bin.extension = "BIN";
    bin.size = 16 * 256 + 100;
    bin.load = 0x3000;
    bin.exec = 0x3000;
    bin.first = 5;
    // 4196 bytes fill the 16 sectors of cluster 5 and begin one in cluster 6, so FAT[5] is 6 and
    // FAT[6] is 0x80.
    image.WriteChain({5, 6}, Pattern(0x40, bin.size));
    image.SetEntry(0, HuEntry(bin));
    HuFields text;
    text.attribute = 0x04;
    text.name = "\xC3\xBD\xC4\x8A\xBF\x8E\x9A";
    text.extension = "ASC";
    // The size field stays 0 for this text file, whose content ends with byte 0x1A.
    text.first = 7;
    image.WriteChain({7}, Bytes("10 CLS\r\n\x1A"));
    image.SetEntry(1, HuEntry(text));
    HuFields broken;
    broken.attribute = 0x02;
    broken.name = "FREE";
    broken.extension = "BAS";
    broken.size = 5000;
    broken.first = 8;
    // Cluster 9 keeps the free value 0x00, so the chain runs into a free entry, although 5000
    // bytes need two clusters of 4096.
    image.SetFat(8, 9);
    image.SetEntry(2, HuEntry(broken));
    disks.push_back(SampleDisk{"hu_basic_2d.d88", "hu-basic-2d", image.disk});
  }
  {
    BasicFsImage image(BasicFs::F_BASIC_2D);
    image.disk.name = "f-basic-2d";
    std::vector<uint8_t> code =
        FBasicMachineCode({{0x6000, Pattern(0x61, 300)}, {0x7000, Pattern(0x62, 40)}}, 0x6010);
    code.push_back(0x1A);
    // The image is 305 + 45 + 5 bytes, 356 with the closing 0x1A, so it takes two sectors and
    // FAT[6] becomes 0xBF + 2 = 0xC1.
    image.WriteChain({6}, code);
    image.SetEntry(0, FBasicEntry("GAME", 2, false, false, 6));
    image.WriteChain({7}, Bytes("10 END\r\n\x1A"));
    image.SetEntry(1, FBasicEntry("\xB9\xDE\xB0\xD1\x8A\xBF", 0, true, false, 7));
    image.SetFat(8, 9);
    image.SetFat(9, 8);
    image.SetEntry(2, FBasicEntry("LOOP", 1, false, false, 8));
    disks.push_back(SampleDisk{"f_basic_2d.d88", "f-basic-2d", image.disk});
  }
  {
    BasicFsImage image(BasicFs::PLAIN_2D);
    image.disk.name = "x1-ipl";
    // Logical sector 14 is R 15 of the first track. 1000 bytes need four sectors, so the program
    // crosses from head 0 (R 15, 16) to head 1 (R 1, 2).
    image.Put(SectorId{0, 0, 1}, 0, IplRecord("GAME", 1000, 14));
    disks.push_back(SampleDisk{"x1_ipl.d88", "x1-ipl", image.disk});
  }
  return disks;
}

}  // namespace d88test
