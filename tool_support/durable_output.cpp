#include "durable_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "windows_names.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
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

// A file made anew gets what the umask leaves of this; a folder, of the
// second.
constexpr unsigned NEW_FILE_MODE = 0666;
constexpr unsigned NEW_FOLDER_MODE = 0777;
// The permission bits of a mode (with set-user-ID, set-group-ID and sticky).
constexpr unsigned PERMISSION_BITS = 07777;
// Names tried for a temporary before giving up: each is random, so that a
// name taken means another run's temporary, or a file of that very name.
constexpr int TEMP_ATTEMPTS = 100;
// The longest file name most file systems take, in bytes; a temporary's
// name is cut to it, keeping the tool and the random part.
constexpr size_t NAME_LIMIT = 255;
constexpr size_t RANDOM_LETTERS = 6;
constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint64_t LETTER_COUNT = sizeof LETTERS - 1;
constexpr unsigned UTF8_CONTINUATION_MASK = 0xC0;
constexpr unsigned UTF8_CONTINUATION = 0x80;

// A folder as the calls below take it: its descriptor on POSIX systems, its
// path with the separator ("" for the current folder) on Windows.
struct FolderRef {
  int fd;
  const char* path;
};

// ---- Temporaries that a signal must remove ---------------------------------

// Every temporary that exists, by its folder and name, in storage that a
// signal handler reads without allocating. The owner's strings stay valid
// while the entry is live.
struct LiveTemp {
  volatile sig_atomic_t live;
  int folder_fd;
  const char* folder_path;
  const char* name;
};
constexpr int32_t MAX_LIVE_TEMPS = OutputTree::MAX_FILES + 8;
LiveTemp live_temps[MAX_LIVE_TEMPS];

volatile sig_atomic_t signal_end = 0;  // 0 not caught, else SignalEnd + 1
volatile sig_atomic_t noted_signal = 0;

constexpr int CAUGHT_SIGNALS[] = {
    SIGINT,
    SIGTERM,
#if !defined(_WIN32)
    SIGHUP,
    SIGPIPE,
#endif
};

#if defined(_WIN32)
// The Windows handler runs on a thread of its own: it may widen the name.
wchar_t handler_path[OutputTree::PATH_SIZE];
char handler_joined[OutputTree::PATH_SIZE];
bool Widen(const char* path, wchar_t* out, int size);
#endif

void RemoveLiveTemps() {
  for (LiveTemp& temp : live_temps) {
    if (temp.live == 0) {
      continue;
    }
#if defined(_WIN32)
    const int written =
        std::snprintf(handler_joined, sizeof handler_joined, "%s%s", temp.folder_path, temp.name);
    if (written > 0 && size_t(written) < sizeof handler_joined &&
        Widen(handler_joined, handler_path, OutputTree::PATH_SIZE)) {
      (void)_wunlink(handler_path);
    }
#else
    (void)unlinkat(temp.folder_fd, temp.name, 0);
#endif
    temp.live = 0;
  }
}

extern "C" void OnOutputSignal(int number) {
  const bool at_next_check = signal_end == int(SignalEnd::AT_NEXT_CHECK) + 1;
#if defined(_WIN32)
  // Windows resets the handler before calling it.
  (void)std::signal(number, OnOutputSignal);
  const bool deferred = at_next_check && noted_signal == 0;
#else
  const bool deferred = at_next_check && noted_signal == 0 && number != SIGPIPE;
#endif
  if (deferred) {
    noted_signal = number;
    return;
  }
  RemoveLiveTemps();
  (void)std::signal(number, SIG_DFL);
  (void)std::raise(number);
}

