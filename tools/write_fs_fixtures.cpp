// Writes the file-system images that tools/cross_check.sh runs d88fs on, the
// fuzz target's seeds and the benchmark's 1.2 MB volume, into the directory
// named on the command line. Each is laid out in code (tests/support/
// fs_images.h): names, sizes and chains whose bytes read in the wrong order,
// or decoded the wrong way, would give another listing. With --many-files
// FILE it writes one image of 2,202 files instead (see main).
#include <cstdio>
#include <string>
#include <vector>

#include "basic_fs_images.h"
#include "d88_writer.h"
#include "fs_images.h"

namespace {

using d88test::DirEntry;
using d88test::Disk;
using d88test::Fat12Volume;
using d88test::Pattern;

constexpr uint16_t DATE = uint16_t((46 << 9) | (12 << 5) | 18);
constexpr uint16_t TIME = uint16_t((23 << 11) | (59 << 5) | 29);

// Files in the root and two levels of subdirectories, a name in code page
// 932 (ゲーム.DAT), one whose name holds a slash, a deleted entry.
Fat12Volume Tree(const std::vector<uint8_t>& boot_head) {
  Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector(boot_head);
  v.WriteChain({2, 3}, Pattern(1, 1500));
  v.PutEntry({}, 0, DirEntry("README", "TXT", 0x20, 2, 1500, DATE, TIME));
  v.WriteChain({4}, {});
  v.PutEntry({}, 1, DirEntry("GAMES", "", 0x10, 4, 0, DATE, TIME));
  v.PutEntry({4}, 0, DirEntry(".", "", 0x10, 4, 0));
  v.PutEntry({4}, 1, DirEntry("..", "", 0x10, 0, 0));
  v.WriteChain({7, 5, 6}, Pattern(2, 3000));
  v.PutEntry({4}, 2, DirEntry("ROGUE", "EXE", 0x21, 7, 3000));
  v.WriteChain({8}, {});
  v.PutEntry({4}, 3, DirEntry("SAVE", "", 0x10, 8, 0));
  v.WriteChain({9}, Pattern(3, 700));
  v.PutEntry({8}, 0, DirEntry("\x83\x51\x81\x5B\x83\x80", "DAT", 0x20, 9, 700));
  v.WriteChain({10}, Pattern(4, 10));
  v.PutEntry({}, 2, DirEntry("A/B", "", 0x20, 10, 10));
  v.PutEntry({}, 3, DirEntry("\xE5OLD", "TXT", 0x20, 0, 0));
  return v;
}

// The tree with its faults: a loop, a link out of range, a free and a
// reserved entry in chains, a sector missing and one cut short, and FAT
// copies that disagree.
Disk Broken() {
  Fat12Volume v = Tree({0xEB, 0x3C, 0x90});
  v.WriteChain({20, 21, 22}, Pattern(5, 3000));
  v.SetFat(21, 20);
  v.PutEntry({}, 4, DirEntry("LOOP", "", 0x20, 20, 3000));
  v.WriteChain({23, 24}, Pattern(6, 2000));
  v.SetFat(23, 0xF00);
  v.PutEntry({}, 5, DirEntry("FAR", "", 0x20, 23, 2000));
  v.WriteChain({25, 26}, Pattern(7, 2000));
  v.SetFat(26, 0x000);
  v.SetFat(25, 26);
  v.PutEntry({}, 6, DirEntry("FREE", "", 0x20, 25, 3000));
  v.WriteChain({27, 28}, Pattern(8, 2000));
  v.SetFat(27, 0xFF2);
  v.PutEntry({}, 7, DirEntry("RESERVED", "", 0x20, 27, 2000));
  v.SetFat(100, 0x123, 1);
  Disk disk = v.ToDisk("BROKEN");
  // README.TXT's second cluster loses its first sector; ROGUE.EXE's first
  // sector is cut short.
  const d88test::SectorAddress gone = d88test::LogicalAddress(v.geometry(), v.ClusterSector(3));
  d88test::RemoveRecord(disk, gone.c, gone.h, gone.r);
  const d88test::SectorAddress cut = d88test::LogicalAddress(v.geometry(), v.ClusterSector(7));
  d88test::CutRecord(disk, cut.c, cut.h, cut.r, 100);
  return disk;
}

// No boot sector: the media byte 0xFD gives the geometry; the X1's
// 256-byte IPL record beside the 512-byte sectors.
Disk NoBlock() {
  Fat12Volume v(d88test::Geometry360K());
  v.WriteFatHeads();
  v.WriteChain({2, 3, 4}, Pattern(9, 2100));
  v.PutEntry({}, 0, DirEntry("LSX", "SYS", 0x00, 2, 2100));
  Disk disk = v.ToDisk("LSX");
  disk.tracks[0].insert(disk.tracks[0].begin(), d88test::MakeRecord(0, 0, 1, 1, 256, 77));
  return disk;
}

// The X68000: names of 8 + 10 bytes.
Disk Human68k() {
  Fat12Volume v(d88test::Geometry1232K());
  v.WriteBootSector({0x60, 0x3C});
  std::vector<uint8_t> entry = DirEntry("LONGNAME", "X", 0x20, 2, 5000, DATE, TIME);
  const char more[] = "PART2";
  for (int i = 0; i < 5; ++i) {
    entry[size_t(0x0C) + size_t(i)] = uint8_t(more[i]);
  }
  v.WriteChain({2, 3, 4, 5, 6}, Pattern(10, 5000));
  v.PutEntry({}, 0, entry);
  return v.ToDisk("X68000");
}

// The 1.2 MB volume of the benchmark: 90 files of 1 to 24 KiB in the root
// and in three folders, filling about nine tenths of the disk.
Disk FullVolume() {
  Fat12Volume v(d88test::Geometry1200K());
  v.WriteBootSector();
  int32_t cluster = 2;
  int32_t slot = 0;
  std::vector<int32_t> folder_clusters;
  for (int32_t f = 0; f < 3; ++f) {
    v.WriteChain({cluster}, {});
    char name[9];
    (void)std::snprintf(name, sizeof name, "DIR%d", int(f));
    v.PutEntry({}, slot++, DirEntry(name, "", 0x10, cluster, 0, DATE, TIME));
    folder_clusters.push_back(cluster++);
  }
  int32_t in_folder[3] = {0, 0, 0};
  for (int32_t i = 0; i < 90; ++i) {
    const int32_t size = 1000 + (i * 7919) % 23500;
    const int32_t clusters = (size + 511) / 512;
    std::vector<int32_t> chain;
    chain.reserve(size_t(clusters));
    for (int32_t k = 0; k < clusters; ++k) {
      chain.push_back(cluster++);
    }
    v.WriteChain(chain, Pattern(i, size));
    char name[9];
    (void)std::snprintf(name, sizeof name, "FILE%02d", int(i));
    const std::vector<uint8_t> entry = DirEntry(name, "BIN", 0x20, chain[0], uint32_t(size));
    if (i % 4 == 3) {
      const int32_t f = (i / 4) % 3;
      v.PutEntry({folder_clusters[size_t(f)]}, in_folder[f]++, entry);
    } else {
      v.PutEntry({}, slot++, entry);
    }
  }
  return v.ToDisk("FULL");
}

}  // namespace

