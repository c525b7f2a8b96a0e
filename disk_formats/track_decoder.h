// One revolution of a track's bit cells back to its sectors, as a floppy
// controller reads them (the layout is in track_cells.h): the marks found
// (A1* A1* A1* FE for an MFM ID, FE with clock C7 for an FM one), C H R N and
// the ID's CRC, the data mark that follows the ID within 60 bytes (MFM) or
// 30 (FM), its data of 128 << N bytes and their CRC.
//
// A track is a loop: fields that run past the end of the revolution go on
// at its start, as they pass the head again. Sectors are found in MFM, in FM
// of one cell a cell of the input (an FM disk at its own rate) and in FM of
// two (an FM track on an MFM disk), and given in the order they stand from
// the index.
//
// Cells written at the nominal rate are decoded as they stand, whatever the
// track's length. Where that finds no sector, or a CRC error, the cells are
// read again through a phase-locked loop as cells that come two to a cell
// of their encoding (an FM track on an MFM disk, or MFM at half the file's
// rate), which follows them up to about 5 % off their nominal rate; that
// reading is kept when it finds more good sectors. (Cells of one input cell
// each cannot be followed off their rate: a transition that slips by one
// input cell is a whole cell away, which nothing on the track tells from a
// longer run.)
//
// Fixed storage (about 1.2 MiB, keep it static), no heap, nothing printed.
// The work is bounded by the revolution's length.
#pragma once

#include <cstdint>

struct FoundSector {
  int64_t position;  // the cell of its ID's mark, from the index
  uint8_t c;
  uint8_t h;
  uint8_t r;
  uint8_t n;
  uint8_t density;  // MODEL_DENSITY_MFM or MODEL_DENSITY_FM
  uint8_t deleted;  // 0x00, or MODEL_DELETED for an F8 mark
  // MODEL_STATUS_OK, _ID_CRC (the data is kept when a data field follows),
  // _DATA_CRC (also for a field cut off by the end of what was read), or
  // _NO_DATA_MARK.
  uint8_t status;
  uint8_t cell_scale;  // cells of the input a cell of its encoding takes: 1 or 2
  int32_t length;      // data bytes: 0 without a data field
  int32_t data_at;
};

class TrackDecoder {
 public:
  // A revolution's bytes at most: HFE's track length field (16 bits)
  // covers both sides.
  static constexpr int32_t MAX_REVOLUTION_BYTES = 32767;
  // Sectors and data bytes one reading holds: more than the cells of two
  // revolutions can show.
  static constexpr int32_t MAX_SECTORS = 8192;
  static constexpr int32_t MAX_DATA = 128 << 10;

  enum class Clock {
    AS_WRITTEN,  // the nominal reading, then the loop where it falls short
    LOOP_ONLY,   // the loop's reading alone
  };

  TrackDecoder() = default;
  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;

  // Where the caller puts the revolution's bytes (MAX_REVOLUTION_BYTES of
  // room), the first cell in bit 0 of the first byte.
  uint8_t* Revolution() { return cells_; }

  // Decodes the `byte_count` bytes put at Revolution() (at most
  // MAX_REVOLUTION_BYTES). False when the sectors found do not fit the
  // decoder's storage (no real track comes near).
  bool Decode(int32_t byte_count, Clock clock = Clock::AS_WRITTEN);

  int32_t count() const { return chosen_ == nullptr ? 0 : chosen_->count; }
  // Sector `index` (0..count - 1), in track order.
  const FoundSector& sector(int32_t index) const { return chosen_->sectors[chosen_->order[index]]; }
  const uint8_t* Data(const FoundSector& found) const { return chosen_->data + found.data_at; }

  // What a set of found sectors holds; public for the scanner in the .cpp.
  struct Found {
    int32_t count;
    int32_t data_used;
    bool full;
    FoundSector sectors[MAX_SECTORS];
    int32_t order[MAX_SECTORS];  // by position
    uint8_t data[MAX_DATA];
  };

 private:
  // Bytes past the cells that the scanner may load, always zero.
  static constexpr int32_t PADDING = 16;
  // Two revolutions of input; the loop's output, a cell for two input cells
  // at 0.9 of its nominal period.
  static constexpr int32_t INPUT_BYTES = 2 * MAX_REVOLUTION_BYTES + PADDING;
  static constexpr int32_t LOOP_BYTES = MAX_REVOLUTION_BYTES * 10 / 9 + 2 * PADDING;
  static constexpr int32_t MAP_ENTRIES = LOOP_BYTES * 8 / 256 + 2;
  // A bit for each 64 cells of the input's two revolutions.
  static constexpr int32_t COVER_WORDS = INPUT_BYTES * 8 / 64 / 64 + 1;

  void DecodeAsWritten(int64_t revolution_cells, Found& found);
  void DecodeThroughLoop(int64_t revolution_cells, bool late_edges, Found& found);

  uint8_t cells_[INPUT_BYTES] = {};
  uint8_t loop_cells_[LOOP_BYTES] = {};
  int64_t loop_map_[MAP_ENTRIES] = {};
  uint64_t covered_[COVER_WORDS] = {};  // blocks within the MFM sectors found
  int32_t sort_scratch_[MAX_SECTORS] = {};
  // The nominal reading, then the loop's with each way of placing a
  // transition on the edge of two clock cells.
  Found readings_[3] = {};
  const Found* chosen_ = nullptr;
};
