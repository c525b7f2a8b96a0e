/*
 * Turns a compressed flux image into sectors in two independent steps. ReadMfi checks the
 * container, inflates each track and sums its time steps into absolute transition times.
 * DecodeFlux takes one such list, lays it on a grid of cells through Cells, scans for ID marks
 * with MarkAt and reads the fields behind them. Bad checksums are reported as flags on the sector,
 * so damaged sectors still appear in the result.
 */
#include "mfi_reader.h"

#include <zlib.h>

#include <cstring>

namespace d88test {

namespace {

constexpr size_t HEADER = 32;
constexpr size_t ENTRY = 16;
constexpr uint32_t TIME_MASK = 0x0FFFFFFF;
constexpr int32_t TYPE_SHIFT = 28;
// Bytes before a data mark may begin after the ID's end: MFM, FM.
constexpr int64_t MFM_WINDOW = 60;
constexpr int64_t FM_WINDOW = 30;
constexpr int64_t BYTE_CELLS = 16;

uint32_t Le32(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) |
         (uint32_t(at[3]) << 24);
}

// CRC-16-CCITT a bit at a time.
uint16_t Crc(uint16_t crc, uint8_t byte) {
  crc = uint16_t(crc ^ (uint16_t(byte) << 8));
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x8000) != 0 ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

class Cells {
 public:
  // `times` must ascend from zero or later: the last one sizes the bit array that all the others
  // index.
  Cells(const std::vector<int64_t>& times, int64_t cell_ns) {
    const int64_t last = times.empty() ? 0 : times.back() / cell_ns;
    std::vector<uint8_t> bits(size_t(last + 1), 0);
    for (const int64_t time : times) {
      bits[size_t(time / cell_ns)] = 1;
    }
    // words_[i]: the 16 cells from i, the first in the top bit.
    words_.assign(bits.size() + 16, 0);
    // Runs backwards because each word is the next one shifted down, with its own cell put in the
    // top bit; the zero padding starts it off.
    for (size_t i = bits.size(); i-- > 0;) {
      words_[i] = uint16_t((words_[i + 1] >> 1) | (bits[i] << 15));
    }
  }
  int64_t size() const { return int64_t(words_.size()) - 16; }
  // Cells outside the track read as 0, so a field cut off by the end decodes as zeros.
  uint16_t Word(int64_t at) const { return at >= 0 && at < size() ? words_[size_t(at)] : 0; }
  // The data bits (the second cell of each pair) of the 16 cells from `at`.
  uint8_t Data(int64_t at) const { return Odd(Word(at)); }
  // The shift moves clock cells to where Odd picks data bits: 0x4489 gives data A1, clock 0A.
  uint8_t Clock(int64_t at) const { return Odd(uint16_t(Word(at) >> 1)); }

 private:
  static uint8_t Odd(uint16_t word) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      byte = uint8_t((byte << 1) | ((word >> (14 - 2 * i)) & 1));
    }
    return byte;
  }
  std::vector<uint16_t> words_;
};

// A mark: MFM A1* A1* A1* then a byte, or FM 00 then a byte with clock C7.
// Gives the byte and the cell after it.
bool MarkAt(const Cells& cells, int64_t at, bool fm, uint8_t* byte, int64_t* after) {
  if (fm) {
    if (cells.Word(at) != 0xAAAA || cells.Clock(at + 16) != 0xC7) {
      return false;
    }
    *byte = cells.Data(at + 16);
    *after = at + 32;
    return true;
  }
  for (int i = 0; i < 3; ++i) {
    // 0x4489 is A1 with a clock bit left out; an ordinary A1 is 0x44A9, so data in step cannot
    // match.
    if (cells.Word(at + BYTE_CELLS * i) != 0x4489) {
      return false;
    }
  }
  *byte = cells.Data(at + 48);
  *after = at + 64;
  return true;
}

}  // namespace

