// d88fs's commands that write. Each is a small function over the writers
// (fs_write.h), as mtools keeps a verb a program over one library:
//   format  FormatFsImage into a new IMAGE;
//   put     PutFsFile for each FILE;
//   rm      RemoveFsFile for each PATH;
//   mkdir   MakeFsDirectory;
//   boot    WriteFsBoot.
// The last four read IMAGE whole into memory (FsImage), make every change
// there, and only when all of them went on write IMAGE anew through the
// durable output: a temporary beside it, synced, renamed over it, its mode
// kept. A refusal, a failed read, a full disk or a signal leaves IMAGE as it
// was and no temporary behind. Only the sectors a change needs differ: the
// image is saved as held, byte for byte, but for the sectors written.
#include "write_commands.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "command_names.h"
#include "cp932.h"
#include "d88_file.h"
#include "durable_output.h"
#include "file_system.h"
#include "fs_write.h"
#include "tool_startup.h"

namespace {

constexpr char PROGRAM_NAME[] = "d88fs";

// Exit statuses: written; refused, with IMAGE as it was; a usage error, or
// an image that could not be read or written.
constexpr int EXIT_WRITTEN = 0;
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_FAILED = 2;

enum class Command { FORMAT, PUT, REMOVE, MAKE_DIRECTORY, BOOT };

// The options, a bit each, so that a command says which it takes.
enum OptionBit : uint32_t {
  TAKES_DISK = 1U << 0,
  TAKES_TO = 1U << 1,
  TAKES_AS = 1U << 2,
  TAKES_TYPE = 1U << 3,
  TAKES_LOAD = 1U << 4,
  TAKES_EXEC = 1U << 5,
  TAKES_FORCE = 1U << 6,
  TAKES_NAME = 1U << 7,
  TAKES_FS = 1U << 8,
  TAKES_IPL = 1U << 9,
};

struct CommandForm {
  const char* name;
  Command command;
  uint32_t options;
  int32_t operands;  // at least; put and rm take more
  bool more;         // more operands than `operands` may follow
};

constexpr CommandForm COMMANDS[] = {
    {"format", Command::FORMAT, TAKES_FS | TAKES_NAME | TAKES_FORCE, 1, false},
    {"put", Command::PUT,
     TAKES_DISK | TAKES_TO | TAKES_AS | TAKES_TYPE | TAKES_LOAD | TAKES_EXEC | TAKES_FORCE, 2,
     true},
    {"rm", Command::REMOVE, TAKES_DISK, 2, true},
    {"mkdir", Command::MAKE_DIRECTORY, TAKES_DISK, 2, false},
    {"boot", Command::BOOT, TAKES_DISK | TAKES_IPL | TAKES_NAME | TAKES_LOAD | TAKES_EXEC, 2,
     false},
};

struct Arguments {
  const CommandForm* form;
  uint32_t given;
  int32_t disk;
  const char* to;
  const char* as;
  FsPutType type;
  int32_t load;
  int32_t exec;
  bool force;
  const char* name;
  FsFormatKind kind;
  bool x1_ipl;
  const char* image;
  char** operands;  // after IMAGE
  int32_t operand_count;
};

// Large: static. One image, one reader, one FILE's bytes at a time.
D88File reader;
FsImage image;
FsVolume volume;
uint8_t file_bytes[FsImage::MAX_BYTES];
OutputFile output;
constexpr int32_t OUTPUT_BUFFER_SIZE = 1 << 16;
char output_buffer[OUTPUT_BUFFER_SIZE];

// --- Arguments ------------------------------------------------------------

const CommandForm* FindCommand(const char* name) {
  for (const CommandForm& form : COMMANDS) {
    if (std::strcmp(form.name, name) == 0) {
      return &form;
    }
  }
  return nullptr;
}

// An address: 0x and hex digits, or decimal digits; 0 to 0xFFFF.
bool ParseAddress(const char* text, int32_t* address) {
  constexpr int32_t HEX = 16;
  constexpr int32_t DECIMAL = 10;
  constexpr int32_t LAST_ADDRESS = 0xFFFF;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  int32_t value = 0;
  if (digits[0] == '\0') {
    return false;
  }
  for (const char* at = digits; *at != '\0'; ++at) {
    int32_t digit = -1;
    if (*at >= '0' && *at <= '9') {
      digit = *at - '0';
    } else if (hex && *at >= 'a' && *at <= 'f') {
      digit = *at - 'a' + DECIMAL;
    } else if (hex && *at >= 'A' && *at <= 'F') {
      digit = *at - 'A' + DECIMAL;
    }
    if (digit < 0) {
      return false;
    }
    value = value * (hex ? HEX : DECIMAL) + digit;
    if (value > LAST_ADDRESS) {
      return false;
    }
  }
  *address = value;
  return true;
}

bool ParseType(const char* text, FsPutType* type) {
  for (int32_t i = 0; i <= int32_t(FsPutType::MACHINE); ++i) {
    if (std::strcmp(text, FsPutTypeName(FsPutType(i))) == 0) {
      *type = FsPutType(i);
      return true;
    }
  }
  return false;
}

// The option's own check of its argument; the usage error's words when it
// fails, else null.
const char* TakeOption(int code, const char* argument, Arguments& args) {
  switch (code) {
    case TAKES_DISK:
      return ParseIndex(argument, &args.disk) && args.disk < D88File::MAX_DISKS
                 ? nullptr
                 : "--disk takes a disk number, not ";
    case TAKES_TO:
      args.to = argument;
      return nullptr;
    case TAKES_AS:
      args.as = argument;
      return argument[0] != '\0' ? nullptr : "--as takes a name, not an empty one";
    case TAKES_TYPE:
      return ParseType(argument, &args.type) ? nullptr
                                             : "--type is data, ascii, basic or machine, not ";
    case TAKES_LOAD:
      return ParseAddress(argument, &args.load) ? nullptr
                                                : "--load takes an address 0 to 0xFFFF, not ";
    case TAKES_EXEC:
      return ParseAddress(argument, &args.exec) ? nullptr
                                                : "--exec takes an address 0 to 0xFFFF, not ";
    case TAKES_FORCE:
      args.force = true;
      return nullptr;
    case TAKES_NAME:
      args.name = argument;
      return nullptr;
    case TAKES_FS:
      return FindFsFormatKind(argument, &args.kind) ? nullptr : "no such kind of disk: ";
    case TAKES_IPL:
      args.x1_ipl = std::strcmp(argument, "x1") == 0;
      return args.x1_ipl ? nullptr : "--ipl takes x1, not ";
    default:
      return "unknown option ";
  }
}

// The operands' count and the options that bind them. Returns -1, or the
// exit status of a usage error said.
int CheckOperands(const ToolText& text, int32_t operands, const Arguments& args) {
  if (operands < args.form->operands || (!args.form->more && operands > args.form->operands)) {
    return UsageError(
        text, operands < args.form->operands ? "too few operands for " : "too many operands for ",
        args.form->name);
  }
  if (args.form->command == Command::FORMAT && (args.given & TAKES_FS) == 0) {
    return UsageError(text, "format needs --fs=KIND", "");
  }
  if ((args.given & TAKES_AS) != 0 && operands != 2) {
    return UsageError(text, "--as names one FILE only", "");
  }
  return -1;
}

// Reads the command's options and operands. Returns -1, or the exit status
// of a usage error said (or of --help and --version).
int ParseArguments(const ToolText& text, int argc, char** argv, Arguments& args) {
  static const option LONG_OPTIONS[] = {
      {"disk", required_argument, nullptr, TAKES_DISK},
      {"to", required_argument, nullptr, TAKES_TO},
      {"as", required_argument, nullptr, TAKES_AS},
      {"type", required_argument, nullptr, TAKES_TYPE},
      {"load", required_argument, nullptr, TAKES_LOAD},
      {"exec", required_argument, nullptr, TAKES_EXEC},
      {"force", no_argument, nullptr, TAKES_FORCE},
      {"name", required_argument, nullptr, TAKES_NAME},
      {"fs", required_argument, nullptr, TAKES_FS},
      {"ipl", required_argument, nullptr, TAKES_IPL},
      {"help", no_argument, nullptr, OPTION_HELP},
      {"version", no_argument, nullptr, OPTION_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  // Options after the command: getopt sees argv[1] as the program's name,
  // and takes them before or after the operands.
  opterr = 0;
  optind = 1;
  const int count = argc - 1;
  char** words = argv + 1;
  for (;;) {
    const int code = getopt_long(count, words, ":h", LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    if (code == 'h' || code == OPTION_HELP || code == OPTION_VERSION || code == ':' ||
        code == '?') {
      return AnswerCommonOption(text, code, count, words, "an option needs its argument");
    }
    const uint32_t bit = uint32_t(code);
    if ((args.form->options & bit) == 0) {
      return UsageError(text, "the option is not one of this command's: ", words[optind - 1]);
    }
    if ((args.given & bit) != 0) {
      return UsageError(text, "an option given twice: ", words[optind - 1]);
    }
    args.given |= bit;
    const char* refusal = TakeOption(code, optarg != nullptr ? optarg : "", args);
    if (refusal != nullptr) {
      return UsageError(text, refusal, optarg != nullptr ? optarg : "");
    }
  }
  const int32_t operands = int32_t(count - optind);
  const int usage = CheckOperands(text, operands, args);
  if (usage >= 0) {
    return usage;
  }
  args.image = words[optind];
  args.operands = words + optind + 1;
  args.operand_count = operands - 1;
  return -1;
}

// --- Dates ----------------------------------------------------------------

// SOURCE_DATE_EPOCH, when set: a build's fixed time, so that it writes the
// same image twice. False, said, when it is set but no number of seconds.
bool SourceDateEpoch(bool* set, time_t* when) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  *set = text != nullptr;
  if (text == nullptr) {
    return true;
  }
  constexpr int DECIMAL = 10;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, DECIMAL);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0) {
    (void)std::fprintf(stderr, "%s: SOURCE_DATE_EPOCH is no number of seconds: %s\n", PROGRAM_NAME,
                       text);
    return false;
  }
  *when = time_t(value);
  return true;
}

// A time as an entry's date: SOURCE_DATE_EPOCH in UTC, as reproducible
// builds read it; a file's own time in local time, as DOS kept its clock.
FsDate MakeDate(time_t when, bool utc) {
  constexpr int TM_YEAR_BASE = 1900;
  FsDate date = {-1, -1, -1, -1, -1, -1};
  const std::tm* parts = utc ? std::gmtime(&when) : std::localtime(&when);
  if (parts == nullptr) {
    return date;
  }
  date.year = int16_t(parts->tm_year + TM_YEAR_BASE);
  date.month = int8_t(parts->tm_mon + 1);
  date.day = int8_t(parts->tm_mday);
  date.hour = int8_t(parts->tm_hour);
  date.minute = int8_t(parts->tm_min);
  // A leap second is kept as the minute's last.
  constexpr int LAST_SECOND = 59;
  date.second = int8_t(parts->tm_sec <= LAST_SECOND ? parts->tm_sec : LAST_SECOND);
  return date;
}

// --- The image ------------------------------------------------------------

// Opens IMAGE, selects the disk and holds every byte of the file. Returns
// -1, or the exit status of what went wrong (said).
int LoadImage(const Arguments& args) {
  struct stat info = {};
  const char* refusal = StatRegularFile(args.image, &info);
  if (refusal != nullptr) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, args.image, refusal);
    return EXIT_FAILED;
  }
  errno = 0;
  if (!reader.Open(args.image)) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, args.image,
                       errno != 0 ? std::strerror(errno) : "cannot be read");
    return EXIT_FAILED;
  }
  if (reader.GetDiskCount() == 0) {
    (void)std::fprintf(stderr, "%s: %s: no disk in it: not a D88 image\n", PROGRAM_NAME,
                       args.image);
    return EXIT_REFUSED;
  }
  const int32_t disk = (args.given & TAKES_DISK) != 0 ? args.disk : 0;
  if (disk >= reader.GetDiskCount()) {
    (void)std::fprintf(stderr, "%s: %s: no disk %d (the image holds %d)\n", PROGRAM_NAME,
                       args.image, int(disk), int(reader.GetDiskCount()));
    return EXIT_REFUSED;
  }
  (void)reader.SelectDisk(disk);
  if (reader.ReadFileSize() > FsImage::MAX_BYTES) {
    constexpr int MIB_SHIFT = 20;
    (void)std::fprintf(stderr, "%s: %s: larger than the %d MiB an image may hold to be written\n",
                       PROGRAM_NAME, args.image, int(FsImage::MAX_BYTES >> MIB_SHIFT));
    return EXIT_REFUSED;
  }
  if (!image.Load(reader)) {
    (void)std::fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM_NAME, args.image,
                       errno != 0 ? std::strerror(errno) : "cannot be read whole");
    return EXIT_FAILED;
  }
  DetectFileSystem(reader, volume);
  return -1;
}

