#include "windows_names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// "CON" and the rest, three letters; COM and LPT take a digit after.
constexpr const char* BARE_DEVICES[] = {"CON", "PRN", "AUX", "NUL"};
constexpr const char* NUMBERED_DEVICES[] = {"COM", "LPT"};
constexpr size_t DEVICE_LETTERS = 3;
// Superscript one, two and three in UTF-8: C2 B9, C2 B2, C2 B3.
constexpr uint8_t SUPERSCRIPT_LEAD = 0xC2;
constexpr uint8_t SUPERSCRIPTS[] = {0xB9, 0xB2, 0xB3};

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool SameLetters(const char* name, const char* device) {
  for (size_t i = 0; i < DEVICE_LETTERS; ++i) {
    if (Upper(name[i]) != device[i]) {
      return false;
    }
  }
  return true;
}

// Whether the `length` bytes after the three letters number a port.
bool IsPortNumber(const char* digits, size_t length) {
  if (length == 1) {
    return digits[0] >= '1' && digits[0] <= '9';
  }
  if (length != 2 || uint8_t(digits[0]) != SUPERSCRIPT_LEAD) {
    return false;
  }
  const auto second = uint8_t(digits[1]);
  return std::any_of(std::begin(SUPERSCRIPTS), std::end(SUPERSCRIPTS),
                     [second](uint8_t superscript) { return superscript == second; });
}

}  // namespace

bool IsWindowsDeviceName(const char* name, size_t length) {
  // The stem: up to the first dot or colon, less the spaces before it.
  size_t stem = 0;
  while (stem < length && name[stem] != '.' && name[stem] != ':') {
    ++stem;
  }
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  if (stem < DEVICE_LETTERS) {
    return false;
  }
  if (stem == DEVICE_LETTERS) {
    return std::any_of(std::begin(BARE_DEVICES), std::end(BARE_DEVICES),
                       [name](const char* device) { return SameLetters(name, device); });
  }
  for (const char* device : NUMBERED_DEVICES) {
    if (SameLetters(name, device)) {
      return IsPortNumber(name + DEVICE_LETTERS, stem - DEVICE_LETTERS);
    }
  }
  return false;
}
