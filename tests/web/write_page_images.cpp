// Writes the images the page's browser test opens, besides the sample and the
// fuzz seeds, into the directory named on the command line:
//   picture.d88 a PNG renamed: no D88 image at all;
//   control_name.d88  the sample's disk with a name of control bytes, a
//               backslash and a byte no character starts with;
//   hostile.d88 one disk whose 164 tracks start 16 bytes apart in one run
//               of about 1 MiB of empty records that no count ends: every
//               track's walk runs to the bound;
//   large.d88   a sound image of about 350 KB (the full 116-cluster chain and
//               twenty more formatted tracks), its name in code page 932;
//   disks64.d88 64 disks, the first with the three-cluster chain, and one
//               more disk header's worth of bytes after the last;
//   junk.bin    1 MiB of pseudo-random bytes: no D88 image at all;
//   longest_walk.d88  the slowest image we know for the report: 58 tracks at
//               one run of about 49,700 empty records that no count ends,
//               then the whole chain, each walk close to the 1 MiB bound;
//   files.d88   two disks for the Files panel: a FAT12 volume with a folder
//               in a folder, a name in code page 932, a name holding a
//               slash and a file whose second cluster lost a sector; then a
//               disk with no file system;
//   many_files.d88  a FAT12 volume whose 224 root entries are all files;
//   fat12_1200k.d88  a 1.2 MB FAT12 volume almost full (1.13 MB of files,
//               40 of them in a folder), a file and the disk named with a
//               run of spaces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "d88_writer.h"
#include "fs_images.h"