// Writes the image as held over IMAGE through its temporary. Returns the
// exit status.
int SaveImage(const char* path) {
  // IMAGE is closed while its temporary is made, as Windows lets no one
  // make ready to replace a file that is open (this reader included), and
  // opened again for its bytes, which are streamed with the sectors written
  // in their places. It must still be the file read: the same size, the
  // disk where it was.
  const int32_t disk = reader.GetCurrentDisk();
  const int32_t disk_offset = reader.GetDiskOffset(disk);
  (void)reader.Open(nullptr);
  if (!output.Open(path, PROGRAM_NAME, nullptr, true)) {
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path,
                       OutputErrorText(errno));
    return EXIT_FAILED;
  }
  if (!reader.Open(path) || !reader.SelectDisk(disk) || reader.GetDiskOffset(disk) != disk_offset ||
      reader.ReadFileSize() != int64_t(image.size())) {
    output.Discard();
    (void)reader.Open(nullptr);
    (void)std::fprintf(stderr, "%s: cannot write %s: it changed while it was being written\n",
                       PROGRAM_NAME, path);
    return EXIT_FAILED;
  }
  (void)std::setvbuf(output.stream(), output_buffer, _IOFBF, sizeof output_buffer);
  errno = 0;
  const bool saved = image.Save(output.stream());
  const int save_error = errno;
  image.Clear();
  (void)reader.Open(nullptr);
  if (!saved) {
    output.Discard();
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path,
                       save_error != 0 ? OutputErrorText(save_error) : "write error");
    return EXIT_FAILED;
  }
  errno = 0;
  if (!output.Close()) {
    const int error = errno;
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path,
                       error != 0 ? OutputErrorText(error) : "write error");
    return EXIT_FAILED;
  }
  if (!output.Commit()) {
    const int error = errno;
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path,
                       OutputErrorText(error));
    return EXIT_FAILED;
  }
  return EXIT_WRITTEN;
}

