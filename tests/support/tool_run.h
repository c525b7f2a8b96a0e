// Runs the extraction tool as a separate process and captures what it did.
//
// A tool under test may be broken: a chain that loops writes PROG for ever.
// So every run is bounded: the child may write no file past a size limit and
// use no more than a few seconds of CPU, and it is killed, with everything it
// started, when it outlives its wall-clock limit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace d88test {

struct RunLimits {
  int wall_seconds = 5;                      // killed after this long
  int cpu_seconds = 5;                       // RLIMIT_CPU
  uint64_t file_bytes = uint64_t(16) << 20;  // RLIMIT_FSIZE: no file grows past it
  // Where the child's stdout goes. By default it is captured through a
  // temporary file; `stdout_pipe` captures it through a pipe instead, read
  // while the child runs; a `stdout_path` (such as /dev/full) is opened for
  // writing and takes it, and nothing is captured.
  bool stdout_pipe = false;
  std::string stdout_path;
  // The child starts with its stdout closed, as `>&-` starts it; nothing is
  // captured.
  bool stdout_closed = false;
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

// A tool run held at a known point: one of its streams (stdout, or stderr)
// is a pipe of one page that the test reads itself, so that the run waits
// on a write to it once the pipe is full and a signal sent after a line
// comes while the run is at that point; the other goes to /dev/null. Its
// signals are the defaults, as a shell gives them, and it is bounded by 10
// s of CPU and a 30 s alarm; a run not waited for is killed when the object
// goes.
class HeldRun {
 public:
  enum Stream { STDOUT = 1, STDERR = 2 };
  HeldRun(const std::string& program, const std::vector<std::string>& argv, const std::string& dir,
          Stream held);
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of the held stream, waiting for it ("" at its end).
  std::string ReadLine();
  // The rest of the held stream, to its end.
  std::string ReadRest();
  void Send(int signal_number) const;
  // The exit status, or -signal.
  int Wait();

 private:
  int fds_[2] = {-1, -1};
  int pid_ = -1;
  bool waited_ = false;
};

// The file that `name`, a temporary of the durable output
// (".TARGET.TOOL-XXXXXX", six letters or digits at the end), is written
// for by `tool`; "" when it is no such name.
std::string TemporaryTarget(const std::string& name, const std::string& tool);

// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string TempRoot();

// A fresh directory under TempRoot(), removed with everything in it when the
// object goes, or by RemoveLiveTempDirs when the process dies first.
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
  int slot_ = -1;
};

// Directories that must not outlive the process: each is registered while it
// exists (false when the table is full) and removed by RemoveLiveTempDirs.
int RegisterLiveDir(const std::string& path);
void UnregisterLiveDir(int slot);

// Removes every registered directory with everything in it. Safe to call
// from a signal handler: no allocation, system calls only.
void RemoveLiveTempDirs();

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

// Writes a sparse file of `size` bytes holding `pieces` (offset, bytes) and
// zeros elsewhere, however far past the test process's file size bound it
// reaches: the bound is lifted for the write alone. Fails, leaving no file,
// when the file system would store the holes: such a file must take a few
// blocks, whatever its size.
bool WriteSparseFile(const std::string& path, int64_t size,
                     const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& pieces);

// The whole content of a file, or nothing (and *exists false) if it cannot
// be read.
std::vector<uint8_t> ReadFile(const std::string& path, bool* exists = nullptr);

}  // namespace d88test
