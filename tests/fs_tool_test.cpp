// d88fs run as a process on FAT12 images built in code: the listing, the
// JSON, the files `get` writes and its refusals, the exit status; and the
// SHA-256 its JSON gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "d88_writer.h"
#include "fs_images.h"
#include "json_reader.h"
#include "sha256.h"
#include "tool_run.h"

namespace {

using d88test::DirEntry;
using d88test::Disk;
using d88test::Fat12Volume;
using d88test::Json;
using d88test::Pattern;
using d88test::ReadFile;
using d88test::RunTool;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

const char* const TOOL = D88FS_PATH;

std::string Hex(const Bytes& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), int32_t(bytes.size()));
  char hex[Sha256::HEX_SIZE];
  hash.FinishHex(hex);
  return hex;
}

TEST(Sha256Test, KnownDigests) {
  const std::string abc = "abc";
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Bytes(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Bytes(two_blocks.begin(), two_blocks.end())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A million 'a' given in pieces of every size around the 64-byte block.
TEST(Sha256Test, PiecesOfAnySizeGiveTheSameDigest) {
  const Bytes a(1000000, 'a');
  Sha256 hash;
  size_t at = 0;
  for (int32_t piece = 0; at < a.size(); piece = (piece + 1) % 130) {
    const size_t take = std::min(a.size() - at, size_t(piece));
    hash.Update(a.data() + at, int32_t(take));
    at += take;
  }
  char hex[Sha256::HEX_SIZE];
  hash.FinishHex(hex);
  EXPECT_STREQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  for (const size_t length : {55, 56, 63, 64, 65, 119, 120}) {
    SCOPED_TRACE(length);
    Sha256 whole;
    whole.Update(a.data(), int32_t(length));
    char one[Sha256::HEX_SIZE];
    whole.FinishHex(one);
    Sha256 split;
    split.Update(a.data(), 1);
    split.Update(a.data() + 1, int32_t(length - 1));
    char two[Sha256::HEX_SIZE];
    split.FinishHex(two);
    EXPECT_STREQ(one, two);
  }
}

// The sample: README.TXT (1500 bytes), GAMES/ with ROGUE.EXE (3000 bytes
// over three clusters out of order), and A/B, whose name holds a slash.
Fat12Volume Sample() {
  Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector();
  v.WriteChain({2, 3}, Pattern(1, 1500));
  v.PutEntry({}, 0,
             DirEntry("README", "TXT", 0x20, 2, 1500, uint16_t((46 << 9) | (12 << 5) | 18),
                      uint16_t((23 << 11) | (59 << 5) | 29)));
  v.WriteChain({4}, {});
  v.PutEntry({}, 1, DirEntry("GAMES", "", 0x10, 4, 0));
  v.WriteChain({7, 5, 6}, Pattern(2, 3000));
  v.PutEntry({4}, 0, DirEntry("ROGUE", "EXE", 0x21, 7, 3000));
  v.WriteChain({9}, Pattern(3, 10));
  v.PutEntry({}, 2, DirEntry("A/B", "", 0x20, 9, 10));
  return v;
}

class FsToolTest : public ::testing::Test {
 protected:
  std::string Image(const std::vector<Disk>& disks, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, d88test::BuildImage(disks)));
    return path;
  }

  ToolResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"d88fs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(TOOL, argv, dir_.path());
  }

  // Every file below `folder`, relative, sorted.
  static std::vector<std::string> FilesBelow(const std::string& folder) {
    const ToolResult found = RunTool("/usr/bin/find", {"find", ".", "-type", "f"}, folder);
    std::vector<std::string> files;
    size_t at = 0;
    while (at < found.out.size()) {
      const size_t end = found.out.find('\n', at);
      files.push_back(found.out.substr(at + 2, end - at - 2));
      at = end + 1;
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  d88test::TempDir dir_;
};

TEST_F(FsToolTest, ListsEachFileOnALine) {
  const std::string image = Image({Sample().ToDisk()});
  const ToolResult result = Run({"ls", "image.d88"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "image.d88: disk 0: fat12, 4 files\n"
            "  README.TXT: file, 1500 bytes, archive, 2026-12-18 23:59:58, cluster 2\n"
            "  GAMES/: directory, cluster 4\n"
            "  GAMES/ROGUE.EXE: file, 3000 bytes, read-only, archive, cluster 7\n"
            "  A%2FB: file, 10 bytes, archive, cluster 9, name escaped\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(FsToolTest, JsonGivesEachDiskOnALineWithTheHashOfTheBytesGetWrites) {
  Fat12Volume second(d88test::Geometry360K());
  second.WriteBootSector();
  second.WriteChain({2}, Pattern(4, 7));
  second.PutEntry({}, 0, DirEntry("ONE", "", 0x00, 2, 7));
  Image({Sample().ToDisk(), second.ToDisk("SECOND")});
  const ToolResult result = Run({"ls", "--json", "image.d88"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const size_t newline = result.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  ASSERT_EQ(result.out.back(), '\n');
  Json first;
  Json other;
  std::string error;
  ASSERT_TRUE(d88test::ParseJson(result.out.substr(0, newline), &first, &error)) << error;
  ASSERT_TRUE(d88test::ParseJson(result.out.substr(newline + 1, result.out.size() - newline - 2),
                                 &other, &error))
      << error;
  EXPECT_EQ(first["image"].text, "image.d88");
  EXPECT_EQ(first["disk"].integer, 0);
  EXPECT_EQ(first["fs"].text, "fat12");
  EXPECT_TRUE(first["boot"].IsNull());
  const Json& files = first["files"];
  ASSERT_EQ(files.items.size(), 4U);
  EXPECT_EQ(files[0]["path"].text, "README.TXT");
  EXPECT_EQ(files[0]["size"].integer, 1500);
  EXPECT_TRUE(files[0]["logical_size"].IsNull());
  EXPECT_EQ(files[0]["sha256"].text, Hex(Pattern(1, 1500)));
  EXPECT_EQ(files[0]["date"].text, "2026-12-18 23:59:58");
  EXPECT_EQ(files[0]["name_hex"].text, "524541444d452020545854");
  EXPECT_TRUE(files[0]["faults"].items.empty());
  EXPECT_EQ(files[1]["type"].text, "directory");
  EXPECT_TRUE(files[1]["sha256"].IsNull());
  EXPECT_EQ(files[2]["path"].text, "GAMES/ROGUE.EXE");
  EXPECT_EQ(files[2]["sha256"].text, Hex(Pattern(2, 3000)));
  EXPECT_EQ(files[2]["attributes"].items.size(), 2U);
  EXPECT_EQ(files[3]["path"].text, "A%2FB");
  EXPECT_TRUE(files[3]["escaped"].boolean);
  EXPECT_EQ(other["disk"].integer, 1);
  EXPECT_EQ(other["files"][0]["sha256"].text, Hex(Pattern(4, 7)));

  const ToolResult one = Run({"ls", "--json", "--disk=1", "image.d88"});
  EXPECT_EQ(one.out, result.out.substr(newline + 1));
  EXPECT_EQ(one.status, 0);
}

TEST_F(FsToolTest, GetWritesEveryFileUnderDiskFolders) {
  Image({Sample().ToDisk()});
  const ToolResult result = Run({"get", "image.d88", "out"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("out")),
            (std::vector<std::string>{"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE", "disk0/README.TXT"}));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/GAMES/ROGUE.EXE")), Pattern(2, 3000));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/A%2FB")), Pattern(3, 10));
}

TEST_F(FsToolTest, GetNeverReplacesAFileWithoutForce) {
  Image({Sample().ToDisk()});
  ASSERT_EQ(Run({"get", "image.d88", "out"}).status, 0);
  ASSERT_TRUE(d88test::WriteFile(dir_.File("out/disk0/README.TXT"), {'m', 'i', 'n', 'e'}));
  const ToolResult again = Run({"get", "image.d88", "out", "README.TXT"});
  EXPECT_EQ(again.err,
            "d88fs: out/disk0/README.TXT: exists; not overwritten (--force replaces it)\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), (Bytes{'m', 'i', 'n', 'e'}));
  const ToolResult forced = Run({"get", "--force", "image.d88", "out"});
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
  // No temporary file is left beside them.
  EXPECT_EQ(FilesBelow(dir_.File("out")).size(), 3U);
}

TEST_F(FsToolTest, GetWritesOnlyThePathsNamed) {
  Image({Sample().ToDisk()});
  const ToolResult result = Run({"get", "image.d88", "out", "GAMES", "A%2FB"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("out")),
            (std::vector<std::string>{"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE"}));
  const ToolResult missing = Run({"get", "image.d88", "other", "NOPE.TXT", "GAMES/ROGUE.EXE"});
  EXPECT_EQ(missing.err, "d88fs: image.d88: no file NOPE.TXT\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(ReadFile(dir_.File("other/disk0/GAMES/ROGUE.EXE")), Pattern(2, 3000));
}

// A file that does not read whole is written as far as it reads, named,
// and the status says so; ls says so too.
TEST_F(FsToolTest, AFileThatDoesNotReadWholeIsWrittenAsFarAsItReads) {
  Fat12Volume v = Sample();
  v.SetFat(5, 0x000);  // ROGUE.EXE: 7 -> 5 -> free
  Image({v.ToDisk()});
  const ToolResult result = Run({"get", "image.d88", "out"});
  EXPECT_EQ(result.err,
            "d88fs: out/disk0/GAMES/ROGUE.EXE: read 2048 of 3000 bytes: chain-free: cluster 5 "
            "holds 0x000\n");
  EXPECT_EQ(result.status, 1);
  const Bytes whole = Pattern(2, 3000);
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/GAMES/ROGUE.EXE")),
            Bytes(whole.begin(), whole.begin() + 2048));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
  const ToolResult listed = Run({"ls", "image.d88"});
  EXPECT_NE(listed.out.find("  GAMES/ROGUE.EXE: file, 3000 bytes, read-only, archive, cluster 7; "
                            "read 2048 of 3000 bytes; chain-free: cluster 5 holds 0x000\n"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.status, 1);
}

// Each disk gets its folder; --disk takes one.
TEST_F(FsToolTest, GetWritesEachDiskInItsFolder) {
  Fat12Volume second(d88test::Geometry360K());
  second.WriteBootSector();
  second.WriteChain({2}, Pattern(4, 7));
  second.PutEntry({}, 0, DirEntry("ONE", "", 0x00, 2, 7));
  Image({Sample().ToDisk(), Disk(), second.ToDisk("SECOND")});
  const ToolResult all = Run({"get", "image.d88", "out"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("out")),
            (std::vector<std::string>{"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE", "disk0/README.TXT",
                                      "disk2/ONE"}));
  const ToolResult one = Run({"get", "--disk=2", "image.d88", "two"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("two")), (std::vector<std::string>{"disk2/ONE"}));
  EXPECT_EQ(ReadFile(dir_.File("two/disk2/ONE")), Pattern(4, 7));
  // --sync writes the same files, each disk's batch in its folders.
  const ToolResult synced = Run({"get", "--sync", "image.d88", "synced"});
  EXPECT_EQ(synced.err, "");
  EXPECT_EQ(synced.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("synced")), FilesBelow(dir_.File("out")));
  EXPECT_EQ(ReadFile(dir_.File("synced/disk0/GAMES/ROGUE.EXE")), Pattern(2, 3000));
  EXPECT_EQ(ReadFile(dir_.File("synced/disk0/A%2FB")), Pattern(3, 10));
}

// Two entries of one disk whose paths are the same: the second is not
// written over the first, and the status says so.
TEST_F(FsToolTest, GetNeverLetsOneFileReplaceAnotherOfTheDisk) {
  Fat12Volume v = Sample();
  v.WriteChain({11}, Pattern(9, 20));
  v.PutEntry({}, 3, DirEntry("README", "TXT", 0x20, 11, 20));
  Image({v.ToDisk()});
  const ToolResult result = Run({"get", "--force", "image.d88", "out"});
  EXPECT_EQ(result.err,
            "d88fs: out/disk0/README.TXT: another file of the disk has this path; not written\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
}

// A symbolic link where a folder of the copy would go is not followed.
TEST_F(FsToolTest, GetNeverWritesThroughALinkOutOfDir) {
  Image({Sample().ToDisk()});
  ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir_.File("out/disk0").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir_.File("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink("../../elsewhere", dir_.File("out/disk0/GAMES").c_str()), 0);
  const ToolResult result = Run({"get", "image.d88", "out"});
  EXPECT_NE(result.err.find("out/disk0/GAMES: cannot make the folder: Not a directory"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(FilesBelow(dir_.File("elsewhere")).empty());
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
}

TEST_F(FsToolTest, GetNeverReplacesTheImageItself) {
  // The disk holds IMAGE.D88; the image lies where that copy would go.
  Fat12Volume v = Sample();
  v.PutEntry({}, 3, DirEntry("IMAGE", "D88", 0x20, 9, 10));
  ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir_.File("out/disk0").c_str(), 0777), 0);
  const std::string image = Image({v.ToDisk()}, "out/disk0/IMAGE.D88");
  const Bytes before = ReadFile(image);
  const ToolResult result = Run({"get", "--force", "out/disk0/IMAGE.D88", "out", "IMAGE.D88"});
  EXPECT_EQ(result.err, "d88fs: out/disk0/IMAGE.D88: is the image being read; not overwritten\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(image), before);
}

// More files than one batch of temporaries holds (512): every one is
// written, with its bytes, and no temporary is left.
TEST_F(FsToolTest, GetWritesMoreFilesThanOneBatchHolds) {
  constexpr int32_t FILES = 530;
  Fat12Volume v(d88test::Geometry1200K());
  v.WriteBootSector();
  // DIR: a folder of 34 clusters of 512 bytes (544 entries), 2..35.
  std::vector<int32_t> folder;
  for (int32_t c = 2; c < 36; ++c) {
    folder.push_back(c);
  }
  v.WriteChain(folder, {});
  v.PutEntry({}, 0, DirEntry("DIR", "", 0x10, 2, 0));
  for (int32_t i = 0; i < FILES; ++i) {
    const int32_t cluster = 36 + i;
    v.WriteChain({cluster}, Pattern(i, 10 + i % 7));
    v.PutEntry(folder, i,
               DirEntry("F" + std::to_string(i), "", 0x20, cluster, uint32_t(10 + i % 7)));
  }
  Image({v.ToDisk()});
  const ToolResult result = Run({"get", "image.d88", "out"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("out")).size(), size_t(FILES));
  for (const int32_t i : {0, 1, 511, 512, 513, FILES - 1}) {
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/DIR/F" + std::to_string(i))), Pattern(i, 10 + i % 7))
        << i;
  }
}

// A file-size limit, as `(ulimit -f 2; d88fs get IMAGE out)` sets it: the
// file that cannot be written whole is named and left out, its temporary
// removed, and the others are written; the limit's signal does not end the
// run, with --sync or without.
TEST_F(FsToolTest, AFileSizeLimitLeavesNoTemporary) {
  Image({Sample().ToDisk()});
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "--sync" : "no --sync");
    d88test::RunLimits limits;
    limits.file_bytes = 2000;  // README.TXT (1500 bytes) fits, ROGUE.EXE (3000) does not
    const std::string out = sync ? "synced" : "out";
    std::vector<std::string> argv = {"d88fs", "get", "image.d88", out};
    if (sync) {
      argv.insert(argv.begin() + 2, "--sync");
    }
    const ToolResult result = RunTool(TOOL, argv, dir_.path(), limits);
    EXPECT_EQ(result.err,
              "d88fs: " + out + "/disk0/GAMES/ROGUE.EXE: cannot write: File too large\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(FilesBelow(dir_.File(out)),
              (std::vector<std::string>{"disk0/A%2FB", "disk0/README.TXT"}));
    EXPECT_EQ(ReadFile(dir_.File(out + "/disk0/README.TXT")), Pattern(1, 1500));
  }
}

// How many lines of `text` start with `start` and hold `part`.
int CountLines(const std::string& text, const std::string& start, const std::string& part) {
  int count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    const std::string line = text.substr(at, end - at);
    count += line.rfind(start, 0) == 0 && line.find(part) != std::string::npos ? 1 : 0;
    at = end + 1;
  }
  return count;
}

// SIGINT, SIGTERM and SIGHUP stop get: no temporary is left, the files
// already named stay, the files not written are named and counted, and the
// exit status is 1. The run is held at a known point by its stderr: 50 new
// files come first, then 150 that exist already, each said on stderr, more
// than the pipe holds. Without --sync the 50 are named by then; with it they
// wait as temporaries for the sync that the signal comes before.
TEST_F(FsToolTest, ASignalStopsGetLeavingNoTemporary) {
  constexpr int32_t FILES = 200;
  constexpr int32_t NEW_FILES = 50;
  Fat12Volume v(d88test::Geometry1200K());
  v.WriteBootSector();
  std::vector<int32_t> folder;
  for (int32_t c = 2; c < 15; ++c) {  // 13 clusters of 512 bytes: 208 entries
    folder.push_back(c);
  }
  v.WriteChain(folder, {});
  v.PutEntry({}, 0, DirEntry("DIR", "", 0x10, 2, 0));
  for (int32_t i = 0; i < FILES; ++i) {
    v.WriteChain({15 + i}, Pattern(i, 10));
    v.PutEntry(folder, i, DirEntry("F" + std::to_string(i), "", 0x20, 15 + i, 10));
  }
  Image({v.ToDisk()});
  for (const bool sync : {false, true}) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string name = number == SIGINT    ? "SIGINT"
                               : number == SIGTERM ? "SIGTERM"
                                                   : "SIGHUP";
      SCOPED_TRACE(name + (sync ? " --sync" : ""));
      const std::string out = "out-" + name + (sync ? "-sync" : "");
      std::filesystem::create_directories(dir_.File(out + "/disk0/DIR"));
      for (int32_t i = NEW_FILES; i < FILES; ++i) {
        ASSERT_TRUE(d88test::WriteFile(dir_.File(out + "/disk0/DIR/F" + std::to_string(i)),
                                       {'m', 'i', 'n', 'e'}));
      }
      std::vector<std::string> args = {"d88fs", "get", "image.d88", out};
      if (sync) {
        args.insert(args.begin() + 2, "--sync");
      }
      d88test::HeldRun run(TOOL, args, dir_.path(), d88test::HeldRun::STDERR);
      ASSERT_TRUE(run.started());
      const std::string first = run.ReadLine();
      ASSERT_EQ(first, "d88fs: " + out +
                           "/disk0/DIR/F50: exists; not overwritten (--force replaces it)\n");
      // The 50 new files are named, or wait as temporaries named after them.
      int32_t temporaries = 0;
      for (const std::string& entry : FilesBelow(dir_.File(out))) {
        const std::string base = entry.substr(entry.rfind('/') + 1);
        temporaries += d88test::TemporaryTarget(base, "d88fs").rfind('F', 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(temporaries, sync ? NEW_FILES : 0);
      run.Send(number);
      const std::string err = first + run.ReadRest();
      EXPECT_EQ(run.Wait(), 1) << err;
      const int exists =
          CountLines(err, "d88fs: " + out + "/disk0/DIR/F", ": exists; not overwritten");
      const int interrupted =
          CountLines(err, "d88fs: " + out + "/disk0/DIR/F", ": not written: interrupted");
      EXPECT_GE(exists, 1);
      EXPECT_LT(exists, FILES - NEW_FILES) << "the signal came while the run was held";
      EXPECT_EQ(interrupted, sync ? NEW_FILES : 0);
      const int not_written = (sync ? NEW_FILES : 0) + (FILES - NEW_FILES - exists);
      const std::string summary = "d88fs: interrupted by " + name + ": " +
                                  std::to_string(not_written) + " files not written\n";
      ASSERT_GE(err.size(), summary.size());
      EXPECT_EQ(err.substr(err.size() - summary.size()), summary);
      EXPECT_EQ(CountLines(err, "d88fs: ", ""), exists + interrupted + 1) << err;
      // No temporary is left; the files named stay whole; the others are
      // untouched.
      const std::vector<std::string> left = FilesBelow(dir_.File(out));
      EXPECT_EQ(left.size(), size_t(sync ? FILES - NEW_FILES : FILES));
      for (const std::string& entry : left) {
        EXPECT_EQ(entry.find("/."), std::string::npos) << entry;
      }
      for (const int32_t i : {0, 1, 49, 50, 199}) {
        const std::string path = dir_.File(out + "/disk0/DIR/F" + std::to_string(i));
        if (i >= NEW_FILES) {
          EXPECT_EQ(ReadFile(path), (Bytes{'m', 'i', 'n', 'e'})) << i;
        } else if (sync) {
          EXPECT_FALSE(std::filesystem::exists(path)) << i;
        } else {
          EXPECT_EQ(ReadFile(path), Pattern(i, 10)) << i;
        }
      }
    }
  }
}

TEST_F(FsToolTest, UsageErrorsExitWith2) {
  Image({Sample().ToDisk()});
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"list", "image.d88"},
      {"ls"},
      {"ls", "--cut", "image.d88"},
      {"get", "image.d88"},
      {"get", "--json", "image.d88", "out"},
      {"ls", "--disk=x", "image.d88"},
      {"ls", "--disk=-1", "image.d88"},
      {"ls", "--bogus", "image.d88"},
      {"ls", "--sync", "image.d88"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    const ToolResult result = Run(row);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: d88fs ls"), std::string::npos) << result.err;
  }
  const ToolResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: d88fs ls", 0), 0U);
}

TEST_F(FsToolTest, AnImageThatCannotBeReadExitsWith1) {
  Image({Sample().ToDisk()});
  const ToolResult missing = Run({"ls", "nothing.d88", "image.d88"});
  EXPECT_EQ(missing.err, "d88fs: cannot open nothing.d88: No such file or directory\n");
  EXPECT_EQ(missing.out.rfind("image.d88: disk 0: fat12", 0), 0U) << missing.out;
  EXPECT_EQ(missing.status, 1);
  const ToolResult folder = Run({"ls", "."});
  EXPECT_EQ(folder.err, "d88fs: cannot open .: Is a directory\n");
  EXPECT_EQ(folder.status, 1);
  ASSERT_TRUE(d88test::WriteFile(dir_.File("text.txt"), {'h', 'i', '\n'}));
  for (const char* command : {"ls", "get"}) {
    SCOPED_TRACE(command);
    const ToolResult text = command == std::string("ls") ? Run({command, "text.txt"})
                                                         : Run({command, "text.txt", "out"});
    EXPECT_EQ(text.err, "d88fs: text.txt: no disk in it: not a D88 image\n");
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.status, 1);
  }
  const ToolResult no_disk = Run({"ls", "--disk=3", "image.d88"});
  EXPECT_EQ(no_disk.err, "d88fs: image.d88: no disk 3 (the image holds 1)\n");
  EXPECT_EQ(no_disk.status, 1);
}

}  // namespace

namespace {

// d88info's description ends with a line per disk naming its file system.
TEST_F(FsToolTest, InfoNamesEachDisksFileSystem) {
  d88test::Fat12Volume blank(d88test::Geometry360K());
  d88test::Disk nothing;
  Image({Sample().ToDisk(), blank.ToDisk("BLANK"), nothing});
  const ToolResult result = RunTool(D88INFO_PATH, {"d88info", "image.d88"}, dir_.path());
  const size_t at = result.out.find("file system of disk 0:");
  ASSERT_NE(at, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(at),
            "file system of disk 0: fat12\n"
            "file system of disk 1: blank\n"
            "file system of disk 2: none\n");
}

}  // namespace
