// Holds a file open on Windows with no sharing at all, as an editor or a
// disk-image tool may hold one, so that tools/cross_check.sh can show how a
// tool names a file that another program holds: opens FILE, says "held" on
// stdout, and keeps it until its standard input ends. Built for Windows
// alone (MinGW-w64), run under wine.
//
// Usage: hold_file FILE
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: hold_file FILE\n", stderr);
    return 2;
  }
  const HANDLE handle = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    (void)std::fprintf(stderr, "hold_file: cannot open %s: error %lu\n", argv[1],
                       static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  (void)std::fputs("held\n", stdout);
  (void)std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  (void)CloseHandle(handle);
  return 0;
}
