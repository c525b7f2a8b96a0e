// The tools' shared plumbing, in-process: the Windows device names, the
// disk index, and the durable output: a file through a temporary named after
// it, the target's mode kept or the umask's, the input and what is not a
// regular file refused, and below a folder every name made relative to its
// folder's descriptor, so that a link swapped in mid-run is never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "d88_writer.h"
#include "durable_output.h"
#include "tool_run.h"
#include "tool_startup.h"
#include "windows_names.h"

namespace {

using d88test::ReadFile;
using d88test::TempDir;
using Bytes = std::vector<uint8_t>;

TEST(WindowsNames, DeviceNamesInAnyCaseWithOrWithoutAnExtension) {
  const struct {
    const char* name;
    bool device;
  } rows[] = {
      {"CON", true},         {"con", true},      {"Nul.txt", true},      {"aux.tar.gz", true},
      {"PRN", true},         {"COM1", true},     {"com9.dat", true},     {"LPT1", true},
      {"lpt9", true},        {"CON .txt", true}, {"NUL:", true},         {"CON.", true},
      {"COM\xC2\xB9", true},  // COM and a superscript one
      {"COM0", false},       {"LPT10", false},   {"COM", false},         {"CONS", false},
      {"CONFIG.SYS", false}, {"xCON", false},    {" CON", false},        {".CON", false},
      {"", false},           {"NU", false},      {"COM\xC2\xB4", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsWindowsDeviceName(row.name), row.device) << row.name;
  }
  // A part of a longer buffer, by its length.
  EXPECT_TRUE(IsWindowsDeviceName("AUXILIARY", 3));
  EXPECT_FALSE(IsWindowsDeviceName("AUXILIARY", 4));
}

TEST(ToolStartup, DiskIndexIsDigitsOnlyAndSaturates) {
  const struct {
    const char* text;
    bool valid;
    int32_t value;
  } rows[] = {
      {"0", true, 0},     {"007", true, 7}, {"63", true, 63}, {"4294967296", true, INT32_MAX},
      {"", false, 0},     {"-1", false, 0}, {"+1", false, 0}, {"1 ", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& row : rows) {
    int32_t value = -5;
    EXPECT_EQ(ParseIndex(row.text, &value), row.valid) << row.text;
    if (row.valid) {
      EXPECT_EQ(value, row.value) << row.text;
    }
  }
}

// The names in a folder, sorted.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void Write(FILE* stream, const std::string& text) {
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
}

Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

mode_t ModeOf(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

mode_t Umask() {
  const mode_t mask = umask(0);
  (void)umask(mask);
  return mask;
}

class OutputFileTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  TempDir dir_;
  OutputFile output_;
};

// While it is written the file is a temporary beside the target, named
// after it and the tool; the target appears only whole.
TEST_F(OutputFileTest, WritesThroughATemporaryNamedAfterTheTarget) {
  ASSERT_TRUE(output_.Open(File("out.d88").c_str(), "d88fix", nullptr, false));
  Write(output_.stream(), "mended");
  const std::set<std::string> during = Names(dir_.path());
  ASSERT_EQ(during.size(), 1U);
  EXPECT_EQ(d88test::TemporaryTarget(*during.begin(), "d88fix"), "out.d88") << *during.begin();
  ASSERT_TRUE(output_.Commit());
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"out.d88"});
  EXPECT_EQ(ReadFile(File("out.d88")), BytesOf("mended"));
  EXPECT_EQ(ModeOf(File("out.d88")), 0666 & ~Umask()) << "a new file's mode comes from the umask";
}

// Replacing keeps the replaced file's permission bits; without replacing,
// a target that appeared meanwhile is kept and the temporary goes.
TEST_F(OutputFileTest, ReplacingKeepsTheModeAndNotReplacingKeepsWhatAppeared) {
  ASSERT_TRUE(d88test::WriteFile(File("out.d88"), BytesOf("old")));
  ASSERT_EQ(chmod(File("out.d88").c_str(), 0640), 0);
  ASSERT_TRUE(output_.Open(File("out.d88").c_str(), "d88fix", nullptr, true));
  Write(output_.stream(), "new");
  ASSERT_TRUE(output_.Commit());
  EXPECT_EQ(ReadFile(File("out.d88")), BytesOf("new"));
  EXPECT_EQ(ModeOf(File("out.d88")), mode_t(0640));

  ASSERT_TRUE(output_.Open(File("late.d88").c_str(), "d88conv", nullptr, false));
  Write(output_.stream(), "mine");
  ASSERT_TRUE(d88test::WriteFile(File("late.d88"), BytesOf("theirs")));
  errno = 0;
  EXPECT_FALSE(output_.Commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(File("late.d88")), BytesOf("theirs"));
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"late.d88", "out.d88"}));
}