// Signals held back while a temporary is made and entered in the table, so
// that none comes between the two.
class SignalHold {
 public:
  SignalHold() {
#if !defined(_WIN32)
    if (signal_end == 0) {
      return;
    }
    sigset_t held;
    (void)sigemptyset(&held);
    for (const int number : CAUGHT_SIGNALS) {
      (void)sigaddset(&held, number);
    }
    holding_ = sigprocmask(SIG_BLOCK, &held, &before_) == 0;
#endif
  }
  ~SignalHold() {
#if !defined(_WIN32)
    if (holding_) {
      (void)sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
#endif
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t before_ = {};
  bool holding_ = false;
#endif
};

int32_t EnterLiveTemp(FolderRef folder, const char* name) {
  for (int32_t i = 0; i < MAX_LIVE_TEMPS; ++i) {
    LiveTemp& temp = live_temps[i];
    if (temp.live != 0) {
      continue;
    }
    temp.folder_fd = folder.fd;
    temp.folder_path = folder.path;
    temp.name = name;
    // The entry is whole before the handler may read it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temp.live = 1;
    return i;
  }
  return -1;
}

void LeaveLiveTemp(int32_t slot) {
  if (slot >= 0 && slot < MAX_LIVE_TEMPS) {
    live_temps[slot].live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
}

// ---- Names ----------------------------------------------------------------

// The folder part of `path` with its separator ("" for a bare name) into
// `folder`, and the name after it into `name`. False when either does not
// fit.
bool SplitPath(const char* path, char* folder, char* name, size_t size) {
  const char* slash = std::strrchr(path, '/');
#if defined(_WIN32)
  const char* backslash = std::strrchr(path, '\\');
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) {
    slash = backslash;
  }
  const char* colon = std::strrchr(path, ':');
  if (colon != nullptr && (slash == nullptr || colon > slash)) {
    slash = colon;
  }
#endif
  const size_t length = slash == nullptr ? 0 : size_t(slash - path) + 1;
  const size_t rest = std::strlen(path + length);
  if (length >= size || rest >= size) {
    return false;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  std::memcpy(name, path + length, rest + 1);
  return true;
}

// A part of a path that would not name a file of its folder.
bool IsBadName(const char* name, size_t length) {
  return length == 0 || (length == 1 && name[0] == '.') ||
         (length == 2 && name[0] == '.' && name[1] == '.');
}

uint64_t NextRandom() {
  // splitmix64, seeded once from the process, the clock and the address of
  // the state: names differ between runs and between processes.
  static uint64_t state = 0;
  if (state == 0) {
#if defined(_WIN32)
    const auto process = uint64_t(_getpid());
#else
    const auto process = uint64_t(getpid());
#endif
    constexpr int PROCESS_SHIFT = 32;
    state = (process << PROCESS_SHIFT) ^ uint64_t(std::time(nullptr)) ^ uint64_t(std::clock()) ^
            uint64_t(reinterpret_cast<uintptr_t>(&state));
  }
  constexpr uint64_t STEP = 0x9E3779B97F4A7C15ULL;
  constexpr uint64_t MIX_A = 0xBF58476D1CE4E5B9ULL;
  constexpr uint64_t MIX_B = 0x94D049BB133111EBULL;
  constexpr int SHIFT_A = 30;
  constexpr int SHIFT_B = 27;
  constexpr int SHIFT_C = 31;
  state += STEP;
  uint64_t z = state;
  z = (z ^ (z >> SHIFT_A)) * MIX_A;
  z = (z ^ (z >> SHIFT_B)) * MIX_B;
  return z ^ (z >> SHIFT_C);
}

// ".NAME.TOOL-XXXXXX" into `temp` (at least NAME_LIMIT + 1 bytes), the
// name cut where it must be, at a character's start, for the whole to fit.
void TempName(const char* name, const char* tool, char* temp) {
  const size_t tool_length = std::strlen(tool);
  const size_t fixed = 1 + 1 + tool_length + 1 + RANDOM_LETTERS;
  size_t keep = std::strlen(name);
  const size_t room = fixed < NAME_LIMIT ? NAME_LIMIT - fixed : 0;
  if (keep > room) {
    keep = room;
    while (keep > 0 &&
           (unsigned(uint8_t(name[keep])) & UTF8_CONTINUATION_MASK) == UTF8_CONTINUATION) {
      --keep;
    }
  }
  size_t at = 0;
  temp[at++] = '.';
  std::memcpy(temp + at, name, keep);
  at += keep;
  temp[at++] = '.';
  const size_t tool_kept = tool_length < NAME_LIMIT - at ? tool_length : 0;
  std::memcpy(temp + at, tool, tool_kept);
  at += tool_kept;
  temp[at++] = '-';
  uint64_t random = NextRandom();
  for (size_t i = 0; i < RANDOM_LETTERS; ++i) {
    temp[at++] = LETTERS[random % LETTER_COUNT];
    random /= LETTER_COUNT;
  }
  temp[at] = '\0';
}

// ---- The calls, POSIX and Windows -------------------------------------------

#if defined(_WIN32)

// The errno value nearest a Windows error.
int ErrnoOfWindowsError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OUTPUT_SHARING_VIOLATION;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

// `path` in the wide characters Windows' file calls take: as UTF-8, or, when
// it is not UTF-8, in the ANSI code page, as the narrow calls would read it.
bool Widen(const char* path, wchar_t* out, int size) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, size) > 0) {
    return true;
  }
  return MultiByteToWideChar(CP_ACP, 0, path, -1, out, size) > 0;
}

wchar_t wide_a[OutputTree::PATH_SIZE];
wchar_t wide_b[OutputTree::PATH_SIZE];
char joined_a[OutputTree::PATH_SIZE];
char joined_b[OutputTree::PATH_SIZE];

