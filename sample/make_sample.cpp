// Writes sample.d88: one disk in the extraction tool's layout whose file at
// cluster 55 is a short text over three clusters (55 -> 56 -> 57, end link).
#include <cstdio>
#include <string>
#include <vector>

#include "d88_writer.h"

namespace {

constexpr int32_t CLUSTER_DATA = 2046;  // a cluster less its 2-byte header
constexpr int32_t SECTOR_BYTES = 256;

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
  for (int line = 1; text.size() < size_t(2 * CLUSTER_DATA + 2 * SECTOR_BYTES); ++line) {
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer),
                  "Line %02d: every cluster is eight 256-byte sectors, less a 2-byte link.\n",
                  line);
    text += buffer;
  }
  text += "End of the sample file.\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 1;
  }
  const std::string text = SampleText();
  // Clusters 55 and 56 are full; 57 holds the rest in as many sectors as it
  // takes, padded with spaces before the final newline.
  const size_t tail = text.size() - 2 * CLUSTER_DATA;
  const int32_t sectors = int32_t((tail + 2 + SECTOR_BYTES - 1) / SECTOR_BYTES);
  std::string padded = text;
  padded.insert(padded.size() - 1, size_t(sectors * SECTOR_BYTES - 2) - tail, ' ');

  d88test::Disk disk = d88test::ClusterDisk();
  disk.name = "SAMPLE";
  const int32_t clusters[] = {55, 56, 57};
  for (int32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(2048, 0);
    bytes[0] = 0;
    bytes[1] = i < 2 ? uint8_t(clusters[i + 1]) : uint8_t(0xF0 | sectors);
    const size_t from = size_t(i) * CLUSTER_DATA;
    for (size_t j = 0; j + 2 < bytes.size() && from + j < padded.size(); ++j) {
      bytes[j + 2] = uint8_t(padded[from + j]);
    }
    d88test::SetCluster(disk, clusters[i], bytes);
  }
  if (!d88test::WriteFile(argv[1], d88test::BuildImage({disk}))) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
