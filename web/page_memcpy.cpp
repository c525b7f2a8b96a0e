// The page's memcpy, in place of the C library's. That one copies with a
// loop below 512 bytes and calls into JavaScript above; the reader copies
// many records of a few hundred bytes out of its stream buffer, which the
// engine's own memory.copy (bulk memory, in every browser since 2021) does
// faster. Short copies stay a loop: memory.copy costs a call of its own.
#if defined(__EMSCRIPTEN__)
#include <cstddef>

namespace {
constexpr size_t LOOP_BELOW = 32;
}  // namespace

extern "C" void* memcpy(void* dest, const void* src, size_t n) {
  if (n >= LOOP_BELOW) {
    __builtin_memcpy(dest, src, n);
    return dest;
  }
  auto* to = static_cast<unsigned char*>(dest);
  const auto* from = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n; ++i) {
    to[i] = from[i];
  }
  return dest;
}
#endif
