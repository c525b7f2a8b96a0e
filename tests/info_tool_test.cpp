// The inspector, run as a process in a fresh directory: stdout, stderr and
// the exit status are checked separately. Where it explains a chain, the
// extraction tool is run on the same image and its PROG must have exactly
// the bytes and the zeros the inspector reports.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "d88_file.h"
#include "d88_writer.h"
#include "disk_report.h"
#include "json_reader.h"
#include "odd_images.h"
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Json;
using d88test::MakeRecord;
using d88test::Record;
using d88test::RunLimits;
using d88test::RunTool;
using d88test::SetLink;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

const char* const INFO = D88INFO_PATH;
const char* const EXTRACT = D88EXTRACT_PATH;
const char USAGE[] =
    "Usage: d88info [--disk N] IMAGE\n"
    "       d88info --check [-q] [--json] IMAGE...\n"
    "       d88info --json IMAGE...\n";
// The locales the tool is run in: names are decoded only for a UTF-8 one.
const char C_LOCALE[] = "C";
const char UTF8_LOCALE[] = "C.UTF-8";

class InfoTest : public ::testing::Test {
 protected:
  std::string WriteImage(const Bytes& bytes, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes));
    return path;
  }
  // Runs d88info with `args` in `locale` (LC_ALL), stdout as `limits` say.
  ToolResult Info(const std::vector<std::string>& args, const char* locale = C_LOCALE,
                  const RunLimits& limits = RunLimits()) {
    std::vector<std::string> argv = {"d88info"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)setenv("LC_ALL", locale, 1);  // the child inherits it
    ToolResult result = RunTool(INFO, argv, dir_.path(), limits);
    (void)unsetenv("LC_ALL");
    return result;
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

// `expected` when `out` starts with it, else all of `out`, for a check of
// what comes before a detail whose words the report chooses.
std::string Head(const std::string& out, const std::string& expected) {
  return out.compare(0, expected.size(), expected) == 0 ? expected : out;
}

// The text from the line that starts with `from` up to the line that starts
// with `to`, or to the end.
std::string Between(const std::string& out, const std::string& from, const std::string& to) {
  const std::string tail = From(out, from);
  const size_t end = tail.find("\n" + to);
  return end == std::string::npos ? tail : tail.substr(0, end + 1);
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
         std::to_string(zeros) + " of them zero" + (zeros == 1 ? "" : "s") + " for data not read\n";
}

TEST_F(InfoTest, SampleImage) {
  const std::string image = WriteImage(d88test::ReadFile(SAMPLE_PATH));
  const ToolResult result = Info({image});
  EXPECT_EQ(result.out,
            "disks: 1\n"
            "disk 0: media 0x00 2D, 60 tracks with records, name \"SAMPLE\"\n"
            "tracks of disk 0:\n" +
                FormattedTracks() + "absent: 60-163\n" + CHAIN + INTACT_55 + INTACT_56 + INTACT_57 +
                ProgLine(2046 + 2046 + 766, 0) + "faults: none\n" +
                // Sectors of test patterns: a boot sector that is no file system's.
                "file system of disk 0: custom-boot\n");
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
  int status;                       // 1 when the image has an error
  std::vector<Disk> others = {};    // disks after disk 0, as they are
};

void PrintTo(const ChainCase& row, std::ostream* out) {
  *out << row.label;
}

class ChainInfoTest : public InfoTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainInfoTest, ReportMatchesProg) {
  const ChainCase& row = GetParam();
  Disk disk = NoZeroDisk();
  row.edit(disk);
  std::vector<Disk> disks = {disk};
  disks.insert(disks.end(), row.others.begin(), row.others.end());
  const std::string image = WriteImage(BuildImage(disks));
  const ToolResult result = Info({image});
  EXPECT_EQ(Between(result.out, "chain from", "faults:"),
            CHAIN + row.clusters + ProgLine(row.bytes, row.zeros));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, row.status);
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

// Record R `r` of `track`.
Record& At(Disk& disk, int track, int r) {
  std::vector<Record>& records = disk.tracks[track];
  return *std::find_if(records.begin(), records.end(),
                       [r](const Record& record) { return record.r == r; });
}

// Gives record R `r` of `track` another C, H or N (-1 keeps it), with data of
// the new N's nominal length.
void SetId(Disk& disk, int track, int r, int c, int h, int n) {
  Record& record = At(disk, track, r);
  record.c = c < 0 ? record.c : uint8_t(c);
  record.h = h < 0 ? record.h : uint8_t(h);
  if (n >= 0) {
    record.n = uint8_t(n);
    record.data.resize(size_t(128) << n, 0xA5);
  }
}

// Puts records whose counts never end the walk after R4 of track 29: 3900
// of 256 bytes, more than a megabyte, so that R5-16 lie past the walk's
// bound.
void PutR5PastTheBound(Disk& disk) {
  std::vector<Record> junk;
  junk.reserve(3900);
  for (int k = 0; k < 3900; ++k) {
    junk.push_back(MakeRecord(14, 1, 17 + k % 200, 1, 256, 1));
  }
  std::vector<Record>& records = disk.tracks[29];
  records.insert(records.begin() + 4, junk.begin(), junk.end());
}

// The image whose tracks 0-28 spend the check's budget before track 29,
// with track 30 pointed at the zeros that track 0 points at: no read of it
// finds a record, and it is not examined either.
Bytes BudgetSpentBeforeTracks29And30() {
  Bytes bytes = d88test::BudgetSpentBeforeChainImage();
  const size_t table = D88File::TRACK_TABLE_OFFSET;
  std::copy_n(bytes.begin() + long(table), 4, bytes.begin() + long(table + size_t(4) * 30));
  return bytes;
}

// Disk 1 of SecondDiskIsNotTheChains: tracks that would explain disk 0's
// track 29 and 30 otherwise, were they taken for disk 0's.
Disk OtherSecondDisk() {
  Disk disk = d88test::ThreeClusterDisk();
  disk.track_offsets[29] = -16;
  return disk;
}

