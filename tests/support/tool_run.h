// Runs the extraction tool as a separate process and captures what it did.
//
// A tool under test may be broken: a chain that loops writes PROG for ever.
// So every run is bounded: the child may write no file past a size limit and
// use no more than a few seconds of CPU, and it is killed, with everything it
// started, when it outlives its wall-clock limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d88test {

struct RunLimits {
  int wall_seconds = 5;                      // killed after this long
  int cpu_seconds = 5;                       // RLIMIT_CPU
  uint64_t file_bytes = uint64_t(64) << 20;  // RLIMIT_FSIZE: no file grows past it
  // Where the child's stdout goes. By default it is captured through a
  // temporary file; `stdout_pipe` captures it through a pipe instead, read
  // while the child runs; a `stdout_path` (such as /dev/full) is opened for
  // writing and takes it, and nothing is captured.
  bool stdout_pipe = false;
  std::string stdout_path;
};

struct ToolResult {
  int status = -1;         // exit status; -signal if the process was killed
  bool timed_out = false;  // killed at the wall-clock limit
  std::string out;         // everything written to stdout
  std::string err;         // everything written to stderr, then a note if timed out
};

// Runs `program` with exactly `argv` (argv[0] included; an empty list gives
// argc 0) in working directory `dir`, with no standard input, within
// `limits`. A run killed at its time limit has status -SIGKILL, timed_out
// set and a note at the end of `err`, so that a test expecting a normal exit
// fails.
ToolResult RunTool(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& dir, const RunLimits& limits = RunLimits());

// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string TempRoot();

// A fresh directory under TempRoot(), removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Images that cannot seek: a pipe and a FIFO (made in `dir`), each with a
// writer held open and the first bytes of `image` in it (at most 4 KiB, less
// than a pipe holds, so that no write waits for a reader). The pipe's
// descriptors are inherited by the tools a test runs, which open it as
// /dev/fd/N; a FIFO with a writer opens for reading at once.
class UnseekableImages {
 public:
  UnseekableImages(const std::string& dir, const std::vector<uint8_t>& image);
  ~UnseekableImages();
  UnseekableImages(const UnseekableImages&) = delete;
  UnseekableImages& operator=(const UnseekableImages&) = delete;
  bool ready() const { return ready_; }  // both made and written
  std::string PipePath() const { return "/dev/fd/" + std::to_string(pipe_fds_[0]); }
  const std::string& FifoPath() const { return fifo_; }

 private:
  int pipe_fds_[2] = {-1, -1};
  int fifo_fd_ = -1;
  std::string fifo_;
  bool ready_ = false;
};

// The whole content of a file, or nothing (and *exists false) if it cannot
// be read.
std::vector<uint8_t> ReadFile(const std::string& path, bool* exists = nullptr);

}  // namespace d88test
