#include "path_match.h"

#include <cstddef>

namespace {

// A name of a path: `length` bytes at `text`.
struct Name {
  const char* text;
  int32_t length;
};

// The next name of `path` from `*at` on, skipping slashes; false at the end.
bool NextName(const char*& at, Name* name) {
  while (*at == '/') {
    ++at;
  }
  if (*at == '\0') {
    return false;
  }
  const char* start = at;
  while (*at != '\0' && *at != '/') {
    ++at;
  }
  name->text = start;
  name->length = int32_t(at - start);
  return true;
}

// The bytes of the UTF-8 character that starts with `lead` (1 for a byte
// that starts none, which then stands for itself).
int32_t CharBytes(uint8_t lead) {
  constexpr uint8_t TWO = 0xC0;
  constexpr uint8_t THREE = 0xE0;
  constexpr uint8_t FOUR = 0xF0;
  constexpr uint8_t PAST = 0xF8;
  if (lead >= FOUR && lead < PAST) {
    return 4;
  }
  if (lead >= THREE) {
    return lead < FOUR ? 3 : 1;
  }
  return lead >= TWO ? 2 : 1;
}

uint8_t Fold(uint8_t byte, bool fold_case) {
  return fold_case && byte >= 'a' && byte <= 'z' ? uint8_t(byte - 'a' + 'A') : byte;
}

// Whether the character of `pattern` at `p` (not a pattern character) is
// the character of `name` at `n`; `*bytes` gets its length.
bool SameChar(const Name& pattern, int32_t p, const Name& name, int32_t n, bool fold_case,
              int32_t* bytes) {
  const int32_t length = CharBytes(uint8_t(pattern.text[p]));
  *bytes = length;
  if (p + length > pattern.length || n + length > name.length) {
    return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    if (Fold(uint8_t(pattern.text[p + i]), fold_case) !=
        Fold(uint8_t(name.text[n + i]), fold_case)) {
      return false;
    }
  }
  return true;
}

// Whether the pattern name matches the name whole: '*' any run of
// characters, '?' one. The last '*' seen is where a mismatch goes back to,
// taking one more character into it: each step moves on in the name or
// the pattern, so the match ends after at most their lengths multiplied.
bool MatchName(const Name& pattern, const Name& name, bool fold_case) {
  int32_t p = 0;
  int32_t n = 0;
  int32_t star = -1;      // in the pattern, just past the last '*'
  int32_t star_name = 0;  // where in the name that '*' now ends
  while (n < name.length) {
    int32_t bytes = 1;
    if (p < pattern.length && pattern.text[p] == '*') {
      star = ++p;
      star_name = n;
      continue;
    }
    if (p < pattern.length && pattern.text[p] == '?') {
      ++p;
      n += CharBytes(uint8_t(name.text[n]));
      continue;
    }
    if (p < pattern.length && SameChar(pattern, p, name, n, fold_case, &bytes)) {
      p += bytes;
      n += bytes;
      continue;
    }
    if (star < 0) {
      return false;
    }
    star_name += CharBytes(uint8_t(name.text[star_name]));
    p = star;
    n = star_name;
  }
  while (p < pattern.length && pattern.text[p] == '*') {
    ++p;
  }
  return p == pattern.length;
}

}  // namespace

PathMatch MatchTypedPath(const char* typed, const char* path, bool is_folder, bool fold_case) {
  size_t typed_length = 0;
  while (typed[typed_length] != '\0') {
    ++typed_length;
  }
  const bool folder_only = typed_length > 0 && typed[typed_length - 1] == '/';
  const char* pattern_at = typed;
  const char* path_at = path;
  Name pattern = {};
  Name name = {};
  for (;;) {
    const bool more_pattern = NextName(pattern_at, &pattern);
    const bool more_path = NextName(path_at, &name);
    if (!more_pattern) {
      // Every name typed matched: the entry, or a folder above it.
      if (more_path) {
        return PathMatch::BELOW;
      }
      return !folder_only || is_folder ? PathMatch::ENTRY : PathMatch::NONE;
    }
    if (!more_path || !MatchName(pattern, name, fold_case)) {
      return PathMatch::NONE;
    }
  }
}

bool FoldsCase(FsKind kind) {
  return kind == FsKind::FAT12 || kind == FsKind::FAT12_HUMAN68K || kind == FsKind::FAT12_NOBPB;
}