// Sets the data of every record of `track` to `n`'s nominal length, with
// size code `n`.
void SetSizeCode(Disk& disk, int track, int n) {
  for (Record& record : disk.tracks[track]) {
    record.n = uint8_t(n);
    record.data.resize(size_t(128) << n, 0xA5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainInfoTest,
    ::testing::Values(
        ChainCase{"Intact", [](Disk&) {}, std::string(INTACT_55) + INTACT_56 + INTACT_57, 4858, 0,
                  0},
        // The run over sectors 2-8 stops at R4: R5-8 are in the image, but
        // PROG gets zeros for them.
        ChainCase{"MissingSectorStopsRun", [](Disk& d) { Erase(d, 29, 4); },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1280 zeros: R4 missing, ends the run: not on the "
                              "track; R5-8 skipped, present\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1280, 0},  // R4-8 of cluster 55
        // What a short sector delivers stays in PROG.
        ChainCase{"ShortSectorStopsRun", [](Disk& d) { d.tracks[29][3].data.resize(100); },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1180 zeros: R4 short, 100 bytes, ends the run: record 3 "
                              "holds 100 bytes (length-not-nominal); R5-8 skipped, present\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1180, 0},  // 156 of R4, all of R5-8
        ChainCase{"SkippedSectorsOneByOne",
                  [](Disk& d) {
                    Erase(d, 29, 6);
                    d.tracks[29][6].data.resize(10);  // R8, once R6 is gone
                    Erase(d, 29, 4);
                  },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1280 zeros: R4 missing, ends the run: not on the "
                              "track; R5 skipped, present; R6 skipped, missing: not on the track; "
                              "R7 skipped, present; R8 skipped, short 10 bytes: record 5 holds 10 "
                              "bytes (length-not-nominal)\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1280, 0},  // R4-8 of cluster 55
        // A lost first sector reads as link 0x00: the cluster is written and
        // the file ends.
        ChainCase{"MissingFirstSectorEndsFile", [](Disk& d) { Erase(d, 29, 9); },
                  std::string(INTACT_55) +
                      "cluster 0x38: track 29, sectors 9-16, link 0x00: out of range, the file "
                      "ends; 2046 bytes, 254 zeros: R9 missing, so the link reads 0x00: not on "
                      "the track\n",
                  4092, 254, 0},
        ChainCase{"FirstSectorTooShortForLink", [](Disk& d) { d.tracks[29][0].data.resize(1); },
                  "cluster 0x37: track 29, sectors 1-8, link 0x00: out of range, the file ends; "
                  "2046 bytes, 254 zeros: R1 short, 1 byte, so the link reads 0x00: record 0 "
                  "holds 1 byte (length-not-nominal)\n",
                  2046, 254, 0},
        // One byte short of a sector: one zero, and the words say so.
        ChainCase{"OneZero", [](Disk& d) { d.tracks[30][0].data.resize(255); },
                  std::string(INTACT_55) + INTACT_56 +
                      "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; "
                      "766 bytes, 1 zero: R1 short, 255 bytes: record 0 holds 255 bytes "
                      "(length-not-nominal)\n",
                  4858, 1, 0},
        ChainCase{"AbsentTrack", [](Disk& d) { d.tracks.erase(30); },
                  std::string(INTACT_55) + INTACT_56 +
                      "cluster 0x39: track 30, sectors 1-8, link 0x00: out of range, the file "
                      "ends; 2046 bytes, 2046 zeros: track 30 absent\n",
                  6138, 2046, 0},
        ChainCase{"LinkBackIntoChain", [](Disk& d) { SetLink(d, 56, 55); },
                  std::string(INTACT_55) +
                      "cluster 0x38: track 29, sectors 9-16, link 0x37: back to cluster 0x37, the "
                      "file ends; 2046 bytes, no zeros\n",
                  4092, 0, 0},
        ChainCase{"LinkOutOfRange", [](Disk& d) { SetLink(d, 55, 0x75); },
                  "cluster 0x37: track 29, sectors 1-8, link 0x75: out of range, the file ends; "
                  "2046 bytes, no zeros\n",
                  2046, 0, 0},
        ChainCase{"EndLinkCapped", [](Disk& d) { SetLink(d, 56, 0xFF); },
                  std::string(INTACT_55) +
                      "cluster 0x38: track 29, sectors 9-16, link 0xff: last cluster, 15 sectors, "
                      "8 taken; 2046 bytes, no zeros\n",
                  4092, 0, 0},
        ChainCase{"EmptyEndLink", [](Disk& d) { SetLink(d, 55, 0xF0); },
                  "cluster 0x37: track 29, sectors 1-8, link 0xf0: last cluster, 0 sectors; 0 "
                  "bytes, no zeros\n",
                  0, 0, 0},
        // PROG gets nothing of a cluster with end link 0xF0, so a short
        // first sector costs it no byte.
        ChainCase{"EmptyEndLinkShortFirstSector",
                  [](Disk& d) {
                    SetLink(d, 55, 0xF0);
                    d.tracks[29][0].data.resize(100);
                  },
                  "cluster 0x37: track 29, sectors 1-8, link 0xf0: last cluster, 0 sectors; 0 "
                  "bytes, no zeros\n",
                  0, 0, 0},
        // Lookups on a track end at a record that states 0 records: the
        // chain line names it.
        ChainCase{"RecordCountZeroNamed", [](Disk& d) { d.tracks[29][4].count = 0; },
                  "cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; 2046 "
                  "bytes, 1024 zeros: R5 missing, ends the run: record 4 states 0 records "
                  "(record-count-zero); R6-8 skipped, missing: record 4 states 0 records "
                  "(record-count-zero)\n"
                  "cluster 0x38: track 29, sectors 9-16, link 0x00: out of range, the file ends; "
                  "2046 bytes, 2046 zeros: R9 missing, so the link reads 0x00: record 4 states 0 "
                  "records (record-count-zero); R10 missing, ends the run: record 4 states 0 "
                  "records (record-count-zero); R11-16 skipped, missing: record 4 states 0 "
                  "records (record-count-zero)\n",
                  4092, 3070, 1},
        // Sectors of 1024 bytes carry N3: a lookup of N1 finds none of them.
        ChainCase{"OtherSizeCodeNamed", [](Disk& d) { SetSizeCode(d, 29, 3); },
                  "cluster 0x37: track 29, sectors 1-8, link 0x00: out of range, the file ends; "
                  "2046 bytes, 2046 zeros: R1 missing, so the link reads 0x00: the track holds "
                  "R1 with N3; R2 missing, ends the run: the track holds R2 with N3; R3-8 "
                  "skipped, missing: the track holds R3-8 with N3\n",
                  2046, 2046, 0},
        // Record 0 states 0 records: lookups find nothing of the track, and
        // the fault that says so is named, not "not on the track".
        ChainCase{"RecordZeroStatesNoRecords", [](Disk& d) { d.tracks[29][0].count = 0; },
                  "cluster 0x37: track 29, sectors 1-8, link 0x00: out of range, the file ends; "
                  "2046 bytes, 2046 zeros: R1 missing, so the link reads 0x00: record 0 states 0 "
                  "records (record-count-zero); R2 missing, ends the run: record 0 states 0 "
                  "records (record-count-zero); R3-8 skipped, missing: record 0 states 0 records "
                  "(record-count-zero)\n",
                  2046, 2046, 1},
        // Track 29 gives C14 H1: the line names what differs from that, and
        // N1, and only that.
        ChainCase{"OtherCOrHOnAnOddTrack",
                  [](Disk& d) {
                    SetId(d, 29, 2, -1, 0, -1);
                    SetId(d, 29, 3, 15, -1, -1);
                    SetId(d, 29, 4, -1, 0, 2);
                    SetId(d, 29, 5, -1, 0, 2);
                    SetId(d, 29, 6, 15, 0, -1);
                    SetId(d, 29, 7, -1, -1, 3);
                    SetId(d, 29, 8, -1, -1, 3);
                  },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1792 zeros: R2 missing, ends the run: the track holds "
                              "R2 with H0 (id-off-track); R3 skipped, missing: the track holds R3 "
                              "with C15 (id-off-track); R4-5 skipped, missing: the track holds "
                              "R4-5 with H0 N2 (id-off-track); R6 skipped, missing: the track "
                              "holds R6 with C15 H0 (id-off-track); R7-8 skipped, missing: the "
                              "track holds R7-8 with N3\n") +
                      INTACT_56 + INTACT_57,
                  4858, 1792, 0},
        // Neighbours are one group only when all they say is the same: each
        // pair here differs in one thing (C, H, N, the reason, the record).
        ChainCase{"NeighboursApartWhereOneFactDiffers",
                  [](Disk& d) {
                    Erase(d, 29, 2);
                    SetId(d, 29, 3, 15, -1, -1);
                    SetId(d, 29, 4, 16, -1, -1);
                    SetId(d, 29, 5, -1, 0, -1);
                    SetId(d, 29, 6, -1, 2, -1);
                    SetId(d, 29, 7, -1, -1, 2);
                    SetId(d, 29, 8, -1, -1, 3);
                    Erase(d, 29, 10);
                    SetId(d, 29, 11, -1, -1, 2);
                    Erase(d, 29, 12);
                    At(d, 29, 13).data.resize(10);
                    At(d, 29, 14).data.resize(10);
                  },
                  "cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; 2046 bytes, "
                  "1792 zeros: R2 missing, ends the run: not on the track; R3 skipped, missing: "
                  "the track holds R3 with C15 (id-off-track); R4 skipped, missing: the track "
                  "holds R4 with C16 (id-off-track); R5 skipped, missing: the track holds R5 with "
                  "H0 (id-off-track); R6 skipped, missing: the track holds R6 with H2 "
                  "(id-off-track); R7 skipped, missing: the track holds R7 with N2; R8 skipped, "
                  "missing: the track holds R8 with N3\n"
                  "cluster 0x38: track 29, sectors 9-16, link 0x39: next cluster 0x39; 2046 bytes, "
                  "1792 zeros: R10 missing, ends the run: not on the track; R11 skipped, missing: "
                  "the track holds R11 with N2; R12 skipped, missing: not on the track; R13 "
                  "skipped, short 10 bytes: record 9 holds 10 bytes (length-not-nominal); R14 "
                  "skipped, short 10 bytes: record 10 holds 10 bytes (length-not-nominal); R15-16 "
                  "skipped, present\n" +
                      std::string(INTACT_57),
                  4858, 1792 + 1792, 0},
        // A lookup finds the first record with the ID: R3 short, though a
        // whole R3 follows; R6 whole, though a short one follows.
        ChainCase{"DuplicateSectorNumbers",
                  [](Disk& d) {
                    Record whole = At(d, 29, 3);
                    At(d, 29, 3).data.resize(100);
                    Record cut = At(d, 29, 6);
                    cut.data.resize(10);
                    d.tracks[29].push_back(whole);
                    d.tracks[29].push_back(cut);
                  },
                  std::string("cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; "
                              "2046 bytes, 1436 zeros: R3 short, 100 bytes, ends the run: record "
                              "2 holds 100 bytes (length-not-nominal); R4-8 skipped, present\n") +
                      INTACT_56 + INTACT_57,
                  4858, 156 + 5 * 256, 0},
        // Records whose counts never end the walk fill a megabyte after R4:
        // R5-16, behind them, are past the walk's bound.
        ChainCase{"WalkBoundOnTheChainTrack", PutR5PastTheBound,
                  "cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; 2046 bytes, "
                  "1024 zeros: R5 missing, ends the run: the walk's bound ends lookups before it "
                  "(track-walk-bound); R6-8 skipped, missing: the walk's bound ends lookups before "
                  "it (track-walk-bound)\n"
                  "cluster 0x38: track 29, sectors 9-16, link 0x00: out of range, the file ends; "
                  "2046 bytes, 2046 zeros: R9 missing, so the link reads 0x00: the walk's bound "
                  "ends lookups before it (track-walk-bound); R10 missing, ends the run: the "
                  "walk's bound ends lookups before it (track-walk-bound); R11-16 skipped, "
                  "missing: the walk's bound ends lookups before it (track-walk-bound)\n",
                  4092, 1024 + 2046, 1},
        // The chain is disk 0's: disk 1's tracks 29 (no read finds it) and 30
        // (sound) explain nothing of it.
        ChainCase{"SecondDiskIsNotTheChains",
                  [](Disk& d) {
                    At(d, 29, 4).data.resize(100);
                    Erase(d, 29, 6);
                    At(d, 30, 2).data.resize(10);
                  },
                  "cluster 0x37: track 29, sectors 1-8, link 0x38: next cluster 0x38; 2046 bytes, "
                  "1180 zeros: R4 short, 100 bytes, ends the run: record 3 holds 100 bytes "
                  "(length-not-nominal); R5 skipped, present; R6 skipped, missing: not on the "
                  "track; R7-8 skipped, present\n" +
                      std::string(INTACT_56) +
                      "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; "
                      "766 bytes, 502 zeros: R2 short, 10 bytes, ends the run: record 1 holds 10 "
                      "bytes (length-not-nominal); R3 skipped, present\n",
                  4858,
                  1180 + 502,
                  1,
                  {OtherSecondDisk()}}),
    [](const auto& row) { return std::string(row.param.label); });

// Cluster 57 on track 30 when the track cannot be read, or the file ends in
// it: the chain line says why, with the fault's code.
TEST_F(InfoTest, ChainLinesNameTrackAndCutFaults) {
  const Bytes sound = BuildImage({d88test::ThreeClusterDisk()});
  const size_t track_30 = 688 + 30 * 16 * 272;
  Disk negative = d88test::ThreeClusterDisk();
  negative.track_offsets[30] = -0x7FFFFF00;
  Disk past = d88test::ThreeClusterDisk();
  past.track_offsets[30] = int32_t(sound.size()) + 1000;
  const std::string absent_57 =
      "cluster 0x39: track 30, sectors 1-8, link 0x00: out of range, the file ends; 2046 bytes, "
      "2046 zeros: track 30 absent: ";
  // Track 30 without R2; with R3, now record 1, of 100 bytes besides.
  Disk no_r2 = d88test::ThreeClusterDisk();
  Erase(no_r2, 30, 2);
  const Bytes without_r2 = BuildImage({no_r2});
  At(no_r2, 30, 3).data.resize(100);
  const Bytes short_r3 = BuildImage({no_r2});
  // Track 29 without R11: R14 is record 12.
  Disk no_r11 = d88test::ThreeClusterDisk();
  Erase(no_r11, 29, 11);
  const Bytes without_r11 = BuildImage({no_r11});
  const size_t track_29 = 688 + 29 * 16 * 272;
  struct {
    const char* label;
    Bytes image;
    std::string line;
    const char* from = "cluster 0x39";
    int status = 1;
  } rows[] = {
      {"Negative", BuildImage({negative}),
       absent_57 + "its offset has the top bit set (track-offset-negative)\n"},
      {"PastDisk", BuildImage({past}),
       absent_57 + "its offset lies past the disk's end (track-past-disk)\n"},
      {"FileEndsAtTrack", Bytes(sound.begin(), sound.begin() + long(track_30)),
       absent_57 + "the file ends at its offset (record-cut)\n"},
      // The file ends 100 bytes into R2's data.
      {"FileEndsInRecord", Bytes(sound.begin(), sound.begin() + long(track_30 + 272 + 16 + 100)),
       "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; 766 bytes, 412 "
       "zeros: R2 short, 100 bytes, ends the run: the file ends in record 1 (record-cut); R3 "
       "skipped, missing: the file ends in record 2 (record-cut)\n"},
      // The file ends 100 bytes into R1's data: record 0 is named as such.
      {"FileEndsInFirstRecord", Bytes(sound.begin(), sound.begin() + long(track_30 + 16 + 100)),
       "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; 766 bytes, 668 "
       "zeros: R1 short, 100 bytes: the file ends in record 0 (record-cut); R2 missing, ends the "
       "run: the file ends in record 1 (record-cut); R3 skipped, missing: the file ends in record "
       "1 (record-cut)\n"},
      // R3, skipped after R2, is cut by the file's end 100 bytes into its
      // data; the walk ends there too, so R2 may be past it.
      {"SkippedSectorCutInItsData",
       Bytes(without_r2.begin(), without_r2.begin() + long(track_30 + 272 + 16 + 100)),
       "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; 766 bytes, 512 "
       "zeros: R2 missing, ends the run: the file ends in record 2 (record-cut); R3 skipped, short "
       "100 bytes: the file ends in record 1 (record-cut)\n"},
      // R3 holds 100 bytes, and the file ends right after them: it is short,
      // not cut.
      {"ShortRecordEndsTheFile",
       Bytes(short_r3.begin(), short_r3.begin() + long(track_30 + 272 + 16 + 100)),
       "cluster 0x39: track 30, sectors 1-8, link 0xf3: last cluster, 3 sectors; 766 bytes, 512 "
       "zeros: R2 missing, ends the run: the file ends in record 2 (record-cut); R3 skipped, short "
       "100 bytes: record 1 holds 100 bytes (length-not-nominal)\n"},
      // The file ends after R14's header: R14 has no byte of data, and R15-16
      // are past the end. They differ only in the record named.
      {"SkippedSectorsCutApart",
       Bytes(without_r11.begin(), without_r11.begin() + long(track_29 + size_t(12) * 272 + 16)),
       "cluster 0x38: track 29, sectors 9-16, link 0x39: next cluster 0x39; 2046 bytes, 1536 "
       "zeros: R11 missing, ends the run: the file ends in record 13 (record-cut); R12-13 "
       "skipped, present; R14 skipped, missing: the file ends in record 12 (record-cut); R15-16 "
       "skipped, missing: the file ends in record 13 (record-cut)\n" +
           absent_57 + "the file ends at its offset (record-cut)\n",
       "cluster 0x38"},
      // The budget was spent before tracks 29 and 30: nothing says why R12 of
      // cluster 56 is missing, or track 30 gives nothing, but that.
      {"TracksNotExamined", BudgetSpentBeforeTracks29And30(),
       "cluster 0x38: track 29, sectors 9-16, link 0x39: next cluster 0x39; 2046 bytes, 1280 "
       "zeros: R12 missing, ends the run: track 29 not examined (check-budget); R13-16 skipped, "
       "unknown: track 29 not examined (check-budget)\n"
       "cluster 0x39: track 30, sectors 1-8, link 0x00: out of range, the file ends; 2046 bytes, "
       "2046 zeros: track 30 not examined (check-budget)\n",
       "cluster 0x38", 0},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info({WriteImage(row.image)});
    EXPECT_EQ(Between(result.out, row.from, "PROG:"), row.line) << row.label;
    EXPECT_EQ(result.status, row.status) << row.label;
  }
}

TEST_F(InfoTest, ImageWithoutDisk) {
  const ToolResult result = Info({WriteImage(Bytes(100, 0x55))});
  const std::string expected =
      ("disks: 0\n"
       "tracks of disk 0: no such disk\n"
       "chain from cluster 0x37 on disk 0; no disk 0, so nothing is read:\n"
       "cluster 0x37: track 29, sectors 1-8, link 0x00: out of range, the file ends; 2046 "
       "bytes, 2046 zeros: track 29 absent\n" +
       ProgLine(2046, 2046) +
       "faults: 1 error, 0 notes\n"
       "  no-disk-header (error), file");
  EXPECT_EQ(Head(result.out, expected), expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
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
    "disk 1: media 0x10 2DD, 3 tracks with records, name \"\\x01A\\x1f\x83\x5c\\x7fB\\\\\\\"\"\n"
    "disk 2: media 0x20 2HD, 0 tracks with records, name \"SIXTEEN-BYTES-XY\"\n"
    "disk 3: media 0x30 1D, 0 tracks with records, name \"\"\n"
    "disk 4: media 0x40 1DD, 0 tracks with records, name \"D4\"\n"
    "disk 5: media 0x55 unknown, 0 tracks with records, name \"D5\"\n";

TEST_F(InfoTest, OtherDiskTracksAndDiskZeroChain) {
  const ToolResult result = Info({"--disk", "1", WriteImage(BuildImage(SixDisks()))});
  const std::string expected =
      (std::string(SIX_DISKS) +
       "tracks of disk 1:\n"
       "track 2: 3 records  C1 H0 R1 N1, C1 H0 R3 N1, C1 H0 R2 N1\n"
       "track 3: 2 records  C1 H1 R1 N1, C1 H1 R2 N2\n"
       "track 5: 1 record  C9 H9 R245 N3 (1024 bytes)\n"
       "absent: 0-1, 4, 6-163\n"
       "chain from cluster 0x37 on disk 0, which d88extract reads (not disk 1):\n" +
       INTACT_55 + INTACT_56 + INTACT_57 + ProgLine(4858, 0) +
       "faults: 0 errors, 2 notes\n"
       "  id-off-track (note), disk 1 track 5 record 0, offset 264112: ");
  EXPECT_EQ(Head(result.out, expected), expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(InfoTest, DiskPastTheLast) {
  const std::string image = WriteImage(BuildImage(SixDisks()));
  // Past INT32_MAX the index saturates: 2^32 is not disk 0.
  for (const char* index : {"6", "4294967296", "99999999999999999999"}) {
    const ToolResult result = Info({"--disk", index, image});
    EXPECT_EQ(result.out, SIX_DISKS) << index;
    EXPECT_EQ(result.err, std::string("d88info: no disk ") + index + ": the image holds 6 disks\n");
    EXPECT_EQ(result.status, 1) << index;
  }
}

// A disk size of 0 finds the same header at every further step, up to 64:
// that run, and only that, is one line.
TEST_F(InfoTest, RepeatedDiskIsOneLine) {
  Disk zero;
  zero.name = "ZERO";
  zero.media_type = 0x20;
  zero.tracks[4] = d88test::FormattedTrack(4);
  zero.size_field = 0;
  // A run of one repeat: disks 0-61 of their own, then the size-0 disk 62,
  // found again once as disk 63.
  Disk empty;
  empty.name = "EMPTY";
  std::vector<Disk> one_repeat(62, empty);
  one_repeat.push_back(zero);
  std::string one_repeat_lines = "disks: 64\n";
  for (int i = 0; i < 62; ++i) {
    one_repeat_lines +=
        "disk " + std::to_string(i) + ": media 0x00 2D, 0 tracks with records, name \"EMPTY\"\n";
  }
  one_repeat_lines +=
      "disk 62: media 0x20 2HD, 0 tracks with records, name \"ZERO\"\n"
      "disk 63: same as disk 62, 1 time\n";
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
      {"OneRepeat", one_repeat, one_repeat_lines},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info({"--disk", "63", WriteImage(BuildImage(row.disks))});
    EXPECT_EQ(result.out.substr(0, result.out.find("tracks of")), row.expected) << row.label;
    EXPECT_EQ(From(result.out, "tracks of"),
              "tracks of disk 63:\nabsent: 0-163\n" + From(result.out, "chain from"))
        << row.label;
    EXPECT_EQ(result.err, "") << row.label;
    EXPECT_EQ(result.status, 1) << row.label;  // disk-size-zero is an error
  }
}

// 64 disks that look alike but each have a size of their own are no
// repeats: each gets its line.
TEST_F(InfoTest, LookAlikeDisksAreNotRepeats) {
  Disk empty;
  empty.name = "SAME";
  const ToolResult result = Info({WriteImage(BuildImage(std::vector<Disk>(64, empty)))});
  std::string expected = "disks: 64\n";
  for (int i = 0; i < 64; ++i) {
    expected +=
        "disk " + std::to_string(i) + ": media 0x00 2D, 0 tracks with records, name \"SAME\"\n";
  }
  EXPECT_EQ(result.out.substr(0, result.out.find("tracks of")), expected);
  EXPECT_EQ(result.err, "");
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
  EXPECT_EQ(result.status, 1);  // record-count-zero, track-walk-bound
}

// What was not examined is said so: the disks the scan finds inside a short
// disk's header, and the tracks past the budget.
TEST_F(InfoTest, DisksAndTracksNotExamined) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.size_field = 100;
  const ToolResult result = Info({WriteImage(BuildImage({disk}))});
  EXPECT_NE(result.out.find("\ndisk 1: inside the header of disk 0, not examined\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("track 29 absent: its offset lies past the disk's end "
                            "(disk-size-short)"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("faults: 1 error, 0 notes\n  disk-size-short (error)"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.status, 1);

  const ToolResult hostile =
      Info({WriteImage(d88test::HostileTableImage(64, int32_t(1) << 20), "hostile.d88")});
  const std::string tracks = Between(hostile.out, "tracks of disk 0:", "chain from");
  EXPECT_NE(tracks.find("\nabsent: none\nnot examined: "), std::string::npos) << tracks;
  EXPECT_NE(hostile.out.find("  check-budget (note), disk 63: 164 tracks not examined"),
            std::string::npos);
  EXPECT_EQ(hostile.err, "");
  EXPECT_EQ(hostile.status, 1);

  // The chain on a track the budget left: what the walk read stands.
  const ToolResult chain = Info({WriteImage(d88test::BudgetSpentBeforeChainImage(), "budget.d88")});
  EXPECT_NE(chain.out.find("cluster 0x38: track 29, sectors 9-16, link 0x39: next cluster 0x39; "
                           "2046 bytes, 1280 zeros: R12 missing, ends the run: track 29 not "
                           "examined (check-budget); R13-16 skipped, unknown: track 29 not "
                           "examined (check-budget)\n"),
            std::string::npos)
      << chain.out;
  EXPECT_EQ(chain.status, 0);  // notes only
}

// Five tracks share one zero-filled megabyte: each lists 65536 records, and
// the report keeps 2^18 of them, so the fifth track's records are counted
// but not kept. Both views say so.
TEST_F(InfoTest, RecordsPastTheReportsRoom) {
  Disk disk;
  disk.name = "FULL";
  const int32_t zeros_at = int32_t(BuildImage({disk}).size());
  const size_t image_size = size_t(zeros_at) + size_t(D88File::MAX_TRACK_WALK_BYTES);
  for (int track = 0; track < 5; ++track) {
    disk.track_offsets[track] = zeros_at;
  }
  disk.size_field = int32_t(image_size);
  Bytes image = BuildImage({disk});
  image.resize(image_size, 0);
  const std::string path = WriteImage(image);
  const int32_t walk_records = D88File::MAX_TRACK_WALK_BYTES / 16;
  ASSERT_EQ(4 * walk_records, REPORT_MAX_RECORDS);  // tracks 0-3 fill it

  const ToolResult text = Info({path});
  std::string zero_ids = "C0 H0 R0 N0";
  for (int i = 1; i < 64; ++i) {
    zero_ids += ", C0 H0 R0 N0";
  }
  const std::string more = ", ... " + std::to_string(walk_records - 64) + " more\n";
  EXPECT_EQ(Between(text.out, "track 3:", "absent:"),
            "track 3: " + std::to_string(walk_records) + " records  " + zero_ids + more +
                "track 4: " + std::to_string(walk_records) + " records  ... " +
                std::to_string(walk_records) + " more\n");
  // Tracks of nothing but zeros to the file's end are left unformatted:
  // notes.
  EXPECT_EQ(text.status, 0);

  RunLimits big;
  big.wall_seconds = 20;
  big.cpu_seconds = 20;
  big.file_bytes = uint64_t(64) << 20;  // 262,144 records of JSON: about 24 MiB
  const ToolResult json = Info({"--json", path}, C_LOCALE, big);
  EXPECT_EQ(json.status, 0);
  // A record of count 0 ends what is examined: each track examines one.
  const std::string kept =
      "\"listed\":" + std::to_string(walk_records) + ",\"examined\":1,\"records\":[{";
  const std::string track_4 = "{\"track\":4,";
  const size_t at = json.out.find(track_4);
  ASSERT_NE(at, std::string::npos);
  const std::string tail = json.out.substr(at, 200);
  EXPECT_NE(tail.find("\"records\":[],\"records_omitted\":" + std::to_string(walk_records) + "}"),
            std::string::npos)
      << tail;
  const size_t at_3 = json.out.find("{\"track\":3,");
  ASSERT_NE(at_3, std::string::npos);
  EXPECT_NE(json.out.substr(at_3, 200).find(kept), std::string::npos);
  EXPECT_NE(json.out.find("\"records_omitted\":0},{\"track\":4,"), std::string::npos);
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
      {{image, "--bogus"}, "unknown option --bogus"},
      {{"--check=1", image}, "unknown option --check=1"},
      {{"-qx", "--check", image}, "unknown option -x"},
      // A byte past ASCII is named too, with the rest of its character.
      {{"-\xC3\xA9", image}, "unknown option -\xC3\xA9"},
      {{"-q\xE2\x80\x94", "--check", image}, "unknown option -\xE2\x80\x94"},
      {{"-\xE9", image}, "unknown option -\xE9"},
      {{image, "--disk"}, "--disk needs a disk index"},
      {{"--disk=x", image}, "not a disk index: x"},
      {{"-q", image}, "-q, --quiet goes with --check only"},
      {{"--json", "--quiet", image}, "-q, --quiet goes with --check only"},
      {{"--check", "--disk", "1", image},
       "--disk goes with the plain view only, not with --check or --json"},
      {{"--json", "--disk=0", image},
       "--disk goes with the plain view only, not with --check or --json"},
      {{"--check"}, "no image given"},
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

// A socket bound at `path`; -1 when it cannot be made.
int BindSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
    return fd;
  }
  path.copy(address.sun_path, path.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Every file but a regular one is refused by its type before it is opened:
// a FIFO without a writer would block the open for ever. Otherwise the
// reason is errno's.
TEST_F(InfoTest, ImagesThatCannotBeOpened) {
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  const Bytes image = BuildImage({d88test::ThreeClusterDisk()});
  const std::string file = WriteImage(image);
  const d88test::UnseekableImages unseekable(dir_.path(), image);
  ASSERT_TRUE(unseekable.ready());
  const std::string lonely_fifo = dir_.File("no-writer");
  ASSERT_EQ(mkfifo(lonely_fifo.c_str(), 0600), 0);
  const int socket_fd = BindSocket(dir_.File("socket"));
  ASSERT_GE(socket_fd, 0);
  ASSERT_EQ(symlink("loop", dir_.File("loop").c_str()), 0);
  struct {
    std::string path;
    std::string reason;
  } rows[] = {
      {dir_.File("missing.d88"), "No such file or directory"},
      {file + "/inside", "Not a directory"},
      {dir_.File("loop"), "Too many levels of symbolic links"},
      {dir_.File(std::string(300, 'n')), "File name too long"},
      {dir_.File("folder"), "not a regular file: a directory"},
      {unseekable.PipePath(), "not a regular file: a FIFO or pipe"},
      {unseekable.FifoPath(), "not a regular file: a FIFO or pipe"},
      {lonely_fifo, "not a regular file: a FIFO or pipe"},
      {dir_.File("socket"), "not a regular file: a socket"},
      {"/dev/null", "not a regular file: a character device"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info({row.path});
    EXPECT_EQ(result.err, "d88info: cannot open " + row.path + ": " + row.reason + "\n");
    EXPECT_EQ(result.out, "") << row.path;
    EXPECT_EQ(result.status, 1) << row.path;
  }
  close(socket_fd);
}

// A block device is named as one. Its node is made here, which needs the
// right to make device nodes; it is only looked at, never opened.
TEST_F(InfoTest, BlockDeviceIsNamedAsADevice) {
  const std::string device = dir_.File("block");
  if (mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 255)) != 0) {
    GTEST_SKIP() << "cannot make a block device node here";
  }
  const std::string reason = "not a regular file: a block device";
  struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } rows[] = {
      {{device}, "", "d88info: cannot open " + device + ": " + reason + "\n"},
      {{"--check", device}, device + ": cannot open: " + reason + "\n", ""},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info(row.args);
    EXPECT_EQ(result.out, row.out) << row.args[0];
    EXPECT_EQ(result.err, row.err) << row.args[0];
    EXPECT_EQ(result.status, 1) << row.args[0];
  }
}

// A file without read permission gets errno's reason. Root reads it all the
// same, so as root the tool runs as nobody (setpriv), in a folder nobody
// may search.
TEST_F(InfoTest, UnreadableImageGetsErrnoReason) {
  const std::string file = WriteImage(BuildImage({d88test::ThreeClusterDisk()}), "locked.d88");
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  const bool root = geteuid() == 0;
  const char* const setpriv = "/usr/bin/setpriv";
  if (root && access(setpriv, X_OK) != 0) {
    GTEST_SKIP() << "root without " << setpriv << " reads a mode-000 file";
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  std::vector<std::string> argv = {"d88info", file};
  std::string program = INFO;
  if (root) {
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", INFO, file};
    program = setpriv;
  }
  (void)setenv("LC_ALL", C_LOCALE, 1);
  const ToolResult result = RunTool(program, argv, "/");
  (void)unsetenv("LC_ALL");
  EXPECT_EQ(result.err, "d88info: cannot open " + file + ": Permission denied\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
}

// After "--" a name that starts with "-" is the image; "-" alone always is,
// as is a name that starts with a byte below '-' or of 0x80 and more (every
// Shift-JIS or UTF-8 Japanese name). Options may follow the image.
TEST_F(InfoTest, ImageNamesThatLookLikeOptions) {
  const Bytes image = BuildImage({d88test::ThreeClusterDisk()});
  const std::string japanese = "\x83\x65\x83\x58\x83\x67.d88";  // テスト.d88 in Shift-JIS
  for (const char* name : {"-x.d88", "-", "+img.d88", "\xe3\x83\x86.d88"}) {
    WriteImage(image, name);
  }
  WriteImage(image, japanese);
  const std::vector<std::vector<std::string>> runs = {{"--", "-x.d88"},
                                                      {"-"},
                                                      {"+img.d88"},
                                                      {japanese},
                                                      {"\xe3\x83\x86.d88"},
                                                      {"-", "--disk=0"},
                                                      {"+img.d88", "--disk", "0"}};
  for (const std::vector<std::string>& args : runs) {
    const ToolResult result = Info(args);
    EXPECT_EQ(result.out.substr(0, 9), "disks: 1\n") << args[0];
    EXPECT_EQ(Between(result.out, "PROG:", "faults:"), ProgLine(4858, 0)) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
    EXPECT_EQ(result.status, 0) << args[0];
  }
  const ToolResult result = Info({"--check", "-", "+img.d88", japanese, "--", "-x.d88"}, C_LOCALE);
  EXPECT_EQ(result.out, "-: ok\n+img.d88: ok\n" + japanese + ": ok\n-x.d88: ok\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// ---- Names ---------------------------------------------------------------------

// Disk names are code page 932 bytes. A UTF-8 console gets them decoded,
// any other their bytes as stored; both escape `"`, `\`, control bytes and
// bytes that start no character, so that the text `\x41` in a name cannot
// pass for an escape. A space stays a space.
TEST_F(InfoTest, DiskNamesInEachLocale) {
  std::vector<Disk> disks(3);
  disks[0] = d88test::ThreeClusterDisk();
  // テスト, half-width ｱ, a space, a quote, the text \x41, DEL.
  disks[0].name = "\x83\x65\x83\x58\x83\x67\xb1 \"\\x41\x7f";
  // A lone 0x9B (a C1 control in ISO 8859), 0x80, 0xA0, 0xFD, the
  // unassigned 0x85 0x40, a horizontal bar whose trail byte is 0x5C
  // (a backslash on its own), and a lead byte cut off by the end of the name.
  disks[1].name = "\x9b \x80\xa0\xfd\x85\x40\x81\x5c\x88";
  disks[2].name = "A B";
  const std::string image = WriteImage(BuildImage(disks));
  const ToolResult utf8 = Info({image}, UTF8_LOCALE);
  EXPECT_EQ(Between(utf8.out, "disk 0:", "tracks of"),
            "disk 0: media 0x00 2D, 60 tracks with records, name "
            "\"\u30c6\u30b9\u30c8\uff71 \\\"\\\\x41\\x7f\"\n"
            "disk 1: media 0x00 2D, 0 tracks with records, name "
            "\"\\x9b \\x80\\xa0\\xfd\\x85\\x40\u2015\\x88\"\n"
            "disk 2: media 0x00 2D, 0 tracks with records, name \"A B\"\n");
  const ToolResult bytes = Info({image}, C_LOCALE);
  EXPECT_EQ(Between(bytes.out, "disk 0:", "tracks of"),
            "disk 0: media 0x00 2D, 60 tracks with records, name "
            "\"\x83\x65\x83\x58\x83\x67\xb1 \\\"\\\\x41\\x7f\"\n"
            "disk 1: media 0x00 2D, 0 tracks with records, name "
            "\"\\x9b \\x80\\xa0\\xfd\x85\x40\x81\x5c\\x88\"\n"
            "disk 2: media 0x00 2D, 0 tracks with records, name \"A B\"\n");
  for (const ToolResult* result : {&utf8, &bytes}) {
    EXPECT_EQ(result->err, "");
    EXPECT_EQ(result->status, 0);
  }
}

// Media type bytes other than the five known ones are "unknown", however
// close their bits come.
TEST_F(InfoTest, MediaNames) {
  const uint8_t media[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x05, 0x11, 0x50, 0x01, 0xFF};
  const char* const names[] = {"2D",      "2DD",     "2HD",     "1D",      "1DD",
                               "unknown", "unknown", "unknown", "unknown", "unknown"};
  std::vector<Disk> disks;
  std::string expected = "disks: 10\n";
  for (size_t i = 0; i < std::size(media); ++i) {
    Disk disk;
    disk.name = "M";
    disk.media_type = media[i];
    disks.push_back(disk);
    char line[80];
    (void)std::snprintf(line, sizeof(line),
                        "disk %zu: media 0x%02x %s, 0 tracks with records, name \"M\"\n", i,
                        unsigned(media[i]), names[i]);
    expected += line;
  }
  const ToolResult result = Info({WriteImage(BuildImage(disks))});
  EXPECT_EQ(result.out.substr(0, result.out.find("tracks of")), expected);
}

// ---- Track lines ------------------------------------------------------------------

// The compact form is for one C, H and N with R rising by one; anything else
// spells out each ID. The nominal length is shown for N up to 23.
TEST_F(InfoTest, TrackForms) {
  Disk disk;
  disk.name = "FORMS";
  disk.tracks[0] = {MakeRecord(0, 0, 1, 1, 256)};
  disk.tracks[1] = {MakeRecord(0, 1, 1, 1, 256), MakeRecord(0, 1, 2, 1, 256)};
  disk.tracks[2] = {MakeRecord(1, 0, 1, 1, 256), MakeRecord(2, 0, 2, 1, 256)};  // C changes
  disk.tracks[3] = {MakeRecord(1, 1, 1, 1, 256), MakeRecord(1, 0, 2, 1, 256)};  // H changes
  disk.tracks[4] = {MakeRecord(2, 0, 1, 2, 512), MakeRecord(2, 0, 2, 1, 256)};  // N falls
  disk.tracks[5] = {MakeRecord(2, 1, 1, 1, 256), MakeRecord(2, 1, 2, 2, 512)};  // N rises
  disk.tracks[6] = {MakeRecord(3, 0, 1, 1, 256), MakeRecord(3, 0, 3, 1, 256)};  // R skips
  disk.tracks[7] = {MakeRecord(3, 1, 2, 1, 256), MakeRecord(3, 1, 1, 1, 256)};  // R falls
  disk.tracks[8] = {MakeRecord(4, 0, 7, 23, 16)};
  disk.tracks[9] = {MakeRecord(4, 1, 7, 24, 16)};
  disk.tracks[10] = {MakeRecord(5, 0, 7, 255, 16)};
  disk.tracks[11] = {MakeRecord(5, 1, 1, 0, 128), MakeRecord(5, 1, 2, 0, 128),
                     MakeRecord(5, 1, 3, 0, 128)};
  const ToolResult result = Info({WriteImage(BuildImage({disk}))});
  EXPECT_EQ(Between(result.out, "tracks of", "chain from"),
            "tracks of disk 0:\n"
            "track 0: 1 record  C0 H0 R1 N1 (256 bytes)\n"
            "track 1: 2 records  C0 H1 R1-2 N1 (256 bytes)\n"
            "track 2: 2 records  C1 H0 R1 N1, C2 H0 R2 N1\n"
            "track 3: 2 records  C1 H1 R1 N1, C1 H0 R2 N1\n"
            "track 4: 2 records  C2 H0 R1 N2, C2 H0 R2 N1\n"
            "track 5: 2 records  C2 H1 R1 N1, C2 H1 R2 N2\n"
            "track 6: 2 records  C3 H0 R1 N1, C3 H0 R3 N1\n"
            "track 7: 2 records  C3 H1 R2 N1, C3 H1 R1 N1\n"
            "track 8: 1 record  C4 H0 R7 N23 (1073741824 bytes)\n"
            "track 9: 1 record  C4 H1 R7 N24\n"
            "track 10: 1 record  C5 H0 R7 N255\n"
            "track 11: 3 records  C5 H1 R1-3 N0 (128 bytes)\n"
            "absent: 12-163\n");
}

// ---- --check and the exit status -----------------------------------------------

std::vector<Json> JsonLines(const std::string& out);

// The report of `path`, built in-process as d88info builds it: the facts the
// views are checked against. One report, reused, as the tool does.
const Report& ReportOf(const std::string& path) {
  static D88File reader;
  static Report report;
  EXPECT_TRUE(reader.Open(path.c_str())) << path;
  BuildReport(reader, report);
  return report;
}

std::string Detail(const Fault& fault) {
  char text[256];
  return FormatFaultDetail(fault, text, sizeof(text));
}

// A collection: a sound image, one with a note, one with an error, one that
// is not there and a FIFO without a writer, which must not block.
class CheckTest : public InfoTest {
 protected:
  void SetUp() override {
    const Bytes sound = BuildImage({d88test::ThreeClusterDisk()});
    WriteImage(sound, "sound.d88");
    Bytes locked = sound;
    locked[D88File::WRITE_PROTECT_OFFSET] = 0x10;
    WriteImage(locked, "protected.d88");
    Disk zero = d88test::ThreeClusterDisk();
    zero.tracks[29][4].count = 0;
    WriteImage(BuildImage({zero}), "zero.d88");
    WriteImage(d88test::BlankTracksImage(), "blank.d88");
    WriteImage(d88test::PngLikeFile(20000), "png.d88");
    ASSERT_EQ(mkfifo(dir_.File("no-writer").c_str(), 0600), 0);
    const Report& protected_report = ReportOf(dir_.File("protected.d88"));
    ASSERT_EQ(protected_report.faults, 1);
    protected_fault_ = protected_report.fault[0];
    const Report& zero_report = ReportOf(dir_.File("zero.d88"));
    ASSERT_EQ(zero_report.faults, 2);
    zero_fault_ = zero_report.fault[0];
    orphan_fault_ = zero_report.fault[1];
  }
  std::string ProtectedLines() const {
    EXPECT_EQ(FaultName(protected_fault_.code), std::string("write-protected"));
    return "protected.d88: 0 errors, 1 note\n  write-protected (note), disk 0" +
           (protected_fault_.offset >= 0 ? ", offset " + std::to_string(protected_fault_.offset)
                                         : "") +
           ": " + Detail(protected_fault_) + "\n";
  }
  // Track 29 starts after the header and 29 tracks of 16 records of 16 + 256
  // bytes; record 4 four records into it.
  // R5-16 after it, 12 whole records, are orphans of the track.
  std::string ZeroLines() const {
    EXPECT_EQ(FaultName(zero_fault_.code), std::string("record-count-zero"));
    EXPECT_EQ(FaultName(orphan_fault_.code), std::string("orphan-record"));
    const std::string at = std::to_string(688 + 29 * 16 * 272 + 4 * 272);
    return "zero.d88: 1 error, 1 note\n  record-count-zero (error), disk 0 track 29 record 4, "
           "offset " +
           at + ": " + Detail(zero_fault_) +
           "\n  orphan-record (note), disk 0 track 29, 12 records, offset " + at + ": " +
           Detail(orphan_fault_) + "\n";
  }

  Fault protected_fault_ = {};
  Fault zero_fault_ = {};
  Fault orphan_fault_ = {};
};

TEST_F(CheckTest, OneLinePerImageThenItsFaults) {
  const ToolResult result =
      Info({"--check", "sound.d88", "protected.d88", "zero.d88", "missing.d88", "no-writer"});
  EXPECT_EQ(result.out, "sound.d88: ok\n" + ProtectedLines() + ZeroLines() +
                            "missing.d88: cannot open: No such file or directory\n"
                            "no-writer: cannot open: not a regular file: a FIFO or pipe\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

TEST_F(CheckTest, QuietShowsOnlyImagesWithErrors) {
  const ToolResult result =
      Info({"-q", "--check", "sound.d88", "protected.d88", "zero.d88", "missing.d88", "no-writer"});
  EXPECT_EQ(result.out, ZeroLines() +
                            "missing.d88: cannot open: No such file or directory\n"
                            "no-writer: cannot open: not a regular file: a FIFO or pipe\n");
  EXPECT_EQ(result.status, 1);
  const ToolResult sound = Info({"--check", "--quiet", "sound.d88", "protected.d88"});
  EXPECT_EQ(sound.out, "");
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.status, 0);
}

// 0 only when every image was read and none has an error: notes do not
// count, and the order of the images does not matter.
TEST_F(CheckTest, ExitStatusOfMixedLists) {
  struct {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{"--check", "sound.d88", "protected.d88"}, 0},
      {{"--check", "sound.d88", "zero.d88"}, 1},
      {{"--check", "zero.d88", "sound.d88"}, 1},
      {{"--check", "sound.d88", "missing.d88"}, 1},
      {{"--check", "missing.d88", "sound.d88", "protected.d88"}, 1},
      {{"--check", "no-writer", "sound.d88"}, 1},
      {{"--check", "--json", "sound.d88", "protected.d88"}, 0},
      {{"--check", "--json", "protected.d88", "zero.d88"}, 1},
      {{"--json", "sound.d88", "protected.d88"}, 0},
      {{"--json", "sound.d88", "missing.d88"}, 1},
      {{"sound.d88"}, 0},
      {{"protected.d88"}, 0},
      {{"zero.d88"}, 1},
      {{"missing.d88"}, 1},
      // A blank disk's unformatted tracks are notes; a file that is no D88
      // image is an error.
      {{"--check", "blank.d88", "protected.d88"}, 0},
      {{"--check", "blank.d88", "png.d88"}, 1},
      {{"--check", "--json", "png.d88"}, 1},
      {{"blank.d88"}, 0},
      {{"png.d88"}, 1},
      {{"--json", "png.d88"}, 1},
  };
  for (const auto& row : rows) {
    std::string label;
    for (const std::string& arg : row.args) {
      label += arg + " ";
    }
    const ToolResult result = Info(row.args);
    EXPECT_EQ(result.status, row.status) << label;
    EXPECT_FALSE(result.timed_out) << label;
    // Whatever the list, each image is gone through: one line each.
    if (row.args[0] == "--check" && row.args[1] != "--json") {
      for (size_t i = 1; i < row.args.size(); ++i) {
        EXPECT_NE(result.out.find(row.args[i] + ": "), std::string::npos) << label;
      }
    }
  }
}

// An FM-7 blank disk: tracks 80-83 are zeros to the disk's end, which is how
// its writer leaves a track unformatted. Four notes, nothing else, exit 0.
TEST_F(CheckTest, BlankDiskHasOnlyUnformattedTracks) {
  const ToolResult result = Info({"--check", "blank.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::string expected = "blank.d88: 0 errors, 4 notes\n";
  for (int track = 80; track < 84; ++track) {
    const int64_t at = 688 + int64_t(track) * 16 * 272;
    expected += "  track-unformatted (note), disk 0 track " + std::to_string(track) + ", offset " +
                std::to_string(at) + ": 4352 zero bytes up to " + std::to_string(at + 4352) +
                ": a track left unformatted\n";
  }
  EXPECT_EQ(result.out, expected);
}

// A PNG renamed .d88: one fault, not-d88, and both views say so in place of
// everything else.
TEST_F(CheckTest, FileThatIsNoD88ImageSaysSo) {
  const Report& png = ReportOf(dir_.File("png.d88"));
  ASSERT_EQ(png.faults, 1);
  ASSERT_EQ(png.fault[0].code, FaultCode::NOT_D88);
  const std::string lines =
      "png.d88: not a D88 image\n  not-d88 (error), file, offset 32: " + Detail(png.fault[0]) +
      "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", "png.d88"}, std::vector<std::string>{"png.d88"}}) {
    const ToolResult result = Info(args);
    EXPECT_EQ(result.out, lines) << args.size();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
  const ToolResult json = Info({"--check", "--json", "png.d88"});
  EXPECT_NE(json.out.find("\"code\":\"not-d88\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("\"code\":", json.out.find("\"code\":") + 1), std::string::npos)
      << json.out;
  EXPECT_EQ(json.status, 1);
}

// A file name's control bytes cannot break the check's lines: written
// \xNN in the text, \u00NN in JSON, which reads back as the name.
TEST_F(CheckTest, ControlBytesInImageNames) {
  const std::string name = "new\nline\x01.d88";
  WriteImage(BuildImage({d88test::ThreeClusterDisk()}), name);
  const ToolResult text = Info({"--check", name, "sound.d88"});
  EXPECT_EQ(text.out, "new\\x0aline\\x01.d88: ok\nsound.d88: ok\n");
  const ToolResult json = Info({"--check", "--json", name});
  EXPECT_EQ(json.out.find("{\"image\":\"new\\u000aline\\u0001.d88\","), size_t(0)) << json.out;
  const std::vector<Json> lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), size_t(1));
  EXPECT_EQ(lines[0]["image"].text, name);
}

// Each kind of place as --check words it: the file, a disk, a track, a
// record, and a run of records; track 0 is named like any other track.
TEST_F(InfoTest, FaultPlaces) {
  const auto two_records = [] {
    Disk disk;
    disk.name = "TWO";
    disk.tracks[0] = {MakeRecord(0, 0, 1, 1, 256), MakeRecord(0, 0, 2, 1, 256)};
    return disk;
  };
  Disk both = two_records();
  both.tracks[0][0].status = 0xB0;
  both.tracks[0][1].status = 0xB0;
  Disk second = two_records();
  second.tracks[0][1].status = 0xB0;
  Disk protect = two_records();
  protect.write_protect = 0x10;
  Disk negative = two_records();
  negative.track_offsets[0] = -16;
  Bytes trailing = BuildImage({two_records()});
  trailing.push_back(0);
  struct {
    const char* label;
    Bytes image;
    std::string lines;
  } rows[] = {
      {"RunOnTrack0", BuildImage({both}),
       "0 errors, 1 note\n  fdc-status (note), disk 0 track 0 record 0 and 1 more, offset 688: 2 "
       "records with FDC status 0xb0 (data CRC error)\n"},
      {"RecordOnTrack0", BuildImage({second}),
       "0 errors, 1 note\n  fdc-status (note), disk 0 track 0 record 1, offset 960: 1 record with "
       "FDC status 0xb0 (data CRC error)\n"},
      {"Disk", BuildImage({protect}),
       "0 errors, 1 note\n  write-protected (note), disk 0, offset 26: write-protect byte 0x10\n"},
      {"Track0AndOrphansOfTheDisk", BuildImage({negative}),
       "1 error, 1 note\n  track-offset-negative (error), disk 0 track 0, offset 32: offset "
       "0xfffffff0 has its top bit set: no read finds it\n  orphan-record (note), disk 0, 2 "
       "records, offset 688: 2 whole records, 512 data bytes, that no read reaches; the first C0 "
       "H0 R1 N1\n"},
      {"File", trailing,
       "0 errors, 1 note\n  trailing-bytes (note), file, offset 1232: 1 byte after the last disk, "
       "too few for a disk header\n"},
      {"FileWithoutOffset", Bytes(100, 0),
       "1 error, 0 notes\n  no-disk-header (error), file: the file holds 100 bytes, less than a "
       "688-byte disk header\n"},
  };
  for (const auto& row : rows) {
    WriteImage(row.image, "place.d88");
    const ToolResult result = Info({"--check", "place.d88"});
    EXPECT_EQ(result.out, "place.d88: " + row.lines) << row.label;
    EXPECT_EQ(result.err, "") << row.label;
  }
}

// A write to stdout that fails is reported, and the run fails with it.
TEST_F(CheckTest, UnwritableOutput) {
  RunLimits full;
  full.stdout_path = "/dev/full";
  const char REASON[] = "d88info: cannot write standard output: No space left on device\n";
  struct {
    std::vector<std::string> args;
    std::string err;
    int status;
  } rows[] = {
      {{"sound.d88"}, REASON, 1},
      {{"--check", "sound.d88", "zero.d88"}, REASON, 1},
      {{"--json", "sound.d88"}, REASON, 1},
      {{"--check", "--json", "sound.d88"}, REASON, 1},
      {{"--help"}, REASON, 1},
      {{"--version"}, REASON, 1},
      // Nothing to write: nothing fails.
      {{"--check", "-q", "sound.d88", "protected.d88"}, "", 0},
  };
  for (const auto& row : rows) {
    const ToolResult result = Info(row.args, C_LOCALE, full);
    EXPECT_EQ(result.err, row.err) << row.args[0];
    EXPECT_EQ(result.status, row.status) << row.args[0];
  }
}

// ---- JSON --------------------------------------------------------------------------

using Keys = std::vector<std::string>;

// The lines of `out`, each parsed; a line that does not parse fails.
std::vector<Json> JsonLines(const std::string& out) {
  std::vector<Json> lines;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line has no newline";
    const std::string line = out.substr(start, end == std::string::npos ? end : end - start);
    Json value;
    std::string error;
    EXPECT_TRUE(ParseJson(line, &value, &error)) << error << ": " << line.substr(0, 200);
    lines.push_back(value);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// An index or count that the JSON writes as null when the report holds -1.
void ExpectIndex(const Json& value, int64_t expected, const std::string& where) {
  if (expected < 0) {
    EXPECT_TRUE(value.IsNull()) << where;
  } else {
    EXPECT_TRUE(value.integral) << where;
    EXPECT_EQ(value.integer, expected) << where;
  }
}

void ExpectInt(const Json& value, int64_t expected, const std::string& where) {
  EXPECT_EQ(value.type, Json::Type::NUMBER) << where;
  EXPECT_TRUE(value.integral) << where;
  EXPECT_EQ(value.integer, expected) << where;
}

std::string Hex(const char* bytes) {
  std::string text;
  for (const char* at = bytes; *at != '\0'; ++at) {
    char pair[3];
    (void)std::snprintf(pair, sizeof(pair), "%02x", unsigned(uint8_t(*at)));
    text += pair;
  }
  return text;
}

const char* const TRACK_STATES[] = {"absent", "negative", "past-disk", "listed", "not-examined"};
const char* const WALK_ENDS[] = {nullptr, "count", "bound", "full", "cut"};
const char* const LINK_KINDS[] = {"next", "end", "out-of-range", "back-into-chain"};
const char* const FATES[] = {
    "read",          "missing",        "short", "skipped-present", "skipped-missing",
    "skipped-short", "skipped-unknown"};
const char* const WHYS[] = {nullptr,    "track-not-read",   "not-on-track",
                            "other-id", "after-count-zero", "short-data",
                            "cut",      "past-bound",       "not-examined"};

void ExpectName(const Json& value, const char* expected, const std::string& where) {
  if (expected == nullptr) {
    EXPECT_TRUE(value.IsNull()) << where;
  } else {
    EXPECT_EQ(value.text, expected) << where;
  }
}

void ExpectFaults(const Json& faults, const Report& report) {
  ASSERT_EQ(faults.items.size(), size_t(report.faults));
  for (int32_t i = 0; i < report.faults; ++i) {
    const Fault& fault = report.fault[i];
    const Json& item = faults[size_t(i)];
    const std::string where = "fault " + std::to_string(i);
    Keys keys = {"code", "severity", "disk", "track"};
    if (fault.record >= 0) {
      keys.push_back("record");
    }
    if (fault.offset >= 0) {
      keys.push_back("offset");
    }
    keys.insert(keys.end(), {"count", "detail"});
    EXPECT_EQ(item.Keys(), keys) << where;
    EXPECT_EQ(item["code"].text, FaultName(fault.code)) << where;
    EXPECT_EQ(item["severity"].text,
              FaultSeverity(fault.code) == Severity::ERROR ? "error" : "note")
        << where;
    ExpectIndex(item["disk"], fault.disk, where);
    ExpectIndex(item["track"], fault.track, where);
    if (fault.record >= 0) {
      ExpectInt(item["record"], fault.record, where);
    }
    if (fault.offset >= 0) {
      ExpectInt(item["offset"], fault.offset, where);
    }
    ExpectInt(item["count"], fault.count, where);
    EXPECT_EQ(item["detail"].text, Detail(fault)) << where;
  }
}

// Every fact of the report is in the JSON object, with the keys in the
// documented order.
void ExpectReport(const Json& line, const std::string& image, const Report& report) {
  EXPECT_EQ(line.Keys(), (Keys{"image", "file_size", "disk_count", "disks", "chain", "faults",
                               "errors", "notes", "faults_omitted"}));
  EXPECT_EQ(line["image"].text, image);
  ExpectInt(line["file_size"], report.file_size, "file_size");
  ExpectInt(line["disk_count"], report.disk_count, "disk_count");
  ASSERT_EQ(line["disks"].items.size(), size_t(report.disk_count));
  for (int32_t d = 0; d < report.disk_count; ++d) {
    const DiskFacts& disk = report.disk[d];
    const Json& item = line["disks"][size_t(d)];
    const std::string where = "disk " + std::to_string(d);
    EXPECT_EQ(item.Keys(), (Keys{"index", "offset", "size", "repeat_of", "selected", "inside_of",
                                 "name", "name_hex", "media", "media_name", "write_protect",
                                 "tracks_with_records", "tracks"}))
        << where;
    ExpectInt(item["index"], d, where);
    ExpectInt(item["offset"], disk.offset, where);
    ExpectInt(item["size"], disk.size_field, where);
    ExpectIndex(item["repeat_of"], disk.repeat_of, where);
    EXPECT_EQ(item["selected"].boolean, disk.selected) << where;
    ExpectIndex(item["inside_of"], disk.inside_of, where);
    EXPECT_EQ(item["name_hex"].text, Hex(disk.name)) << where;
    ExpectInt(item["media"], disk.media_type, where);
    ExpectIndex(item["write_protect"], disk.write_protect, where);
    ExpectInt(item["tracks_with_records"], disk.tracks_with_records, where);
    ASSERT_EQ(item["tracks"].items.size(), size_t(D88File::MAX_TRACKS)) << where;
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      const TrackFacts& track = disk.track[t];
      const Json& entry = item["tracks"][size_t(t)];
      const std::string at = where + " track " + std::to_string(t);
      EXPECT_EQ(entry.Keys(), (Keys{"track", "offset", "state", "end", "listed", "examined",
                                    "records", "records_omitted"}))
          << at;
      ExpectInt(entry["track"], t, at);
      ExpectInt(entry["offset"], track.offset_field, at);
      EXPECT_EQ(entry["state"].text, TRACK_STATES[int(track.state)]) << at;
      ExpectName(entry["end"],
                 track.state == TrackState::LISTED ? WALK_ENDS[int(track.end)] : nullptr, at);
      ExpectInt(entry["listed"], track.listed, at);
      ExpectInt(entry["examined"], track.examined, at);
      ExpectInt(entry["records_omitted"], track.listed - track.stored, at);
      ASSERT_EQ(entry["records"].items.size(), size_t(track.stored)) << at;
      for (int32_t r = 0; r < track.stored; ++r) {
        const D88Record& record = report.record[track.first + r];
        const Json& fields = entry["records"][size_t(r)];
        const std::string in = at + " record " + std::to_string(r);
        EXPECT_EQ(fields.Keys(), (Keys{"c", "h", "r", "n", "count", "density", "deleted", "status",
                                       "length", "offset"}))
            << in;
        ExpectInt(fields["c"], record.c, in);
        ExpectInt(fields["h"], record.h, in);
        ExpectInt(fields["r"], record.r, in);
        ExpectInt(fields["n"], record.n, in);
        ExpectInt(fields["count"], record.count, in);
        ExpectInt(fields["density"], record.density, in);
        ExpectInt(fields["deleted"], record.deleted, in);
        ExpectInt(fields["status"], record.status, in);
        ExpectInt(fields["length"], record.length, in);
        ExpectInt(fields["offset"], record.offset, in);
      }
    }
  }
  const Json& chain = line["chain"];
  EXPECT_EQ(chain.Keys(),
            (Keys{"disk", "first_cluster", "selected", "clusters", "bytes", "zeros"}));
  ExpectInt(chain["disk"], 0, "chain");
  ExpectInt(chain["first_cluster"], 55, "chain");
  EXPECT_EQ(chain["selected"].boolean, report.chain.disk_selected);
  ExpectInt(chain["bytes"], report.chain.bytes, "chain");
  ExpectInt(chain["zeros"], report.chain.zeros, "chain");
  ASSERT_EQ(chain["clusters"].items.size(), size_t(report.chain.clusters));
  for (int32_t c = 0; c < report.chain.clusters; ++c) {
    const ChainCluster& cluster = report.chain.cluster[c];
    const Json& item = chain["clusters"][size_t(c)];
    const std::string where = "cluster " + std::to_string(c);
    EXPECT_EQ(item.Keys(), (Keys{"cluster", "track", "first_sector", "link", "kind", "bytes",
                                 "zeros", "sectors"}))
        << where;
    ExpectInt(item["cluster"], cluster.cluster, where);
    ExpectInt(item["track"], cluster.track, where);
    ExpectInt(item["first_sector"], cluster.first_sector, where);
    ExpectInt(item["link"], cluster.link, where);
    EXPECT_EQ(item["kind"].text, LINK_KINDS[int(cluster.kind)]) << where;
    ExpectInt(item["bytes"], cluster.data_bytes, where);
    ExpectInt(item["zeros"], cluster.zeros, where);
    ASSERT_EQ(item["sectors"].items.size(), size_t(cluster.sectors)) << where;
    for (int32_t i = 0; i < cluster.sectors; ++i) {
      const ChainSector& sector = cluster.sector[i];
      const Json& entry = item["sectors"][size_t(i)];
      const std::string at = where + " sector " + std::to_string(i);
      EXPECT_EQ(entry.Keys(), (Keys{"r", "fate", "bytes", "ends_run", "why", "record", "fault"}))
          << at;
      ExpectInt(entry["r"], sector.r, at);
      EXPECT_EQ(entry["fate"].text, FATES[int(sector.fate)]) << at;
      ExpectInt(entry["bytes"], sector.bytes, at);
      EXPECT_EQ(entry["ends_run"].boolean, sector.ends_run) << at;
      ExpectName(entry["why"], WHYS[int(sector.why)], at);
      ExpectIndex(entry["record"], sector.record, at);
      ExpectIndex(entry["fault"], sector.fault, at);
    }
  }
  ExpectFaults(line["faults"], report);
  ExpectInt(line["errors"], report.errors, "errors");
  ExpectInt(line["notes"], report.notes, "notes");
  ExpectInt(line["faults_omitted"], report.faults_omitted, "faults_omitted");
}

// Images whose reports hold a bit of everything: a sound one, one with
// repeats and other disks, one with faults on its chain, one cut short.
class JsonTest : public InfoTest {
 protected:
  void SetUp() override {
    images_ = {"sound.d88", "six.d88", "zero.d88", "cut.d88", "nodisk.d88"};
    WriteImage(BuildImage({d88test::ThreeClusterDisk()}), "sound.d88");
    WriteImage(BuildImage(SixDisks()), "six.d88");
    Disk zero = d88test::ThreeClusterDisk();
    zero.tracks[29][4].count = 0;
    zero.tracks[30][1].data.resize(100);
    zero.tracks[31][2].r = 3;
    WriteImage(BuildImage({zero, Disk()}), "zero.d88");
    Bytes cut = BuildImage({d88test::ThreeClusterDisk()});
    cut.resize(688 + 30 * 16 * 272 + 300);  // inside track 30's second record
    WriteImage(cut, "cut.d88");
    WriteImage(Bytes(100, 0), "nodisk.d88");
  }
  std::vector<std::string> images_;
};

// The JSON's numbers are written by hand: track offsets with the top bit
// set give numbers below zero, the most negative int32 among them.
TEST_F(JsonTest, NumbersBelowZeroKeepTheirSign) {
  Disk negative = d88test::ThreeClusterDisk();
  negative.track_offsets[30] = -0x7FFFFF00;
  negative.track_offsets[31] = INT32_MIN;
  WriteImage(BuildImage({negative}), "negative.d88");
  const ToolResult result = Info({"--json", "negative.d88"});
  EXPECT_NE(result.out.find("\"offset\":-2147483392,"), std::string::npos);
  EXPECT_NE(result.out.find("\"offset\":-2147483648,"), std::string::npos);
  const std::vector<Json> lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), size_t(1));
  ExpectReport(lines[0], "negative.d88", ReportOf(dir_.File("negative.d88")));
}

TEST_F(JsonTest, EveryFactOfTheReportThroughPipeAndFile) {
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), images_.begin(), images_.end());
  RunLimits piped;
  piped.stdout_pipe = true;
  const ToolResult through_pipe = Info(args, C_LOCALE, piped);
  const ToolResult through_file = Info(args, C_LOCALE);
  EXPECT_EQ(through_pipe.out, through_file.out);
  EXPECT_GT(through_pipe.out.size(), size_t(65536));  // more than a pipe holds at once
  EXPECT_EQ(through_pipe.err, "");
  EXPECT_EQ(through_pipe.status, 1);  // zero.d88, cut.d88 and nodisk.d88 have errors
  for (const ToolResult* result : {&through_pipe, &through_file}) {
    const std::vector<Json> lines = JsonLines(result->out);
    ASSERT_EQ(lines.size(), images_.size());
    for (size_t i = 0; i < images_.size(); ++i) {
      SCOPED_TRACE(images_[i]);
      ExpectReport(lines[i], images_[i], ReportOf(dir_.File(images_[i])));
    }
  }
}

// An empty file is read: its size is 0, not the -1 of a size unknown.
TEST_F(JsonTest, EmptyFileHasSizeZero) {
  WriteImage({}, "empty.d88");
  const ToolResult result = Info({"--json", "empty.d88"});
  EXPECT_EQ(result.out.find("{\"image\":\"empty.d88\",\"file_size\":0,\"disk_count\":0,"),
            size_t(0))
      << result.out.substr(0, 200);
  const std::vector<Json> lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), size_t(1));
  EXPECT_TRUE(lines[0]["file_size"].integral);
  EXPECT_EQ(lines[0]["file_size"].number, 0);
  EXPECT_EQ(result.status, 1) << "no disk header is an error";
}

TEST_F(JsonTest, CheckGivesTotalsAndFaults) {
  std::vector<std::string> args = {"--check", "--json"};
  args.insert(args.end(), images_.begin(), images_.end());
  args.push_back("missing.d88");
  const ToolResult result = Info(args);
  const std::vector<Json> lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), images_.size() + 1);
  for (size_t i = 0; i < images_.size(); ++i) {
    SCOPED_TRACE(images_[i]);
    const Report& report = ReportOf(dir_.File(images_[i]));
    EXPECT_EQ(lines[i].Keys(), (Keys{"image", "errors", "notes", "faults", "faults_omitted"}));
    EXPECT_EQ(lines[i]["image"].text, images_[i]);
    ExpectInt(lines[i]["errors"], report.errors, "errors");
    ExpectInt(lines[i]["notes"], report.notes, "notes");
    ExpectFaults(lines[i]["faults"], report);
    ExpectInt(lines[i]["faults_omitted"], report.faults_omitted, "faults_omitted");
  }
  EXPECT_EQ(lines.back().Keys(), (Keys{"image", "error"}));
  EXPECT_EQ(lines.back()["image"].text, "missing.d88");
  EXPECT_EQ(lines.back()["error"].text, "cannot open: No such file or directory");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  // -q leaves out the images without errors.
  args.insert(args.begin(), "-q");
  const std::vector<Json> quiet = JsonLines(Info(args).out);
  ASSERT_EQ(quiet.size(), size_t(4));
  EXPECT_EQ(quiet[0]["image"].text, "zero.d88");
  EXPECT_EQ(quiet[3]["image"].text, "missing.d88");
}

// Past the 4,096 faults the report keeps, --check says how many more there
// are, and the totals count them all. Track 0's records take turns between
// two FDC statuses, so that each is a fault of its own; from record 256 on
// they repeat earlier IDs, one fault more; the first image is write-protected
// besides. (A track of 4096 records would state a count whose low byte is 0.)
TEST_F(InfoTest, FaultsPastTheReportsRoom) {
  for (const int records : {REPORT_MAX_FAULTS - 1, REPORT_MAX_FAULTS + 1}) {
    SCOPED_TRACE(records);
    Disk disk;
    disk.name = "MANY";
    disk.write_protect = records < REPORT_MAX_FAULTS ? 0x10 : 0;
    for (int k = 0; k < records; ++k) {
      // Data seeded so that no record is a copy of an earlier one.
      disk.tracks[0].push_back(MakeRecord(0, 0, k & 0xFF, 0, 128, k >> 8));
      disk.tracks[0].back().status = k % 2 == 0 ? 0xB0 : 0xE0;
    }
    const int notes = records + 1 + (disk.write_protect != 0 ? 1 : 0);
    WriteImage(BuildImage({disk}));
    const std::string image = "image.d88";
    const int64_t omitted = notes - REPORT_MAX_FAULTS;
    const ToolResult text = Info({"--check", image});
    const std::string first = "image.d88: 0 errors, " + std::to_string(notes) + " notes\n";
    EXPECT_EQ(text.out.substr(0, first.size()), first);
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1 + REPORT_MAX_FAULTS + 1);
    EXPECT_EQ(From(text.out, "  ..."), "  ... " + std::to_string(omitted) + " more fault" +
                                           (omitted == 1 ? "" : "s") + ", not kept\n");
    EXPECT_EQ(text.status, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", image}, {"--check", "--json", image}}) {
      const std::vector<Json> lines = JsonLines(Info(args).out);
      ASSERT_EQ(lines.size(), 1U) << args[0];
      EXPECT_EQ(lines[0]["faults"].items.size(), size_t(REPORT_MAX_FAULTS)) << args[0];
      ExpectInt(lines[0]["faults_omitted"], omitted, args[0]);
      ExpectInt(lines[0]["notes"], notes, args[0]);
      ExpectInt(lines[0]["errors"], 0, args[0]);
    }
  }
}

