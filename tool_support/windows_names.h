// The names that Windows keeps for its devices in every folder: a file of
// such a name cannot be made there, since opening it opens the device.
#pragma once

#include <cstddef>
#include <cstring>

// Whether the file name `name` (one part of a path, `length` bytes of
// UTF-8) is a Windows device name: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1
// to LPT9 (and COM and LPT with a superscript 1, 2 or 3, which Windows
// counts too), in any case, alone or before an extension or a colon
// ("nul.txt", "Com1.tar.gz", "LPT1:"), spaces before it ignored ("CON .txt").
bool IsWindowsDeviceName(const char* name, size_t length);

inline bool IsWindowsDeviceName(const char* name) {
  return IsWindowsDeviceName(name, std::strlen(name));
}
