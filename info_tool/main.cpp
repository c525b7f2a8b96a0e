// d88info: shows what a D88 image holds, for the people who run d88extract
// (the disks in the file, the sector IDs on the tracks of one disk, the
// chain d88extract walks from cluster 55 on disk 0, and the faults found),
// and checks whole collections of images (--check, --json). It only reads
// the images. This file parses the command line, opens each image, has the
// report filled and picks the view; the views print only the report.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_file.h"
#include "disk_report.h"
#include "json_view.h"
#include "text_view.h"

// After the report's header: windows.h declares names (SHORT) that its
// enumerators would otherwise shadow.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
#else
#include <langinfo.h>
#endif

#ifndef D88_VERSION
#error "D88_VERSION must be defined by the build (the project's version)"
#endif

namespace {

constexpr char PROGRAM_NAME[] = "d88info";
constexpr char USAGE[] =
    "Usage: d88info [--disk N] IMAGE\n"
    "       d88info --check [-q] [--json] IMAGE...\n"
    "       d88info --json IMAGE...\n";
constexpr char HELP[] =
    "Shows the disks of a D88 floppy-disk image, the sector IDs on the tracks\n"
    "of one of them, the chain that d88extract walks from cluster 55 on disk 0\n"
    "with the bytes of PROG that would come out as zeros and why, and the\n"
    "faults found in the image's records. Checks many images in one run.\n"
    "Images are only read.\n"
    "\n"
    "  --disk N     list the tracks of disk N (0-based) instead of disk 0\n"
    "  --check      one line per image, \"ok\" or its counts of errors and\n"
    "               notes, then one line per fault\n"
    "  --json       one JSON object per image per line: the whole report,\n"
    "               or with --check only the counts and faults\n"
    "  -q, --quiet  with --check, only the images that have errors\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when every image was read and none has an error, 1 when\n"
    "one cannot be opened or has an error (or --disk names no disk of it),\n"
    "or standard output cannot be written, 2 on a usage error.\n";

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_FAULTY = 1;
constexpr int EXIT_USAGE = 2;

constexpr int32_t DECIMAL_BASE = 10;

// getopt_long's codes for the long options: above any byte, so that
// optopt tells a long option given an argument it takes none of from an
// unknown short one.
enum OptionCode : int {
  OPTION_DISK = 0x100,
  OPTION_CHECK,
  OPTION_JSON,
  OPTION_QUIET,
  OPTION_HELP,
  OPTION_VERSION,
};

constexpr option LONG_OPTIONS[] = {
    {"disk", required_argument, nullptr, OPTION_DISK},
    {"check", no_argument, nullptr, OPTION_CHECK},
    {"json", no_argument, nullptr, OPTION_JSON},
    {"quiet", no_argument, nullptr, OPTION_QUIET},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};
// ':' first: a missing argument is told from an unknown option.
constexpr char SHORT_OPTIONS[] = ":hq";

// One reader and one report serve every image of a run: peak memory is the
// same for two images as for two thousand.
D88File reader;
Report report;

int UsageError(const char* what, const char* argument) {
  (void)std::fprintf(stderr, "%s: %s%s\n%s", PROGRAM_NAME, what, argument, USAGE);
  return EXIT_USAGE;
}

// A disk index: decimal digits only. Values past any disk saturate at
// INT32_MAX, which no image holds (at most 64 disks): `--disk 4294967296`
// is a disk past the last, not disk 0.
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

// What the command line asks for.
struct Arguments {
  bool check;
  bool json;
  bool quiet;
  const char* disk_text;  // as given, or null without --disk
  int32_t disk;
  int first_image;  // argv index of the first image
};

// Reads the command line into `args`. Returns -1 to go on, or the exit
// status to end with: help and version end the run where they are read.
int ParseArguments(int argc, char** argv, Arguments& args) {
  args = Arguments{};
  opterr = 0;  // the messages are ours
  for (;;) {
    const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    switch (code) {
      case 'h':
      case OPTION_HELP:
        std::printf("%s%s", USAGE, HELP);
        return EXIT_SOUND;
      case OPTION_VERSION:
        std::printf("%s %s\n", PROGRAM_NAME, D88_VERSION);
        return EXIT_SOUND;
      case OPTION_CHECK:
        args.check = true;
        break;
      case OPTION_JSON:
        args.json = true;
        break;
      case 'q':
      case OPTION_QUIET:
        args.quiet = true;
        break;
      case OPTION_DISK:
        if (args.disk_text != nullptr) {
          return UsageError("--disk given twice", "");
        }
        args.disk_text = optarg;
        if (!ParseIndex(args.disk_text, &args.disk)) {
          return UsageError("not a disk index: ", args.disk_text);
        }
        break;
      case ':':
        return UsageError("--disk needs a disk index", "");
      default: {
        // An unknown short option is in optopt; a long one, or one given an
        // argument it takes none of, is the argument just read.
        char short_option[] = {'-', char(optopt), '\0'};
        const bool is_short = optopt > 0 && optopt < OPTION_DISK;
        return UsageError("unknown option ", is_short ? short_option : argv[optind - 1]);
      }
    }
  }
  args.first_image = optind;
  if (optind >= argc) {
    return UsageError("no image given", "");
  }
  if (args.quiet && !args.check) {
    return UsageError("-q, --quiet goes with --check only", "");
  }
  if (args.disk_text != nullptr && (args.check || args.json)) {
    return UsageError("--disk goes with the plain view only, not with --check or --json", "");
  }
  if (!args.check && !args.json && argc - optind > 1) {
    return UsageError("more than one image: ", argv[optind + 1]);
  }
  return -1;
}

// The console decodes UTF-8: disk names are shown decoded.
bool ConsoleIsUtf8() {
#if defined(_WIN32)
  return GetConsoleOutputCP() == CP_UTF8;
#else
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  const char* set = nl_langinfo(CODESET);
  return set != nullptr && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
#endif
}

// Why a file that is not a regular file is refused. Nothing but a regular
// file is opened: a FIFO would wait for ever for a writer, a terminal for
// its line, and a tape would move.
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

// Opens `path` into the reader after stat has shown a regular file. Returns
// null, or why it cannot be read: errno's reason where the system gives
// one.
const char* OpenImage(const char* path) {
  struct stat info = {};
  if (stat(path, &info) != 0) {
    return std::strerror(errno);
  }
  const unsigned type = unsigned(info.st_mode & S_IFMT);
  if (type != unsigned(S_IFREG)) {
    return NotRegular(type);
  }
  if (reader.Open(path)) {
    return nullptr;
  }
  // Asked once more for errno's reason: a file without read permission.
  errno = 0;
  FILE* probe = std::fopen(path, "rb");
  if (probe == nullptr) {
    return errno != 0 ? std::strerror(errno) : "cannot be opened";
  }
  (void)std::fclose(probe);  // opened for reading only: nothing to lose
  return "not a readable, seekable file";
}

// Plain d88info IMAGE: the description, then the faults.
int Describe(const char* path, const Arguments& args, const TextStyle& style) {
  const char* reason = OpenImage(path);
  if (reason != nullptr) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, path, reason);
    return EXIT_FAULTY;
  }
  BuildReport(reader, report);
  if (IsNotD88(report)) {
    PrintNotD88(stdout, path, report, style);
    return EXIT_FAULTY;
  }
  PrintDisks(stdout, report, style);
  const int32_t count = report.disk_count;
  if (args.disk < count) {
    PrintTracks(stdout, report, args.disk);
  } else if (args.disk_text != nullptr) {
    // The user asked for that disk; without --disk an image with no disk is
    // still described, chain and all.
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "%s: no disk %s: the image holds %d disk%s\n", PROGRAM_NAME,
                       args.disk_text, int(count), Plural(count));
    return EXIT_FAULTY;
  } else {
    PrintNoSuchDisk(stdout, args.disk);
  }
  PrintChain(stdout, report, args.disk);
  PrintFaults(stdout, report);
  return report.errors > 0 ? EXIT_FAULTY : EXIT_SOUND;
}

