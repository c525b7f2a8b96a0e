/*
 * Writes a file under a temporary name in its final folder and gives it its real name only once
 * its data has been synced, so a run that stops midway leaves no partial file under that name. The
 * order is Begin, writes to the stream, Close, then Place; SyncFileSystem may come between the
 * last two, so that one flush serves several files. Which of file_, sync_fd_ and temp_exists_ are
 * set tells how far a file has come, and Abort undoes whatever they show. The free functions make
 * folders and compare paths.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Names tried for a temporary file before giving up: another process of
// this id left them, which only a reboot and pid reuse make possible.
constexpr int TEMP_ATTEMPTS = 100;
// The umask still takes bits away: with 022 a new folder gets 0755.
constexpr int NEW_FOLDER_MODE = 0777;
constexpr int NEW_FILE_MODE = 0666;

// The folder part of `path` ("" for a bare name), in `out`.
bool FolderOf(const char* path, char* out, size_t size) {
  const char* slash = std::strrchr(path, '/');
#if defined(_WIN32)
  const char* backslash = std::strrchr(path, '\\');
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) {
    slash = backslash;
  }
#endif
  // The separator stays in the result, so a name can be appended directly: "out/disk0/A" has its
  // last slash at index 9, giving length 10 and "out/disk0/".
  const size_t length = slash == nullptr ? 0 : size_t(slash - path) + 1;
  if (length >= size) {
    return false;
  }
  std::memcpy(out, path, length);
  out[length] = '\0';
  return true;
}

#if defined(_WIN32)
// UTF-8 to the wide characters Windows' file calls take.
bool Widen(const char* path, wchar_t* out, int size) {
  // The length -1 makes the call convert the terminating NUL too. It returns 0 for malformed UTF-8
  // and for a result that does not fit, so both come back as false.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, size) > 0;
}
#endif

}  // namespace

// Makes the last component only, so callers go from the top down. An existing path passes only if
// it is a directory itself: a symbolic link to one, or a reparse point on Windows, gives ENOTDIR,
// which keeps output from being led outside the chosen folder.
bool EnsureDirectory(const char* path) {
#if defined(_WIN32)
  static wchar_t wide[OUTPUT_PATH_SIZE];
  if (!Widen(path, wide, OUTPUT_PATH_SIZE)) {
    errno = EINVAL;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      errno = ENOTDIR;
      return false;
    }
    return true;
  }
  return _wmkdir(wide) == 0;
#else
  struct stat info = {};
  if (lstat(path, &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    return false;
  }
  return mkdir(path, NEW_FOLDER_MODE) == 0;
#endif
}

// The path itself is looked at, not what it links to, so a dangling symbolic link counts as
// existing.
bool PathExists(const char* path) {
#if defined(_WIN32)
  static wchar_t wide[OUTPUT_PATH_SIZE];
  return Widen(path, wide, OUTPUT_PATH_SIZE) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info = {};
  return lstat(path, &info) == 0;
#endif
}

// Compares identity, not spelling: links are followed, so another path, a symbolic link or a hard
// link to one file all match. False also when either path cannot be examined.
bool SameFile(const char* a, const char* b) {
#if defined(_WIN32)
  static wchar_t wide_a[OUTPUT_PATH_SIZE];
  static wchar_t wide_b[OUTPUT_PATH_SIZE];
  if (!Widen(a, wide_a, OUTPUT_PATH_SIZE) || !Widen(b, wide_b, OUTPUT_PATH_SIZE)) {
    return false;
  }
  // Access 0 asks for metadata only, and full sharing lets the open succeed beside other users of
  // the file. Both handles stay open until the indexes are compared.
  const HANDLE first =
      CreateFileW(wide_a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (first == INVALID_HANDLE_VALUE) {
    return false;
  }
  const HANDLE second =
      CreateFileW(wide_b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool same = false;
  if (second != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION x = {};
    BY_HANDLE_FILE_INFORMATION y = {};
    same = GetFileInformationByHandle(first, &x) != 0 &&
           GetFileInformationByHandle(second, &y) != 0 &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    CloseHandle(second);
  }
  CloseHandle(first);
  return same;
#else
  struct stat x = {};
  struct stat y = {};
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

bool OutputFile::Begin(const char* path) {
  // An unfinished file from an earlier Begin is dropped first, or its stream and temporary file
  // would be lost track of.
  Abort();
  const size_t length = std::strlen(path);
  char folder[OUTPUT_PATH_SIZE];
  if (length >= sizeof path_ || !FolderOf(path, folder, sizeof folder)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path_, path, length + 1);
#if defined(_WIN32)
  static wchar_t wide[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE];
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    const int written = std::snprintf(temp_path_, sizeof temp_path_, "%s.d88fs-%d-%d.tmp", folder,
                                      int(_getpid()), attempt);
    if (written < 0 || size_t(written) >= sizeof temp_path_ ||
        !Widen(temp_path_, wide, OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE)) {
      errno = ENAMETOOLONG;
      return false;
    }
    const int fd = _wopen(wide, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temp_exists_ = true;
      file_ = _fdopen(fd, "wb");
      if (file_ == nullptr) {
        (void)_close(fd);
        Abort();
        return false;
      }
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
#else
  // The temporary file is named after the file and this process, made with
  // O_EXCL so that nothing there is ever reused, and with the usual mode
  // (0666 less the umask) from the start.
  static const long process = long(getpid());
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    const int written =
        std::snprintf(temp_path_, sizeof temp_path_, "%s.d88fs-%ld-%d", path, process, attempt);
    if (written < 0 || size_t(written) >= sizeof temp_path_) {
      errno = ENAMETOOLONG;
      return false;
    }
    const int fd = open(temp_path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    // Set before fdopen, so that Abort also removes the file when no stream can be made for it.
    temp_exists_ = true;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int saved = errno;
      (void)close(fd);
      Abort();
      errno = saved;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
#endif
}

// Ends the writing but leaves the file under its temporary name. On failure the temporary file is
// gone and errno holds the reason.
bool OutputFile::Close() {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  bool ok = std::fflush(file_) == 0;
#if defined(_WIN32)
  ok = ok && _commit(_fileno(file_)) == 0;
#else
  if (ok) {
    // The duplicate outlives fclose, so the data can still be synced later. It is stored plus one
    // so that 0 can mean none: descriptor 7 is kept as 8, and a failed dup, -1, becomes 0. Each
    // closed file holds one descriptor until Place or Abort.
    sync_fd_ = dup(fileno(file_)) + 1;
    ok = sync_fd_ > 0;
  }
#endif
  int saved = errno;
  // fclose stands first so that it runs even after an earlier failure; the stream must be released
  // either way.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) {
    saved = errno != 0 ? errno : saved;
    Abort();
    errno = saved;
    return false;
  }
  return true;
}

// False means only that no shared flush took place; Place can then still sync the file by itself
// when synced_already is false.
bool OutputFile::SyncFileSystem() const {
#if defined(__linux__)
  // One flush of the file system's journal for every file closed so far.
  return sync_fd_ > 0 && syncfs(sync_fd_ - 1) == 0;
#else
  return false;
#endif
}

// Takes a file that Close has finished; one still open, already placed or aborted gives EBADF.
// After that check a failure removes the temporary file, so a retry has to start again from Begin.
bool OutputFile::Place(bool force, bool synced_already) {
  if (!temp_exists_ || file_ != nullptr) {
    errno = EBADF;
    return false;
  }
#if defined(_WIN32)
  // Close synced the file already (_commit).
  (void)synced_already;
  static wchar_t wide_temp[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE];
  static wchar_t wide_path[OUTPUT_PATH_SIZE];
  if (!Widen(temp_path_, wide_temp, OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE) ||
      !Widen(path_, wide_path, OUTPUT_PATH_SIZE)) {
    Abort();
    errno = EINVAL;
    return false;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(wide_temp, wide_path, flags) == 0) {
    // Read before Abort, whose own calls could replace the error code.
    const DWORD error = GetLastError();
    Abort();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
    return false;
  }
  temp_exists_ = false;
  return true;
#else
  // The data reaches the disk before the name does.
  const bool synced = sync_fd_ > 0 && (synced_already || fsync(sync_fd_ - 1) == 0);
  int saved = errno;
  if (sync_fd_ > 0) {
    (void)close(sync_fd_ - 1);
    sync_fd_ = 0;
  }
  if (!synced) {
    Abort();
    errno = saved;
    return false;
  }
  if (!force) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // One call that fails when the path exists.
    if (renameat2(AT_FDCWD, temp_path_, AT_FDCWD, path_, RENAME_NOREPLACE) == 0) {
      temp_exists_ = false;
      return true;
    }
    if (errno == EEXIST) {
      Abort();
      errno = EEXIST;
      return false;
    }
#endif
    // A hard link fails when the path exists; the temporary name then goes.
    if (link(temp_path_, path_) == 0) {
      // Both names now lead to the same file, so Abort here only removes the temporary one and the
      // placed file stays.
      Abort();
      return true;
    }
    if (errno == EEXIST) {
      Abort();
      errno = EEXIST;
      return false;
    }
    // A file system without hard links: the check made before the write
    // stands.
  }
  // rename replaces an existing file in one step, so the path holds either the old file or the
  // complete new one.
  if (std::rename(temp_path_, path_) != 0) {
    saved = errno;
    Abort();
    errno = saved;
    return false;
  }
  temp_exists_ = false;
  return true;
#endif
}

// Each part is guarded by its own state and reset, so calling this twice, or with nothing begun,
// does nothing. The stream is closed before the removal because Windows does not delete a file
// that is open this way. errno is preserved across the removal only, so callers that report an
// earlier error save it themselves.
void OutputFile::Abort() {
  if (file_ != nullptr) {
    (void)std::fclose(file_);
    file_ = nullptr;
  }
#if !defined(_WIN32)
  if (sync_fd_ > 0) {
    (void)close(sync_fd_ - 1);
    sync_fd_ = 0;
  }
#endif
  if (temp_exists_) {
    const int saved = errno;
#if defined(_WIN32)
    static wchar_t wide[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE];
    if (Widen(temp_path_, wide, OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE)) {
      (void)_wremove(wide);
    }
#else
    (void)std::remove(temp_path_);
#endif
    errno = saved;
    temp_exists_ = false;
  }
}
