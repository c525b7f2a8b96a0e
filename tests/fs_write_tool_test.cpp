// d88fs format, put, rm, mkdir and boot run as processes: what each writes
// and says, its exit status, and what every write keeps: a refusal leaves
// the image byte for byte and no temporary, only the sectors a change needs
// differ, the image's mode stays, d88info --check finds nothing new, and
// the same build gives the same image twice.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "d88_writer.h"
#include "fs_images.h"
#include "tool_run.h"

namespace {

using d88test::Pattern;
using d88test::ReadFile;
using d88test::RunTool;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

const char* const TOOL = D88FS_PATH;
const char* const INFO = D88INFO_PATH;

// The names in a folder, "." and ".." left out.
std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    return names;
  }
  for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class FsWriteToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A build's fixed time, so that dates are known; every test that wants
    // the files' own times unsets it.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // 2023-11-14 22:13:20 UTC
    setenv("TZ", "UTC0", 1);
  }
  void TearDown() override {
    unsetenv("SOURCE_DATE_EPOCH");
    unsetenv("TZ");
  }

  ToolResult Run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "d88fs");
    return RunTool(TOOL, arguments, dir_.path());
  }

  // Runs a command that must succeed silently.
  void Ok(const std::vector<std::string>& arguments) const {
    const ToolResult result = Run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  std::string File(const std::string& name, const Bytes& bytes) const {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes));
    return path;
  }

  Bytes Image() const { return ReadFile(dir_.File("disk.d88")); }

  std::string Listing() const {
    const ToolResult listed = Run({"ls", "disk.d88"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return listed.out;
  }

  d88test::TempDir dir_;
};

// Every FAT12 kind: format writes it, ls names its file system.
TEST_F(FsWriteToolTest, FormatMakesEachFat12Kind) {
  struct Case {
    const char* kind;
    const char* listed;
    size_t size;
    int32_t free;  // bytes: the data area's clusters
  };
  const Case cases[] = {
      {"fat12-2hd", "fat12", 0x2B0 + 1232 * (16 + 1024), 1221 * 1024},
      {"fat12-2hd-1440", "fat12", 0x2B0 + 2880 * (16 + 512), 2847 * 512},
      {"fat12-2dd-720", "fat12", 0x2B0 + 1440 * (16 + 512), 713 * 1024},
      {"fat12-2dd-640", "fat12", 0x2B0 + 1280 * (16 + 512), 634 * 1024},
      {"fat12-2d", "fat12", 0x2B0 + 720 * (16 + 512), 354 * 1024},
      {"fat12-human68k", "fat12-human68k", 0x2B0 + 1232 * (16 + 1024), 1221 * 1024},
  };
  for (const Case& c : cases) {
    Ok({"format", std::string("--fs=") + c.kind, "--force", "--name=BLANK", "disk.d88"});
    const Bytes image = Image();
    EXPECT_EQ(image.size(), c.size) << c.kind;
    EXPECT_EQ(std::string(image.begin(), image.begin() + 6), std::string("BLANK\0", 6));
    EXPECT_EQ(Listing(), std::string("disk.d88: disk 0: ") + c.listed +
                             "\n  volume has no label, " + std::to_string(c.free) + " bytes free\n")
        << c.kind;
  }
}

// Every kind: format writes it, ls names its file system, a file put reads
// back through get (FAT12: its bytes; the 8-bit BASICs: its bytes, then
// 0x00 to the end of a sector), d88info --check finds nothing, and mkdir
// is refused where the file system has no folders.
TEST_F(FsWriteToolTest, EveryKindTakesAFileAndGivesItBack) {
  struct Case {
    const char* kind;
    const char* listed;
    bool exact;    // get gives the bytes alone
    bool folders;  // mkdir makes one
    bool files;    // put is taken at all
  };
  const Case cases[] = {
      {"fat12-2hd", "fat12", true, true, true},
      {"fat12-2hd-1440", "fat12", true, true, true},
      {"fat12-2dd-720", "fat12", true, true, true},
      {"fat12-2dd-640", "fat12", true, true, true},
      {"fat12-2d", "fat12", true, true, true},
      {"fat12-human68k", "fat12-human68k", true, true, true},
      {"n88-2d", "n88-2d", false, false, true},
      {"n88-2dd", "n88-2dd", false, false, true},
      {"n88-2hd", "n88-2hd", false, false, true},
      {"nec-1d", "nec-1d", false, false, true},
      {"hu-basic-2d", "hu-basic-2d", true, false, true},
      {"f-basic-2d", "f-basic-2d", false, false, true},
      {"blank-2d", "blank", false, false, false},
      {"blank-2hd", "blank", false, false, false},
  };
  const Bytes data = Pattern(7, 1000);
  File("data.bin", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string image = std::string(c.kind) + ".d88";
    Ok({"format", std::string("--fs=") + c.kind, image});
    const ToolResult fresh = RunTool(INFO, {"d88info", "--check", image}, dir_.path());
    const ToolResult listed = Run({"ls", image});
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), image + ": disk 0: " + c.listed);
    const ToolResult put = Run({"put", image, "data.bin", "--as=DATA"});
    EXPECT_EQ(put.status, c.files ? 0 : 1) << put.err;
    const ToolResult made = Run({"mkdir", image, "DIR"});
    EXPECT_EQ(made.status, c.folders ? 0 : 1) << made.err;
    if (!c.folders) {
      EXPECT_EQ(made.err, "d88fs: " + image + ": DIR: " + c.listed + " has no folders\n");
    }
    // What d88info --check finds in the fresh disk (n88-2hd's FM track 0 is
    // a note), and nothing more after the writes.
    const ToolResult check = RunTool(INFO, {"d88info", "--check", image}, dir_.path());
    EXPECT_EQ(check.out, fresh.out);
    EXPECT_EQ(check.status, 0);
    EXPECT_TRUE(fresh.out == image + ": ok\n" || fresh.out.find(": 0 errors") != std::string::npos)
        << fresh.out;
    if (!c.files) {
      continue;
    }
    const std::string out = std::string("out-") + c.kind;
    const ToolResult got = Run({"get", image, out});
    ASSERT_EQ(got.status, 0) << got.err;
    const Bytes back = ReadFile(dir_.File(out + "/disk0/DATA"));
    if (c.exact) {
      EXPECT_TRUE(back == data);
      continue;
    }
    // The bytes put, then 0x00 to a sector's end; an N88 machine-language
    // or an F-BASIC file would carry its head, a data file none.
    ASSERT_GE(back.size(), data.size());
    EXPECT_EQ(back.size() % 256, 0U);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + ptrdiff_t(data.size()), back.end(),
                            [](uint8_t byte) { return byte == 0; }));
  }
}