// Says a refusal of the library: "d88fs: IMAGE: WHAT: MESSAGE".
int Refused(const char* image_path, const char* what, const FsWriteResult& result) {
  (void)std::fprintf(stderr, "%s: %s: %s: %s\n", PROGRAM_NAME, image_path, what, result.message);
  return EXIT_REFUSED;
}

// The last part of a path, as the name a file is put under.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* at = path; *at != '\0'; ++at) {
#if defined(_WIN32)
    if (*at == '\\') {
      base = at + 1;
    }
#endif
    if (*at == '/') {
      base = at + 1;
    }
  }
  return base;
}

// Reads FILE whole into file_bytes; its size, or -1 (said, with the exit
// status in *status).
int64_t ReadInput(const char* path, time_t* modified, int* status) {
  *status = EXIT_FAILED;
  struct stat info = {};
  const char* refusal = StatRegularFile(path, &info);
  if (refusal != nullptr) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, path, refusal);
    return -1;
  }
  *modified = info.st_mtime;
  if (info.st_size > FsImage::MAX_BYTES) {
    (void)std::fprintf(stderr, "%s: %s: larger than any disk holds\n", PROGRAM_NAME, path);
    *status = EXIT_REFUSED;
    return -1;
  }
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, path,
                       std::strerror(errno));
    return -1;
  }
  // One byte more than the room shows a file that grew past it.
  const size_t got = std::fread(file_bytes, 1, sizeof file_bytes, in);
  const bool failed = std::ferror(in) != 0;
  const int error = errno;
  (void)std::fclose(in);
  if (failed) {
    (void)std::fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM_NAME, path,
                       std::strerror(error));
    return -1;
  }
  if (got == sizeof file_bytes) {
    (void)std::fprintf(stderr, "%s: %s: larger than any disk holds\n", PROGRAM_NAME, path);
    *status = EXIT_REFUSED;
    return -1;
  }
  *status = EXIT_WRITTEN;
  return int64_t(got);
}