TEST_F(OutputFileTest, RefusesTheInputWhatIsNotARegularFileAndAnExistingFile) {
  ASSERT_TRUE(d88test::WriteFile(File("image.d88"), BytesOf("image")));
  ASSERT_EQ(link(File("image.d88").c_str(), File("hard.d88").c_str()), 0);
  ASSERT_EQ(symlink("image.d88", File("soft.d88").c_str()), 0);
  ASSERT_EQ(mkdir(File("folder").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0666), 0);
  const std::string image = File("image.d88");
  const struct {
    const char* target;
    bool replace;
    int check_error;  // what the look before the work says
    int open_error;
  } rows[] = {
      {"image.d88", true, OUTPUT_IS_INPUT, OUTPUT_IS_INPUT},
      {"hard.d88", true, OUTPUT_IS_INPUT, OUTPUT_IS_INPUT},
      {"soft.d88", false, OUTPUT_IS_INPUT, OUTPUT_IS_INPUT},
      {"folder", true, OUTPUT_NOT_REGULAR, OUTPUT_NOT_REGULAR},
      {"fifo", true, OUTPUT_NOT_REGULAR, OUTPUT_NOT_REGULAR},
      // Nothing there yet; its folder is missing when it is to be written.
      {"nowhere/out.d88", false, 0, ENOENT},
  };
  for (const auto& row : rows) {
    const OutputTarget check =
        CheckOutputTarget(File(row.target).c_str(), image.c_str(), row.replace);
    EXPECT_EQ(check.error, row.check_error) << row.target;
    errno = 0;
    EXPECT_FALSE(output_.Open(File(row.target).c_str(), "d88fix", image.c_str(), row.replace))
        << row.target;
    EXPECT_EQ(errno, row.open_error) << row.target;
  }
  EXPECT_EQ(CheckOutputTarget(File("fifo").c_str(), nullptr, true).type, unsigned(S_IFIFO));
  ASSERT_TRUE(d88test::WriteFile(File("other.d88"), BytesOf("other")));
  const OutputTarget exists = CheckOutputTarget(File("other.d88").c_str(), image.c_str(), false);
  EXPECT_EQ(exists.error, EEXIST);
  EXPECT_TRUE(exists.exists);
  EXPECT_EQ(CheckOutputTarget(File("other.d88").c_str(), image.c_str(), true).error, 0);
  EXPECT_EQ(CheckOutputTarget(File("new.d88").c_str(), image.c_str(), false).exists, false);
  EXPECT_EQ(ReadFile(image), BytesOf("image"));
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"fifo", "folder", "hard.d88", "image.d88",
                                                       "other.d88", "soft.d88"}));
}

TEST_F(OutputFileTest, DiscardLeavesNothing) {
  ASSERT_TRUE(output_.Open(File("out.d88").c_str(), "d88fix", nullptr, false));
  Write(output_.stream(), "half");
  output_.Discard();
  EXPECT_TRUE(Names(dir_.path()).empty());
  {
    OutputFile gone;
    ASSERT_TRUE(gone.Open(File("out.d88").c_str(), "d88fix", nullptr, false));
    ASSERT_TRUE(gone.Close());
  }
  EXPECT_TRUE(Names(dir_.path()).empty()) << "a temporary not committed goes with its object";
}

// A name too long for a temporary of its own length is cut, at a
// character's start, and the file still gets its whole name.
TEST_F(OutputFileTest, ALongNameGetsACutTemporary) {
  std::string name;
  while (name.size() < 250) {
    name += "\xE3\x81\x82";  // あ, three bytes
  }
  ASSERT_TRUE(output_.Open(File(name).c_str(), "d88fs", nullptr, false));
  const std::string temp = *Names(dir_.path()).begin();
  EXPECT_LE(temp.size(), 255U);
  EXPECT_EQ(temp.substr(temp.size() - 13, 7), ".d88fs-");
  EXPECT_EQ((temp.size() - 1 - 13) % 3, 0U) << "cut inside a character";
  ASSERT_TRUE(output_.Commit());
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{name});
}

class OutputTreeTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Writes `relative` below the tree whole, placing it.
  bool Put(const std::string& relative, const std::string& text, bool replace = false) {
    if (!tree_.Begin(relative.c_str(), replace)) {
      return false;
    }
    Write(tree_.stream(), text);
    if (!tree_.Close()) {
      return false;
    }
    tree_.Sync();
    const bool placed = tree_.Place(tree_.count() - 1);
    tree_.Clear();
    return placed;
  }
  TempDir dir_;
  OutputTree tree_;
};

