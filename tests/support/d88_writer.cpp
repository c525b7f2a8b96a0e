/*
 * Turns disks held in memory into image bytes, and builds the sample disks that tests start from.
 * BuildImage appends each disk to one growing vector and fills in the offsets and sizes once the
 * layout gives them. The cluster helpers work on the records before that step: ClusterDisk formats
 * the tracks, SetCluster and SetLink then edit sector data in place, and both expect 16 records of
 * 256 bytes in R order.
 */
#include "d88_writer.h"

#include <cstdio>

namespace d88test {
namespace {

constexpr int32_t DISK_HEADER_SIZE = 0x2B0;
constexpr int32_t RECORD_HEADER_SIZE = 16;
constexpr int32_t TRACK_COUNT = 164;
constexpr int32_t CLUSTER_TRACKS = 60;
constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t CLUSTER_SECTORS = 8;
constexpr int32_t CLUSTER_COUNT = 116;

void PutLe16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  PutLe16(out, at, value & 0xFFFF);
  PutLe16(out, at + 2, value >> 16);
}

// Two clusters share a track, starting at track 2: 1 and 2 give track 2, 55 and 56 give 29, 116
// gives 59. The odd one takes sectors 1 to 8, the even one 9 to 16.
int32_t ClusterTrack(int32_t crs) {
  return (crs >> 1) + (crs & 1) + 1;
}
int32_t ClusterFirstSector(int32_t crs) {
  return (crs & 1) != 0 ? 1 : 9;
}

}  // namespace

std::vector<uint8_t> BuildImage(const std::vector<Disk>& disks) {
  std::vector<uint8_t> out;
  for (const Disk& disk : disks) {
    const size_t base = out.size();
    // Zero fill leaves the table entry of an absent track at 0 and pads a short name.
    out.resize(base + DISK_HEADER_SIZE, 0);
    for (size_t i = 0; i < disk.name.size() && i < 16; ++i) {
      out[base + i] = uint8_t(disk.name[i]);
    }
    out[base + 0x1A] = disk.write_protect;
    out[base + 0x1B] = disk.media_type;
    for (const auto& [track, records] : disk.tracks) {
      // Records of a track outside 0..163 are still appended; they just get no table entry. The
      // offset is taken before the records go in, and counts from this disk's start, not the
      // file's.
      if (track >= 0 && track < TRACK_COUNT) {
        PutLe32(out, base + 0x20 + 4 * size_t(track), uint32_t(out.size() - base));
      }
      for (const Record& record : records) {
        const size_t at = out.size();
        out.resize(at + RECORD_HEADER_SIZE, 0);
        out[at] = record.c;
        out[at + 1] = record.h;
        out[at + 2] = record.r;
        out[at + 3] = record.n;
        PutLe16(out, at + 4, record.count.value_or(uint16_t(records.size())));
        out[at + 6] = record.density;
        out[at + 7] = record.deleted;
        out[at + 8] = record.status;
        PutLe16(out, at + 14, record.length_field.value_or(uint16_t(record.data.size())));
        out.insert(out.end(), record.data.begin(), record.data.end());
      }
    }
    // Runs after the layout so that the overrides win over the real offsets.
    for (const auto& [track, offset] : disk.track_offsets) {
      PutLe32(out, base + 0x20 + 4 * size_t(track), uint32_t(offset));
    }
    // Comes last because the real size is known once every record is in.
    PutLe32(out, base + 0x1C, uint32_t(disk.size_field.value_or(int32_t(out.size() - base))));
  }
  return out;
}

std::vector<uint8_t> Pattern(int32_t seed, int32_t length) {
  std::vector<uint8_t> data(size_t(length > 0 ? length : 0));
  for (size_t j = 0; j < data.size(); ++j) {
    data[j] = uint8_t(uint32_t(seed) + j);
  }
  return data;
}

std::vector<Record> FormattedTrack(int32_t track) {
  std::vector<Record> records;
  for (int32_t r = 1; r <= 16; ++r) {
    Record record;
    record.c = uint8_t(track >> 1);
    record.h = uint8_t(track & 1);
    record.r = uint8_t(r);
    record.n = 1;
    // Seeds repeat modulo 256, so tracks 16 apart hold equal data: track 0 R1 starts with byte 1,
    // and so does track 16 R1 (seed 257).
    record.data = Pattern(track * 16 + r, SECTOR_BYTES);
    records.push_back(record);
  }
  return records;
}

Disk ClusterDisk() {
  Disk disk;
  disk.name = "CLUSTERS";
  for (int32_t track = 0; track < CLUSTER_TRACKS; ++track) {
    disk.tracks[track] = FormattedTrack(track);
  }
  return disk;
}

void SetCluster(Disk& disk, int32_t crs, const std::vector<uint8_t>& bytes) {
  std::vector<Record>& records = disk.tracks[ClusterTrack(crs)];
  const int32_t first = ClusterFirstSector(crs);
  // Bytes past 2048 are ignored, and a shorter input leaves the rest of the cluster as it was. For
  // cluster 56, byte 300 lands in record index 8 + 1 (R10) at offset 44.
  for (size_t j = 0; j < bytes.size() && j < size_t(SECTOR_BYTES) * CLUSTER_SECTORS; ++j) {
    records[size_t(first - 1) + j / SECTOR_BYTES].data[j % SECTOR_BYTES] = bytes[j];
  }
}

std::vector<uint8_t> GetCluster(const Disk& disk, int32_t crs) {
  const std::vector<Record>& records = disk.tracks.at(ClusterTrack(crs));
  const int32_t first = ClusterFirstSector(crs);
  std::vector<uint8_t> bytes;
  for (int32_t s = 0; s < CLUSTER_SECTORS; ++s) {
    const std::vector<uint8_t>& data = records[size_t(first - 1) + size_t(s)].data;
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  return bytes;
}

void SetLink(Disk& disk, int32_t crs, uint8_t link) {
  std::vector<Record>& records = disk.tracks[ClusterTrack(crs)];
  // SetCluster writes this byte too, so set the link after the contents.
  records[size_t(ClusterFirstSector(crs) - 1)].data[1] = link;
}

Record MakeRecord(int c, int h, int r, int n, int length, int seed) {
  Record record;
  record.c = uint8_t(c);
  record.h = uint8_t(h);
  record.r = uint8_t(r);
  record.n = uint8_t(n);
  record.data = Pattern(seed, length);
  return record;
}

Disk ThreeClusterDisk() {
  Disk disk = ClusterDisk();
  SetLink(disk, 55, 56);
  SetLink(disk, 56, 57);
  SetLink(disk, 57, 0xF3);
  return disk;
}

Disk FullChainDisk() {
  Disk disk = ClusterDisk();
  for (int32_t crs = 1; crs <= CLUSTER_COUNT; ++crs) {
    SetLink(disk, crs, uint8_t(crs == CLUSTER_COUNT ? 1 : crs + 1));
  }
  // The loop has linked 54 to 55, which closes the ring; this must follow it to give the chain an
  // end.
  SetLink(disk, 54, 0xF8);
  return disk;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so the file is closed even after a short write, and an error while flushing
  // counts as failure.
  return std::fclose(file) == 0 && written;
}

}  // namespace d88test
