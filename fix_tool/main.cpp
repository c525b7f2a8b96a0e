// d88fix: writes a mended copy of a D88 image to OUTPUT and never changes
// the image. This file parses the command line, refuses what it must not
// write over, prints the log the mend hands it, and writes OUTPUT safely: a
// temporary file in OUTPUT's folder, flushed and synced, then renamed over
// it, and removed on every failure.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk_report.h"
#include "image_mend.h"
#include "same_file.h"

// After the report's header: windows.h declares names (SHORT) that its
// enumerators would otherwise shadow.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef D88_VERSION
#error "D88_VERSION must be defined by the build (the project's version)"
#endif

namespace {

constexpr char PROGRAM_NAME[] = "d88fix";
constexpr char USAGE[] =
    "Usage: d88fix [OPTION]... IMAGE OUTPUT\n"
    "       d88fix --dry-run [OPTION]... IMAGE [OUTPUT]\n";
constexpr char HELP[] =
    "Writes a mended copy of the D88 image IMAGE to OUTPUT: the layout that\n"
    "d88info --check finds at fault is mended, and every record a read finds\n"
    "is kept with its ID, flags and bytes. What may be meant (FDC statuses,\n"
    "deleted data, copy protection's repeated IDs, blank tracks) is left as\n"
    "it is. IMAGE is only read. The log names each mend, recovery and fault\n"
    "left, in the check's codes.\n"
    "\n"
    "  --json       the log as JSON Lines, one object per entry\n"
    "  --dry-run    the log only; nothing is written\n"
    "  --disk=N     write disk N (0-based) alone\n"
    "  --scrub      zero the header's reserved bytes 0x11-0x19 and the name's\n"
    "               bytes after its NUL\n"
    "  --writable   clear the write-protect byte\n"
    "  --force      replace an existing OUTPUT\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when OUTPUT is written (with --dry-run, when it would be),\n"
    "1 when nothing is written, 2 on a usage error.\n";

constexpr int EXIT_WRITTEN = 0;
constexpr int EXIT_NOT_WRITTEN = 1;
constexpr int EXIT_USAGE = 2;
constexpr int32_t DECIMAL_BASE = 10;
constexpr int32_t DETAIL_SIZE = 512;
constexpr size_t PATH_SIZE = 4096;
// A file OUTPUT makes anew gets what the umask leaves of this.
constexpr unsigned NEW_FILE_MODE = 0666;
// The permission bits of a mode (with set-user-ID, set-group-ID and sticky).
constexpr unsigned PERMISSION_BITS = 07777;
constexpr size_t PLACE_SIZE = 64;
#if defined(_WIN32)
// Names tried for the temporary file, as there is no mkstemp to make one.
constexpr int TEMP_ATTEMPTS = 100;
#endif

enum OptionCode : int {
  OPTION_JSON = 0x100,
  OPTION_DRY_RUN,
  OPTION_DISK,
  OPTION_SCRUB,
  OPTION_WRITABLE,
  OPTION_FORCE,
  OPTION_HELP,
  OPTION_VERSION,
};

constexpr option LONG_OPTIONS[] = {
    {"json", no_argument, nullptr, OPTION_JSON},
    {"dry-run", no_argument, nullptr, OPTION_DRY_RUN},
    {"disk", required_argument, nullptr, OPTION_DISK},
    {"scrub", no_argument, nullptr, OPTION_SCRUB},
    {"writable", no_argument, nullptr, OPTION_WRITABLE},
    {"force", no_argument, nullptr, OPTION_FORCE},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};
constexpr char SHORT_OPTIONS[] = ":h";

struct Arguments {
  bool json;
  bool dry_run;
  bool force;
  const char* disk_text;
  MendOptions mend;
  const char* image;
  const char* output;
};

// The temporary file while it exists, for the signal handler: a fixed
// buffer, so that removing it needs no allocation.
char temp_path[PATH_SIZE];
volatile sig_atomic_t temp_exists = 0;
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;
char output_buffer[OUTPUT_BUFFER_SIZE];

int UsageError(const char* what, const char* argument) {
  (void)std::fprintf(stderr, "%s: %s%s\n%s", PROGRAM_NAME, what, argument, USAGE);
  return EXIT_USAGE;
}

// Decimal digits only; values past any disk saturate at INT32_MAX.
bool ParseIndex(const char* text, int32_t* value) {
  if (*text == '\0') {
    return false;
  }
  int64_t parsed = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return false;
    }
    parsed = parsed * DECIMAL_BASE + (*at - '0');
    parsed = parsed > INT32_MAX ? INT32_MAX : parsed;
  }
  *value = int32_t(parsed);
  return true;
}