// `folder` and `name` joined into `out`, widened into `wide`.
bool WidenJoined(FolderRef folder, const char* name, char* out, wchar_t* wide) {
  const int written = std::snprintf(out, OutputTree::PATH_SIZE, "%s%s", folder.path, name);
  if (written < 0 || written >= OutputTree::PATH_SIZE || !Widen(out, wide, OutputTree::PATH_SIZE)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Whether `a` and `b` are one file, by volume serial number and file index.
bool SameFileWide(const wchar_t* a, const wchar_t* b) {
  BY_HANDLE_FILE_INFORMATION x = {};
  BY_HANDLE_FILE_INFORMATION y = {};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE first =
      CreateFileW(a, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (first == INVALID_HANDLE_VALUE) {
    return false;
  }
  const HANDLE second =
      CreateFileW(b, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool same = false;
  if (second != INVALID_HANDLE_VALUE) {
    same = GetFileInformationByHandle(first, &x) != 0 &&
           GetFileInformationByHandle(second, &y) != 0 &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    (void)CloseHandle(second);
  }
  (void)CloseHandle(first);
  return same;
}

// What is at the wide path `target` (whose own name is `name`), refused as
// CheckOutputTarget says.
OutputTarget LookAtWide(const wchar_t* target, const char* name, const wchar_t* input,
                        bool replace) {
  OutputTarget result = {};
  if (IsWindowsDeviceName(name)) {
    result.error = OUTPUT_DEVICE_NAME;
    return result;
  }
  if (input != nullptr && SameFileWide(input, target)) {
    result.error = OUTPUT_IS_INPUT;
    return result;
  }
  const DWORD attributes = GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      result.error = ErrnoOfWindowsError(error);
    }
    return result;
  }
  result.exists = true;
  result.type =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? unsigned(S_IFDIR) : unsigned(S_IFREG);
  result.mode = NEW_FILE_MODE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.error = OUTPUT_NOT_REGULAR;
    return result;
  }
  if (!replace) {
    result.error = EEXIST;
    return result;
  }
  // Replacing needs the right to delete it: a program that holds it open
  // without sharing that right keeps it from being replaced.
  const HANDLE handle =
      CreateFileW(target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      result.error = OUTPUT_SHARING_VIOLATION;
    }
    return result;
  }
  (void)CloseHandle(handle);
  return result;
}

