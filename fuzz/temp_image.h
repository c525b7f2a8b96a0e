// The reader only opens files by path, so the fuzz targets hand it a real
// file: one temporary file per process, rewritten with each input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace d88fuzz {

inline char temp_image_path[4096];

inline void RemoveTempImage() {
  unlink(temp_image_path);
}

// Writes `size` bytes to the process's temporary image file and returns its
// path. A file that cannot be made or written is a broken environment, not a
// finding, so it stops the process with a message saying so.
inline const char* WriteTempImage(const char* prefix, const uint8_t* data, size_t size) {
  if (temp_image_path[0] == '\0') {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') {
      dir = "/tmp";
    }
    // A path cut short loses its XXXXXX, which mkstemp below refuses.
    (void)std::snprintf(temp_image_path, sizeof(temp_image_path), "%s/%s.XXXXXX", dir, prefix);
    const int fd = mkstemp(temp_image_path);
    if (fd < 0) {
      std::perror(temp_image_path);
      std::abort();
    }
    close(fd);
    (void)std::atexit(RemoveTempImage);  // failing that, the file is left behind
  }
  FILE* file = std::fopen(temp_image_path, "wb");
  const bool written = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    (void)std::fprintf(stderr, "cannot write the input to %s\n", temp_image_path);
    std::abort();
  }
  return temp_image_path;
}

}  // namespace d88fuzz
