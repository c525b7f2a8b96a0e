// Writes the images that tools/cross_check.sh runs the tool on besides the
// sample and the fuzz seeds, into the directory named on the command line.
// Each takes a branch of the chain walk the seeds miss, or holds a field whose
// bytes read in the wrong order would give another result.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "d88_writer.h"

namespace {

using d88test::Disk;
using d88test::MakeRecord;
using d88test::SetLink;

constexpr int32_t RECORD_BYTES = 16 + 256;  // a formatted record: header and data
constexpr int32_t DISK_HEADER_SIZE = 0x2B0;

Disk Linked(const std::vector<std::pair<int32_t, uint8_t>>& links) {
  Disk disk = d88test::ClusterDisk();
  for (const auto& [crs, link] : links) {
    SetLink(disk, crs, link);
  }
  return disk;
}

// Track 29 opens with a 4096-byte record (length field 0x1000), which every
// lookup of clusters 55 and 56 skips by a seek.
Disk LongRecordDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  std::vector<d88test::Record>& records = disk.tracks[29];
  records.insert(records.begin(), MakeRecord(14, 1, 0x80, 5, 4096, 1));
  return disk;
}

// Every record of track 29 counts 0x0100 records: read the wrong way round,
// that is 1, and cluster 55 would lose all but its first sector.
Disk WideCountDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  for (d88test::Record& record : disk.tracks[29]) {
    record.count = 0x0100;
  }
  return disk;
}

// Track 30 (cluster 57) has a table entry with the top bit set: no track.
Disk NegativeOffsetDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  disk.track_offsets[30] = -0x7FFFFF00;  // stored as 0x80000100
  return disk;
}

// A disk size of -256 (0xFFFFFF00) leaves every track outside the disk.
Disk NegativeSizeDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  disk.size_field = -256;
  return disk;
}

// A disk size that ends inside track 29: track 30 lies past it.
Disk ShortSizeDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  disk.size_field = DISK_HEADER_SIZE + 29 * 16 * RECORD_BYTES + 100;
  return disk;
}

// A Japanese disk name in code page 932: テスト, a half-width ｱ, the NEC
// circled ① (0x87 0x40), the IBM small roman ⅰ (0xFA 0x40), a quote, a
// backslash and a lone 0x9B, so that the decoder and the escapes are
// compared on every platform.
Disk JapaneseNameDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  disk.name = "\x83\x65\x83\x58\x83\x67\xb1\x87\x40\xfa\x40\"\\\x9b";
  return disk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: write_fixtures DIRECTORY\n");
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";

  Disk missing = Linked({{55, 57}});
  missing.tracks.erase(30);

  const std::vector<std::pair<std::string, Disk>> fixtures = {
      {"cycle.d88", Linked({{55, 56}, {56, 55}})},
      {"self_link.d88", Linked({{55, 55}})},
      {"link_past_last.d88", Linked({{55, 117}})},
      {"empty_end.d88", Linked({{55, 0xF0}})},
      {"end_capped.d88", Linked({{55, 56}, {56, 0xFF}})},
      {"missing_track.d88", missing},
      {"long_record.d88", LongRecordDisk()},
      {"wide_count.d88", WideCountDisk()},
      {"negative_offset.d88", NegativeOffsetDisk()},
      {"negative_size.d88", NegativeSizeDisk()},
      {"short_size.d88", ShortSizeDisk()},
      {"japanese_name.d88", JapaneseNameDisk()},
  };
  for (const auto& [name, disk] : fixtures) {
    const std::string path = dir + name;
    if (!d88test::WriteFile(path, d88test::BuildImage({disk}))) {
      (void)std::fprintf(stderr, "write_fixtures: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
