// d88fs run as a process on FAT12 images built in code: the listing, the
// JSON, the files `get` writes and its refusals, the exit status; and the
// SHA-256 its JSON gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "basic_fs_images.h"
#include "d88_writer.h"
#include "fs_images.h"
#include "get_names.h"
#include "json_reader.h"
#include "path_match.h"
#include "sha256.h"
#include "tool_run.h"

namespace {

using d88test::BasicFs;
using d88test::BasicFsImage;
using d88test::DirEntry;
using d88test::Disk;
using d88test::Fat12Geometry;
using d88test::Fat12Volume;
using d88test::Json;
using d88test::Pattern;
using d88test::ReadFile;
using d88test::RunTool;
using d88test::SectorId;
using d88test::ToolResult;
using Bytes = std::vector<uint8_t>;

// Builds D88 images in code, runs d88fs on them as a separate process, and compares its output,
// error text, exit status and written files with exact expected values. The fixture gives each
// test its own folder: Image writes an image there, Run starts the tool inside it, and FilesBelow
// and ReadFile look at what get left. Some tests call the digest, path matching and landing name
// code directly; the JSON expectations lean on the digest tests, since they compute hashes with
// the same class. The closing table holds one disk per kind, whose text and JSON listings are
// compared whole.
const char* const TOOL = D88FS_PATH;

// Feeds the whole buffer in one Update and returns the text up to the terminating NUL that
// FinishHex leaves in the HEX_SIZE buffer. The JSON tests use it for their expected hashes, so it
// is only as good as the fixed digests that KnownDigests compares it with.
std::string Hex(const Bytes& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), int32_t(bytes.size()));
  char hex[Sha256::HEX_SIZE];
  hash.FinishHex(hex);
  return hex;
}

// The three messages reach different padding cases. The empty one calls Update with length 0 and
// possibly a null pointer, since an empty vector's data() may be null. "abc" fits one block. The
// last is 56 bytes long, so with the 0x80 byte and the 8-byte length it needs 65 bytes and spills
// into a second 64-byte block.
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
  // The piece sizes cycle through 0 to 129, so Update is also called with no bytes at all, with
  // exactly 64 and 128, and with sizes just beside them. A size of 0 leaves `at` where it is, but
  // the next piece is 1, so the loop still ends.
  for (int32_t piece = 0; at < a.size(); piece = (piece + 1) % 130) {
    // The min cuts the last piece to what is left. One cycle of sizes 0 to 129 feeds 8,385 bytes;
    // 119 cycles feed 997,815, the pieces 0 to 65 add 2,145, and the piece of 66 is cut to the 40
    // bytes that remain of the million.
    const size_t take = std::min(a.size() - at, size_t(piece));
    hash.Update(a.data() + at, int32_t(take));
    at += take;
  }
  char hex[Sha256::HEX_SIZE];
  hash.FinishHex(hex);
  EXPECT_STREQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // These lengths sit at the edges of the padding: 55 bytes plus 9 of padding fill one block
  // exactly, 56 need a second; 119 fill two blocks, 120 need a third. 63, 64 and 65 lie around the
  // block size itself.
  for (const size_t length : {55, 56, 63, 64, 65, 119, 120}) {
    SCOPED_TRACE(length);
    Sha256 whole;
    whole.Update(a.data(), int32_t(length));
    char one[Sha256::HEX_SIZE];
    whole.FinishHex(one);
    Sha256 split;
    // One byte first, then the rest, so the second Update starts with a partly filled block. The
    // two digests are compared with each other and not with a fixed value; that the digest itself
    // is right is left to KnownDigests and the million-byte check above.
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
  // One call of MatchTypedPath: `folder` says whether the entry at `path` is a folder, and `fold`
  // asks for case folding. Both are given by hand here, so a row can combine them freely; which
  // kinds of file system fold is checked apart, through FoldsCase below.
  struct Row {
    const char* typed;
    const char* path;
    bool folder;
    bool fold;
    PathMatch want;
  };
  // ENTRY means the typed names use up the whole path, BELOW that they match its leading names and
  // the path goes on. Empty names between slashes are skipped, so "" and "/" match no name and
  // everything lies below them. A trailing slash asks for a folder: "GAMES/" is NONE for a file
  // GAMES, yet BELOW for what lies in a folder of that name. In "R*E.T?T" the star takes "EADM";
  // without the final T one character is left over, which gives NONE.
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
  // The three FAT12 kinds fold case, and of the others Hu-BASIC 2D and N88 2D are checked not to.
  // The get tests show the effect on the command line: "games/rogue.exe" finds the file on a FAT12
  // disk, while "text" does not find TEXT on an N88 disk.
  EXPECT_TRUE(FoldsCase(FsKind::FAT12));
  EXPECT_TRUE(FoldsCase(FsKind::FAT12_HUMAN68K));
  EXPECT_TRUE(FoldsCase(FsKind::FAT12_NOBPB));
  EXPECT_FALSE(FoldsCase(FsKind::HU_BASIC_2D));
  EXPECT_FALSE(FoldsCase(FsKind::N88_2D));
}

// Shared by the two LandingNames tests, each of which clears it with memset before filling it.
// Without that, has_boot, file_count or a parent from the row before would leak into the next one.
FsVolume names_volume;  // large: static
// The same object is assigned again for each row, so Assign has to forget the volume before. The
// rows would show it if it did not: A.TXT lands in the first row and must still land without a
// suffix in a later one.
LandingNames landing;

// The paths entries land on: one to one, regardless of case, a later twin
// with ~N before its extension, what a renamed folder holds with it.
TEST(LandingNamesTest, EntriesThatWouldShareAPathGetSuffixes) {
  // An entry of the made-up listing. `parent` is the index of an earlier entry in the same list,
  // or -1 for the root; it must be earlier, because the loop below takes the depth from the
  // parent's record, which has to be filled by then.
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
  // The first entry in listing order keeps its name and a later one takes the lowest free ~N. With
  // A~1.TXT, A.TXT and a.txt, the third cannot have ~1, since that equals A~1.TXT when case is
  // ignored, so it becomes a~2.txt. A suffix given out counts as taken too: A, A and A~1 land as
  // A, A~1 and A~1~1. Folding here goes past ASCII, unlike the folding of typed paths, which keeps
  // full-width letters of different case apart.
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
    // Zeroing the whole volume also resets file_count, which the next loop uses as its append
    // position, and the depth and boot name left by an earlier row.
    std::memset(&names_volume, 0, sizeof names_volume);
    for (const Entry& entry : row.entries) {
      FsFile& file = names_volume.files[names_volume.file_count++];
      (void)std::snprintf(file.name, sizeof file.name, "%s", entry.name);
      file.parent = entry.parent;
      // A root entry has depth 0 and a child one more than its parent: in the row with GAMES as a
      // file and as a folder, ROGUE.EXE has parent 1, the folder, and so depth 1.
      file.depth = entry.parent < 0 ? 0 : names_volume.files[entry.parent].depth + 1;
      file.type = entry.folder ? FsFileType::DIRECTORY : FsFileType::PLAIN;
    }
    names_volume.has_boot = row.boot != nullptr;
    if (row.boot != nullptr) {
      (void)std::snprintf(names_volume.boot.name, sizeof names_volume.boot.name, "%s", row.boot);
    }
    // Assign works out the names for the whole volume at once, so it must run after the files and
    // the boot program are filled in. Path and Renamed then answer by file index from what it
    // stored.
    landing.Assign(names_volume);
    std::vector<std::string> got;
    char path[LANDING_PATH_SIZE];
    for (int32_t i = 0; i < names_volume.file_count; ++i) {
      ASSERT_GT(landing.Path(i, path, int32_t(sizeof path)), 0);
      got.emplace_back(path);
      // Renamed when the last name is not the entry's own.
      const std::string last = got.back().substr(got.back().rfind('/') + 1);
      // A root path has no slash, so rfind gives npos and adding 1 wraps to 0, which takes the
      // whole path. Only the entry's own name counts: GAMES~1/ROGUE.EXE still ends in ROGUE.EXE,
      // so that file is not renamed although its folder is.
      EXPECT_EQ(landing.Renamed(i), last != row.entries[size_t(i)].name) << path;
    }
    // The boot program has no index among the files and is asked for through the BOOT constant. It
    // is named after the files, whatever their order, so in the row with a file BOOT it is the
    // boot program that becomes boot~1.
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
  // Even entries are SAME.DAT and odd ones same.dat, so all of them want one path once case is
  // ignored. They all lie in the root, the depth staying 0 from the memset.
  for (int32_t i = 0; i < FS_MAX_FILES; ++i) {
    FsFile& file = names_volume.files[names_volume.file_count++];
    (void)std::snprintf(file.name, sizeof file.name, "%s", i % 2 == 0 ? "SAME.DAT" : "same.dat");
    file.parent = -1;
  }
  landing.Assign(names_volume);
  char path[LANDING_PATH_SIZE];
  ASSERT_GT(landing.Path(0, path, int32_t(sizeof path)), 0);
  EXPECT_STREQ(path, "SAME.DAT");
  ASSERT_GT(landing.Path(1, path, int32_t(sizeof path)), 0);
  EXPECT_STREQ(path, "same~1.dat");
  // Entry 0 keeps its name and entry i gets ~i. The last index is odd, hence the lower-case name,
  // and it is 16383, so this expectation holds only while FS_MAX_FILES is 16,384.
  ASSERT_GT(landing.Path(FS_MAX_FILES - 1, path, int32_t(sizeof path)), 0);
  EXPECT_STREQ(path, "same~16383.dat");
}

// The sample: README.TXT (1500 bytes), GAMES/ with ROGUE.EXE (3000 bytes
// over three clusters out of order), and A/B, whose name holds a slash.
Fat12Volume Sample() {
  // Clusters on this geometry are 1024 bytes. The sample takes 2 to 7 and 9 and leaves 8 free.
  // Tests that add entries to it use clusters from 11 up, or share cluster 9 on purpose.
  Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector();
  v.WriteChain({2, 3}, Pattern(1, 1500));
  // The first argument of PutEntry is the chain of the folder that holds the entry, empty for the
  // root. The two packed words follow the FAT layout: year 46 counts from 1980, so 2026, then
  // month 12 and day 18; the time is 23:59 and 29 units of two seconds, which the listing shows as
  // 23:59:58.
  v.PutEntry({}, 0,
             DirEntry("README", "TXT", 0x20, 2, 1500, uint16_t((46 << 9) | (12 << 5) | 18),
                      uint16_t((23 << 11) | (59 << 5) | 29)));
  v.WriteChain({4}, {});
  v.PutEntry({}, 1, DirEntry("GAMES", "", 0x10, 4, 0));
  // The chain runs 7, 5, 6, out of numeric order, so a reader that just went on to the next
  // cluster number would give wrong bytes. 3000 bytes fill two clusters of 1024 and 952 bytes of
  // the third.
  v.WriteChain({7, 5, 6}, Pattern(2, 3000));
  // Attribute 0x21 is read-only plus archive. No date is passed, so ls prints none for this file
  // and get leaves its modification time alone.
  v.PutEntry({4}, 0, DirEntry("ROGUE", "EXE", 0x21, 7, 3000));
  v.WriteChain({9}, Pattern(3, 10));
  // The slash is a byte of the stored name and not a separator. Written out as it is, it would
  // name a folder A, so the tool shows and writes the name as A%2FB and the listing marks it as
  // escaped.
  v.PutEntry({}, 2, DirEntry("A/B", "", 0x20, 9, 10));
  return v;
}

