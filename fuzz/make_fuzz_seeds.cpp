// Writes the fuzz targets' seed corpus into the directory named on the command
// line (--reader: the reader's small seeds; --write: fuzz_write's). The
// seeds are built with the test writer, so no image files are kept in the
// repository; each one starts the fuzzer near a layout worth mutating.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "d88_writer.h"
#include "fs_images.h"
#include "odd_images.h"

namespace {

using d88test::Disk;
using d88test::FullChainDisk;
using d88test::MakeRecord;
using d88test::Record;
using d88test::ThreeClusterDisk;

constexpr int32_t RECORD_BYTES = 16 + 256;  // a formatted record: header and data
constexpr int32_t DISK_HEADER_SIZE = 0x2B0;
constexpr int32_t TEXT_LIKE_BYTES = 20000;
constexpr int32_t HOSTILE_RUN_BYTES = int32_t(1) << 20;

// The three-cluster chain with the sectors of its two tracks stored out of
// order, plus a track whose IDs match neither its place nor the usual sizes.
Disk OddOrderDisk() {
  Disk disk = ThreeClusterDisk();
  // Track 29 (clusters 55 and 56) holds R 16..1.
  std::vector<Record>& reversed = disk.tracks[29];
  std::vector<Record>(reversed.rbegin(), reversed.rend()).swap(reversed);
  // Track 30 (cluster 57) holds R 1, 9, 2, 10, ...
  const std::vector<Record> formatted = disk.tracks[30];
  std::vector<Record>& interleaved = disk.tracks[30];
  for (size_t i = 0; i < formatted.size(); ++i) {
    interleaved[i] = formatted[(i % 2) * 8 + i / 2];
  }
  disk.tracks[3] = {MakeRecord(0x80, 0x05, 0xF5, 0, 128, 1),
                    MakeRecord(0xFF, 0xFF, 0x00, 2, 512, 2),
                    MakeRecord(0x01, 0x00, 0xFF, 3, 1024, 3),
                    // Shorter than its size code says.
                    MakeRecord(0x01, 0x00, 0x01, 1, 100, 4)};
  return disk;
}

// The three-cluster chain with a record count of 0 in the middle of track 29.
Disk ZeroCountDisk() {
  Disk disk = ThreeClusterDisk();
  disk.tracks[29][4].count = 0;
  return disk;
}

// A handful of short tracks; runs much faster than the full cluster layout.
Disk SmallDisk() {
  Disk disk;
  disk.name = "SIXTEEN-CHARS-XY";  // fills the name field: no NUL inside it
  disk.media_type = 0x10;
  disk.tracks[0] = {MakeRecord(0, 0, 1, 0, 128, 5), MakeRecord(0, 0, 2, 1, 256, 6),
                    MakeRecord(0, 0, 3, 2, 0, 7)};
  // Counts that end the walk after the first record.
  disk.tracks[1] = {MakeRecord(0, 1, 1, 1, 256, 8), MakeRecord(0, 1, 2, 1, 256, 9)};
  disk.tracks[1][0].count = 1;
  disk.tracks[1][1].count = 1;
  // A data length field larger than the data: the walk lands mid-record.
  disk.tracks[2] = {MakeRecord(1, 0, 1, 1, 64, 10), MakeRecord(1, 0, 2, 1, 64, 11)};
  disk.tracks[2][0].length_field = 80;
  disk.tracks[163] = {MakeRecord(81, 1, 16, 1, 256, 12)};
  return disk;
}

// `disk` with only the tracks listed: the reader's seeds keep the few tracks
// that show a feature, since every byte more costs each run time and gives
// the fuzzer's mutations somewhere harmless to land.
Disk KeepTracks(Disk disk, std::initializer_list<int32_t> tracks) {
  std::map<int32_t, std::vector<Record>> kept;
  for (int32_t track : tracks) {
    kept[track] = disk.tracks[track];
  }
  disk.tracks = kept;
  return disk;
}

// Records on both sides of the length that the reader skips by reading
// through (2048 bytes of data) rather than by a seek, ahead of a short one.
Disk LongRecordDisk() {
  Disk disk;
  disk.name = "LONG";
  disk.tracks[0] = {MakeRecord(0, 0, 1, 4, 2048, 1), MakeRecord(0, 0, 2, 5, 4000, 2),
                    MakeRecord(0, 0, 3, 4, 2049, 3), MakeRecord(0, 0, 4, 1, 256, 4)};
  return disk;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size < bytes.size() ? size : bytes.size());
  return bytes;
}