int ParseArguments(int argc, char** argv, Arguments& args) {
  args = Arguments{};
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    switch (code) {
      case 'h':
      case OPTION_HELP:
        std::printf("%s%s", USAGE, HELP);
        return EXIT_WRITTEN;
      case OPTION_VERSION:
        std::printf("%s %s\n", PROGRAM_NAME, D88_VERSION);
        return EXIT_WRITTEN;
      case OPTION_JSON:
        args.json = true;
        break;
      case OPTION_DRY_RUN:
        args.dry_run = true;
        break;
      case OPTION_SCRUB:
        args.mend.scrub = true;
        break;
      case OPTION_WRITABLE:
        args.mend.writable = true;
        break;
      case OPTION_FORCE:
        args.force = true;
        break;
      case OPTION_DISK:
        if (args.disk_text != nullptr) {
          return UsageError("--disk given twice", "");
        }
        args.disk_text = optarg;
        if (!ParseIndex(optarg, &args.mend.disk)) {
          return UsageError("not a disk index: ", optarg);
        }
        break;
      case ':':
        return UsageError("--disk needs a disk index", "");
      default: {
        char short_option[] = {'-', char(optopt), '\0'};
        const bool is_short = optopt > 0 && optopt < OPTION_JSON;
        return UsageError("unknown option ", is_short ? short_option : argv[optind - 1]);
      }
    }
  }
  const int operands = argc - optind;
  if (operands == 0) {
    return UsageError("no image given", "");
  }
  if (operands == 1 && !args.dry_run) {
    return UsageError("no output given", "");
  }
  if (operands > 2) {
    return UsageError("more than an image and an output: ", argv[optind + 2]);
  }
  args.image = argv[optind];
  args.output = operands == 2 ? argv[optind + 1] : nullptr;
  return -1;
}

// Why a file that is not a regular file is refused, as d88info words it:
// a FIFO would wait for ever for a writer, a terminal for its line.
const char* NotRegular(unsigned type) {
  switch (type) {
    case S_IFDIR:
      return "not a regular file: a directory";
#if defined(S_IFIFO)
    case S_IFIFO:
      return "not a regular file: a FIFO or pipe";
#endif
#if defined(S_IFSOCK)
    case S_IFSOCK:
      return "not a regular file: a socket";
#endif
    case S_IFCHR:
      return "not a regular file: a character device";
#if defined(S_IFBLK)
    case S_IFBLK:
      return "not a regular file: a block device";
#endif
    default:
      return "not a regular file";
  }
}

void RemoveTemp() {
  if (temp_exists != 0) {
    (void)std::remove(temp_path);
    temp_exists = 0;
  }
}

// A signal that ends the process removes the temporary file first, then
// ends it as the signal would have.
extern "C" void OnSignal(int signal_number) {
  if (temp_exists != 0) {
#if defined(_WIN32)
    (void)_unlink(temp_path);
#else
    (void)unlink(temp_path);
#endif
    temp_exists = 0;
  }
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);
}

