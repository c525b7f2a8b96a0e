// d88fix: writes a mended copy of a D88 image to OUTPUT and never changes
// the image. This file parses the command line, refuses what it must not
// write over, prints the log the mend hands it, and writes OUTPUT through
// the durable output (a temporary file in OUTPUT's folder, synced, then put
// in OUTPUT's place, and removed on every failure).
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "disk_report.h"
#include "durable_output.h"
#include "image_mend.h"
#include "tool_startup.h"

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
    "1 when nothing is written, 2 on a usage error or when standard output\n"
    "cannot be written (then nothing is written).\n";

constexpr ToolText TEXT = {PROGRAM_NAME, USAGE, HELP, D88_VERSION};

// The exit statuses, each chosen here and nowhere else.
constexpr int EXIT_WRITTEN = 0;      // OUTPUT written; with --dry-run, it would be
constexpr int EXIT_NOT_WRITTEN = 1;  // nothing written: refused, not an image, a write failed
static_assert(EXIT_USAGE_ERROR == 2, "a usage error ends with 2");
// Standard output cannot be written (closed, full): the log is lost, and
// nothing is written, whatever the image.
constexpr int EXIT_LOG_LOST = 2;
constexpr int32_t DETAIL_SIZE = 512;
constexpr size_t PLACE_SIZE = 64;

enum OptionCode : int {
  OPTION_JSON = FIRST_LONG_OPTION,
  OPTION_DRY_RUN,
  OPTION_DISK,
  OPTION_SCRUB,
  OPTION_WRITABLE,
  OPTION_FORCE,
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

// OUTPUT while it is written, in static storage.
OutputFile output;
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;
char output_buffer[OUTPUT_BUFFER_SIZE];

int ParseArguments(int argc, char** argv, Arguments& args) {
  args = Arguments{};
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    switch (code) {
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
      case OPTION_DISK: {
        const int status = ReadDiskOption(TEXT, optarg, &args.disk_text, &args.mend.disk);
        if (status >= 0) {
          return status;
        }
        break;
      }
      default:
        return AnswerCommonOption(TEXT, code, argc, argv, "--disk needs a disk index");
    }
  }
  const int operands = argc - optind;
  if (operands == 0) {
    return UsageError(TEXT, "no image given", "");
  }
  if (operands == 1 && !args.dry_run) {
    return UsageError(TEXT, "no output given", "");
  }
  if (operands > 2) {
    return UsageError(TEXT, "more than an image and an output: ", argv[optind + 2]);
  }
  args.image = argv[optind];
  args.output = operands == 2 ? argv[optind + 1] : nullptr;
  return -1;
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
// regular file, nor an existing file without --force, nor on Windows a
// device's name. Returns null, or why not, with `path` the file it is
// about.
const char* Refusal(const Arguments& args, const char** path) {
  struct stat info = {};
  *path = args.image;
  if (stat(args.image, &info) != 0) {
    return std::strerror(errno);
  }
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    return NotRegularReason(unsigned(info.st_mode & S_IFMT));
  }
  if (args.output == nullptr) {
    return nullptr;
  }
  *path = args.output;
  const OutputTarget target =
      CheckOutputTarget(args.output, args.image, args.force || args.dry_run);
  switch (target.error) {
    case 0:
      return nullptr;
    case OUTPUT_IS_INPUT:
      return "it is the image being read; not overwritten";
    case OUTPUT_NOT_REGULAR:
      return NotRegularReason(target.type);
    case EEXIST:
      return "it exists; --force replaces it";
    default:
      return OutputErrorText(target.error);
  }
}

// The status `status` once the log is out: a log that cannot be written
// ends every run the same way.
int Finish(int status) {
  return StandardOutputWritten(TEXT) ? status : EXIT_LOG_LOST;
}

int Run(const Arguments& args) {
  const char* path = nullptr;
  const char* refusal = Refusal(args, &path);
  if (refusal != nullptr) {
    (void)std::fprintf(stderr, "%s: cannot %s %s: %s\n", PROGRAM_NAME,
                       path == args.image ? "open" : "write", path, refusal);
    return Finish(EXIT_NOT_WRITTEN);
  }
  LogContext log = {args.json};
  if (args.dry_run) {
    const MendResult result = MendImage(args.image, nullptr, args.mend, PrintEntry, &log);
    if (result.status != MendStatus::WRITTEN) {
      ReportFailure(args, result);
      return Finish(EXIT_NOT_WRITTEN);
    }
    PrintSummary(args, result);
    return Finish(EXIT_WRITTEN);
  }
  CatchOutputSignals(SignalEnd::AT_ONCE);
  if (!output.Open(args.output, PROGRAM_NAME, args.image, args.force)) {
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                       OutputErrorText(errno));
    return Finish(EXIT_NOT_WRITTEN);
  }
  (void)std::setvbuf(output.stream(), output_buffer, _IOFBF, sizeof(output_buffer));
  errno = 0;
  const MendResult result = MendImage(args.image, output.stream(), args.mend, PrintEntry, &log);
  const int write_error = errno;
  if (result.status != MendStatus::WRITTEN) {
    output.Discard();
    if (result.status == MendStatus::WRITE_FAILED) {
      (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                         write_error != 0 ? OutputErrorText(write_error) : "write error");
    } else {
      ReportFailure(args, result);
    }
    return Finish(EXIT_NOT_WRITTEN);
  }
  errno = 0;
  if (!output.Close()) {
    const int saved = errno;
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                       saved != 0 ? OutputErrorText(saved) : "write error");
    return Finish(EXIT_NOT_WRITTEN);
  }
  // The whole log, its last line too, goes out before OUTPUT takes its
  // place: a log that cannot be written leaves no OUTPUT, on every image.
  PrintSummary(args, result);
  if (!StandardOutputWritten(TEXT)) {
    output.Discard();
    return EXIT_LOG_LOST;
  }
  if (!output.Commit()) {
    const int saved = errno;
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.output,
                       saved == EEXIST ? "it exists; --force replaces it" : OutputErrorText(saved));
    return Finish(EXIT_NOT_WRITTEN);
  }
  return EXIT_WRITTEN;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ClaimStandardStreams()) {
    // Closed: no log could be shown, so nothing is done.
    (void)std::fprintf(stderr, "%s: cannot write standard output: %s\n", PROGRAM_NAME,
                       std::strerror(EBADF));
    return EXIT_LOG_LOST;
  }
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  if (status >= 0) {
    return Finish(status);
  }
  return Run(args);
}