// An X1 IPL disk: a blank disk, the program as its IPL record's.
TEST_F(FsWriteToolTest, BootWritesAnX1IplDisk) {
  File("balls.bin", Pattern(9, 4096));
  Ok({"format", "--fs=blank-2d", "--name=x1balls", "x1balls.d88"});
  Ok({"boot", "--ipl=x1", "--name=X1Balls", "--load=0x0000", "--exec=0x0000", "x1balls.d88",
      "balls.bin"});
  const ToolResult listed = Run({"ls", "x1balls.d88"});
  EXPECT_EQ(listed.out,
            "x1balls.d88: disk 0: x1-ipl, 1 file\n"
            "  X1Balls.Sys: boot, 4096 bytes, load 0x0000, exec 0x0000, sector 1\n");
  const ToolResult got = Run({"get", "x1balls.d88", "out"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/X1Balls.Sys")), Pattern(9, 4096));
  const Bytes image = ReadFile(dir_.File("x1balls.d88"));
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), std::string("x1balls\0", 8));
}

// The whole run of a FAT12 disk: a folder, files put under their names and
// under --as, one replaced, one removed; options before or after the
// operands alike; what ls shows; the same bytes from a second run.
TEST_F(FsWriteToolTest, PutRmMkdirMakeTheDiskLsShows) {
  File("hello.txt", {'h', 'i', '\n'});
  File("game.bin", Pattern(1, 5000));
  File("save.dat", Pattern(2, 700));
  const auto build = [this](const std::string& name) {
    Ok({"format", "--fs=fat12-2hd", name});
    Ok({"mkdir", name, "GAMES"});
    Ok({"put", name, "hello.txt", "game.bin"});
    Ok({"put", "--to=GAMES", name, "game.bin", "save.dat"});
    Ok({"put", name, "save.dat", "--as=state.sav", "--to=GAMES"});
    Ok({"put", "--force", name, "save.dat", "--as=GAME.BIN"});
    Ok({"rm", name, "GAMES/SAVE.DAT"});
  };
  build("disk.d88");
  // HELLO.TXT takes cluster 3 after the folder's 2, the first GAME.BIN 4..8
  // and the second 9..13, SAVE.DAT 14 and STATE.SAV 15; GAME.BIN replaced
  // takes 4 again, and SAVE.DAT's 14 is free.
  EXPECT_EQ(Listing(),
            "disk.d88: disk 0: fat12, 5 files, 1 deleted\n"
            "  volume has no label, 1241088 bytes free\n"
            "  GAMES/: directory, 2023-11-14 22:13:20, cluster 2\n"
            "  GAMES/GAME.BIN: file, 5000 bytes, archive, 2023-11-14 22:13:20, cluster 9\n"
            "  GAMES/STATE.SAV: file, 700 bytes, archive, 2023-11-14 22:13:20, cluster 15\n"
            "  HELLO.TXT: file, 3 bytes, archive, 2023-11-14 22:13:20, cluster 3\n"
            "  GAME.BIN: file, 700 bytes, archive, 2023-11-14 22:13:20, cluster 4\n");
  const ToolResult got = Run({"get", "disk.d88", "out"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/GAMES/GAME.BIN")), Pattern(1, 5000));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/GAME.BIN")), Pattern(2, 700));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/HELLO.TXT")), Bytes({'h', 'i', '\n'}));
  build("again.d88");
  EXPECT_TRUE(ReadFile(dir_.File("again.d88")) == Image()) << "two runs, two images";
}

