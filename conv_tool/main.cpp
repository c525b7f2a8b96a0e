// d88conv: converts a floppy image between D88 and the formats that real
// drives and other emulators take (raw, FDI, DIM, IMD, HFE), never losing a
// byte silently. This file parses the command line, reads INPUT, lists what
// the target cannot hold, and writes OUTPUT through the durable output (a
// temporary beside it, synced, renamed); the formats are disk_formats/'s.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "disk_convert.h"
#include "durable_output.h"
#include "escape.h"
#include "json_out.h"
#include "tool_startup.h"

#ifndef D88_VERSION
#error "D88_VERSION must be defined by the build (the project's version)"
#endif

namespace {

constexpr char PROGRAM_NAME[] = "d88conv";
constexpr char USAGE[] =
    "Usage: d88conv [--disk=N] [--from=FMT] [--to=FMT] [--geometry=G] [--lossy] [--force]\n"
    "               [--json] INPUT OUTPUT\n";
constexpr char HELP[] =
    "Converts the floppy image INPUT to OUTPUT, between D88 and raw sector\n"
    "images, FDI, DIM, IMD and HFE. Before anything is written, what OUTPUT's\n"
    "format cannot hold of INPUT is listed, by track and sector ID; with any\n"
    "such loss nothing is written, unless --lossy says to. INPUT is only read.\n"
    "\n"
    "Formats (FMT), from the file names' extensions or the options:\n"
    "  d88  .d88 .d77 .88d .d68 .1dd     raw  .hdm .xdf .2hd .2dd .2d .img .ima .dsk\n"
    "  fdi  .fdi (PC-98 Anex86)          dim  .dim (X68000 DIFC)\n"
    "  imd  .imd (ImageDisk)             hfe  .hfe (HxC, Gotek)\n"
    "\n"
    "  --disk=N       convert disk N (0-based) of a D88 file of several\n"
    "  --from=FMT     INPUT's format, whatever its name says\n"
    "  --to=FMT       OUTPUT's format, whatever its name says\n"
    "  --geometry=G   a raw INPUT's geometry, CYLxHEADSxSECTORSxSIZE\n"
    "                 (80x2x8x512), where its size names several\n"
    "  --lossy        write OUTPUT all the same, listing what is lost\n"
    "  --force        replace an existing OUTPUT\n"
    "  --json         the list as JSON Lines, one object per loss, then a summary\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when OUTPUT is written, 1 when it is not (a loss without\n"
    "--lossy, an input that is not what it says or is damaged), 2 on a usage\n"
    "or input/output error.\n";

constexpr ToolText TEXT = {PROGRAM_NAME, USAGE, HELP, D88_VERSION};

constexpr int EXIT_WRITTEN = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_FAILED = 2;
// Room for one message or listed line; snprintf cuts a longer one short instead of running past
// the end.
constexpr int32_t LINE_SIZE = 512;
// Larger than any image of the formats but D88, which the reader reads from
// the file itself: a 2HD HFE is about 3.4 MB, a raw image at most 8 MiB.
constexpr int32_t MIB_SHIFT = 20;
// 16 << 20 is 16777216 bytes. It is both the size of input_bytes and the limit ReadInput tests
// before it reads, so the two cannot drift apart.
constexpr int64_t MAX_INPUT_BYTES = int64_t(16) << MIB_SHIFT;

// getopt_long returns these through the same int as OPTION_HELP, OPTION_VERSION and the characters
// 'h', ':' and '?', so every value must differ from all of those.
enum OptionCode : int {
  OPTION_DISK = FIRST_LONG_OPTION,
  OPTION_FROM,
  OPTION_TO,
  OPTION_GEOMETRY,
  OPTION_LOSSY,
  OPTION_FORCE,
  OPTION_JSON,
};

// With a null flag pointer getopt_long returns the last field as its result. The entry of zeros
// ends the table and has to stay last.
constexpr option LONG_OPTIONS[] = {
    {"disk", required_argument, nullptr, OPTION_DISK},
    {"from", required_argument, nullptr, OPTION_FROM},
    {"to", required_argument, nullptr, OPTION_TO},
    {"geometry", required_argument, nullptr, OPTION_GEOMETRY},
    {"lossy", no_argument, nullptr, OPTION_LOSSY},
    {"force", no_argument, nullptr, OPTION_FORCE},
    {"json", no_argument, nullptr, OPTION_JSON},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long answer ':' for an option without its value and '?' for an
// unknown one; without it both would come back as '?'.
constexpr char SHORT_OPTIONS[] = ":h";

// The pointers point into argv and own nothing. A null text means that the option was not given.
struct Arguments {
  // After parsing, this and geometry_text serve only to tell that the option was given; the values
  // themselves are in `options`.
  const char* disk_text;
  const char* from_text;
  const char* to_text;
  const char* geometry_text;
  bool lossy;
  bool force;
  bool json;
  const char* input;
  const char* output;
  DiskFormat from;
  DiskFormat to;
  // Parsing fills in the disk number and the geometry, ReadInput the date, so it is complete only
  // once ReadInput has returned -1.
  ConvertOptions options;
};

// What one run holds, in static storage: the disk, its losses, the input.
DiskModel model;
// Handed first to INPUT's reader and then to ListTargetLosses, so that one list and one blocking
// count stand for the whole conversion.
FormatLosses losses;
// Used for a D88 INPUT only, which is opened again by its path; the other formats are decoded from
// input_bytes.
D88File reader;
OutputFile output;
uint8_t input_bytes[MAX_INPUT_BYTES];
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;
// The output stream's buffer, set before the first write. It must outlive the stream, which a
// local array in Run would not do on every return path.
char output_buffer[OUTPUT_BUFFER_SIZE];

// A format option's value, or the format a path's extension names.
int TakeFormat(const char* option_text, const char* value, const char* path, const char* which,
               DiskFormat* format) {
  // Returns -1 once *format is set, otherwise the status to exit with. The option wins over the
  // file name, and a value that names no format is an error, not a reason to fall back on the
  // extension.
  if (value != nullptr) {
    return FindDiskFormat(value, format) ? -1 : UsageError(TEXT, option_text, value);
  }
  if (DiskFormatOfPath(path, format)) {
    return -1;
  }
  // For INPUT this reads "cannot tell INPUT's format from its name (give --from=FMT): ". The path
  // is passed on separately, so a long one cannot be cut by the size of `what`.
  char what[LINE_SIZE];
  (void)std::snprintf(what, sizeof(what),
                      "cannot tell %s's format from its name (give %s=FMT): ", which, option_text);
  return UsageError(TEXT, what, path);
}

// Returns -1 to go on, or an exit status of 0 or more, which is why callers test for >= 0 and not
// for non-zero. An option given twice keeps its last value.
int ParseArguments(int argc, char** argv, Arguments& args) {
  args = Arguments{};
  // Keeps getopt_long from printing messages of its own beside the tool's.
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    switch (code) {
      case OPTION_DISK: {
        const int status = ReadDiskOption(TEXT, optarg, &args.disk_text, &args.options.disk);
        if (status >= 0) {
          return status;
        }
        break;
      }
      case OPTION_FROM:
        args.from_text = optarg;
        break;
      case OPTION_TO:
        args.to_text = optarg;
        break;
      case OPTION_GEOMETRY: {
        FormatError error = {};
        // Parsed on the spot, so a malformed geometry is reported before the operands or formats
        // are looked at.
        if (!ParseRawGeometry(optarg, &args.options.geometry, error)) {
          return UsageError(TEXT, error.message, "");
        }
        args.geometry_text = optarg;
        args.options.has_geometry = true;
        break;
      }
      case OPTION_LOSSY:
        args.lossy = true;
        break;
      case OPTION_FORCE:
        args.force = true;
        break;
      case OPTION_JSON:
        args.json = true;
        break;
      // Takes help, version, unknown options and missing values. An option added with
      // required_argument belongs in the text below as well.
      default:
        return AnswerCommonOption(TEXT, code, argc, argv,
                                  "--disk, --from, --to and --geometry "
                                  "need a value");
    }
  }
  // optind is now the first operand: "d88conv --to=raw A B" has argc 4 and optind 2, which leaves
  // 2.
  const int operands = argc - optind;
  if (operands < 2) {
    return UsageError(TEXT, operands == 0 ? "no input given" : "no output given", "");
  }
  if (operands > 2) {
    return UsageError(TEXT, "more than an input and an output: ", argv[optind + 2]);
  }
  args.input = argv[optind];
  args.output = argv[optind + 1];
  // Both formats are settled before the checks below, which compare the options given with
  // args.from.
  int status = TakeFormat("--from", args.from_text, args.input, "INPUT", &args.from);
  if (status >= 0) {
    return status;
  }
  status = TakeFormat("--to", args.to_text, args.output, "OUTPUT", &args.to);
  if (status >= 0) {
    return status;
  }
  // An option that could have no effect is refused instead of being ignored; the same goes for
  // --disk below.
  if (args.geometry_text != nullptr && args.from != DiskFormat::RAW) {
    return UsageError(TEXT, "--geometry is for a raw INPUT; INPUT is ",
                      DiskFormatPhrase(args.from));
  }
  if (args.disk_text != nullptr && args.from != DiskFormat::D88) {
    return UsageError(TEXT, "--disk is for a D88 INPUT; INPUT is ", DiskFormatPhrase(args.from));
  }
  return -1;
}

void PutLossJson(const FormatLoss& loss, bool done) {
  char line[LINE_SIZE];
  FormatLossLine(loss, line, sizeof(line));
  (void)std::fputs("{\"kind\":", stdout);
  PutJsonString(stdout, loss.note ? "note" : "loss");
  PutJsonKey(stdout, "done");
  PutJsonBool(stdout, done);
  PutJsonKey(stdout, "track");
  PutJsonIndex(stdout, loss.track);
  PutJsonKey(stdout, "cylinder");
  // A negative track means that the loss belongs to no track. Without the test, -1 / 2 would give
  // 0 and name cylinder 0. Track 15 gives cylinder 7, head 1.
  PutJsonIndex(stdout, loss.track < 0 ? -1 : loss.track / 2);
  PutJsonKey(stdout, "head");
  PutJsonIndex(stdout, loss.track < 0 ? -1 : loss.track % 2);
  PutJsonKey(stdout, "c");
  // A negative r marks a loss without a sector ID, so c and h are passed on only when r is there.
  PutJsonIndex(stdout, loss.r < 0 ? -1 : loss.c);
  PutJsonKey(stdout, "h");
  PutJsonIndex(stdout, loss.r < 0 ? -1 : loss.h);
  PutJsonKey(stdout, "r");
  PutJsonIndex(stdout, loss.r);
  PutJsonKey(stdout, "n");
  PutJsonIndex(stdout, loss.n);
  PutJsonIntField(stdout, "sectors", loss.sectors);
  PutJsonIntField(stdout, "bytes", loss.bytes);
  PutJsonKey(stdout, "text");
  PutJsonString(stdout, loss.text);
  PutJsonKey(stdout, "line");
  PutJsonString(stdout, line);
  (void)std::fputs("}\n", stdout);
}

// The list: each loss as refused ("would lose:"), as done with --lossy
// ("lost:"), or a note.
void PrintLosses(const Arguments& args, bool written) {
  for (int32_t i = 0; i < losses.count(); ++i) {
    const FormatLoss& loss = losses.at(i);
    if (args.json) {
      PutLossJson(loss, written);
      continue;
    }
    char line[LINE_SIZE];
    FormatLossLine(loss, line, sizeof(line));
    (void)std::printf("%s: %s\n", loss.note ? "note" : (written ? "lost" : "would lose"), line);
  }
  // With --json this count is in the summary instead, as "unlisted".
  if (losses.dropped() > 0 && !args.json) {
    (void)std::printf("... and %d more not listed\n", losses.dropped());
  }
}

// Counts the notes among the listed entries only; those counted by dropped() are not looked at.
int32_t NoteCount() {
  int32_t notes = 0;
  for (int32_t i = 0; i < losses.count(); ++i) {
    notes += losses.at(i).note ? 1 : 0;
  }
  return notes;
}

// Writes the closing object of the JSON output, and nothing without --json. A null `error` becomes
// JSON null, the form a successful run has.
void PrintSummary(const Arguments& args, bool written, const char* error) {
  if (!args.json) {
    return;
  }
  (void)std::fputs("{\"kind\":\"summary\"", stdout);
  PutJsonKey(stdout, "input");
  PutJsonString(stdout, args.input);
  PutJsonKey(stdout, "from");
  PutJsonString(stdout, DiskFormatName(args.from));
  PutJsonKey(stdout, "output");
  PutJsonString(stdout, args.output);
  PutJsonKey(stdout, "to");
  PutJsonString(stdout, DiskFormatName(args.to));
  PutJsonKey(stdout, "written");
  PutJsonBool(stdout, written);
  PutJsonIntField(stdout, "losses", losses.blocking());
  PutJsonIntField(stdout, "notes", NoteCount());
  PutJsonIntField(stdout, "unlisted", losses.dropped());
  PutJsonKey(stdout, "error");
  if (error == nullptr) {
    (void)std::fputs("null", stdout);
  } else {
    PutJsonString(stdout, error);
  }
  (void)std::fputs("}\n", stdout);
}

// Ends a run that wrote nothing: `message` about `path` on stderr, the
// summary, and `status`.
int Fail(const Arguments& args, int status, const char* path, const char* message) {
  (void)std::fprintf(stderr, "%s: %s: %s\n", PROGRAM_NAME, path, message);
  // The summary goes out before standard output is checked, so a failure to write it counts too: a
  // refusal that would end with 1 then ends with 2.
  PrintSummary(args, false, message);
  return StandardOutputWritten(TEXT) ? status : EXIT_FAILED;
}

// INPUT into the model: its bytes (the head alone for D88), the content
// check, the format's reader. Returns -1, or the status to end with.
int ReadInput(Arguments& args) {
  FILE* file = std::fopen(args.input, "rb");
  if (file == nullptr) {
    return Fail(args, EXIT_FAILED, args.input, std::strerror(errno));
  }
  struct stat info = {};
  if (fstat(fileno(file), &info) != 0) {
    // Saved first, because fclose may change errno.
    const int saved = errno;
    (void)std::fclose(file);
    return Fail(args, EXIT_FAILED, args.input, std::strerror(saved));
  }
  // Opening a directory for reading can succeed, so the type is tested on the open file before
  // anything is read from it.
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    (void)std::fclose(file);
    return Fail(args, EXIT_FAILED, args.input, NotRegularReason(unsigned(info.st_mode & S_IFMT)));
  }
  // The date handed to the writer comes from INPUT's modification time, not from the clock, so
  // converting the same file again gives the same date.
  args.options.date = ImdDateOf(int64_t(info.st_mtime));
  const int64_t size = int64_t(info.st_size);
  // Has to come before the fread, which would otherwise run past input_bytes. A file of exactly 16
  // MiB still passes, and D88 is exempt because only its head is read here.
  if (args.from != DiskFormat::D88 && size > MAX_INPUT_BYTES) {
    (void)std::fclose(file);
    char message[LINE_SIZE];
    (void)std::snprintf(message, sizeof(message),
                        "%lld bytes, more than any %s image d88conv reads (%lld MiB)",
                        static_cast<long long>(size), DiskFormatName(args.from),
                        static_cast<long long>(MAX_INPUT_BYTES >> MIB_SHIFT));
    return Fail(args, EXIT_REFUSED, args.input, message);
  }
  const int64_t wanted =
      args.from == DiskFormat::D88 ? (size < CHECK_HEAD_SIZE ? size : CHECK_HEAD_SIZE) : size;
  const size_t got = std::fread(input_bytes, 1, size_t(wanted), file);
  const bool read_error = std::ferror(file) != 0;
  (void)std::fclose(file);  // opened for reading only: nothing to lose
  // A short read without a stream error means that the file ended before the size fstat gave.
  if (read_error || int64_t(got) != wanted) {
    return Fail(args, EXIT_FAILED, args.input,
                read_error ? std::strerror(errno) : "the file changed while it was read");
  }
  // The content check gets at most CHECK_HEAD_SIZE bytes for any format, with the full size beside
  // them.
  const int64_t head = wanted < CHECK_HEAD_SIZE ? wanted : CHECK_HEAD_SIZE;
  FormatError error = {};
  if (!CheckDiskContent(args.from, input_bytes, head, size, error)) {
    return Fail(args, EXIT_REFUSED, args.input, error.message);
  }
  // Cleared so that an Open that fails without setting errno is reported as EIO and not with a
  // stale reason.
  errno = 0;
  if (args.from == DiskFormat::D88 && !reader.Open(args.input)) {
    return Fail(args, EXIT_FAILED, args.input, std::strerror(errno != 0 ? errno : EIO));
  }
  const bool read =
      ReadDiskImage(args.from, reader, input_bytes, size, args.options, model, losses, error);
  (void)reader.Open(nullptr);
  // The result is kept in `read` so that the reader.Open(nullptr) above runs on success and
  // failure alike.
  if (!read) {
    return Fail(args, EXIT_REFUSED, args.input, error.message);
  }
  return -1;
}