// GoogleTest builds a fresh fixture for each test, so dir_ starts empty every time and images,
// output folders and marker files of different tests cannot meet.
class FsToolTest : public ::testing::Test {
 protected:
  // Writes the image into the test's folder and returns its full path, which most tests ignore:
  // they pass the bare name to Run, which works in that folder. Calling it again with the same
  // name replaces the image, and a name with folders in it needs those folders to exist first.
  std::string Image(const std::vector<Disk>& disks, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, d88test::BuildImage(disks)));
    return path;
  }

  // `args` starts at the subcommand, since the program name is put in front here. The working
  // directory is the test's folder, so relative names resolve there and appear unchanged in the
  // messages that the tests compare. Tests that need limits or a held process call RunTool or
  // HeldRun themselves and must pass the program name too.
  ToolResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"d88fs"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(TOOL, argv, dir_.path());
  }

  // Every file below `folder`, relative, sorted.
  static std::vector<std::string> FilesBelow(const std::string& folder) {
    // find prints each file as "./disk0/NAME", and the loop drops those first two characters. It
    // lists dot files as well, so a temporary left behind shows up in the results, while folders
    // do not. A name holding a line break would be split in two.
    const ToolResult found = RunTool("/usr/bin/find", {"find", ".", "-type", "f"}, folder);
    std::vector<std::string> files;
    size_t at = 0;
    while (at < found.out.size()) {
      const size_t end = found.out.find('\n', at);
      files.push_back(found.out.substr(at + 2, end - at - 2));
      at = end + 1;
    }
    // find gives no fixed order, so the list is sorted by byte value. Expected lists must follow
    // that: capitals come before small letters, and '/' and '.' before '~', which puts
    // GAMES/ROGUE.EXE ahead of GAMES~1 and README.TXT ahead of README~1.TXT.
    std::sort(files.begin(), files.end());
    return files;
  }

  d88test::TempDir dir_;
};

TEST_F(FsToolTest, ListsEachFileOnALine) {
  const std::string image = Image({Sample().ToDisk()});
  const ToolResult result = Run({"ls", "image.d88"});
  EXPECT_EQ(result.err, "");
  // The free count is 347 clusters of 1024 bytes. The sample uses seven; a disk of this geometry
  // with one cluster used has 361,472 bytes free, which is 353 clusters, so there are 354 in all.
  // A folder's contents follow the folder at once, which is why ROGUE.EXE comes before A%2FB
  // although A/B is an entry of the root.
  EXPECT_EQ(result.out,
            "image.d88: disk 0: fat12, 4 files\n"
            "  volume has no label, 355328 bytes free\n"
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
  // Each disk is one line of JSON, so the first line break ends disk 0's object. The check that
  // the output ends in a line break lets the second substr drop exactly one character from the
  // end.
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
  // The hex shows the 11 name bytes as the directory stores them: README padded with two spaces,
  // then TXT, with no dot. `path` holds the readable form.
  EXPECT_EQ(files[0]["name_hex"].text, "524541444d452020545854");
  EXPECT_TRUE(files[0]["faults"].items.empty());
  EXPECT_EQ(files[1]["type"].text, "directory");
  // A folder has no bytes of its own to hash, so its digest is null and not the digest of an empty
  // file.
  EXPECT_TRUE(files[1]["sha256"].IsNull());
  EXPECT_EQ(files[2]["path"].text, "GAMES/ROGUE.EXE");
  EXPECT_EQ(files[2]["sha256"].text, Hex(Pattern(2, 3000)));
  EXPECT_EQ(files[2]["attributes"].items.size(), 2U);
  EXPECT_EQ(files[3]["path"].text, "A%2FB");
  EXPECT_TRUE(files[3]["escaped"].boolean);
  EXPECT_EQ(other["disk"].integer, 1);
  EXPECT_EQ(other["files"][0]["sha256"].text, Hex(Pattern(4, 7)));

  // Picking a disk must not change how it is described: the line equals the second line of the
  // full run byte for byte, its disk number 1 included.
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
  // get makes `out` and the folders below it. The disk0 level is there even for an image of one
  // disk, so a path does not depend on how many disks the image holds.
  EXPECT_EQ(FilesBelow(dir_.File("out")),
            (std::vector<std::string>{"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE", "disk0/README.TXT"}));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/GAMES/ROGUE.EXE")), Pattern(2, 3000));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/A%2FB")), Pattern(3, 10));
}

