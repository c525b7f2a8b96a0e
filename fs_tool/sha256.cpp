/*
 * Hashes a message in 64-byte blocks, with the running digest in state_. Update passes whole
 * blocks to Compress straight from the caller's memory and keeps only the remainder in block_.
 * Between calls used_ stays within 0..63, since a full block is compressed at once, and Finish
 * relies on that to have room for its padding mark. Finish pads in block_ and leaves state_
 * changed, so Reset must come before the next message.
 */
#include "sha256.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int32_t ROUNDS = 64;
constexpr int32_t BLOCK_WORDS = 16;
constexpr int32_t WORD_BYTES = 4;
constexpr int32_t LENGTH_BYTES = 8;  // the message's length in bits, at a block's end
constexpr uint8_t PADDING_MARK = 0x80;
constexpr int32_t BYTE_BITS = 8;
constexpr int32_t HEX_DIGIT_BITS = 4;
constexpr uint8_t LOW_NIBBLE = 0x0F;

constexpr uint32_t ROUND_CONSTANTS[ROUNDS] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// In the order of v[0] to v[7] in Compress. Reset copies sizeof state_ bytes from here, so the
// count must stay STATE_WORDS.
constexpr uint32_t INITIAL_STATE[] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `bits` must be 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateRight(uint32_t value, int bits) {
  return (value >> bits) | (value << (BYTE_BITS * WORD_BYTES - bits));
}

// Words are big-endian in SHA-256, whatever the host.
uint32_t ReadBe32(const uint8_t* bytes) {
  uint32_t value = 0;
  for (int32_t i = 0; i < WORD_BYTES; ++i) {
    // Bytes 12 34 56 78 (hex) give 0x12345678.
    value = (value << BYTE_BITS) | bytes[i];
  }
  return value;
}

void WriteBe32(uint8_t* bytes, uint32_t value) {
  for (int32_t i = WORD_BYTES - 1; i >= 0; --i) {
    bytes[i] = uint8_t(value);
    value >>= BYTE_BITS;
  }
}

}  // namespace

void Sha256::Reset() {
  std::memcpy(state_, INITIAL_STATE, sizeof state_);
  used_ = 0;
  total_bytes_ = 0;
}

// The rotation and shift amounts are FIPS 180-4's own, which names them
// only by their values.
// NOLINTBEGIN(readability-magic-numbers)
uint32_t SmallSigma0(uint32_t x) {
  return RotateRight(x, 7) ^ RotateRight(x, 18) ^ (x >> 3);
}
uint32_t SmallSigma1(uint32_t x) {
  return RotateRight(x, 17) ^ RotateRight(x, 19) ^ (x >> 10);
}
uint32_t BigSigma0(uint32_t x) {
  return RotateRight(x, 2) ^ RotateRight(x, 13) ^ RotateRight(x, 22);
}
uint32_t BigSigma1(uint32_t x) {
  return RotateRight(x, 6) ^ RotateRight(x, 11) ^ RotateRight(x, 25);
}
// NOLINTEND(readability-magic-numbers)

void Sha256::Compress(const uint8_t* block) {
  uint32_t w[ROUNDS];
  for (int32_t i = 0; i < BLOCK_WORDS; ++i) {
    w[i] = ReadBe32(block + ptrdiff_t(WORD_BYTES) * i);
  }
  // The schedule's taps, FIPS 180-4's too.
  // NOLINTBEGIN(readability-magic-numbers)
  for (int32_t i = BLOCK_WORDS; i < ROUNDS; ++i) {
    // Reaches back 16 words at most, so filling upwards finds each one ready. The sums rely on
    // unsigned wrap-around modulo 2^32.
    w[i] = w[i - BLOCK_WORDS] + SmallSigma0(w[i - 15]) + w[i - 7] + SmallSigma1(w[i - 2]);
  }
  // NOLINTEND(readability-magic-numbers)
  // a..h, the working variables.
  uint32_t v[STATE_WORDS];
  // A copy, because the rounds' result is added to the old state at the end.
  std::memcpy(v, state_, sizeof v);
  for (int32_t i = 0; i < ROUNDS; ++i) {
    // Each bit of v[4] picks the bit of v[5] when set, of v[6] when clear.
    const uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + BigSigma1(v[4]) + choose + ROUND_CONSTANTS[i] + w[i];
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const uint32_t t2 = BigSigma0(v[0]) + majority;
    // From the top down, so that each word is copied before it is overwritten. Afterwards v[4]
    // holds the old v[3], to which t1 is added.
    for (int32_t k = STATE_WORDS - 1; k > 0; --k) {
      v[k] = v[k - 1];
    }
    v[4] += t1;
    v[0] = t1 + t2;
  }
  for (int32_t k = 0; k < STATE_WORDS; ++k) {
    state_[k] += v[k];
  }
}

void Sha256::Update(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  total_bytes_ += uint64_t(length);
  int32_t at = 0;
  if (used_ > 0) {
    // With used_ 60 and length 100, 4 bytes complete the held block, the loop below compresses 64
    // and the last 32 are kept.
    const int32_t take = length < BLOCK_SIZE - used_ ? length : BLOCK_SIZE - used_;
    std::memcpy(block_ + used_, bytes, size_t(take));
    used_ += take;
    at = take;
    if (used_ < BLOCK_SIZE) {
      return;
    }
    Compress(block_);
    used_ = 0;
  }
  for (; length - at >= BLOCK_SIZE; at += BLOCK_SIZE) {
    Compress(bytes + at);
  }
  // used_ is 0 here on either path, so the remainder goes to the block's start.
  if (at < length) {
    std::memcpy(block_, bytes + at, size_t(length - at));
    used_ = length - at;
  }
}

void Sha256::Finish(uint8_t (&digest)[DIGEST_SIZE]) {
  // Taken from total_bytes_, which the padding never touches.
  const uint64_t bits = total_bytes_ * BYTE_BITS;
  // The mark, zeros up to the length's place in a block, the length.
  block_[used_++] = PADDING_MARK;
  // A remainder of 55 bytes makes used_ 56 and the length still fits; 56 bytes make it 57, and the
  // length goes into a second block.
  if (used_ > BLOCK_SIZE - LENGTH_BYTES) {
    std::memset(block_ + used_, 0, size_t(BLOCK_SIZE - used_));
    Compress(block_);
    used_ = 0;
  }
  std::memset(block_ + used_, 0, size_t(BLOCK_SIZE - LENGTH_BYTES - used_));
  WriteBe32(block_ + BLOCK_SIZE - LENGTH_BYTES, uint32_t(bits >> (BYTE_BITS * WORD_BYTES)));
  WriteBe32(block_ + BLOCK_SIZE - WORD_BYTES, uint32_t(bits));
  Compress(block_);
  for (int32_t i = 0; i < STATE_WORDS; ++i) {
    WriteBe32(digest + ptrdiff_t(WORD_BYTES) * i, state_[i]);
  }
}

void Sha256::FinishHex(char (&hex)[HEX_SIZE]) {
  static const char DIGITS[] = "0123456789abcdef";
  uint8_t digest[DIGEST_SIZE];
  // Ends the message as Finish does, so calling both without a Reset between them gives different
  // digests.
  Finish(digest);
  for (int32_t i = 0; i < DIGEST_SIZE; ++i) {
    hex[ptrdiff_t(2) * i] = DIGITS[digest[i] >> HEX_DIGIT_BITS];
    hex[ptrdiff_t(2) * i + 1] = DIGITS[digest[i] & LOW_NIBBLE];
  }
  hex[HEX_SIZE - 1] = '\0';
}
