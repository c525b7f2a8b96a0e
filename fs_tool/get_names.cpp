#include "get_names.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t FNV_OFFSET = 2166136261U;
constexpr uint32_t FNV_PRIME = 16777619U;

// UTF-8: a lead byte's kind and payload bits, a continuation byte's.
constexpr uint8_t TWO_BYTE_LEAD = 0xC0;
constexpr uint8_t THREE_BYTE_LEAD = 0xE0;
constexpr uint8_t FOUR_BYTE_LEAD = 0xF0;
constexpr uint8_t PAST_LEADS = 0xF8;
constexpr uint32_t TWO_BYTE_BITS = 0x1F;
constexpr uint32_t THREE_BYTE_BITS = 0x0F;
constexpr uint32_t FOUR_BYTE_BITS = 0x07;
constexpr uint8_t CONTINUATION_MASK = 0xC0;
constexpr uint8_t CONTINUATION = 0x80;
constexpr uint32_t CONTINUATION_BITS = 0x3F;
constexpr int32_t CONTINUATION_SHIFT = 6;
constexpr uint32_t BYTE_MASK = 0xFF;
constexpr int32_t BYTE_BITS = 8;

// A code point of `text` at `*at` (UTF-8; a byte that starts no character
// stands for itself), moving `*at` past it.
uint32_t NextCode(const char* text, int32_t* at) {
  const auto lead = uint8_t(text[*at]);
  int32_t length = 1;
  uint32_t code = lead;
  if (lead >= TWO_BYTE_LEAD && lead < THREE_BYTE_LEAD) {
    length = 2;
    code = lead & TWO_BYTE_BITS;
  } else if (lead >= THREE_BYTE_LEAD && lead < FOUR_BYTE_LEAD) {
    length = 3;
    code = lead & THREE_BYTE_BITS;
  } else if (lead >= FOUR_BYTE_LEAD && lead < PAST_LEADS) {
    length = 4;
    code = lead & FOUR_BYTE_BITS;
  }
  for (int32_t i = 1; i < length; ++i) {
    const auto byte = uint8_t(text[*at + i]);
    if ((byte & CONTINUATION_MASK) != CONTINUATION) {
      // Ill-formed: the lead byte on its own.
      ++*at;
      return lead;
    }
    code = (code << CONTINUATION_SHIFT) | (byte & CONTINUATION_BITS);
  }
  *at += length;
  return code;
}

// The upper case of the letters that code page 932 holds in two cases, as
// a case-blind file system compares them: ASCII, the full-width Latin
// letters, Greek, Cyrillic and the small Roman numerals.
uint32_t FoldCode(uint32_t code) {
  struct Range {
    uint32_t first;
    uint32_t last;
    uint32_t upper_first;
  };
  static const Range LOWER[] = {
      {'a', 'z', 'A'},          {0xFF41, 0xFF5A, 0xFF21},  // ａ..ｚ
      {0x03B1, 0x03C1, 0x0391},                            // α..ρ
      {0x03C3, 0x03C9, 0x03A3},                            // σ..ω
      {0x0430, 0x044F, 0x0410},                            // а..я
      {0x2170, 0x2179, 0x2160},                            // ⅰ..ⅹ
  };
  constexpr uint32_t CYRILLIC_SMALL_IO = 0x0451;  // ё
  constexpr uint32_t CYRILLIC_CAPITAL_IO = 0x0401;
  for (const Range& range : LOWER) {
    if (code >= range.first && code <= range.last) {
      return range.upper_first + (code - range.first);
    }
  }
  return code == CYRILLIC_SMALL_IO ? CYRILLIC_CAPITAL_IO : code;
}

uint32_t FoldedHash(int32_t parent, const char* name) {
  uint32_t hash = FNV_OFFSET;
  auto mix = [&hash](uint32_t value) {
    for (size_t i = 0; i < sizeof value; ++i) {
      hash = (hash ^ (value & BYTE_MASK)) * FNV_PRIME;
      value >>= BYTE_BITS;
    }
  };
  mix(uint32_t(parent));
  for (int32_t at = 0; name[at] != '\0';) {
    mix(FoldCode(NextCode(name, &at)));
  }
  return hash;
}

bool FoldedEqual(const char* a, const char* b) {
  int32_t i = 0;
  int32_t j = 0;
  while (a[i] != '\0' && b[j] != '\0') {
    if (FoldCode(NextCode(a, &i)) != FoldCode(NextCode(b, &j))) {
      return false;
    }
  }
  return a[i] == '\0' && b[j] == '\0';
}

// Where "~N" goes: before the extension, the part from the last '.' on (a
// name that starts with its only '.' has none).
int32_t SuffixAt(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot == nullptr || dot == name ? int32_t(std::strlen(name)) : int32_t(dot - name);
}

}  // namespace