TEST_F(FsToolTest, GetNeverReplacesAFileWithoutForce) {
  Image({Sample().ToDisk()});
  ASSERT_EQ(Run({"get", "image.d88", "out"}).status, 0);
  // The file gets contents that the image does not hold, so the checks below can tell a kept file
  // from a rewritten one; the same bytes again would prove nothing.
  ASSERT_TRUE(d88test::WriteFile(dir_.File("out/disk0/README.TXT"), {'m', 'i', 'n', 'e'}));
  // Only README.TXT is asked for, because the first run left the other files in place too and each
  // of them would add its own refusal to the error text.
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
  // GAMES names a folder and so brings what lies below it. The second path is typed in the escaped
  // form that ls shows; a plain A/B would be read as a file B in a folder A.
  const ToolResult result = Run({"get", "image.d88", "out", "GAMES", "A%2FB"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("out")),
            (std::vector<std::string>{"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE"}));
  // A path that matches nothing is named and makes the status 1, but does not stop the run: the
  // other path is still written, into a folder that did not exist before.
  const ToolResult missing = Run({"get", "image.d88", "other", "NOPE.TXT", "GAMES/ROGUE.EXE"});
  EXPECT_EQ(missing.err, "d88fs: image.d88: no file NOPE.TXT\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(ReadFile(dir_.File("other/disk0/GAMES/ROGUE.EXE")), Pattern(2, 3000));
}

// A file that does not read whole is written as far as it reads, named,
// and the status says so; ls says so too.
TEST_F(FsToolTest, AFileThatDoesNotReadWholeIsWrittenAsFarAsItReads) {
  Fat12Volume v = Sample();
  // Cluster 5 is the second of the chain, and its table entry is what leads on to 6. The reader
  // takes the data of 7 and of 5 before it meets the 0, so it gets two clusters of 1024 bytes,
  // 2048 of the 3000.
  v.SetFat(5, 0x000);  // ROGUE.EXE: 7 -> 5 -> free
  Image({v.ToDisk()});
  const ToolResult result = Run({"get", "image.d88", "out"});
  EXPECT_EQ(result.err,
            "d88fs: out/disk0/GAMES/ROGUE.EXE: read 2048 of 3000 bytes: chain-free: cluster 5 "
            "holds 0x000\n");
  EXPECT_EQ(result.status, 1);
  const Bytes whole = Pattern(2, 3000);
  // What was read is kept under the file's real name, not thrown away, and the other files are
  // written as usual. The error line and the status of 1 are what tell the user that this file is
  // short.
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
  // The disk in the middle has no tracks. It yields no files and no error, and it still counts, so
  // the third disk's file goes to disk2 and --disk=2 finds it.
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
  // Comparing with the listing of the plain run covers the leftovers too: a temporary still
  // waiting under `synced` would make the two lists differ.
  EXPECT_EQ(FilesBelow(dir_.File("synced")), FilesBelow(dir_.File("out")));
  EXPECT_EQ(ReadFile(dir_.File("synced/disk0/GAMES/ROGUE.EXE")), Pattern(2, 3000));
  EXPECT_EQ(ReadFile(dir_.File("synced/disk0/A%2FB")), Pattern(3, 10));
}

// Entries of one disk that would land on one path (the same name, names
// that differ in case only, a file and a folder of one name): each later
// one is written with ~N before its extension, and get's log names each.
TEST_F(FsToolTest, EntriesThatWouldShareAPathLandOnTheirOwn) {
  Fat12Volume v = Sample();
  v.WriteChain({11}, Pattern(9, 20));
  // Three additions meet entries of the sample: the same name again, the name in small letters,
  // and a file called like the folder GAMES. The contents differ, so the checks show which entry
  // landed where.
  v.PutEntry({}, 3, DirEntry("README", "TXT", 0x20, 11, 20));
  v.WriteChain({12}, Pattern(10, 30));
  v.PutEntry({}, 4, DirEntry("readme", "txt", 0x20, 12, 30));
  v.WriteChain({13}, Pattern(11, 40));
  v.PutEntry({}, 5, DirEntry("GAMES", "", 0x20, 13, 40));
  Image({v.ToDisk()});
  // The second round runs over the files of the first. Landing names come from the disk and not
  // from what is in the folder, so README~1.TXT is replaced and no ~3 appears. It also shows that
  // --force does not let one entry of the run replace another.
  for (const char* force : {"", "--force"}) {
    SCOPED_TRACE(force);
    std::vector<std::string> args = {"get", "image.d88", "out"};
    if (force[0] != '\0') {
      args.insert(args.begin() + 1, force);
    }
    const ToolResult result = Run(args);
    EXPECT_EQ(result.err, "");
    // The renames are reported on standard output and leave the status at 0, since nothing was
    // lost; error output stays empty. The lines come in listing order, and the suffix number goes
    // up over the README twins while GAMES starts again at 1.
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
  // A link's target is resolved from the folder that holds the link, so ../../elsewhere leads from
  // out/disk0 to the `elsewhere` folder made above. Following it would put ROGUE.EXE there, which
  // the empty listing below rules out.
  ASSERT_EQ(symlink("../../elsewhere", dir_.File("out/disk0/GAMES").c_str()), 0);
  const ToolResult result = Run({"get", "image.d88", "out"});
  EXPECT_NE(result.err.find("out/disk0/GAMES: cannot make the folder: Not a directory"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(FilesBelow(dir_.File("elsewhere")).empty());
  // The refused folder costs only what lies in it: README.TXT is in the root and is still written,
  // although the status is 1.
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
}

TEST_F(FsToolTest, GetNeverReplacesTheImageItself) {
  // The disk holds IMAGE.D88; the image lies where that copy would go.
  Fat12Volume v = Sample();
  // The entry borrows cluster 9 from A/B. That the two share it does not matter here, because the
  // file is refused before its bytes could reach the image.
  v.PutEntry({}, 3, DirEntry("IMAGE", "D88", 0x20, 9, 10));
  ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir_.File("out/disk0").c_str(), 0777), 0);
  const std::string image = Image({v.ToDisk()}, "out/disk0/IMAGE.D88");
  const Bytes before = ReadFile(image);
  // --force is given so that the plain "exists" refusal cannot be what protects the file. The
  // image is opened by the same path that the copy would take: out, then disk0, then IMAGE.D88.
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
  // At 32 bytes an entry, a 512-byte cluster holds 16, so the 34 clusters have room for 544
  // entries, enough for the 530 files.
  for (int32_t c = 2; c < 36; ++c) {
    folder.push_back(c);
  }
  v.WriteChain(folder, {});
  v.PutEntry({}, 0, DirEntry("DIR", "", 0x10, 2, 0));
  for (int32_t i = 0; i < FILES; ++i) {
    // Each file has one cluster, from 36 on, just past the folder's last. The lengths run from 10
    // to 16 bytes and the pattern changes with i, so bytes that ended up under a neighbour's name
    // would be noticed.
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
  // 511 and 512 are the last file of the first batch and the first of the second, where an index
  // carried over wrongly would show; the other values are the two ends and their neighbours.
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
      // This argument list starts with the program name, so the option goes in at index 2, after
      // "get". In the tests that go through Run the same place is index 1.
      argv.insert(argv.begin() + 2, "--sync");
    }
    const ToolResult result = RunTool(TOOL, argv, dir_.path(), limits);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. When the
    // signal is not fatal the write fails with EFBIG instead, whose text is "File too large".
    // A%2FB comes after ROGUE.EXE on the disk, so its presence below shows that the run went on
    // after the failure.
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
  // Walks the text line by line. A last line without a line break is counted too, and rfind with
  // position 0 is a test for the prefix alone. An empty `part` is found in any line, so it counts
  // all the lines that begin with `start`.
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
    // The folder holds clusters 2 to 14 and the files take one cluster each from 15 on, so file i
    // is at 15 + i, up to 214.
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
      // Each of the six runs has an output folder of its own. In a shared one, files written by
      // the run before would turn the 50 new files into existing ones.
      const std::string out = "out-" + name + (sync ? "-sync" : "");
      std::filesystem::create_directories(dir_.File(out + "/disk0/DIR"));
      // F50 to F199 exist before the run, each a cause for one line on standard error. Their
      // contents differ from the disk's, so a file replaced by mistake would be noticed at the
      // end.
      for (int32_t i = NEW_FILES; i < FILES; ++i) {
        ASSERT_TRUE(d88test::WriteFile(dir_.File(out + "/disk0/DIR/F" + std::to_string(i)),
                                       {'m', 'i', 'n', 'e'}));
      }
      std::vector<std::string> args = {"d88fs", "get", "image.d88", out};
      if (sync) {
        args.insert(args.begin() + 2, "--sync");
      }
      // The test reads one line of the tool's standard error and then stops reading. The pipe
      // fills with the lines that follow, and the tool blocks in a write until ReadRest drains it.
      d88test::HeldRun run(TOOL, args, dir_.path(), d88test::HeldRun::STDERR);
      ASSERT_TRUE(run.started());
      const std::string first = run.ReadLine();
      // Files are taken in listing order, so once F50 is refused, F0 to F49 have been dealt with.
      // That makes the count of temporaries below a fixed number and not a matter of timing.
      ASSERT_EQ(first, "d88fs: " + out +
                           "/disk0/DIR/F50: exists; not overwritten (--force replaces it)\n");
      // The 50 new files are named, or wait as temporaries named after them.
      int32_t temporaries = 0;
      for (const std::string& entry : FilesBelow(dir_.File(out))) {
        const std::string base = entry.substr(entry.rfind('/') + 1);
        // TemporaryTarget gives back the file name that a temporary stands for; the test counts
        // those that begin with F. Finished files must not count, which the expected 0 without
        // --sync confirms.
        temporaries += d88test::TemporaryTarget(base, "d88fs").rfind('F', 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(temporaries, sync ? NEW_FILES : 0);
      run.Send(number);
      const std::string err = first + run.ReadRest();
      // A status of 1 means that the tool caught the signal, cleaned up and left by itself; a
      // process killed by the signal would have no exit status of its own.
      EXPECT_EQ(run.Wait(), 1) << err;
      const int exists =
          CountLines(err, "d88fs: " + out + "/disk0/DIR/F", ": exists; not overwritten");
      const int interrupted =
          CountLines(err, "d88fs: " + out + "/disk0/DIR/F", ": not written: interrupted");
      EXPECT_GE(exists, 1);
      // All 150 refusals would mean that the run had reached its end before the signal took
      // effect, and then the checks below would say nothing about stopping.
      EXPECT_LT(exists, FILES - NEW_FILES) << "the signal came while the run was held";
      // With --sync the 50 waiting temporaries are not written. The signal
      // finds the run blocked on a line or, when it comes before the pipe
      // filled, at the check before the next file: that file is then named
      // as not written too.
      const int held = sync ? NEW_FILES : 0;
      EXPECT_TRUE(interrupted == held || interrupted == held + 1) << err;
      if (interrupted == held + 1) {
        EXPECT_EQ(
            CountLines(err,
                       "d88fs: " + out + "/disk0/DIR/F" + std::to_string(NEW_FILES + exists) + ":",
                       ": not written: interrupted"),
            1)
            << err;
      }
      // Refused files were already reported and do not count as not written. With 70 refusals, 150
      // - 70 = 80 files were never reached; with --sync the 50 waiting temporaries are added,
      // which makes 130.
      const int not_written = (sync ? NEW_FILES : 0) + (FILES - NEW_FILES - exists);
      const std::string summary = "d88fs: interrupted by " + name + ": " +
                                  std::to_string(not_written) + " files not written\n";
      // Without this check a shorter text would make the subtraction below wrap around, and substr
      // would throw instead of failing the test with a message.
      ASSERT_GE(err.size(), summary.size());
      EXPECT_EQ(err.substr(err.size() - summary.size()), summary);
      // The refusals, the interrupted files and the summary account for every line that the tool
      // printed, so a message of another sort makes the count too high.
      EXPECT_EQ(CountLines(err, "d88fs: ", ""), exists + interrupted + 1) << err;
      // No temporary is left; the files named stay whole; the others are
      // untouched.
      const std::vector<std::string> left = FilesBelow(dir_.File(out));
      EXPECT_EQ(left.size(), size_t(sync ? FILES - NEW_FILES : FILES));
      for (const std::string& entry : left) {
        // Looks for names that begin with a dot. Together with the exact count above it rules out
        // both a leftover temporary and a file missing from the expected set.
        EXPECT_EQ(entry.find("/."), std::string::npos) << entry;
      }
      // 0, 1 and 49 are new files, and 50 and 199 existed before, so both sides of the boundary
      // are read. The new ones are whole without --sync and absent with it, because the signal
      // came before the sync that names them.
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

// --disk=N takes disks 0 to 63: the first, the last of an image, and one
// past it, which is not a usage error but a disk the image lacks.
TEST_F(FsToolTest, DiskOptionTakesEachDiskOfTheImage) {
  std::vector<Disk> disks;
  for (int32_t d = 0; d < 10; ++d) {
    Fat12Volume v(d88test::Geometry360K());
    v.WriteBootSector();
    // The length and the pattern both change with the disk number, 5 bytes on disk 0 up to 14 on
    // disk 9, so an option that picked the wrong disk would fail on the size as well as on the
    // bytes.
    v.WriteChain({2}, Pattern(20 + d, 5 + d));
    v.PutEntry({}, 0, DirEntry("ONE", "", 0x20, 2, uint32_t(5 + d)));
    disks.push_back(v.ToDisk("D" + std::to_string(d)));
  }
  Image(disks);
  struct Row {
    int32_t disk;
    int32_t status;
    const char* err;
  };
  // 63 is the highest number the option takes, so on an image of ten disks it gets the same answer
  // as 10, status 1. 64 is refused as a usage error with status 2, which UsageErrorsExitWith2
  // checks.
  const Row rows[] = {
      {0, 0, ""},
      {9, 0, ""},
      {10, 1, "d88fs: image.d88: no disk 10 (the image holds 10)\n"},
      {63, 1, "d88fs: image.d88: no disk 63 (the image holds 10)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.disk);
    const std::string option = "--disk=" + std::to_string(row.disk);
    const int32_t d = row.disk;
    const ToolResult listed = Run({"ls", option, "image.d88"});
    EXPECT_EQ(listed.err, row.err);
    EXPECT_EQ(listed.status, row.status);
    const ToolResult got = Run({"get", option, "image.d88", "out"});
    EXPECT_EQ(got.err, row.err);
    EXPECT_EQ(got.status, row.status);
    const ToolResult cat = Run({"cat", option, "image.d88", "ONE"});
    EXPECT_EQ(cat.err, row.err);
    EXPECT_EQ(cat.status, row.status);
    // All three commands refuse a disk that is not there with the same message. Nothing of another
    // disk may appear on standard output, and there are no files to compare or remove.
    if (row.status != 0) {
      EXPECT_EQ(listed.out, "");
      EXPECT_EQ(cat.out, "");
      continue;
    }
    EXPECT_EQ(listed.out, "image.d88: disk " + std::to_string(d) +
                              ": fat12, 1 file\n"
                              "  volume has no label, 361472 bytes free\n"
                              "  ONE: file, " +
                              std::to_string(5 + d) + " bytes, archive, cluster 2\n");
    const Bytes bytes = Pattern(20 + d, 5 + d);
    EXPECT_EQ(ReadFile(dir_.File("out/disk" + std::to_string(d) + "/ONE")), bytes);
    EXPECT_EQ(FilesBelow(dir_.File("out")).size(), 1U);
    EXPECT_EQ(cat.out, std::string(bytes.begin(), bytes.end()));
    // The next row writes to `out` again, and its check expects one file there; a folder kept from
    // this row would make it two.
    ASSERT_EQ(RunTool("/bin/rm", {"rm", "-rf", "out"}, dir_.path()).status, 0);
  }
}

// An N88 disk with a text file whose content ends before its sector does.
struct CutDisk {
  Disk disk;
  Bytes whole;  // the chain's sector
  Bytes cut;    // up to the first 0x1A
};

CutDisk TextDisk() {
  BasicFsImage image(BasicFs::N88_2D);
  // The text is 10 bytes and an end mark of 0x1A. It takes one sector of its cluster, so `whole`
  // is 256 bytes, the size that ls reports, while `cut` is the 10 bytes before the mark, the mark
  // itself left out.
  image.WriteChain({20}, d88test::Bytes("10 PRINT\r\n\x1A"));
  image.SetEntry(0, d88test::NecEntry("TEXT", "", 0x00, 20));
  CutDisk out;
  out.disk = image.disk;
  out.whole = image.ChainBytes({20}, 1);
  out.cut = d88test::Bytes("10 PRINT\r\n");
  return out;
}

// get again over what it wrote: --cut alone replaces nothing, --force
// replaces, --cut --force replaces with the cut bytes; each run's bytes
// exact.
TEST_F(FsToolTest, GetAgainReplacesOnlyWithForce) {
  const CutDisk text = TextDisk();
  Image({text.disk});
  struct Row {
    std::vector<std::string> options;
    int32_t status;
    const char* err;
    // Points at `mine` or at a member of `text`, both of which outlive the table. The expected
    // bytes tell the three outcomes apart: kept, replaced whole, replaced by the cut form.
    const Bytes* bytes;  // TEXT after the second run
  };
  const Bytes mine = {'m', 'i', 'n', 'e'};
  const Row rows[] = {
      {{}, 1, "d88fs: out/disk0/TEXT: exists; not overwritten (--force replaces it)\n", &mine},
      {{"--cut"},
       1,
       "d88fs: out/disk0/TEXT: exists; not overwritten (--force replaces it)\n",
       &mine},
      {{"--force"}, 0, "", &text.whole},
      {{"--cut", "--force"}, 0, "", &text.cut},
      {{"--force", "--cut"}, 0, "", &text.cut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.options));
    // Each row starts from an empty place, so its first get must succeed without options. The file
    // is then overwritten with `mine`, and only the second get runs with the row's options.
    ASSERT_EQ(RunTool("/bin/rm", {"rm", "-rf", "out"}, dir_.path()).status, 0);
    const ToolResult first = Run({"get", "image.d88", "out"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/TEXT")), text.whole);
    ASSERT_TRUE(d88test::WriteFile(dir_.File("out/disk0/TEXT"), mine));
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"image.d88", "out"});
    const ToolResult again = Run(args);
    EXPECT_EQ(again.err, row.err);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.status, row.status);
    // The cut form is shorter than the whole one, and both differ from `mine`, so this also shows
    // that a replaced file keeps no bytes of the old one behind its end.
    EXPECT_EQ(ReadFile(dir_.File("out/disk0/TEXT")), *row.bytes);
    EXPECT_EQ(FilesBelow(dir_.File("out")), (std::vector<std::string>{"disk0/TEXT"}));
  }
  // --cut into a fresh folder writes the cut bytes.
  const ToolResult fresh = Run({"get", "--cut", "image.d88", "fresh"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(ReadFile(dir_.File("fresh/disk0/TEXT")), text.cut);
}

// PATHs as typed: a trailing '/' for a folder and all in it, '*' and '?'
// within a name, FAT12 names regardless of case.
TEST_F(FsToolTest, GetTakesPathsAsTyped) {
  Image({Sample().ToDisk()});
  struct Row {
    std::vector<std::string> paths;
    std::vector<std::string> files;
    int32_t status;
    std::string err;
  };
  // "*" brings the whole disk: it matches README.TXT itself, and the folder GAMES, with which all
  // that lies in it comes. "a%2fb" works because the escape is matched as text, its letter F
  // folded like any other. A pattern without a match is named as typed, and the paths beside it
  // are still written.
  const std::vector<Row> rows = {
      {{"GAMES/"}, {"disk0/GAMES/ROGUE.EXE"}, 0, ""},
      {{"GAMES"}, {"disk0/GAMES/ROGUE.EXE"}, 0, ""},
      {{"games/rogue.exe"}, {"disk0/GAMES/ROGUE.EXE"}, 0, ""},
      {{"*.TXT"}, {"disk0/README.TXT"}, 0, ""},
      {{"*/*.EXE", "a%2fb"}, {"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE"}, 0, ""},
      {{"README.???"}, {"disk0/README.TXT"}, 0, ""},
      {{"*"}, {"disk0/A%2FB", "disk0/GAMES/ROGUE.EXE", "disk0/README.TXT"}, 0, ""},
      {{"README.TXT/"}, {}, 1, "d88fs: image.d88: no file README.TXT/\n"},
      {{"*.DOC", "GAMES/"}, {"disk0/GAMES/ROGUE.EXE"}, 1, "d88fs: image.d88: no file *.DOC\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.paths));
    ASSERT_EQ(RunTool("/bin/rm", {"rm", "-rf", "out"}, dir_.path()).status, 0);
    std::vector<std::string> args = {"get", "image.d88", "out"};
    args.insert(args.end(), row.paths.begin(), row.paths.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(FilesBelow(dir_.File("out")), row.files);
  }
  // Elsewhere names keep their case: N88 names as written.
  Image({TextDisk().disk}, "n88.d88");
  // The disk holds TEXT, and N88 names are not folded, so the small letters find nothing. The same
  // difference on a FAT12 disk would have matched.
  const ToolResult n88 = Run({"get", "n88.d88", "n88", "text"});
  EXPECT_EQ(n88.err, "d88fs: n88.d88: no file text\n");
  EXPECT_EQ(n88.status, 1);
}

// cat writes the one file PATH names, byte for byte, and nothing else.
TEST_F(FsToolTest, CatWritesOneFileToStandardOutput) {
  Fat12Volume v = Sample();
  v.SetFat(5, 0x000);  // ROGUE.EXE: 7 -> 5 -> free
  // Disk 0 has the broken chain and disk 1 the intact one, so the rows can ask for the same file
  // in both states by changing the disk number alone.
  Image({v.ToDisk(), Sample().ToDisk("SECOND")});
  const Bytes readme = Pattern(1, 1500);
  const Bytes rogue = Pattern(2, 3000);
  struct Row {
    std::vector<std::string> args;
    std::string out;
    int32_t status;
    std::string err;
  };
  // cat counts its matches before it writes, so a refusal leaves the output empty. README.TXT
  // without --disk matches once on each disk. "*" on disk 0 matches README.TXT and A%2FB; the
  // folder GAMES and the file in it are not counted. A file that breaks off is still written as
  // far as it reads, 2048 bytes, with status 1.
  const std::vector<Row> rows = {
      {{"--disk=0", "image.d88", "README.TXT"}, std::string(readme.begin(), readme.end()), 0, ""},
      {{"--disk=1", "image.d88", "games/rogue.exe"},
       std::string(rogue.begin(), rogue.end()),
       0,
       ""},
      {{"--disk=0", "image.d88", "GAMES/ROGUE.EXE"},
       std::string(rogue.begin(), rogue.begin() + 2048),
       1,
       "d88fs: image.d88: disk 0: GAMES/ROGUE.EXE: read 2048 of 3000 bytes: chain-free: "
       "cluster 5 holds 0x000\n"},
      {{"image.d88", "README.TXT"},
       "",
       1,
       "d88fs: image.d88: README.TXT names 2 files; cat writes one (--disk=N picks a disk)\n"},
      {{"--disk=0", "image.d88", "*"},
       "",
       1,
       "d88fs: image.d88: * names 2 files; cat writes one (--disk=N picks a disk)\n"},
      {{"--disk=0", "image.d88", "GAMES"}, "", 1, "d88fs: image.d88: GAMES is a folder\n"},
      {{"image.d88", "NOPE"}, "", 1, "d88fs: image.d88: no file NOPE\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = {"cat"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
  }
  // --cut, and an output that cannot be written.
  const CutDisk text = TextDisk();
  Image({text.disk}, "n88.d88");
  const ToolResult cut = Run({"cat", "--cut", "n88.d88", "TEXT"});
  EXPECT_EQ(cut.out, std::string(text.cut.begin(), text.cut.end()));
  EXPECT_EQ(cut.status, 0);
  d88test::RunLimits full;
  // Every write to /dev/full fails with "no space left on device". Output is often buffered, so
  // the failure may surface only at the final flush, and the tool has to check that as well to
  // report it.
  full.stdout_path = "/dev/full";
  const ToolResult nowhere =
      RunTool(TOOL, {"d88fs", "cat", "--disk=1", "image.d88", "README.TXT"}, dir_.path(), full);
  EXPECT_EQ(nowhere.err, "d88fs: cannot write the output: No space left on device\n");
  EXPECT_EQ(nowhere.status, 1);
}

// The boot program is an entry of the disk's root: got and cat by the name
// ls shows, and with every file.
TEST_F(FsToolTest, BootProgramsAreGotByTheirListedName) {
  BasicFsImage image(BasicFs::N88_2D);
  for (int32_t cluster = 0; cluster < 8; ++cluster) {
    // The same 0xFE marks on clusters 0 to 7 are used in the N88TwoD row of KindRows, where the
    // first sector is listed as the disk's boot program.
    image.SetFat(cluster, 0xFE);
  }
  image.WriteChain({10}, Pattern(0x10, 100));
  image.SetEntry(0, d88test::NecEntry("BOOT", "", 0x80, 10));
  // The boot program's bytes are the first sector of the disk, C0 H0 R1. The file BOOT lies in
  // cluster 10 and holds other bytes, so the checks can tell which of the two was written.
  const Bytes boot = image.Sector(SectorId{0, 0, 1});
  Image({image.disk});
  const ToolResult all = Run({"get", "image.d88", "out"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out,
            "out/disk0/boot: another entry lands on this path; written as out/disk0/boot~1\n");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("out")), (std::vector<std::string>{"disk0/BOOT", "disk0/boot~1"}));
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/boot~1")), boot);
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/BOOT")), image.ChainBytes({10}, 1));
  // N88 names are matched by case, so "boot" takes the boot program and not the file BOOT. It
  // still lands on boot~1 although BOOT is not written in this run: the names are settled for the
  // whole disk and do not depend on the paths asked for.
  const ToolResult named = Run({"get", "image.d88", "named", "boot"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(FilesBelow(dir_.File("named")), (std::vector<std::string>{"disk0/boot~1"}));
  const ToolResult cat = Run({"cat", "image.d88", "boot"});
  EXPECT_EQ(cat.out, std::string(boot.begin(), boot.end()));
  EXPECT_EQ(cat.status, 0);
}

// The local time of a date, as the test's own clock reads it.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  // struct tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime finds out for
  // itself whether summer time holds on that date; a fixed 0 would be an hour off in zones where
  // it does.
  std::tm when = {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

// A failed stat is reported with the path, and the time then comes out as 0, which no comparison
// in the date test would accept.
time_t ModificationTime(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

// get gives each file its entry's date as its modification time, as mcopy
// -m does; a file whose entry keeps none keeps the time it was written.
TEST_F(FsToolTest, GetGivesEachFileItsEntrysDate) {
  BasicFsImage hu(BasicFs::HU_BASIC_2D);
  hu.WriteChain({5}, Pattern(0x40, 100));
  d88test::HuFields game;
  game.name = "GAME";
  game.extension = "BIN";
  game.size = 100;
  game.first = 5;
  hu.SetEntry(0, d88test::HuEntry(game));
  // Three sources of dates: README.TXT with seconds and ROGUE.EXE with none on the FAT12 disk, a
  // Hu-BASIC entry with the date that HuFields sets by default, and an N88 file, for which nothing
  // is listed.
  Image({Sample().ToDisk(), hu.disk, TextDisk().disk});
  // The file system's own clock, which stamps files, lags time() by up to
  // a tick: files written just before and just after the run bound the
  // stamps of those written in it.
  ASSERT_TRUE(d88test::WriteFile(dir_.File("before"), {1}));
  const time_t before = ModificationTime(dir_.File("before"));
  const ToolResult result = Run({"get", "image.d88", "out"});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(d88test::WriteFile(dir_.File("after"), {1}));
  const time_t after = ModificationTime(dir_.File("after"));
  EXPECT_EQ(ModificationTime(dir_.File("out/disk0/README.TXT")),
            LocalTime(2026, 12, 18, 23, 59, 58));
  // Hu-BASIC's date goes down to the minute, as its listing shows, so the seconds are expected to
  // be 0.
  EXPECT_EQ(ModificationTime(dir_.File("out/disk1/GAME.BIN")), LocalTime(1986, 4, 23, 12, 34, 0));
  for (const char* kept : {"out/disk0/GAMES/ROGUE.EXE", "out/disk2/TEXT"}) {
    SCOPED_TRACE(kept);
    const time_t written = ModificationTime(dir_.File(kept));
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
  }
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/README.TXT")), Pattern(1, 1500));
}

// What goes past what the listing keeps is counted: a file's faults past 8,
// a disk's past 16; and a chain that breaks just where its size ends is
// said so.
TEST_F(FsToolTest, FaultsPastWhatIsKeptAreCounted) {
  BasicFsImage n88(BasicFs::N88_2D);
  // 8 sectors of 256 bytes fill the one cluster of 2048. All of the data is there and only the
  // link after it is wrong, which is why ls says "read 2048 bytes, then a fault" and not "read
  // 2048 of" a larger size.
  n88.WriteChain({10}, Pattern(0x30, 8 * 256));
  n88.SetFat(10, 11);  // 11 is free: the chain breaks past the file's cluster
  n88.SetEntry(0, d88test::NecEntry("BROKEN", "", 0x80, 10));
  n88.WriteChain({20}, Pattern(0x31, 256));
  for (int32_t i = 1; i <= 10; ++i) {
    // F1 to F10 all start at cluster 20. F1 is linked with nine others, F2 to F10, one more than
    // the eight faults that are kept for a file; each of the others names F1 alone.
    n88.SetEntry(i, d88test::NecEntry("F" + std::to_string(i), "", 0x80, 20));
  }
  BasicFsImage fbasic(BasicFs::F_BASIC_2D);
  for (size_t i = 0; i < 20; ++i) {
    // Takes away 20 sectors of the directory. Each one is a fault of the disk, so 16 are listed
    // and 4 are only counted.
    fbasic.RemoveSector(fbasic.layout().directory[i]);
  }
  Image({n88.disk, fbasic.disk});
  const ToolResult text = Run({"ls", "image.d88"});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.status, 1);
  std::string want =
      "image.d88: disk 0: n88-2d, 11 files\n"
      "  319488 bytes free\n"
      "  BROKEN: basic, 2048 bytes, cluster 10; read 2048 bytes, then a fault; chain-free: "
      "cluster 11 holds 0x0FF\n"
      "  F1: basic, 256 bytes, cluster 20";
  for (int32_t i = 2; i <= 9; ++i) {
    want += "; cross-linked: cluster 20 is also in F" + std::to_string(i);
  }
  want += "; 1 more fault\n";
  for (int32_t i = 2; i <= 10; ++i) {
    want += "  F" + std::to_string(i) +
            ": basic, 256 bytes, cluster 20; cross-linked: cluster 20 is also in F1\n";
  }
  want += "image.d88: disk 1: f-basic-2d\n  311296 bytes free\n";
  for (size_t i = 0; i < 16; ++i) {
    const SectorId id = fbasic.layout().directory[i];
    want += "  fault: sector-missing: C" + std::to_string(id.c) + " H" + std::to_string(id.h) +
            " R" + std::to_string(id.r) + " N1\n";
  }
  want += "  fault: 4 more\n";
  EXPECT_EQ(text.out, want);
  const ToolResult json = Run({"ls", "--json", "image.d88"});
  EXPECT_EQ(json.status, 1);
  const size_t newline = json.out.find('\n');
  Json first;
  Json second;
  std::string error;
  ASSERT_TRUE(d88test::ParseJson(json.out.substr(0, newline), &first, &error)) << error;
  ASSERT_TRUE(d88test::ParseJson(json.out.substr(newline + 1), &second, &error)) << error;
  // `whole` is false although the bytes read equal the size: the broken link still counts against
  // the file, and the size alone would not show it.
  EXPECT_FALSE(first["files"][0]["whole"].boolean);
  EXPECT_EQ(first["files"][0]["read"].integer, 2048);
  EXPECT_EQ(first["files"][1]["faults"].items.size(), 8U);
  EXPECT_EQ(first["files"][1]["faults_dropped"].integer, 1);
  EXPECT_EQ(first["files"][1]["faults"][7]["other"].text, "F9");
  // `value` is the other file's index in the listing. BROKEN is entry 0, so F9 has index 9. The
  // eighth fault is the last one kept, and F10 is the one dropped.
  EXPECT_EQ(first["files"][1]["faults"][7]["value"].integer, 9);
  EXPECT_EQ(second["faults"].items.size(), 16U);
  EXPECT_EQ(second["faults_dropped"].integer, 4);
  EXPECT_EQ(second["faults"][15]["sector_id"].items.size(), 4U);
}

// A disk whose entries go past the listing's bounds: ls names the fault
// and exits 1; get writes what is listed, says what is not, and exits 1.
TEST_F(FsToolTest, EntriesPastTheBoundsExitWith1) {
  Fat12Geometry g = d88test::Geometry1200K();
  // The root is made large enough for 2112 entries, so that all 2050 fit on the disk and the limit
  // that is met is the listing's 2048, not the volume's.
  g.root_entries = 2112;
  Fat12Volume v(g);
  v.WriteBootSector();
  for (int32_t i = 0; i < 2050; ++i) {
    v.WriteChain({2 + i}, Pattern(i, 3));
    v.PutEntry({}, i, DirEntry("F" + std::to_string(i), "", 0x20, 2 + i, 3));
  }
  Image({v.ToDisk()});
  const ToolResult listed = Run({"ls", "image.d88"});
  EXPECT_EQ(listed.err, "");
  // Compares the head of the listing up to the first file and leaves the 2048 file lines out. The
  // two files past the limit still hold their clusters, which the allocation table shows as used
  // whether or not they are listed.
  EXPECT_EQ(listed.out.substr(0, listed.out.find("  F0:")),
            "image.d88: disk 0: fat12, 2048 files\n"
            "  volume has no label, 103936 bytes free\n"
            "  fault: too-many-entries: 2 not listed, past the 2048 of the root folder\n");
  EXPECT_EQ(listed.status, 1);
  const ToolResult got = Run({"get", "image.d88", "out"});
  EXPECT_EQ(got.err,
            "d88fs: image.d88: disk 0: too-many-entries: 2 not listed, past the 2048 of the root "
            "folder; not written\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(FilesBelow(dir_.File("out")).size(), 2048U);
  // F2047 is the last entry within the limit; F2048 and F2049 are the two that the message counts.
  EXPECT_EQ(ReadFile(dir_.File("out/disk0/F2047")), Pattern(2047, 3));
}

TEST_F(FsToolTest, UsageErrorsExitWith2) {
  Image({Sample().ToDisk()});
  // Among the rows are options that exist but belong to another subcommand, such as --cut with ls
  // or --json with get, and disk numbers that are empty, negative, not a number, just past 63, or
  // too large for 32 bits. A wrong command line gives 2, so that a script can tell it from a disk
  // that reads badly, which gives 1.
  std::vector<std::vector<std::string>> rows = {
      {},
      {"list", "image.d88"},
      {"ls"},
      {"ls", "--cut", "image.d88"},
      {"get", "image.d88"},
      {"get", "--json", "image.d88", "out"},
      {"ls", "--disk=x", "image.d88"},
      {"ls", "--disk=-1", "image.d88"},
      {"ls", "--disk=64", "image.d88"},
      {"ls", "--disk=99999999999", "image.d88"},
      {"ls", "--disk=", "image.d88"},
      {"ls", "--bogus", "image.d88"},
      {"ls", "--sync", "image.d88"},
      {"cat", "image.d88"},
      {"cat", "image.d88", "README.TXT", "A%2FB"},
      {"cat", "--force", "image.d88", "README.TXT"},
      {"cat", "--json", "image.d88", "README.TXT"},
      {"cat", "--sync", "image.d88", "README.TXT"},
  };
  // One PATH past the 16,384 that get takes: said, not cut short.
  std::vector<std::string> too_many = {"get", "image.d88", "out"};
  // Adds 16,385 copies to the three arguments already there, one more than get takes. The run must
  // refuse them before it writes anything.
  too_many.resize(too_many.size() + 16385, "README.TXT");
  rows.push_back(too_many);
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    const ToolResult result = Run(row);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: d88fs ls"), std::string::npos) << result.err;
  }
  // Help that was asked for goes to standard output with status 0; the same text after a wrong
  // command line goes to standard error, as the loop above checks.
  const ToolResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: d88fs ls", 0), 0U);
  // 16,384 PATHs are taken.
  std::vector<std::string> most = {"get", "image.d88", "out"};
  most.resize(most.size() + 16384, "README.TXT");
  const ToolResult taken = Run(most);
  EXPECT_EQ(taken.status, 0) << taken.err;
  // The same path 16,384 times over gives one file and no complaint: a path typed twice neither
  // writes the file again nor runs into the refusal to overwrite.
  EXPECT_EQ(FilesBelow(dir_.File("out")).size(), 1U);
}

TEST_F(FsToolTest, AnImageThatCannotBeReadExitsWith1) {
  Image({Sample().ToDisk()});
  // The image that cannot be opened comes first, to show that ls goes on to the next one and still
  // ends with status 1.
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
    // get needs a folder to write to besides the image. Without it the run would end as a usage
    // error with status 2 and never reach the file that is no image.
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
  // Three disks with three answers: the sample with files, a formatted disk on which no boot
  // sector or file was written, which is "blank", and a disk without tracks, which is "none".
  Image({Sample().ToDisk(), blank.ToDisk("BLANK"), nothing});
  const ToolResult result = RunTool(D88INFO_PATH, {"d88info", "image.d88"}, dir_.path());
  const size_t at = result.out.find("file system of disk 0:");
  ASSERT_NE(at, std::string::npos) << result.out;
  // What d88info prints before these lines is skipped and not checked. The comparison runs to the
  // end of the output, so anything printed after the last disk's line makes it fail.
  EXPECT_EQ(result.out.substr(at),
            "file system of disk 0: fat12\n"
            "file system of disk 1: blank\n"
            "file system of disk 2: none\n");
}

}  // namespace

namespace {

// One disk of a kind, and what ls prints of it: the text, and the JSON with
// each file's SHA-256 written @path@, from the bytes the builder put there.
struct KindRow {
  std::string name;
  Disk disk;
  // The keys are the paths as the JSON writes them, escapes included, so the file A/B is found
  // under A%2FB.
  std::map<std::string, Bytes> bytes;
  std::string text;
  std::string json;
  // What ls exits with, for the text and the JSON alike. It is 1 in the rows where a file does not
  // read whole. Faults alone do not raise it: the N88TwoD row has differing table copies and the
  // FBasic row a shared cluster, and both expect 0.
  int status = 0;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of KindRow. With it
// a failing case prints the row's name and not a dump of the disk.
void PrintTo(const KindRow& row, std::ostream* out) {
  *out << row.name;
}

std::string WithHashes(std::string json, const std::map<std::string, Bytes>& bytes) {
  for (const auto& [path, content] : bytes) {
    const std::string mark = "@" + path + "@";
    // Replaces each occurrence of the mark until none is left. The loop ends because a digest is
    // made of hex digits and cannot bring in a new '@'. A mark whose path is missing from `bytes`
    // stays in the text and makes the comparison fail.
    for (size_t at = json.find(mark); at != std::string::npos; at = json.find(mark)) {
      json.replace(at, mark.size(), Hex(content));
    }
  }
  return json;
}

std::vector<KindRow> KindRows() {
  std::vector<KindRow> rows;
  {
    KindRow row;
    row.name = "Fat12";
    Fat12Volume v = Sample();
    // Attribute 0x08 marks the volume label. Its 11 bytes are one name without a dot, so "GAMES
    // DI" and "SK" read as GAMES DISK. The label is shown on the volume line and is not counted
    // among the 5 files.
    v.PutEntry({}, 3, DirEntry("GAMES DI", "SK", 0x08, 0, 0));
    // An entry with extreme fields. The size is the largest that 32 bits hold and must not turn
    // negative; the first cluster is 0, so not a byte can be read and two faults follow. The date
    // is 29 February 1987, a day that did not exist, and it is shown as stored.
    v.PutEntry({}, 4,
               DirEntry("HUGE", "", 0x21, 0, 0xFFFFFFFFU, uint16_t((7 << 9) | (2 << 5) | 29),
                        uint16_t((8 << 11) | (5 << 5) | 3)));
    row.disk = v.ToDisk();
    row.bytes = {{"README.TXT", Pattern(1, 1500)},
                 {"GAMES/ROGUE.EXE", Pattern(2, 3000)},
                 {"A%2FB", Pattern(3, 10)},
                 {"HUGE", {}}};
    row.status = 1;
    row.text =
        "image.d88: disk 0: fat12, 5 files\n"
        "  volume GAMES DISK, 355328 bytes free\n"
        "  README.TXT: file, 1500 bytes, archive, 2026-12-18 23:59:58, cluster 2\n"
        "  GAMES/: directory, cluster 4\n"
        "  GAMES/ROGUE.EXE: file, 3000 bytes, read-only, archive, cluster 7\n"
        "  A%2FB: file, 10 bytes, archive, cluster 9, name escaped\n"
        "  HUGE: file, 4294967295 bytes, read-only, archive, 1987-02-29 08:05:06, cluster 0; read "
        "0 of 4294967295 bytes; size-past-chain: size 4294967295; chain-out-of-range: first "
        "cluster 0\n";
    // Numbers that a file does not have are null and not left out, so each file has the same keys
    // in the same order. HUGE reads no bytes and its digest is that of empty content, unlike the
    // folder, whose digest is null.
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"fat12","deleted":0,"files_dropped":0,)"
        R"("label":"GAMES DISK","free_bytes":355328,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"README.TXT","name_hex":"524541444d452020545854","escaped":false,)"
        R"("type":"file","attributes":["archive"],"raw_attribute":32,"size":1500,)"
        R"("logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,)"
        R"("date":"2026-12-18 23:59:58","first_cluster":2,"depth":0,"sha256":"@README.TXT@",)"
        R"("read":1500,"whole":true,"faults":[],"faults_dropped":0},{"path":"GAMES",)"
        R"("name_hex":"47414d4553202020202020","escaped":false,"type":"directory","attributes":[],)"
        R"("raw_attribute":16,"size":0,"logical_size":null,"load_addr":null,"exec_addr":null,)"
        R"("end_addr":null,"date":null,"first_cluster":4,"depth":0,"sha256":null,"read":null,)"
        R"("whole":true,"faults":[],"faults_dropped":0},{"path":"GAMES/ROGUE.EXE",)"
        R"("name_hex":"524f475545202020455845","escaped":false,"type":"file",)"
        R"("attributes":["read-only","archive"],"raw_attribute":33,"size":3000,)"
        R"("logical_size":null,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":7,)"
        R"("depth":1,"sha256":"@GAMES/ROGUE.EXE@","read":3000,"whole":true,"faults":[],)"
        R"("faults_dropped":0},{"path":"A%2FB","name_hex":"412f422020202020202020","escaped":true,)"
        R"("type":"file","attributes":["archive"],"raw_attribute":32,"size":10,)"
        R"("logical_size":null,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":9,)"
        R"("depth":0,"sha256":"@A%2FB@","read":10,"whole":true,"faults":[],"faults_dropped":0},)"
        R"({"path":"HUGE","name_hex":"4855474520202020202020","escaped":false,"type":"file",)"
        R"("attributes":["read-only","archive"],"raw_attribute":33,"size":4294967295,)"
        R"("logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,)"
        R"("date":"1987-02-29 08:05:06","first_cluster":0,"depth":0,"sha256":"@HUGE@","read":0,)"
        R"("whole":false,"faults":[{"code":"size-past-chain","cluster":null,"value":4294967295,)"
        R"("text":"size-past-chain: size 4294967295"},{"code":"chain-out-of-range","cluster":null,)"
        R"("value":0,"text":"chain-out-of-range: first cluster 0"}],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    KindRow row;
    row.name = "Fat12Human68k";
    Fat12Volume v(d88test::Geometry1232K());
    // These two bytes open the boot sector in place of the default that the other FAT12 rows use,
    // and the disk is then expected as fat12-human68k and not as plain fat12.
    v.WriteBootSector({0x60, 0x3C});
    std::vector<uint8_t> entry = DirEntry("HUMAN68K", "X", 0x20, 2, 5);
    // Human68k keeps the rest of a long name at offset 12 of the entry. The listing joins the 8
    // bytes of the name, these 5 and the extension, which gives HUMAN68KPART2.X; name_hex holds
    // the same 16 bytes in that order.
    std::memcpy(&entry[0x0C], "PART2", 5);
    v.WriteChain({2}, Pattern(4, 5));
    v.PutEntry({}, 0, entry);
    row.disk = v.ToDisk();
    row.bytes = {{"HUMAN68KPART2.X", Pattern(4, 5)}};
    row.text =
        "image.d88: disk 0: fat12-human68k, 1 file\n"
        "  volume has no label, 1249280 bytes free\n"
        "  HUMAN68KPART2.X: file, 5 bytes, archive, cluster 2\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"fat12-human68k","deleted":0,"files_dropped":0,)"
        R"("label":null,"free_bytes":1249280,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"HUMAN68KPART2.X","name_hex":"48554d414e36384b5041525432582020",)"
        R"("escaped":false,"type":"file","attributes":["archive"],"raw_attribute":32,"size":5,)"
        R"("logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,"date":null,)"
        R"("first_cluster":2,"depth":0,"sha256":"@HUMAN68KPART2.X@","read":5,"whole":true,)"
        R"("faults":[],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    KindRow row;
    row.name = "Fat12NoBpb";
    Fat12Volume v(d88test::Geometry360K());
    // Writes the heads of the allocation tables and no boot sector, so there is no parameter block
    // to read the geometry from, and the disk is expected as fat12-nobpb.
    v.WriteFatHeads();
    v.WriteChain({2, 3, 4}, Pattern(9, 2100));
    // Attribute 0x27 sets four bits: read-only, hidden, system and archive. The date word is year
    // 8 after 1980, month 1, day 31, and the time is 12:00:00. 2100 bytes take three clusters, the
    // third for just 52 bytes.
    v.PutEntry({}, 0,
               DirEntry("LSX", "SYS", 0x27, 2, 2100, uint16_t((8 << 9) | (1 << 5) | 31),
                        uint16_t((12 << 11) | (0 << 5) | 0)));
    row.disk = v.ToDisk();
    row.bytes = {{"LSX.SYS", Pattern(9, 2100)}};
    row.text =
        "image.d88: disk 0: fat12-nobpb, 1 file\n"
        "  volume has no label, 359424 bytes free\n"
        "  LSX.SYS: file, 2100 bytes, read-only, hidden, system, archive, 1988-01-31 12:00:00, "
        "cluster 2\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"fat12-nobpb","deleted":0,"files_dropped":0,)"
        R"("label":null,"free_bytes":359424,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"LSX.SYS","name_hex":"4c53582020202020535953","escaped":false,)"
        R"("type":"file","attributes":["read-only","hidden","system","archive"],)"
        R"("raw_attribute":39,)"
        R"("size":2100,"logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,)"
        R"("date":"1988-01-31 12:00:00","first_cluster":2,"depth":0,"sha256":"@LSX.SYS@",)"
        R"("read":2100,"whole":true,"faults":[],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    // A system disk: its boot sector, a program, text, encrypted machine
    // code, a deleted entry, and a FAT copy that differs.
    KindRow row;
    row.name = "N88TwoD";
    BasicFsImage image(BasicFs::N88_2D);
    for (int32_t cluster = 0; cluster < 8; ++cluster) {
      image.SetFat(cluster, 0xFE);
    }
    // 300 bytes run into a second sector. This file system keeps no length in bytes, so the size
    // is the two sectors, 512 bytes, and the expected content is read back from the disk with what
    // lies behind the 300 bytes.
    image.WriteChain({10}, Pattern(0x10, 300));
    image.SetEntry(0, d88test::NecEntry("HELLO", "BAS", 0x80, 10));
    image.WriteChain({20}, d88test::Bytes("10 PRINT\r\n\x1A"));
    image.SetEntry(1, d88test::NecEntry("TEXT", "", 0x00, 20));
    // Machine code starts with its load and end addresses, low byte first: 00 C0 is 0xC000 and FF
    // C0 is 0xC0FF. Bit 0x20 of the entry's attribute is what the listing shows as encrypted.
    image.WriteChain({21}, {0x00, 0xC0, 0xFF, 0xC0, 0xC3});
    image.SetEntry(2, d88test::NecEntry("MCODE", "BIN", 0x21, 21));
    image.SetEntry(3, d88test::NecEntry("OLD", "", 0x80, 30));
    // Directory entries are 16 bytes, so offset 3 * 16 is the fourth one, OLD. A zero in its first
    // byte makes it a deleted entry: it is counted in the heading and not listed.
    image.Put(image.layout().directory[0], 3 * 16, {0x00});
    // Copies are counted from 0 here and in the JSON, where this one is 2, while the text counts
    // from 1 and says copy 3. One entry differs, at cluster 50, which is no part of a file on this
    // disk.
    image.SetFatCopy(2, 50, 0x01);
    row.disk = image.disk;
    row.bytes = {{"boot", image.Sector(SectorId{0, 0, 1})},
                 {"HELLO.BAS", image.ChainBytes({10}, 2)},
                 {"TEXT", image.ChainBytes({20}, 1)},
                 {"MCODE.BIN", image.ChainBytes({21}, 1)}};
    row.text =
        "image.d88: disk 0: n88-2d, 3 files, 1 deleted\n"
        "  301056 bytes free\n"
        "  fault: fat-copies-differ: copy 3 differs from the first in 1 entries, the first at "
        "cluster 50\n"
        "  boot boot: boot, 256 bytes, cluster 0\n"
        "  HELLO.BAS: basic, 512 bytes, cluster 10\n"
        "  TEXT: ascii, 256 bytes, logical size 10, cluster 20\n"
        "  MCODE.BIN: machine, 256 bytes, encrypted, load 0xC000, end 0xC0FF, cluster 21\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"n88-2d","deleted":1,"files_dropped":0,"label":null,)"
        R"("free_bytes":301056,"faults":[{"code":"fat-copies-differ","cluster":50,"value":1,)"
        R"("copy":2,"text":"fat-copies-differ: copy 3 differs from the first in 1 entries,)"
        R"( the first at cluster 50"}],"faults_dropped":0,"boot":{"path":"boot",)"
        R"("name_hex":"626f6f74","escaped":false,"type":"boot","attributes":[],"raw_attribute":0,)"
        R"("size":256,"logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,)"
        R"("date":null,"first_cluster":0,"depth":0,"sha256":"@boot@","read":256,"whole":true,)"
        R"("faults":[],"faults_dropped":0},"files":[{"path":"HELLO.BAS",)"
        R"("name_hex":"48454c4c4f20424153","escaped":false,"type":"basic","attributes":[],)"
        R"("raw_attribute":128,"size":512,"logical_size":null,"load_addr":null,"exec_addr":null,)"
        R"("end_addr":null,"date":null,"first_cluster":10,"depth":0,"sha256":"@HELLO.BAS@",)"
        R"("read":512,"whole":true,"faults":[],"faults_dropped":0},{"path":"TEXT",)"
        R"("name_hex":"544558542020202020","escaped":false,"type":"ascii","attributes":[],)"
        R"("raw_attribute":0,"size":256,"logical_size":10,"load_addr":null,"exec_addr":null,)"
        R"("end_addr":null,"date":null,"first_cluster":20,"depth":0,"sha256":"@TEXT@","read":256,)"
        R"("whole":true,"faults":[],"faults_dropped":0},{"path":"MCODE.BIN",)"
        R"("name_hex":"4d434f44452042494e","escaped":false,"type":"machine",)"
        R"("attributes":["encrypted"],"raw_attribute":33,"size":256,"logical_size":null,)"
        R"("load_addr":49152,"exec_addr":null,"end_addr":49407,"date":null,"first_cluster":21,)"
        R"("depth":0,"sha256":"@MCODE.BIN@","read":256,"whole":true,"faults":[],)"
        R"("faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  // A text over two clusters, the second's middle sector lost.
  auto nec = [](BasicFs fs, const char* name) {
    // Makes the same damaged file on three NEC layouts that differ in sectors per cluster. The
    // chain fills cluster 3 and takes three sectors of cluster 9, and then the second of those
    // three is removed.
    KindRow row;
    row.name = name;
    BasicFsImage image(fs);
    const int32_t spc = image.layout().cluster_sectors;
    image.WriteChain({3, 9}, Pattern(0x20, (spc + 3) * 256));
    image.RemoveSector(image.ClusterSectors(9)[1]);
    image.SetEntry(0, d88test::NecEntry("TEXT", "TXT", 0x00, 3));
    row.disk = image.disk;
    // Reading stops at the missing sector, so the expected bytes are the whole first cluster and
    // one sector of the next. The third sector is still on the disk but is not used, since its
    // bytes would land at the wrong offset.
    row.bytes = {{"TEXT.TXT", image.ChainBytes({3, 9}, 1)}};
    row.status = 1;
    return row;
  };
  {
    // 16 sectors to a cluster: the size is 16 + 3 sectors, 4864 bytes, and 17 of them, 4352 bytes,
    // are read. The fault's value is the lost sector's number on the disk counted from 0, 9 * 16 +
    // 1 = 145. The logical size of 250 is where the pattern has its first 0x1A.
    KindRow row = nec(BasicFs::N88_2DD, "N88TwoDD");
    row.text =
        "image.d88: disk 0: n88-2dd, 1 file\n"
        "  643072 bytes free\n"
        "  TEXT.TXT: ascii, 4864 bytes, logical size 250, cluster 3; read 4352 of 4864 bytes; "
        "sector-missing: C4 H1 R2 N1, in cluster 9\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"n88-2dd","deleted":0,"files_dropped":0,)"
        R"("label":null,)"
        R"("free_bytes":643072,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"TEXT.TXT","name_hex":"544558542020545854","escaped":false,)"
        R"("type":"ascii","attributes":[],"raw_attribute":0,"size":4864,"logical_size":250,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":3,)"
        R"("depth":0,"sha256":"@TEXT.TXT@","read":4352,"whole":false,)"
        R"("faults":[{"code":"sector-missing","cluster":9,"value":145,"sector_id":[4,1,2,1],)"
        R"("text":"sector-missing: C4 H1 R2 N1, in cluster 9"}],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    // With 26 sectors to a cluster the size is 29 * 256 = 7424 bytes, 27 * 256 = 6912 are read,
    // and the lost sector is number 9 * 26 + 1 = 235.
    KindRow row = nec(BasicFs::N88_2HD, "N88TwoHD");
    row.text =
        "image.d88: disk 0: n88-2hd, 1 file\n"
        "  1005056 bytes free\n"
        "  TEXT.TXT: ascii, 7424 bytes, logical size 250, cluster 3; read 6912 of 7424 bytes; "
        "sector-missing: C4 H1 R2 N1, in cluster 9\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"n88-2hd","deleted":0,"files_dropped":0,)"
        R"("label":null,)"
        R"("free_bytes":1005056,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"TEXT.TXT","name_hex":"544558542020545854","escaped":false,)"
        R"("type":"ascii","attributes":[],"raw_attribute":0,"size":7424,"logical_size":250,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":3,)"
        R"("depth":0,"sha256":"@TEXT.TXT@","read":6912,"whole":false,)"
        R"("faults":[{"code":"sector-missing","cluster":9,"value":235,"sector_id":[4,1,2,1],)"
        R"("text":"sector-missing: C4 H1 R2 N1, in cluster 9"}],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    // Here a cluster is 8 sectors, half a track of one side: 11 * 256 = 2816 bytes, of which 2304
    // are read. The lost sector is number 9 * 8 + 1 = 73, and 73 = 4 * 16 + 9 makes it C4 H0 R10.
    KindRow row = nec(BasicFs::NEC_1D, "NecOneD");
    row.text =
        "image.d88: disk 0: nec-1d, 1 file\n"
        "  155648 bytes free\n"
        "  TEXT.TXT: ascii, 2816 bytes, logical size 250, cluster 3; read 2304 of 2816 bytes; "
        "sector-missing: C4 H0 R10 N1, in cluster 9\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"nec-1d","deleted":0,"files_dropped":0,"label":null,)"
        R"("free_bytes":155648,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"TEXT.TXT","name_hex":"544558542020545854","escaped":false,)"
        R"("type":"ascii","attributes":[],"raw_attribute":0,"size":2816,"logical_size":250,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":3,)"
        R"("depth":0,"sha256":"@TEXT.TXT@","read":2304,"whole":false,)"
        R"("faults":[{"code":"sector-missing","cluster":9,"value":73,"sector_id":[4,0,10,1],)"
        R"("text":"sector-missing: C4 H0 R10 N1, in cluster 9"}],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    // Its IPL record's program, machine code with a password and a date, a
    // folder, a program whose chain breaks.
    KindRow row;
    row.name = "HuBasic";
    BasicFsImage image(BasicFs::HU_BASIC_2D);
    d88test::HuFields ipl;
    ipl.name = "Hu-BASIC";
    ipl.extension = "Sys";
    ipl.size = 600;
    ipl.exec = 0x0100;
    // In the record of the first sector this field is a sector number, listed as "sector 1", while
    // in directory entries it is a cluster. Sector 0 is the record itself, so the program starts
    // right behind it.
    ipl.first = 1;
    image.Put(SectorId{0, 0, 1}, 0, d88test::HuEntry(ipl));
    d88test::HuFields game;
    game.name = "GAME";
    game.extension = "BIN";
    // A cluster is 16 sectors, so the file needs all of cluster 5 and 100 bytes of cluster 6. The
    // entry keeps the length in bytes, and the size is therefore exact and not rounded up to
    // sectors.
    game.size = 16 * 256 + 100;
    game.load = 0x3000;
    game.exec = 0x3010;
    game.first = 5;
    image.WriteChain({5, 6}, Pattern(0x40, game.size));
    std::vector<uint8_t> entry = d88test::HuEntry(game);
    // Byte 17 of the entry is the password byte. Any mark but the default there makes the listing
    // show the password attribute; the file's bytes are read as they are.
    entry[17] = 'P';
    image.SetEntry(0, entry);
    d88test::HuFields sub;
    sub.attribute = 0x80;
    sub.name = "SUB";
    sub.first = 9;
    image.SetEntry(1, d88test::HuEntry(sub));
    d88test::HuFields broken;
    broken.attribute = 0x02;
    broken.name = "FREE";
    broken.extension = "BAS";
    broken.size = 5000;
    broken.first = 8;
    // Cluster 8 leads to 9, whose table entry is still 0 because nothing was chained there. One
    // cluster of 4096 bytes is read of the 5000, and two faults follow: the free cluster, and a
    // size that the chain does not reach. The folder SUB also starts at 9 and has no fault, as ls
    // does not read it as a file.
    image.SetFat(8, 9);
    image.SetEntry(2, d88test::HuEntry(broken));
    row.disk = image.disk;
    Bytes program;
    // Gathers whole sectors from number 1 on until there are at least 600 bytes, which takes three
    // of 256, and then cuts the 768 bytes to the length in the record.
    for (int32_t l = 1; int32_t(program.size()) < 600; ++l) {
      const Bytes& data = image.Sector(image.SectorAt(l));
      program.insert(program.end(), data.begin(), data.end());
    }
    program.resize(600);
    // Cluster 5 whole and one sector of cluster 6 make 4352 bytes; the resize below cuts them to
    // the 4196 that the entry gives, as get and the digest do.
    Bytes game_bytes = image.ChainBytes({5, 6}, 1);
    game_bytes.resize(game.size);
    row.bytes = {{"Hu-BASIC.Sys", program},
                 {"GAME.BIN", game_bytes},
                 {"FREE.BAS", image.ChainBytes({8}, 16)}};
    row.status = 1;
    row.text =
        "image.d88: disk 0: hu-basic-2d, 3 files\n"
        "  307200 bytes free\n"
        "  boot Hu-BASIC.Sys: boot, 600 bytes, load 0x0000, exec 0x0100, 1986-04-23 12:34, sector "
        "1\n"
        "  GAME.BIN: machine, 4196 bytes, password, load 0x3000, exec 0x3010, 1986-04-23 12:34, "
        "cluster 5\n"
        "  SUB/: directory, 1986-04-23 12:34, cluster 9\n"
        "  FREE.BAS: basic, 5000 bytes, 1986-04-23 12:34, cluster 8; read 4096 of 5000 bytes; "
        "chain-free: cluster 9 holds 0x000; size-past-chain: size 5000\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"hu-basic-2d","deleted":0,"files_dropped":0,)"
        R"("label":null,"free_bytes":307200,"faults":[],"faults_dropped":0,)"
        R"("boot":{"path":"Hu-BASIC.Sys","name_hex":"48752d42415349432020202020537973",)"
        R"("escaped":false,"type":"boot","attributes":[],"raw_attribute":1,"size":600,)"
        R"("logical_size":null,"load_addr":0,"exec_addr":256,"end_addr":null,)"
        R"("date":"1986-04-23 12:34","first_sector":1,"depth":0,"sha256":"@Hu-BASIC.Sys@",)"
        R"("read":600,"whole":true,"faults":[],"faults_dropped":0},"files":[{"path":"GAME.BIN",)"
        R"("name_hex":"47414d4520202020202020202042494e","escaped":false,"type":"machine",)"
        R"("attributes":["password"],"raw_attribute":1,"size":4196,"logical_size":null,)"
        R"("load_addr":12288,"exec_addr":12304,"end_addr":null,"date":"1986-04-23 12:34",)"
        R"("first_cluster":5,"depth":0,"sha256":"@GAME.BIN@","read":4196,"whole":true,"faults":[],)"
        R"("faults_dropped":0},{"path":"SUB","name_hex":"53554220202020202020202020202020",)"
        R"("escaped":false,"type":"directory","attributes":[],"raw_attribute":128,"size":0,)"
        R"("logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,)"
        R"("date":"1986-04-23 12:34","first_cluster":9,"depth":0,"sha256":null,"read":null,)"
        R"("whole":true,"faults":[],"faults_dropped":0},{"path":"FREE.BAS",)"
        R"("name_hex":"46524545202020202020202020424153","escaped":false,"type":"basic",)"
        R"("attributes":[],"raw_attribute":2,"size":5000,"logical_size":null,"load_addr":null,)"
        R"("exec_addr":null,"end_addr":null,"date":"1986-04-23 12:34","first_cluster":8,"depth":0,)"
        R"("sha256":"@FREE.BAS@","read":4096,"whole":false,"faults":[{"code":"chain-free",)"
        R"("cluster":9,"value":0,"text":"chain-free: cluster 9 holds 0x000"},)"
        R"({"code":"size-past-chain","cluster":null,"value":5000,)"
        R"("text":"size-past-chain: size 5000"}],"faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    // Machine code in blocks, random-access text, and two files whose
    // chains meet.
    KindRow row;
    row.name = "FBasic";
    BasicFsImage image(BasicFs::F_BASIC_2D);
    // One block of 300 bytes for address 0x6000 and the start address 0x6010. The framing adds 10
    // bytes, so the logical size is 310; the 0x1A added next ends the file and is not part of it.
    // With it there are 311 bytes, which take two sectors, 512 bytes.
    Bytes code = d88test::FBasicMachineCode({{0x6000, Pattern(0x61, 300)}}, 0x6010);
    code.push_back(0x1A);
    image.WriteChain({6}, code);
    image.SetEntry(0, d88test::FBasicEntry("GAME", 2, false, false, 6));
    image.WriteChain({7}, d88test::Bytes("1,2,3\r\n\x1A"));
    image.SetEntry(1, d88test::FBasicEntry("DATA", 1, true, true, 7));
    // Nine sectors: cluster 10 with its eight, and one in cluster 11, where the file TWO starts.
    // Both files read whole, 2304 and 256 bytes, and each names the other. The JSON value is the
    // other's index in the listing, 3 for TWO and 2 for ONE.
    image.WriteChain({10, 11}, Pattern(0x62, 9 * 256));
    image.SetEntry(2, d88test::FBasicEntry("ONE", 0, false, false, 10));
    image.SetEntry(3, d88test::FBasicEntry("TWO", 0, false, false, 11));
    row.disk = image.disk;
    row.bytes = {{"GAME", image.ChainBytes({6}, 2)},
                 {"DATA", image.ChainBytes({7}, 1)},
                 {"ONE", image.ChainBytes({10, 11}, 1)},
                 {"TWO", image.ChainBytes({11}, 1)}};
    row.text =
        "image.d88: disk 0: f-basic-2d, 4 files\n"
        "  303104 bytes free\n"
        "  GAME: machine, 512 bytes, logical size 310, load 0x6000, exec 0x6010, cluster 6\n"
        "  DATA: ascii, 256 bytes, logical size 7, random-access, cluster 7\n"
        "  ONE: basic, 2304 bytes, cluster 10; cross-linked: cluster 11 is also in TWO\n"
        "  TWO: basic, 256 bytes, cluster 11; cross-linked: cluster 11 is also in ONE\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"f-basic-2d","deleted":0,"files_dropped":0,)"
        R"("label":null,"free_bytes":303104,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"GAME","name_hex":"47414d4520202020","escaped":false,"type":"machine",)"
        R"("attributes":[],"raw_attribute":2,"size":512,"logical_size":310,"load_addr":24576,)"
        R"("exec_addr":24592,"end_addr":null,"date":null,"first_cluster":6,"depth":0,)"
        R"("sha256":"@GAME@","read":512,"whole":true,"faults":[],"faults_dropped":0},)"
        R"({"path":"DATA","name_hex":"4441544120202020","escaped":false,"type":"ascii",)"
        R"("attributes":["random-access"],"raw_attribute":1,"size":256,"logical_size":7,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":7,)"
        R"("depth":0,"sha256":"@DATA@","read":256,"whole":true,"faults":[],"faults_dropped":0},)"
        R"({"path":"ONE","name_hex":"4f4e452020202020","escaped":false,"type":"basic",)"
        R"("attributes":[],"raw_attribute":0,"size":2304,"logical_size":null,"load_addr":null,)"
        R"("exec_addr":null,"end_addr":null,"date":null,"first_cluster":10,"depth":0,)"
        R"("sha256":"@ONE@","read":2304,"whole":true,"faults":[{"code":"cross-linked",)"
        R"("cluster":11,)"
        R"("value":3,"other":"TWO","text":"cross-linked: cluster 11 is also in TWO"}],)"
        R"("faults_dropped":0},{"path":"TWO","name_hex":"54574f2020202020","escaped":false,)"
        R"("type":"basic","attributes":[],"raw_attribute":0,"size":256,"logical_size":null,)"
        R"("load_addr":null,"exec_addr":null,"end_addr":null,"date":null,"first_cluster":11,)"
        R"("depth":0,"sha256":"@TWO@","read":256,"whole":true,"faults":[{"code":"cross-linked",)"
        R"("cluster":11,"value":2,"other":"ONE",)"
        R"("text":"cross-linked: cluster 11 is also in ONE"}],)"
        R"("faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    KindRow row;
    row.name = "X1Ipl";
    BasicFsImage image(BasicFs::PLAIN_2D);
    d88test::HuFields ipl;
    ipl.name = "GAME";
    ipl.extension = "Sys";
    ipl.size = 1000;
    ipl.load = 0xC000;
    ipl.exec = 0xC100;
    ipl.first = 14;
    std::vector<uint8_t> record = d88test::HuEntry(ipl);
    // Clears the five bytes of the date, from offset 24 on. The listing then shows no date for the
    // program, where the Hu-BASIC row, which leaves them alone, shows 1986-04-23 12:34.
    std::fill(record.begin() + 24, record.begin() + 29, 0);  // no date
    image.Put(SectorId{0, 0, 1}, 0, record);
    row.disk = image.disk;
    Bytes program;
    // The record gives sector 14 as the start, so the program is four sectors from there, 1024
    // bytes, cut to 1000. There is no file system around it: the program is listed as the disk's
    // one file, `boot` is null, and no free space is given.
    for (int32_t l = 14; int32_t(program.size()) < 1000; ++l) {
      const Bytes& data = image.Sector(image.SectorAt(l));
      program.insert(program.end(), data.begin(), data.end());
    }
    program.resize(1000);
    row.bytes = {{"GAME.Sys", program}};
    row.text =
        "image.d88: disk 0: x1-ipl, 1 file\n"
        "  GAME.Sys: boot, 1000 bytes, load 0xC000, exec 0xC100, sector 14\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"x1-ipl","deleted":0,"files_dropped":0,"label":null,)"
        R"("free_bytes":null,"faults":[],"faults_dropped":0,"boot":null,)"
        R"("files":[{"path":"GAME.Sys","name_hex":"47414d45202020202020202020537973",)"
        R"("escaped":false,"type":"boot","attributes":[],"raw_attribute":1,"size":1000,)"
        R"("logical_size":null,"load_addr":49152,"exec_addr":49408,"end_addr":null,"date":null,)"
        R"("first_sector":14,"depth":0,"sha256":"@GAME.Sys@","read":1000,"whole":true,"faults":[],)"
        R"("faults_dropped":0}]})"
        "\n";
    rows.push_back(row);
  }
  {
    KindRow row;
    row.name = "Blank";
    // Only the geometry is used: the sectors exist, but neither a boot sector nor allocation
    // tables were written. The result is "blank", which ls reports with status 0.
    row.disk = Fat12Volume(d88test::Geometry360K()).ToDisk();
    row.text = "image.d88: disk 0: blank\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"blank","deleted":0,"files_dropped":0,"label":null,)"
        R"("free_bytes":null,"faults":[],"faults_dropped":0,"boot":null,"files":[]})"
        "\n";
    rows.push_back(row);
  }
  {
    KindRow row;
    row.name = "CustomBoot";
    // The builder's plain disk as it comes, with no record in its first sector and no directory.
    // That first sector is then listed as the boot program, and since there are no files the
    // heading gives no count.
    BasicFsImage image(BasicFs::PLAIN_2D);
    row.disk = image.disk;
    row.bytes = {{"boot", image.Sector(SectorId{0, 0, 1})}};
    row.text =
        "image.d88: disk 0: custom-boot\n"
        "  boot boot: boot, 256 bytes, cluster 0\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"custom-boot","deleted":0,"files_dropped":0,)"
        R"("label":null,"free_bytes":null,"faults":[],"faults_dropped":0,"boot":{"path":"boot",)"
        R"("name_hex":"626f6f74","escaped":false,"type":"boot","attributes":[],"raw_attribute":0,)"
        R"("size":256,"logical_size":null,"load_addr":null,"exec_addr":null,"end_addr":null,)"
        R"("date":null,"first_cluster":0,"depth":0,"sha256":"@boot@","read":256,"whole":true,)"
        R"("faults":[],"faults_dropped":0},"files":[]})"
        "\n";
    rows.push_back(row);
  }
  {
    KindRow row;
    // The disk stays as KindRow makes it, without a single track. That is an answer and not an
    // error, so the status is 0 and the JSON has the same keys as any other disk.
    row.name = "None";
    row.text = "image.d88: disk 0: none\n";
    row.json =
        R"({"image":"image.d88","disk":0,"fs":"none","deleted":0,"files_dropped":0,"label":null,)"
        R"("free_bytes":null,"faults":[],"faults_dropped":0,"boot":null,"files":[]})"
        "\n";
    rows.push_back(row);
  }
  return rows;
}