// The chain's sectors in JSON, each fact as the image makes it: a sector
// read in full ends no run and has no reason, record or fault; one that came
// out short or not at all names its reason, the record and the fault's index
// in "faults".
TEST_F(InfoTest, ChainSectorsInJson) {
  struct Sector {
    int cluster;  // index in "clusters"
    int sector;   // index in its "sectors"
    const char* fate;
    int bytes;
    bool ends_run;
    const char* why;    // nullptr: null
    int record;         // -1: null
    const char* fault;  // the code of the fault it points at; nullptr: null
  };
  const size_t track_30 = 688 + 30 * 16 * 272;
  Disk zero = NoZeroDisk();
  zero.tracks[29][4].count = 0;
  Disk shorter = NoZeroDisk();
  shorter.tracks[29][3].data.resize(100);
  Disk other = NoZeroDisk();
  SetSizeCode(other, 29, 3);
  Disk bound = NoZeroDisk();
  PutR5PastTheBound(bound);
  Disk no_r5 = NoZeroDisk();
  Erase(no_r5, 29, 5);
  Disk absent = NoZeroDisk();
  absent.track_offsets[29] = 0;
  Bytes cut = BuildImage({NoZeroDisk()});
  cut.resize(track_30 + 272 + 16 + 12);  // 12 bytes into R2's data
  std::vector<Sector> sound_sectors;
  sound_sectors.reserve(8 + 8 + 3);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < (c == 2 ? 3 : 8); ++i) {
      sound_sectors.push_back({c, i, "read", 256, false, nullptr, -1, nullptr});
    }
  }
  std::vector<Sector> zero_sectors;
  zero_sectors.reserve(8);
  for (int i = 0; i < 8; ++i) {
    zero_sectors.push_back(i < 4 ? Sector{0, i, "read", 256, false, nullptr, -1, nullptr}
                                 : Sector{0, i, i == 4 ? "missing" : "skipped-missing", 0, i == 4,
                                          "after-count-zero", 4, "record-count-zero"});
  }
  std::vector<Sector> short_sectors;
  short_sectors.reserve(8);
  for (int i = 0; i < 8; ++i) {
    short_sectors.push_back(
        i < 3    ? Sector{0, i, "read", 256, false, nullptr, -1, nullptr}
        : i == 3 ? Sector{0, i, "short", 100, true, "short-data", 3, "length-not-nominal"}
                 : Sector{0, i, "skipped-present", 256, false, nullptr, -1, nullptr});
  }
  struct {
    const char* label;
    Bytes image;
    std::vector<Sector> sectors;
  } rows[] = {
      {"Sound", BuildImage({NoZeroDisk()}), sound_sectors},
      {"CountZero", BuildImage({zero}), zero_sectors},
      {"Short", BuildImage({shorter}), short_sectors},
      // Every reason by its own name: a case that ran on into the next one
      // would give that one's.
      {"NotOnTrack",
       BuildImage({no_r5}),
       {{0, 3, "read", 256, false, nullptr, -1, nullptr},
        {0, 4, "missing", 0, true, "not-on-track", -1, nullptr},
        {0, 5, "skipped-present", 256, false, nullptr, -1, nullptr}}},
      {"TrackNotRead",
       BuildImage({absent}),
       {{0, 0, "missing", 0, false, "track-not-read", -1, nullptr},
        {0, 7, "skipped-missing", 0, false, "track-not-read", -1, nullptr}}},
      {"OtherSizeCode",
       BuildImage({other}),
       {{0, 0, "missing", 0, false, "other-id", 0, nullptr},
        {0, 1, "missing", 0, true, "other-id", 1, nullptr},
        {0, 7, "skipped-missing", 0, false, "other-id", 7, nullptr}}},
      {"WalkBound",
       BuildImage({bound}),
       {{0, 3, "read", 256, false, nullptr, -1, nullptr},
        {0, 4, "missing", 0, true, "past-bound", -1, "track-walk-bound"},
        {0, 5, "skipped-missing", 0, false, "past-bound", -1, "track-walk-bound"},
        {1, 0, "missing", 0, false, "past-bound", -1, "track-walk-bound"}}},
      {"TracksNotExamined",
       BudgetSpentBeforeTracks29And30(),
       {{1, 2, "read", 256, false, nullptr, -1, nullptr},
        {1, 3, "missing", 0, true, "not-examined", -1, "check-budget"},
        {1, 4, "skipped-unknown", 0, false, "not-examined", -1, "check-budget"},
        {2, 0, "missing", 0, false, "not-examined", -1, "check-budget"}}},
      {"Cut",
       cut,
       {{2, 0, "read", 256, false, nullptr, -1, nullptr},
        {2, 1, "short", 12, true, "cut", 1, "record-cut"},
        {2, 2, "skipped-missing", 0, false, "cut", 2, "record-cut"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The JSON of tracks of 65536 records each runs past 16 MiB.
    RunLimits big;
    big.wall_seconds = 20;
    big.cpu_seconds = 20;
    big.file_bytes = uint64_t(128) << 20;
    const std::vector<Json> lines =
        JsonLines(Info({"--json", WriteImage(row.image)}, C_LOCALE, big).out);
    ASSERT_EQ(lines.size(), 1U);
    const Json& clusters = lines[0]["chain"]["clusters"];
    const Json& faults = lines[0]["faults"];
    for (const Sector& expected : row.sectors) {
      const std::string where =
          std::to_string(expected.cluster) + " sector " + std::to_string(expected.sector);
      ASSERT_GT(clusters.items.size(), size_t(expected.cluster)) << where;
      const Json& sectors = clusters[size_t(expected.cluster)]["sectors"];
      ASSERT_GT(sectors.items.size(), size_t(expected.sector)) << where;
      const Json& sector = sectors[size_t(expected.sector)];
      EXPECT_EQ(sector["fate"].text, expected.fate) << where;
      ExpectInt(sector["bytes"], expected.bytes, where);
      EXPECT_EQ(sector["ends_run"].type, Json::Type::BOOL) << where;
      EXPECT_EQ(sector["ends_run"].boolean, expected.ends_run) << where;
      ExpectName(sector["why"], expected.why, where);
      ExpectIndex(sector["record"], expected.record, where);
      if (expected.fault == nullptr) {
        EXPECT_TRUE(sector["fault"].IsNull()) << where;
      } else {
        ASSERT_TRUE(sector["fault"].integral) << where;
        ASSERT_LT(size_t(sector["fault"].integer), faults.items.size()) << where;
        const Json& fault = faults[size_t(sector["fault"].integer)];
        EXPECT_EQ(fault["code"].text, expected.fault) << where;
        // check-budget is the disk's fault; the others the cluster's track's.
        const bool of_disk = std::string(expected.fault) == "check-budget";
        ExpectIndex(fault["track"],
                    of_disk ? -1 : clusters[size_t(expected.cluster)]["track"].integer, where);
      }
    }
  }
}

// Disk names decoded from code page 932, their bytes in name_hex; a file
// name that is not UTF-8 (a Shift-JIS one) gets U+FFFD for each bad byte:
// every string is valid UTF-8, which the reader checks.
TEST_F(JsonTest, NamesAreValidUtf8) {
  std::vector<Disk> disks(2);
  disks[0].name = "\x83\x65\x83\x58\x83\x67\xb1 \"\\x41\x7f\x01";
  disks[1].name = "\x9b \x80\x85\x40\x81\x5c\x88";
  const std::string name = "\x83\x65\x83\x58\x83\x67.d88";
  WriteImage(BuildImage(disks), name);
  const ToolResult result = Info({"--json", name}, UTF8_LOCALE);
  const std::vector<Json> lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), size_t(1));
  EXPECT_EQ(lines[0]["image"].text, "\ufffde\ufffdX\ufffdg.d88");
  const Json& first = lines[0]["disks"][size_t(0)];
  EXPECT_EQ(first["name"].text, "\u30c6\u30b9\u30c8\uff71 \"\\x41\x7f\x01");
  EXPECT_EQ(first["name_hex"].text, "836583588367b120225c7834317f01");
  const Json& second = lines[0]["disks"][size_t(1)];
  EXPECT_EQ(second["name"].text, "\ufffd \ufffd\ufffd\u2015\ufffd");
  EXPECT_EQ(second["name_hex"].text,
            "9b2080854081"
            "5c88");
  // Control characters are escaped, never raw: the raw line has none.
  EXPECT_EQ(result.out.find('\x7f'), std::string::npos);
  EXPECT_EQ(result.out.find('\x01'), std::string::npos);
  EXPECT_NE(result.out.find("\\u007f\\u0001"), std::string::npos);
}

