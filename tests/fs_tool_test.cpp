// d88fs run as a process on FAT12 images built in code: the listing, the
// JSON, the files `get` writes and its refusals, the exit status; and the
// SHA-256 its JSON gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d88_writer.h"
#include "fs_images.h"
#include "get_names.h"
#include "json_reader.h"
#include "path_match.h"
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

// A typed path against an entry's path: name by name, '*' and '?' within a
// name, a trailing '/' for folders only, FAT12's case folded.
TEST(PathMatchTest, TypedPathsNameEntriesAndWhatFoldersHold) {
  struct Row {
    const char* typed;
    const char* path;
    bool folder;
    bool fold;
    PathMatch want;
  };
  const Row rows[] = {
      {"README.TXT", "README.TXT", false, false, PathMatch::ENTRY},
      {"README.TX", "README.TXT", false, false, PathMatch::NONE},
      {"README.TXTX", "README.TXT", false, false, PathMatch::NONE},
      {"GAMES", "GAMES", true, false, PathMatch::ENTRY},
      {"GAMES", "GAMES/ROGUE.EXE", false, false, PathMatch::BELOW},
      {"GAMES/", "GAMES", true, false, PathMatch::ENTRY},
      {"GAMES/", "GAMES/SAVE/SLOT1.DAT", false, false, PathMatch::BELOW},
      {"GAMES/", "GAMES", false, false, PathMatch::NONE},
      {"GAME", "GAMES/ROGUE.EXE", false, false, PathMatch::NONE},
      {"GAMES/ROGUE.EXE/", "GAMES/ROGUE.EXE", false, false, PathMatch::NONE},
      {"/GAMES//ROGUE.EXE", "GAMES/ROGUE.EXE", false, false, PathMatch::ENTRY},
      {"", "GAMES/ROGUE.EXE", false, false, PathMatch::BELOW},
      {"/", "README.TXT", false, false, PathMatch::BELOW},
      {"GAMES/ROGUE.EXE/X", "GAMES/ROGUE.EXE", false, false, PathMatch::NONE},
      // Case: folded on FAT12 only, ASCII only.
      {"readme.txt", "README.TXT", false, true, PathMatch::ENTRY},
      {"readme.txt", "README.TXT", false, false, PathMatch::NONE},
      {"games/rogue.*", "GAMES/ROGUE.EXE", false, true, PathMatch::ENTRY},
      {u8"ｇａｍｅ", u8"ＧＡＭＥ", false, true, PathMatch::NONE},
      // Patterns, within one name.
      {"*.TXT", "README.TXT", false, false, PathMatch::ENTRY},
      {"*.TXT", "GAMES/README.TXT", false, false, PathMatch::NONE},
      {"*/*.EXE", "GAMES/ROGUE.EXE", false, false, PathMatch::ENTRY},
      {"*", "GAMES/ROGUE.EXE", false, false, PathMatch::BELOW},
      {"*", "README.TXT", false, false, PathMatch::ENTRY},
      {"*/", "README.TXT", false, false, PathMatch::NONE},
      {"R*E.T?T", "README.TXT", false, false, PathMatch::ENTRY},
      {"R*E.T?", "README.TXT", false, false, PathMatch::NONE},
      {"README.TXT*", "README.TXT", false, false, PathMatch::ENTRY},
      {"*E*E*", "README.TXT", false, false, PathMatch::ENTRY},
      {"*X*X*X", "README.TXT", false, false, PathMatch::NONE},
      {"?", "A", false, false, PathMatch::ENTRY},
      {"?", "AB", false, false, PathMatch::NONE},
      // '?' is one character, of however many bytes.
      {u8"?ーム.DAT", u8"ゲーム.DAT", false, false, PathMatch::ENTRY},
      {u8"??ーム.DAT", u8"ゲーム.DAT", false, false, PathMatch::NONE},
      {"A%2FB", "A%2FB", false, false, PathMatch::ENTRY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.typed) + " / " + row.path);
    EXPECT_EQ(MatchTypedPath(row.typed, row.path, row.folder, row.fold), row.want);
  }
  EXPECT_TRUE(FoldsCase(FsKind::FAT12));
  EXPECT_TRUE(FoldsCase(FsKind::FAT12_HUMAN68K));
  EXPECT_TRUE(FoldsCase(FsKind::FAT12_NOBPB));
  EXPECT_FALSE(FoldsCase(FsKind::HU_BASIC_2D));
  EXPECT_FALSE(FoldsCase(FsKind::N88_2D));
}

