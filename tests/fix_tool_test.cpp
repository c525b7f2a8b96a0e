// d88fix as a process in a fresh directory: its command line, its log and
// exit status, and the safety of OUTPUT: written whole or not at all, never
// over IMAGE, never over a file it was not asked to replace, and no
// temporary file left behind on any failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "d88_writer.h"
#include "json_reader.h"
#include "odd_images.h"
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::MakeRecord;
using d88test::RunLimits;
using d88test::RunTool;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

// The path is a macro set outside this source. RunTool and the hand-made child in the signal test
// both start the program from it.
const char* const FIX = D88FIX_PATH;

class FixTest : public ::testing::Test {
 protected:
  std::string WriteImage(const Bytes& bytes, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes));
    return path;
  }
  // Runs d88fix with `args` in `locale` (LC_ALL), stdout as `limits` say.
  ToolResult Fix(const std::vector<std::string>& args, const RunLimits& limits = RunLimits(),
                 const char* locale = "C") {
    std::vector<std::string> argv = {"d88fix"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)setenv("LC_ALL", locale, 1);  // the child inherits it
    ToolResult result = RunTool(FIX, argv, dir_.path(), limits);
    (void)unsetenv("LC_ALL");
    return result;
  }
  // The names in the test's directory: a temporary file left behind shows.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  d88test::TempDir dir_;
};

// Built anew on each call. Tests compare the result of one call with a file made from another, so
// the builder has to give the same bytes each time.
Bytes Sound() {
  return BuildImage({d88test::ThreeClusterDisk()});
}

Bytes Faulty() {
  Disk disk = d88test::ThreeClusterDisk();
  // With the count at 0, lookups miss this record and those after it. The track holds 16 records,
  // so indexes 4 to 15 give the 12 recovered entries expected below, and the count itself gives
  // the one mended.
  disk.tracks[29][4].count = 0;
  return BuildImage({disk});
}

// A disk whose only track is 0, holding `records`.
Disk OneTrack(std::vector<d88test::Record> records) {
  Disk disk;
  disk.tracks[0] = std::move(records);
  return disk;
}

// Returns the last line with its newline. For "a\nb\n", `end` is 3, the search starts at 2 and
// finds the newline at 1, and "b\n" comes back. Starting before the final newline keeps that one
// from being found. Without an earlier newline the whole text is returned, and empty text gives an
// empty string.
std::string LastLine(const std::string& text) {
  const size_t end = text.empty() ? 0 : text.size() - 1;
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    all.push_back(line);
  }
  return all;
}

TEST_F(FixTest, SoundImageIsCopiedAndTheLastLineSaysSo) {
  const Bytes image = Sound();
  WriteImage(image);
  const ToolResult result = Fix({"image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "wrote out.d88: 1 disk, " + std::to_string(image.size()) +
                            " bytes; 0 mended, 0 recovered, 0 left, 0 orphans\n");
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), image);
  EXPECT_EQ(Names(), (std::set<std::string>{"image.d88", "out.d88"}));
  struct stat info = {};
  ASSERT_EQ(stat(dir_.File("out.d88").c_str(), &info), 0);
  const mode_t mask = umask(0);
  (void)umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "a new OUTPUT gets the mode a new file gets";
}

// Each line names its place as a collector would: the disk, the track with
// its C and H, the sectors by R, their number and their bytes, grouped by
// thousands; a run of R with an en dash where the console decodes UTF-8.
TEST_F(FixTest, LogLinesInACollectorsWords) {
  WriteImage(Faulty());
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const bool utf8 = std::string(locale) == "C.UTF-8";
    const ToolResult result = Fix({"--force", "image.d88", "out.d88"}, RunLimits(), locale);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{
                  "  record-count-zero (mended), disk 0 track 29 (C14 H1): R5's count 0 -> 16, "
                  "the records the track holds now",
                  std::string("  orphan-record (recovered), disk 0 track 29 (C14 H1): R5") +
                      (utf8 ? "\xE2\x80\x93" : "-") +
                      "R16 (12 sectors, 3,072 bytes) recovered from after the walk's end at "
                      "offset 127,984",
                  "wrote out.d88: 1 disk, 261808 bytes; 1 mended, 12 recovered, 0 left, 0 "
                  "orphans"}));
  }
}