const FsFile* LandingNames::Entry(int32_t index) const {
  if (index == BOOT) {
    return volume_->has_boot ? &volume_->boot : nullptr;
  }
  return index >= 0 && index < volume_->file_count ? &volume_->files[index] : nullptr;
}

int32_t LandingNames::Parent(int32_t index) const {
  return index == BOOT ? -1 : volume_->files[index].parent;
}

void LandingNames::Name(int32_t index, char* out) const {
  const FsFile* entry = Entry(index);
  if (entry == nullptr) {
    out[0] = '\0';
    return;
  }
  const int32_t suffix = suffix_[index == BOOT ? count_ - 1 : index];
  const int32_t length = int32_t(strnlen(entry->name, FS_NAME_SIZE - 1));
  if (suffix == 0) {
    std::memcpy(out, entry->name, size_t(length));
    out[length] = '\0';
    return;
  }
  char name[FS_NAME_SIZE];
  std::memcpy(name, entry->name, size_t(length));
  name[length] = '\0';
  const int32_t at = SuffixAt(name);
  (void)std::snprintf(out, LANDING_NAME_SIZE, "%.*s~%d%s", int(at), name, int(suffix), name + at);
}

int32_t LandingNames::Find(int32_t parent, const char* name, uint32_t hash) const {
  char other[LANDING_NAME_SIZE];
  for (uint32_t probe = 0; probe < uint32_t(TABLE_SIZE); ++probe) {
    const int32_t slot = int32_t((hash + probe) & uint32_t(TABLE_SIZE - 1));
    const int32_t held = slots_[slot] - 1;
    if (held < 0) {
      return slot;
    }
    const int32_t index = held == count_ - 1 && volume_->has_boot ? BOOT : held;
    if (Parent(index) != parent) {
      continue;
    }
    Name(index, other);
    if (FoldedEqual(other, name)) {
      return slot;
    }
  }
  return -1;  // never: the table is at most half full
}

void LandingNames::Assign(const FsVolume& volume) {
  volume_ = &volume;
  count_ = volume.file_count + (volume.has_boot ? 1 : 0);
  for (int32_t i = 0; i < taken_count_; ++i) {
    slots_[taken_[i]] = 0;
  }
  taken_count_ = 0;
  char name[LANDING_NAME_SIZE];
  for (int32_t n = 0; n < count_; ++n) {
    const int32_t index = n == volume.file_count ? BOOT : n;
    const int32_t parent = Parent(index);
    suffix_[n] = 0;
    next_suffix_[n] = 1;
    // The first that holds the entry's own name, whose next suffix is the
    // first to try; each try is a name taken by another entry of the
    // folder, so the tries end.
    int32_t owner = -1;
    for (;;) {
      Name(index, name);
      const uint32_t hash = FoldedHash(parent, name);
      const int32_t slot = Find(parent, name, hash);
      if (slot < 0) {
        break;
      }
      if (slots_[slot] == 0) {
        slots_[slot] = n + 1;
        taken_[taken_count_++] = slot;
        break;
      }
      if (owner < 0) {
        owner = slots_[slot] - 1;
        suffix_[n] = next_suffix_[owner];
      } else {
        ++suffix_[n];
      }
    }
    if (owner >= 0) {
      next_suffix_[owner] = suffix_[n] + 1;
    }
  }
}

int32_t LandingNames::Path(int32_t index, char* out, int32_t size) const {
  if (size <= 0 || Entry(index) == nullptr) {
    return -1;
  }
  out[0] = '\0';
  // The chain of folders, root first; bounded by the depth a listing keeps.
  int32_t chain[FS_MAX_DEPTH + 2];
  int32_t depth = 0;
  for (int32_t at = index; depth < FS_MAX_DEPTH + 2; at = Parent(at)) {
    chain[depth++] = at;
    if (Parent(at) < 0) {
      break;
    }
  }
  int32_t length = 0;
  char name[LANDING_NAME_SIZE];
  for (int32_t i = depth - 1; i >= 0; --i) {
    Name(chain[i], name);
    const int32_t name_length = int32_t(std::strlen(name));
    const int32_t needed = name_length + (i < depth - 1 ? 1 : 0);
    if (length + needed >= size) {
      out[0] = '\0';
      return -1;
    }
    if (i < depth - 1) {
      out[length++] = '/';
    }
    std::memcpy(out + length, name, size_t(name_length));
    length += name_length;
  }
  out[length] = '\0';
  return length;
}

bool LandingNames::Renamed(int32_t index) const {
  if (Entry(index) == nullptr) {
    return false;
  }
  return suffix_[index == BOOT ? count_ - 1 : index] != 0;
}