FsVolume names_volume;  // large: static
LandingNames landing;

// The paths entries land on: one to one, regardless of case, a later twin
// with ~N before its extension, what a renamed folder holds with it.
TEST(LandingNamesTest, EntriesThatWouldShareAPathGetSuffixes) {
  struct Entry {
    const char* name;
    int32_t parent;
    bool folder;
  };
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    const char* boot;               // null: none
    std::vector<std::string> want;  // the files', then the boot program's
  };
  const std::vector<Row> rows = {
      {"distinct names keep theirs",
       {{"A.TXT", -1, false}, {"B.TXT", -1, false}},
       nullptr,
       {"A.TXT", "B.TXT"}},
      {"case twins",
       {{"README.TXT", -1, false}, {"readme.txt", -1, false}, {"ReadMe.Txt", -1, false}},
       nullptr,
       {"README.TXT", "readme~1.txt", "ReadMe~2.Txt"}},
      {"a file and a folder of one name, the folder's files with it",
       {{"GAMES", -1, false}, {"GAMES", -1, true}, {"ROGUE.EXE", 1, false}},
       nullptr,
       {"GAMES", "GAMES~1", "GAMES~1/ROGUE.EXE"}},
      {"a suffix already taken",
       {{"A~1.TXT", -1, false}, {"A.TXT", -1, false}, {"a.txt", -1, false}},
       nullptr,
       {"A~1.TXT", "A.TXT", "a~2.txt"}},
      {"a later entry named as a suffix",
       {{"A", -1, false}, {"A", -1, false}, {"A~1", -1, false}},
       nullptr,
       {"A", "A~1", "A~1~1"}},
      {"twins in different folders keep their names",
       {{"X", -1, true}, {"Y", -1, true}, {"F", 0, false}, {"F", 1, false}},
       nullptr,
       {"X", "Y", "X/F", "Y/F"}},
      {"the extension is after the last dot",
       {{"A.B.C", -1, false}, {"a.b.c", -1, false}, {"NOEXT", -1, false}, {"noext", -1, false}},
       nullptr,
       {"A.B.C", "a.b~1.c", "NOEXT", "noext~1"}},
      {"full-width, Greek and Cyrillic letters fold too",
       {{u8"ＡΩЯⅰ", -1, false}, {u8"ａωяⅠ", -1, false}},
       nullptr,
       {u8"ＡΩЯⅰ", u8"ａωяⅠ~1"}},
      {"the boot program gives way to a file", {{"BOOT", -1, false}}, "boot", {"BOOT", "boot~1"}},
      {"a boot program alone keeps its name", {}, "GAME.Sys", {"GAME.Sys"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::memset(&names_volume, 0, sizeof names_volume);
    for (const Entry& entry : row.entries) {
      FsFile& file = names_volume.files[names_volume.file_count++];
      std::snprintf(file.name, sizeof file.name, "%s", entry.name);
      file.parent = entry.parent;
      file.depth = entry.parent < 0 ? 0 : names_volume.files[entry.parent].depth + 1;
      file.type = entry.folder ? FsFileType::DIRECTORY : FsFileType::PLAIN;
    }
    names_volume.has_boot = row.boot != nullptr;
    if (row.boot != nullptr) {
      std::snprintf(names_volume.boot.name, sizeof names_volume.boot.name, "%s", row.boot);
    }
    landing.Assign(names_volume);
    std::vector<std::string> got;
    char path[LANDING_PATH_SIZE];
    for (int32_t i = 0; i < names_volume.file_count; ++i) {
      ASSERT_GT(landing.Path(i, path, int32_t(sizeof path)), 0);
      got.emplace_back(path);
      // Renamed when the last name is not the entry's own.
      const std::string last = got.back().substr(got.back().rfind('/') + 1);
      EXPECT_EQ(landing.Renamed(i), last != row.entries[size_t(i)].name) << path;
    }
    if (row.boot != nullptr) {
      ASSERT_GT(landing.Path(LandingNames::BOOT, path, int32_t(sizeof path)), 0);
      got.emplace_back(path);
    }
    EXPECT_EQ(got, row.want);
  }
}

// Thousands of one name in one folder: each gets its own suffix, and the
// naming stays linear.
TEST(LandingNamesTest, ManyTwinsEachGetTheirOwnSuffix) {
  std::memset(&names_volume, 0, sizeof names_volume);
  for (int32_t i = 0; i < FS_MAX_FILES; ++i) {
    FsFile& file = names_volume.files[names_volume.file_count++];
    std::snprintf(file.name, sizeof file.name, "%s", i % 2 == 0 ? "SAME.DAT" : "same.dat");
    file.parent = -1;
  }
  landing.Assign(names_volume);
  char path[LANDING_PATH_SIZE];
  ASSERT_GT(landing.Path(0, path, int32_t(sizeof path)), 0);
  EXPECT_STREQ(path, "SAME.DAT");
  ASSERT_GT(landing.Path(1, path, int32_t(sizeof path)), 0);
  EXPECT_STREQ(path, "same~1.dat");
  ASSERT_GT(landing.Path(FS_MAX_FILES - 1, path, int32_t(sizeof path)), 0);
  EXPECT_STREQ(path, "same~16383.dat");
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
            "image.d88: disk 0: fat12, no volume label, 4 files, 355328 bytes free\n"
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
}

// Entries of one disk that would land on one path (the same name, names
// that differ in case only, a file and a folder of one name): each later
// one is written with ~N before its extension, and get's log names each.
TEST_F(FsToolTest, EntriesThatWouldShareAPathLandOnTheirOwn) {
  Fat12Volume v = Sample();
  v.WriteChain({11}, Pattern(9, 20));
  v.PutEntry({}, 3, DirEntry("README", "TXT", 0x20, 11, 20));
  v.WriteChain({12}, Pattern(10, 30));
  v.PutEntry({}, 4, DirEntry("readme", "txt", 0x20, 12, 30));
  v.WriteChain({13}, Pattern(11, 40));
  v.PutEntry({}, 5, DirEntry("GAMES", "", 0x20, 13, 40));
  Image({v.ToDisk()});
  for (const char* force : {"", "--force"}) {
    SCOPED_TRACE(force);
    std::vector<std::string> args = {"get", "image.d88", "out"};
    if (force[0] != '\0') {
      args.insert(args.begin() + 1, force);
    }
    const ToolResult result = Run(args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "out/disk0/README.TXT: another entry lands on this path; written as "
              "out/disk0/README~1.TXT\n"
              "out/disk0/readme.txt: another entry lands on this path; written as "
              "out/disk0/readme~2.txt\n"
              "out/disk0/GAMES: another entry lands on this path; written as out/disk0/GAMES~1\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        FilesBelow(dir_.File("out")),
        (std::vector<std::string>{"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE", "disk0/GAMES~1",
                                  "disk0/README.TXT", "disk0/README~1.TXT", "disk0/readme~2.txt"}));
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/README~1.TXT")), Pattern(9, 20));
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/readme~2.txt")), Pattern(10, 30));
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/GAMES~1")), Pattern(11, 40));
  }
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

// A file that cannot be written whole (here: past the file-size limit) is
// named and left out, its temporary removed; the others are written.
TEST_F(FsToolTest, AFileThatCannotBeWrittenLeavesNoTemporary) {
  Image({Sample().ToDisk()});
  d88test::RunLimits limits;
  limits.file_bytes = 2000;  // README.TXT (1500 bytes) fits, ROGUE.EXE (3000) does not
  // The shell ignores SIGXFSZ, and d88fs keeps that: the write fails with
  // EFBIG instead of ending the program.
  const ToolResult result =
      RunTool("/bin/sh", {"sh", "-c", "trap '' XFSZ; exec \"$0\" get image.d88 out", TOOL},
              dir_.path(), limits);
  EXPECT_EQ(result.err, "d88fs: out/disk0/GAMES/ROGUE.EXE: cannot write: File too large\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(FilesBelow(dir_.File("out")),
            (std::vector<std::string>{"disk0/A%2FB", "disk0/README.TXT"}));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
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
