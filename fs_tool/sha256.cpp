#include "sha256.h"

#include <cstring>

namespace {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t RotateRight(uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

// Words are big-endian in SHA-256, whatever the host.
uint32_t ReadBe32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         uint32_t(bytes[3]);
}

void WriteBe32(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value >> 24);
  bytes[1] = uint8_t(value >> 16);
  bytes[2] = uint8_t(value >> 8);
  bytes[3] = uint8_t(value);
}

}  // namespace

void Sha256::Reset() {
  std::memcpy(state_, INITIAL_STATE, sizeof state_);
  used_ = 0;
  total_bytes_ = 0;
}

void Sha256::Compress(const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = ReadBe32(block + 4 * i);
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0];
  uint32_t b = state_[1];
  uint32_t c = state_[2];
  uint32_t d = state_[3];
  uint32_t e = state_[4];
  uint32_t f = state_[5];
  uint32_t g = state_[6];
  uint32_t h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choose + ROUND_CONSTANTS[i] + w[i];
    const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::Update(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  total_bytes_ += uint64_t(length);
  int32_t at = 0;
  if (used_ > 0) {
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
  if (at < length) {
    std::memcpy(block_, bytes + at, size_t(length - at));
    used_ = length - at;
  }
}

void Sha256::Finish(uint8_t (&digest)[DIGEST_SIZE]) {
  const uint64_t bits = total_bytes_ * 8;
  // 0x80, zeros up to 56 bytes into a block, then the length in bits.
  block_[used_++] = 0x80;
  if (used_ > BLOCK_SIZE - 8) {
    std::memset(block_ + used_, 0, size_t(BLOCK_SIZE - used_));
    Compress(block_);
    used_ = 0;
  }
  std::memset(block_ + used_, 0, size_t(BLOCK_SIZE - 8 - used_));
  WriteBe32(block_ + BLOCK_SIZE - 8, uint32_t(bits >> 32));
  WriteBe32(block_ + BLOCK_SIZE - 4, uint32_t(bits));
  Compress(block_);
  for (int i = 0; i < 8; ++i) {
    WriteBe32(digest + 4 * i, state_[i]);
  }
}

void Sha256::FinishHex(char (&hex)[HEX_SIZE]) {
  static const char DIGITS[] = "0123456789abcdef";
  uint8_t digest[DIGEST_SIZE];
  Finish(digest);
  for (int i = 0; i < DIGEST_SIZE; ++i) {
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 0x0F];
  }
  hex[DIGEST_SIZE * 2] = '\0';
}
