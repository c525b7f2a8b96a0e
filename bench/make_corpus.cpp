// Writes a corpus of D88 images for timing `d88info --check` over a whole
// collection: COUNT images of a few hundred KB each, sound and damaged in
// turn, each kind with its own data, as a collection of real images would
// be. Usage: make_corpus COUNT DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d88_writer.h"

namespace {

using d88test::Disk;
using d88test::MakeRecord;
using d88test::Record;

constexpr int KINDS = 8;

// 80 tracks of `sectors` records of 128 << n bytes, C and H from the index.
Disk WholeDisk(int sectors, int n, int seed) {
  Disk disk;
  disk.name = "WHOLE DISK";
  for (int track = 0; track < 80; ++track) {
    for (int r = 1; r <= sectors; ++r) {
      disk.tracks[track].push_back(
          MakeRecord(track >> 1, track & 1, r, n, 128 << n, seed + track * 16 + r));
    }
  }
  return disk;
}

// The image of kind `index % KINDS`, its data varied by `index`.
std::vector<uint8_t> CorpusImage(int index) {
  Disk disk = d88test::FullChainDisk();
  disk.name = "CORPUS " + std::to_string(index);
  // Vary the data so that no two images are alike, links untouched.
  for (auto& [track, records] : disk.tracks) {
    for (Record& record : records) {
      record.data[200] = uint8_t(index + track);
    }
  }
  switch (index % KINDS) {
    case 0:  // sound: the file at cluster 55 through all 116 clusters
      break;
    case 1:  // sound but noted: write-protected, a data CRC error, deleted data
      disk.write_protect = 0x10;
      disk.tracks[10][3].status = 0xB0;
      disk.tracks[11][5].deleted = 0x10;
      break;
    case 2:  // a record that states 0 records
      disk.tracks[29][4].count = 0;
      break;
    case 3: {  // cut short by the end of the file
      std::vector<uint8_t> image = d88test::BuildImage({disk});
      image.resize(image.size() * 3 / 5 + size_t(index % 97));
      return image;
    }
    case 4:  // a whole 2D disk, sixteen 256-byte sectors a track
      disk = WholeDisk(16, 1, index);
      break;
    case 5:  // 1024-byte sectors: the chain finds nothing, the image is sound
      disk = WholeDisk(5, 3, index);
      break;
    case 6:  // duplicate IDs, short sectors and trailing bytes
      disk.tracks[40][6].r = 5;
      disk.tracks[41][2].data.resize(100);
      break;
    default: {  // a second disk with another layout, IDs off their tracks
      Disk second = WholeDisk(16, 1, index);
      for (Record& record : second.tracks[7]) {
        record.c = 0x55;
      }
      return d88test::BuildImage({disk, second});
    }
  }
  std::vector<uint8_t> image = d88test::BuildImage({disk});
  if (index % KINDS == 6) {
    image.resize(image.size() + 100, 0);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long count = argc == 3 ? std::strtol(argv[1], &end, 10) : 0;
  if (count <= 0 || count > 100000 || *end != '\0') {
    (void)std::fprintf(stderr, "usage: make_corpus COUNT DIRECTORY (COUNT 1 to 100000)\n");
    return 2;
  }
  for (int i = 0; i < int(count); ++i) {
    char name[32];
    (void)std::snprintf(name, sizeof(name), "/image%04d.d88", i);
    const std::string path = std::string(argv[2]) + name;
    if (!d88test::WriteFile(path, CorpusImage(i))) {
      (void)std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