// --check and --json: one image of a collection.
int Check(const char* path, const Arguments& args, const TextStyle& style) {
  const char* reason = OpenImage(path);
  if (reason != nullptr) {
    if (args.json) {
      WriteJsonCannotOpen(stdout, path, reason);
    } else {
      PrintCheckCannotOpen(stdout, path, reason, style);
    }
    return EXIT_FAULTY;
  }
  // The check shows only the faults, which come from the listings: it is
  // spared the chain's lookups.
  BuildReport(reader, report, !args.check);
  const int status = report.errors > 0 ? EXIT_FAULTY : EXIT_SOUND;
  if (args.quiet && status == EXIT_SOUND) {
    return status;
  }
  if (args.json && args.check) {
    WriteJsonCheck(stdout, path, report);
  } else if (args.json) {
    WriteJsonReport(stdout, path, report);
  } else {
    PrintCheck(stdout, path, report, style);
  }
  return status;
}

// After each image: output that cannot be written ends the run.
bool OutputWritten() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return true;
  }
  const char* reason = errno != 0 ? std::strerror(errno) : "write error";
  (void)std::fprintf(stderr, "%s: cannot write standard output: %s\n", PROGRAM_NAME, reason);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  if (status >= 0) {
    return OutputWritten() ? status : EXIT_FAULTY;
  }
  const TextStyle style = {ConsoleIsUtf8()};
  int result = EXIT_SOUND;
  for (int i = args.first_image; i < argc; ++i) {
    const bool collection = args.check || args.json;
    const int one = collection ? Check(argv[i], args, style) : Describe(argv[i], args, style);
    result = one > result ? one : result;
    if (!OutputWritten()) {
      return EXIT_FAULTY;
    }
  }
  return result;
}
