// Writes the images the page's browser test opens, besides the sample and the
// fuzz seeds, into the directory named on the command line:
//   large.d88   a sound image of about 350 KB (the full 116-cluster chain and
//               twenty more formatted tracks), its name in code page 932;
//   disks64.d88 64 disks, the first with the three-cluster chain, and one
//               more disk header's worth of bytes after the last;
//   junk.bin    1 MiB of pseudo-random bytes: no D88 image at all;
//   longest_walk.d88  the slowest image we know for the report: 58 tracks at
//               one run of about 49,700 empty records that no count ends,
//               then the whole chain, each walk close to the 1 MiB bound.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "d88_writer.h"

namespace {

constexpr int32_t LARGE_LAST_TRACK = 79;
constexpr int32_t DISKS = 64;
constexpr int32_t DISK_HEADER_SIZE = 0x2B0;
constexpr size_t JUNK_BYTES = size_t(1) << 20;

// "ゲームディスク" in code page 932.
const char LARGE_NAME[] = "\x83\x51\x81\x5B\x83\x80\x83\x66\x83\x42\x83\x58\x83\x4E";

std::vector<uint8_t> LargeImage() {
  d88test::Disk disk = d88test::FullChainDisk();
  disk.name = LARGE_NAME;
  for (int32_t track = 60; track <= LARGE_LAST_TRACK; ++track) {
    disk.tracks[track] = d88test::FormattedTrack(track);
  }
  return d88test::BuildImage({disk});
}

std::vector<uint8_t> SixtyFourDisks() {
  std::vector<d88test::Disk> disks = {d88test::ThreeClusterDisk()};
  for (int32_t i = 1; i < DISKS; ++i) {
    d88test::Disk disk;
    disk.name = "DISK " + std::to_string(i);
    disk.tracks[0] = {d88test::MakeRecord(0, 0, 1, 1, 256, i)};
    disks.push_back(disk);
  }
  std::vector<uint8_t> bytes = d88test::BuildImage(disks);
  // A 65th disk's header, which the table of 64 has no room for.
  const std::vector<uint8_t> more = d88test::BuildImage({d88test::Disk{}});
  bytes.insert(bytes.end(), more.begin(), more.begin() + DISK_HEADER_SIZE);
  return bytes;
}

std::vector<uint8_t> LongestWalk() {
  constexpr int32_t FIRST_TRACK = 2;  // the chain's tracks: 2..59
  constexpr int32_t LAST_TRACK = 59;
  constexpr int32_t WALK_BOUND = 0x100000;
  constexpr int32_t HEADER_BYTES = 16;
  constexpr uint16_t ENDLESS = 0xFFFF;  // a count no walk reaches
  const d88test::Disk chain = d88test::FullChainDisk();
  std::vector<d88test::Record> run;
  int32_t real_bytes = 0;
  for (int32_t track = FIRST_TRACK; track <= LAST_TRACK; ++track) {
    for (d88test::Record record : chain.tracks.at(track)) {
      record.count = ENDLESS;
      real_bytes += HEADER_BYTES + int32_t(record.data.size());
      run.push_back(record);
    }
  }
  d88test::Record junk;
  junk.c = 0xEE;
  junk.count = ENDLESS;
  // The last real record still starts inside the walk's bound.
  run.insert(run.begin(), size_t((WALK_BOUND - real_bytes) / HEADER_BYTES), junk);
  d88test::Disk disk;
  disk.name = "LONGEST WALK";
  disk.tracks[FIRST_TRACK] = run;
  for (int32_t track = FIRST_TRACK + 1; track <= LAST_TRACK; ++track) {
    disk.track_offsets[track] = DISK_HEADER_SIZE;
  }
  return d88test::BuildImage({disk});
}

std::vector<uint8_t> Junk() {
  std::vector<uint8_t> bytes(JUNK_BYTES);
  uint32_t state = 0x2545F491;  // xorshift32: the same bytes on every run
  for (uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = uint8_t(state >> 24);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: write_page_images DIRECTORY\n");
    return 1;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } images[] = {
      {"large.d88", LargeImage()},
      {"disks64.d88", SixtyFourDisks()},
      {"junk.bin", Junk()},
      {"longest_walk.d88", LongestWalk()},
  };
  for (const auto& image : images) {
    if (!d88test::WriteFile(dir + image.name, image.bytes)) {
      (void)std::fprintf(stderr, "write_page_images: cannot write %s%s\n", dir.c_str(), image.name);
      return 1;
    }
  }
  return 0;
}