void CatchSignals() {
  (void)std::signal(SIGINT, OnSignal);
  (void)std::signal(SIGTERM, OnSignal);
#if !defined(_WIN32)
  (void)std::signal(SIGHUP, OnSignal);
  (void)std::signal(SIGPIPE, OnSignal);
  // A file-size limit makes the write fail (EFBIG) instead of ending the
  // process, so that the temporary file is removed like after any failed
  // write.
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// The folder of `path` with its separator ("dir/"), or "" for the current
// folder, into `folder`. False when it does not fit.
bool FolderOf(const char* path, char* folder, size_t size) {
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
  if (length + 1 > size) {
    return false;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return true;
}

// Makes the temporary file in OUTPUT's folder and opens it for writing.
// The mode is what a new OUTPUT would get, or an existing one's.
FILE* CreateTemp(const char* output, bool exists, unsigned mode) {
  char folder[PATH_SIZE];
  if (!FolderOf(output, folder, sizeof(folder))) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
#if defined(_WIN32)
  (void)exists;
  (void)mode;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    const int written = std::snprintf(temp_path, sizeof(temp_path), "%sd88fix-%d-%d.tmp", folder,
                                      int(_getpid()), attempt);
    if (written < 0 || size_t(written) >= sizeof(temp_path)) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    const int fd =
        _open(temp_path, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temp_exists = 1;
      FILE* file = _fdopen(fd, "wb");
      if (file == nullptr) {
        (void)_close(fd);
        RemoveTemp();
      }
      return file;
    }
    if (errno != EEXIST) {
      return nullptr;
    }
  }
  return nullptr;
#else
  const int written = std::snprintf(temp_path, sizeof(temp_path), "%s.d88fix-XXXXXX", folder);
  if (written < 0 || size_t(written) >= sizeof(temp_path)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  const int fd = mkstemp(temp_path);
  if (fd < 0) {
    return nullptr;
  }
  temp_exists = 1;
  if (!exists) {
    const mode_t mask = umask(0);
    (void)umask(mask);
    mode = NEW_FILE_MODE & ~unsigned(mask);
  }
  FILE* file = fchmod(fd, mode_t(mode)) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int saved = errno;
    (void)close(fd);
    RemoveTemp();
    errno = saved;
  }
  return file;
#endif
}

// Flushes and syncs the temporary file and closes it.
bool CloseTemp(FILE* file) {
  bool ok = std::fflush(file) == 0;
#if defined(_WIN32)
  ok = ok && _commit(_fileno(file)) == 0;
#else
  ok = ok && fsync(fileno(file)) == 0;
#endif
  const int saved = errno;
  ok = std::fclose(file) == 0 && ok;
  if (!ok && errno == 0) {
    errno = saved;
  }
  return ok;
}

// Puts the temporary file in OUTPUT's place. Without --force an OUTPUT that
// appeared meanwhile is not replaced.
bool PlaceTemp(const char* output, bool force) {
#if defined(_WIN32)
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExA(temp_path, output, flags) == 0) {
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
                                                                                          : EIO;
    return false;
  }
  temp_exists = 0;
  return true;
#else
  if (!force) {
    // A hard link fails when OUTPUT exists; the temporary name then goes.
    if (link(temp_path, output) == 0) {
      RemoveTemp();
      return true;
    }
    if (errno == EEXIST) {
      return false;
    }
    // A file system without hard links: the check made before the write
    // stands.
  }
  if (std::rename(temp_path, output) != 0) {
    return false;
  }
  temp_exists = 0;
  // The rename itself reaches the disk with the folder.
  char folder[PATH_SIZE];
  if (FolderOf(output, folder, sizeof(folder))) {
    const int dir = open(folder[0] != '\0' ? folder : ".", O_RDONLY);
    if (dir >= 0) {
      (void)fsync(dir);
      (void)close(dir);
    }
  }
  return true;
#endif
}

// The log, as the mend hands it over.
struct LogContext {
  bool json;
};

void PrintEntry(const MendEntry& entry, void* context) {
  const LogContext& log = *static_cast<const LogContext*>(context);
  if (log.json) {
    std::printf(
        "{\"action\":\"%s\",\"code\":\"%s\",\"disk\":%d,\"track\":%d,\"record\":%d,"
        "\"before\":%lld,\"after\":%lld,\"bytes\":%lld}\n",
        MendActionName(entry.action), MendCodeName(entry), int(entry.disk), int(entry.track),
        int(entry.record), static_cast<long long>(entry.before),
        static_cast<long long>(entry.after), static_cast<long long>(entry.bytes));
    return;
  }
  char place[PLACE_SIZE];
  char detail[DETAIL_SIZE];
  std::printf("  %s (%s), %s: %s\n", MendCodeName(entry), MendActionName(entry.action),
              FormatMendPlace(entry, place, sizeof(place)),
              FormatMendDetail(entry, detail, DETAIL_SIZE, false));
}

// Why the mend wrote nothing, on stderr.
void ReportFailure(const Arguments& args, const MendResult& result) {
  switch (result.status) {
    case MendStatus::CANNOT_OPEN: {
      // Asked once more for errno's reason: a file without read permission.
      errno = 0;
      FILE* probe = std::fopen(args.image, "rb");
      const char* reason = "not a readable, seekable file";
      if (probe == nullptr) {
        reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
      } else {
        (void)std::fclose(probe);  // opened for reading only: nothing to lose
      }
      (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, args.image, reason);
      break;
    }
    case MendStatus::NO_DISK:
      (void)std::fprintf(stderr, "%s: %s: no disk header; nothing written\n", PROGRAM_NAME,
                         args.image);
      break;
    case MendStatus::NOT_D88:
      (void)std::fprintf(stderr, "%s: %s: not a D88 image; nothing written\n", PROGRAM_NAME,
                         args.image);
      break;
    case MendStatus::NO_SUCH_DISK: {
      const int32_t count = LastMendReport() != nullptr ? LastMendReport()->disk_count : 0;
      if (args.mend.disk < count) {
        (void)std::fprintf(stderr,
                           "%s: no disk %s: the scan read it from inside another disk's header "
                           "or records\n",
                           PROGRAM_NAME, args.disk_text);
        break;
      }
      (void)std::fprintf(stderr, "%s: no disk %s: the image holds %d disk%s\n", PROGRAM_NAME,
                         args.disk_text, int(count), Plural(count));
      break;
    }
    case MendStatus::READ_FAILED:
      (void)std::fprintf(stderr, "%s: cannot read %s\n", PROGRAM_NAME, args.image);
      break;
    default:
      break;
  }
}

