#include "tool_startup.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codeset.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>
#endif

namespace {

constexpr int32_t DECIMAL_BASE = 10;
// Room for "-", one character of up to four bytes, and the NUL.
constexpr int SHORT_OPTION_SIZE = 6;
constexpr int UTF8_MAX_BYTES = 4;

// Writes the unknown short option `code` after the "-" in `name`. getopt
// keeps each byte of an option in a char, which is signed: a byte past ASCII
// gives a negative code, and is the first of a character whose other bytes
// getopt has not read yet. They are taken from the argument it is reading,
// argv[optind] while bytes of it remain, so that -é is named whole.
void NameShortOption(int argc, char** argv, int code, char* name) {
  const char byte = char(code);
  name[1] = byte;
  int length = 1;
  const char* argument = optind < argc ? argv[optind] : nullptr;
  const char* at = code < 0 && argument != nullptr && argument[0] == '-'
                       ? std::strchr(argument + 1, byte)
                       : nullptr;
  constexpr unsigned CONTINUATION_MASK = 0xC0;
  constexpr unsigned CONTINUATION = 0x80;
  while (at != nullptr && length < UTF8_MAX_BYTES &&
         (unsigned(uint8_t(at[length])) & CONTINUATION_MASK) == CONTINUATION) {
    name[1 + length] = at[length];
    length += 1;
  }
  name[1 + length] = '\0';
}

}  // namespace

bool ClaimStandardStreams() {
#if defined(_WIN32)
  // -1: no handle; -2: no stream was ever attached to it.
  const intptr_t handle = _get_osfhandle(1);
  return handle != -1 && handle != -2;
#else
  bool output_open = true;
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    output_open = output_open && fd != STDOUT_FILENO;
    // Opened for reading: a write through it fails with EBADF, as it did.
    const int plug = open("/dev/null", O_RDONLY);
    if (plug >= 0 && plug != fd) {
      (void)dup2(plug, fd);
      (void)close(plug);
    }
  }
  return output_open;
#endif
}

bool ConsoleDecodesUtf8() {
#if defined(_WIN32)
  return GetConsoleOutputCP() == CP_UTF8;
#else
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    // A locale the system lacks (en_US.UTF-8 where only C.UTF-8 is
    // installed): the console still decodes what its name says.
    return StatedCodesetIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  }
  return CodesetIsUtf8(nl_langinfo(CODESET));
#endif
}

const char* InvokedName(int argc, char** argv, const char* fallback) {
  const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
  return named ? argv[0] : fallback;
}

int ShowHelp(const ToolText& text) {
  (void)std::fputs(text.usage, stdout);
  (void)std::fputs(text.help, stdout);
  return 0;
}

int ShowVersion(const ToolText& text) {
  (void)std::printf("%s %s\n", text.name, text.version);
  return 0;
}

int UsageError(const ToolText& text, const char* what, const char* argument) {
  (void)std::fprintf(stderr, "%s: %s%s\n%s", text.name, what, argument, text.usage);
  return EXIT_USAGE_ERROR;
}

int AnswerCommonOption(const ToolText& text, int code, int argc, char** argv,
                       const char* missing_argument) {
  switch (code) {
    case 'h':
    case OPTION_HELP:
      return ShowHelp(text);
    case OPTION_VERSION:
      return ShowVersion(text);
    case ':':
      return UsageError(text, missing_argument, "");
    default: {
      // An unknown short option is in optopt; a long one (optopt 0), or one
      // given an argument it takes none of (its code), is the argument just
      // read.
      const bool is_short = optopt != 0 && optopt < FIRST_LONG_OPTION;
      if (!is_short) {
        return UsageError(text, "unknown option ", argv[optind - 1]);
      }
      char short_option[SHORT_OPTION_SIZE] = {'-'};
      NameShortOption(argc, argv, optopt, short_option);
      return UsageError(text, "unknown option ", short_option);
    }
  }
}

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

int ReadDiskOption(const ToolText& text, const char* argument, const char** disk_text,
                   int32_t* disk) {
  if (*disk_text != nullptr) {
    return UsageError(text, "--disk given twice", "");
  }
  *disk_text = argument;
  if (!ParseIndex(argument, disk)) {
    return UsageError(text, "not a disk index: ", argument);
  }
  return -1;
}

const char* NotRegularReason(unsigned type) {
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

bool StandardOutputWritten(const ToolText& text) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return true;
  }
  const char* reason = errno != 0 ? std::strerror(errno) : "write error";
  (void)std::fprintf(stderr, "%s: cannot write standard output: %s\n", text.name, reason);
  return false;
}
