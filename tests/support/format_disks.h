// Disks for the image formats' tests, the fuzz seeds and the benchmarks, in
// the shapes FORMATS.md confirms, over the test-only D88 writer. Every
// sector's data names where it belongs ("C012 H1 R003 ..."), so that a
// sector put in the wrong place shows in any comparison.
#pragma once

#include <cstdint>
#include <vector>

#include "d88_writer.h"

namespace d88test {

// `length` bytes that begin with the sector's C, H and R in text, then a
// pattern seeded by them.
std::vector<uint8_t> NamedSector(int c, int h, int r, int length);

// A disk of `cylinders` x `heads` tracks of `sectors` sectors of
// `size` bytes, R from `first_r` up (tracks at 2C + H; a single-sided
// disk's at 2C), in R order, with NamedSector data.
Disk UniformDisk(int cylinders, int heads, int sectors, int size, uint8_t media, int first_r = 1);

// The X68000 2HS layout: 80 x 2 x 9 x 1024, R 10..18, but R 1, 11..18 on
// cylinder 0.
Disk Disk2hs();

// N88-BASIC 2HD: 77 x 2 x 26 x 256 in MFM, track 0 26 x 128 in FM.
Disk DiskN88();

}  // namespace d88test
