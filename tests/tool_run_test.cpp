// The runner that every tool test goes through must stop a program that
// does not stop by itself, and leave nothing behind.
#include "tool_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "d88_writer.h"
#include "test_main.h"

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
      {"WritesForEver", "(while :; do echo x; done > PROG) & wait", uint64_t(64) << 20, SIGKILL,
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

// ---- The bounds test_main sets on the test process itself ------------------

TEST(TestMain, WritePastTheFileBoundFailsAndTheProcessLivesOn) {
  const TempDir dir;
  FILE* file = std::fopen(dir.File("big").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::setvbuf(file, nullptr, _IONBF, 0), 0);
  const std::vector<char> chunk(1 << 20, 'x');
  size_t written = 0;
  int error = 0;
  for (uint64_t i = 0; i <= d88test::TEST_FILE_BYTES / chunk.size(); ++i) {
    const size_t wrote = std::fwrite(chunk.data(), 1, chunk.size(), file);
    written += wrote;
    if (wrote < chunk.size()) {
      error = errno;
      break;
    }
  }
  (void)std::fclose(file);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(written, d88test::TEST_FILE_BYTES);
  EXPECT_EQ(SizeOf(dir.File("big")), off_t(d88test::TEST_FILE_BYTES));
}

TEST(TestMain, SparseFileReachesPastTheBound) {
  // The one way past the bound: a file of holes, written with it lifted.
  const TempDir dir;
  const int64_t size = int64_t(INT32_MAX) + 4096;
  ASSERT_TRUE(d88test::WriteSparseFile(dir.File("sparse"), size, {{int64_t(INT32_MAX), {7, 8}}}));
  EXPECT_EQ(SizeOf(dir.File("sparse")), off_t(size));
  FILE* file = std::fopen(dir.File("sparse").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fseeko(file, off_t(INT32_MAX) - 1, SEEK_SET), 0);
  unsigned char bytes[3] = {};
  EXPECT_EQ(std::fread(bytes, 1, 3, file), 3U);
  (void)std::fclose(file);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), std::vector<unsigned char>({0, 7, 8}));
  // The bound is back.
  FILE* again = std::fopen(dir.File("again").c_str(), "wb");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(fseeko(again, off_t(d88test::TEST_FILE_BYTES), SEEK_SET), -1);
  EXPECT_EQ(std::fputc('x', again), 'x');
  EXPECT_NE(std::fclose(again), 0) << "a byte past the bound is refused";
}

TEST(TestMain, TestDirectoriesGoWhenTheProcessDiesOfASignal) {
  const struct {
    const char* label;
    void (*die)();
  } rows[] = {
      {"Abort", [] { std::abort(); }},
      {"Terminate", [] { (void)raise(SIGTERM); }},
      {"SentSegmentationFault", [] { (void)raise(SIGSEGV); }},
      {"Fault",
       [] {
         volatile int* volatile nowhere = nullptr;
         *nowhere = 1;
       }},
      // The per-test time bound, shortened.
      {"TimeBound",
       [] {
         alarm(1);
         for (;;) {
           pause();
         }
       }},
  };
  for (const auto& row : rows) {
    const ScratchTmpdir scratch;
    ASSERT_FALSE(scratch.root().empty());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A test directory with a file, a folder and a FIFO in it.
      const TempDir dir;
      const bool made = mkdir(dir.File("folder").c_str(), 0755) == 0 &&
                        d88test::WriteFile(dir.File("folder/file"), {1, 2, 3}) &&
                        mkfifo(dir.File("fifo").c_str(), 0600) == 0;
      const char ready = made ? 'y' : 'n';
      const ssize_t sent = write(fds[1], &ready, 1);
      (void)sent;  // the parent sees a missing byte
      row.die();
      _exit(0);
    }
    close(fds[1]);
    char ready = 0;
    EXPECT_EQ(read(fds[0], &ready, 1), 1) << row.label;
    close(fds[0]);
    EXPECT_EQ(ready, 'y') << row.label;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << row.label;
    // A sanitizer reports the fault and exits in its own way.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.label << ": survived";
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