int main(int argc, char** argv) {
  // --many-files FILE: the one disk of more files than 1.2.0's FsVolume
  // held, for tests/consumer/check.sh's program built against 1.2.0.
  if (argc == 3 && std::string(argv[1]) == "--many-files") {
    if (!d88test::WriteFile(argv[2], d88test::BuildImage({d88test::ManyFilesDisk()}))) {
      (void)std::fprintf(stderr, "write_fs_fixtures: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    const char* self = argc > 0 ? argv[0] : "write_fs_fixtures";
    (void)std::fprintf(stderr, "usage: %s DIR | %s --many-files FILE\n", self, self);
    return 2;
  }
  const std::string dir = argv[1];
  struct Image {
    const char* name;
    std::vector<Disk> disks;
  };
  const Image images[] = {
      {"fat12_tree.d88", {Tree({0xEB, 0x3C, 0x90}).ToDisk("TREE")}},
      {"fat12_towns.d88", {Tree({'I', 'P', 'L', '4'}).ToDisk("TOWNS")}},
      {"fat12_broken.d88", {Broken()}},
      {"fat12_nobpb.d88", {NoBlock()}},
      {"fat12_human68k.d88", {Human68k()}},
      {"fat12_two_disks.d88", {Tree({0xEB, 0x3C, 0x90}).ToDisk("ONE"), NoBlock()}},
      {"fat12_1200k.d88", {FullVolume()}},
  };
  for (const Image& image : images) {
    if (!d88test::WriteFile(dir + "/" + image.name, d88test::BuildImage(image.disks))) {
      (void)std::fprintf(stderr, "write_fs_fixtures: cannot write %s/%s\n", dir.c_str(),
                         image.name);
      return 1;
    }
  }
  // The 8-bit machines' file systems: NEC FAT8, Hu-BASIC, F-BASIC, X1 IPL.
  for (const d88test::SampleDisk& sample : d88test::BasicFsSampleDisks()) {
    if (!d88test::WriteFile(dir + "/" + sample.file, d88test::BuildImage({sample.disk}))) {
      (void)std::fprintf(stderr, "write_fs_fixtures: cannot write %s/%s\n", dir.c_str(),
                         sample.file.c_str());
      return 1;
    }
  }
  return 0;
}