// ---- Names through every length of UTF-8 -------------------------------------

struct ImageNameCase {
  const char* label;
  const char* name;       // the file name's bytes (a prefix and ".d88" are added)
  const char* json_text;  // what "image" reads back as
  const char* check;      // how --check writes the name in C.UTF-8
};

// The first and last code point of each UTF-8 length, the lead bytes whose
// second byte is narrowed (E0, ED, F0, F4) on both sides of their bounds,
// C1 and the no-break space, and bytes that start no character.
const ImageNameCase IMAGE_NAME_CASES[] = {
    {"Tilde", "~", "~", "~"},
    {"Delete", "\x7f", "\x7f", "\\x7f"},
    {"FirstC1", "\xc2\x80", "\u0080", "\\u0080"},
    {"NextLine", "\xc2\x85", "\u0085", "\\u0085"},
    {"LastC1", "\xc2\x9f", "\u009f", "\\u009f"},
    {"NoBreakSpace", "\xc2\xa0", "\u00a0", "\\u00a0"},
    {"InvertedExclamation", "\xc2\xa1", "\u00a1", "\xc2\xa1"},
    {"LastOfTwoBytes", "\xdf\xbf", "\u07ff", "\xdf\xbf"},
    {"FirstOfThreeBytes", "\xe0\xa0\x80", "\u0800", "\xe0\xa0\x80"},
    {"OverlongThreeBytes", "\xe0\x9f\xbf", "\ufffd\ufffd\ufffd", "\\xe0\\x9f\\xbf"},
    {"BeforeSurrogates", "\xed\x9f\xbf", "\ud7ff", "\xed\x9f\xbf"},
    {"Surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd", "\\xed\\xa0\\x80"},
    {"AfterSurrogates", "\xee\x80\x80", "\ue000", "\xee\x80\x80"},
    {"LastOfThreeBytes", "\xef\xbf\xbf", "\uffff", "\xef\xbf\xbf"},
    {"FirstOfFourBytes", "\xf0\x90\x80\x80", "\U00010000", "\xf0\x90\x80\x80"},
    {"OverlongFourBytes", "\xf0\x8f\xbf\xbf", "\ufffd\ufffd\ufffd\ufffd", "\\xf0\\x8f\\xbf\\xbf"},
    {"Emoji", "\xf0\x9f\x92\xbe", "\U0001f4be", "\xf0\x9f\x92\xbe"},
    {"LastCodePoint", "\xf4\x8f\xbf\xbf", "\U0010ffff", "\xf4\x8f\xbf\xbf"},
    {"PastLastCodePoint", "\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd", "\\xf4\\x90\\x80\\x80"},
    {"OverlongTwoBytes", "\xc1\xbf", "\ufffd\ufffd", "\\xc1\\xbf"},
    {"CutShort", "\xe3\x81", "\ufffd\ufffd", "\\xe3\\x81"},
    {"Japanese", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "\u30c6\u30b9\u30c8",
     "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
    {"Backslash", "\\x0a", "\\x0a", "\\\\x0a"},
};

// --json gives every image name back as the same characters, whatever the
// length of their UTF-8, and U+FFFD for each byte of an ill-formed one; the
// escaped characters come as \u00XX, never raw.
TEST_F(InfoTest, JsonImageNamesAcrossUtf8Lengths) {
  std::vector<std::string> args = {"--json"};
  const Bytes image = BuildImage({Disk()});
  for (const ImageNameCase& row : IMAGE_NAME_CASES) {
    args.push_back(std::string("n") + row.name + ".d88");
    WriteImage(image, args.back());
  }
  const ToolResult result = Info(args, UTF8_LOCALE);
  const std::vector<Json> lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), std::size(IMAGE_NAME_CASES));
  for (size_t i = 0; i < lines.size(); ++i) {
    const ImageNameCase& row = IMAGE_NAME_CASES[i];
    EXPECT_EQ(lines[i]["image"].text, std::string("n") + row.json_text + ".d88") << row.label;
  }
  for (const char* raw : {"\x7f", "\xc2\x80", "\xc2\x85", "\xc2\x9f", "\xc2\xa0"}) {
    EXPECT_EQ(result.out.find(raw), std::string::npos) << "raw " << raw;
  }
  for (const char* escaped : {"\\u007f", "\\u0080", "\\u0085", "\\u009f", "\\u00a0"}) {
    EXPECT_NE(result.out.find(escaped), std::string::npos) << escaped;
  }
}

