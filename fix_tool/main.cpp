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
#include "escape.h"
#include "image_mend.h"
#include "json_out.h"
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
    "d88info --check finds at fault is mended, every record a read finds in\n"
    "its track's room is kept with its ID, flags and bytes, and whole records\n"
    "no read reaches go back to the track their C and H give. What may be\n"
    "meant (FDC statuses, deleted data, copy protection's repeated IDs, blank\n"
    "tracks) is left as it is. IMAGE is only read. The log names each mend,\n"
    "recovery, orphan and fault left by disk, track, C, H, R and N.\n"
    "\n"
    "  --json          the log as JSON Lines, one object per entry, then a\n"
    "                  summary\n"
    "  --dry-run       the log only; nothing is written\n"
    "  --disk=N        write disk N (0-based) alone\n"
    "  --orphans=DIR   save each whole record no track takes as\n"
    "                  DIR/orphan-OFFSET-CcHhRrNn.bin\n"
    "  --assume-d88    mend a file that the check calls no D88 image as one\n"
    "  --scrub         zero the header's reserved bytes 0x11-0x19 and the\n"
    "                  name's bytes after its NUL\n"
    "  --writable      clear the write-protect byte\n"
    "  --force         replace an existing OUTPUT (and orphans' files)\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 when OUTPUT is written (with --dry-run, would be) and no\n"
    "error is left; 1 when errors are left, listed as left, or nothing is\n"
    "written because IMAGE is no D88 image; 2 on a usage error or an I/O\n"
    "error (IMAGE unreadable, OUTPUT refused or not written, standard output\n"
    "closed or full), when nothing is written.\n";

constexpr ToolText TEXT = {PROGRAM_NAME, USAGE, HELP, D88_VERSION};

// The exit statuses, each chosen here and nowhere else.
constexpr int EXIT_SOUND = 0;        // OUTPUT written (with --dry-run, would be), no error left
constexpr int EXIT_ERRORS_LEFT = 1;  // errors left, or nothing written: no D88 image
static_assert(EXIT_USAGE_ERROR == 2, "a usage error ends with 2");
// An I/O error or a refusal: IMAGE cannot be read, OUTPUT is refused or
// cannot be written, standard output is closed or full. Nothing is written.
constexpr int EXIT_IO_ERROR = 2;
constexpr int32_t DETAIL_SIZE = 512;
constexpr size_t PLACE_SIZE = 64;

enum OptionCode : int {
  OPTION_JSON = FIRST_LONG_OPTION,
  OPTION_DRY_RUN,
  OPTION_DISK,
  OPTION_SCRUB,
  OPTION_WRITABLE,
  OPTION_FORCE,
  OPTION_ORPHANS,
  OPTION_ASSUME_D88,
};

