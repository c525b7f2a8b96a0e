// d88conv as a process in a fresh directory: the round trip D88 -> X -> D88
// per format, byte for byte where both sides hold the disk; each loss
// refused with nothing written, then written with --lossy; notes that never
// block; the content check; the JSON list; OUTPUT never over a file it was
// not asked to replace, nor over INPUT; and no temporary left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "format_disks.h"
#include "json_reader.h"
#include "little_endian.h"
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::RunTool;
using d88test::ToolResult;
using d88test::UniformDisk;
using Bytes = std::vector<uint8_t>;

const char* const CONV = D88CONV_PATH;

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// directory. A test sets up its files with Write, runs the tool through Conv, then judges the exit
// status, both output streams and what is left on disk.
class ConvTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from Write alone; the calling test is marked as failed but runs
  // on without its input file.
  void Write(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(d88test::WriteFile(dir_.File(name), bytes));
  }
  Bytes Read(const std::string& name, bool* exists = nullptr) const {
    return d88test::ReadFile(dir_.File(name), exists);
  }
  // Found out by trying to read the file, through the flag that ReadFile sets; the bytes are
  // thrown away.
  bool Exists(const std::string& name) const {
    bool exists = false;
    (void)d88test::ReadFile(dir_.File(name), &exists);
    return exists;
  }
  // The tool runs inside the test's directory, so the tests pass bare file names and the messages
  // they compare hold those same bare names. The first argument stands for the program's own name.
  ToolResult Conv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"d88conv"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(CONV, argv, dir_.path());
  }
  // The names in the test's directory: a temporary file left behind shows.
  std::set<std::string> Names() const {
    // A sorted set, because a directory iterator gives entries in no specified order; the tests
    // can then compare the whole directory with a literal set.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  d88test::TempDir dir_;
};

// --- Round trips ---

struct Trip {
  // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
  // but letters, digits and underscores.
  const char* name;
  const char* extension;
  // A plain function pointer: the table can be constexpr, as lambdas without captures convert to
  // it, and a disk is built when its test runs.
  Disk (*disk)();
  const char* geometry;  // for the way back from a raw image, or null
};

// GoogleTest uses this to print a parameter in its reports; without it a row would show as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Trip& row) {
  return out << row.name;
}

class TripTest : public ConvTest, public testing::WithParamInterface<Trip> {};

// Flags IMD and D88 keep: an FM track, deleted and error marks, a sector
// without data, IDs apart from their place, a second R 1, an interleave.
Disk MarkedDisk() {
  Disk disk = UniformDisk(40, 2, 16, 256, 0x00);
  disk.tracks[2][0].deleted = 0x10;
  disk.tracks[2][1].status = 0xB0;
  disk.tracks[2][2].status = 0xF0;
  // The record keeps its full 256 bytes, all zero, since that is the form the sector has after the
  // trip through IMD.
  disk.tracks[2][2].data.assign(256, 0);
  disk.tracks[3][0].c = 9;
  // Track index 4 is C2 H0. The copy goes to the end, so the track holds 17 records, two of them
  // with the same ID.
  disk.tracks[4].push_back(disk.tracks[4][0]);
  std::swap(disk.tracks[5][0], disk.tracks[5][7]);
  // Track index 6 is C3 H0, which is why the new data is made for cylinder 3, head 0. N, density
  // and data change together: N 0 means 128 << 0 = 128 bytes, so the old 256 would no longer fit
  // the ID.
  for (d88test::Record& record : disk.tracks[6]) {
    record.n = 0;
    record.density = 0x40;
    record.data = d88test::NamedSector(3, 0, record.r, 128);
  }
  return disk;
}

// The same for HFE, where a sector without a data mark has no data.
Disk MarkedDiskForHfe() {
  Disk disk = MarkedDisk();
  disk.tracks[2][2].data.clear();
  return disk;
}