// Makes the file `temp` in `folder`, new: a descriptor, or -1 (errno).
int OpenNewFile(FolderRef folder, const char* temp) {
  if (!WidenJoined(folder, temp, joined_a, wide_a)) {
    return -1;
  }
  return _wopen(wide_a, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// The stream of the new file `fd`; Windows keeps no permission bits.
FILE* OpenStream(int fd, unsigned /*mode*/, bool /*keep_mode*/) {
  return _fdopen(fd, "wb");
}

void CloseFd(int fd) {
  (void)_close(fd);
}

void RemoveTempFile(FolderRef folder, const char* temp) {
  const int saved = errno;
  if (WidenJoined(folder, temp, joined_a, wide_a)) {
    (void)_wunlink(wide_a);
  }
  errno = saved;
}

// Flushes the stream and asks for its data on the disk.
bool FlushAndSync(FILE* stream) {
  return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0;
}

// Puts the temporary in `name`'s place; 0, or errno.
int PlaceTemp(FolderRef folder, const char* temp, const char* name, bool replace) {
  if (!WidenJoined(folder, temp, joined_a, wide_a) ||
      !WidenJoined(folder, name, joined_b, wide_b)) {
    return ENAMETOOLONG;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(wide_a, wide_b, flags) == 0) {
    return ErrnoOfWindowsError(GetLastError());
  }
  return 0;
}

void SyncFolder(FolderRef /*folder*/) {
  // MOVEFILE_WRITE_THROUGH returns once the move is on the disk.
}

// Syncs the closed temporary `temp` of `folder`; false (errno) when its data
// cannot be made durable.
bool SyncTempFile(FolderRef folder, const char* temp) {
  if (!WidenJoined(folder, temp, joined_a, wide_a)) {
    return false;
  }
  const int fd = _wopen(wide_a, _O_RDWR | _O_BINARY);
  const bool synced = fd >= 0 && _commit(fd) == 0;
  const int saved = errno;
  if (fd >= 0) {
    (void)_close(fd);
  }
  errno = saved;
  return synced;
}

#else

// The folder `name` in `parent` (AT_FDCWD: by its path) opened with
// `flags`, to be written in: a folder that may be written but not read
// (mode 0300) is opened as a path alone, which serves every call but its
// sync.
int OpenFolder(int parent, const char* name, int flags) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
#if defined(O_PATH)
  if (fd < 0 && errno == EACCES) {
    return openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  }
#endif
  return fd;
}

// What is at `name` in `folder`, refused as CheckOutputTarget says; the
// input by its device and inode.
OutputTarget LookAtIn(FolderRef folder, const char* name, bool has_input, dev_t input_device,
                      ino_t input_inode, bool replace) {
  OutputTarget result = {};
  struct stat info = {};
  if (fstatat(folder.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      result.error = errno;
    }
    return result;
  }
  result.exists = true;
  if (!replace) {
    result.error = EEXIST;
    return result;
  }
  // Through a link: what a reader of the path would find.
  if (S_ISLNK(info.st_mode) && fstatat(folder.fd, name, &info, 0) != 0) {
    // A dangling link is replaced.
    result.type = unsigned(S_IFLNK);
    result.mode = NEW_FILE_MODE;
    return result;
  }
  result.type = unsigned(info.st_mode & S_IFMT);
  result.mode = unsigned(info.st_mode) & PERMISSION_BITS;
  if (has_input && info.st_dev == input_device && info.st_ino == input_inode) {
    result.error = OUTPUT_IS_INPUT;
  } else if (S_ISDIR(info.st_mode)) {
    result.error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    result.error = OUTPUT_NOT_REGULAR;
  }
  return result;
}

int OpenNewFile(FolderRef folder, const char* temp) {
  // O_EXCL: made new, so that nothing there is ever reused; O_NOFOLLOW with
  // it: never through a link.
  return openat(folder.fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode_t(NEW_FILE_MODE));
}

// The stream of the new file `fd`, with the permission bits `mode` when
// `keep_mode` (those of the file it replaces).
FILE* OpenStream(int fd, unsigned mode, bool keep_mode) {
  return !keep_mode || fchmod(fd, mode_t(mode)) == 0 ? fdopen(fd, "wb") : nullptr;
}

void CloseFd(int fd) {
  (void)close(fd);
}

void RemoveTempFile(FolderRef folder, const char* temp) {
  const int saved = errno;
  (void)unlinkat(folder.fd, temp, 0);
  errno = saved;
}

bool FlushAndSync(FILE* stream) {
  return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

int PlaceTemp(FolderRef folder, const char* temp, const char* name, bool replace) {
  if (!replace) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // One call that fails when the name is taken.
    if (renameat2(folder.fd, temp, folder.fd, name, RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno == EEXIST) {
      return EEXIST;
    }
#endif
    // A hard link fails when the name is taken; the temporary's name then
    // goes.
    if (linkat(folder.fd, temp, folder.fd, name, 0) == 0) {
      (void)unlinkat(folder.fd, temp, 0);
      return 0;
    }
    if (errno == EEXIST) {
      return EEXIST;
    }
    // A file system without hard links: the check made before the write
    // stands.
  }
  return renameat(folder.fd, temp, folder.fd, name) == 0 ? 0 : errno;
}

void SyncFolder(FolderRef folder) {
  // The new name reaches the disk with its folder. Some file systems cannot
  // sync a folder (EINVAL); the file's own data is synced already.
  (void)fsync(folder.fd);
}

bool SyncTempFile(FolderRef folder, const char* temp) {
  const int fd = openat(folder.fd, temp, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  const int saved = errno;
  if (fd >= 0) {
    (void)close(fd);
  }
  errno = saved;
  return synced;
}

#endif

// Makes the temporary for `name` in `folder`, its name into `temp`
// (NAME_LIMIT + 1 bytes) and entered in the table of live temporaries as
// `slot`. The stream, or null (errno).
FILE* CreateTemp(FolderRef folder, const char* name, const char* tool, char* temp, unsigned mode,
                 bool keep_mode, int32_t* slot) {
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    TempName(name, tool, temp);
    int fd = -1;
    {
      const SignalHold hold;
      fd = OpenNewFile(folder, temp);
      if (fd >= 0) {
        *slot = EnterLiveTemp(folder, temp);
      }
    }
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return nullptr;
    }
    FILE* stream = OpenStream(fd, mode, keep_mode);
    if (stream == nullptr) {
      const int saved = errno;
      CloseFd(fd);
      RemoveTempFile(folder, temp);
      LeaveLiveTemp(*slot);
      *slot = -1;
      errno = saved;
    }
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace

// ---- Reasons and signals --------------------------------------------------------

const char* OutputErrorText(int error) {
  switch (error) {
    case OUTPUT_IS_INPUT:
      return "it is the file being read";
    case OUTPUT_NOT_REGULAR:
      return "not a regular file";
    case OUTPUT_DEVICE_NAME:
      return "a device name on Windows (CON, NUL, COM1 and the like), not a file";
    case OUTPUT_SHARING_VIOLATION:
      return "sharing violation: another program has it open";
    default:
      return std::strerror(error);
  }
}

void CatchOutputSignals(SignalEnd end) {
  signal_end = int(end) + 1;
  noted_signal = 0;
#if defined(_WIN32)
  for (const int number : CAUGHT_SIGNALS) {
    (void)std::signal(number, OnOutputSignal);
  }
#else
  struct sigaction action = {};
  action.sa_handler = OnOutputSignal;
  // One handler at a time; a write the first signal interrupts goes on.
  (void)sigemptyset(&action.sa_mask);
  for (const int number : CAUGHT_SIGNALS) {
    (void)sigaddset(&action.sa_mask, number);
  }
  action.sa_flags = SA_RESTART;
  for (const int number : CAUGHT_SIGNALS) {
    struct sigaction before = {};
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    (void)sigaction(number, &action, nullptr);
  }
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int InterruptingSignal() {
  return noted_signal;
}

// ---- One file by its path -----------------------------------------------------

OutputTarget CheckOutputTarget(const char* target, const char* input, bool replace) {
#if defined(_WIN32)
  static char folder[OutputFile::PATH_SIZE];
  static char name[OutputFile::PATH_SIZE];
  OutputTarget result = {};
  if (!SplitPath(target, folder, name, sizeof folder) ||
      !Widen(target, wide_a, OutputTree::PATH_SIZE) ||
      (input != nullptr && !Widen(input, wide_b, OutputTree::PATH_SIZE))) {
    result.error = ENAMETOOLONG;
    return result;
  }
  return LookAtWide(wide_a, name, input != nullptr ? wide_b : nullptr, replace);
#else
  OutputTarget result = {};
  struct stat info = {};
  if (stat(target, &info) != 0) {
    if (errno != ENOENT) {
      result.error = errno;
    }
    return result;
  }
  struct stat input_info = {};
  if (input != nullptr && stat(input, &input_info) == 0 && info.st_dev == input_info.st_dev &&
      info.st_ino == input_info.st_ino) {
    result.error = OUTPUT_IS_INPUT;
    return result;
  }
  result.exists = true;
  result.type = unsigned(info.st_mode & S_IFMT);
  result.mode = unsigned(info.st_mode) & PERMISSION_BITS;
  if (!S_ISREG(info.st_mode)) {
    result.error = OUTPUT_NOT_REGULAR;
  } else if (!replace) {
    result.error = EEXIST;
  }
  return result;
#endif
}

bool OutputFile::Open(const char* target, const char* tool, const char* input, bool replace) {
  Discard();
  const OutputTarget check = CheckOutputTarget(target, input, replace);
  if (check.error != 0) {
    errno = check.error;
    return false;
  }
  if (!SplitPath(target, folder_, name_, PATH_SIZE)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (name_[0] == '\0') {
    errno = EISDIR;
    return false;
  }
#if !defined(_WIN32)
  folder_fd_ = OpenFolder(AT_FDCWD, folder_[0] != '\0' ? folder_ : ".", 0);
  if (folder_fd_ < 0) {
    return false;
  }
#endif
  replace_ = replace;
  const FolderRef folder = {folder_fd_, folder_};
  stream_ = CreateTemp(folder, name_, tool, temp_, check.mode, check.exists, &slot_);
  if (stream_ == nullptr) {
    const int saved = errno;
    Discard();
    errno = saved;
    return false;
  }
  return true;
}

bool OutputFile::Close() {
  if (stream_ == nullptr) {
    errno = slot_ >= 0 ? 0 : EBADF;
    return slot_ >= 0;
  }
  bool ok = FlushAndSync(stream_);
  int saved = errno;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (!ok) {
    saved = errno != 0 ? errno : saved;
    Discard();
    errno = saved;
  }
  return ok;
}

bool OutputFile::Commit() {
  if (!Close()) {
    return false;
  }
  const FolderRef folder = {folder_fd_, folder_};
  const int error = PlaceTemp(folder, temp_, name_, replace_);
  if (error != 0) {
    Discard();
    errno = error;
    return false;
  }
  LeaveLiveTemp(slot_);
  slot_ = -1;
  SyncFolder(folder);
  Discard();
  return true;
}

void OutputFile::Discard() {
  const int saved = errno;
  if (stream_ != nullptr) {
    (void)std::fclose(stream_);  // what it holds is being thrown away
    stream_ = nullptr;
  }
  if (slot_ >= 0) {
    RemoveTempFile(FolderRef{folder_fd_, folder_}, temp_);
    LeaveLiveTemp(slot_);
    slot_ = -1;
  }
#if !defined(_WIN32)
  if (folder_fd_ >= 0) {
    (void)close(folder_fd_);
    folder_fd_ = -1;
  }
#endif
  errno = saved;
}

// ---- Many files below one folder ------------------------------------------

namespace {

#if defined(_WIN32)
// Whether the folder `path` is there, made when missing and `make` says
// so; a link (a reparse point) is refused unless `follow`.
bool ReachFolderPath(const char* path, bool make, bool follow) {
  if (!Widen(path, wide_a, OutputTree::PATH_SIZE)) {
    errno = ENAMETOOLONG;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide_a);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (!make || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)) {
      errno = ErrnoOfWindowsError(error);
      return false;
    }
    return _wmkdir(wide_a) == 0 || errno == EEXIST;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}
#else
// The folder `name` in `parent`, made when missing and `make` says so;
// never a link.
int OpenFolderIn(int parent, const char* name, bool make) {
  int fd = OpenFolder(parent, name, O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && make) {
    if (mkdirat(parent, name, mode_t(NEW_FOLDER_MODE)) != 0 && errno != EEXIST) {
      return -1;
    }
    fd = OpenFolder(parent, name, O_NOFOLLOW);
  }
  if (fd < 0 && errno == ELOOP) {
    errno = ENOTDIR;  // a link where a folder would be
  }
  return fd;
}
#endif

}  // namespace

bool OutputTree::Open(const char* dir, const char* tool, const char* input, bool sync) {
  Finish();
  const size_t length = std::strlen(dir);
  if (length + 1 >= size_t(PATH_SIZE) ||
      (input != nullptr && std::strlen(input) >= size_t(PATH_SIZE))) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(dir_, dir, length + 1);
  tool_ = tool;
  sync_ = sync;
  has_input_ = false;
#if defined(_WIN32)
  // DIR itself is followed when it is a link.
  if (!ReachFolderPath(dir, true, true)) {
    return false;
  }
  if (input != nullptr) {
    std::memcpy(input_, input, std::strlen(input) + 1);
    has_input_ = true;
  }
#else
  dir_fd_ = OpenFolder(AT_FDCWD, dir, 0);
  if (dir_fd_ < 0 && errno == ENOENT) {
    if (mkdir(dir, mode_t(NEW_FOLDER_MODE)) != 0 && errno != EEXIST) {
      return false;
    }
    dir_fd_ = OpenFolder(AT_FDCWD, dir, 0);
  }
  struct stat info = {};
  if (dir_fd_ < 0 || fstat(dir_fd_, &info) != 0) {
    const int saved = errno;
    Finish();
    errno = saved;
    return false;
  }
  dir_device_ = uint64_t(info.st_dev);
  if (input != nullptr && stat(input, &info) == 0) {
    input_device_ = uint64_t(info.st_dev);
    input_inode_ = uint64_t(info.st_ino);
    has_input_ = true;
  }
#endif
  open_ = true;
  return true;
}

void OutputTree::CloseWalk(int32_t depth) {
  for (int32_t i = walk_depth_ - 1; i >= depth && i >= 0; --i) {
#if !defined(_WIN32)
    // Held by every folder of the batch that has it and files in it, and
    // closed with the last of them.
    bool handed = false;
    for (int32_t k = 0; k < folder_count_; ++k) {
      HeldFolder& held = folders_[k];
      if (held.fd == walk_fds_[i] && held.members > 0) {
        held.owned = true;
        handed = true;
      }
    }
    if (!handed) {
      (void)close(walk_fds_[i]);
    }
#endif
    walk_fds_[i] = -1;
  }
  if (depth < walk_depth_) {
    walk_depth_ = depth < 0 ? 0 : depth;
  }
}

int OutputTree::ReachFolder(const char* relative, int32_t length, bool make) {
  if (!open_) {
    errno = EBADF;
    return -1;
  }
  // The parts the last walk shares.
  int32_t depth = 0;
  while (depth < walk_depth_) {
    const int32_t end = walk_ends_[depth];
    if (end > length || std::memcmp(walk_path_, relative, size_t(end)) != 0 ||
        (end < length && relative[end] != '/')) {
      break;
    }
    ++depth;
  }
  CloseWalk(depth);
  std::memcpy(walk_path_, relative, size_t(length));
  int32_t start = depth == 0 ? 0 : walk_ends_[depth - 1] + 1;
  while (start < length) {
    int32_t end = start;
    while (end < length && relative[end] != '/') {
      ++end;
    }
    const size_t part_length = size_t(end - start);
    if (IsBadName(relative + start, part_length) || depth >= MAX_DEPTH) {
      errno = depth >= MAX_DEPTH ? ENAMETOOLONG : EINVAL;
      return -1;
    }
    std::memcpy(part_, relative + start, part_length);
    part_[part_length] = '\0';
#if defined(_WIN32)
    if (IsWindowsDeviceName(part_)) {
      errno = OUTPUT_DEVICE_NAME;
      return -1;
    }
    const int written =
        std::snprintf(joined_b, sizeof joined_b, "%s/%.*s", dir_, int(end), relative);
    if (written < 0 || size_t(written) >= sizeof joined_b) {
      errno = ENAMETOOLONG;
      return -1;
    }
    if (!ReachFolderPath(joined_b, make, false)) {
      return -1;
    }
    const int fd = 0;
#else
    const int parent = depth == 0 ? dir_fd_ : walk_fds_[depth - 1];
    const int fd = OpenFolderIn(parent, part_, make);
    if (fd < 0) {
      return -1;
    }
#endif
    walk_fds_[depth] = fd;
    walk_ends_[depth] = end;
    ++depth;
    walk_depth_ = depth;
    start = end + 1;
  }
#if defined(_WIN32)
  return 0;
#else
  return depth == 0 ? dir_fd_ : walk_fds_[depth - 1];
#endif
}

bool OutputTree::MakeFolder(const char* relative) {
  const size_t length = std::strlen(relative);
  if (length >= size_t(PATH_SIZE)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return ReachFolder(relative, int32_t(length), true) >= 0;
}

int32_t OutputTree::BytesFor(int32_t length) const {
  // DIR/relative, the temporary's name, DIR/folder/, and their NULs.
  const auto dir_length = int32_t(std::strlen(dir_));
  return 2 * (dir_length + length + 3) + int32_t(NAME_LIMIT) + 1;
}

bool OutputTree::HasRoom(const char* relative) const {
  const size_t length = std::strlen(relative);
  return open_ && stream_ == nullptr && count_ < MAX_FILES && folder_count_ < MAX_FOLDERS &&
         length < size_t(PATH_SIZE) && BytesFor(int32_t(length)) <= PATH_BYTES - paths_used_;
}

int32_t OutputTree::HoldFolder(const char* relative, int32_t length, int fd) {
  if (folder_count_ > 0) {
    const HeldFolder& last = folders_[folder_count_ - 1];
    const char* held = paths_ + last.path_at;
    const size_t dir_length = std::strlen(dir_);
    // held is DIR/relative/: the same folder when its middle is `relative`.
    const size_t held_length = std::strlen(held);
    const bool same = last.members > 0 && last.fd == fd &&
                      held_length == dir_length + 1 + size_t(length) + (length > 0 ? 1 : 0) &&
                      std::memcmp(held + dir_length + 1, relative, size_t(length)) == 0;
    if (same) {
      folders_[folder_count_ - 1].members += 1;
      return folder_count_ - 1;
    }
  }
  if (folder_count_ >= MAX_FOLDERS) {
    return -1;
  }
  HeldFolder& held = folders_[folder_count_];
  held = HeldFolder{};
  held.fd = fd;
  held.path_at = paths_used_;
  const int written =
      std::snprintf(paths_ + paths_used_, size_t(PATH_BYTES - paths_used_), "%s/%.*s%s", dir_,
                    int(length), relative, length > 0 ? "/" : "");
  if (written < 0 || written >= PATH_BYTES - paths_used_) {
    return -1;
  }
  paths_used_ += written + 1;
  held.members = 1;
  return folder_count_++;
}

void OutputTree::ReleaseFolder(int32_t folder) {
  if (folder < 0 || folder >= folder_count_) {
    return;
  }
  HeldFolder& held = folders_[folder];
  held.members -= 1;
#if !defined(_WIN32)
  if (held.members > 0 || !held.owned || held.fd < 0) {
    return;
  }
  const int fd = held.fd;
  held.fd = -1;
  held.owned = false;
  for (int32_t k = 0; k < folder_count_; ++k) {
    if (folders_[k].fd == fd && folders_[k].members > 0) {
      return;  // another folder of the batch still holds it
    }
  }
  CloseHeld(fd);
#endif
}

void OutputTree::CloseHeld(int fd) {
#if !defined(_WIN32)
  (void)close(fd);
#endif
  for (int32_t k = 0; k < folder_count_; ++k) {
    if (folders_[k].fd == fd) {
      folders_[k].fd = -1;
      folders_[k].owned = false;
    }
  }
}

bool OutputTree::Begin(const char* relative, bool replace) {
  if (!HasRoom(relative)) {
    errno = open_ ? ENOBUFS : EBADF;
    return false;
  }
  const char* slash = std::strrchr(relative, '/');
  const auto folder_length = slash == nullptr ? 0 : int32_t(slash - relative);
  const char* name = slash == nullptr ? relative : slash + 1;
  const size_t name_length = std::strlen(name);
  if (IsBadName(name, name_length)) {
    errno = EINVAL;
    return false;
  }
  const int fd = ReachFolder(relative, folder_length, false);
  if (fd < 0) {
    return false;
  }
  const int32_t saved_used = paths_used_;
  const int32_t folder = HoldFolder(relative, folder_length, fd);
  if (folder < 0) {
    errno = ENOBUFS;
    return false;
  }
  const FolderRef where = {folders_[folder].fd, paths_ + folders_[folder].path_at};
  Member& member = files_[count_];
  member = Member{};
  member.folder = folder;
  member.slot = -1;
  member.replace = replace;
  member.path_at = paths_used_;
  const int written = std::snprintf(paths_ + paths_used_, size_t(PATH_BYTES - paths_used_), "%s/%s",
                                    dir_, relative);
  paths_used_ += written + 1;
  member.name_at = member.path_at + written - int32_t(name_length);
  member.temp_at = paths_used_;
  paths_used_ += int32_t(NAME_LIMIT) + 1;
  const auto fail = [&](int error) {
    ReleaseFolder(folder);
    if (folders_[folder].members <= 0 && folder == folder_count_ - 1 &&
        folders_[folder].path_at >= saved_used) {
      folder_count_ -= 1;
    }
    paths_used_ = saved_used;
    errno = error;
    return false;
  };
#if defined(_WIN32)
  if (!WidenJoined(where, name, joined_a, wide_a) ||
      (has_input_ && !Widen(input_, wide_b, PATH_SIZE))) {
    return fail(ENAMETOOLONG);
  }
  // Without replacing, what is there is kept whatever it is, as on POSIX.
  const bool taken = !replace && GetFileAttributesW(wide_a) != INVALID_FILE_ATTRIBUTES;
  const OutputTarget check = LookAtWide(wide_a, name, has_input_ ? wide_b : nullptr, replace);
  const int check_error = taken ? EEXIST
                          : check.error == OUTPUT_NOT_REGULAR && check.type == unsigned(S_IFDIR)
                              ? EISDIR
                              : check.error;
#else
  const OutputTarget check =
      LookAtIn(where, name, has_input_, dev_t(input_device_), ino_t(input_inode_), replace);
  const int check_error = check.error;
#endif
  if (check_error != 0) {
    return fail(check_error);
  }
  stream_ = CreateTemp(where, name, tool_, paths_ + member.temp_at, check.mode,
                       check.exists && check.type == unsigned(S_IFREG), &member.slot);
  if (stream_ == nullptr) {
    return fail(errno);
  }
  member.temp_exists = true;
#if defined(__linux__)
  struct stat info = {};
  member.on_dir_device =
      sync_ && fstat(fileno(stream_), &info) == 0 && uint64_t(info.st_dev) == dir_device_;
#endif
  ++count_;
  return true;
}

bool OutputTree::Close() {
  if (stream_ == nullptr || count_ == 0) {
    errno = EBADF;
    return false;
  }
  Member& member = files_[count_ - 1];
  bool ok = std::fflush(stream_) == 0;
  member.synced = true;
  if (sync_) {
#if defined(_WIN32)
    ok = ok && _commit(_fileno(stream_)) == 0;
    member.synced = ok;
#else
#if defined(__linux__)
    // On DIR's file system Sync's one syncfs serves it.
    const bool alone = !member.on_dir_device;
#else
    const bool alone = true;
#endif
    if (alone) {
      ok = ok && fsync(fileno(stream_)) == 0;
    }
    member.synced = alone && ok;
#endif
  }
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

void OutputTree::DiscardLast() {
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

void OutputTree::Sync() {
  if (!sync_) {
    return;
  }
#if defined(__linux__)
  bool wanted = false;
  for (int32_t k = 0; k < count_; ++k) {
    const Member& member = files_[k];
    wanted = wanted || (member.temp_exists && !member.synced && member.on_dir_device);
  }
  if (wanted) {
    // One flush of the file system's journal for every file of the batch on
    // it. DIR's descriptor was opened before any of their data was written,
    // so that its syncfs reports every write error since.
    const bool synced = syncfs(dir_fd_) == 0;
    for (int32_t k = 0; k < count_; ++k) {
      Member& member = files_[k];
      if (member.temp_exists && !member.synced && member.on_dir_device) {
        member.synced = synced;
      }
    }
  }
#endif
  // The rest one by one: those whose syncfs failed (it speaks for the whole
  // file system: the failure may lie elsewhere).
  for (int32_t k = 0; k < count_; ++k) {
    Member& member = files_[k];
    if (member.synced || !member.temp_exists) {
      continue;
    }
    const HeldFolder& held = folders_[member.folder];
    member.synced =
        SyncTempFile(FolderRef{held.fd, paths_ + held.path_at}, paths_ + member.temp_at);
    member.sync_error = member.synced ? 0 : errno;
  }
}

bool OutputTree::Place(int32_t index) {
  if (index < 0 || index >= count_ || !files_[index].temp_exists) {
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
  const HeldFolder& held = folders_[member.folder];
  const FolderRef where = {held.fd, paths_ + held.path_at};
  const int error =
      PlaceTemp(where, paths_ + member.temp_at, paths_ + member.name_at, member.replace);
  if (error != 0) {
    RemoveTemp(index);
    errno = error;
    return false;
  }
  LeaveLiveTemp(member.slot);
  member.slot = -1;
  member.temp_exists = false;
  ReleaseFolder(member.folder);
  return true;
}

void OutputTree::RemoveTemp(int32_t index) {
  Member& member = files_[index];
  if (!member.temp_exists) {
    return;
  }
  const HeldFolder& held = folders_[member.folder];
  RemoveTempFile(FolderRef{held.fd, paths_ + held.path_at}, paths_ + member.temp_at);
  LeaveLiveTemp(member.slot);
  member.slot = -1;
  member.temp_exists = false;
  ReleaseFolder(member.folder);
}

void OutputTree::Clear() {
  if (stream_ != nullptr) {
    (void)std::fclose(stream_);
    stream_ = nullptr;
  }
  for (int32_t k = 0; k < count_; ++k) {
    RemoveTemp(k);
  }
  for (int32_t i = 0; i < folder_count_; ++i) {
    const HeldFolder& held = folders_[i];
    if (held.owned && held.fd >= 0) {
      CloseHeld(held.fd);
    }
  }
  folder_count_ = 0;
  count_ = 0;
  paths_used_ = 0;
}

void OutputTree::Finish() {
  Clear();
  CloseWalk(0);
#if !defined(_WIN32)
  if (dir_fd_ >= 0) {
    (void)close(dir_fd_);
    dir_fd_ = -1;
  }
#endif
  open_ = false;
}