constexpr option LONG_OPTIONS[] = {
    {"json", no_argument, nullptr, OPTION_JSON},
    {"dry-run", no_argument, nullptr, OPTION_DRY_RUN},
    {"disk", required_argument, nullptr, OPTION_DISK},
    {"scrub", no_argument, nullptr, OPTION_SCRUB},
    {"writable", no_argument, nullptr, OPTION_WRITABLE},
    {"force", no_argument, nullptr, OPTION_FORCE},
    {"orphans", required_argument, nullptr, OPTION_ORPHANS},
    {"assume-d88", no_argument, nullptr, OPTION_ASSUME_D88},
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
  const char* orphans;  // --orphans' DIR, or null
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
      case OPTION_ASSUME_D88:
        args.mend.assume_d88 = true;
        break;
      case OPTION_ORPHANS:
        if (args.orphans != nullptr) {
          return UsageError(TEXT, "--orphans given twice", "");
        }
        if (*optarg == '\0') {
          return UsageError(TEXT, "--orphans needs a folder", "");
        }
        args.orphans = optarg;
        break;
      case OPTION_DISK: {
        const int status = ReadDiskOption(TEXT, optarg, &args.disk_text, &args.mend.disk);
        if (status >= 0) {
          return status;
        }
        break;
      }
      default:
        return AnswerCommonOption(
            TEXT, code, argc, argv,
            optopt == OPTION_ORPHANS ? "--orphans needs a folder" : "--disk needs a disk index");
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

// The log, as the mend hands it over, and the orphans' files.
struct LogContext {
  const Arguments* args;
  bool utf8;  // the console decodes UTF-8
  // The orphans' folder, opened at the first orphan; an orphan's file that
  // could not be written fails the run.
  bool tree_open;
  bool save_failed;
};

OutputTree orphan_tree;
char orphan_name[OutputTree::PATH_SIZE];
// Room for "orphan-OFFSET-CcHhRrNn.bin": 48 characters at most.
constexpr size_t ORPHAN_NAME_SIZE = 64;
char orphan_path[OutputTree::PATH_SIZE];

// A file name as d88info shows one: controls escaped, nothing the console
// could act on.
void PrintPath(FILE* out, const char* path, const LogContext& log) {
  PutTextFileName(out, path, log.utf8);
}

// An orphan's bytes, as DIR/orphan-OFFSET-CcHhRrNn.bin: through the
// durable output, placed at once. False, said on stderr, when they could not
// be written.
bool SaveOrphan(const MendEntry& entry, LogContext& log) {
  const Arguments& args = *log.args;
  if (!log.tree_open) {
    if (!orphan_tree.Open(args.orphans, PROGRAM_NAME, args.image, false)) {
      const int saved = errno;
      (void)std::fprintf(stderr, "%s: cannot write ", PROGRAM_NAME);
      PrintPath(stderr, args.orphans, log);
      (void)std::fprintf(stderr, ": %s\n", OutputErrorText(saved));
      return false;
    }
    log.tree_open = true;
  }
  errno = 0;
  bool saved = orphan_tree.Begin(orphan_name, args.force);
  if (saved) {
    const size_t length = size_t(entry.bytes);
    saved = (length == 0 || std::fwrite(entry.data, 1, length, orphan_tree.stream()) == length);
    if (!saved) {
      orphan_tree.DiscardLast();
    } else {
      saved = orphan_tree.Close();
    }
  }
  if (saved) {
    orphan_tree.Sync();
    saved = orphan_tree.Place(orphan_tree.count() - 1);
  }
  const int error = errno;
  orphan_tree.Clear();
  if (!saved) {
    (void)std::fprintf(stderr, "%s: cannot write ", PROGRAM_NAME);
    PrintPath(stderr, orphan_path, log);
    (void)std::fprintf(stderr, ": %s\n",
                       error == EEXIST ? "it exists; --force replaces it"
                                       : OutputErrorText(error != 0 ? error : EIO));
  }
  return saved;
}

// A JSON number, or null when `value` is -1 (none applies).
void PutIndexOrNull(const char* key, int64_t value) {
  PutJsonKey(stdout, key);
  PutJsonIndex(stdout, value);
}

void PutStringField(const char* key, const char* value, bool first = false) {
  PutJsonKey(stdout, key, first);
  PutJsonString(stdout, value);
}

void PrintEntry(const MendEntry& entry, void* context) {
  LogContext& log = *static_cast<LogContext*>(context);
  const Arguments& args = *log.args;
  const bool save = entry.action == MendAction::ORPHAN && args.orphans != nullptr;
  if (save) {
    char name[ORPHAN_NAME_SIZE];
    (void)FormatOrphanName(entry, name, int32_t(sizeof(name)));
    (void)std::snprintf(orphan_name, sizeof(orphan_name), "%s", name);
    (void)std::snprintf(orphan_path, sizeof(orphan_path), "%s/%s", args.orphans, name);
    if (!args.dry_run && !log.save_failed && !SaveOrphan(entry, log)) {
      log.save_failed = true;
    }
  }
  char detail[DETAIL_SIZE];
  if (args.json) {
    (void)std::fputc('{', stdout);
    PutStringField("action", MendActionName(entry.action), true);
    PutStringField("code", MendCodeName(entry));
    PutIndexOrNull("disk", entry.disk);
    PutIndexOrNull("track", entry.track);
    PutIndexOrNull("record", entry.record);
    PutIndexOrNull("c", entry.sector ? entry.c : -1);
    PutIndexOrNull("h", entry.sector ? entry.h : -1);
    PutIndexOrNull("r", entry.sector ? entry.r : -1);
    PutIndexOrNull("n", entry.sector ? entry.n : -1);
    PutIndexOrNull("r_last", entry.sector ? entry.r_last : -1);
    PutJsonIntField(stdout, "sectors", entry.sectors);
    PutIndexOrNull("offset", entry.offset);
    PutJsonIntField(stdout, "before", entry.before);
    PutJsonIntField(stdout, "after", entry.after);
    PutJsonIntField(stdout, "bytes", entry.bytes);
    PutStringField("detail", FormatMendDetail(entry, detail, DETAIL_SIZE, true));
    if (save) {
      PutStringField("saved", orphan_path);
    }
    (void)std::fputs("}\n", stdout);
    return;
  }
  char place[PLACE_SIZE];
  std::printf("  %s (%s), %s: %s", MendCodeName(entry), MendActionName(entry.action),
              FormatMendPlace(entry, place, sizeof(place)),
              FormatMendDetail(entry, detail, DETAIL_SIZE, log.utf8));
  if (save) {
    (void)std::fputs(args.dry_run ? "; would be saved as " : "; saved as ", stdout);
    PrintPath(stdout, orphan_path, log);
  }
  (void)std::fputc('\n', stdout);
}

// "d88fix: BEFORE PATH AFTER" on stderr, the path escaped.
void Say(const LogContext& log, const char* before, const char* path, const char* after) {
  (void)std::fprintf(stderr, "%s: %s", PROGRAM_NAME, before);
  PrintPath(stderr, path, log);
  (void)std::fprintf(stderr, "%s\n", after);
}

// Why the mend wrote nothing, on stderr.
void ReportFailure(const Arguments& args, const MendResult& result, const LogContext& log) {
  char text[PLACE_SIZE * 4];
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
      (void)std::snprintf(text, sizeof(text), ": %s", reason);
      Say(log, "cannot open ", args.image, text);
      break;
    }
    case MendStatus::NO_DISK:
      Say(log, "", args.image, ": no disk header; nothing written");
      break;
    case MendStatus::NOT_D88:
      Say(log, "", args.image, ": not a D88 image; nothing written (--assume-d88 mends it as one)");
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
      Say(log, "cannot read ", args.image, "");
      break;
    default:
      break;
  }
}

