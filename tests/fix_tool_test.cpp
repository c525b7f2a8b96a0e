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
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::MakeRecord;
using d88test::RunLimits;
using d88test::RunTool;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

const char* const FIX = D88FIX_PATH;

class FixTest : public ::testing::Test {
 protected:
  std::string WriteImage(const Bytes& bytes, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes));
    return path;
  }
  ToolResult Fix(const std::vector<std::string>& args, const RunLimits& limits = RunLimits()) {
    std::vector<std::string> argv = {"d88fix"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(FIX, argv, dir_.path(), limits);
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

Bytes Sound() {
  return BuildImage({d88test::ThreeClusterDisk()});
}

Bytes Faulty() {
  Disk disk = d88test::ThreeClusterDisk();
  disk.tracks[29][4].count = 0;
  return BuildImage({disk});
}

std::string LastLine(const std::string& text) {
  const size_t end = text.empty() ? 0 : text.size() - 1;
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(FixTest, SoundImageIsCopiedAndTheLastLineSaysSo) {
  const Bytes image = Sound();
  WriteImage(image);
  const ToolResult result = Fix({"image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "wrote out.d88: 1 disk, " + std::to_string(image.size()) +
                            " bytes; 0 mended, 0 recovered, 0 left\n");
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), image);
  EXPECT_EQ(Names(), (std::set<std::string>{"image.d88", "out.d88"}));
  struct stat info = {};
  ASSERT_EQ(stat(dir_.File("out.d88").c_str(), &info), 0);
  const mode_t mask = umask(0);
  (void)umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "a new OUTPUT gets the mode a new file gets";
}

TEST_F(FixTest, LogLinesInTheChecksStyle) {
  WriteImage(Faulty());
  const ToolResult result = Fix({"image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::istringstream lines(result.out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    all.push_back(line);
  }
  ASSERT_EQ(all.size(), 14U);
  EXPECT_EQ(all[0],
            "  record-count-zero (recovered), disk 0 track 29 record 4: a record no lookup found, "
            "kept whole: 256 data bytes that lookups now find");
  EXPECT_EQ(all[12],
            "  record-count-zero (mended), disk 0 track 29 record 4: count 0 -> 16, the records "
            "written");
  EXPECT_EQ(all[13], "wrote out.d88: 1 disk, 261808 bytes; 1 mended, 12 recovered, 0 left");
}

// --json: one object per entry, the check's codes, the same numbers.
TEST_F(FixTest, JsonLogHasOneObjectPerEntry) {
  WriteImage(Faulty());
  const ToolResult result = Fix({"--json", "image.d88", "out.d88"});
  EXPECT_EQ(result.status, 0);
  std::istringstream lines(result.out);
  std::string line;
  int recovered = 0;
  int mended = 0;
  while (std::getline(lines, line)) {
    d88test::Json json;
    std::string error;
    ASSERT_TRUE(d88test::ParseJson(line, &json, &error)) << line << ": " << error;
    EXPECT_EQ(json.Keys(), (std::vector<std::string>{"action", "code", "disk", "track", "record",
                                                     "before", "after", "bytes"}));
    EXPECT_EQ(json["code"].text, "record-count-zero");
    EXPECT_EQ(json["disk"].integer, 0);
    EXPECT_EQ(json["track"].integer, 29);
    if (json["action"].text == "recovered") {
      recovered += 1;
      EXPECT_EQ(json["bytes"].integer, 16 + 256);
    } else {
      mended += 1;
      EXPECT_EQ(json["action"].text, "mended");
      EXPECT_EQ(json["before"].integer, 0);
      EXPECT_EQ(json["after"].integer, 16);
    }
  }
  EXPECT_EQ(recovered, 12);
  EXPECT_EQ(mended, 1);
}

TEST_F(FixTest, DryRunWritesNothing) {
  WriteImage(Faulty());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run", "image.d88"},
        std::vector<std::string>{"--dry-run", "image.d88", "out.d88"}}) {
    const ToolResult result = Fix(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(LastLine(result.out),
              "dry run: would write 1 disk, 261808 bytes; 1 mended, 12 recovered, 0 left\n");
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
      EXPECT_EQ(result.status, 1) << output;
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
  EXPECT_EQ(refused.status, 1);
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
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "d88fix: cannot write folder: not a regular file: a directory\n");
  const ToolResult device = Fix({"--force", "image.d88", "/dev/null"});
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, "d88fix: cannot write /dev/null: not a regular file: a character device\n");
  const ToolResult no_folder = Fix({"image.d88", "missing/out.d88"});
  EXPECT_EQ(no_folder.status, 1);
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
    EXPECT_EQ(result.status, 1) << row.path;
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
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "d88fix: cannot write out.d88: File too large\n");
  EXPECT_EQ(Names(), std::set<std::string>{"image.d88"});
  // A replaced OUTPUT stays as it was.
  const Bytes old = {'o', 'l', 'd'};
  WriteImage(old, "out.d88");
  const ToolResult forced = Fix({"--force", "image.d88", "out.d88"}, small);
  EXPECT_EQ(forced.status, 1);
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
    std::string err;
  } rows[] = {
      {{"short.d88", "out.d88"}, "d88fix: short.d88: no disk header; nothing written\n"},
      {{"picture.png", "out.d88"}, "d88fix: picture.png: not a D88 image; nothing written\n"},
      {{"--disk=3", "three.d88", "out.d88"}, "d88fix: no disk 3: the image holds 3 disks\n"},
      {{"--disk=1", "inside.d88", "out.d88"},
       "d88fix: no disk 1: the scan read it from inside another disk's header or records\n"},
  };
  for (const auto& row : rows) {
    const ToolResult result = Fix(row.args);
    EXPECT_EQ(result.status, 1) << row.args[0];
    EXPECT_EQ(result.err, row.err);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.d88")));
  }
  const ToolResult second = Fix({"--disk=1", "three.d88", "out.d88"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(d88test::ReadFile(dir_.File("out.d88")), BuildImage({d88test::ThreeClusterDisk()}));
  EXPECT_EQ(Names(), (std::set<std::string>{"short.d88", "picture.png", "three.d88", "inside.d88",
                                            "out.d88"}));
}

}  // namespace