// Without SOURCE_DATE_EPOCH a file's own modification time dates it, in
// local time.
TEST_F(FsWriteToolTest, DatesComeFromTheFileWithoutSourceDateEpoch) {
  unsetenv("SOURCE_DATE_EPOCH");
  setenv("TZ", "JST-9", 1);
  const std::string path = File("old.txt", {'x'});
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01 00:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Ok({"format", "--fs=fat12-2d", "disk.d88"});
  Ok({"put", "disk.d88", "old.txt"});
  EXPECT_NE(Listing().find("OLD.TXT: file, 1 bytes, archive, 2000-01-01 09:00:00"),
            std::string::npos)
      << Listing();
  setenv("SOURCE_DATE_EPOCH", "tomorrow", 1);
  const ToolResult bad = Run({"put", "--force", "disk.d88", "old.txt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "d88fs: SOURCE_DATE_EPOCH is no number of seconds: tomorrow\n");
}

// Only the sectors a change needs differ: the FAT copies, the directory,
// the data; the image's headers and every other sector stay, and so does
// its mode.
TEST_F(FsWriteToolTest, OnlyTheChangedSectorsDifferAndTheModeStays) {
  Ok({"format", "--fs=fat12-2d", "disk.d88"});
  ASSERT_EQ(chmod(dir_.File("disk.d88").c_str(), 0640), 0);
  File("a.bin", Pattern(3, 1500));
  const Bytes before = Image();
  Ok({"put", "disk.d88", "a.bin"});
  const Bytes after = Image();
  ASSERT_EQ(before.size(), after.size());
  std::vector<int32_t> changed;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) {
      continue;
    }
    ASSERT_GE(i, 0x2B0U) << "the disk header changed";
    ASSERT_GE((i - 0x2B0) % (16 + 512), 16U) << "a record header changed at " << i;
    const int32_t sector = int32_t((i - 0x2B0) / (16 + 512));
    if (changed.empty() || changed.back() != sector) {
      changed.push_back(sector);
    }
  }
  // FAT copies L1 and L3, the root L5, clusters 2 and 3 at L12..15.
  EXPECT_EQ(changed, (std::vector<int32_t>{1, 3, 5, 12, 13, 14, 15}));
  struct stat info = {};
  ASSERT_EQ(stat(dir_.File("disk.d88").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640U);
  const ToolResult check = RunTool(INFO, {"d88info", "--check", "disk.d88"}, dir_.path());
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "disk.d88: ok\n");
}

