// d88info: shows what a D88 image holds, for the people who run d88extract
// (the disks in the file, the sector IDs on the tracks of one disk, the
// chain d88extract walks from cluster 55 on disk 0, and the faults found),
// and checks whole collections of images (--check, --json). It only reads
// the images. This file parses the command line, opens each image, has the
// report filled and picks the view; the views print only the report.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_file.h"
#include "disk_report.h"
#include "file_system.h"
#include "json_view.h"
#include "text_view.h"
#include "tool_startup.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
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

constexpr ToolText TEXT = {PROGRAM_NAME, USAGE, HELP, D88_VERSION};

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_FAULTY = 1;

enum OptionCode : int {
  OPTION_DISK = FIRST_LONG_OPTION,
  OPTION_CHECK,
  OPTION_JSON,
  OPTION_QUIET,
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
      case OPTION_DISK: {
        const int status = ReadDiskOption(TEXT, optarg, &args.disk_text, &args.disk);
        if (status >= 0) {
          return status;
        }
        break;
      }
      default:
        return AnswerCommonOption(TEXT, code, argc, argv, "--disk needs a disk index");
    }
  }
  args.first_image = optind;
  if (optind >= argc) {
    return UsageError(TEXT, "no image given", "");
  }
  if (args.quiet && !args.check) {
    return UsageError(TEXT, "-q, --quiet goes with --check only", "");
  }
  if (args.disk_text != nullptr && (args.check || args.json)) {
    return UsageError(TEXT, "--disk goes with the plain view only, not with --check or --json", "");
  }
  if (!args.check && !args.json && argc - optind > 1) {
    return UsageError(TEXT, "more than one image: ", argv[optind + 1]);
  }
  return -1;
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
    return NotRegularReason(type);
  }
  // The reader refuses all but a regular file itself, judging the file it
  // opens: one put in place of the file checked above is refused too.
  if (reader.Open(path)) {
    return nullptr;
  }
  // Asked once more for errno's reason (a file without read permission), in
  // an open that does not wait either, and for the type of what was opened.
  errno = 0;
#if defined(_WIN32)
  const int probe = open(path, O_RDONLY);
#else
  const int probe = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
#endif
  if (probe < 0) {
    return errno != 0 ? std::strerror(errno) : "cannot be opened";
  }
  struct stat opened = {};
  const bool known = fstat(probe, &opened) == 0;
  (void)close(probe);  // opened for reading only: nothing to lose
  const unsigned opened_type = unsigned(opened.st_mode & S_IFMT);
  if (known && opened_type != unsigned(S_IFREG)) {
    return NotRegularReason(opened_type);
  }
  return "not a readable, seekable file";
}

// A line per disk naming its file system, as d88fs finds it.
void PrintFileSystems() {
  static FsVolume volume;
  for (int32_t disk = 0; disk < reader.GetDiskCount(); ++disk) {
    const FsKind kind = reader.SelectDisk(disk) ? DetectFileSystem(reader, volume) : FsKind::NONE;
    (void)std::printf("file system of disk %d: %s\n", int(disk), FsKindName(kind));
  }
}

// Plain d88info IMAGE: the description, then the faults, then the file
// systems.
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
  PrintFileSystems();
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

}  // namespace

int main(int argc, char** argv) {
  (void)ClaimStandardStreams();
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  if (status >= 0) {
    return StandardOutputWritten(TEXT) ? status : EXIT_FAULTY;
  }
  const TextStyle style = {ConsoleDecodesUtf8()};
  int result = EXIT_SOUND;
  for (int i = args.first_image; i < argc; ++i) {
    const bool collection = args.check || args.json;
    const int one = collection ? Check(argv[i], args, style) : Describe(argv[i], args, style);
    result = one > result ? one : result;
    if (!StandardOutputWritten(TEXT)) {
      return EXIT_FAULTY;
    }
  }
  return result;
}