// --json: one object per change, with the sector's C, H, R and N and the
// bytes it moved, then the summary.
TEST_F(FixTest, JsonLogHasOneObjectPerChangeAndASummary) {
  WriteImage(Faulty());
  const ToolResult result = Fix({"--json", "image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3U) << result.out;
  const std::vector<std::string> keys = {"action", "code",  "disk",  "track",  "record",  "c",
                                         "h",      "r",     "n",     "r_last", "sectors", "offset",
                                         "before", "after", "bytes", "detail"};
  std::vector<d88test::Json> entries;
  for (const std::string& line : lines) {
    d88test::Json json;
    std::string error;
    ASSERT_TRUE(d88test::ParseJson(line, &json, &error)) << line << ": " << error;
    entries.push_back(json);
  }
  EXPECT_EQ(entries[0].Keys(), keys);
  EXPECT_EQ(entries[0]["code"].text, "record-count-zero");
  EXPECT_EQ(entries[0]["action"].text, "mended");
  EXPECT_EQ(entries[0]["r"].integer, 5);
  EXPECT_EQ(entries[0]["before"].integer, 0);
  EXPECT_EQ(entries[0]["after"].integer, 16);
  const d88test::Json& recovered = entries[1];
  EXPECT_EQ(recovered.Keys(), keys);
  EXPECT_EQ(recovered["action"].text, "recovered");
  EXPECT_EQ(recovered["code"].text, "orphan-record");
  EXPECT_EQ(recovered["disk"].integer, 0);
  EXPECT_EQ(recovered["track"].integer, 29);
  EXPECT_TRUE(recovered["record"].IsNull());
  EXPECT_EQ(recovered["c"].integer, 14);
  EXPECT_EQ(recovered["h"].integer, 1);
  EXPECT_EQ(recovered["r"].integer, 5);
  EXPECT_EQ(recovered["n"].integer, 1);
  EXPECT_EQ(recovered["r_last"].integer, 16);
  EXPECT_EQ(recovered["sectors"].integer, 12);
  EXPECT_EQ(recovered["offset"].integer, 688 + 29 * 16 * 272 + 4 * 272);
  EXPECT_EQ(recovered["bytes"].integer, 12 * 256);
  EXPECT_EQ(recovered["detail"].text,
            "R5\u2013R16 (12 sectors, 3,072 bytes) recovered from after the walk's end at offset "
            "127,984");
  EXPECT_EQ(lines[2],
            "{\"summary\":true,\"mended\":1,\"recovered\":12,\"left\":0,\"orphans\":0,\"exit\":0}");
}

TEST_F(FixTest, DryRunWritesNothingAndSaysWould) {
  WriteImage(Faulty());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run", "image.d88"},
        std::vector<std::string>{"--dry-run", "image.d88", "out.d88"}}) {
    const ToolResult result = Fix(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(LastLine(result.out),
              "dry run: would write 1 disk, 261808 bytes; 1 mended, 12 recovered, 0 left, 0 "
              "orphans\n");
    EXPECT_EQ(Names(), std::set<std::string>{"image.d88"});
  }
}

TEST_F(FixTest, UsageErrorsHelpAndVersion) {
  WriteImage(Sound());
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } usage[] = {
      {{}, "no image given"},
      {{"image.d88"}, "no output given"},
      {{"image.d88", "a", "b"}, "more than an image and an output: b"},
      {{"--disk=x", "image.d88", "out.d88"}, "not a disk index: x"},
      {{"--disk"}, "--disk needs a disk index"},
      {{"--bogus", "image.d88", "out.d88"}, "unknown option --bogus"},
      {{"--json=1", "image.d88", "out.d88"}, "unknown option --json=1"},
      {{"-z", "image.d88", "out.d88"}, "unknown option -z"},
      // A short option past ASCII is named whole, not as the argument before it.
      {{"-\xC3\xA9", "image.d88", "out.d88"}, "unknown option -\xC3\xA9"},
      {{"--disk=1", "--disk=2", "image.d88", "out.d88"}, "--disk given twice"},
  };
  for (const auto& row : usage) {
    const ToolResult result = Fix(row.args);
    EXPECT_EQ(result.status, 2) << row.first_line;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "d88fix: " + row.first_line +
                              "\nUsage: d88fix [OPTION]... IMAGE OUTPUT\n"
                              "       d88fix --dry-run [OPTION]... IMAGE [OUTPUT]\n");
  }
  const ToolResult help = Fix({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: d88fix", 0), 0U);
  EXPECT_EQ(help.err, "");
  const ToolResult version = Fix({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("d88fix ") + D88_VERSION + "\n");
  EXPECT_EQ(Names(), std::set<std::string>{"image.d88"});
}

// OUTPUT that is IMAGE, by its path, a symbolic link or a hard link, is
// refused, --force or not; IMAGE keeps its bytes.
TEST_F(FixTest, OutputThatIsTheImageIsRefused) {
  const Bytes image = Faulty();
  WriteImage(image);
  ASSERT_EQ(symlink("image.d88", dir_.File("symlink.d88").c_str()), 0);
  ASSERT_EQ(link(dir_.File("image.d88").c_str(), dir_.File("hardlink.d88").c_str()), 0);
  for (const char* output : {"image.d88", "./image.d88", "symlink.d88", "hardlink.d88"}) {
    for (const bool force : {false, true}) {
      std::vector<std::string> args = {"image.d88", output};
      if (force) {
        args.insert(args.begin(), "--force");
      }
      const ToolResult result = Fix(args);
      EXPECT_EQ(result.status, 2) << output;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string("d88fix: cannot write ") + output +
                                ": it is the image being read; not overwritten\n");
      EXPECT_EQ(d88test::ReadFile(dir_.File("image.d88")), image);
    }
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"image.d88", "symlink.d88", "hardlink.d88"}));
}