// --- The commands -----------------------------------------------------------

int Format(const Arguments& args) {
  uint8_t name[D88File::DISK_NAME_SIZE + 1] = {};
  int32_t length = 0;
  if (args.name != nullptr) {
    const char* text = NameText(args.name);
    length = EncodeCp932(text, int32_t(std::strlen(text)), name, int32_t(sizeof name));
    if (length < 0 || length > D88File::DISK_NAME_SIZE) {
      (void)std::fprintf(stderr, "%s: %s: disk names are at most 16 bytes of code page 932: %s\n",
                         PROGRAM_NAME, args.image, args.name);
      return EXIT_REFUSED;
    }
  }
  if (!output.Open(args.image, PROGRAM_NAME, nullptr, args.force)) {
    const int error = errno;
    (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.image,
                       error == EEXIST ? "it exists; --force replaces it" : OutputErrorText(error));
    return error == EEXIST ? EXIT_REFUSED : EXIT_FAILED;
  }
  (void)std::setvbuf(output.stream(), output_buffer, _IOFBF, sizeof output_buffer);
  errno = 0;
  const FsWriteResult result = FormatFsImage(args.kind, name, length, output.stream());
  const int error = errno;
  if (result.status != FsWriteStatus::OK) {
    output.Discard();
    if (result.status == FsWriteStatus::IO_ERROR) {
      (void)std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.image,
                         error != 0 ? OutputErrorText(error) : "write error");
      return EXIT_FAILED;
    }
    return Refused(args.image, FsFormatKindName(args.kind), result);
  }
  if (!output.Commit()) {
    const int commit_error = errno;
    (void)std::fprintf(
        stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, args.image,
        commit_error == EEXIST ? "it exists; --force replaces it" : OutputErrorText(commit_error));
    return commit_error == EEXIST ? EXIT_REFUSED : EXIT_FAILED;
  }
  return EXIT_WRITTEN;
}