TEST_P(TripTest, D88ComesBackByteForByte) {
  const Trip& row = GetParam();
  const Bytes source = BuildImage({row.disk()});
  Write("in.d88", source);
  // No --to or --from is given in either direction, so the extension alone has to lead the tool to
  // the format.
  const std::string middle = std::string("middle") + row.extension;
  const ToolResult there = Conv({"in.d88", middle});
  ASSERT_EQ(there.status, 0) << there.out << there.err;
  // Notes go to stdout as well, so a disk in the table must cause none: it has no name, and its
  // media byte is the one its geometry gives back. A 77 x 2 x 8 x 1024 disk needs 0x20 here, as
  // 0x00 would bring a note.
  EXPECT_EQ(there.out, "");
  EXPECT_EQ(there.err, "");
  std::vector<std::string> back = {middle, "back.d88"};
  // A raw image says nothing of its layout but its size. 80 x 2 x 8 x 512 is 655360 bytes, and so
  // is 80 x 2 x 16 x 256, so the way back from that one must name its geometry.
  if (row.geometry != nullptr) {
    back.insert(back.begin(), std::string("--geometry=") + row.geometry);
  }
  const ToolResult again = Conv(back);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(Read("back.d88") == source) << "the D88 differs after " << row.extension;
  EXPECT_EQ(Names(), (std::set<std::string>{"in.d88", middle, "back.d88"}));
}

