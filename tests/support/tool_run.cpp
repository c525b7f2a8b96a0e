#include "tool_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace d88test {
namespace {

std::string Slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;) {
    text.append(chunk, size_t(got));
  }
  return text;
}

int TempFd() {
  std::string name = TempRoot() + "/d88test-out-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd >= 0) {
    unlink(name.c_str());
  }
  return fd;
}

// In the child, before exec: the limits, inherited by whatever it starts.
bool LimitChild(const RunLimits& limits) {
  const rlimit cpu = {rlim_t(limits.cpu_seconds), rlim_t(limits.cpu_seconds)};
  const rlimit size = {rlim_t(limits.file_bytes), rlim_t(limits.file_bytes)};
  // A process killed for its file size would otherwise leave a core file.
  const rlimit core = {0, 0};
  return setrlimit(RLIMIT_CPU, &cpu) == 0 && setrlimit(RLIMIT_FSIZE, &size) == 0 &&
         setrlimit(RLIMIT_CORE, &core) == 0;
}

// The directories registered by RegisterLiveDir, as plain bytes that a signal
// handler can read.
constexpr int LIVE_DIRS = 64;
constexpr size_t LIVE_PATH_BYTES = 4096;
char live_dirs[LIVE_DIRS][LIVE_PATH_BYTES];
volatile sig_atomic_t live_used[LIVE_DIRS];

// Test directories are shallow: a few files, a folder or a FIFO.
constexpr int MAX_REMOVE_DEPTH = 16;

// Removes `name` under the directory `parent` (a descriptor, or AT_FDCWD)
// with everything in it, by system calls alone: getdents64 in place of
// readdir, which allocates.
void RemoveTree(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > MAX_REMOVE_DEPTH) {
    return;
  }
  const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    return;
  }
  alignas(8) char entries[4096];
  for (long got; (got = syscall(SYS_getdents64, dir, entries, sizeof(entries))) > 0;) {
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), then the NUL-terminated name.
      uint16_t length = 0;
      std::memcpy(&length, entries + at + 16, sizeof(length));
      const char* entry = entries + at + 19;
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
        RemoveTree(dir, entry, depth + 1);
      }
      at += length;
    }
  }
  close(dir);
  (void)unlinkat(parent, name, AT_REMOVEDIR);
}

// Appends what can be read now from the non-blocking `fd` (-1: none).
void Drain(int fd, std::string* text) {
  char chunk[4096];
  for (ssize_t got; fd >= 0 && (got = read(fd, chunk, sizeof(chunk))) > 0;) {
    text->append(chunk, size_t(got));
  }
}

// Waits for `pid` until `wall_seconds` have passed; then kills its process
// group. Returns the wait status, and whether it had to kill. Meanwhile
// reads the child's output pipe `pipe_fd` (-1: none) into `piped`, so that
// the child never waits on a full pipe.
int WaitBounded(pid_t pid, int wall_seconds, bool* killed, int pipe_fd, std::string* piped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wall_seconds);
  auto pause = std::chrono::microseconds(200);
  int wait_status = 0;
  for (;;) {
    Drain(pipe_fd, piped);
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) {
      return wait_status;
    }
    if (done < 0 && errno != EINTR) {
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  *killed = true;
  (void)kill(-pid, SIGKILL);
  (void)kill(pid, SIGKILL);
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return wait_status;
}

}  // namespace

std::string TempRoot() {
  const char* root = std::getenv("TMPDIR");
  return root != nullptr && root[0] != '\0' ? root : "/tmp";
}

ToolResult RunTool(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& dir, const RunLimits& limits) {
  ToolResult result;
  int pipe_fds[2] = {-1, -1};
  if (limits.stdout_pipe && pipe(pipe_fds) != 0) {
    return result;
  }
  const int out_fd = limits.stdout_pipe ? pipe_fds[1]
                     : limits.stdout_path.empty()
                         ? TempFd()
                         : open(limits.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = TempFd();
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that a kill reaches whatever the child started.
    (void)setpgid(0, 0);
    // The test process ignores SIGXFSZ, and an ignored signal stays ignored
    // across exec: the tool gets the default, which kills at the size limit.
    (void)signal(SIGXFSZ, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0 || chdir(dir.c_str()) != 0 || !LimitChild(limits)) {
      _exit(127);
    }
    if (limits.stdout_closed) {
      (void)close(1);
    }
    if (pipe_fds[0] >= 0) {
      close(pipe_fds[0]);
    }
    execv(program.c_str(), args.data());
    _exit(127);
  }
  if (pipe_fds[1] >= 0) {
    close(pipe_fds[1]);  // the child holds the writing end
    (void)fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  }
  if (pid > 0) {
    // Set on both sides: whichever runs first, the group exists before a kill.
    (void)setpgid(pid, pid);
    const int wait_status =
        WaitBounded(pid, limits.wall_seconds, &result.timed_out, pipe_fds[0], &result.out);
    if (wait_status != -1) {
      result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    }
  }
  if (pipe_fds[0] >= 0) {
    Drain(pipe_fds[0], &result.out);  // what the child wrote last; it has exited
    close(pipe_fds[0]);
  } else if (limits.stdout_path.empty() && out_fd >= 0) {
    result.out = Slurp(out_fd);
    close(out_fd);
  } else if (out_fd >= 0) {
    close(out_fd);
  }
  if (err_fd >= 0) {
    result.err = Slurp(err_fd);
    close(err_fd);
  }
  if (result.timed_out) {
    result.err += "[killed after " + std::to_string(limits.wall_seconds) + " s]\n";
  }
  return result;
}