bool WriteSeeds(const std::string& dir,
                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  return std::all_of(seeds.begin(), seeds.end(), [&dir](const auto& seed) {
    const std::string path = dir + seed.first;
    if (!d88test::WriteFile(path, seed.second)) {
      (void)std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
      return false;
    }
    return true;
  });
}

// The reader's own seeds: the same features in a few KiB each, on the
// tracks that hold them (29 and 30: clusters 55 to 57).
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReaderSeeds() {
  const Disk three = KeepTracks(ThreeClusterDisk(), {29, 30});
  Disk second = KeepTracks(d88test::ClusterDisk(), {29, 30});
  second.name = "SECOND";
  second.media_type = 0x20;
  Disk repeated = SmallDisk();
  repeated.size_field = 0;
  const std::vector<uint8_t> three_image = d88test::BuildImage({three});
  // Cut inside the data of track 30's fourth record: past track 29's 16
  // records and three of track 30's.
  const size_t cut = size_t(DISK_HEADER_SIZE) + size_t(19) * RECORD_BYTES + 100;
  return {
      {"three_clusters.d88", three_image},
      {"two_disks.d88", d88test::BuildImage({three, second})},
      {"odd_order.d88", d88test::BuildImage({KeepTracks(OddOrderDisk(), {3, 29, 30})})},
      {"zero_count.d88", d88test::BuildImage({KeepTracks(ZeroCountDisk(), {29})})},
      {"truncated.d88", Truncated(three_image, cut)},
      {"truncated_header.d88", Truncated(three_image, 0x100)},
      // Cut inside the header of track 30's first record.
      {"cut_record_header.d88",
       Truncated(three_image, size_t(DISK_HEADER_SIZE) + size_t(16) * RECORD_BYTES + 8)},
      {"small.d88", d88test::BuildImage({SmallDisk(), SmallDisk()})},
      {"repeated_header.d88", d88test::BuildImage({repeated})},
      {"long_records.d88", d88test::BuildImage({LongRecordDisk()})},
  };
}

