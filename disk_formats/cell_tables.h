// The tables the track builder and the decoder share: each byte's cells in
// MFM and FM, the sync marks' cells, CRC-16-CCITT, and the data and clock
// bits of 8 cells. Cells are stored as HFE stores them: the first cell in
// bit 0. Built at compile time.
#pragma once

#include <cstdint>

constexpr int32_t BYTE_BITS = 8;      // cells a stored byte holds
constexpr int32_t LAST_BIT = 7;       // a byte's highest bit
constexpr int32_t BYTE_VALUES = 256;  // the values of a byte
constexpr uint32_t BYTE_MASK = 0xFF;  // a byte's bits
constexpr int32_t CRC_SLICES = 8;     // bytes the CRC takes at a time
constexpr int32_t BYTE_CELLS = 16;   // the cells of one encoded byte: a clock and a data cell a bit
constexpr int32_t STORED_PAIRS = 4;  // clock and data pairs in the 8 cells of one stored byte
constexpr uint16_t CRC_TOP = 0x8000;  // the CRC's highest bit

constexpr uint8_t FM_CLOCK = 0xFF;        // the clock of every FM byte but the marks
constexpr uint8_t FM_MARK_CLOCK = 0xC7;   // ID and data marks
constexpr uint8_t FM_INDEX_CLOCK = 0xD7;  // the index mark
constexpr uint16_t CRC_POLYNOMIAL = 0x1021;

// `time_order` (the first cell in the most significant bit, as cell
// patterns are written down) with its 16 cells reversed: the first cell in
// bit 0.
constexpr uint16_t FirstCellLow(uint16_t time_order) {
  uint16_t cells = 0;
  for (int bit = 0; bit < BYTE_CELLS; ++bit) {
    if (((time_order >> bit) & 1) != 0) {
      cells = uint16_t(cells | (1U << (BYTE_CELLS - 1 - bit)));
    }
  }
  return cells;
}

// The 16 cells of MFM `byte` after a data bit `previous`.
constexpr uint16_t MfmCells(int previous, int byte) {
  uint16_t cells = 0;
  int cell = 0;
  for (int bit = LAST_BIT; bit >= 0; --bit) {
    const int data = (byte >> bit) & 1;
    const int clock = data == 0 && previous == 0 ? 1 : 0;
    cells = uint16_t(cells | (clock << cell) | (data << (cell + 1)));
    cell += 2;
    previous = data;
  }
  return cells;
}

// The 16 cells of FM `byte` with clock bits `clock`.
constexpr uint16_t FmCells(int byte, int clock) {
  uint16_t cells = 0;
  int cell = 0;
  for (int bit = LAST_BIT; bit >= 0; --bit) {
    cells = uint16_t(cells | (((clock >> bit) & 1) << cell) | (((byte >> bit) & 1) << (cell + 1)));
    cell += 2;
  }
  return cells;
}

// 16 cells as 32, each followed by a 0: an FM track on an MFM disk.
constexpr uint32_t SpreadCells(uint16_t cells) {
  uint32_t spread = 0;
  for (int cell = 0; cell < BYTE_CELLS; ++cell) {
    spread |= uint32_t((cells >> cell) & 1) << (2 * cell);
  }
  return spread;
}

// A1 and C2 with the clock cell each leaves out (cells 10 and 8), and the
// marks checked against their cells as the data sheets write them down.
// NOLINTBEGIN(readability-magic-numbers): the marks' bytes and cells are the values named
constexpr uint16_t MFM_A1_MARK = uint16_t(MfmCells(0, 0xA1) & ~(1U << 10));
constexpr uint16_t MFM_C2_MARK = uint16_t(MfmCells(0, 0xC2) & ~(1U << 8));
static_assert(MFM_A1_MARK == FirstCellLow(0x4489), "A1 with a missing clock: cells 4489");
static_assert(MFM_C2_MARK == FirstCellLow(0x5224), "C2 with a missing clock: cells 5224");
static_assert(FmCells(0xFE, FM_MARK_CLOCK) == FirstCellLow(0xF57E), "FM ID mark: cells F57E");
static_assert(FmCells(0xFB, FM_MARK_CLOCK) == FirstCellLow(0xF56F), "FM data mark: cells F56F");
static_assert(FmCells(0xF8, FM_MARK_CLOCK) == FirstCellLow(0xF56A), "FM deleted: cells F56A");
static_assert(FmCells(0xFC, FM_INDEX_CLOCK) == FirstCellLow(0xF77A), "FM index: cells F77A");
// NOLINTEND(readability-magic-numbers)

// The index in CellTables::mfm of `byte` after data bit `previous`.
constexpr int32_t MfmIndex(int32_t previous, int32_t byte) {
  return (previous << BYTE_BITS) | byte;
}

constexpr uint8_t HighByte(uint32_t value) {
  return uint8_t(value >> BYTE_BITS);
}

struct CellTables {
  uint16_t mfm[2 * BYTE_VALUES];  // [MfmIndex(previous data bit, byte)]
  uint16_t fm[BYTE_VALUES];       // clock FF
  // crc[k][byte]: what `byte` adds to the CRC with k zero bytes after it
  // (crc[0] the one-byte table), for eight bytes at a time.
  uint16_t crc[CRC_SLICES][BYTE_VALUES];
  // Of 8 cells (a clock and a data cell for each of 4 bits): the 4 data
  // bits and the 4 clock bits, the first cell's bit highest.
  uint8_t data_bits[BYTE_VALUES];
  uint8_t clock_bits[BYTE_VALUES];
  uint8_t reversed[BYTE_VALUES];  // each byte's 8 bits in the other order
};

constexpr CellTables MakeCellTables() {
  CellTables tables{};
  for (int byte = 0; byte < BYTE_VALUES; ++byte) {
    tables.mfm[byte] = MfmCells(0, byte);
    tables.mfm[BYTE_VALUES + byte] = MfmCells(1, byte);
    tables.fm[byte] = FmCells(byte, FM_CLOCK);
    uint16_t crc = uint16_t(byte << BYTE_BITS);
    for (int bit = 0; bit < BYTE_BITS; ++bit) {
      crc = (crc & CRC_TOP) != 0 ? uint16_t((crc << 1) ^ CRC_POLYNOMIAL) : uint16_t(crc << 1);
    }
    tables.crc[0][byte] = crc;
    int data = 0;
    int clock = 0;
    for (int pair = 0; pair < STORED_PAIRS; ++pair) {
      clock = (clock << 1) | ((byte >> (2 * pair)) & 1);
      data = (data << 1) | ((byte >> (2 * pair + 1)) & 1);
    }
    tables.data_bits[byte] = uint8_t(data);
    tables.clock_bits[byte] = uint8_t(clock);
    int reversed = 0;
    for (int bit = 0; bit < BYTE_BITS; ++bit) {
      reversed |= ((byte >> bit) & 1) << (LAST_BIT - bit);
    }
    tables.reversed[byte] = uint8_t(reversed);
  }
  for (int k = 1; k < CRC_SLICES; ++k) {
    for (int byte = 0; byte < BYTE_VALUES; ++byte) {
      const uint16_t before = tables.crc[k - 1][byte];
      tables.crc[k][byte] = uint16_t((before << BYTE_BITS) ^ tables.crc[0][before >> BYTE_BITS]);
    }
  }
  return tables;
}

inline constexpr CellTables CELL_TABLES = MakeCellTables();
