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
constexpr int NEW_FOLDER_MODE = 0777;

// This process's id, asked for once.
long ProcessId() {
  static long id = 0;
  if (id == 0) {
#if defined(_WIN32)
    id = long(_getpid());
#else
    id = long(getpid());
#endif
  }
  return id;
}

// The folder part of `path` ("" for a bare name), in `out`.
bool FolderOf(const char* path, char* out, size_t size) {
  const char* slash = std::strrchr(path, '/');
#if defined(_WIN32)
  const char* backslash = std::strrchr(path, '\\');
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) {
    slash = backslash;
  }
#endif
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
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, size) > 0;
}
#endif

}  // namespace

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

bool PathExists(const char* path) {
#if defined(_WIN32)
  static wchar_t wide[OUTPUT_PATH_SIZE];
  return Widen(path, wide, OUTPUT_PATH_SIZE) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info = {};
  return lstat(path, &info) == 0;
#endif
}

bool SameFile(const char* a, const char* b) {
#if defined(_WIN32)
  static wchar_t wide_a[OUTPUT_PATH_SIZE];
  static wchar_t wide_b[OUTPUT_PATH_SIZE];
  if (!Widen(a, wide_a, OUTPUT_PATH_SIZE) || !Widen(b, wide_b, OUTPUT_PATH_SIZE)) {
    return false;
  }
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

bool OutputBatch::HasRoom(const char* path) const {
  return count_ < MAX_FILES && std::strlen(path) < size_t(PATH_BYTES - paths_used_) &&
         stream_ == nullptr;
}

bool OutputBatch::TempPath(int32_t index) {
  const Member& member = files_[index];
  const char* path = paths_ + member.path_at;
#if defined(_WIN32)
  // Beside the file, named after this process only.
  char folder[OUTPUT_PATH_SIZE];
  if (!FolderOf(path, folder, sizeof folder)) {
    return false;
  }
  const int written = std::snprintf(temp_path_, sizeof temp_path_, "%s.d88fs-%ld-%d.tmp", folder,
                                    ProcessId(), int(member.serial));
#else
  // Named after the file and this process.
  const int written = std::snprintf(temp_path_, sizeof temp_path_, "%s.d88fs-%ld-%d", path,
                                    ProcessId(), int(member.serial));
#endif
  return written >= 0 && size_t(written) < sizeof temp_path_;
}

bool OutputBatch::Begin(const char* path) {
  const size_t length = std::strlen(path);
  char folder[OUTPUT_PATH_SIZE];
  if (length >= OUTPUT_PATH_SIZE || !FolderOf(path, folder, sizeof folder)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!HasRoom(path)) {
    errno = ENOBUFS;
    return false;
  }
  Member& member = files_[count_];
  member = Member{};
  member.path_at = paths_used_;
  member.file_system = -1;
  std::memcpy(paths_ + paths_used_, path, length + 1);
  // Numbers no earlier temporary of this process took; a name taken by
  // anything else (left by another process of this id, which only a reboot
  // and pid reuse make possible) is passed over.
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    member.serial = next_serial_++;
    if (!TempPath(count_)) {
      errno = ENAMETOOLONG;
      return false;
    }
#if defined(_WIN32)
    static wchar_t wide[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE];
    if (!Widen(temp_path_, wide, OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE)) {
      errno = ENAMETOOLONG;
      return false;
    }
    const int fd = _wopen(wide, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    stream_ = _fdopen(fd, "wb");
    if (stream_ == nullptr) {
      const int saved = errno;
      (void)_close(fd);
      (void)_wremove(wide);
      errno = saved;
      return false;
    }
#else
    // "x": made new (O_EXCL), so that nothing there is ever reused, with the
    // usual mode (0666 less the umask) from the start.
    stream_ = std::fopen(temp_path_, "wbx");
    if (stream_ == nullptr) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
#endif
    member.temp_exists = true;
    ++count_;
    paths_used_ += int32_t(length) + 1;
    NoteFileSystem(member);
    return true;
  }
  errno = EEXIST;
  return false;
}

void OutputBatch::NoteFileSystem(Member& member) {
#if defined(__linux__)
  // The file's file system, and a descriptor for its syncfs when it is the
  // batch's first file there.
  struct stat info = {};
  if (fstat(fileno(stream_), &info) != 0) {
    return;
  }
  const uint64_t device = uint64_t(info.st_dev);
  for (int32_t i = 0; i < file_system_count_; ++i) {
    if (devices_[i] == device) {
      member.file_system = i;
      return;
    }
  }
  if (file_system_count_ < MAX_FILE_SYSTEMS) {
    const int fd = fcntl(fileno(stream_), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
      devices_[file_system_count_] = device;
      sync_fds_[file_system_count_] = fd;
      member.file_system = file_system_count_++;
    }
  }
#else
  (void)member;
#endif
}

bool OutputBatch::Close() {
  if (stream_ == nullptr || count_ == 0) {
    errno = EBADF;
    return false;
  }
  bool ok = std::fflush(stream_) == 0;
#if defined(_WIN32)
  ok = ok && _commit(_fileno(stream_)) == 0;
  files_[count_ - 1].synced = ok;
#elif !defined(__linux__)
  // No syncfs: each file is synced before it is closed.
  ok = ok && fsync(fileno(stream_)) == 0;
  files_[count_ - 1].synced = ok;
#endif
  int saved = errno;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (!ok) {
    saved = errno != 0 ? errno : saved;
    DiscardLast();
    errno = saved;
    return false;
  }
  return true;
}

void OutputBatch::DiscardLast() {
  if (count_ == 0) {
    return;
  }
  const int saved = errno;
  if (stream_ != nullptr) {
    (void)std::fclose(stream_);
    stream_ = nullptr;
  }
  --count_;
  RemoveTemp(count_);
  paths_used_ = files_[count_].path_at;
  errno = saved;
}

void OutputBatch::Sync() {
#if defined(__linux__)
  for (int32_t i = 0; i < file_system_count_; ++i) {
    // One flush of the file system's journal for every file of the batch
    // on it.
    const bool synced = syncfs(sync_fds_[i]) == 0;
    for (int32_t k = 0; k < count_; ++k) {
      if (files_[k].file_system == i) {
        files_[k].synced = synced;
      }
    }
    (void)close(sync_fds_[i]);
  }
  file_system_count_ = 0;
  // The rest one by one: files of a file system past the table's room, and
  // those whose syncfs failed (it speaks for the whole file system: the
  // failure may lie elsewhere).
  for (int32_t k = 0; k < count_; ++k) {
    Member& member = files_[k];
    if (member.synced || !member.temp_exists) {
      continue;
    }
    const int fd = TempPath(k) ? open(temp_path_, O_RDONLY | O_CLOEXEC) : -1;
    member.synced = fd >= 0 && fsync(fd) == 0;
    member.sync_error = member.synced ? 0 : errno;
    if (fd >= 0) {
      (void)close(fd);
    }
  }
#endif
}

bool OutputBatch::Place(int32_t index, bool force) {
  if (index < 0 || index >= count_ || !files_[index].temp_exists || !TempPath(index)) {
    errno = EBADF;
    return false;
  }
  Member& member = files_[index];
  if (!member.synced) {
    const int error = member.sync_error != 0 ? member.sync_error : EIO;
    RemoveTemp(index);
    errno = error;
    return false;
  }
  const char* path = paths_ + member.path_at;
#if defined(_WIN32)
  static wchar_t wide_temp[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE];
  static wchar_t wide_path[OUTPUT_PATH_SIZE];
  if (!Widen(temp_path_, wide_temp, OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE) ||
      !Widen(path, wide_path, OUTPUT_PATH_SIZE)) {
    RemoveTemp(index);
    errno = EINVAL;
    return false;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(wide_temp, wide_path, flags) == 0) {
    const DWORD error = GetLastError();
    RemoveTemp(index);
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
    return false;
  }
  member.temp_exists = false;
  return true;
#else
  if (!force) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // One call that fails when the path exists.
    if (renameat2(AT_FDCWD, temp_path_, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
      member.temp_exists = false;
      return true;
    }
    if (errno == EEXIST) {
      RemoveTemp(index);
      errno = EEXIST;
      return false;
    }
#endif
    // A hard link fails when the path exists; the temporary name then goes.
    if (link(temp_path_, path) == 0) {
      RemoveTemp(index);
      return true;
    }
    if (errno == EEXIST) {
      RemoveTemp(index);
      errno = EEXIST;
      return false;
    }
    // A file system without hard links: the check made before the write
    // stands.
  }
  if (std::rename(temp_path_, path) != 0) {
    const int saved = errno;
    RemoveTemp(index);
    errno = saved;
    return false;
  }
  member.temp_exists = false;
  return true;
#endif
}

void OutputBatch::RemoveTemp(int32_t index) {
  Member& member = files_[index];
  if (!member.temp_exists) {
    return;
  }
  member.temp_exists = false;
  if (!TempPath(index)) {
    return;
  }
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
}

void OutputBatch::Clear() {
  if (stream_ != nullptr) {
    (void)std::fclose(stream_);
    stream_ = nullptr;
  }
  for (int32_t k = 0; k < count_; ++k) {
    RemoveTemp(k);
  }
#if defined(__linux__)
  for (int32_t i = 0; i < file_system_count_; ++i) {
    (void)close(sync_fds_[i]);
  }
#endif
  file_system_count_ = 0;
  count_ = 0;
  paths_used_ = 0;
}
