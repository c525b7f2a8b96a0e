#include "track_decoder.h"

#include <cstring>
#include <iterator>
#include <type_traits>

#include "cell_tables.h"
#include "disk_model.h"
#include "track_cells.h"

namespace {

constexpr int32_t BYTE_CELLS = CELLS_PER_BYTE;  // a clock and a data cell a bit
constexpr int32_t CELL_BYTE_SHIFT = 3;          // a cell's stored byte: cell >> 3
constexpr int64_t CELL_IN_BYTE = 7;             // its place in that byte
constexpr int32_t WORD_BYTES = 8;
constexpr int32_t WORD_BITS = 64;
// A mark's cells: A1* A1* A1* and the mark byte.
constexpr int32_t SYNC_MARKS = 3;
constexpr int64_t SYNC_CELLS = int64_t(SYNC_MARKS) * BYTE_CELLS;
constexpr int64_t MARK_CELLS = SYNC_CELLS + BYTE_CELLS;
constexpr int32_t ID_BYTES = 4;
constexpr int32_t CRC_BYTES = 2;
// Where a data mark may begin after the end of its ID field, in bytes:
// gap 2 and the sync take 34 (MFM) or 17 (FM), with room to spare.
constexpr int32_t MFM_DATA_WINDOW = 60;
constexpr int32_t FM_DATA_WINDOW = 30;
constexpr int32_t WORD_SHIFTS = 48;  // match starts looked at in each 64-bit load

// The cells the scanner looks for, the first cell in bit 0.
constexpr uint16_t A1_CELLS = MFM_A1_MARK;
// FM: the last 6 cells of a 00 sync byte and the first 10 of a mark with
// clock C7 (FE, FB, F8). Neither framing of normal FM gives them: read from
// a clock cell, three clocks are missing; from a data cell, the sync's
// clocks would be.
constexpr uint16_t FM_MARK_CELLS = FirstCellLow(0xABD5);
constexpr int32_t FM_MARK_OFFSET = 6;  // the mark's first cell, from the pattern's
// FM of two cells a cell: the sync's last cell and the mark's first 7,
// each 1 as 1 0 and each 0 as 0 0 (cells 00 10 10 10 10 00 10 00).
constexpr uint16_t FM2_MARK_CELLS = FirstCellLow(0x2A88);
constexpr int32_t FM2_MARK_OFFSET = 2;
constexpr uint16_t FM_SYNC_CELLS = FmCells(0x00, FM_CLOCK);

// The 8 bytes from `at`, the first in the low bits.
inline uint64_t Load64(const uint8_t* at) {
  uint64_t word = 0;
  for (int32_t i = 0; i < WORD_BYTES; ++i) {
    word |= uint64_t(at[i]) << (BYTE_BITS * i);
  }
  return word;
}

// The `count` cells (at most 56) from cell `cell` of `bytes`, the first in
// bit 0. The buffer holds at least 8 readable bytes from cell / 8.
inline uint64_t CellBits(const uint8_t* bytes, int64_t cell, int32_t count) {
  return (Load64(bytes + (cell >> CELL_BYTE_SHIFT)) >> (cell & CELL_IN_BYTE)) &
         ((uint64_t(1) << count) - 1);
}

// 64 cells from `cell`; the buffer holds 9 readable bytes from cell / 8.
inline uint64_t Cells64(const uint8_t* bytes, int64_t cell) {
  const uint8_t* at = bytes + (cell >> CELL_BYTE_SHIFT);
  const int32_t shift = int32_t(cell & CELL_IN_BYTE);
  const uint64_t low = Load64(at);
  return shift == 0 ? low : (low >> shift) | (uint64_t(at[WORD_BYTES]) << (WORD_BITS - shift));
}

// The bits of `bits` at even places, drawn together into its low half.
constexpr uint64_t EVEN_BITS = 0x5555555555555555U;
constexpr uint64_t DRAWN_TOGETHER[] = {0x3333333333333333U, 0x0F0F0F0F0F0F0F0FU,
                                       0x00FF00FF00FF00FFU, 0x0000FFFF0000FFFFU,
                                       0x00000000FFFFFFFFU};
inline uint64_t EvenBits(uint64_t bits) {
  bits &= EVEN_BITS;
  for (int32_t step = 0; step < int32_t(std::size(DRAWN_TOGETHER)); ++step) {
    bits = (bits | (bits >> (1 << step))) & DRAWN_TOGETHER[step];
  }
  return bits;
}

// The even cells of 32: the cells of FM written two cells a cell.
inline uint16_t EvenCells(uint64_t cells) {
  return uint16_t(EvenBits(cells));
}

inline uint8_t DataOf(uint16_t cells) {
  return uint8_t((CELL_TABLES.data_bits[cells & BYTE_MASK] << 4) |
                 CELL_TABLES.data_bits[HighByte(cells)]);
}

inline uint8_t ClockOf(uint16_t cells) {
  return uint8_t((CELL_TABLES.clock_bits[cells & BYTE_MASK] << 4) |
                 CELL_TABLES.clock_bits[HighByte(cells)]);
}

// Starts s (0..48) in a 64-bit load whose 16 cells from s equal PATTERN.
template <uint16_t PATTERN>
inline uint64_t MatchMask(uint64_t cells) {
  uint64_t match = ~uint64_t(0);
  for (int32_t j = 0; j < BYTE_CELLS; ++j) {
    match &= ((PATTERN >> j) & 1) != 0 ? (cells >> j) : ~(cells >> j);
  }
  return match & ((uint64_t(1) << (WORD_SHIFTS + 1)) - 1);
}

// What each search looks for, and a feature of it that a 64-bit load
// without it cannot hold a match: the cheap test that passes over gaps and
// over the other encoding.
constexpr uint64_t LOW_62 = (uint64_t(1) << 62) - 1;
struct MfmSearch {
  static constexpr uint16_t PATTERN = A1_CELLS;
  // Three cells without a transition (A1*'s cells 2..4), which MFM's gaps
  // and syncs never hold.
  static uint64_t Maybe(uint64_t cells) { return ~(cells | (cells >> 1) | (cells >> 2)) & LOW_62; }
};
struct FmSearch {
  static constexpr uint16_t PATTERN = FM_MARK_CELLS;
  // Four transitions in a row (cells 6..9), which MFM never holds.
  static uint64_t Maybe(uint64_t cells) {
    return cells & (cells >> 1) & (cells >> 2) & (cells >> 3);
  }
};
struct Fm2Search {
  static constexpr uint16_t PATTERN = FM2_MARK_CELLS;
  // Four transitions two cells apart (cells 2..8), which MFM holds only in
  // a run of 00 bytes.
  static uint64_t Maybe(uint64_t cells) {
    const uint64_t two_apart = cells & (cells >> 2);
    return two_apart & (two_apart >> 4);
  }
};

// Blocks of 64 cells, a bit each: those within a sector found already.
constexpr int32_t BLOCK_SHIFT = 6;  // 64 cells a block
constexpr int32_t COVER_SHIFT = 6;  // 64 blocks a word of the cover
constexpr int64_t BLOCK_IN_WORD = 63;

inline bool Covered(const uint64_t* cover, int64_t cell) {
  const int64_t block = cell >> BLOCK_SHIFT;
  return ((cover[block >> COVER_SHIFT] >> (block & BLOCK_IN_WORD)) & 1) != 0;
}

// The first block from `block` that is not covered; past `to_cell`'s block
// when all are.
inline int64_t NextUncovered(const uint64_t* cover, int64_t block, int64_t to_cell) {
  const int64_t last = (to_cell >> BLOCK_SHIFT) + 1;
  while (block < last) {
    const uint64_t open = ~cover[block >> COVER_SHIFT] >> (block & BLOCK_IN_WORD);
    if (open != 0) {
      return block + __builtin_ctzll(open);
    }
    block = ((block >> COVER_SHIFT) + 1) << COVER_SHIFT;
  }
  return last;
}

// Marks the blocks wholly within cells [from, to).
void Cover(uint64_t* cover, int64_t from, int64_t to) {
  const int64_t block_size = int64_t(1) << BLOCK_SHIFT;
  for (int64_t block = (from + block_size - 1) >> BLOCK_SHIFT; (block + 1) << BLOCK_SHIFT <= to;
       ++block) {
    cover[block >> COVER_SHIFT] |= uint64_t(1) << (block & BLOCK_IN_WORD);
  }
}

// The loop's map: the input cell of every 256th cell of its output.
constexpr int32_t MAP_SHIFT = 8;
constexpr int64_t MAP_STEP = (int64_t(1) << MAP_SHIFT) - 1;

// A stream of cells to scan: the input, or the loop's output.
struct Stream {
  const uint8_t* bytes;
  int64_t cells;         // readable cells (and 16 zero bytes after them)
  int64_t start_limit;   // an ID counts when its mark begins before this
  const int64_t* map;    // the loop's: input cell of every 256th cell; null: the same
  int32_t period;        // input cells a stream cell stands for, with the map
  uint8_t cell_scale;    // input cells a cell of the encoding takes
  const uint64_t* skip;  // blocks not to search (within sectors of another encoding), or null
};

// The first cell s in [from, to) whose 16 cells equal the search's
// pattern; -1 if none.
template <typename Search>
int64_t FindCells(const Stream& stream, int64_t from, int64_t to) {
  if (to > stream.cells) {
    to = stream.cells;
  }
  for (int64_t base = (from >> CELL_BYTE_SHIFT) << CELL_BYTE_SHIFT; base < to;
       base += WORD_SHIFTS) {
    if (stream.skip != nullptr && Covered(stream.skip, base)) {
      // On past the covered blocks, to where a match could reach the first
      // one that is not.
      const int64_t next = NextUncovered(stream.skip, base >> BLOCK_SHIFT, to);
      const int64_t resume = (((next << BLOCK_SHIFT) - BYTE_CELLS) >> CELL_BYTE_SHIFT)
                             << CELL_BYTE_SHIFT;
      if (resume > base) {
        base = resume - WORD_SHIFTS;
        continue;
      }
    }
    const uint64_t cells = Load64(stream.bytes + (base >> CELL_BYTE_SHIFT));
    if (Search::Maybe(cells) == 0) {
      continue;
    }
    uint64_t match = MatchMask<Search::PATTERN>(cells);
    if (base < from) {
      match &= ~((uint64_t(1) << (from - base)) - 1);
    }
    if (match != 0) {
      const int64_t found = base + __builtin_ctzll(match);
      return found < to ? found : -1;
    }
  }
  return -1;
}

int64_t PositionOf(const Stream& stream, int64_t cell) {
  if (stream.map == nullptr) {
    return cell;
  }
  return stream.map[cell >> MAP_SHIFT] + (cell & MAP_STEP) * stream.period;
}

// Adds a sector with `length` data bytes from `data`; false (and the set
// marked full) when it has no room.
bool AddFound(TrackDecoder::Found& found, const FoundSector& fields, const uint8_t* data,
              int32_t length) {
  if (found.count >= TrackDecoder::MAX_SECTORS ||
      length > TrackDecoder::MAX_DATA - found.data_used) {
    found.full = true;
    return false;
  }
  FoundSector& sector = found.sectors[found.count];
  sector = fields;
  sector.length = length;
  sector.data_at = found.data_used;
  if (length > 0) {
    std::memcpy(found.data + found.data_used, data, size_t(length));
  }
  found.data_used += length;
  found.order[found.count] = found.count;
  ++found.count;
  return true;
}

// Room for one field's data and CRC as decoded.
uint8_t field_bytes[LARGEST_FIELD + CRC_BYTES];

// The encodings the scanner reads: MFM, and FM at one or two stream cells
// a cell.
struct MfmCoding {
  static constexpr int32_t SCALE = 1;
  static constexpr int64_t WINDOW = MFM_DATA_WINDOW;
  static constexpr uint8_t DENSITY = MODEL_DENSITY_MFM;
};
template <int32_t CELLS>
struct FmCoding {
  static constexpr int32_t SCALE = CELLS;
  static constexpr int64_t WINDOW = FM_DATA_WINDOW;
  static constexpr uint8_t DENSITY = MODEL_DENSITY_FM;
};

template <int32_t SCALE>
inline uint16_t ByteCells(const Stream& stream, int64_t cell) {
  if (SCALE == 1) {
    return uint16_t(CellBits(stream.bytes, cell, BYTE_CELLS));
  }
  return EvenCells(CellBits(stream.bytes, cell, 2 * BYTE_CELLS));
}

// Decodes `count` bytes from `cell`; the stream holds them.
template <int32_t SCALE>
void DecodeBytes(const Stream& stream, int64_t cell, int32_t count, uint8_t* out) {
  int32_t i = 0;
  if (SCALE == 1) {
    // Four bytes from each 64 cells: their data cells (the odd ones) drawn
    // together, then each byte's bits turned to put the first cell highest.
    constexpr int32_t WORD_DATA_BYTES = WORD_BITS / BYTE_CELLS;
    for (; i + WORD_DATA_BYTES <= count; i += WORD_DATA_BYTES) {
      const uint64_t bits = EvenBits(Cells64(stream.bytes, cell) >> 1);
      for (int32_t k = 0; k < WORD_DATA_BYTES; ++k) {
        out[i + k] = CELL_TABLES.reversed[(bits >> (BYTE_BITS * k)) & BYTE_MASK];
      }
      cell += WORD_BITS;
    }
  }
  for (; i < count; ++i) {
    out[i] = DataOf(ByteCells<SCALE>(stream, cell));
    cell += int64_t(SCALE) * BYTE_CELLS;
  }
}

// A mark: where its cells begin (the first A1* of three in MFM, the mark
// byte in FM), its byte, and the cell after it.
struct Mark {
  int64_t cell;
  uint8_t byte;
  int64_t after;
};

// The next mark that begins in [from, to).
bool NextMark(const Stream& stream, int64_t from, int64_t to, MfmCoding /*coding*/, Mark& mark) {
  constexpr uint32_t TWO_A1 = uint32_t(A1_CELLS) | (uint32_t(A1_CELLS) << BYTE_CELLS);
  for (;;) {
    const int64_t found = FindCells<MfmSearch>(stream, from, to);
    if (found < 0 || found + MARK_CELLS > stream.cells) {
      return false;
    }
    if (CellBits(stream.bytes, found + BYTE_CELLS, 2 * BYTE_CELLS) != TWO_A1) {
      from = found + 1;
      continue;
    }
    // Of a longer run of A1*, the last three.
    int64_t first = found;
    while (first + MARK_CELLS <= stream.cells &&
           CellBits(stream.bytes, first + SYNC_CELLS, BYTE_CELLS) == A1_CELLS) {
      first += BYTE_CELLS;
    }
    if (first + MARK_CELLS > stream.cells) {
      return false;
    }
    mark.cell = first;
    mark.byte = DataOf(ByteCells<1>(stream, first + SYNC_CELLS));
    mark.after = first + MARK_CELLS;
    return true;
  }
}

template <int32_t CELLS>
bool NextMark(const Stream& stream, int64_t from, int64_t to, FmCoding<CELLS> /*coding*/,
              Mark& mark) {
  constexpr int64_t BYTE = int64_t(BYTE_CELLS) * CELLS;
  using Search = std::conditional_t<CELLS == 1, FmSearch, Fm2Search>;
  constexpr int32_t OFFSET = CELLS == 1 ? FM_MARK_OFFSET : FM2_MARK_OFFSET;
  for (;;) {
    const int64_t found = FindCells<Search>(stream, from, to);
    if (found < 0) {
      return false;
    }
    const int64_t cell = found + OFFSET;
    if (cell + BYTE > stream.cells) {
      return false;
    }
    from = found + 1;
    if (cell < BYTE || ByteCells<CELLS>(stream, cell - BYTE) != FM_SYNC_CELLS) {
      continue;
    }
    const uint16_t cells = ByteCells<CELLS>(stream, cell);
    const uint8_t byte = DataOf(cells);
    if (ClockOf(cells) != FM_MARK_CLOCK ||
        (byte != ID_MARK && byte != DATA_MARK && byte != DELETED_DATA_MARK)) {
      continue;
    }
    mark.cell = cell;
    mark.byte = byte;
    mark.after = cell + BYTE;
    return true;
  }
}

// The CRC of a field's mark, as the field's CRC begins.
uint16_t MarkCrc(MfmCoding /*coding*/, uint8_t byte) {
  return UpdateCrc(CRC_AFTER_SYNC, &byte, 1);
}
template <int32_t CELLS>
uint16_t MarkCrc(FmCoding<CELLS> /*coding*/, uint8_t byte) {
  return UpdateCrc(CRC_INITIAL, &byte, 1);
}

// The data field after an ID that ends at `id_end`: its mark within the
// window (unless another ID comes first), its 128 << n bytes decoded into
// field_bytes with their CRC, as many as the stream holds.
struct DataField {
  bool found;
  bool good;       // its CRC checks
  bool deleted;    // mark F8
  int32_t length;  // data bytes decoded
  int64_t end;     // the cell after it
};

template <typename Coding>
DataField ReadDataField(const Stream& stream, Coding coding, int64_t id_end, uint8_t n) {
  constexpr int64_t BYTE = int64_t(BYTE_CELLS) * Coding::SCALE;
  DataField field{false, false, false, 0, id_end};
  Mark mark{};
  int64_t search = id_end;
  const int64_t window_end = id_end + Coding::WINDOW * BYTE;
  for (;;) {
    if (!NextMark(stream, search, window_end, coding, mark) || mark.byte == ID_MARK) {
      return field;
    }
    if (mark.byte == DATA_MARK || mark.byte == DELETED_DATA_MARK) {
      break;
    }
    search = mark.after;
  }
  const int32_t wanted = FieldBytes(n);
  const int64_t room = (stream.cells - mark.after) / BYTE;
  const int32_t held = room >= wanted + CRC_BYTES ? wanted + CRC_BYTES : int32_t(room);
  DecodeBytes<Coding::SCALE>(stream, mark.after, held, field_bytes);
  field.found = true;
  field.length = held < wanted ? held : wanted;
  field.good =
      held == wanted + CRC_BYTES && UpdateCrc(MarkCrc(coding, mark.byte), field_bytes, held) == 0;
  field.deleted = mark.byte == DELETED_DATA_MARK;
  field.end = mark.after + held * BYTE;
  return field;
}

uint8_t StatusOf(bool id_good, const DataField& field) {
  if (!id_good) {
    return MODEL_STATUS_ID_CRC;
  }
  if (!field.found) {
    return MODEL_STATUS_NO_DATA_MARK;
  }
  return field.good ? MODEL_STATUS_OK : MODEL_STATUS_DATA_CRC;
}

// Every sector of one encoding in `stream`, added to `found`; the blocks
// each one covers marked in `cover`, when given.
template <typename Coding>
void Scan(const Stream& stream, Coding coding, TrackDecoder::Found& found, uint64_t* cover) {
  constexpr int64_t BYTE = int64_t(BYTE_CELLS) * Coding::SCALE;
  int64_t at = 0;
  Mark id{};
  while (NextMark(stream, at, stream.start_limit, coding, id)) {
    if (id.byte != ID_MARK) {
      // A data mark with no ID before it, or another byte: no sector.
      at = id.after;
      continue;
    }
    const int64_t id_end = id.after + (ID_BYTES + CRC_BYTES) * BYTE;
    if (id_end > stream.cells) {
      return;
    }
    uint8_t id_bytes[ID_BYTES + CRC_BYTES];
    DecodeBytes<Coding::SCALE>(stream, id.after, ID_BYTES + CRC_BYTES, id_bytes);
    const bool id_good = UpdateCrc(MarkCrc(coding, ID_MARK), id_bytes, ID_BYTES + CRC_BYTES) == 0;
    const DataField field = ReadDataField(stream, coding, id_end, id_bytes[3]);
    FoundSector sector{};
    sector.position = PositionOf(stream, id.cell);
    sector.c = id_bytes[0];
    sector.h = id_bytes[1];
    sector.r = id_bytes[2];
    sector.n = id_bytes[3];
    sector.density = Coding::DENSITY;
    sector.deleted = field.deleted ? MODEL_DELETED : 0;
    sector.status = StatusOf(id_good, field);
    sector.cell_scale = stream.cell_scale;
    if (!AddFound(found, sector, field_bytes, field.length)) {
      return;
    }
    at = field.end;
    if (cover != nullptr) {
      Cover(cover, id.cell, at);
    }
  }
}

// Orders the found sectors by position (a stable merge sort of `order`).
void SortByPosition(TrackDecoder::Found& found, int32_t* scratch) {
  const int32_t count = found.count;
  int32_t* from = found.order;
  int32_t* to = scratch;
  for (int32_t width = 1; width < count; width *= 2) {
    for (int32_t low = 0; low < count; low += 2 * width) {
      const int32_t middle = low + width < count ? low + width : count;
      const int32_t high = low + 2 * width < count ? low + 2 * width : count;
      int32_t left = low;
      int32_t right = middle;
      for (int32_t k = low; k < high; ++k) {
        const bool take_left =
            right >= high || (left < middle && found.sectors[from[left]].position <=
                                                   found.sectors[from[right]].position);
        to[k] = take_left ? from[left++] : from[right++];
      }
    }
    int32_t* swap = from;
    from = to;
    to = swap;
  }
  if (from != found.order) {
    std::memcpy(found.order, from, sizeof(int32_t) * size_t(count));
  }
}

void ClearFound(TrackDecoder::Found& found) {
  found.count = 0;
  found.data_used = 0;
  found.full = false;
}

int32_t GoodSectors(const TrackDecoder::Found& found) {
  int32_t good = 0;
  for (int32_t i = 0; i < found.count; ++i) {
    good += found.sectors[i].status == MODEL_STATUS_OK ? 1 : 0;
  }
  return good;
}

// The loop, over cells that come two to a cell of their encoding (FM on an
// MFM disk, or MFM at half the file's rate): a clock of two input cells at
// first, which each flux transition pulls toward itself in phase and, more
// slowly, in frequency, within a tenth of the nominal; each clock cell that
// holds a transition is a 1. Fixed point: an input cell is 1 << 16, and a
// transition stands at the middle of its input cell.
//
// (Cells of one input cell each cannot be followed off their rate: a cell
// that slips by one is a whole clock cell away, which nothing on the track
// tells from a longer run.)
//
// Until the loop has its frequency, a transition one input cell early or
// late stands exactly on the edge between two clock cells, and which one it
// belongs to depends on whether the cells run slow or fast: `late_edges`
// gives such a transition to the later clock cell. The decoder reads both
// ways and keeps the better.
constexpr int32_t FRACTION_BITS = 16;
constexpr int64_t ONE_CELL = int64_t(1) << FRACTION_BITS;
constexpr int64_t LOOP_PERIOD = 2 * ONE_CELL;
constexpr int32_t PHASE_SHIFT = 1;       // half the phase error is taken at once
constexpr int32_t FREQUENCY_SHIFT = 5;   // and a 32nd of it into the period
constexpr int32_t PERIOD_LATITUDE = 10;  // the period stays within nominal +- nominal / 10

struct LoopOutput {
  int64_t cells;
  int64_t revolution_end;  // the output cell where the input's first revolution ends
};

class Loop {
 public:
  Loop(uint8_t* out, int64_t capacity, int64_t* map, int64_t revolution_time)
      : out_(out), capacity_(capacity), map_(map), revolution_time_(revolution_time) {
    std::memset(out, 0, size_t((capacity + BYTE_BITS - 1) / BYTE_BITS));
  }