TEST_F(FixTest, ExistingOutputNeedsForce) {
  WriteImage(Sound());
  const Bytes old = {'o', 'l', 'd'};
  WriteImage(old, "out.d88");
  ASSERT_EQ(chmod(dir_.File("out.d88").c_str(), 0640), 0);
  const ToolResult refused = Fix({"image.d88", "out.d88"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "d88fix: cannot write out.d88: it exists; --force replaces it\n");
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), old);

  const ToolResult forced = Fix({"--force", "image.d88", "out.d88"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), Sound());
  struct stat info = {};
  ASSERT_EQ(stat(dir_.File("out.d88").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640U) << "a replaced OUTPUT keeps its mode";
  EXPECT_EQ(Names(), (std::set<std::string>{"image.d88", "out.d88"}));
}

TEST_F(FixTest, OutputThatIsNoRegularFileIsRefused) {
  WriteImage(Sound());
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0700), 0);
  const ToolResult folder = Fix({"--force", "image.d88", "folder"});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "d88fix: cannot write folder: not a regular file: a directory\n");
  const ToolResult device = Fix({"--force", "image.d88", "/dev/null"});
  EXPECT_EQ(device.status, 2);
  EXPECT_EQ(device.err, "d88fix: cannot write /dev/null: not a regular file: a character device\n");
  const ToolResult no_folder = Fix({"image.d88", "missing/out.d88"});
  EXPECT_EQ(no_folder.status, 2);
  EXPECT_EQ(no_folder.err.rfind("d88fix: cannot write missing/out.d88: ", 0), 0U) << no_folder.err;
  EXPECT_EQ(Names(), (std::set<std::string>{"image.d88", "folder"}));
}

// A FIFO or a device as IMAGE is refused as d88info refuses it, before
// anything could wait on it.
TEST_F(FixTest, ImageThatIsNoRegularFileIsRefused) {
  const d88test::UnseekableImages unseekable(dir_.path(), Sound());
  ASSERT_TRUE(unseekable.ready());
  const std::string lonely = dir_.File("no-writer");
  ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } rows[] = {
      {unseekable.FifoPath(), "not a regular file: a FIFO or pipe"},
      {lonely, "not a regular file: a FIFO or pipe"},
      {"/dev/zero", "not a regular file: a character device"},
      {dir_.path(), "not a regular file: a directory"},
      {dir_.File("missing.d88"), "No such file or directory"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Fix({row.path, "out.d88"});
    EXPECT_EQ(result.status, 2) << row.path;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "d88fix: cannot open " + row.path + ": " + row.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.d88")));
  }
}

