// An outside reader judges what the formats write: MAME's floptool converts
// each raw, FDI, DIM and IMD image written here into a raw sector image of
// its own, whose every sector must equal the source disk's, in C, H, R
// order. The input format is always named: floptool's "auto" misjudges FDI.
// Skipped where floptool is not installed (Debian mame-tools), unless
// D88_REQUIRE_FLOPTOOL=1, as CI sets it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d88_format.h"
#include "disk_convert.h"
#include "format_disks.h"
#include "tool_run.h"

namespace {

using d88test::Disk;
using d88test::UniformDisk;

DiskModel model;
D88File reader;

std::string FindFloptool() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end =
        dirs.find(':', start) == std::string::npos ? dirs.size() : dirs.find(':', start);
    std::string candidate = dirs.substr(start, end - start) + "/floptool";
    if (end > start && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source disk's sectors in C, H, R order, as a raw image holds them.
std::vector<uint8_t> SectorsInOrder(const Disk& disk) {
  std::vector<uint8_t> bytes;
  for (const auto& [track, records] : disk.tracks) {
    std::vector<d88test::Record> sorted = records;
    std::sort(sorted.begin(), sorted.end(),
              [](const d88test::Record& a, const d88test::Record& b) { return a.r < b.r; });
    for (const d88test::Record& record : sorted) {
      bytes.insert(bytes.end(), record.data.begin(), record.data.end());
    }
  }
  return bytes;
}

struct Check {
  const char* name;
  DiskFormat format;
  Disk (*disk)();
  const char* input;   // floptool's name for the format written
  const char* output;  // the raw format floptool writes
};

std::ostream& operator<<(std::ostream& out, const Check& row) {
  return out << row.name;
}

class FloptoolTest : public testing::TestWithParam<Check> {};

TEST_P(FloptoolTest, ReadsEverySectorAsWritten) {
  const Check& row = GetParam();
  const std::string floptool = FindFloptool();
  if (floptool.empty()) {
    const char* required = std::getenv("D88_REQUIRE_FLOPTOOL");
    ASSERT_FALSE(required != nullptr && std::strcmp(required, "1") == 0)
        << "floptool (Debian mame-tools) is required here and not installed";
    GTEST_SKIP() << "floptool is not installed (Debian mame-tools)";
  }
  d88test::TempDir dir;
  const Disk disk = row.disk();
  const std::string d88 = dir.File("in.d88");
  ASSERT_TRUE(d88test::WriteFile(d88, d88test::BuildImage({disk})));
  ASSERT_TRUE(reader.Open(d88.c_str()));
  FormatLosses losses;
  FormatError error = {};
  ASSERT_TRUE(ReadD88(reader, 0, model, losses, error)) << error.message;
  ASSERT_TRUE(reader.Open(nullptr));
  ListTargetLosses(model, row.format, losses);
  ASSERT_EQ(losses.count(), 0);
  const std::string written = dir.File("written");
  FILE* out = std::fopen(written.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ConvertOptions options = {};
  options.date = ImdDate{2024, 1, 2, 3, 4, 5};
  const bool wrote = WriteDiskImage(model, row.format, options, out, error);
  ASSERT_EQ(std::fclose(out), 0);
  ASSERT_TRUE(wrote) << error.message;
  d88test::RunLimits limits;
  limits.wall_seconds = 120;
  limits.cpu_seconds = 120;
  const d88test::ToolResult result = d88test::RunTool(
      floptool, {"floptool", "flopconvert", row.input, row.output, written, "read-back"},
      dir.path(), limits);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<uint8_t> back = ReadAll(dir.File("read-back"));
  const std::vector<uint8_t> source = SectorsInOrder(disk);
  ASSERT_EQ(back.size(), source.size());
  for (size_t at = 0; at < source.size(); at += 128) {
    ASSERT_EQ(std::memcmp(back.data() + at, source.data() + at, 128), 0)
        << "the sector holding byte " << at << " differs: floptool read \""
        << std::string(back.begin() + int64_t(at), back.begin() + int64_t(at) + 14) << "\"";
  }
}

Disk Disk2hd() {
  return UniformDisk(77, 2, 8, 1024, 0x20);
}
Disk Disk2hc() {
  return UniformDisk(80, 2, 15, 512, 0x20);
}
Disk Disk144() {
  return UniformDisk(80, 2, 18, 512, 0x20);
}
Disk Disk720() {
  return UniformDisk(80, 2, 9, 512, 0x10);
}
Disk Disk2d() {
  return UniformDisk(40, 2, 16, 256, 0x00);
}

// The checks FORMATS.md names, on the geometries floptool reads back
// (floptool draws 2DD FDI at the 2HD rate, and DIM types past 2HD only as
// flux, so those are left to the round trips).
constexpr Check CHECKS[] = {
    {"Raw2hd", DiskFormat::RAW, Disk2hd, "pc98", "xdf"},
    {"Raw2hc", DiskFormat::RAW, Disk2hc, "pc98", "pc98"},
    {"Raw144", DiskFormat::RAW, Disk144, "pc98", "pc98"},
    {"Raw720", DiskFormat::RAW, Disk720, "msx", "msx"},
    {"Raw2d", DiskFormat::RAW, Disk2d, "2d", "2d"},
    {"Fdi2hd", DiskFormat::FDI, Disk2hd, "pc98_fdi", "pc98"},
    {"Fdi2hc", DiskFormat::FDI, Disk2hc, "pc98_fdi", "pc98"},
    {"Dim2hd", DiskFormat::DIM, Disk2hd, "dim", "xdf"},
    {"Imd2hd", DiskFormat::IMD, Disk2hd, "imd", "pc98"},
    {"Imd2hc", DiskFormat::IMD, Disk2hc, "imd", "pc98"},
    {"Imd144", DiskFormat::IMD, Disk144, "imd", "pc98"},
    {"Imd720", DiskFormat::IMD, Disk720, "imd", "msx"},
    {"Imd2d", DiskFormat::IMD, Disk2d, "imd", "2d"},
};

INSTANTIATE_TEST_SUITE_P(Formats, FloptoolTest, testing::ValuesIn(CHECKS),
                         [](const testing::TestParamInfo<Check>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