  // Emits the clock cell at `center_`, a 1 when `flux`; false when the
  // output is full.
  bool Emit(bool flux) {
    if (cell_ >= capacity_) {
      return false;
    }
    if ((cell_ & MAP_STEP) == 0) {
      map_[cell_ >> MAP_SHIFT] = center_ >> FRACTION_BITS;
    }
    if (revolution_end_ < 0 && center_ >= revolution_time_) {
      revolution_end_ = cell_;
    }
    if (flux) {
      out_[cell_ >> CELL_BYTE_SHIFT] =
          uint8_t(out_[cell_ >> CELL_BYTE_SHIFT] | (1U << (cell_ & CELL_IN_BYTE)));
    }
    ++cell_;
    return true;
  }

  // One flux transition at `time`; false when the output is full.
  bool Transition(int64_t time, bool late_edges) {
    if (center_ < 0) {
      center_ = time;
    }
    // Clock cells with no transition before this one.
    while (late_edges ? time >= center_ + period_ / 2 : time > center_ + period_ / 2) {
      if (!Emit(false)) {
        return false;
      }
      center_ += period_;
    }
    if (time < center_ - period_ / 2) {
      return true;  // a second transition within one clock cell
    }
    if (!Emit(true)) {
      return false;
    }
    const int64_t error = time - center_;
    period_ += error / (int64_t(1) << FREQUENCY_SHIFT);
    period_ = period_ < LOWEST ? LOWEST : (period_ > HIGHEST ? HIGHEST : period_);
    center_ += period_ + error / (int64_t(1) << PHASE_SHIFT);
    return true;
  }

