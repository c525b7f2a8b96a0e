// The words the formats' loss lists share: sector sizes, FDC status bytes,
// lists of sector numbers, the disk name. Internal to disk_formats/.
#pragma once

#include <cstdint>

#include "disk_format.h"
#include "disk_model.h"

// Sector numbers gathered in order, for words such as "R 3, 7, 9": the
// first few are kept, the rest counted.
class RList {
 public:
  static constexpr int32_t KEPT = 12;

  void Add(int32_t r) {
    if (count_ < KEPT) {
      values_[count_] = r;
    }
    ++count_;
  }
  int32_t count() const { return count_; }
  // "R 3, 7, 9", or "R 1, 2, ... and 20 more" past KEPT.
  void Text(char* text, int32_t size) const;

 private:
  int32_t count_ = 0;
  int32_t values_[KEPT] = {};
};

// "256 bytes" for size code 1; "size code 200" past what 128 << N holds.
void SizeText(int32_t n, char* text, int32_t size);

// "a data CRC error (status 0xB0)" and the like; "FDC status 0x12" for a
// value without a name.
void StatusText(uint8_t status, char* text, int32_t size);

// The note that the disk's name has no room in `target`, when it has one.
void ListNameNote(const DiskModel& model, const char* target, FormatLosses& losses);

// The sizes of the texts the loss lists put together, and of the tables
// they keep per ID byte value.
constexpr int32_t SIZE_TEXT_SIZE = 32;
constexpr int32_t STATUS_TEXT_SIZE = 64;
constexpr int32_t LIST_TEXT_SIZE = 96;
constexpr int32_t GEOMETRY_TEXT_SIZE = 48;
constexpr int32_t ID_BYTE_VALUES = 256;
// A sector's nominal data length is NOMINAL_LENGTH_BASE << N.
constexpr int32_t NOMINAL_LENGTH_BASE = 128;
// A figure in MiB, for the messages.
constexpr int32_t MIB_SHIFT = 20;