// OUTPUT must be neither INPUT, nor anything but a regular file, nor an
// existing file without --force, nor on Windows a device's name: refused
// before INPUT is read. Returns -1, or the status to end with.
int CheckOutput(const Arguments& args) {
  // An early answer only: OUTPUT may still appear while INPUT is read, so Run handles the same
  // errors again from Open and Commit.
  const OutputTarget target = CheckOutputTarget(args.output, args.input, args.force);
  switch (target.error) {
    case 0:
      return -1;
    case OUTPUT_IS_INPUT:
      return Fail(args, EXIT_REFUSED, args.output, "it is INPUT; not overwritten");
    case OUTPUT_NOT_REGULAR:
      return Fail(args, EXIT_REFUSED, args.output, NotRegularReason(target.type));
    case OUTPUT_DEVICE_NAME:
      return Fail(args, EXIT_REFUSED, args.output, OutputErrorText(target.error));
    // An existing file is a refusal, status 1; errors with no case of their own end with 2.
    case EEXIST:
      return Fail(args, EXIT_REFUSED, args.output, "it exists; --force replaces it");
    default:
      return Fail(args, EXIT_FAILED, args.output, OutputErrorText(target.error));
  }
}

// Checks OUTPUT, reads INPUT into the model, lists the losses, and only then opens, writes and
// commits OUTPUT. Each failing step ends the run through Fail, so there is one message and, with
// --json, one summary.
int Run(Arguments& args) {
  int status = CheckOutput(args);
  if (status >= 0) {
    return status;
  }
  status = ReadInput(args);
  if (status >= 0) {
    return status;
  }
  ListTargetLosses(model, args.to, losses);
  // Only blocking losses stop the run; with --lossy they are still listed but let through.
  const bool refused = losses.blocking() > 0 && !args.lossy;
  if (refused) {
    // Printed before Fail, so that the summary stays the last JSON line.
    PrintLosses(args, false);
    char message[LINE_SIZE];
    (void)std::snprintf(message, sizeof(message),
                        "not written: %s cannot hold %d thing%s INPUT holds (listed); --lossy "
                        "writes it all the same",
                        DiskFormatPhrase(args.to), losses.blocking(),
                        losses.blocking() == 1 ? "" : "s");
    return Fail(args, EXIT_REFUSED, args.output, message);
  }
  // Set up before Open makes the temporary, so that no signal arrives between the two without a
  // handler.
  CatchOutputSignals(SignalEnd::AT_ONCE);
  if (!output.Open(args.output, PROGRAM_NAME, args.input, args.force)) {
    // Saved before PrintLosses, whose output may change errno. The losses are listed as not done,
    // since nothing was written.
    const int saved = errno;
    PrintLosses(args, false);
    switch (saved) {
      case OUTPUT_IS_INPUT:
        return Fail(args, EXIT_REFUSED, args.output, "it is INPUT; not overwritten");
      case EEXIST:
        return Fail(args, EXIT_REFUSED, args.output, "it exists; --force replaces it");
      default:
        return Fail(args, EXIT_FAILED, args.output, OutputErrorText(saved));
    }
  }
  (void)std::setvbuf(output.stream(), output_buffer, _IOFBF, sizeof(output_buffer));
  FormatError error = {};
  // Cleared so that the error path below can tell a reason set during the write from an older one;
  // if none was set it reports EIO.
  errno = 0;
  if (!WriteDiskImage(model, args.to, args.options, output.stream(), error)) {
    // A write that failed is the system's; anything else is the model's
    // shape, which the target has no form for.
    const bool io = std::ferror(output.stream()) != 0;
    // Taken, like `io`, before Discard, which may change errno and ends the use of the stream.
    const int saved = errno;
    output.Discard();
    PrintLosses(args, false);
    if (io) {
      return Fail(args, EXIT_FAILED, args.output, std::strerror(saved != 0 ? saved : EIO));
    }
    return Fail(args, EXIT_REFUSED, args.output, error.message);
  }
  // A file that appeared at OUTPUT during the write shows up here as EEXIST and is a refusal like
  // the earlier ones; other failures end with 2.
  if (!output.Commit()) {
    const int saved = errno;
    PrintLosses(args, false);
    return Fail(args, saved == EEXIST ? EXIT_REFUSED : EXIT_FAILED, args.output,
                saved == EEXIST ? "it exists; --force replaces it" : OutputErrorText(saved));
  }
  // Only after Commit has succeeded, so "lost" and "written" are never said of an output that is
  // not in place.
  PrintLosses(args, true);
  PrintSummary(args, true, nullptr);
  // OUTPUT stays in place even if the list could not be written, but the exit status is then 2.
  return StandardOutputWritten(TEXT) ? EXIT_WRITTEN : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  (void)ClaimStandardStreams();
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  // Includes status 0, for instance after --help; text that could not be written to standard
  // output turns it into 2.
  if (status >= 0) {
    return StandardOutputWritten(TEXT) ? status : EXIT_FAILED;
  }
  return Run(args);
}
