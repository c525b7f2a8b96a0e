// make_bench_image: writes a benchmark image to a path, by default the full
// chain that makes d88extract read all 116 clusters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "d88_writer.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: make_bench_image [--kind KIND] OUTPUT\n"
               "  full-chain     file at cluster 55 through all 116 clusters (default)\n"
               "  chain-padded   the same, 16 unused records ahead of each track's own\n"
               "  whole-disk     80 tracks of 16 x 256-byte sectors\n"
               "  64-disks       64 disks in the tool's layout\n"
               "  longest-walk[-N]  the full chain behind a run of junk records of N data\n"
               "                 bytes (default 0) that every lookup walks past\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* kind = "full-chain";
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
      kind = argv[++i];
    } else if (output == nullptr && argv[i][0] != '-') {
      output = argv[i];
    } else {
      Usage();
      return 2;
    }
  }
  if (output == nullptr) {
    Usage();
    return 2;
  }

  std::vector<uint8_t> image;
  if (std::strcmp(kind, "full-chain") == 0) {
    image = d88bench::FullChainImage(false);
  } else if (std::strcmp(kind, "chain-padded") == 0) {
    image = d88bench::FullChainImage(true);
  } else if (std::strcmp(kind, "whole-disk") == 0) {
    image = d88bench::WholeDiskImage();
  } else if (std::strcmp(kind, "64-disks") == 0) {
    image = d88bench::ManyDisksImage();
  } else if (std::strncmp(kind, "longest-walk", 12) == 0 &&
             (kind[12] == '\0' || (kind[12] == '-' && kind[13] != '\0'))) {
    image = d88bench::LongestWalkImage(kind[12] == '\0' ? 0 : std::atoi(kind + 13));
  } else {
    std::fprintf(stderr, "make_bench_image: unknown kind %s\n", kind);
    Usage();
    return 2;
  }
  if (!d88test::WriteFile(output, image)) {
    std::fprintf(stderr, "make_bench_image: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
