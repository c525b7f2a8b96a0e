#include "tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
  char name[] = "/tmp/d88test-out-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    unlink(name);
  }
  return fd;
}

}  // namespace

ToolResult RunTool(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& dir) {
  ToolResult result;
  const int out_fd = TempFd();
  const int err_fd = TempFd();
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execv(program.c_str(), args.data());
    _exit(127);
  }
  int wait_status = 0;
  if (pid > 0 && waitpid(pid, &wait_status, 0) == pid) {
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  }
  result.out = Slurp(out_fd);
  result.err = Slurp(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/d88test-XXXXXX";
  if (mkdtemp(name) != nullptr) {
    path_ = name;
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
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