// The exit status a mend ends with.
int StatusOf(const MendResult& result) {
  switch (result.status) {
    case MendStatus::WRITTEN:
      return result.left_errors > 0 || result.unexamined > 0 ? EXIT_ERRORS_LEFT : EXIT_SOUND;
    case MendStatus::NO_DISK:
    case MendStatus::NOT_D88:
      return EXIT_ERRORS_LEFT;
    default:
      return EXIT_IO_ERROR;
  }
}

// The log's last line: what was written (or would be) and what is left;
// with --json, the summary object, whatever the run came to.
void PrintSummary(const Arguments& args, const MendResult& result, int status,
                  const LogContext& log) {
  if (args.json) {
    (void)std::fputc('{', stdout);
    PutJsonKey(stdout, "summary", true);
    PutJsonBool(stdout, true);
    PutJsonIntField(stdout, "mended", result.mended);
    PutJsonIntField(stdout, "recovered", result.recovered);
    PutJsonIntField(stdout, "left", result.left);
    PutJsonIntField(stdout, "orphans", result.orphans);
    PutJsonIntField(stdout, "exit", status);
    (void)std::fputs("}\n", stdout);
    return;
  }
  if (result.status != MendStatus::WRITTEN) {
    return;
  }
  const long long bytes = result.bytes;
  if (args.dry_run) {
    std::printf("dry run: would write %d disk%s, %lld byte%s", int(result.disks),
                Plural(result.disks), bytes, Plural(bytes));
  } else {
    (void)std::fputs("wrote ", stdout);
    PrintPath(stdout, args.output, log);
    std::printf(": %d disk%s, %lld byte%s", int(result.disks), Plural(result.disks), bytes,
                Plural(bytes));
  }
  const long long orphans = result.orphans;
  std::printf("; %lld mended, %lld recovered, %lld left, %lld orphan%s",
              static_cast<long long>(result.mended), static_cast<long long>(result.recovered),
              static_cast<long long>(result.left), orphans, Plural(orphans));
  if (result.left_errors > 0) {
    const long long errors = result.left_errors;
    std::printf("; %lld error%s left", errors, Plural(errors));
  }
  if (result.unexamined > 0) {
    std::printf("; %d disk%s not examined whole", int(result.unexamined),
                Plural(result.unexamined));
  }
  (void)std::fputc('\n', stdout);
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
  return StandardOutputWritten(TEXT) ? status : EXIT_IO_ERROR;
}

