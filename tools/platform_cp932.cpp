// Prints code page 932 as this platform's own decoder maps it, one line per
// lead and trail byte pair in the order of tools/cp932_table.inc ("0x3000"),
// 0x0000 where it maps none: iconv CP932 on a C library that has it, the
// Windows API (MultiByteToWideChar) on Windows. tools/cross_check.sh runs it
// natively and under wine and compares both with the checked-in table.
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

bool IsLead(int32_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsTrail(int32_t byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

#if defined(_WIN32)
bool Open() {
  return true;
}

uint32_t Decode(const char (&pair)[2]) {
  wchar_t wide[2] = {};
  return MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) == 1 ? uint32_t(wide[0])
                                                                               : 0;
}
#else
iconv_t handle;

bool Open() {
  handle = iconv_open("UTF-16BE", "CP932");
  // iconv_open's failure value, (iconv_t)-1 by its definition.
  return handle != reinterpret_cast<iconv_t>(intptr_t(-1));  // NOLINT(performance-no-int-to-ptr)
}

// One UTF-16 code unit, or 0 when iconv refuses the pair or gives more.
uint32_t Decode(const char (&pair)[2]) {
  char in_bytes[2] = {pair[0], pair[1]};
  unsigned char out_bytes[4] = {};
  char* in = in_bytes;
  size_t in_left = sizeof(in_bytes);
  char* out = reinterpret_cast<char*>(out_bytes);
  size_t out_left = sizeof(out_bytes);
  const size_t done = iconv(handle, &in, &in_left, &out, &out_left);
  (void)iconv(handle, nullptr, nullptr, nullptr, nullptr);
  if (done == size_t(-1) || in_left != 0 || out_left != 2) {
    return 0;
  }
  return uint32_t(out_bytes[0]) << 8 | uint32_t(out_bytes[1]);
}
#endif

}  // namespace

int main() {
  if (!Open()) {
    (void)std::fprintf(stderr, "platform_cp932: this platform has no code page 932 decoder\n");
    return 1;
  }
  for (int32_t lead = 0; lead <= 0xFF; ++lead) {
    for (int32_t trail = 0; trail <= 0xFF; ++trail) {
      if (IsLead(lead) && IsTrail(trail)) {
        const char pair[2] = {char(lead), char(trail)};
        (void)std::printf("0x%04X\n", unsigned(Decode(pair)));
      }
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
