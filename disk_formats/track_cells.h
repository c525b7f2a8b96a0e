// A track as a floppy controller formats and writes it (uPD765, WD177x: IBM
// System 34 MFM and IBM 3740 FM), as the bit cells a drive head sees:
//
//   part             MFM bytes                        FM bytes
//   gap 4a           80 x 4E                          40 x FF
//   sync             12 x 00                          6 x 00
//   index mark       C2* C2* C2* FC                   FC (clock D7)
//   gap 1            50 x 4E                          26 x FF
//   each sector:
//     sync           12 x 00                          6 x 00
//     ID field       A1* A1* A1* FE C H R N CRC CRC   FE (clock C7) C H R N CRC CRC
//     gap 2          22 x 4E                          11 x FF
//     sync           12 x 00                          6 x 00
//     data field     A1* A1* A1* FB data CRC CRC      FB (clock C7) data CRC CRC
//     gap 3          G3 x 4E                          G3 x FF
//   gap 4b           4E to the end of the revolution  FF to the end
//
// A1* and C2* are written with a clock cell left out (cells 4489 and 5224),
// which no data byte can give: the marks a reader syncs on. FB is the data
// mark, F8 the deleted-data mark. The CRC is CRC-16-CCITT (polynomial
// 0x1021, initial value FFFF, most significant bit first, stored high byte
// first), over the A1 bytes, the mark and the field in MFM, over the mark and
// the field in FM.
//
// Cells: each data bit, most significant first, is a clock cell and then a
// data cell. MFM's clock cell is 1 only between two 0 data bits; FM's clock
// is always 1 (clock byte FF) except in marks (C7, D7). Cells are stored 8
// to a byte, the first in bit 0, as HFE stores them. On an MFM disk every FM
// cell takes two cells of the disk (1 becomes 1 0, 0 becomes 0 0): an FM
// track at half the disk's rate.
//
// Nothing printed, no heap.
#pragma once

#include <cstdint>

constexpr uint16_t CRC_INITIAL = 0xFFFF;
// The CRC after A1 A1 A1, where every MFM field's CRC starts.
constexpr uint16_t CRC_AFTER_SYNC = 0xCDB4;

// CRC-16-CCITT of `count` bytes, continuing from `crc`. A field followed by
// its own CRC gives 0.
uint16_t UpdateCrc(uint16_t crc, const uint8_t* bytes, int32_t count);

constexpr uint8_t ID_MARK = 0xFE;
constexpr uint8_t DATA_MARK = 0xFB;
constexpr uint8_t DELETED_DATA_MARK = 0xF8;

// One sector as the builder writes it.
struct TrackSector {
  uint8_t c;
  uint8_t h;
  uint8_t r;
  uint8_t n;
  bool fm;            // FM (single density), else MFM
  bool deleted;       // data mark F8 instead of FB
  bool bad_id_crc;    // the ID field's CRC written wrong (inverted)
  bool bad_data_crc;  // the data field's CRC written wrong (inverted)
  // False: the ID alone, then gap bytes where the data field would stand
  // (no sync, no mark), as a reader sees a sector whose data mark is missing.
  bool data_field;
  const uint8_t* data;  // `length` bytes
  int32_t length;
  int32_t gap3;  // gap 3 after this sector, from TableGap3
};

// Data bytes a data field of size code `n` holds: 128 << n, with n above 8
// taken as 8 (32 KiB, more than a revolution of any disk holds).
constexpr int32_t SMALLEST_FIELD = 128;
constexpr int32_t LARGEST_SIZE_CODE = 8;
constexpr int32_t LARGEST_FIELD = SMALLEST_FIELD << LARGEST_SIZE_CODE;
int32_t FieldBytes(uint8_t n);

// The gap 3 a controller formats a track of `sectors` sectors of size code
// `n` with ("typical values for formatting" of uPD765-family data sheets;
// 108 for 18 x 512, chosen to fit a 1.44 MB revolution). `high_rate`: a
// 500 kbit/s MFM disk (FM 250 kbit/s: 8-inch and 2HD), else 250 (FM 125).
int32_t TableGap3(bool fm, bool high_rate, uint8_t n, int32_t sectors);

// The smallest gap 3 the builder shrinks to when a track's sectors do not
// fit a revolution with the table's gaps.
constexpr int32_t MIN_GAP3 = 8;

// How a track's sectors fit a revolution: the first `sectors` of them, with
// every gap 3 cut to at most `gap3_cap` bytes.
struct TrackPlan {
  int32_t sectors;
  int32_t gap3_cap;
};

// Cells of a byte in each encoding: 16 for MFM, 16 x `fm_cells` for FM.
constexpr int32_t CELLS_PER_BYTE = 16;
// `fm_cells` is 1 on an all-FM disk at its own rate, 2 on an MFM disk.
//
// Plans `count` sectors on a revolution of `revolution_cells` cells, with
// the track head in FM when `fm_head`: every table gap when they fit, else
// the largest cap (down to MIN_GAP3) with which they fit, else as many of
// the first sectors as fit with the smallest gaps.
TrackPlan PlanTrack(const TrackSector* sectors, int32_t count, bool fm_head, int32_t fm_cells,
                    int64_t revolution_cells);

// Cells the track needs with every gap 3 cut to at most `gap3_cap`.
int64_t TrackCells(const TrackSector* sectors, int32_t count, bool fm_head, int32_t fm_cells,
                   int32_t gap3_cap);

// Writes one revolution, `byte_count` bytes of cells into `cells`: the track
// head (in FM when `fm_head`), the first `plan.sectors` of `sectors`, then
// gap 4b to the end, in the encoding of the last sector written (of the
// head when none is). Nothing past `byte_count` is written, and every byte
// before it is.
void BuildTrack(const TrackSector* sectors, const TrackPlan& plan, bool fm_head, int32_t fm_cells,
                uint8_t* cells, int32_t byte_count);