// Each refusal exits 1 with its message and keeps the image byte for byte,
// leaving no temporary beside it.
TEST_F(FsWriteToolTest, RefusalsKeepTheImage) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"put", "disk.d88", "a.txt"}, "d88fs: disk.d88: a.txt: a file of that name is there\n"},
      {{"put", "--as=long_name.txt", "disk.d88", "a.txt"},
       "d88fs: disk.d88: long_name.txt: fat12 names are at most 8 + 3 bytes\n"},
      {{"put", "--to=NOPE", "disk.d88", "a.txt"}, "d88fs: disk.d88: NOPE/a.txt: no folder NOPE\n"},
      {{"put", "disk.d88", "big.bin"},
       "d88fs: disk.d88: big.bin: no room: it needs 355 clusters of 1024 bytes and the disk has "
       "351 free\n"},
      // The first went on, the second did not: neither is written.
      {{"put", "disk.d88", "b.txt", "a.txt"},
       "d88fs: disk.d88: a.txt: a file of that name is there\n"},
      {{"rm", "disk.d88", "GHOST"}, "d88fs: disk.d88: GHOST: no such file or folder\n"},
      {{"rm", "disk.d88", "DIR"},
       "d88fs: disk.d88: DIR: the folder is not empty: it holds 1 entry\n"},
      {{"mkdir", "disk.d88", "DIR"},
       "d88fs: disk.d88: DIR: a file or folder of that name is there\n"},
      {{"mkdir", "disk.d88", "a b"}, "d88fs: disk.d88: a b: fat12 names hold no spaces\n"},
      {{"format", "--fs=fat12-2d", "disk.d88"},
       "d88fs: cannot write disk.d88: it exists; --force replaces it\n"},
      {{"format", "--fs=fat12-2d", "--force", "--name=SEVENTEEN-LETTERS", "disk.d88"},
       "d88fs: disk.d88: disk names are at most 16 bytes of code page 932: SEVENTEEN-LETTERS\n"},
      {{"put", "--disk=1", "disk.d88", "b.txt"},
       "d88fs: disk.d88: no disk 1 (the image holds 1)\n"},
      {{"put", "not.d88", "b.txt"}, "d88fs: not.d88: no disk in it: not a D88 image\n"},
  };
  Ok({"format", "--fs=fat12-2d", "disk.d88"});
  File("a.txt", {'a'});
  File("b.txt", {'b'});
  File("in.txt", {'i'});
  File("big.bin", Pattern(4, 354 * 1024 + 1));
  File("not.d88", Pattern(5, 100));
  Ok({"put", "disk.d88", "a.txt"});
  Ok({"mkdir", "disk.d88", "DIR"});
  Ok({"put", "--to=DIR", "disk.d88", "in.txt"});
  const Bytes before = Image();
  const std::vector<std::string> names = FolderNames(dir_.path());
  for (const Case& c : cases) {
    const ToolResult result = Run(c.arguments);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Image() == before) << c.message;
    EXPECT_EQ(FolderNames(dir_.path()), names) << c.message << ": a file left behind";
  }
}