bool ReadMfi(const std::vector<uint8_t>& file, MfiImage& image, std::string& error) {
  if (file.size() < HEADER || std::memcmp(file.data(), "MAMEFLOPPYIMAGE", 16) != 0) {
    error = "no MAMEFLOPPYIMAGE signature";
    return false;
  }
  image.cylinders = int32_t(Le32(&file[16]));
  image.heads = int32_t(Le32(&file[20]));
  const size_t tracks = size_t(image.cylinders) * size_t(image.heads);
  if (image.cylinders <= 0 || image.heads <= 0 || HEADER + tracks * ENTRY > file.size()) {
    error = "a cut track table";
    return false;
  }
  image.tracks.assign(tracks, {});
  for (size_t t = 0; t < tracks; ++t) {
    const uint8_t* entry = &file[HEADER + t * ENTRY];
    const uint32_t offset = Le32(entry);
    const uint32_t packed = Le32(entry + 4);
    const uint32_t size = Le32(entry + 8);
    if (size == 0) {
      continue;
    }
    // The sum is taken in 64 bits so that it cannot wrap, and whole 4-byte entries keep Le32
    // inside `raw`.
    if (uint64_t(offset) + packed > file.size() || size % 4 != 0) {
      error = "track " + std::to_string(t) + " lies past the file";
      return false;
    }
    std::vector<uint8_t> raw(size);
    uLongf raw_size = size;
    if (uncompress(raw.data(), &raw_size, &file[offset], packed) != Z_OK || raw_size != size) {
      error = "track " + std::to_string(t) + " does not inflate";
      return false;
    }
    int64_t time = 0;
    for (size_t k = 0; k < size; k += 4) {
      const uint32_t value = Le32(&raw[k]);
      // Entries of other types add their time too, or later transitions would come early: steps of
      // 4000, 100 (type 1) and 2000 give 4000 and 6100.
      time += value & TIME_MASK;
      if ((value >> TYPE_SHIFT) == 0) {
        image.tracks[t].push_back(time);
      }
    }
  }
  return true;
}

std::vector<FluxSector> DecodeFlux(const std::vector<int64_t>& times, int64_t cell_ns, bool fm,
                                   int64_t revolution_cells) {
  const Cells cells(times, cell_ns);
  std::vector<FluxSector> sectors;
  const int64_t window = BYTE_CELLS * (fm ? FM_WINDOW : MFM_WINDOW);
  int64_t at = 0;
  // The bound applies to where an ID starts; its data may run on past it if `times` does.
  while (at < revolution_cells && at < cells.size()) {
    uint8_t byte = 0;
    int64_t after = 0;
    if (!MarkAt(cells, at, fm, &byte, &after) || byte != 0xFE) {
      ++at;
      continue;
    }
    FluxSector sector;
    sector.cell = at;
    // 0xCDB4 is the CRC after the three A1 bytes; FM has none, so it starts from 0xFFFF.
    uint16_t crc = fm ? 0xFFFF : 0xCDB4;
    crc = Crc(crc, 0xFE);
    uint8_t id[6];
    // Four ID bytes, then the stored CRC, which brings an intact field's running CRC to 0.
    for (int i = 0; i < 6; ++i) {
      id[i] = cells.Data(after + BYTE_CELLS * i);
      crc = Crc(crc, id[i]);
    }
    sector.c = id[0];
    sector.h = id[1];
    sector.r = id[2];
    sector.n = id[3];
    sector.id_crc_good = crc == 0;
    const int64_t id_end = after + BYTE_CELLS * 6;
    at = id_end;
    for (int64_t search = id_end; search < id_end + window; ++search) {
      uint8_t mark = 0;
      int64_t data_at = 0;
      if (!MarkAt(cells, search, fm, &mark, &data_at)) {
        continue;
      }
      // Another ID's FE ends the search, so this sector cannot claim the next one's data; the
      // outer scan resumes at `id_end` and finds that ID.
      if (mark != 0xFB && mark != 0xF8) {
        break;
      }
      sector.data_field = true;
      sector.deleted = mark == 0xF8;
      crc = Crc(fm ? 0xFFFF : 0xCDB4, mark);
      // N is capped at 8, or 32768 bytes; N = 2 gives 512.
      const int32_t length = 128 << (sector.n > 8 ? 8 : sector.n);
      for (int32_t i = 0; i < length + 2; ++i) {
        const uint8_t value = cells.Data(data_at + BYTE_CELLS * i);
        crc = Crc(crc, value);
        if (i < length) {
          sector.data.push_back(value);
        }
      }
      sector.data_crc_good = crc == 0;
      // Skips the data field, so that nothing inside it is taken for an ID.
      at = data_at + BYTE_CELLS * (length + 2);
      break;
    }
    sectors.push_back(sector);
  }
  return sectors;
}

}  // namespace d88test