// --check in a UTF-8 locale writes an image's name as UTF-8, escaping only
// what could pass for something else: controls, C1, the no-break space, a
// backslash (else the name "\x0a" would read as a newline), and bytes that
// start no character. Each name is one run, bounded in time and output, so
// that a character the escaping does not step over fails at once.
TEST_F(InfoTest, CheckImageNamesInUtf8) {
  const Bytes image = BuildImage({Disk()});
  for (const ImageNameCase& row : IMAGE_NAME_CASES) {
    const std::string name = std::string("n") + row.name + ".d88";
    WriteImage(image, name);
    const ToolResult result = Info({"--check", name}, UTF8_LOCALE);
    EXPECT_EQ(result.out.substr(0, result.out.find(": ")), std::string("n") + row.check + ".d88")
        << row.label;
    EXPECT_FALSE(result.timed_out) << row.label;
  }
}

// The backslash in an image name is escaped in every locale, so that a
// name holding the text "\x0a" differs from one holding a newline.
TEST_F(InfoTest, BackslashInImageNameDiffersFromAnEscape) {
  const Bytes image = BuildImage({Disk()});
  WriteImage(image, "a\\x0ab.d88");
  WriteImage(image, "a\nb.d88");
  for (const char* locale : {C_LOCALE, UTF8_LOCALE}) {
    const ToolResult result = Info({"--check", "a\\x0ab.d88", "a\nb.d88"}, locale);
    EXPECT_EQ(result.out.substr(0, result.out.find(':')), "a\\\\x0ab.d88") << locale;
    EXPECT_NE(result.out.find("\na\\x0ab.d88: "), std::string::npos) << locale << result.out;
  }
}