HeldRun::HeldRun(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& dir, Stream held) {
  if (pipe2(fds_, O_CLOEXEC) != 0) {
    return;
  }
  constexpr int PAGE = 4096;
  (void)fcntl(fds_[1], F_SETPIPE_SZ, PAGE);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    sigset_t none;
    (void)sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
      (void)signal(number, SIG_DFL);
    }
    const rlimit cpu = {10, 10};
    const rlimit core = {0, 0};
    (void)setrlimit(RLIMIT_CPU, &cpu);
    (void)setrlimit(RLIMIT_CORE, &core);
    (void)alarm(30);
    const int null_fd = open("/dev/null", O_RDWR);
    const int other = held == STDOUT ? 2 : 1;
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, other) < 0 ||
        dup2(fds_[1], int(held)) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    execv(program.c_str(), args.data());
    _exit(127);
  }
  (void)close(fds_[1]);
  fds_[1] = -1;
}

HeldRun::~HeldRun() {
  if (pid_ > 0 && !waited_) {
    (void)kill(pid_, SIGKILL);
    (void)waitpid(pid_, nullptr, 0);
  }
  for (const int fd : fds_) {
    if (fd >= 0) {
      (void)close(fd);
    }
  }
}

std::string HeldRun::ReadLine() {
  std::string line;
  char c = 0;
  while (read(fds_[0], &c, 1) == 1) {
    line += c;
    if (c == '\n') {
      break;
    }
  }
  return line;
}

std::string HeldRun::ReadRest() {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fds_[0], chunk, sizeof(chunk))) > 0;) {
    text.append(chunk, size_t(got));
  }
  return text;
}

void HeldRun::Send(int signal_number) const {
  if (pid_ > 0) {
    (void)kill(pid_, signal_number);
  }
}

int HeldRun::Wait() {
  int status = 0;
  waited_ = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
  if (!waited_) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string TemporaryTarget(const std::string& name, const std::string& tool) {
  constexpr size_t RANDOM = 6;
  const std::string middle = "." + tool + "-";
  if (name.size() < 1 + middle.size() + RANDOM + 1 || name[0] != '.') {
    return "";
  }
  const size_t at = name.size() - RANDOM - middle.size();
  if (name.compare(at, middle.size(), middle) != 0) {
    return "";
  }
  for (size_t i = name.size() - RANDOM; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return "";
    }
  }
  return name.substr(1, at - 1);
}

TempDir::TempDir() {
  std::string name = TempRoot() + "/d88test-XXXXXX";
  if (mkdtemp(name.data()) != nullptr) {
    path_ = name;
    slot_ = RegisterLiveDir(path_);
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  UnregisterLiveDir(slot_);
}

int RegisterLiveDir(const std::string& path) {
  if (path.size() >= LIVE_PATH_BYTES) {
    return -1;
  }
  for (int slot = 0; slot < LIVE_DIRS; ++slot) {
    if (live_used[slot] == 0) {
      std::memcpy(live_dirs[slot], path.c_str(), path.size() + 1);
      live_used[slot] = 1;
      return slot;
    }
  }
  return -1;
}

void UnregisterLiveDir(int slot) {
  if (slot >= 0 && slot < LIVE_DIRS) {
    live_used[slot] = 0;
  }
}

void RemoveLiveTempDirs() {
  for (int slot = 0; slot < LIVE_DIRS; ++slot) {
    if (live_used[slot] != 0) {
      RemoveTree(AT_FDCWD, live_dirs[slot], 0);
      live_used[slot] = 0;
    }
  }
}

UnseekableImages::UnseekableImages(const std::string& dir, const std::vector<uint8_t>& image)
    : fifo_(dir + "/fifo") {
  const size_t part = std::min(image.size(), size_t(4096));
  if (pipe(pipe_fds_) != 0 || mkfifo(fifo_.c_str(), 0600) != 0) {
    return;
  }
  // Open for reading and writing, a FIFO opens at once and has a writer.
  fifo_fd_ = open(fifo_.c_str(), O_RDWR);
  ready_ = fifo_fd_ >= 0 && write(pipe_fds_[1], image.data(), part) == ssize_t(part) &&
           write(fifo_fd_, image.data(), part) == ssize_t(part);
}

UnseekableImages::~UnseekableImages() {
  for (int fd : {pipe_fds_[0], pipe_fds_[1], fifo_fd_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

bool WriteSparseFile(const std::string& path, int64_t size,
                     const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& pieces) {
  // A hole costs nothing; anything beyond this would be data stored.
  constexpr int64_t MOST_STORED = int64_t(1) << 20;
  rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
    return false;
  }
  const rlimit lifted = {saved.rlim_max, saved.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &lifted) != 0) {
    return false;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && ftruncate(fd, off_t(size)) == 0;
  for (const auto& [offset, bytes] : pieces) {
    written =
        written && pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
  }
  struct stat info;
  written = written && fstat(fd, &info) == 0 && int64_t(info.st_blocks) * 512 <= MOST_STORED;
  if (fd >= 0) {
    close(fd);
  }
  const bool restored = setrlimit(RLIMIT_FSIZE, &saved) == 0;
  if (!written) {
    (void)unlink(path.c_str());
  }
  return written && restored;
}

std::vector<uint8_t> ReadFile(const std::string& path, bool* exists) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (exists != nullptr) {
    *exists = file != nullptr;
  }
  if (file == nullptr) {
    return bytes;
  }
  uint8_t chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  (void)std::fclose(file);  // a stream read to its end loses nothing in the close
  return bytes;
}

}  // namespace d88test
