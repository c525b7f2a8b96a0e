// Writes fuzz_formats' seeds into DIR: small disks in every format, so that
// the fuzzer starts from each reader's paths (an IMD and an HFE with marks,
// an IMD's maps and compressed records; an FDI, a DIM; a 2D raw image, .2d;
// D88s).
#include <cstdio>
#include <string>
#include <vector>

#include "d88_format.h"
#include "disk_convert.h"
#include "format_disks.h"

namespace {

DiskModel model;
D88File reader;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: make_format_seeds DIR\n");
    return 2;
  }
  using d88test::Disk;
  Disk marked = d88test::UniformDisk(3, 2, 4, 256, 0x00);
  marked.tracks[1][0].deleted = 0x10;
  marked.tracks[1][1].status = 0xB0;
  marked.tracks[1][2].status = 0xF0;
  marked.tracks[1][2].data.assign(256, 0);
  marked.tracks[2][0].c = 9;
  marked.tracks[3][1].data.assign(256, 0xE5);
  for (d88test::Record& record : marked.tracks[4]) {
    record.n = 0;
    record.density = 0x40;
    record.data.resize(128);
  }
  struct Seed {
    const char* name;
    Disk disk;
    DiskFormat format;
  };
  const Seed seeds[] = {
      {"marked.imd", marked, DiskFormat::IMD},
      {"marked.d88", marked, DiskFormat::D88},
      {"small.fdi", d88test::UniformDisk(2, 2, 8, 1024, 0x20), DiskFormat::FDI},
      {"small.dim", d88test::UniformDisk(2, 2, 8, 1024, 0x20), DiskFormat::DIM},
      {"2hs.dim",
       [] {
         Disk disk = d88test::Disk2hs();
         for (int track = 4; track < 160; ++track) {
           disk.tracks.erase(track);
         }
         return disk;
       }(),
       DiskFormat::DIM},
      {"2d.2d", d88test::UniformDisk(40, 2, 16, 256, 0x00), DiskFormat::RAW},
      // HFE tracks are a revolution of cells each, whatever they hold: one
      // cylinder of marks, one of 2HD, so that the fuzzer runs them fast.
      {"marked.hfe",
       [&marked] {
         Disk disk = marked;
         for (int track = 2; track < 8; ++track) {
           disk.tracks.erase(track);
         }
         disk.tracks[0] = marked.tracks[1];
         disk.tracks[1] = marked.tracks[4];
         return disk;
       }(),
       DiskFormat::HFE},
      {"small.hfe", d88test::UniformDisk(1, 2, 8, 1024, 0x20), DiskFormat::HFE},
  };
  const std::string dir = std::string(argv[1]) + "/";
  const std::string source = dir + "source.d88.tmp";
  for (const Seed& seed : seeds) {
    if (!d88test::WriteFile(source, d88test::BuildImage({seed.disk})) ||
        !reader.Open(source.c_str())) {
      (void)std::fprintf(stderr, "make_format_seeds: cannot write %s\n", source.c_str());
      return 1;
    }
    FormatLosses losses;
    FormatError error = {};
    const bool read = ReadD88(reader, 0, model, losses, error);
    (void)reader.Open(nullptr);
    FILE* out = std::fopen((dir + seed.name).c_str(), "wb");
    ConvertOptions options = {};
    options.date = ImdDate{2024, 1, 1, 0, 0, 0};
    const bool written =
        read && out != nullptr && WriteDiskImage(model, seed.format, options, out, error);
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      (void)std::fprintf(stderr, "make_format_seeds: cannot write %s: %s\n", seed.name,
                         error.message);
      return 1;
    }
  }
  return std::remove(source.c_str()) == 0 ? 0 : 1;
}