// A file-size limit met mid-write: the write fails, and neither OUTPUT nor
// the temporary file is left.
TEST_F(FixTest, AFileSizeLimitLeavesNothingBehind) {
  WriteImage(Faulty());
  RunLimits small;
  small.file_bytes = 100000;  // the output takes 261,808 bytes
  const ToolResult result = Fix({"image.d88", "out.d88"}, small);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "d88fix: cannot write out.d88: File too large\n");
  EXPECT_EQ(Names(), std::set<std::string>{"image.d88"});
  // A replaced OUTPUT stays as it was.
  const Bytes old = {'o', 'l', 'd'};
  WriteImage(old, "out.d88");
  const ToolResult forced = Fix({"--force", "image.d88", "out.d88"}, small);
  EXPECT_EQ(forced.status, 2);
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), old);
  EXPECT_EQ(Names(), (std::set<std::string>{"image.d88", "out.d88"}));
}

// A log that cannot be written (a closed or a full stdout) ends every run
// the same way, the sound image's too, whose whole log is its last line:
// exit 2, no OUTPUT, no temporary.
TEST_F(FixTest, ALogThatCannotBeWrittenLeavesNothing) {
  WriteImage(Sound(), "sound.d88");
  WriteImage(Faulty(), "faulty.d88");
  WriteImage(Bytes(2000, 0x41), "picture.png");
  const std::set<std::string> inputs = {"sound.d88", "faulty.d88", "picture.png"};
  const struct {
    std::vector<std::string> args;
    bool closed;  // else full
  } rows[] = {
      {{"sound.d88", "out.d88"}, true},
      {{"faulty.d88", "out.d88"}, true},
      {{"--json", "faulty.d88", "out.d88"}, true},
      {{"--dry-run", "faulty.d88"}, true},
      {{"picture.png", "out.d88"}, true},
      {{"--version"}, true},
      {{"sound.d88", "out.d88"}, false},
      {{"faulty.d88", "out.d88"}, false},
      {{"--force", "sound.d88", "faulty.d88"}, false},
      {{"--dry-run", "sound.d88"}, false},
      {{"--help"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + (row.closed ? " >&-" : " >/dev/full"));
    RunLimits limits;
    if (row.closed) {
      limits.stdout_closed = true;
    } else {
      limits.stdout_path = "/dev/full";
    }
    const Bytes faulty = d88test::ReadFile(dir_.File("faulty.d88"));
    const ToolResult result = Fix(row.args, limits);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("d88fix: cannot write standard output: ") +
                              (row.closed ? "Bad file descriptor" : "No space left on device") +
                              "\n");
    EXPECT_EQ(Names(), inputs);
    EXPECT_EQ(d88test::ReadFile(dir_.File("faulty.d88")), faulty);
  }
}

// While OUTPUT is written it is a temporary beside it, named after it
// (.OUTPUT.d88fix-XXXXXX); a signal that ends the run (SIGINT, SIGTERM,
// SIGHUP) removes it first, and the run ends as the signal ends it. The run
// is held mid-mend by its log, more than its stdout pipe holds.
TEST_F(FixTest, ASignalEndsTheRunAndRemovesTheTemporary) {
  Disk disk = d88test::ThreeClusterDisk();
  for (int32_t track = 2; track < 60; ++track) {
    disk.tracks[track][4].count = 0;
  }
  WriteImage(BuildImage({disk}));
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    d88test::HeldRun run(FIX, {"d88fix", "image.d88", "out.d88"}, dir_.path(),
                         d88test::HeldRun::STDOUT);
    ASSERT_TRUE(run.started());
    EXPECT_NE(run.ReadLine(), "");
    std::set<std::string> names = Names();
    ASSERT_EQ(names.size(), 2U);
    names.erase("image.d88");
    EXPECT_EQ(d88test::TemporaryTarget(*names.begin(), "d88fix"), "out.d88") << *names.begin();
    run.Send(number);
    (void)run.ReadRest();
    EXPECT_EQ(run.Wait(), -number);
    EXPECT_EQ(Names(), std::set<std::string>{"image.d88"});
  }
}

