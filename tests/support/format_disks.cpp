/*
 * Builds disks in which each sector's data begins with its own address. The special layouts start
 * from a uniform disk, then change the records that differ, writing the data anew so that it
 * agrees with the ID.
 */
#include "format_disks.h"

#include <cstdio>

namespace d88test {

std::vector<uint8_t> NamedSector(int c, int h, int r, int length) {
  std::vector<uint8_t> data = Pattern(c * 1000 + h * 100 + r, length);
  char name[32];
  const int written = std::snprintf(name, sizeof(name), "C%03d H%d R%03d ", c, h, r);
  for (int i = 0; i < written && i < length; ++i) {
    data[size_t(i)] = uint8_t(name[i]);
  }
  return data;
}

Disk UniformDisk(int cylinders, int heads, int sectors, int size, uint8_t media, int first_r) {
  Disk disk;
  disk.media_type = media;
  int n = 0;
  // Finds the size code N, where a sector holds 128 << N bytes: 1024 gives 3.
  while ((128 << n) < size) {
    ++n;
  }
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < heads; ++h) {
      std::vector<Record>& track = disk.tracks[2 * c + h];
      for (int s = 0; s < sectors; ++s) {
        Record record;
        record.c = uint8_t(c);
        record.h = uint8_t(h);
        record.r = uint8_t(first_r + s);
        record.n = uint8_t(n);
        record.data = NamedSector(c, h, first_r + s, size);
        track.push_back(record);
      }
    }
  }
  return disk;
}

Disk Disk2hs() {
  Disk disk = UniformDisk(80, 2, 9, 1024, 0x20, 10);
  for (int h = 0; h < 2; ++h) {
    Record& first = disk.tracks[h][0];
    first.r = 1;
    first.data = NamedSector(0, h, 1, 1024);
  }
  return disk;
}

Disk DiskN88() {
  Disk disk = UniformDisk(77, 2, 26, 256, 0x20);
  std::vector<Record>& track = disk.tracks[0];
  // FM sectors of 128 bytes: N, density and data change together, or the record would contradict
  // itself.
  for (size_t s = 0; s < track.size(); ++s) {
    track[s].n = 0;
    track[s].density = 0x40;
    track[s].data = NamedSector(0, 0, int(s) + 1, 128);
  }
  return disk;
}

}  // namespace d88test