bool OutputWritten() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return true;
  }
  const char* reason = errno != 0 ? std::strerror(errno) : "write error";
  (void)std::fprintf(stderr, "%s: cannot write standard output: %s\n", PROGRAM_NAME, reason);
  return false;
}

void PrintSummary(const Arguments& args, const MendResult& result) {
  if (args.json) {
    return;
  }
  const long long bytes = result.bytes;
  if (args.dry_run) {
    std::printf("dry run: would write %d disk%s, %lld byte%s", int(result.disks),
                Plural(result.disks), bytes, Plural(bytes));
  } else {
    std::printf("wrote %s: %d disk%s, %lld byte%s", args.output, int(result.disks),
                Plural(result.disks), bytes, Plural(bytes));
  }
  std::printf("; %lld mended, %lld recovered, %lld left%s\n", static_cast<long long>(result.mended),
              static_cast<long long>(result.recovered), static_cast<long long>(result.left),
              args.mend.scrub ? "; header scrubbed" : "");
}

// IMAGE must be a regular file, and OUTPUT neither IMAGE nor anything but a
// regular file, nor an existing file without --force. Returns null, or why
// not, with `path` the file it is about.
const char* Refusal(const Arguments& args, const char** path, bool* exists, unsigned* mode) {
  struct stat info = {};
  *path = args.image;
  if (stat(args.image, &info) != 0) {
    return std::strerror(errno);
  }
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    return NotRegular(unsigned(info.st_mode & S_IFMT));
  }
  *exists = false;
  if (args.output == nullptr) {
    return nullptr;
  }
  *path = args.output;
  if (SameFile(args.image, args.output)) {
    return "it is the image being read; not overwritten";
  }
  if (stat(args.output, &info) != 0) {
    return errno == ENOENT ? nullptr : std::strerror(errno);
  }
  *exists = true;
  *mode = unsigned(info.st_mode) & PERMISSION_BITS;
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    return NotRegular(unsigned(info.st_mode & S_IFMT));
  }
  if (!args.force && !args.dry_run) {
    return "it exists; --force replaces it";
  }
  return nullptr;
}

int Run(const Arguments& args) {
  const char* path = nullptr;
  bool exists = false;
  unsigned mode = 0;
  const char* refusal = Refusal(args, &path, &exists, &mode);
  if (refusal != nullptr) {
    (void)std::fprintf(stderr, "%s: cannot %s %s: %s\n", PROGRAM_NAME,
                       path == args.image ? "open" : "write", path, refusal);
    return EXIT_NOT_WRITTEN;
  }
  LogContext log = {args.json};
  if (args.dry_run) {
    const MendResult result = MendImage(args.image, nullptr, args.mend, PrintEntry, &log);
    if (result.status != MendStatus::WRITTEN) {
      ReportFailure(args, result);
      (void)OutputWritten();
      return EXIT_NOT_WRITTEN;
    }
    PrintSummary(args, result);
    return OutputWritten() ? EXIT_WRITTEN : EXIT_NOT_WRITTEN;
  }
  CatchSignals();
  FILE* temp = CreateTemp(args.output, exists, mode);
  if (temp == nullptr) {
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                       std::strerror(errno));
    return EXIT_NOT_WRITTEN;
  }
  (void)std::setvbuf(temp, output_buffer, _IOFBF, sizeof(output_buffer));
  errno = 0;
  const MendResult result = MendImage(args.image, temp, args.mend, PrintEntry, &log);
  const int write_error = errno;
  if (result.status != MendStatus::WRITTEN) {
    (void)std::fclose(temp);  // what it holds is being thrown away
    RemoveTemp();
    if (result.status == MendStatus::WRITE_FAILED) {
      (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                         write_error != 0 ? std::strerror(write_error) : "write error");
    } else {
      ReportFailure(args, result);
    }
    (void)OutputWritten();
    return EXIT_NOT_WRITTEN;
  }
  errno = 0;
  if (!CloseTemp(temp)) {
    const int saved = errno;
    RemoveTemp();
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                       saved != 0 ? std::strerror(saved) : "write error");
    (void)OutputWritten();
    return EXIT_NOT_WRITTEN;
  }
  // The log goes out before OUTPUT takes its place: a log that cannot be
  // written leaves nothing behind.
  if (!OutputWritten()) {
    RemoveTemp();
    return EXIT_NOT_WRITTEN;
  }
  if (!PlaceTemp(args.output, args.force)) {
    const int saved = errno;
    RemoveTemp();
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                       saved == EEXIST ? "it exists; --force replaces it" : std::strerror(saved));
    return EXIT_NOT_WRITTEN;
  }
  PrintSummary(args, result);
  (void)OutputWritten();
  return EXIT_WRITTEN;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  if (status >= 0) {
    return OutputWritten() ? status : EXIT_NOT_WRITTEN;
  }
  return Run(args);
}
