// The inspector, run as a process in a fresh directory: stdout, stderr and
// the exit status are checked separately. Where it explains a chain, the
// extraction tool is run on the same image and its PROG must have exactly
// the bytes and the zeros the inspector reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "d88_file.h"
#include "d88_writer.h"
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::MakeRecord;
using d88test::Record;
using d88test::RunTool;
using d88test::SetLink;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

const char* const INFO = D88INFO_PATH;
const char* const EXTRACT = D88EXTRACT_PATH;
const char USAGE[] = "Usage: d88info [--disk N] IMAGE\n";

class InfoTest : public ::testing::Test {
 protected:
  std::string WriteImage(const Bytes& bytes, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes));
    return path;
  }
  ToolResult Info(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"d88info"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(INFO, argv, dir_.path());
  }
  // PROG as the extraction tool writes it from `image`.
  Bytes Extracted(const std::string& image) {
    const ToolResult result = RunTool(EXTRACT, {"d88extract", image}, dir_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    return d88test::ReadFile(dir_.File("PROG"));
  }

  d88test::TempDir dir_;
};

// The text from the line that starts with `from` to the end.
std::string From(const std::string& out, const std::string& from) {
  const size_t at = out.rfind("\n" + from);
  return at == std::string::npos ? "(no line " + from + ")" : out.substr(at + 1);
}

// A formatted disk whose sector data holds no zero byte, so that every zero
// of PROG stands for a byte the walk did not read.
Disk NoZeroDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  for (auto& [track, records] : disk.tracks) {
    for (Record& record : records) {
      std::replace(record.data.begin(), record.data.end(), uint8_t(0), uint8_t(0xA5));
    }
  }
  return disk;
}

// The formatted tracks 0..59 as the listing shows them.
std::string FormattedTracks() {
  std::string text;
  for (int track = 0; track < 60; ++track) {
    text += "track " + std::to_string(track) + ": 16 records  C" + std::to_string(track >> 1) +
            " H" + std::to_string(track & 1) + " R1-16 N1 (256 bytes)\n";
  }
  return text;
}

const char CHAIN[] = "chain from cluster 0x37 on disk 0:\n";
const char INTACT_55[] =
    "cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; 2046 bytes, no zeros\n";
const char INTACT_56[] =
    "cluster 0x38: track 29, sectors 9-16, link 0x39: next cluster 0x39; 2046 bytes, no zeros\n";
const char INTACT_57[] =
    "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; 766 bytes, "
    "no zeros\n";

std::string ProgLine(size_t bytes, size_t zeros) {
  return "PROG: " + std::to_string(bytes) + " byte" + (bytes == 1 ? "" : "s") + ", " +
         std::to_string(zeros) + " of them zeros for data not read\n";
}

TEST_F(InfoTest, SampleImage) {
  const std::string image = WriteImage(d88test::ReadFile(SAMPLE_PATH));
  const ToolResult result = Info({image});
  EXPECT_EQ(result.out,
            "disks: 1\n"
            "disk 0: media 0x00 2D, 60 tracks with records, name \"SAMPLE\"\n"
            "tracks of disk 0:\n" +
                FormattedTracks() + "absent: 60-163\n" + CHAIN + INTACT_55 + INTACT_56 + INTACT_57 +
                ProgLine(2046 + 2046 + 766, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Extracted(image).size(), 2046U + 2046U + 766U);
}

// ---- The chain: what each cluster gave PROG, checked against PROG itself ----

struct ChainCase {
  const char* label;
  std::function<void(Disk&)> edit;  // applied to NoZeroDisk()
  std::string clusters;             // the cluster lines
  size_t bytes;                     // PROG's length
  size_t zeros;                     // its zero bytes, none of them data
};

void PrintTo(const ChainCase& row, std::ostream* out) {
  *out << row.label;
}

class ChainInfoTest : public InfoTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainInfoTest, ReportMatchesProg) {
  const ChainCase& row = GetParam();
  Disk disk = NoZeroDisk();
  row.edit(disk);
  const std::string image = WriteImage(BuildImage({disk}));
  const ToolResult result = Info({image});
  EXPECT_EQ(From(result.out, "chain from"), CHAIN + row.clusters + ProgLine(row.bytes, row.zeros));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const Bytes prog = Extracted(image);
  EXPECT_EQ(prog.size(), row.bytes);
  EXPECT_EQ(size_t(std::count(prog.begin(), prog.end(), uint8_t(0))), row.zeros);
}

