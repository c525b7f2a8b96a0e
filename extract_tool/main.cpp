// d88extract: cuts the file that starts at cluster 55 out of disk 0 of a D88
// image and writes it to PROG in the current directory, tracing each cluster.
#include <cstdint>
#include <cstdio>

#include "chain_walk.h"
#include "d88_file.h"
#include "same_file.h"
#include "tool_startup.h"

namespace {

// First clusters of the files to cut, ended by 0.
constexpr int32_t START_CLUSTERS[] = {PROG_FIRST_CLUSTER, 0};
constexpr char OUTPUT_NAME[] = "PROG";
constexpr char PROGRAM_NAME[] = "d88extract";
// PROG is written through a buffer of this size: a whole chain (at most
// 116 x 2046 bytes) leaves in a handful of writes.
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;

// "ファイルをオープンできません.\n" in Shift-JIS, as the console expects it.
constexpr char OPEN_FAILED_MESSAGE[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

}  // namespace

int main(int argc, char** argv) {
  (void)ClaimStandardStreams();
  D88File disk;
  char output_buffer[OUTPUT_BUFFER_SIZE];
  if (argc != 2) {
    (void)std::fprintf(stderr, "Usage: %s [d88file]\n", InvokedName(argc, argv, PROGRAM_NAME));
    return 1;
  }
  if (!disk.Open(argv[1])) {
    (void)std::fputs(OPEN_FAILED_MESSAGE, stderr);
    return 1;
  }
  disk.SelectDisk(0);
  disk.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);

  for (const int32_t* first = START_CLUSTERS; *first != 0; ++first) {
    if (*first < 1 || *first > MAX_CLUSTER) {
      break;
    }
    if (SameFile(argv[1], OUTPUT_NAME)) {
      (void)std::fprintf(stderr, "%s is the image being read; not overwritten.\n", OUTPUT_NAME);
      return 1;
    }
    FILE* output = std::fopen(OUTPUT_NAME, "wb");
    if (output == nullptr) {
      (void)std::fprintf(stderr, "Cannot create %s.\n", OUTPUT_NAME);
      return 1;
    }
    // Without the buffer the stream keeps its own: more writes, the same bytes.
    (void)std::setvbuf(output, output_buffer, _IOFBF, sizeof(output_buffer));
    std::printf("cutting ... %-s\n", OUTPUT_NAME);
    bool written = ExtractChain(disk, *first, output, stdout);
    written = std::fclose(output) == 0 && written;
    if (!written) {
      (void)std::fprintf(stderr, "Cannot write %s.\n", OUTPUT_NAME);
      return 1;
    }
  }
  // A trace that did not reach its reader (a full disk, a closed stdout) is
  // a failure too; PROG is written all the same.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    (void)std::fputs("Cannot write standard output.\n", stderr);
    return 1;
  }
  return 0;
}
