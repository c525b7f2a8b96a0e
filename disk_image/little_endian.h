// Little-endian field access for the D88 format.
//
// Every multi-byte D88 field is little-endian. The helpers assemble a value
// from its bytes, lowest byte first, so they give the same answer on any host
// byte order and never read or write through a cast pointer.
#pragma once

#include <climits>
#include <cstdint>

// Reads an unsigned 16-bit field: 0..65535.
inline int32_t ReadLe16(const uint8_t* bytes) {
  const uint32_t value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8);
  return static_cast<int32_t>(value);
}

// Reads a 32-bit field as a signed value, as the format stores offsets and
// sizes. The top bit set gives a negative result; the conversion is spelled
// out so that it is defined behaviour in every C++ version.
inline int32_t ReadLe32(const uint8_t* bytes) {
  const uint32_t value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) |
                         (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
  if (value <= uint32_t(INT32_MAX)) {
    return static_cast<int32_t>(value);
  }
  return -static_cast<int32_t>(~value) - 1;
}

// Writes the low 16 bits of `value` as a 16-bit field, lowest byte first:
// each byte is the value's bits shifted down a byte at a time and cut to
// eight.
inline void WriteLe16(uint8_t* bytes, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 2; ++i) {
    bytes[i] = static_cast<uint8_t>(bits);
    bits >>= CHAR_BIT;
  }
}

// Writes `value` as a 32-bit field, lowest byte first: a negative value as
// its two's complement, which ReadLe32 reads back as the same value.
inline void WriteLe32(uint8_t* bytes, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(bits);
    bits >>= CHAR_BIT;
  }
}