// Removes record R `r` from `track`.
void Erase(Disk& disk, int track, int r) {
  std::vector<Record>& records = disk.tracks[track];
  records.erase(std::find_if(records.begin(), records.end(),
                             [r](const Record& record) { return record.r == r; }));
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainInfoTest,
    ::testing::Values(
        ChainCase{"Intact", [](Disk&) {}, std::string(INTACT_55) + INTACT_56 + INTACT_57, 4858, 0},
        // The run over sectors 2-8 stops at R4: R5-8 are in the image, but
        // PROG gets zeros for them.
        ChainCase{"MissingSectorStopsRun", [](Disk& d) { Erase(d, 29, 4); },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1280 zeros: R4 missing, ends the run; R5-8 skipped, "
                              "present\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1280},  // R4-8 of cluster 55
        // What a short sector delivers stays in PROG.
        ChainCase{"ShortSectorStopsRun", [](Disk& d) { d.tracks[29][3].data.resize(100); },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1180 zeros: R4 short, 100 bytes, ends the run; R5-8 "
                              "skipped, present\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1180},  // 156 of R4, all of R5-8
        ChainCase{"SkippedSectorsOneByOne",
                  [](Disk& d) {
                    Erase(d, 29, 6);
                    d.tracks[29][6].data.resize(10);  // R8, once R6 is gone
                    Erase(d, 29, 4);
                  },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1280 zeros: R4 missing, ends the run; R5 skipped, "
                              "present; R6 skipped, missing; R7 skipped, present; R8 skipped, "
                              "short 10 bytes\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1280},  // R4-8 of cluster 55
        // A lost first sector reads as link 0x00: the cluster is written and
        // the file ends.
        ChainCase{"MissingFirstSectorEndsFile", [](Disk& d) { Erase(d, 29, 9); },
                  std::string(INTACT_55) +
                      "cluster 0x38: track 29, sectors 9-16, link 0x00: out of range, the file "
                      "ends; 2046 bytes, 254 zeros: R9 missing, so the link reads 0x00\n",
                  4092, 254},
        ChainCase{"FirstSectorTooShortForLink", [](Disk& d) { d.tracks[29][0].data.resize(1); },
                  "cluster 0x37: track 29, sectors 1-8, link 0x00: out of range, the file ends; "
                  "2046 bytes, 254 zeros: R1 short, 1 byte, so the link reads 0x00\n",
                  2046, 254},
        ChainCase{"AbsentTrack", [](Disk& d) { d.tracks.erase(30); },
                  std::string(INTACT_55) + INTACT_56 +
                      "cluster 0x39: track 30, sectors 1-8, link 0x00: out of range, the file "
                      "ends; 2046 bytes, 2046 zeros: track 30 absent\n",
                  6138, 2046},
        ChainCase{"LinkBackIntoChain", [](Disk& d) { SetLink(d, 56, 55); },
                  std::string(INTACT_55) +
                      "cluster 0x38: track 29, sectors 9-16, link 0x37: back to cluster 0x37, the "
                      "file ends; 2046 bytes, no zeros\n",
                  4092, 0},
        ChainCase{"LinkOutOfRange", [](Disk& d) { SetLink(d, 55, 0x75); },
                  "cluster 0x37: track 29, sectors 1-8, link 0x75: out of range, the file ends; "
                  "2046 bytes, no zeros\n",
                  2046, 0},
        ChainCase{"EndLinkCapped", [](Disk& d) { SetLink(d, 56, 0xFF); },
                  std::string(INTACT_55) +
                      "cluster 0x38: track 29, sectors 9-16, link 0xff: last cluster, 15 sectors, "
                      "8 taken; 2046 bytes, no zeros\n",
                  4092, 0},
        ChainCase{"EmptyEndLink", [](Disk& d) { SetLink(d, 55, 0xF0); },
                  "cluster 0x37: track 29, sectors 1-8, link 0xf0: last cluster, 0 sectors; 0 "
                  "bytes, no zeros\n",
                  0, 0}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(InfoTest, ImageWithoutDisk) {
  const ToolResult result = Info({WriteImage(Bytes(100, 0x55))});
  EXPECT_EQ(result.out,
            "disks: 0\n"
            "tracks of disk 0: no such disk\n"
            "chain from cluster 0x37 on disk 0; no disk 0, so nothing is read:\n"
            "cluster 0x37: track 29, sectors 1-8, link 0x00: out of range, the file ends; 2046 "
            "bytes, 2046 zeros: track 29 absent\n" +
                ProgLine(2046, 2046));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// ---- Disks and tracks ---------------------------------------------------------

// Disk 0 holds the chain; disks 1.. show the media names and how names are
// written; disk 1 has tracks whose IDs are not a plain run.
std::vector<Disk> SixDisks() {
  std::vector<Disk> disks(6);
  disks[0] = d88test::ThreeClusterDisk();
  disks[0].name = "FIRST";
  const uint8_t media[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x55};
  for (size_t i = 0; i < disks.size(); ++i) {
    disks[i].media_type = media[i];
  }
  // Control bytes become \xNN; Shift-JIS bytes (0x83 0x5C is one
  // character) and the backslash stay as they are.
  disks[1].name = std::string(
      "\x01"
      "A\x1f\x83\x5c\x7f"
      "B\\\"",
      9);
  disks[1].tracks[2] = {MakeRecord(1, 0, 1, 1, 256), MakeRecord(1, 0, 3, 1, 256),
                        MakeRecord(1, 0, 2, 1, 256)};
  disks[1].tracks[3] = {MakeRecord(1, 1, 1, 1, 256), MakeRecord(1, 1, 2, 2, 512)};
  disks[1].tracks[5] = {MakeRecord(9, 9, 0xF5, 3, 1024)};
  disks[2].name = "SIXTEEN-BYTES-XYZ";  // one byte too many: 16 are stored
  disks[3].name = "";
  disks[4].name = "D4";
  disks[5].name = "D5";
  return disks;
}

const char SIX_DISKS[] =
    "disks: 6\n"
    "disk 0: media 0x00 2D, 60 tracks with records, name \"FIRST\"\n"
    "disk 1: media 0x10 2DD, 3 tracks with records, name \"\\x01A\\x1f\x83\x5c\\x7fB\\\"\"\n"
    "disk 2: media 0x20 2HD, 0 tracks with records, name \"SIXTEEN-BYTES-XY\"\n"
    "disk 3: media 0x30 1D, 0 tracks with records, name \"\"\n"
    "disk 4: media 0x40 1DD, 0 tracks with records, name \"D4\"\n"
    "disk 5: media 0x55 unknown, 0 tracks with records, name \"D5\"\n";

TEST_F(InfoTest, OtherDiskTracksAndDiskZeroChain) {
  const ToolResult result = Info({"--disk", "1", WriteImage(BuildImage(SixDisks()))});
  EXPECT_EQ(result.out,
            std::string(SIX_DISKS) +
                "tracks of disk 1:\n"
                "track 2: 3 records  C1 H0 R1 N1, C1 H0 R3 N1, C1 H0 R2 N1\n"
                "track 3: 2 records  C1 H1 R1 N1, C1 H1 R2 N2\n"
                "track 5: 1 record  C9 H9 R245 N3 (1024 bytes)\n"
                "absent: 0-1, 4, 6-163\n"
                "chain from cluster 0x37 on disk 0, which d88extract reads (not disk 1):\n" +
                INTACT_55 + INTACT_56 + INTACT_57 + ProgLine(4858, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(InfoTest, DiskPastTheLast) {
  const std::string image = WriteImage(BuildImage(SixDisks()));
  for (const char* index : {"6", "99999999999999999999"}) {
    const ToolResult result = Info({"--disk", index, image});
    EXPECT_EQ(result.out, SIX_DISKS) << index;
    EXPECT_EQ(result.err, std::string("d88info: no disk ") + index + ": the image holds 6 disks\n");
    EXPECT_EQ(result.status, 1) << index;
  }
}

// A disk size of 0 finds the same header at every further step, up to 64.
TEST_F(InfoTest, RepeatedDiskIsOneLine) {
  Disk zero;
  zero.name = "ZERO";
  zero.media_type = 0x20;
  zero.tracks[4] = d88test::FormattedTrack(4);
  zero.size_field = 0;
  struct {
    const char* label;
    std::vector<Disk> disks;
    std::string expected;
  } rows[] = {
      {"FirstDisk",
       {zero},
       "disks: 64\n"
       "disk 0: media 0x20 2HD, 0 tracks with records, name \"ZERO\"\n"
       "disks 1-63: same as disk 0, 63 times\n"},
      {"SecondDisk",
       {d88test::ThreeClusterDisk(), zero},
       "disks: 64\n"
       "disk 0: media 0x00 2D, 60 tracks with records, name \"CLUSTERS\"\n"
       "disk 1: media 0x20 2HD, 0 tracks with records, name \"ZERO\"\n"
       "disks 2-63: same as disk 1, 62 times\n"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info({"--disk", "63", WriteImage(BuildImage(row.disks))});
    EXPECT_EQ(result.out.substr(0, result.out.find("tracks of")), row.expected) << row.label;
    EXPECT_EQ(From(result.out, "tracks of"),
              "tracks of disk 63:\nabsent: 0-163\n" + From(result.out, "chain from"))
        << row.label;
    EXPECT_EQ(result.err, "") << row.label;
    EXPECT_EQ(result.status, 0) << row.label;
  }
}

// Zero-filled space reads as records of count 0, which never end a listing:
// it goes on until the reader's walk bound, and the line shows 64 IDs.
TEST_F(InfoTest, ZeroFilledTrackIsCapped) {
  Disk disk;
  disk.name = "ZEROS";
  std::vector<Record>& records = disk.tracks[60];
  records = {MakeRecord(30, 0, 1, 1, 256), MakeRecord(30, 0, 2, 1, 256)};
  records[0].count = 0;
  records[1].count = 0;
  // Track 61 starts in zeros laid after the disk's records; the size field
  // covers them.
  const int32_t zeros_at = int32_t(BuildImage({disk}).size());
  const size_t image_size = size_t(zeros_at) + 2 * size_t(D88File::MAX_TRACK_WALK_BYTES);
  disk.track_offsets[61] = zeros_at;
  disk.size_field = int32_t(image_size);
  Bytes image = BuildImage({disk});
  image.resize(image_size, 0);

  // No record starting 1 MiB or more into the track is looked at.
  const int32_t walk_records = D88File::MAX_TRACK_WALK_BYTES / 16;
  const int32_t after_two = (D88File::MAX_TRACK_WALK_BYTES - 2 * (16 + 256)) / 16;
  std::string zero_ids;
  for (int i = 0; i < 62; ++i) {
    zero_ids += ", C0 H0 R0 N0";
  }
  const ToolResult result = Info({WriteImage(image)});
  EXPECT_EQ(From(result.out, "tracks of"),
            "tracks of disk 0:\n"
            "track 60: " +
                std::to_string(2 + after_two) + " records  C30 H0 R1 N1, C30 H0 R2 N1" + zero_ids +
                ", ... " + std::to_string(after_two - 62) +
                " more\n"
                "track 61: " +
                std::to_string(walk_records) + " records  C0 H0 R0 N0, C0 H0 R0 N0" + zero_ids +
                ", ... " + std::to_string(walk_records - 64) +
                " more\n"
                "absent: 0-59, 62-163\n" +
                From(result.out, "chain from"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// ---- Command line -------------------------------------------------------------

TEST_F(InfoTest, HelpAndVersion) {
  const std::string image = WriteImage(BuildImage({d88test::ThreeClusterDisk()}));
  for (const char* option : {"-h", "--help"}) {
    const ToolResult result = Info({image, option, "--bogus"});
    EXPECT_EQ(result.out.substr(0, sizeof(USAGE) - 1), USAGE) << option;
    EXPECT_NE(result.out.find("--disk N"), std::string::npos) << option;
    EXPECT_EQ(result.err, "") << option;
    EXPECT_EQ(result.status, 0) << option;
  }
  const ToolResult result = Info({"--version"});
  EXPECT_EQ(result.out, std::string("d88info ") + D88_VERSION + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(InfoTest, UsageErrors) {
  const std::string image = WriteImage(BuildImage({d88test::ThreeClusterDisk()}));
  struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{}, "no image given"},
      {{"--disk", "1"}, "no image given"},
      {{image, image}, "more than one image: " + image},
      {{"-x", image}, "unknown option -x"},
      {{image, "--disk=1"}, "unknown option --disk=1"},
      {{image, "--disk"}, "--disk needs a disk index"},
      {{"--disk", "one", image}, "not a disk index: one"},
      {{"--disk", "-1", image}, "not a disk index: -1"},
      {{"--disk", "", image}, "not a disk index: "},
      {{"--disk", "1x", image}, "not a disk index: 1x"},
      {{"--disk", "0", "--disk", "0", image}, "--disk given twice"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info(row.args);
    EXPECT_EQ(result.err, "d88info: " + row.message + "\n" + USAGE) << row.message;
    EXPECT_EQ(result.out, "") << row.message;
    EXPECT_EQ(result.status, 2) << row.message;
  }
}

TEST_F(InfoTest, ImagesThatCannotBeOpened) {
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  const Bytes image = BuildImage({d88test::ThreeClusterDisk()});
  const std::string file = WriteImage(image);
  const d88test::UnseekableImages unseekable(dir_.path(), image);
  ASSERT_TRUE(unseekable.ready());
  struct {
    std::string path;
    std::string reason;
  } rows[] = {
      {dir_.File("missing.d88"), "No such file or directory"},
      {file + "/inside", "Not a directory"},
      {dir_.File("folder"), "not a readable, seekable file"},
      {unseekable.PipePath(), "not a readable, seekable file"},
      {unseekable.FifoPath(), "not a readable, seekable file"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info({row.path});
    EXPECT_EQ(result.err, "d88info: cannot open " + row.path + ": " + row.reason + "\n");
    EXPECT_EQ(result.out, "") << row.path;
    EXPECT_EQ(result.status, 1) << row.path;
  }
}

// After "--" a name that starts with "-" is the image; "-" alone always is.
TEST_F(InfoTest, ImageNamesThatLookLikeOptions) {
  const Bytes image = BuildImage({d88test::ThreeClusterDisk()});
  WriteImage(image, "-x.d88");
  WriteImage(image, "-");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-x.d88"}, std::vector<std::string>{"-"}}) {
    const ToolResult result = Info(args);
    EXPECT_EQ(result.out.substr(0, 9), "disks: 1\n") << args.back();
    EXPECT_EQ(From(result.out, "PROG:"), ProgLine(4858, 0)) << args.back();
    EXPECT_EQ(result.err, "") << args.back();
    EXPECT_EQ(result.status, 0) << args.back();
  }
}

}  // namespace
