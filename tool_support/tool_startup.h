// What every tool's main does around its own work, written once: the
// standard streams made safe before any file is opened, the console's code
// page, --help and --version, the usage errors ("PROGRAM: WHAT" and the
// usage lines on stderr, exit status 2), the disk index and the reasons a
// file that is not a regular file is refused.
#pragma once

#include <cstdint>

// The texts a tool shows of itself.
struct ToolText {
  const char* name;     // starts each of its messages
  const char* usage;    // the usage lines, each ended by a newline
  const char* help;     // what --help prints after the usage lines
  const char* version;  // the project's version
};

// The exit status of a usage error, in every tool but d88extract.
constexpr int EXIT_USAGE_ERROR = 2;

// getopt_long's codes: a tool's own long options take codes from
// FIRST_LONG_OPTION on, above any byte, so that optopt tells an unknown
// short option from a long one; --help and --version take these two.
constexpr int FIRST_LONG_OPTION = 0x100;
constexpr int OPTION_HELP = 0x1000;
constexpr int OPTION_VERSION = 0x1001;

// Makes descriptors 1 and 2, when the process was started with them closed,
// name a file that refuses every write (/dev/null opened for reading only):
// a write to stdout or stderr fails as it would on a closed descriptor
// (EBADF), and no file the tool opens later takes their place, where the
// log or a message would be written into it. Returns whether standard
// output was open.
bool ClaimStandardStreams();

// Whether the console decodes UTF-8, so that names are shown decoded: on
// Windows its output code page, elsewhere the locale's codeset (set here
// for character types from the environment), or the codeset that a locale
// the system lacks names.
bool ConsoleDecodesUtf8();

// The name to show in a usage line: argv[0], or `fallback` when the
// argument list is empty (argc 0, or argv[0] "" as newer kernels supply).
const char* InvokedName(int argc, char** argv, const char* fallback);

// --help: the usage lines and the help, on stdout. Returns 0.
int ShowHelp(const ToolText& text);

// --version: "NAME VERSION", on stdout. Returns 0.
int ShowVersion(const ToolText& text);

// "NAME: WHAT ARGUMENT" and the usage lines, on stderr. Returns
// EXIT_USAGE_ERROR.
int UsageError(const ToolText& text, const char* what, const char* argument);

// Answers getopt_long's `code` when it is none of the tool's own options:
// --help and -h, --version, an option's missing argument (':', said with
// `missing_argument`), or else an unknown option. Returns the exit status
// to end with.
int AnswerCommonOption(const ToolText& text, int code, int argc, char** argv,
                       const char* missing_argument);

// A disk index: decimal digits only. Values past any disk saturate at
// INT32_MAX, which no image holds (at most 64 disks): `--disk 4294967296`
// is a disk past the last, not disk 0.
bool ParseIndex(const char* text, int32_t* value);

// --disk N, as d88info and d88fix take it: `argument` into `disk` and, as
// given, into `disk_text` (null until then). Returns -1, or the exit status
// of the usage error said (given twice, not a disk index).
int ReadDiskOption(const ToolText& text, const char* argument, const char** disk_text,
                   int32_t* disk);

// Why a file of type `type` (st_mode & S_IFMT), not a regular file, is
// refused: a FIFO would wait for ever for a writer, a terminal for its
// line, and a tape would move.
const char* NotRegularReason(unsigned type);

// Flushes stdout; false, said on stderr ("NAME: cannot write standard
// output: REASON"), when what it was given cannot be written.
bool StandardOutputWritten(const ToolText& text);
