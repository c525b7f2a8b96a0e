// The command line's names in UTF-8, for d88fs's commands that take names
// on a disk.
#include "command_names.h"

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

const char* given_arguments[MAX_ARGUMENTS];  // argv's strings, before getopt reorders them
const char* utf8_arguments[MAX_ARGUMENTS];   // the same in UTF-8, or null
int32_t given_count = 0;

#if defined(_WIN32)
// A command line is at most 32767 UTF-16 units, each 3 UTF-8 bytes at most.
constexpr int32_t WIDE_UNITS = 32768;
constexpr int32_t UTF8_BYTES = 3 * WIDE_UNITS + MAX_ARGUMENTS;
char utf8_bytes[UTF8_BYTES];
wchar_t wide_argument[WIDE_UNITS];

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// Puts `c` after wide_argument's `*length` units, while there is room.
void PutWide(wchar_t c, int32_t* length) {
  if (*length < WIDE_UNITS - 1) {
    wide_argument[(*length)++] = c;
  }
}

// The program's name, first: it ends at its closing quote or first blank.
// Returns where the name ends.
const wchar_t* ReadProgramName(const wchar_t* at, int32_t* length) {
  const bool opens = *at == L'"';
  at += opens ? 1 : 0;
  while (*at != L'\0' && (opens ? *at != L'"' : !IsBlank(*at))) {
    PutWide(*at++, length);
  }
  return at + (*at == L'"' ? 1 : 0);
}

// An argument after the name, as the C runtime reads it: blanks end it
// outside quotes; 2n backslashes and a quote give n backslashes and open or
// close the quotes, 2n + 1 give n and a quote; "" within quotes a quote.
// Returns where the argument ends.
const wchar_t* ReadArgument(const wchar_t* at, int32_t* length) {
  bool quoted = false;
  while (*at != L'\0' && (quoted || !IsBlank(*at))) {
    int32_t backslashes = 0;
    while (at[backslashes] == L'\\') {
      ++backslashes;
    }
    at += backslashes;
    const bool before_quote = *at == L'"';
    for (int32_t i = 0; i < (before_quote ? backslashes / 2 : backslashes); ++i) {
      PutWide(L'\\', length);
    }
    if (!before_quote) {
      if (backslashes == 0) {
        PutWide(*at++, length);
      }
    } else if (backslashes % 2 == 1) {
      PutWide(*at++, length);
    } else if (quoted && at[1] == L'"') {
      PutWide(L'"', length);
      at += 2;
    } else {
      quoted = !quoted;
      ++at;
    }
  }
  return at;
}

// Keeps wide_argument's `length` units in UTF-8 as argument `index`; false
// when they do not convert or find no room.
bool KeepUtf8(int32_t length, int32_t index, int32_t* used) {
  const int room = UTF8_BYTES - *used;
  if (room < 1) {
    return false;
  }
  const int bytes = room > 1 ? WideCharToMultiByte(CP_UTF8, 0, wide_argument, length,
                                                   utf8_bytes + *used, room - 1, nullptr, nullptr)
                             : 0;
  if (bytes == 0 && length > 0) {
    return false;
  }
  utf8_bytes[*used + bytes] = '\0';
  utf8_arguments[index] = utf8_bytes + *used;
  *used += bytes + 1;
  return true;
}

// Splits the wide command line as the C runtime splits argv; the count of
// arguments, or -1 when one does not convert.
int32_t SplitWideCommandLine() {
  const wchar_t* at = GetCommandLineW();
  int32_t count = 0;
  int32_t used = 0;
  while (at != nullptr && count < MAX_ARGUMENTS) {
    while (count > 0 && IsBlank(*at)) {
      ++at;
    }
    if (*at == L'\0') {
      break;
    }
    int32_t length = 0;
    at = count == 0 ? ReadProgramName(at, &length) : ReadArgument(at, &length);
    if (!KeepUtf8(length, count, &used)) {
      return -1;
    }
    ++count;
  }
  return count;
}
#endif

}  // namespace

void KeepArguments(int argc, char** argv) {
  given_count = argc < MAX_ARGUMENTS ? argc : MAX_ARGUMENTS;
  for (int32_t i = 0; i < given_count; ++i) {
    given_arguments[i] = argv[i];
    utf8_arguments[i] = nullptr;
  }
#if defined(_WIN32)
  if (SplitWideCommandLine() != given_count) {
    for (int32_t i = 0; i < given_count; ++i) {
      utf8_arguments[i] = nullptr;
    }
  }
#endif
}

const char* NameText(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  // Only Windows keeps UTF-8 forms; elsewhere no argument has one, and no
  // argument's length is measured.
  for (int32_t i = 0; i < given_count; ++i) {
    const char* given = given_arguments[i];
    if (utf8_arguments[i] == nullptr || text < given || text > given + std::strlen(given)) {
      continue;
    }
    // The part before `text` ("--as=") is ASCII, the same in both.
    const size_t offset = size_t(text - given);
    if (std::strlen(utf8_arguments[i]) >= offset &&
        std::memcmp(utf8_arguments[i], given, offset) == 0) {
      return utf8_arguments[i] + offset;
    }
  }
  return text;
}