namespace {

constexpr int32_t LARGE_LAST_TRACK = 79;
constexpr int32_t DISKS = 64;
constexpr int32_t DISK_HEADER_SIZE = 0x2B0;
constexpr size_t JUNK_BYTES = size_t(1) << 20;

// ---- the page's own hostile and foreign files

// A PNG's signature and chunks (IHDR of a 64 x 64 RGB image, an IDAT of
// pseudo-random bytes, IEND); the CRCs are real, so any tool takes it for a
// PNG.
uint32_t Crc32(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFU;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int32_t bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

void PutBe32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int32_t shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(uint8_t(value >> shift));
  }
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  PutBe32(png, uint32_t(body.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  std::vector<uint8_t> typed(png.begin() + std::ptrdiff_t(start), png.end());
  PutBe32(png, Crc32(typed, 0));
}

std::vector<uint8_t> PngLike() {
  constexpr int32_t SIDE = 64;
  constexpr int32_t DATA_BYTES = 4096;
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, SIDE);
  PutBe32(header, SIDE);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", d88test::Pattern(7, DATA_BYTES));
  PutChunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> ControlName() {
  d88test::Disk disk = d88test::ThreeClusterDisk();
  disk.name = std::string{'A', '\x01', 'B', '\\', 'C', '\x7f', '\xff', 'D'};
  return d88test::BuildImage({disk});
}

std::vector<uint8_t> Hostile() {
  constexpr int32_t TRACKS = 164;
  constexpr int32_t HEADER_BYTES = 16;
  constexpr int32_t RUN_BYTES = 0x100000;
  constexpr uint16_t ENDLESS = 0xFFFF;  // a count no walk reaches
  d88test::Record empty;
  empty.c = 0xEE;
  empty.count = ENDLESS;
  d88test::Disk disk;
  disk.name = "HOSTILE";
  disk.tracks[0] = std::vector<d88test::Record>(size_t(RUN_BYTES / HEADER_BYTES), empty);
  for (int32_t track = 1; track < TRACKS; ++track) {
    disk.track_offsets[track] = DISK_HEADER_SIZE + track * HEADER_BYTES;
  }
  return d88test::BuildImage({disk});
}

// ---- the images of the checks before them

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

// ---- the Files panel

std::vector<uint8_t> FilesImage() {
  using d88test::DirEntry;
  using d88test::Pattern;
  constexpr uint16_t DATE = uint16_t((46 << 9) | (12 << 5) | 19);  // 2026-12-19
  constexpr uint16_t TIME = uint16_t((1 << 11) | (2 << 5) | 3);
  d88test::Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector();
  v.WriteChain({2, 3}, Pattern(11, 1500));
  v.PutEntry({}, 0, DirEntry("README", "TXT", 0x20, 2, 1500, DATE, TIME));
  v.WriteChain({4}, {});
  v.PutEntry({}, 1, DirEntry("GAMES", "", 0x10, 4, 0, DATE, TIME));
  v.PutEntry({4}, 0, DirEntry(".", "", 0x10, 4, 0));
  v.PutEntry({4}, 1, DirEntry("..", "", 0x10, 0, 0));
  v.WriteChain({5}, {});
  v.PutEntry({4}, 2, DirEntry("SAVE", "", 0x10, 5, 0));
  v.WriteChain({6}, Pattern(12, 700));
  // "ゲーム.DAT"
  v.PutEntry({5}, 0, DirEntry("\x83\x51\x81\x5B\x83\x80", "DAT", 0x20, 6, 700));
  v.WriteChain({9, 7, 8}, Pattern(13, 2600));
  v.PutEntry({4}, 3, DirEntry("ROGUE", "EXE", 0x21, 9, 2600));
  v.WriteChain({10}, Pattern(14, 10));
  v.PutEntry({}, 2, DirEntry("A/B", "", 0x20, 10, 10));
  v.PutEntry({}, 3, DirEntry("EMPTY", "", 0x20, 0, 0));
  v.WriteChain({12, 13}, Pattern(15, 2000));
  v.PutEntry({}, 4, DirEntry("BROKEN", "DAT", 0x20, 12, 2000));
  // TWIN.DAT starts in A/B's cluster: each is cross-linked with the other.
  v.PutEntry({}, 5, DirEntry("TWIN", "DAT", 0x20, 10, 10));
  d88test::Disk disk = v.ToDisk("FILES");
  // BROKEN.DAT's second cluster loses its first sector: the file reads
  // only its first cluster whole.
  const d88test::SectorAddress gone = d88test::LogicalAddress(v.geometry(), v.ClusterSector(13));
  d88test::RemoveRecord(disk, gone.c, gone.h, gone.r);
  d88test::Disk plain;
  plain.name = "NO FILE SYSTEM";
  plain.tracks[0] = {d88test::MakeRecord(0, 0, 1, 1, 256, 3)};
  return d88test::BuildImage({disk, plain});
}

std::vector<uint8_t> ManyFiles() {
  const d88test::Fat12Geometry geometry = d88test::Geometry1200K();
  d88test::Fat12Volume v(geometry);
  v.WriteBootSector();
  for (int32_t slot = 0; slot < geometry.root_entries; ++slot) {
    const int32_t cluster = 2 + slot;
    v.WriteChain({cluster}, d88test::Pattern(slot, 1 + slot));
    char name[16];
    (void)std::snprintf(name, sizeof name, "F%03d", int(slot));
    v.PutEntry({}, slot, d88test::DirEntry(name, "BIN", 0x20, cluster, uint32_t(1 + slot)));
  }
  return d88test::BuildImage({v.ToDisk("MANY FILES")});
}

// A folder of more entries than a folder's listing holds (2,048), and a
// volume label with a run of spaces: the listing's too-many-entries fault
// and its label line.
std::vector<uint8_t> TooManyEntries() {
  using d88test::DirEntry;
  constexpr int32_t FOLDER_FILES = 2060;
  const d88test::Fat12Geometry geometry = d88test::Geometry1200K();
  d88test::Fat12Volume v(geometry);
  v.WriteBootSector();
  v.PutEntry({}, 0, DirEntry("BIG  DI", "SK", 0x08, 0, 0));
  const int32_t per_cluster = v.ClusterSize() / 32;
  std::vector<int32_t> folder;
  for (int32_t k = 0; k * per_cluster < FOLDER_FILES + 2; ++k) {
    folder.push_back(2 + k);
  }
  v.WriteChain(folder, std::vector<uint8_t>(folder.size() * size_t(v.ClusterSize())));
  v.PutEntry({}, 1, DirEntry("FOLDER", "", 0x10, folder.front(), 0));
  v.PutEntry(folder, 0, DirEntry(".", "", 0x10, folder.front(), 0));
  v.PutEntry(folder, 1, DirEntry("..", "", 0x10, 0, 0));
  for (int32_t i = 0; i < FOLDER_FILES; ++i) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "E%04d", int(i));
    v.PutEntry(folder, 2 + i, DirEntry(name, "TXT", 0x20, 0, 0));
  }
  return d88test::BuildImage({v.ToDisk("TOO MANY")});
}

// "MY  GAME.BAS" and the disk's name: runs of spaces that a name keeps.
const char SPACED_DISK_NAME[] = "FAT12   1.2 MB";

