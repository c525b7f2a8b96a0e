/*
 * Builds FAT12 volumes as a flat run of bytes and turns them into D88 disks. A geometry fixes
 * where the FAT copies, the root directory and the clusters lie, and the writing methods reach
 * their bytes through those sector numbers. ToDisk then cuts the bytes into records, so it comes
 * after the last write. The free functions at the end take sectors out of a finished disk or
 * shorten them.
 */
#include "fs_images.h"

#include <algorithm>
#include <cstddef>

namespace d88test {

Fat12Geometry Geometry360K() {
  return Fat12Geometry();
}

Fat12Geometry Geometry1200K() {
  Fat12Geometry g;
  g.sectors_per_track = 15;
  g.sectors_per_cluster = 1;
  g.fat_sectors = 7;
  g.root_entries = 224;
  g.total_sectors = 2400;
  g.media = 0xF9;
  return g;
}

Fat12Geometry Geometry1232K() {
  Fat12Geometry g;
  g.size_code = 3;
  g.sectors_per_track = 8;
  g.sectors_per_cluster = 1;
  g.fat_sectors = 2;
  g.root_entries = 192;
  g.total_sectors = 1232;
  g.media = 0xFE;
  return g;
}

// The volume starts as zeros, so FAT entries read as free and directory slots as unused until
// something is written.
Fat12Volume::Fat12Volume(const Fat12Geometry& geometry)
    : geometry_(geometry), bytes_(size_t(geometry.total_sectors) * size_t(SectorSize()), 0) {}

int32_t Fat12Volume::RootSector() const {
  return geometry_.reserved_sectors + geometry_.fat_copies * geometry_.fat_sectors;
}

// The root directory is rounded up to whole sectors: 192 entries of 32 bytes are 6144 bytes, six
// sectors of 1024.
int32_t Fat12Volume::FirstDataSector() const {
  return RootSector() + (geometry_.root_entries * 32 + SectorSize() - 1) / SectorSize();
}

int32_t Fat12Volume::ClusterSector(int32_t cluster) const {
  // Cluster numbers start at 2, as the first two FAT entries are reserved.
  return FirstDataSector() + (cluster - 2) * geometry_.sectors_per_cluster;
}

uint8_t* Fat12Volume::Sector(int32_t sector) {
  return bytes_.data() + size_t(sector) * size_t(SectorSize());
}

namespace {

void Put16(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

}  // namespace

void Fat12Volume::WriteBootSector(const std::vector<uint8_t>& head) {
  uint8_t* boot = Sector(0);
  // The caller's bytes go in first, so the parameter fields written below win where they overlap.
  // They must fit in the sector.
  std::copy(head.begin(), head.end(), boot);
  Put16(boot + 0x0B, uint32_t(SectorSize()));
  boot[0x0D] = uint8_t(geometry_.sectors_per_cluster);
  Put16(boot + 0x0E, uint32_t(geometry_.reserved_sectors));
  boot[0x10] = uint8_t(geometry_.fat_copies);
  Put16(boot + 0x11, uint32_t(geometry_.root_entries));
  Put16(boot + 0x13, uint32_t(geometry_.total_sectors));
  boot[0x15] = geometry_.media;
  Put16(boot + 0x16, uint32_t(geometry_.fat_sectors));
  Put16(boot + 0x18, uint32_t(geometry_.sectors_per_track));
  Put16(boot + 0x1A, uint32_t(geometry_.heads));
  WriteFatHeads();
}

void Fat12Volume::WriteFatHeads() {
  SetFat(0, 0xF00 | geometry_.media);
  SetFat(1, 0xFFF);
}

// A negative copy writes the value to each FAT copy; otherwise only that copy changes, which lets
// a test make the copies disagree.
void Fat12Volume::SetFat(int32_t cluster, int32_t value, int32_t copy) {
  for (int32_t k = 0; k < geometry_.fat_copies; ++k) {
    if (copy >= 0 && k != copy) {
      continue;
    }
    uint8_t* fat = Sector(geometry_.reserved_sectors + k * geometry_.fat_sectors);
    // Two 12-bit entries share three bytes. For cluster 5 the offset is 5 + 2 = 7: the low half of
    // byte 7 belongs to cluster 4 and is kept, and byte 8 takes the upper eight bits.
    const size_t at = size_t(cluster) + size_t(cluster) / 2;
    if ((cluster & 1) == 0) {
      fat[at] = uint8_t(value);
      fat[at + 1] = uint8_t((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      fat[at] = uint8_t((fat[at] & 0x0F) | ((value << 4) & 0xF0));
      fat[at + 1] = uint8_t(value >> 4);
    }
  }
}

int32_t Fat12Volume::GetFat(int32_t cluster, int32_t copy) {
  const uint8_t* fat = Sector(geometry_.reserved_sectors + copy * geometry_.fat_sectors);
  const size_t at = size_t(cluster) + size_t(cluster) / 2;
  if ((cluster & 1) == 0) {
    return fat[at] | ((fat[at + 1] & 0x0F) << 8);
  }
  return (fat[at] >> 4) | (fat[at + 1] << 4);
}

// Data beyond the clusters given is dropped, and clusters beyond the data keep their bytes but are
// still linked. Empty data thus reserves a chain, as for a folder.
void Fat12Volume::WriteChain(const std::vector<int32_t>& clusters,
                             const std::vector<uint8_t>& data) {
  const size_t cluster_size = size_t(ClusterSize());
  for (size_t i = 0; i < clusters.size(); ++i) {
    uint8_t* at = Sector(ClusterSector(clusters[i]));
    for (size_t j = 0; j < cluster_size && i * cluster_size + j < data.size(); ++j) {
      at[j] = data[i * cluster_size + j];
    }
    SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
  }
}

// An empty cluster list means the root directory, which lies in consecutive sectors. A folder's
// slots run through its clusters in list order: at 32 slots a cluster, slot 70 is slot 6 of the
// third.
void Fat12Volume::PutEntry(const std::vector<int32_t>& directory_clusters, int32_t slot,
                           const std::vector<uint8_t>& entry) {
  const int32_t per_sector = SectorSize() / 32;
  int32_t sector = 0;
  if (directory_clusters.empty()) {
    sector = RootSector() + slot / per_sector;
  } else {
    const int32_t per_cluster = per_sector * geometry_.sectors_per_cluster;
    sector = ClusterSector(directory_clusters[size_t(slot / per_cluster)]) +
             (slot % per_cluster) / per_sector;
  }
  std::copy(entry.begin(), entry.end(), Sector(sector) + ptrdiff_t(slot % per_sector) * 32);
}

// With 15 sectors a track and 2 heads, sector 47 is on track 3, so C 1, H 1, and R 3, as R counts
// from 1.
SectorAddress LogicalAddress(const Fat12Geometry& geometry, int32_t sector) {
  const int32_t track = sector / geometry.sectors_per_track;
  return {track / geometry.heads, track % geometry.heads, sector % geometry.sectors_per_track + 1};
}

Disk Fat12Volume::ToDisk(const std::string& name) const {
  Disk disk;
  disk.name = name;
  // Either test marks a high-density disk: the 1232K geometry meets the first, the 1200K one the
  // second.
  disk.media_type = SectorSize() >= 1024 || geometry_.sectors_per_track >= 15 ? 0x20 : 0x00;
  const size_t size = size_t(SectorSize());
  for (int32_t sector = 0; sector < geometry_.total_sectors; ++sector) {
    const SectorAddress address = LogicalAddress(geometry_, sector);
    Record record;
    record.c = uint8_t(address.c);
    record.h = uint8_t(address.h);
    record.r = uint8_t(address.r);
    record.n = uint8_t(geometry_.size_code);
    const auto first = bytes_.begin() + std::ptrdiff_t(size_t(sector) * size);
    record.data.assign(first, first + std::ptrdiff_t(size));
    disk.tracks[address.c * 2 + address.h].push_back(record);
  }
  return disk;
}

std::vector<uint8_t> DirEntry(const std::string& name, const std::string& ext, uint8_t attribute,
                              int32_t first_cluster, uint32_t size, uint16_t date, uint16_t time) {
  std::vector<uint8_t> entry(32, 0);
  // Longer names and extensions are cut, shorter ones padded with spaces.
  for (size_t i = 0; i < 8; ++i) {
    entry[i] = i < name.size() ? uint8_t(name[i]) : uint8_t(' ');
  }
  for (size_t i = 0; i < 3; ++i) {
    entry[8 + i] = i < ext.size() ? uint8_t(ext[i]) : uint8_t(' ');
  }
  entry[0x0B] = attribute;
  Put16(&entry[0x16], time);
  Put16(&entry[0x18], date);
  Put16(&entry[0x1A], uint32_t(first_cluster));
  Put16(&entry[0x1C], size & 0xFFFF);
  Put16(&entry[0x1E], size >> 16);
  return entry;
}

Disk ManyFilesDisk() {
  constexpr int32_t FILES_EACH = 1100;
  constexpr int32_t DATA_SLOT = 945;
  constexpr int32_t DATA_SIZE = 1500;
  Fat12Volume v(Geometry1200K());
  v.WriteBootSector();
  int32_t next = 2;
  const std::vector<std::string> folders = {"A", "B"};
  for (size_t d = 0; d < folders.size(); ++d) {
    // Enough clusters for 1100 entries, rounded up: 35,200 bytes take 69 clusters of 512.
    std::vector<int32_t> clusters(
        size_t((FILES_EACH * 32 + v.ClusterSize() - 1) / v.ClusterSize()));
    for (int32_t& cluster : clusters) {
      cluster = next++;
    }
    v.WriteChain(clusters, {});
    v.PutEntry({}, int32_t(d), DirEntry(folders[d], "", 0x10, clusters[0], 0));
    for (int32_t i = 0; i < FILES_EACH; ++i) {
      v.PutEntry(clusters, i, DirEntry("F" + std::to_string(i), "", 0x20, 0, 0));
    }
    if (d == 1) {
      const std::vector<int32_t> data = {next, next + 1, next + 2};
      next += 3;
      v.WriteChain(data, Pattern(9, DATA_SIZE));
      // Overwrites entry F945 of folder B, so both folders still hold 1100 entries, with the one
      // file that has data deep in the second.
      v.PutEntry(clusters, DATA_SLOT, DirEntry("DATA", "", 0x20, data[0], DATA_SIZE));
    }
  }
  return v.ToDisk("MANY");
}

// Matches the recorded ID, not the position, so duplicates of the sector go too.
void RemoveRecord(Disk& disk, int32_t c, int32_t h, int32_t r) {
  std::vector<Record>& records = disk.tracks[c * 2 + h];
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const Record& record) {
                                 return record.c == c && record.h == h && record.r == r;
                               }),
                records.end());
}

void CutRecord(Disk& disk, int32_t c, int32_t h, int32_t r, size_t length) {
  for (Record& record : disk.tracks[c * 2 + h]) {
    // Only shortens: a record already at or below the length stays as it is.
    if (record.c == c && record.h == h && record.r == r && record.data.size() > length) {
      record.data.resize(length);
    }
  }
}

}  // namespace d88test