int Put(const Arguments& args) {
  bool fixed = false;
  time_t epoch = 0;
  if (!SourceDateEpoch(&fixed, &epoch)) {
    return EXIT_FAILED;
  }
  for (int32_t i = 0; i < args.operand_count; ++i) {
    const char* file = args.operands[i];
    time_t modified = 0;
    int status = EXIT_WRITTEN;
    const int64_t size = ReadInput(file, &modified, &status);
    if (size < 0) {
      return status;
    }
    FsPutRequest request = {};
    request.directory = NameText(args.to);
    request.name = args.as != nullptr ? NameText(args.as) : BaseName(NameText(file));
    request.type = args.type;
    request.load_address = args.load;
    request.exec_address = args.exec;
    request.date = MakeDate(fixed ? epoch : modified, fixed);
    request.replace = args.force;
    const FsWriteResult result = PutFsFile(image, volume, request, file_bytes, size);
    if (result.status != FsWriteStatus::OK) {
      // Named as it would lie on the disk.
      char target[FS_MAX_PATH_SIZE + FS_NAME_SIZE];
      const bool in_folder = args.to != nullptr && args.to[0] != '\0';
      (void)std::snprintf(target, sizeof target, "%s%s%s", in_folder ? args.to : "",
                          in_folder ? "/" : "", request.name);
      return Refused(args.image, target, result);
    }
  }
  return SaveImage(args.image);
}

