/*
 * Maps formats to and from their names and file extensions, and stores formatted messages for
 * errors and losses. The lookups walk two constant tables; FindDiskFormat compares names exactly,
 * while DiskFormatOfPath lowers the extension first. Messages too long for their fixed buffers are
 * cut, still NUL-terminated.
 */
#include "disk_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the enum's value, so the order must follow DiskFormat: HFE = 5 gives "hfe".
constexpr const char* FORMAT_NAMES[DISK_FORMAT_COUNT] = {"d88", "raw", "fdi", "dim", "imd", "hfe"};

struct Extension {
  const char* text;  // lower case, with its dot
  DiskFormat format;
};

constexpr Extension EXTENSIONS[] = {
    {".d88", DiskFormat::D88}, {".d77", DiskFormat::D88}, {".88d", DiskFormat::D88},
    {".d68", DiskFormat::D88}, {".1dd", DiskFormat::D88}, {".hdm", DiskFormat::RAW},
    {".xdf", DiskFormat::RAW}, {".2hd", DiskFormat::RAW}, {".2dd", DiskFormat::RAW},
    {".2d", DiskFormat::RAW},  {".img", DiskFormat::RAW}, {".ima", DiskFormat::RAW},
    {".dsk", DiskFormat::RAW}, {".fdi", DiskFormat::FDI}, {".dim", DiskFormat::DIM},
    {".imd", DiskFormat::IMD}, {".hfe", DiskFormat::HFE},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

bool FailFormat(FormatError& error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  (void)std::vsnprintf(error.message, sizeof(error.message), format, arguments);
  va_end(arguments);
  return false;
}

FormatLoss* FormatLosses::Add(bool note, int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                              int32_t sectors, int64_t bytes, const char* format, ...) {
  // Counted before the room check, so a loss dropped from a full list still blocks the conversion:
  // after 1025 losses that are not notes, count() is 1024, dropped() 1 and blocking() 1025.
  if (!note) {
    ++blocking_;
  }
  if (count_ >= MAX_LOSSES) {
    ++dropped_;
    return nullptr;
  }
  FormatLoss& loss = losses_[count_++];
  loss.note = note;
  loss.track = track;
  loss.c = c;
  loss.h = h;
  loss.r = r;
  loss.n = n;
  loss.sectors = sectors;
  loss.bytes = bytes;
  va_list arguments;
  va_start(arguments, format);
  (void)std::vsnprintf(loss.text, sizeof(loss.text), format, arguments);
  va_end(arguments);
  return &loss;
}

const char* DiskFormatName(DiskFormat format) {
  const int32_t index = int32_t(format);
  return index >= 0 && index < DISK_FORMAT_COUNT ? FORMAT_NAMES[index] : "?";
}

bool FindDiskFormat(const char* name, DiskFormat* format) {
  if (name == nullptr || format == nullptr) {
    return false;
  }
  for (int32_t index = 0; index < DISK_FORMAT_COUNT; ++index) {
    if (std::strcmp(name, FORMAT_NAMES[index]) == 0) {
      *format = DiskFormat(index);
      return true;
    }
  }
  return false;
}

bool DiskFormatOfPath(const char* path, DiskFormat* format) {
  if (path == nullptr || format == nullptr) {
    return false;
  }
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  // A dot before the last slash belongs to a directory: "disks.d88/game" has no extension.
  if (dot == nullptr || (slash != nullptr && dot < slash)) {
    return false;
  }
  constexpr size_t EXTENSION_SIZE = 8;  // the longest, ".d88", and its NUL, with room
  char extension[EXTENSION_SIZE] = {};
  const size_t length = std::strlen(dot);
  // An equal length is refused too, as the terminating NUL needs the last byte; at most seven
  // characters, dot included, get through.
  if (length >= sizeof(extension)) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    extension[i] = Lower(dot[i]);
  }
  for (const Extension& known : EXTENSIONS) {
    if (std::strcmp(extension, known.text) == 0) {
      *format = known.format;
      return true;
    }
  }
  return false;
}
