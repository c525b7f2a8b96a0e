// The runner that every tool test goes through must stop a program that
// does not stop by itself, and leave nothing behind.
#include "tool_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using d88test::RunLimits;
using d88test::RunTool;
using d88test::TempDir;

// Points TMPDIR at a fresh directory for the test's lifetime.
class ScratchTmpdir {
 public:
  ScratchTmpdir() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) {
      saved_ = old;
    }
    std::string name = d88test::TempRoot() + "/d88test-root-XXXXXX";
    if (mkdtemp(name.data()) != nullptr) {
      root_ = name;
      setenv("TMPDIR", root_.c_str(), 1);
    }
  }
  ~ScratchTmpdir() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchTmpdir(const ScratchTmpdir&) = delete;
  ScratchTmpdir& operator=(const ScratchTmpdir&) = delete;
  const std::string& root() const { return root_; }

 private:
  std::optional<std::string> saved_;
  std::string root_;
};

off_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(ToolRun, StopsProgramsThatDoNotStop) {
  constexpr uint64_t FILE_LIMIT = uint64_t(1) << 20;
  const struct {
    const char* label;
    const char* script;
    uint64_t file_limit;
    int signal;  // what ends it
    off_t prog;  // PROG's size afterwards; -1: below the file limit
  } rows[] = {
      // Writes without end, a few bytes at a time, from a process of its own
      // that the shell waits for: the clock stops it, and the kill must reach
      // the whole group.
      {"WritesForEver", "(while :; do echo x; done > PROG) & wait", RunLimits().file_bytes, SIGKILL,
       -1},
      // Writes fast: stopped at the file size limit, not by the clock.
      {"WritesPastTheSizeLimit", "exec head -c 100000000 /dev/zero > PROG", FILE_LIMIT, SIGXFSZ,
       off_t(FILE_LIMIT)},
  };
  for (const auto& row : rows) {
    const ScratchTmpdir scratch;
    ASSERT_FALSE(scratch.root().empty());
    std::string dir_path;
    {
      const TempDir dir;
      dir_path = dir.path();
      ASSERT_EQ(dir_path.rfind(scratch.root() + "/", 0), 0U) << "temporaries go under $TMPDIR";
      RunLimits limits;
      limits.wall_seconds = 2;
      limits.file_bytes = row.file_limit;
      const auto start = std::chrono::steady_clock::now();
      const d88test::ToolResult result =
          RunTool("/bin/sh", {"sh", "-c", row.script}, dir.path(), limits);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(result.status, -row.signal) << row.label << ": " << result.err;
      EXPECT_EQ(result.timed_out, row.signal == SIGKILL) << row.label;
      EXPECT_LT(took, std::chrono::seconds(limits.wall_seconds + 2)) << row.label;
      const off_t size = SizeOf(dir.File("PROG"));
      if (row.prog >= 0) {
        EXPECT_EQ(size, row.prog) << row.label;
      } else {
        EXPECT_GT(size, 0) << row.label;
        EXPECT_LT(size, off_t(row.file_limit)) << row.label;
        // Nothing of the group is left writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(SizeOf(dir.File("PROG")), size) << row.label << ": still growing";
      }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_path)) << row.label;
    EXPECT_TRUE(std::filesystem::is_empty(scratch.root())) << row.label << ": left behind";
  }
}

TEST(ToolRun, ReportsANormalExit) {
  const TempDir dir;
  const d88test::ToolResult result =
      RunTool("/bin/sh", {"sh", "-c", "printf out; printf err >&2; exit 3"}, dir.path());
  EXPECT_EQ(result.status, 3);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
}

}  // namespace
