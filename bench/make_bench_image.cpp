// make_bench_image: writes a benchmark image to a path, by default the full
// chain that makes d88extract read all 116 clusters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "d88_writer.h"
#include "odd_images.h"

namespace {

// Usage states this number and the 1 MiB run as plain text, so a change here needs one there.
constexpr int32_t HOSTILE_DISKS = 64;

void Usage() {
  (void)std::fprintf(stderr,
                     "usage: make_bench_image [--kind KIND] OUTPUT\n"
                     "  full-chain     file at cluster 55 through all 116 clusters (default)\n"
                     "  chain-padded   the same, 16 unused records ahead of each track's own\n"
                     "  whole-disk     80 tracks of 16 x 256-byte sectors\n"
                     "  64-disks       64 disks in the tool's layout\n"
                     "  longest-walk[-N]  the full chain behind a run of junk records of N data\n"
                     "                 bytes (default 0) that every lookup walks past\n"
                     "  hostile-table  64 disks of 164 tracks 16 bytes apart in one 1 MiB run of\n"
                     "                 records no count ends: the slowest image for the check\n");
}

// The junk data length that kind "longest-walk" (0) or "longest-walk-N" names:
// N is a record's data length, 0..65535. -1 for any other kind.
int32_t LongestWalkJunkLength(const char* kind) {
  constexpr char NAME[] = "longest-walk";
  // sizeof counts the terminating zero, so 13 - 1 = 12 characters are compared.
  constexpr size_t NAME_LENGTH = sizeof(NAME) - 1;
  if (std::strncmp(kind, NAME, NAME_LENGTH) != 0) {
    return -1;
  }
  // All 12 characters matched, so index 12 is at worst the terminator and can be read.
  if (kind[NAME_LENGTH] == '\0') {
    return 0;
  }
  if (kind[NAME_LENGTH] != '-') {
    return -1;
  }
  const char* digits = kind + NAME_LENGTH + 1;
  char* end = nullptr;
  const long value = std::strtol(digits, &end, 10);
  // Refuses "longest-walk-" (no digits), "longest-walk-12x" (trailing text) and "longest-walk--5"
  // (negative). A number too large for long comes back as LONG_MAX and fails the upper limit,
  // which is the most a record's 16-bit length field can state.
  if (end == digits || *end != '\0' || value < 0 || value > 0xFFFF) {
    return -1;
  }
  return int32_t(value);
}

}  // namespace

// Exits with 0 once the image is written, 1 if it cannot be written and 2 for bad arguments or an
// unknown kind.
int main(int argc, char** argv) {
  const char* kind = "full-chain";
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    // A --kind with no value after it falls through to the usage message; given twice, the last
    // one counts.
    if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
      kind = argv[++i];
    } else if (output == nullptr && argv[i][0] != '-') {
      // A second path or an unknown option ends in the else branch, so a path that begins with a
      // dash has to be given as ./-name.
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

  // Worked out ahead of the comparisons below, where -1 marks a kind that is not a longest walk; 0
  // is a valid length, hence the test for >= 0.
  const int32_t junk_length = LongestWalkJunkLength(kind);
  std::vector<uint8_t> image;
  if (std::strcmp(kind, "full-chain") == 0) {
    image = d88bench::FullChainImage(false);
  } else if (std::strcmp(kind, "chain-padded") == 0) {
    image = d88bench::FullChainImage(true);
  } else if (std::strcmp(kind, "whole-disk") == 0) {
    image = d88bench::WholeDiskImage();
  } else if (std::strcmp(kind, "64-disks") == 0) {
    image = d88bench::ManyDisksImage();
  } else if (std::strcmp(kind, "hostile-table") == 0) {
    constexpr int32_t HOSTILE_RUN_BYTES = int32_t(1) << 20;
    image = d88test::HostileTableImage(HOSTILE_DISKS, HOSTILE_RUN_BYTES);
  } else if (junk_length >= 0) {
    image = d88bench::LongestWalkImage(junk_length);
  } else {
    (void)std::fprintf(stderr, "make_bench_image: unknown kind %s\n", kind);
    Usage();
    return 2;
  }
  // The whole image is built in memory first, so an unknown kind returns before the output path is
  // touched.
  if (!d88test::WriteFile(output, image)) {
    (void)std::fprintf(stderr, "make_bench_image: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