// Takes dir_, Image and Run from FsToolTest and adds the row as its parameter, so each kind runs
// as a test of its own in a folder of its own.
class FsToolKindTest : public FsToolTest, public ::testing::WithParamInterface<KindRow> {};

TEST_P(FsToolKindTest, ListsEveryKeyOfEachKind) {
  const KindRow& row = GetParam();
  Image({row.disk});
  const ToolResult text = Run({"ls", "image.d88"});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, row.text);
  EXPECT_EQ(text.status, row.status);
  const ToolResult json = Run({"ls", "--json", "image.d88"});
  EXPECT_EQ(json.err, "");
  // The whole output is compared, so the order of the keys, the nulls and the final line break are
  // all part of what is checked. A new key in the JSON means a change to each row above.
  EXPECT_EQ(json.out, WithHashes(row.json, row.bytes));
  EXPECT_EQ(json.status, row.status);
  Json parsed;
  std::string error;
  // The comparison alone would accept a slip made in both the tool and the expected text, such as
  // a missing comma; parsing the line shows that it is well-formed JSON.
  EXPECT_TRUE(d88test::ParseJson(json.out, &parsed, &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FsToolKindTest, ::testing::ValuesIn(KindRows()),
                         [](const ::testing::TestParamInfo<KindRow>& row) {
                           // The row's name becomes part of the test's name, so it may hold only
                           // letters, digits and underscores and must differ from the other rows'
                           // names.
                           return row.param.name;
                         });

}  // namespace
