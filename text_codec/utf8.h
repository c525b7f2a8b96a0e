// UTF-8: reading one well-formed sequence, and writing one code point.
#pragma once

#include <cstdint>
#include <cstdio>

// The most bytes one code point takes.
constexpr int32_t UTF8_MAX_BYTES = 4;

// The length of the well-formed UTF-8 sequence at `at` (before `end`), its
// code point in `code`; 0 for a byte that starts none (overlong forms,
// surrogates and anything past U+10FFFF included), `code` then unchanged.
int32_t NextUtf8(const char* at, const char* end, uint32_t* code);

// Writes `code` (at most U+10FFFF) to `out` in UTF-8 and returns how many
// bytes that took, 1 to UTF8_MAX_BYTES.
int32_t EncodeUtf8(uint32_t code, char (&out)[UTF8_MAX_BYTES]);

// Writes `code` to `out` in UTF-8.
void PutUtf8(FILE* out, uint32_t code);