// fuzz_write's own seeds: a fresh disk of each kind format makes (the
// first byte picks it), then a script of five-byte steps (kind, name,
// folder, size; see fuzz_write.cpp) and the script's length.
std::vector<std::pair<std::string, std::vector<uint8_t>>> WriterSeeds() {
  constexpr int32_t FORMAT_KINDS = 14;
  const std::vector<uint8_t> script = {
      3,    3, 0, 0,    0,     // mkdir DIR
      0,    0, 0, 0xB8, 0x0B,  // put A, 3000 bytes
      0x04, 1, 1, 0xBC, 0x02,  // put DIR/B.TXT, 700 bytes of text
      1,    0, 0, 10,   0,     // put A again, 10 bytes, replacing it
      0,    5, 0, 1,    0,     // put a.txt (A.TXT on FAT12)
      2,    0, 0, 0,    0,     // rm A
      0xE0, 2, 0, 0xFF, 0xFF,  // put C.BIN, 1.9 MB: no room
      0x1C, 8, 0, 0x00, 0x10,  // put HELLO, machine code at 0x0000, exec 0x1000
      2,    3, 0, 0,    0,     // rm DIR: not empty
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  for (int32_t kind = 0; kind < FORMAT_KINDS; ++kind) {
    std::vector<uint8_t> seed = {uint8_t(kind)};
    seed.insert(seed.end(), script.begin(), script.end());
    seed.push_back(uint8_t(script.size()));
    seeds.emplace_back("fresh_kind_" + std::to_string(kind) + ".bin", seed);
  }
  // A 360 KB FAT12 volume whose entries another system could have left: a
  // chain that runs into a free cluster (3), an entry naming a free cluster
  // (5), a file and a folder on one cluster (6), long-name pieces, a
  // deleted entry, and an entry past the end mark.
  d88test::Fat12Volume fat(d88test::Geometry360K());
  fat.WriteBootSector();
  fat.WriteChain({2}, d88test::Pattern(1, 1024));
  fat.SetFat(2, 3);
  fat.PutEntry({}, 0, d88test::DirEntry("CHAINFRE", "BIN", 0x20, 2, 2048));
  fat.PutEntry({}, 1, d88test::DirEntry("FIRSTFRE", "BIN", 0x20, 5, 100));
  fat.WriteChain({6}, {});
  fat.PutEntry({}, 2, d88test::DirEntry("SUB", "", 0x10, 6, 0));
  fat.PutEntry({6}, 0, d88test::DirEntry(".", "", 0x10, 6, 0));
  fat.PutEntry({6}, 1, d88test::DirEntry("..", "", 0x10, 0, 0));
  fat.PutEntry({}, 3, d88test::DirEntry("A", "", 0x20, 6, 1024));
  fat.PutEntry({}, 4, d88test::DirEntry("\xE5OLD", "TXT", 0x20, 0, 0));
  fat.PutEntry({}, 5,
               d88test::DirEntry("\x41"
                                 "ab",
                                 "", 0x0F, 0, 0));
  fat.WriteChain({7}, d88test::Pattern(2, 100));
  fat.PutEntry({}, 6, d88test::DirEntry("LONGNA~1", "TXT", 0x20, 7, 100));
  fat.WriteChain({8}, d88test::Pattern(3, 10));
  fat.PutEntry({}, 8, d88test::DirEntry("AFTER", "TXT", 0x20, 8, 10));
  const std::vector<uint8_t> its_script = {
      0, 2, 0, 0xB8, 0x0B,  // put C.BIN, 3000 bytes: not into clusters 3 and 5
      0, 1, 2, 0x10, 0x00,  // put SUB/B.TXT: SUB shares its cluster with A
      2, 0, 0, 0,    0,     // rm A: shares its cluster with SUB
      2, 6, 0, 0,    0,     // rm LONGERNAME17CHARS.X: not there
      0, 8, 0, 0x00, 0x20,  // put HELLO, 8 KiB
  };
  std::vector<uint8_t> volume = d88test::BuildImage({fat.ToDisk()});
  volume.insert(volume.end(), its_script.begin(), its_script.end());
  volume.push_back(uint8_t(its_script.size()));
  seeds.emplace_back("fat12_left_by_others.d88", volume);
  // The script alone, which fuzz/run.sh puts after the file systems' images.
  std::vector<uint8_t> tail = script;
  tail.push_back(uint8_t(script.size()));
  seeds.emplace_back("script.bin", tail);
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool reader = argc == 3 && std::string(argv[1]) == "--reader";
  const bool write = argc == 3 && std::string(argv[1]) == "--write";
  if (argc != 2 && !reader && !write) {
    (void)std::fprintf(stderr, "usage: make_fuzz_seeds [--reader | --write] DIRECTORY\n");
    return 1;
  }
  const std::string dir = std::string(argv[argc - 1]) + "/";
  if (reader) {
    return WriteSeeds(dir, ReaderSeeds()) ? 0 : 1;
  }
  if (write) {
    return WriteSeeds(dir, WriterSeeds()) ? 0 : 1;
  }

  Disk second = d88test::ClusterDisk();
  second.name = "SECOND";
  second.media_type = 0x20;
  d88test::SetLink(second, 55, 0xF1);

  Disk repeated = SmallDisk();
  // A disk size of 0 makes the scan find this header again and again.
  repeated.size_field = 0;

  const std::vector<uint8_t> three = d88test::BuildImage({ThreeClusterDisk()});
  const std::vector<uint8_t> hostile = d88test::HostileTableImage(64, HOSTILE_RUN_BYTES);
  std::vector<uint8_t> hostile_zeros = hostile;
  hostile_zeros.resize(hostile.size() + size_t(HOSTILE_RUN_BYTES), 0);
  // Cut inside cluster 57's data on track 30.
  const int32_t cut = DISK_HEADER_SIZE + 30 * 16 * RECORD_BYTES + 3 * RECORD_BYTES + 100;

  const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
      {"three_clusters.d88", three},
      {"full_chain.d88", d88test::BuildImage({FullChainDisk()})},
      {"two_disks.d88", d88test::BuildImage({ThreeClusterDisk(), second})},
      {"odd_order.d88", d88test::BuildImage({OddOrderDisk()})},
      {"zero_count.d88", d88test::BuildImage({ZeroCountDisk()})},
      {"truncated.d88", Truncated(three, size_t(cut))},
      {"truncated_header.d88", Truncated(three, 0x100)},
      {"small.d88", d88test::BuildImage({SmallDisk(), SmallDisk()})},
      {"repeated_header.d88", d88test::BuildImage({repeated})},
      {"table_160.d88", d88test::Table160Image(ThreeClusterDisk())},
      {"blank_tracks.d88", d88test::BlankTracksImage()},
      // No D88 image: a README renamed. (A PNG's first bytes read as a
      // double-byte disk name, which the s390x cross-check cannot decode.)
      {"text_like.d88", d88test::TextLikeFile(TEXT_LIKE_BYTES)},
      // The slowest images known for the check: 64 disks of 164 tracks
      // 16 bytes apart in one run of 1 MiB of records no count ends, and the
      // same with 1 MiB of zeros after it.
      {"hostile_table.d88", hostile},
      {"hostile_table_zeros.d88", hostile_zeros},
  };
  return WriteSeeds(dir, seeds) ? 0 : 1;
}