// A run that wrote nothing: the summary, then `status`.
int NotWritten(const Arguments& args, const MendResult& result, int status, const LogContext& log) {
  PrintSummary(args, result, status, log);
  return Finish(status);
}

// "cannot write PATH: WHY".
void SayCannotWrite(LogContext& log, const char* path, const char* why) {
  char reason[PLACE_SIZE * 4];
  (void)std::snprintf(reason, sizeof(reason), ": %s", why);
  Say(log, "cannot write ", path, reason);
}

// The words for what errno `saved` says of a write.
const char* WriteErrorText(int saved) {
  return saved != 0 ? OutputErrorText(saved) : "write error";
}

int Run(const Arguments& args, LogContext& log) {
  const char* path = nullptr;
  const char* refusal = Refusal(args, &path);
  MendResult none = {};
  none.status = MendStatus::CANNOT_OPEN;
  if (refusal != nullptr) {
    char reason[PLACE_SIZE * 4];
    (void)std::snprintf(reason, sizeof(reason), ": %s", refusal);
    Say(log, path == args.image ? "cannot open " : "cannot write ", path, reason);
    return NotWritten(args, none, EXIT_IO_ERROR, log);
  }
  if (args.dry_run) {
    const MendResult result = MendImage(args.image, nullptr, args.mend, PrintEntry, &log);
    if (result.status != MendStatus::WRITTEN) {
      ReportFailure(args, result, log);
    }
    return NotWritten(args, result, StatusOf(result), log);
  }
  CatchOutputSignals(SignalEnd::AT_ONCE);
  if (!output.Open(args.output, PROGRAM_NAME, args.image, args.force)) {
    SayCannotWrite(log, args.output, OutputErrorText(errno));
    return NotWritten(args, none, EXIT_IO_ERROR, log);
  }
  (void)std::setvbuf(output.stream(), output_buffer, _IOFBF, sizeof(output_buffer));
  errno = 0;
  const MendResult result = MendImage(args.image, output.stream(), args.mend, PrintEntry, &log);
  const int write_error = errno;
  if (log.tree_open) {
    orphan_tree.Finish();
  }
  if (result.status != MendStatus::WRITTEN || log.save_failed) {
    output.Discard();
    if (result.status == MendStatus::WRITE_FAILED) {
      SayCannotWrite(log, args.output, WriteErrorText(write_error));
    } else {
      ReportFailure(args, result, log);
    }
    const int status = log.save_failed ? EXIT_IO_ERROR : StatusOf(result);
    MendResult said = result;
    said.status = log.save_failed ? MendStatus::WRITE_FAILED : result.status;
    return NotWritten(args, said, status, log);
  }
  errno = 0;
  if (!output.Close()) {
    SayCannotWrite(log, args.output, WriteErrorText(errno));
    MendResult said = result;
    said.status = MendStatus::WRITE_FAILED;
    return NotWritten(args, said, EXIT_IO_ERROR, log);
  }
  // The whole log, its last line too, goes out before OUTPUT takes its
  // place: a log that cannot be written leaves no OUTPUT, on every image.
  const int status = StatusOf(result);
  PrintSummary(args, result, status, log);
  if (!StandardOutputWritten(TEXT)) {
    output.Discard();
    return EXIT_IO_ERROR;
  }
  if (!output.Commit()) {
    const int saved = errno;
    SayCannotWrite(log, args.output,
                   saved == EEXIST ? "it exists; --force replaces it" : OutputErrorText(saved));
    return Finish(EXIT_IO_ERROR);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ClaimStandardStreams()) {
    // Closed: no log could be shown, so nothing is done.
    (void)std::fprintf(stderr, "%s: cannot write standard output: %s\n", PROGRAM_NAME,
                       std::strerror(EBADF));
    return EXIT_IO_ERROR;
  }
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  if (status >= 0) {
    return Finish(status);
  }
  LogContext log = {&args, ConsoleDecodesUtf8(), false, false};
  return Run(args, log);
}