TEST_F(OutputTreeTest, MakesFoldersAndFilesBelowDir) {
  ASSERT_TRUE(tree_.Open(File("out").c_str(), "d88fs", nullptr, false));
  ASSERT_TRUE(tree_.MakeFolder("disk0/GAMES/SAVES"));
  ASSERT_TRUE(tree_.MakeFolder("disk0/GAMES"));
  EXPECT_TRUE(Put("disk0/GAMES/ROGUE.EXE", "rogue"));
  EXPECT_TRUE(Put("disk0/README.TXT", "readme"));
  EXPECT_TRUE(Put("disk0/GAMES/SAVES/ONE", "one"));
  EXPECT_EQ(ReadFile(File("out/disk0/GAMES/ROGUE.EXE")), BytesOf("rogue"));
  EXPECT_EQ(ReadFile(File("out/disk0/README.TXT")), BytesOf("readme"));
  EXPECT_EQ(ReadFile(File("out/disk0/GAMES/SAVES/ONE")), BytesOf("one"));
  EXPECT_EQ(Names(File("out/disk0")), (std::set<std::string>{"GAMES", "README.TXT"}));
  EXPECT_EQ(Names(File("out/disk0/GAMES")), (std::set<std::string>{"ROGUE.EXE", "SAVES"}));
  // Without replacing, what is there is refused before anything is written.
  errno = 0;
  EXPECT_FALSE(tree_.Begin("disk0/README.TXT", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(tree_.count(), 0);
  // A name that is no file of its folder is refused: nothing above DIR.
  for (const char* bad : {"disk0/..", "disk0/.", "disk0/", "../x"}) {
    errno = 0;
    EXPECT_FALSE(tree_.Begin(bad, true)) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  EXPECT_FALSE(tree_.MakeFolder("disk0/../../up"));
  EXPECT_FALSE(std::filesystem::exists(File("up")));
  tree_.Finish();
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"out"});
}

// DIR given as a link to a folder is used; a link inside DIR is never
// followed, as a folder or as a file's place.
TEST_F(OutputTreeTest, DirMayBeALinkButNothingInsideItIsFollowed) {
  ASSERT_EQ(mkdir(File("real").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(File("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink("real", File("out").c_str()), 0);
  ASSERT_TRUE(tree_.Open(File("out").c_str(), "d88fs", nullptr, false));
  ASSERT_TRUE(tree_.MakeFolder("disk0"));
  ASSERT_EQ(symlink("../../elsewhere", File("real/disk0/GAMES").c_str()), 0);
  errno = 0;
  EXPECT_FALSE(tree_.MakeFolder("disk0/GAMES"));
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_FALSE(tree_.Begin("disk0/GAMES/ROGUE.EXE", false));
  EXPECT_EQ(errno, ENOTDIR);
  // Replacing a link replaces the link, never the file it names.
  ASSERT_TRUE(d88test::WriteFile(File("elsewhere/target"), BytesOf("kept")));
  ASSERT_EQ(symlink("../../elsewhere/target", File("real/disk0/LINK").c_str()), 0);
  EXPECT_TRUE(Put("disk0/LINK", "written", true));
  EXPECT_EQ(ReadFile(File("elsewhere/target")), BytesOf("kept"));
  EXPECT_EQ(ReadFile(File("real/disk0/LINK")), BytesOf("written"));
  EXPECT_FALSE(std::filesystem::is_symlink(File("real/disk0/LINK")));
  EXPECT_EQ(Names(File("elsewhere")), std::set<std::string>{"target"});
}

// A folder swapped for a link after it was made: the files still go into
// the folder that was made, held by its descriptor, never through the link.
TEST_F(OutputTreeTest, AFolderSwappedForALinkMidRunIsNotFollowed) {
  ASSERT_EQ(mkdir(File("elsewhere").c_str(), 0777), 0);
  ASSERT_TRUE(tree_.Open(File("out").c_str(), "d88fs", nullptr, false));
  ASSERT_TRUE(tree_.MakeFolder("disk0/GAMES"));
  EXPECT_TRUE(Put("disk0/GAMES/ONE", "one"));
  ASSERT_EQ(rename(File("out/disk0/GAMES").c_str(), File("out/disk0/MOVED").c_str()), 0);
  ASSERT_EQ(symlink("../../elsewhere", File("out/disk0/GAMES").c_str()), 0);
  EXPECT_TRUE(Put("disk0/GAMES/TWO", "two"));
  EXPECT_TRUE(Names(File("elsewhere")).empty());
  EXPECT_EQ(ReadFile(File("out/disk0/MOVED/TWO")), BytesOf("two"));
}

// The image being read is never replaced, through a hard link either; a
// folder in a file's place is refused as a folder.
TEST_F(OutputTreeTest, RefusesTheInputAndAFolder) {
  ASSERT_EQ(mkdir(File("out").c_str(), 0777), 0);
  ASSERT_TRUE(d88test::WriteFile(File("out/IMAGE.D88"), BytesOf("image")));
  ASSERT_EQ(mkdir(File("out/SUB").c_str(), 0777), 0);
  ASSERT_TRUE(tree_.Open(File("out").c_str(), "d88fs", File("out/IMAGE.D88").c_str(), false));
  ASSERT_EQ(link(File("out/IMAGE.D88").c_str(), File("out/COPY.D88").c_str()), 0);
  for (const char* name : {"IMAGE.D88", "COPY.D88"}) {
    errno = 0;
    EXPECT_FALSE(tree_.Begin(name, true)) << name;
    EXPECT_EQ(errno, OUTPUT_IS_INPUT) << name;
  }
  errno = 0;
  EXPECT_FALSE(tree_.Begin("SUB", true));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ReadFile(File("out/IMAGE.D88")), BytesOf("image"));
  EXPECT_EQ(Names(File("out")), (std::set<std::string>{"COPY.D88", "IMAGE.D88", "SUB"}));
}

// The descriptors the process has open.
size_t OpenDescriptors() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                              std::filesystem::directory_iterator()));
}

// With --sync the files of a batch wait, each a temporary, until Sync has
// made them durable; Place names each; what is cleared before goes. No
// folder's descriptor outlives the tree.
TEST_F(OutputTreeTest, ASyncedBatchIsNamedOnlyAfterItsSync) {
  const size_t descriptors = OpenDescriptors();
  ASSERT_TRUE(tree_.Open(File("out").c_str(), "d88fs", nullptr, true));
  ASSERT_TRUE(tree_.MakeFolder("A/S"));
  ASSERT_TRUE(tree_.MakeFolder("B"));
  // Into a folder, below it, back, and into another: the folders' descriptors
  // change hands as the walk moves on, and every file still gets there.
  const std::vector<std::string> files = {"A/1", "A/S/5", "A/2", "B/3", "A/4"};
  for (const std::string& file : files) {
    ASSERT_TRUE(tree_.HasRoom(file.c_str()));
    ASSERT_TRUE(tree_.Begin(file.c_str(), false)) << file;
    Write(tree_.stream(), file);
    ASSERT_TRUE(tree_.Close());
  }
  EXPECT_EQ(Names(File("out/A")).size(), 4U);
  for (const std::string& name : Names(File("out/A"))) {
    EXPECT_TRUE(name == "S" || name.rfind('.', 0) == 0)
        << name << ": only temporaries before the sync";
  }
  tree_.Sync();
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(tree_.Place(i)) << i << ": " << std::strerror(errno);
  }
  EXPECT_EQ(std::string(tree_.path(4)), File("out") + "/A/4");
  tree_.Clear();
  EXPECT_EQ(Names(File("out/A")), (std::set<std::string>{"1", "2", "S"}));
  EXPECT_EQ(Names(File("out/A/S")), std::set<std::string>{"5"});
  EXPECT_EQ(Names(File("out/B")), std::set<std::string>{"3"});
  EXPECT_EQ(ReadFile(File("out/B/3")), BytesOf("B/3"));
  // The batch goes on after a Clear, in the folders it had.
  EXPECT_TRUE(Put("A/4", "again"));
  EXPECT_EQ(ReadFile(File("out/A/4")), BytesOf("again"));
  tree_.Finish();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A replaced file keeps its mode; a new one gets the umask's.
TEST_F(OutputTreeTest, ReplacedFilesKeepTheirMode) {
  ASSERT_TRUE(tree_.Open(File("out").c_str(), "d88fs", nullptr, false));
  ASSERT_TRUE(Put("KEPT", "first"));
  EXPECT_EQ(ModeOf(File("out/KEPT")), 0666 & ~Umask());
  ASSERT_EQ(chmod(File("out/KEPT").c_str(), 0604), 0);
  ASSERT_TRUE(Put("KEPT", "second", true));
  EXPECT_EQ(ReadFile(File("out/KEPT")), BytesOf("second"));
  EXPECT_EQ(ModeOf(File("out/KEPT")), mode_t(0604));
}

TEST_F(OutputTreeTest, ADirThatIsAFileIsRefused) {
  ASSERT_TRUE(d88test::WriteFile(File("out"), BytesOf("a file")));
  errno = 0;
  EXPECT_FALSE(tree_.Open(File("out").c_str(), "d88fs", nullptr, false));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(tree_.is_open());
  EXPECT_FALSE(tree_.MakeFolder("disk0"));
}

}  // namespace