// Nothing is written for what is no D88 image (exit 1, --assume-d88 named
// as the way on), and a disk index that names no disk is a usage of the
// image's own numbers (exit 2), however large: no temporary is left.
TEST_F(FixTest, NothingWrittenForWhatIsNoImageOrNoSuchDisk) {
  WriteImage(Bytes(300, 0), "short.d88");
  Bytes png(2000, 0x41);
  png[0] = 0x89;
  WriteImage(png, "picture.png");
  WriteImage(BuildImage({d88test::ThreeClusterDisk(), d88test::ThreeClusterDisk(),
                         d88test::ThreeClusterDisk()}),
             "three.d88");
  Disk inside = d88test::ThreeClusterDisk();
  inside.size_field = 100;  // the scan's next "disk" lies inside this one's header
  WriteImage(BuildImage({inside}), "inside.d88");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {{"short.d88", "out.d88"}, 1, "d88fix: short.d88: no disk header; nothing written\n"},
      {{"picture.png", "out.d88"},
       1,
       "d88fix: picture.png: not a D88 image; nothing written (--assume-d88 mends it as one)\n"},
      {{"--disk=3", "three.d88", "out.d88"}, 2, "d88fix: no disk 3: the image holds 3 disks\n"},
      {{"--disk=99999999999", "three.d88", "out.d88"},
       2,
       "d88fix: no disk 99999999999: the image holds 3 disks\n"},
      {{"--disk=1", "inside.d88", "out.d88"},
       2,
       "d88fix: no disk 1: the scan read it from inside another disk's header or records\n"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Fix(row.args);
    EXPECT_EQ(result.status, row.status) << row.args[0];
    EXPECT_EQ(result.err, row.err);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.d88")));
    EXPECT_EQ(Names().size(), 4U) << "no temporary is left";
  }
  const ToolResult second = Fix({"--disk=1", "three.d88", "out.d88"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), BuildImage({d88test::ThreeClusterDisk()}));
  EXPECT_EQ(Names(), (std::set<std::string>{"short.d88", "picture.png", "three.d88", "inside.d88",
                                            "out.d88"}));
  // Assumed an image, the PNG is mended as one.
  const ToolResult assumed = Fix({"--assume-d88", "--force", "picture.png", "out.d88"});
  EXPECT_EQ(assumed.status, 0) << assumed.out;
  EXPECT_EQ(assumed.err, "");
}