std::vector<uint8_t> FullFat12() {
  using d88test::DirEntry;
  using d88test::Pattern;
  constexpr int32_t FOLDER_FILES = 40;
  constexpr int32_t FOLDER_FILE_BYTES = 28000;
  constexpr uint16_t DATE = uint16_t((8 << 9) | (3 << 5) | 14);  // 1988-03-14
  constexpr uint16_t TIME = uint16_t((21 << 11) | (5 << 5) | 10);
  const d88test::Fat12Geometry geometry = d88test::Geometry1200K();
  d88test::Fat12Volume v(geometry);
  v.WriteBootSector();
  const size_t cluster_bytes = size_t(v.ClusterSize());
  int32_t next = 2;  // the next free cluster
  // `bytes` (not empty) over the clusters that follow: the first, and all.
  auto chain = [&](const std::vector<uint8_t>& bytes) {
    std::vector<int32_t> clusters;
    for (size_t at = 0; at < bytes.size(); at += cluster_bytes) {
      clusters.push_back(next++);
    }
    v.WriteChain(clusters, bytes);
    return std::make_pair(clusters.front(), clusters);
  };
  v.PutEntry({}, 0,
             DirEntry("README", "TXT", 0x20, chain(Pattern(21, 3000)).first, 3000, DATE, TIME));
  v.PutEntry({}, 1,
             DirEntry("MY  GAME", "BAS", 0x20, chain(Pattern(22, 5000)).first, 5000, DATE, TIME));
  // The folder: ".", "..", then its files, over three clusters.
  const auto folder = chain(std::vector<uint8_t>(3 * cluster_bytes));
  v.PutEntry({}, 2, DirEntry("DATA", "", 0x10, folder.first, 0, DATE, TIME));
  v.PutEntry(folder.second, 0, DirEntry(".", "", 0x10, folder.first, 0, DATE, TIME));
  v.PutEntry(folder.second, 1, DirEntry("..", "", 0x10, 0, 0, DATE, TIME));
  for (int32_t i = 0; i < FOLDER_FILES; ++i) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "TRACK%02d", int(i + 1));
    const int32_t first = chain(Pattern(100 + i, FOLDER_FILE_BYTES)).first;
    v.PutEntry(folder.second, 2 + i,
               DirEntry(name, "DAT", 0x20, first, uint32_t(FOLDER_FILE_BYTES), DATE, TIME));
  }
  return d88test::BuildImage({v.ToDisk(SPACED_DISK_NAME)});
}

// ---- code page 932 in disk names
//   cp932_NN.d88     NN from 01 to 23: 64 disks each, whose names hold every
//                    lead and trail byte pair of code page 932 in turn, 8 to
//                    a name (the last image starts over from the first pair);
//   cp932_row81.d88  one disk named with the seven codes of row 0x81 that a
//                    Shift-JIS decoder reads otherwise than code page 932
//                    does: ～∥－￠￡￢＼.

// Code page 932's double-byte codes: a lead byte 0x81-0x9F or 0xE0-0xFC and a
// trail byte 0x40-0x7E or 0x80-0xFC.
constexpr int32_t CP932_PAIRS = (31 + 29) * (63 + 125);
constexpr int32_t PAIRS_PER_NAME = 8;  // a name holds 16 bytes
constexpr int32_t CP932_IMAGES =
    (CP932_PAIRS + DISKS * PAIRS_PER_NAME - 1) / (DISKS * PAIRS_PER_NAME);

std::string Cp932Pair(int32_t index) {
  constexpr int32_t TRAILS = 63 + 125;
  const int32_t row = index / TRAILS;
  const int32_t column = index % TRAILS;
  const int32_t lead = row < 31 ? 0x81 + row : 0xE0 + (row - 31);
  const int32_t trail = column < 63 ? 0x40 + column : 0x80 + (column - 63);
  return {char(lead), char(trail)};
}

std::vector<uint8_t> Cp932Names(int32_t image) {
  std::vector<d88test::Disk> disks(DISKS);
  for (int32_t disk = 0; disk < DISKS; ++disk) {
    for (int32_t i = 0; i < PAIRS_PER_NAME; ++i) {
      const int32_t pair = ((image * DISKS + disk) * PAIRS_PER_NAME + i) % CP932_PAIRS;
      disks[size_t(disk)].name += Cp932Pair(pair);
    }
  }
  return d88test::BuildImage(disks);
}

std::vector<uint8_t> Row81Codes() {
  d88test::Disk disk = d88test::ThreeClusterDisk();
  disk.name = "\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA\x81\x5F";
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
      // Foreign and hostile files.
      {"picture.d88", PngLike()},
      {"control_name.d88", ControlName()},
      {"hostile.d88", Hostile()},
      // The rest.
      {"large.d88", LargeImage()},
      {"disks64.d88", SixtyFourDisks()},
      {"junk.bin", Junk()},
      {"longest_walk.d88", LongestWalk()},
      {"files.d88", FilesImage()},
      {"many_files.d88", ManyFiles()},
      {"fat12_1200k.d88", FullFat12()},
      {"too_many.d88", TooManyEntries()},
  };
  for (const auto& image : images) {
    if (!d88test::WriteFile(dir + image.name, image.bytes)) {
      (void)std::fprintf(stderr, "write_page_images: cannot write %s%s\n", dir.c_str(), image.name);
      return 1;
    }
  }
  for (int32_t image = 0; image < CP932_IMAGES; ++image) {
    char name[32];
    (void)std::snprintf(name, sizeof(name), "cp932_%02d.d88", int(image + 1));
    if (!d88test::WriteFile(dir + name, Cp932Names(image))) {
      (void)std::fprintf(stderr, "write_page_images: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  if (!d88test::WriteFile(dir + "cp932_row81.d88", Row81Codes())) {
    (void)std::fprintf(stderr, "write_page_images: cannot write %scp932_row81.d88\n", dir.c_str());
    return 1;
  }
  return 0;
}