// Usage errors and images or files that cannot be read exit 2, and keep the
// image.
TEST_F(FsWriteToolTest, UsageAndReadErrorsExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* first_line;
  };
  const Case cases[] = {
      {{"put", "disk.d88"}, "d88fs: too few operands for put\n"},
      {{"mkdir", "disk.d88", "A", "B"}, "d88fs: too many operands for mkdir\n"},
      {{"format", "disk.d88"}, "d88fs: format needs --fs=KIND\n"},
      {{"format", "--fs=fat13", "disk.d88"}, "d88fs: no such kind of disk: fat13\n"},
      {{"put", "--as=X", "disk.d88", "a.txt", "a.txt"}, "d88fs: --as names one FILE only\n"},
      {{"put", "--type=exe", "disk.d88", "a.txt"},
       "d88fs: --type is data, ascii, basic or machine, not exe\n"},
      {{"put", "--load=0x10000", "disk.d88", "a.txt"},
       "d88fs: --load takes an address 0 to 0xFFFF, not 0x10000\n"},
      {{"rm", "--to=A", "disk.d88", "A"},
       "d88fs: the option is not one of this command's: --to=A\n"},
      {{"put", "--disk=1", "--disk=0", "disk.d88", "a.txt"},
       "d88fs: an option given twice: --disk=0\n"},
      {{"boot", "--ipl=x2", "disk.d88", "a.txt"}, "d88fs: --ipl takes x1, not x2\n"},
      {{"put", "--bogus", "disk.d88", "a.txt"}, "d88fs: unknown option --bogus\n"},
      {{"put", "disk.d88", "missing.txt"},
       "d88fs: cannot open missing.txt: No such file or directory\n"},
      {{"put", "disk.d88", "."}, "d88fs: cannot open .: not a regular file: a directory\n"},
      {{"put", "gone.d88", "a.txt"}, "d88fs: cannot open gone.d88: No such file or directory\n"},
  };
  Ok({"format", "--fs=fat12-2d", "disk.d88"});
  File("a.txt", {'a'});
  const Bytes before = Image();
  for (const Case& c : cases) {
    const ToolResult result = Run(c.arguments);
    EXPECT_EQ(result.status, 2) << c.first_line;
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.first_line);
    EXPECT_TRUE(Image() == before) << c.first_line;
  }
}

// A file-size limit that the new image would pass: the write fails, IMAGE
// stays as it was and no temporary is left.
TEST_F(FsWriteToolTest, AWriteThatFailsLeavesTheImageAndNoTemporary) {
  Ok({"format", "--fs=fat12-2d", "disk.d88"});
  File("a.txt", {'a'});
  const Bytes before = Image();
  const std::vector<std::string> names = FolderNames(dir_.path());
  d88test::RunLimits limits;
  limits.file_bytes = 100000;  // the image is 380,848 bytes
  const ToolResult result =
      RunTool(TOOL, {"d88fs", "put", "disk.d88", "a.txt"}, dir_.path(), limits);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "d88fs: cannot write disk.d88: File too large\n");
  EXPECT_TRUE(Image() == before);
  EXPECT_EQ(FolderNames(dir_.path()), names);
}

// The disks the commands write read back as any reader reads them: fsck.fat
// and mtools (where installed) on the raw sectors, in C, H, R order.
TEST_F(FsWriteToolTest, OutsideReadersReadTheDisk) {
  const std::string fsck = "/usr/sbin/fsck.fat";
  const std::string mcopy = "/usr/bin/mcopy";
  if (access(fsck.c_str(), X_OK) != 0 || access(mcopy.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "fsck.fat or mtools is not installed";
  }
  File("game.bin", Pattern(1, 5000));
  Ok({"format", "--fs=fat12-2dd-720", "disk.d88"});
  Ok({"mkdir", "disk.d88", "GAMES"});
  Ok({"put", "--to=GAMES", "disk.d88", "game.bin"});
  // 1440 records of 16 + 512 bytes, in C, H, R order already.
  const Bytes image = Image();
  Bytes raw;
  for (size_t at = 0x2B0; at < image.size(); at += 16 + 512) {
    raw.insert(raw.end(), image.begin() + ptrdiff_t(at + 16), image.begin() + ptrdiff_t(at + 528));
  }
  const std::string raw_path = File("disk.raw", raw);
  const ToolResult checked = RunTool(fsck, {"fsck.fat", "-n", raw_path}, dir_.path());
  EXPECT_EQ(checked.status, 0) << checked.out;
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const ToolResult copied = RunTool(
      mcopy, {"mcopy", "-i", raw_path, "::GAMES/GAME.BIN", dir_.File("copied.bin")}, dir_.path());
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(ReadFile(dir_.File("copied.bin")), Pattern(1, 5000));
}

}  // namespace
