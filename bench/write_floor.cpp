// The least that writing a set of files durably costs on a file system: for
// each SIZE, a file of that many bytes written to a temporary file beside
// it, then one syncfs for them all, then each renamed into place, never over
// a file. It is what d88fs get does for each file it writes, without the
// image, the file system walk or the checks, so that bench/fs_get.sh can
// show how much of get's time is the writing alone. Linux only.
//
// Usage: write_floor DIR SIZE...   (DIR is made; it must not exist)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t MAX_FILES = 4096;
constexpr int32_t PATH_SIZE = 4096;
// Files are written from this much zeros at a time, as get writes from a
// cluster buffer.
constexpr int32_t CHUNK_BYTES = 1 << 16;
uint8_t chunk[CHUNK_BYTES];

bool WriteAll(int fd, int64_t size) {
  while (size > 0) {
    const int64_t piece = size < CHUNK_BYTES ? size : CHUNK_BYTES;
    const ssize_t wrote = write(fd, chunk, size_t(piece));
    if (wrote <= 0) {
      return false;
    }
    size -= wrote;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc - 2 > MAX_FILES) {
    (void)std::fprintf(stderr, "usage: write_floor DIR SIZE... (at most %d sizes)\n", MAX_FILES);
    return 2;
  }
  const char* dir = argv[1];
  if (mkdir(dir, 0777) != 0) {
    (void)std::fprintf(stderr, "write_floor: %s: %s\n", dir, std::strerror(errno));
    return 1;
  }
  char path[PATH_SIZE];
  char temp[PATH_SIZE];
  int sync_fd = -1;
  const int32_t count = argc - 2;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t size = std::strtoll(argv[i + 2], nullptr, 10);
    (void)std::snprintf(temp, sizeof temp, "%s/FILE%04d.tmp-%d", dir, int(i), int(getpid()));
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || !WriteAll(fd, size)) {
      (void)std::fprintf(stderr, "write_floor: %s: %s\n", temp, std::strerror(errno));
      return 1;
    }
    if (sync_fd < 0) {
      sync_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    (void)close(fd);
  }
  if (sync_fd < 0 || syncfs(sync_fd) != 0) {
    (void)std::fprintf(stderr, "write_floor: syncfs: %s\n", std::strerror(errno));
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    (void)std::snprintf(temp, sizeof temp, "%s/FILE%04d.tmp-%d", dir, int(i), int(getpid()));
    (void)std::snprintf(path, sizeof path, "%s/FILE%04d", dir, int(i));
    // Never over a file, in the one call get makes for it.
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
      (void)std::fprintf(stderr, "write_floor: %s: %s\n", path, std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
