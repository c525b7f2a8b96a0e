// MAME's flux image (MFI), as floptool writes it from an HFE file, and a
// plain decoder of the sectors in its flux, for the tests that check our HFE
// files with floptool: it shares nothing with disk_formats/.
//
// MFI, as floptool 0.251 writes it (learned from its output):
//   0x00  16  "MAMEFLOPPYIMAGE" and a NUL
//   0x10   4  cylinders
//   0x14   4  heads
//   0x18   4  form factor
//   0x1C   4  variant
//   0x20       cylinders x heads entries (cylinder 0 head 0, cylinder 0 head 1, ...):
//              u32 offset, u32 compressed size, u32 size, u32 write splice
// Each track: zlib-compressed u32 entries, the top 4 bits a type (0: a flux
// transition), the low 28 the time since the one before, in units of
// 1/200,000,000 of a revolution (nanoseconds of a 200 ms revolution).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d88test {

struct MfiImage {
  int32_t cylinders = 0;
  int32_t heads = 0;
  // Times of every flux transition from the index, in ns; track c * heads + h.
  std::vector<std::vector<int64_t>> tracks;
};

// False, with `error` set, when `file` is not such an image.
bool ReadMfi(const std::vector<uint8_t>& file, MfiImage& image, std::string& error);

struct FluxSector {
  int64_t cell = 0;  // where its ID mark stands, in cells from the index
  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 0;
  uint8_t n = 0;
  bool id_crc_good = false;
  bool data_field = false;  // a data mark followed the ID
  bool deleted = false;     // the mark was F8
  bool data_crc_good = false;
  std::vector<uint8_t> data;
};

// The sectors whose IDs begin within the first `revolution_cells` cells of
// `times`, read as cells of `cell_ns` each (an FM cell on an MFM disk being
// two of the disk's), MFM or FM.
std::vector<FluxSector> DecodeFlux(const std::vector<int64_t>& times, int64_t cell_ns, bool fm,
                                   int64_t revolution_cells);

}  // namespace d88test