// The exit status says what is left: 0 when the output checks with no
// error, 1 when errors are left (listed as left) or nothing is written for
// no image, 2 for usage and I/O; --dry-run exits as the write would.
TEST_F(FixTest, ExitStatusSaysWhatIsLeft) {
  WriteImage(Sound(), "sound.d88");
  WriteImage(Faulty(), "faulty.d88");
  // A track of 256 records, whose count of 256 reads as written high byte
  // first: the one error a record count can leave.
  std::vector<d88test::Record> records;
  records.reserve(256);
  for (int32_t k = 0; k < 256; ++k) {
    records.push_back(MakeRecord(0, 0, k, 0, 128, k));
  }
  Disk big = OneTrack(records);
  WriteImage(BuildImage({big}), "big.d88");
  WriteImage(d88test::BudgetSpentBeforeChainImage(), "budget.d88");
  Disk protected_disk = d88test::ThreeClusterDisk();
  protected_disk.write_protect = 0x10;
  WriteImage(BuildImage({protected_disk}), "notes.d88");
  const struct {
    std::string image;
    int status;
    std::string tail;  // the summary's end
  } rows[] = {
      {"sound.d88", 0, "0 mended, 0 recovered, 0 left, 0 orphans"},
      {"faulty.d88", 0, "1 mended, 12 recovered, 0 left, 0 orphans"},
      {"notes.d88", 0, "0 mended, 0 recovered, 1 left, 0 orphans"},
      {"big.d88", 1, "0 mended, 0 recovered, 1 left, 0 orphans; 1 error left"},
      {"budget.d88", 1, "; 1 disk not examined whole"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.image);
    for (const bool dry_run : {true, false}) {
      std::vector<std::string> args = {"--force", row.image, "out.d88"};
      if (dry_run) {
        args.insert(args.begin(), "--dry-run");
      }
      const ToolResult result = Fix(args);
      EXPECT_EQ(result.status, row.status) << result.out;
      const std::string last = LastLine(result.out);
      EXPECT_EQ(last.substr(last.size() - row.tail.size() - 1), row.tail + "\n");
      EXPECT_EQ(last.rfind(dry_run ? "dry run: would write " : "wrote out.d88: ", 0), 0U);
    }
    const ToolResult json = Fix({"--json", "--force", row.image, "out.d88"});
    EXPECT_EQ(json.status, row.status);
    EXPECT_NE(LastLine(json.out).find("\"exit\":" + std::to_string(row.status) + "}"),
              std::string::npos)
        << json.out;
  }
  const ToolResult refused = Fix({"--json", "missing.d88", "out.d88"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(
      refused.out,
      "{\"summary\":true,\"mended\":0,\"recovered\":0,\"left\":0,\"orphans\":0,\"exit\":2}\n");
}

// Orphans no track takes are counted, and with --orphans=DIR saved, each
// as DIR/orphan-OFFSET-CcHhRrNn.bin with its data bytes; an orphan's file
// that exists is replaced with --force only.
TEST_F(FixTest, OrphansNoTrackTakesAreSaved) {
  Disk disk = d88test::ThreeClusterDisk();
  std::vector<d88test::Record>& track = disk.tracks[29];
  d88test::Record off = MakeRecord(14, 5, 1, 1, 256, 99);  // H5: no track
  for (d88test::Record& record : track) {
    record.count = 16;
  }
  off.count = 16;
  track.push_back(off);
  const Bytes image = BuildImage({disk});
  WriteImage(image);
  // After track 29's 16 records.
  const std::string name =
      "orphan-" + std::to_string(688 + 29 * 16 * 272 + 16 * 272) + "-C14H5R1N1.bin";
  const ToolResult dry = Fix({"--dry-run", "--orphans=saved", "image.d88"});
  EXPECT_EQ(dry.status, 0);
  const std::string line =
      "  orphan-record (orphan), disk 0 track 29 (C14 H1): C14 H5 R1 N1 (1 sector, 256 bytes) at "
      "offset 131,248, which no read reaches: its C and H give no track; not written";
  EXPECT_NE(dry.out.find(line + "; would be saved as saved/" + name + "\n"), std::string::npos)
      << dry.out;
  EXPECT_EQ(LastLine(dry.out),
            "dry run: would write 1 disk, 261808 bytes; 0 mended, 0 recovered, 0 left, 1 "
            "orphan\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("saved")));

  const ToolResult saved = Fix({"--orphans=saved", "image.d88", "out.d88"});
  EXPECT_EQ(saved.status, 0);
  EXPECT_NE(saved.out.find(line + "; saved as saved/" + name + "\n"), std::string::npos)
      << saved.out;
  EXPECT_EQ(d88test::ReadFile(dir_.File("saved/" + name)), d88test::Pattern(99, 256));
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), BuildImage({d88test::ThreeClusterDisk()}));

  // Again: the orphan's file is there, and is not replaced without --force.
  const ToolResult again = Fix({"--orphans=saved", "--force", "image.d88", "out2.d88"});
  EXPECT_EQ(again.status, 0);
  std::filesystem::remove(dir_.File("out3.d88"));
  const ToolResult kept = Fix({"--orphans=saved", "image.d88", "out3.d88"});
  EXPECT_EQ(kept.status, 2);
  EXPECT_EQ(kept.err, "d88fix: cannot write saved/" + name + ": it exists; --force replaces it\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out3.d88"))) << "nothing is written";
  // JSON names the file.
  const ToolResult json = Fix({"--json", "--dry-run", "--orphans=saved", "image.d88"});
  EXPECT_NE(json.out.find("\"saved\":\"saved/" + name + "\"}"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"orphans\":1,\"exit\":0}"), std::string::npos);
}