int Remove(const Arguments& args) {
  for (int32_t i = 0; i < args.operand_count; ++i) {
    const FsWriteResult result = RemoveFsFile(image, volume, NameText(args.operands[i]));
    if (result.status != FsWriteStatus::OK) {
      return Refused(args.image, NameText(args.operands[i]), result);
    }
  }
  return SaveImage(args.image);
}

int MakeDirectory(const Arguments& args) {
  bool fixed = false;
  time_t epoch = 0;
  if (!SourceDateEpoch(&fixed, &epoch)) {
    return EXIT_FAILED;
  }
  const FsDate date = MakeDate(fixed ? epoch : std::time(nullptr), fixed);
  const FsWriteResult result = MakeFsDirectory(image, volume, NameText(args.operands[0]), date);
  if (result.status != FsWriteStatus::OK) {
    return Refused(args.image, NameText(args.operands[0]), result);
  }
  return SaveImage(args.image);
}

int Boot(const Arguments& args) {
  const char* file = args.operands[0];
  time_t modified = 0;
  int status = EXIT_WRITTEN;
  const int64_t size = ReadInput(file, &modified, &status);
  if (size < 0) {
    return status;
  }
  FsBootRequest request = {};
  request.x1_ipl = args.x1_ipl;
  request.name = args.name != nullptr ? NameText(args.name) : BaseName(NameText(file));
  request.load_address = args.load;
  request.exec_address = args.exec;
  const FsWriteResult result = WriteFsBoot(image, volume, request, file_bytes, size);
  if (result.status != FsWriteStatus::OK) {
    return Refused(args.image, file, result);
  }
  return SaveImage(args.image);
}

}  // namespace

int RunWriteCommand(const ToolText& text, int argc, char** argv) {
  const CommandForm* form = argc >= 2 ? FindCommand(argv[1]) : nullptr;
  if (form == nullptr) {
    return -1;
  }
  KeepArguments(argc, argv);
  Arguments args = {};
  args.form = form;
  args.load = -1;
  args.exec = -1;
  args.type = FsPutType::DATA;
  const int usage = ParseArguments(text, argc, argv, args);
  if (usage >= 0) {
    return usage;
  }
  // A signal removes the temporary and ends the run: IMAGE stays as it was.
  CatchOutputSignals(SignalEnd::AT_ONCE);
  if (form->command == Command::FORMAT) {
    return Format(args);
  }
  const int loaded = LoadImage(args);
  if (loaded >= 0) {
    return loaded;
  }
  switch (form->command) {
    case Command::PUT:
      return Put(args);
    case Command::REMOVE:
      return Remove(args);
    case Command::MAKE_DIRECTORY:
      return MakeDirectory(args);
    case Command::BOOT:
      return Boot(args);
    case Command::FORMAT:
      break;
  }
  return EXIT_FAILED;
}
