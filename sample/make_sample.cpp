// Writes sample.d88: one disk in the extraction tool's layout whose file at
// cluster 55 is a short text over three clusters (55 -> 56 -> 57, end link).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d88_writer.h"

namespace {

constexpr int32_t SECTOR_BYTES = 256;
constexpr int32_t CLUSTER_BYTES = 8 * SECTOR_BYTES;
constexpr int32_t CLUSTER_DATA = CLUSTER_BYTES - 2;  // a cluster less its 2-byte header
// A last cluster's link: 0xF0 plus the number of its sectors with data.
constexpr uint8_t END_LINK = 0xF0;
// Room for one text line and its NUL, with some to spare.
constexpr size_t LINE_BUFFER_SIZE = 96;

// The file fills clusters 55 and 56 and LAST_SECTORS sectors of cluster 57
// to the byte, so that nothing but text comes out.
constexpr int32_t LAST_SECTORS = 3;
constexpr size_t TEXT_BYTES = 2 * CLUSTER_DATA + LAST_SECTORS * SECTOR_BYTES - 2;

std::string SampleText() {
  std::string text =
      "d88extract sample file\n"
      "======================\n"
      "\n"
      "This text was cut out of sample.d88, a D88 floppy-disk image that the\n"
      "project writes with its own test writer. The file starts at cluster 55\n"
      "(track index 29, sectors 1-8) and links on to clusters 56 and 57; the\n"
      "last cluster's link byte says how many of its sectors hold data.\n"
      "\n";
  const std::string end = "End of the sample file.\n";
  for (int line = 1;; ++line) {
    char buffer[LINE_BUFFER_SIZE];
    // The lines are far shorter than the buffer: none is cut.
    (void)std::snprintf(buffer, sizeof(buffer),
                        "Line %02d: every cluster is eight 256-byte sectors, less a 2-byte link.\n",
                        line);
    if (text.size() + std::strlen(buffer) + end.size() + 1 > TEXT_BYTES) {
      break;
    }
    text += buffer;
  }
  text += end;
  // A closing rule takes up what is left.
  text += std::string(TEXT_BYTES - text.size() - 1, '=') + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 1;
  }
  const std::string text = SampleText();

  d88test::Disk disk = d88test::ClusterDisk();
  disk.name = "SAMPLE";
  const int32_t clusters[] = {55, 56, 57};
  for (int32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(size_t(CLUSTER_BYTES), 0);
    bytes[0] = 0;
    bytes[1] = i < 2 ? uint8_t(clusters[i + 1]) : uint8_t(END_LINK | LAST_SECTORS);
    const size_t from = size_t(i) * CLUSTER_DATA;
    for (size_t j = 0; j + 2 < bytes.size() && from + j < text.size(); ++j) {
      bytes[j + 2] = uint8_t(text[from + j]);
    }
    d88test::SetCluster(disk, clusters[i], bytes);
  }
  if (!d88test::WriteFile(argv[1], d88test::BuildImage({disk}))) {
    (void)std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