// A locale the environment names but the system lacks (en_US.UTF-8 where
// only C.UTF-8 is installed) still tells the console's character set: its
// codeset. LC_ALL, then LC_CTYPE, then LANG, the first that is set and not
// empty, as the C library reads them.
TEST_F(InfoTest, LocaleNotInstalledFallsBackToItsCodeset) {
  std::vector<Disk> disks(1);
  disks[0].name = "\x83\x65\x83\x58\x83\x67";  // テスト
  const std::string image = WriteImage(BuildImage(disks));
  const std::string decoded = "name \"\u30c6\u30b9\u30c8\"";
  const std::string stored = "name \"\x83\x65\x83\x58\x83\x67\"";
  struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const std::string& expected;
  } rows[] = {
      {nullptr, nullptr, "xx_XX.UTF-8", decoded},
      {nullptr, nullptr, "xx_XX.utf8", decoded},
      {nullptr, nullptr, "xx_XX.UTF-8@euro", decoded},
      {nullptr, "xx_XX.UTF-8", "C", decoded},
      {"xx_XX.UTF-8", "C", "C", decoded},
      {"", nullptr, "xx_XX.UTF-8", decoded},
      {nullptr, nullptr, "xx_XX.ISO-8859-1", stored},
      {nullptr, nullptr, "xx_XX", stored},
      {nullptr, nullptr, "xx_XX.UTF-16", stored},
      {nullptr, "xx_XX.SJIS", "xx_XX.UTF-8", stored},
      {"xx_XX.EUC-JP", "xx_XX.UTF-8", "xx_XX.UTF-8", stored},
  };
  const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // The test process's own values, put back after.
  std::vector<std::pair<std::string, bool>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.emplace_back(value != nullptr ? value : "", value != nullptr);
  }
  for (const auto& row : rows) {
    const char* const values[] = {row.lc_all, row.lc_ctype, row.lang};
    std::string label;
    for (size_t i = 0; i < std::size(names); ++i) {
      if (values[i] == nullptr) {
        (void)unsetenv(names[i]);
      } else {
        (void)setenv(names[i], values[i], 1);
        label += std::string(names[i]) + "=" + values[i] + " ";
      }
    }
    const ToolResult result = RunTool(INFO, {"d88info", image}, dir_.path());
    EXPECT_NE(result.out.find(row.expected), std::string::npos) << label << result.out;
    EXPECT_EQ(result.status, 0) << label;
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i].second) {
      (void)setenv(names[i], saved[i].first.c_str(), 1);
    } else {
      (void)unsetenv(names[i]);
    }
  }
}

TEST(JsonReaderTest, RefusesWhatJsonRefuses) {
  for (const char* bad : {"{\"a\":1,}", "[1,2", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
                          "\"\x01\"", "\"\\ud800\"", "01", "{\"a\" 1}", "1 2", "tru"}) {
    Json value;
    std::string error;
    EXPECT_FALSE(ParseJson(bad, &value, &error)) << bad;
  }
  Json value;
  std::string error;
  ASSERT_TRUE(
      ParseJson(" {\"b\":[true,null,-1.5e2,\"\\u00e9\\ud83d\\ude00\"],\"a\":7} ", &value, &error))
      << error;
  EXPECT_EQ(value.Keys(), (Keys{"b", "a"}));
  EXPECT_EQ(value["a"].integer, 7);
  EXPECT_EQ(value["b"][size_t(2)].number, -150.0);
  EXPECT_EQ(value["b"][size_t(3)].text, "\u00e9\U0001f600");
}

}  // namespace
