/*
 * Answers one question from strings alone, whether a codeset is UTF-8: both public functions
 * narrow their input to the codeset's characters and pass that range to one comparison.
 */
#include "codeset.h"

#include <cstring>
#include <initializer_list>

namespace {

// Compares the codeset between `at` and `end` with "utf8", ignoring case
// and the hyphen.
bool IsUtf8Name(const char* at, const char* end) {
  static const char UTF8[] = "utf8";
  size_t matched = 0;
  for (; at < end; ++at) {
    char letter = *at;
    if (letter == '-') {
      continue;
    }
    if (letter >= 'A' && letter <= 'Z') {
      letter = char(letter - 'A' + 'a');
    }
    // A fifth letter ends here, so "utf88" fails.
    if (matched >= std::strlen(UTF8) || letter != UTF8[matched]) {
      return false;
    }
    matched += 1;
  }
  // A mere prefix such as "utf", or an empty codeset, fails here.
  return matched == std::strlen(UTF8);
}

}  // namespace

bool CodesetIsUtf8(const char* codeset) {
  return codeset != nullptr && IsUtf8Name(codeset, codeset + std::strlen(codeset));
}

bool StatedCodesetIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* locale = nullptr;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    // The first variable that is set and not empty decides alone: LC_ALL "C" with LANG
    // "en_US.UTF-8" gives false.
    if (candidate != nullptr && candidate[0] != '\0') {
      locale = candidate;
      break;
    }
  }
  if (locale == nullptr) {
    return false;
  }
  // language[_territory][.codeset][@modifier]
  const char* dot = std::strchr(locale, '.');
  if (dot == nullptr) {
    return false;
  }
  const char* at = std::strchr(dot, '@');
  return IsUtf8Name(dot + 1, at != nullptr ? at : dot + std::strlen(dot));
}