  LoopOutput Output() const {
    return LoopOutput{cell_, revolution_end_ < 0 ? cell_ : revolution_end_};
  }

 private:
  static constexpr int64_t LOWEST = LOOP_PERIOD - LOOP_PERIOD / PERIOD_LATITUDE;
  static constexpr int64_t HIGHEST = LOOP_PERIOD + LOOP_PERIOD / PERIOD_LATITUDE;

  uint8_t* out_;
  int64_t capacity_;
  int64_t* map_;
  int64_t revolution_time_;
  int64_t period_ = LOOP_PERIOD;
  int64_t center_ = -1;
  int64_t cell_ = 0;
  int64_t revolution_end_ = -1;
};

LoopOutput RunLoop(const uint8_t* in, int64_t in_cells, int64_t revolution_cells, bool late_edges,
                   uint8_t* out, int64_t out_capacity, int64_t* map) {
  Loop loop(out, out_capacity, map, revolution_cells * ONE_CELL);
  const int64_t in_bytes = (in_cells + BYTE_BITS - 1) / BYTE_BITS;
  for (int64_t byte = 0; byte < in_bytes; ++byte) {
    uint32_t bits = in[byte];
    while (bits != 0) {
      const int64_t input_cell = byte * BYTE_BITS + __builtin_ctz(bits);
      bits &= bits - 1;
      if (input_cell >= in_cells ||
          !loop.Transition(input_cell * ONE_CELL + ONE_CELL / 2, late_edges)) {
        return loop.Output();
      }
    }
  }
  return loop.Output();
}

// The better of two readings: more good sectors, or as many and more
// sectors.
bool Better(const TrackDecoder::Found& a, const TrackDecoder::Found& b) {
  const int32_t good_a = GoodSectors(a);
  const int32_t good_b = GoodSectors(b);
  return good_a > good_b || (good_a == good_b && a.count > b.count);
}

}  // namespace