constexpr Trip TRIPS[] = {
    {"Raw2hd", ".hdm", [] { return UniformDisk(77, 2, 8, 1024, 0x20); }, nullptr},
    {"Raw2dd", ".img", [] { return UniformDisk(80, 2, 8, 512, 0x10); }, "80x2x8x512"},
    {"Raw2d", ".2d", [] { return UniformDisk(40, 2, 16, 256, 0x00); }, nullptr},
    {"Fdi2hc", ".fdi", [] { return UniformDisk(80, 2, 15, 512, 0x20); }, nullptr},
    {"Dim2hs", ".dim", d88test::Disk2hs, nullptr},
    {"Imd144", ".imd", [] { return UniformDisk(80, 2, 18, 512, 0x20); }, nullptr},
    {"ImdMarked", ".imd", MarkedDisk, nullptr},
    {"ImdN88", ".imd", d88test::DiskN88, nullptr},
    {"D88Marked", ".d77", MarkedDisk, nullptr},
    {"Hfe2hd", ".hfe", [] { return UniformDisk(77, 2, 8, 1024, 0x20); }, nullptr},
    {"HfeN88", ".hfe", d88test::DiskN88, nullptr},
    {"HfeMarked", ".hfe", MarkedDiskForHfe, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Formats, TripTest, testing::ValuesIn(TRIPS),
                         [](const testing::TestParamInfo<Trip>& param) {
                           return std::string(param.param.name);
                         });

// --- Losses ---

TEST_F(ConvTest, LossIsRefusedWithNothingWrittenThenWrittenWithLossy) {
  Disk disk = UniformDisk(80, 2, 9, 512, 0x10);
  // Track index 5 is C2 H1, and the third record there is R 3, as the expected message says.
  disk.tracks[5][2].deleted = 0x10;
  disk.tracks[0].push_back(d88test::MakeRecord(0, 0, 10, 1, 256));
  Write("in.d88", BuildImage({disk}));
  const ToolResult refused = Conv({"in.d88", "out.dsk"});
  EXPECT_EQ(refused.status, 1);
  // The list follows the track order, not the order in which the disk was changed above: track 0
  // comes first.
  EXPECT_EQ(refused.out,
            "would lose: track 0 (C0 H0): 1 sector of 256 bytes among 512-byte ones; raw images "
            "hold one size\n"
            "would lose: track 5 (C2 H1), sector C2 H1 R3 N2: a deleted data mark; raw images "
            "hold none\n");
  EXPECT_EQ(refused.err,
            "d88conv: out.dsk: not written: a raw image cannot hold 2 things INPUT holds "
            "(listed); --lossy writes it all the same\n");
  EXPECT_EQ(Names(), std::set<std::string>{"in.d88"});

  // The same OUTPUT name works without --force because the refused run left no file there.
  const ToolResult lossy = Conv({"--lossy", "in.d88", "out.dsk"});
  EXPECT_EQ(lossy.status, 0);
  EXPECT_EQ(lossy.out,
            "lost: track 0 (C0 H0): 1 sector of 256 bytes among 512-byte ones; raw images hold "
            "one size\n"
            "lost: track 5 (C2 H1), sector C2 H1 R3 N2: a deleted data mark; raw images hold "
            "none\n");
  EXPECT_EQ(lossy.err, "");
  const Bytes out = Read("out.dsk");
  // 80 x 2 x 9 x 512 = 737280: the odd 256-byte sector takes no room in the image.
  ASSERT_EQ(out.size(), 737280U);
  // Tracks lie one after another, nine sectors each: (5 x 9 + 2) x 512 = 24064.
  const int64_t sector = (int64_t(5) * 9 + 2) * 512;  // track 5, R 3
  EXPECT_EQ(Bytes(out.begin() + sector, out.begin() + sector + 512),
            d88test::NamedSector(2, 1, 3, 512))
      << "the deleted sector's data is kept, its mark lost";
}

TEST_F(ConvTest, NotesNeverBlock) {
  // The media byte 0x00 does not match this geometry, which reads back as 0x20; that gives the
  // second note, and the name set below gives the first.
  Disk disk = UniformDisk(77, 2, 8, 1024, 0x00);
  disk.name = "GAME";
  Write("in.d88", BuildImage({disk}));
  const ToolResult result = Conv({"in.d88", "out.xdf"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "note: the disk name \"GAME\" has no place in raw images\n"
            "note: the media byte 0x00 comes back as 0x20, from the geometry; raw images hold "
            "none\n");
  EXPECT_EQ(result.err, "");
  // 77 x 2 x 8 x 1024 = 1261568: the whole image is written without --lossy.
  EXPECT_EQ(Read("out.xdf").size(), 1261568U);
}

TEST_F(ConvTest, OtherDisksOfTheFileAreALoss) {
  Write("two.d88", BuildImage({UniformDisk(40, 2, 16, 256, 0), UniformDisk(40, 2, 16, 256, 0)}));
  const ToolResult refused = Conv({"two.d88", "one.2d"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "would lose: the file holds 2 disks; only disk 0 is converted (--disk=N picks "
            "another)\n");
  // Picking a disk does not lift the loss, since the other disk is still left behind; --lossy is
  // needed here too.
  const ToolResult second = Conv({"--disk=1", "--lossy", "two.d88", "one.2d"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            "lost: the file holds 2 disks; only disk 1 is converted (--disk=N picks another)\n");
  // Disks count from 0, so 2 is one past the end. The output has a name of its own because one.2d
  // exists by now and would prove nothing.
  const ToolResult none = Conv({"--disk=2", "two.d88", "three.2d"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "d88conv: two.d88: the file holds 2 disks (0 to 1), no disk 2\n");
  EXPECT_FALSE(Exists("three.2d"));
}

TEST_F(ConvTest, JsonListsEachLossAndASummary) {
  Disk disk = UniformDisk(80, 2, 9, 512, 0x10);
  disk.tracks[5][2].status = 0xB0;
  disk.name = "X";
  Write("in.d88", BuildImage({disk}));
  const ToolResult result = Conv({"--json", "in.d88", "out.fdi"});
  EXPECT_EQ(result.status, 1);
  std::vector<d88test::Json> lines;
  size_t at = 0;
  // Each line must be one JSON object with a newline at its end. The ASSERT also keeps the loop
  // finite: were the last newline absent, npos + 1 would wrap to 0 and start over.
  while (at < result.out.size()) {
    const size_t end = result.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    d88test::Json line;
    std::string error;
    ASSERT_TRUE(d88test::ParseJson(result.out.substr(at, end - at), &line, &error)) << error;
    lines.push_back(line);
    at = end + 1;
  }
  // The disk name gives the note, the CRC status the loss, and the summary comes last.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0]["kind"].text, "note");
  // A note about the disk as a whole belongs to no track, so the field is there as null.
  EXPECT_TRUE(lines[0]["track"].IsNull());
  const d88test::Json& loss = lines[1];
  EXPECT_EQ(loss["kind"].text, "loss");
  // False because the run was refused: the loss is what would happen, not what did.
  EXPECT_FALSE(loss["done"].boolean);
  EXPECT_EQ(loss["track"].integer, 5);
  EXPECT_EQ(loss["cylinder"].integer, 2);
  EXPECT_EQ(loss["head"].integer, 1);
  EXPECT_EQ(loss["r"].integer, 3);
  EXPECT_EQ(loss["n"].integer, 2);
  EXPECT_EQ(loss["sectors"].integer, 1);
  EXPECT_EQ(loss["bytes"].integer, 512);
  EXPECT_EQ(loss["text"].text, "a data CRC error (status 0xB0); FDI images hold no status");
  // The line is the place followed by the text, so the two fields must stay in step.
  EXPECT_EQ(loss["line"].text, "track 5 (C2 H1), sector C2 H1 R3 N2: " + loss["text"].text);
  const d88test::Json& summary = lines[2];
  EXPECT_EQ(summary["kind"].text, "summary");
  EXPECT_EQ(summary["from"].text, "d88");
  EXPECT_EQ(summary["to"].text, "fdi");
  EXPECT_FALSE(summary["written"].boolean);
  EXPECT_EQ(summary["losses"].integer, 1);
  EXPECT_EQ(summary["notes"].integer, 1);
  EXPECT_EQ(summary["error"].type, d88test::Json::Type::STRING);
}

// --- Inputs that are not what they say ---

TEST_F(ConvTest, InputThatIsNotWhatItSaysIsRefusedAndNothingWritten) {
  const Bytes d88 = BuildImage({UniformDisk(2, 2, 8, 1024, 0x20)});
  // A header of 4096 bytes that promises 1024 x 8 x 2 x 1 = 16384 bytes of sectors, 20480 in all.
  // The file is then cut to 4096 + 1000 = 5096, the two numbers the message gives.
  Bytes cut_fdi(4096, 0);
  WriteLe32(cut_fdi.data() + 8, 4096);
  WriteLe32(cut_fdi.data() + 12, 16384);
  WriteLe32(cut_fdi.data() + 16, 1024);
  WriteLe32(cut_fdi.data() + 20, 8);
  WriteLe32(cut_fdi.data() + 24, 2);
  WriteLe32(cut_fdi.data() + 28, 1);
  cut_fdi.resize(4096 + 1000);
  Write("game.fdi", d88);
  Write("cut.fdi", cut_fdi);
  Write("zeros.hdm", Bytes(655360, 0));
  // Long enough to hold a whole D88 header, so it is the size field of 0 that gets it refused, not
  // the file's length.
  Write("zeros.d88", Bytes(1000, 0));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Content that is refused exits 1, a file that cannot be opened exits 2. The third row shows
  // that naming a format with --from does not switch the content check off.
  const Case cases[] = {
      {{"game.fdi", "out.d88"},
       1,
       "d88conv: game.fdi: not an FDI image: it looks like a D88 image\n"},
      {{"cut.fdi", "out.d88"},
       1,
       "d88conv: cut.fdi: the file ends inside the sectors: 5096 of 20480 bytes\n"},
      {{"--from=raw", "cut.fdi", "out.d88"},
       1,
       "d88conv: cut.fdi: not a raw image: it looks like an FDI image\n"},
      {{"zeros.hdm", "out.d88"},
       1,
       "d88conv: zeros.hdm: 655360 bytes is the size of 80 x 2 x 8 x 512 and of 80 x 2 x 16 x "
       "256; name one with --geometry=80x2x8x512 or --geometry=80x2x16x256\n"},
      {{"zeros.d88", "out.hdm"},
       1,
       "d88conv: zeros.d88: a disk size of 0 bytes, less than a D88 header\n"},
      {{"missing.d88", "out.hdm"}, 2, "d88conv: missing.d88: No such file or directory\n"},
  };
  for (const Case& row : cases) {
    const ToolResult result = Conv(row.args);
    EXPECT_EQ(result.status, row.status) << row.args[0];
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(Exists("out.d88"));
    EXPECT_FALSE(Exists("out.hdm"));
  }
  // The same bytes refused above under their .fdi name are taken once --from names what they are.
  // The cases before must have left no out.d88, or this run would need --force.
  const ToolResult named = Conv({"--from=d88", "game.fdi", "out.d88"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(Read("out.d88") == d88);
}

// --- OUTPUT ---

TEST_F(ConvTest, OutputIsNeverAnExistingFileWithoutForceNorInput) {
  const Bytes d88 = BuildImage({UniformDisk(40, 2, 16, 256, 0)});
  Write("in.d88", d88);
  Write("out.2d", Bytes{1, 2, 3});
  const ToolResult kept = Conv({"in.d88", "out.2d"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "d88conv: out.2d: it exists; --force replaces it\n");
  EXPECT_EQ(Read("out.2d"), (Bytes{1, 2, 3}));
  const ToolResult replaced = Conv({"--force", "in.d88", "out.2d"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(Read("out.2d").size(), 327680U);
  // Another spelling of the same file: comparing the two names as text would not catch it. --force
  // permits replacing a file, but not INPUT.
  const ToolResult itself = Conv({"--force", "--to=d88", "in.d88", "./in.d88"});
  EXPECT_EQ(itself.status, 1);
  EXPECT_EQ(itself.err, "d88conv: ./in.d88: it is INPUT; not overwritten\n");
  EXPECT_TRUE(Read("in.d88") == d88);
  EXPECT_EQ(Names(), (std::set<std::string>{"in.d88", "out.2d"}));
}

TEST_F(ConvTest, FormatWithoutAFormForTheDiskIsRefused) {
  Write("in.d88", BuildImage({UniformDisk(40, 2, 16, 256, 0)}));
  // --lossy does not help here: 16 sectors of 256 bytes fit none of the track forms DIM has, so
  // there is nothing to write even with losses.
  const ToolResult result = Conv({"--lossy", "in.d88", "out.dim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "d88conv: out.dim: DIM images hold tracks of 8 or 9 sectors of 1024 bytes, or 15 or "
            "18 of 512; this disk has none such\n");
  EXPECT_EQ(Names(), std::set<std::string>{"in.d88"});
}

// --- The command line ---

TEST_F(ConvTest, UsageErrorsExitTwo) {
  Write("in.d88", BuildImage({UniformDisk(40, 2, 16, 256, 0)}));
  // The input is a good disk, so each failure comes from the arguments: too few or too many names,
  // unknown values or options, or options that do not go together, such as --geometry with a D88
  // input or --disk with a raw one.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"in.d88"},
      {"in.d88", "a.hdm", "b.hdm"},
      {"in.d88", "out.xyz"},
      {"--to=nope", "in.d88", "out.hdm"},
      {"--geometry=80x2x8", "in.d88", "out.hdm"},
      {"--geometry=80x2x8x512", "in.d88", "out.hdm"},
      {"--disk=1", "--from=raw", "in.d88", "out.hdm"},
      {"--bogus", "in.d88", "out.hdm"},
  };
  for (const std::vector<std::string>& args : cases) {
    const ToolResult result = Conv(args);
    // The guard is for the first case: back() on an empty vector is undefined.
    EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args.back());
    // After a usage error the usage text goes to stderr and stdout stays empty; --help does it the
    // other way round.
    EXPECT_NE(result.err.find("Usage: d88conv"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(Names(), std::set<std::string>{"in.d88"});
}

TEST_F(ConvTest, HelpAndVersion) {
  const ToolResult help = Conv({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match at the very start alone, so this asks whether the text begins
  // with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: d88conv", 0), 0U);
  EXPECT_NE(help.out.find("--lossy"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const ToolResult version = Conv({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("d88conv ") + D88_VERSION + "\n");
}

}  // namespace
