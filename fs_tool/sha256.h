// SHA-256 (FIPS 180-4), fed a piece at a time, in fixed storage: what
// `d88fs ls --json` gives each file, so that collections can find copies.
#pragma once

#include <cstdint>

class Sha256 {
 public:
  static constexpr int32_t DIGEST_SIZE = 32;
  static constexpr int32_t HEX_SIZE = DIGEST_SIZE * 2 + 1;  // with the NUL

  Sha256() { Reset(); }

  void Reset();
  void Update(const uint8_t* bytes, int32_t length);
  // The digest of everything given since Reset; the object must be Reset
  // before it is used again.
  void Finish(uint8_t (&digest)[DIGEST_SIZE]);
  // The same as lowercase hex, NUL-terminated.
  void FinishHex(char (&hex)[HEX_SIZE]);

 private:
  static constexpr int32_t BLOCK_SIZE = 64;
  static constexpr int32_t STATE_WORDS = 8;
  void Compress(const uint8_t* block);

  uint32_t state_[STATE_WORDS];
  uint8_t block_[BLOCK_SIZE];
  int32_t used_;
  uint64_t total_bytes_;
};