void TrackDecoder::DecodeAsWritten(int64_t revolution_cells, Found& found) {
  ClearFound(found);
  std::memset(covered_, 0, sizeof(covered_));
  Stream stream{cells_, 2 * revolution_cells, revolution_cells, nullptr, 1, 1, nullptr};
  Scan(stream, MfmCoding{}, found, covered_);
  // FM sectors do not stand within MFM ones.
  stream.skip = covered_;
  Scan(stream, FmCoding<1>{}, found, nullptr);
  stream.cell_scale = 2;
  Scan(stream, FmCoding<2>{}, found, nullptr);
  SortByPosition(found, sort_scratch_);
}

void TrackDecoder::DecodeThroughLoop(int64_t revolution_cells, bool late_edges, Found& found) {
  ClearFound(found);
  constexpr int32_t PERIOD = 2;
  const int64_t capacity = int64_t(LOOP_BYTES - PADDING) * 8;
  const LoopOutput output = RunLoop(cells_, 2 * revolution_cells, revolution_cells, late_edges,
                                    loop_cells_, capacity, loop_map_);
  const Stream stream{loop_cells_,     output.cells, output.revolution_end, loop_map_, PERIOD,
                      uint8_t(PERIOD), nullptr};
  Scan(stream, MfmCoding{}, found, nullptr);
  Scan(stream, FmCoding<1>{}, found, nullptr);
  SortByPosition(found, sort_scratch_);
}

bool TrackDecoder::Decode(int32_t byte_count, Clock clock) {
  if (byte_count < 0) {
    byte_count = 0;
  }
  if (byte_count > MAX_REVOLUTION_BYTES) {
    byte_count = MAX_REVOLUTION_BYTES;
  }
  // The second revolution, for fields that run past the index.
  std::memcpy(cells_ + byte_count, cells_, size_t(byte_count));
  std::memset(cells_ + 2 * size_t(byte_count), 0, PADDING);
  const int64_t revolution_cells = int64_t(byte_count) * 8;
  chosen_ = &readings_[0];
  if (clock == Clock::AS_WRITTEN) {
    DecodeAsWritten(revolution_cells, readings_[0]);
    const bool clean = readings_[0].count > 0 && GoodSectors(readings_[0]) == readings_[0].count;
    if (clean || readings_[0].full) {
      return !readings_[0].full;
    }
  } else {
    ClearFound(readings_[0]);
  }
  for (int32_t pass = 1; pass <= 2; ++pass) {
    DecodeThroughLoop(revolution_cells, pass == 2, readings_[pass]);
    if (Better(readings_[pass], *chosen_)) {
      chosen_ = &readings_[pass];
    }
  }
  return !chosen_->full;
}