// The output's bytes where the mend writes them: --writable clears the
// write-protect byte and nothing else, on a disk copied and on one laid out
// anew; a record cut by the file's end keeps the bytes the file holds, then
// zeros, and reads as a data CRC error (0xB0).
TEST_F(FixTest, ExactBytesForWritableAndACutRecord) {
  Disk locked = d88test::ThreeClusterDisk();
  locked.write_protect = 0x10;
  WriteImage(BuildImage({locked}), "locked.d88");
  Disk locked_faulty = locked;
  locked_faulty.tracks[29][4].count = 0;
  WriteImage(BuildImage({locked_faulty}), "locked_faulty.d88");
  const Bytes unlocked = BuildImage({d88test::ThreeClusterDisk()});
  for (const char* image : {"locked.d88", "locked_faulty.d88"}) {
    SCOPED_TRACE(image);
    const ToolResult result = Fix({"--writable", "--force", image, "out.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("  write-protected (mended), disk 0: write-protect byte 0x10 -> "
                              "0x00\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), unlocked);
  }

  Bytes cut = BuildImage({d88test::ThreeClusterDisk()});
  const size_t track_40 = 688 + 40 * 16 * 272;
  cut.resize(track_40 + size_t(2 * 272 + 16 + 100));  // 100 bytes into R3's data
  WriteImage(cut, "cut.d88");
  const ToolResult result = Fix({"--force", "cut.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  record-cut (mended), disk 0 track 40 (C20 H0): R3: 100 of 256 data "
                            "bytes held; 156 zero bytes added, FDC status 0x00 -> 0xb0\n"),
            std::string::npos)
      << result.out;
  Disk expected = d88test::ThreeClusterDisk();
  for (int32_t t = 41; t < 60; ++t) {
    expected.tracks.erase(t);
  }
  expected.tracks[40].resize(3);
  std::fill(expected.tracks[40][2].data.begin() + 100, expected.tracks[40][2].data.end(),
            uint8_t(0));
  expected.tracks[40][2].status = 0xB0;
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), BuildImage({expected}));
}

// The log's numbers: exact copies dropped are counted by sectors and data
// bytes, in the line and in JSON.
TEST_F(FixTest, TheLogCountsTheBytesOfCopies) {
  Disk disk = d88test::ThreeClusterDisk();
  std::vector<d88test::Record>& track = disk.tracks[31];
  for (int32_t k = 0; k < 2500; ++k) {
    track.insert(track.begin() + 6, track[5]);
  }
  WriteImage(BuildImage({disk}));
  const ToolResult result = Fix({"image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  duplicate-record (mended), disk 0 track 31 (C15 H1): (2500 sectors, "
                            "640,000 bytes) exact copies of earlier records, the first R6, "
                            "dropped: 2,516 records -> 16\n"),
            std::string::npos)
      << result.out.substr(0, 2000);
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), BuildImage({d88test::ThreeClusterDisk()}));
  const ToolResult json = Fix({"--json", "--dry-run", "image.d88"});
  EXPECT_NE(
      json.out.find("\"sectors\":2500,\"offset\":" + std::to_string(688 + 31 * 16 * 272 + 6 * 272) +
                    ",\"before\":2516,\"after\":16,\"bytes\":640000,"),
      std::string::npos)
      << json.out.substr(0, 2000);
}

// Bytes after the last disk are dropped, and logged with their count, also
// on an image of more faults than the check's report keeps.
TEST_F(FixTest, TrailingBytesGoOnceTheFaultListIsFull) {
  Disk disk;
  for (int32_t k = 0; k < 4200; ++k) {
    // Data seeded so that no record is a copy of an earlier one.
    disk.tracks[0].push_back(MakeRecord(0, 0, k & 0xFF, 0, 128, k >> 8));
    disk.tracks[0].back().status = k % 2 == 0 ? 0xB0 : 0xE0;
  }
  Bytes image = BuildImage({disk});
  const Bytes mended = image;
  image.resize(image.size() + 4096, 0);
  WriteImage(image);
  const ToolResult result = Fix({"image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  trailing-bytes (mended), file: 4,096 bytes after the last disk, "
                            "which hold no disk: dropped\n"),
            std::string::npos);
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), mended);
}

// A name with control bytes is printed escaped, as d88info prints it.
TEST_F(FixTest, NamesWithControlBytesAreEscaped) {
  const std::string name = "new\nline\x01.d88";
  WriteImage(Sound(), name);
  const ToolResult result = Fix({name, "out\x1b.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "wrote out\\x1b.d88: 1 disk, 261808 bytes; 0 mended, 0 recovered, 0 left, 0 orphans\n");
  const ToolResult refused = Fix({name, "out\x1b.d88"});
  EXPECT_EQ(refused.err, "d88fix: cannot write out\\x1b.d88: it exists; --force replaces it\n");
  WriteImage(Bytes(300, 0), "bad\x07.d88");
  const ToolResult bad = Fix({"bad\x07.d88", "x.d88"});
  EXPECT_EQ(bad.err, "d88fix: bad\\x07.d88: no disk header; nothing written\n");
}

}  // namespace
