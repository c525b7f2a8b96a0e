/*
 * Puts sector numbers, size codes and status bytes into words in a buffer the caller owns, cut to
 * its size by snprintf, and adds a disk name's loss straight to the list.
 */
#include "format_text.h"

#include <cstdio>

void RList::Text(char* text, int32_t size) const {
  int32_t used = std::snprintf(text, size_t(size), "R");
  const int32_t shown = count_ < KEPT ? count_ : KEPT;
  // snprintf returns the length it wanted, not what it wrote, so a cut text leaves `used` at
  // `size` or more; without this test `size - used` could go negative and turn into a huge size_t.
  for (int32_t i = 0; i < shown && used >= 0 && used < size; ++i) {
    used += std::snprintf(text + used, size_t(size - used), "%s %d", i == 0 ? "" : ",", values_[i]);
  }
  if (count_ > KEPT && used >= 0 && used < size) {
    (void)std::snprintf(text + used, size_t(size - used), " and %d more", count_ - KEPT);
  }
}

void SizeText(int32_t n, char* text, int32_t size) {
  constexpr int32_t LARGEST_CODE = 23;  // 128 << 23 is the last positive int32
  if (n < 0 || n > LARGEST_CODE) {
    (void)std::snprintf(text, size_t(size), "size code %d", n);
    return;
  }
  (void)std::snprintf(text, size_t(size), "%d bytes", NOMINAL_LENGTH_BASE << n);
}

void StatusText(uint8_t status, char* text, int32_t size) {
  const char* name = nullptr;
  switch (status) {
    case MODEL_STATUS_ID_CRC:
      name = "an ID CRC error";
      break;
    case MODEL_STATUS_DATA_CRC:
      name = "a data CRC error";
      break;
    case MODEL_STATUS_NO_ADDRESS:
      name = "no address mark";
      break;
    case MODEL_STATUS_NO_DATA_MARK:
      name = "no data mark";
      break;
    default:
      break;
  }
  if (name == nullptr) {
    (void)std::snprintf(text, size_t(size), "FDC status 0x%02X", status);
    return;
  }
  (void)std::snprintf(text, size_t(size), "%s (status 0x%02X)", name, status);
}

void ListNameNote(const DiskModel& model, const char* target, FormatLosses& losses) {
  int32_t length = 0;
  bool plain = true;
  // The length runs to the last nonzero byte, so a zero inside the name counts: 'A', 0, 'B' gives
  // 3, fails the plain test below and is reported as 3 bytes.
  for (int32_t i = 0; i < DiskModel::NAME_SIZE; ++i) {
    if (model.name[i] != 0) {
      length = i + 1;
    }
  }
  if (length == 0) {
    return;
  }
  char shown[DiskModel::NAME_SIZE + 1] = {};
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t byte = model.name[i];
    constexpr uint8_t FIRST_PRINTABLE = 0x20;
    constexpr uint8_t DELETE = 0x7F;
    // A quote would end the quoted name early in the message, and bytes from 0x7F up are not
    // printable ASCII.
    plain = plain && byte >= FIRST_PRINTABLE && byte < DELETE && byte != '"';
    shown[i] = char(byte);
  }
  if (plain) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0, "the disk name \"%s\" has no place in %s", shown,
               target);
    return;
  }
  losses.Add(true, -1, -1, -1, -1, -1, 0, 0, "the disk name (%d bytes) has no place in %s", length,
             target);
}
