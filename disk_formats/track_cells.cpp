#include "track_cells.h"

#include <cstddef>

#include "cell_tables.h"

namespace {

// Track head and sector layout, in bytes of the track's encoding.
constexpr int32_t MFM_GAP4A = 80;
constexpr int32_t MFM_SYNC = 12;
constexpr int32_t MFM_GAP1 = 50;
constexpr int32_t MFM_GAP2 = 22;
constexpr int32_t FM_GAP4A = 40;
constexpr int32_t FM_SYNC = 6;
constexpr int32_t FM_GAP1 = 26;
constexpr int32_t FM_GAP2 = 11;
constexpr int32_t SYNC_MARKS = 3;  // A1* A1* A1*, C2* C2* C2*
constexpr int32_t ID_BYTES = 4;    // C H R N
constexpr int32_t CRC_BYTES = 2;
constexpr uint8_t MFM_GAP = 0x4E;
constexpr uint8_t FM_GAP = 0xFF;
constexpr uint8_t SYNC_BYTE = 0x00;
constexpr uint8_t INDEX_MARK = 0xFC;
constexpr uint8_t SYNC_A1 = 0xA1;
constexpr uint8_t SYNC_C2 = 0xC2;
constexpr int32_t MFM_HEAD = MFM_GAP4A + MFM_SYNC + SYNC_MARKS + 1 + MFM_GAP1;  // 146
constexpr int32_t FM_HEAD = FM_GAP4A + FM_SYNC + 1 + FM_GAP1;                   // 73
// A sector's bytes beside its data and gap 3: 62 MFM, 33 FM.
constexpr int32_t MFM_SECTOR_FIXED = MFM_SYNC + SYNC_MARKS + 1 + ID_BYTES + CRC_BYTES + MFM_GAP2 +
                                     MFM_SYNC + SYNC_MARKS + 1 + CRC_BYTES;
constexpr int32_t FM_SECTOR_FIXED =
    FM_SYNC + 1 + ID_BYTES + CRC_BYTES + FM_GAP2 + FM_SYNC + 1 + CRC_BYTES;
// Every table gap is below this: a cap of it cuts none.
constexpr int32_t NO_GAP_CAP = 255;
// 1.44 MB: more 512-byte sectors than 1.2 MB's 15.
constexpr int32_t MOST_HD_SECTORS = 15;

int64_t SectorCells(const TrackSector& sector, int32_t fm_cells, int32_t gap3_cap) {
  const int32_t gap3 = sector.gap3 < gap3_cap ? sector.gap3 : gap3_cap;
  const int64_t body = sector.data_field ? FieldBytes(sector.n) : sector.length;
  const int64_t bytes = (sector.fm ? FM_SECTOR_FIXED : MFM_SECTOR_FIXED) + body + gap3;
  return bytes * CELLS_PER_BYTE * (sector.fm ? fm_cells : 1);
}

int64_t HeadCells(bool fm_head, int32_t fm_cells) {
  return fm_head ? int64_t(FM_HEAD) * CELLS_PER_BYTE * fm_cells
                 : int64_t(MFM_HEAD) * CELLS_PER_BYTE;
}

// Writes cells into a revolution's bytes, in order, never past its end.
class CellWriter {
 public:
  CellWriter(uint8_t* cells, int32_t byte_count, int32_t fm_cells)
      : cells_(cells), end_(byte_count), fm_cells_(fm_cells) {}

  void Mfm(uint8_t byte) {
    Put16(CELL_TABLES.mfm[MfmIndex(previous_, byte)]);
    previous_ = byte & 1;
  }
  void MfmRun(uint8_t byte, int32_t count) {
    if (count <= 0) {
      return;
    }
    Mfm(byte);
    // After the first, each byte follows itself.
    const uint16_t cells = CELL_TABLES.mfm[MfmIndex(byte & 1, byte)];
    for (int32_t i = 1; i < count; ++i) {
      Put16(cells);
    }
  }
  void MfmBytes(const uint8_t* bytes, int32_t count) {
    if (int64_t(at_) + 2 * int64_t(count) > end_) {
      for (int32_t i = 0; i < count; ++i) {
        Mfm(bytes[i]);
      }
      return;
    }
    uint8_t* out = cells_ + at_;
    if (count > 0) {
      const uint16_t cells = CELL_TABLES.mfm[MfmIndex(previous_, bytes[0])];
      out[0] = uint8_t(cells);
      out[1] = HighByte(cells);
    }
    for (size_t i = 1; i < size_t(count); ++i) {
      const uint16_t cells = CELL_TABLES.mfm[MfmIndex(bytes[i - 1] & 1, bytes[i])];
      out[2 * i] = uint8_t(cells);
      out[2 * i + 1] = HighByte(cells);
    }
    at_ += 2 * count;
    if (count > 0) {
      previous_ = bytes[count - 1] & 1;
    }
  }
  // A sync mark, `cells` as they stand on the track (a clock cell left out).
  void MfmMark(uint16_t cells, uint8_t byte) {
    Put16(cells);
    previous_ = byte & 1;
  }
  void Fm(uint8_t byte, uint8_t clock) {
    const uint16_t cells = clock == FM_CLOCK ? CELL_TABLES.fm[byte] : FmCells(byte, clock);
    if (fm_cells_ == 1) {
      Put16(cells);
    } else {
      const uint32_t spread = SpreadCells(cells);
      Put16(uint16_t(spread));
      Put16(uint16_t(spread >> CELLS_PER_BYTE));
    }
    previous_ = byte & 1;
  }
  void FmRun(uint8_t byte, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      Fm(byte, FM_CLOCK);
    }
  }
  void Run(bool fm, uint8_t byte, int32_t count) {
    if (fm) {
      FmRun(byte, count);
    } else {
      MfmRun(byte, count);
    }
  }

  // A field's bytes and then its CRC (inverted when `bad_crc`): `data` of
  // `length` bytes, zeros after them up to `field_bytes`.
  void Field(bool fm, uint16_t crc, const uint8_t* data, int32_t length, int32_t field_bytes,
             bool bad_crc) {
    const int32_t held = length < field_bytes ? length : field_bytes;
    crc = UpdateCrc(crc, data, held);
    constexpr uint8_t ZERO = 0;
    for (int32_t i = held; i < field_bytes; ++i) {
      crc = UpdateCrc(crc, &ZERO, 1);
    }
    if (fm) {
      for (int32_t i = 0; i < held; ++i) {
        Fm(data[i], FM_CLOCK);
      }
    } else {
      MfmBytes(data, held);
    }
    Run(fm, 0x00, field_bytes - held);
    if (bad_crc) {
      crc = uint16_t(~crc);
    }
    Run(fm, HighByte(crc), 1);
    Run(fm, uint8_t(crc), 1);
  }

  // Gap bytes of the encoding to the end of the revolution.
  void FillToEnd(bool fm) {
    const int32_t byte_bytes = fm ? 2 * fm_cells_ : 2;
    Run(fm, fm ? FM_GAP : MFM_GAP, (end_ - at_ + byte_bytes - 1) / byte_bytes);
  }

 private:
  void Put16(uint16_t cells) {
    if (at_ + 2 <= end_) {
      cells_[at_] = uint8_t(cells);
      cells_[at_ + 1] = HighByte(cells);
      at_ += 2;
    } else if (at_ < end_) {
      cells_[at_++] = uint8_t(cells);
    }
  }

  uint8_t* cells_;
  int32_t end_;
  int32_t at_ = 0;
  int32_t fm_cells_;
  int32_t previous_ = 0;  // the last data bit written, for MFM's next clock
};

void WriteHead(CellWriter& writer, bool fm) {
  if (fm) {
    writer.FmRun(FM_GAP, FM_GAP4A);
    writer.FmRun(SYNC_BYTE, FM_SYNC);
    writer.Fm(INDEX_MARK, FM_INDEX_CLOCK);
    writer.FmRun(FM_GAP, FM_GAP1);
    return;
  }
  writer.MfmRun(MFM_GAP, MFM_GAP4A);
  writer.MfmRun(SYNC_BYTE, MFM_SYNC);
  for (int32_t i = 0; i < SYNC_MARKS; ++i) {
    writer.MfmMark(MFM_C2_MARK, SYNC_C2);
  }
  writer.Mfm(INDEX_MARK);
  writer.MfmRun(MFM_GAP, MFM_GAP1);
}

void WriteSector(CellWriter& writer, const TrackSector& sector, int32_t gap3_cap) {
  const bool fm = sector.fm;
  const uint8_t id[ID_BYTES] = {sector.c, sector.h, sector.r, sector.n};
  const uint8_t data_mark = sector.deleted ? DELETED_DATA_MARK : DATA_MARK;
  const int32_t gap3 = sector.gap3 < gap3_cap ? sector.gap3 : gap3_cap;
  // With no data field, gap bytes stand where its sync, mark, data and CRC
  // would.
  const int32_t in_place_of_data =
      (fm ? FM_SYNC : MFM_SYNC + SYNC_MARKS) + 1 + sector.length + CRC_BYTES;
  if (fm) {
    writer.FmRun(SYNC_BYTE, FM_SYNC);
    writer.Fm(ID_MARK, FM_MARK_CLOCK);
    writer.Field(true, UpdateCrc(CRC_INITIAL, &ID_MARK, 1), id, ID_BYTES, ID_BYTES,
                 sector.bad_id_crc);
    writer.FmRun(FM_GAP, FM_GAP2);
    if (sector.data_field) {
      writer.FmRun(SYNC_BYTE, FM_SYNC);
      writer.Fm(data_mark, FM_MARK_CLOCK);
      writer.Field(true, UpdateCrc(CRC_INITIAL, &data_mark, 1), sector.data, sector.length,
                   FieldBytes(sector.n), sector.bad_data_crc);
    } else {
      writer.FmRun(FM_GAP, in_place_of_data);
    }
    writer.FmRun(FM_GAP, gap3);
    return;
  }
  writer.MfmRun(SYNC_BYTE, MFM_SYNC);
  for (int32_t i = 0; i < SYNC_MARKS; ++i) {
    writer.MfmMark(MFM_A1_MARK, SYNC_A1);
  }
  writer.Mfm(ID_MARK);
  writer.Field(false, UpdateCrc(CRC_AFTER_SYNC, &ID_MARK, 1), id, ID_BYTES, ID_BYTES,
               sector.bad_id_crc);
  writer.MfmRun(MFM_GAP, MFM_GAP2);
  if (sector.data_field) {
    writer.MfmRun(SYNC_BYTE, MFM_SYNC);
    for (int32_t i = 0; i < SYNC_MARKS; ++i) {
      writer.MfmMark(MFM_A1_MARK, SYNC_A1);
    }
    writer.Mfm(data_mark);
    writer.Field(false, UpdateCrc(CRC_AFTER_SYNC, &data_mark, 1), sector.data, sector.length,
                 FieldBytes(sector.n), sector.bad_data_crc);
  } else {
    writer.MfmRun(MFM_GAP, in_place_of_data);
  }
  writer.MfmRun(MFM_GAP, gap3);
}

}  // namespace

uint16_t UpdateCrc(uint16_t crc, const uint8_t* bytes, int32_t count) {
  const auto& table = CELL_TABLES.crc;
  int32_t i = 0;
  for (; i + CRC_SLICES <= count; i += CRC_SLICES) {
    // The CRC's two bytes fold into the first two; each byte then adds
    // what it gives followed by the bytes after it.
    const uint8_t* at = bytes + i;
    uint16_t next = uint16_t(table[CRC_SLICES - 1][HighByte(crc) ^ at[0]] ^
                             table[CRC_SLICES - 2][(crc & BYTE_MASK) ^ at[1]]);
    for (int32_t k = 2; k < CRC_SLICES; ++k) {
      next = uint16_t(next ^ table[CRC_SLICES - 1 - k][at[k]]);
    }
    crc = next;
  }
  for (; i < count; ++i) {
    crc = uint16_t((crc << BYTE_BITS) ^ table[0][HighByte(crc) ^ bytes[i]]);
  }
  return crc;
}

int32_t FieldBytes(uint8_t n) {
  return SMALLEST_FIELD << (n < LARGEST_SIZE_CODE ? n : LARGEST_SIZE_CODE);
}

int32_t TableGap3(bool fm, bool high_rate, uint8_t n, int32_t sectors) {
  // By size code 0, 1, 2, 3; larger sectors take the largest gap. MFM has
  // no data-sheet row for 128-byte sectors: the FM gap of that size.
  constexpr int32_t FM_HIGH[] = {0x1B, 0x2A, 0x3A, 0x8A};
  constexpr int32_t FM_LOW[] = {0x19, 0x30, 0x87, 0xFF};
  constexpr int32_t MFM_HIGH[] = {0x1B, 0x36, 0x54, 0x74};
  constexpr int32_t MFM_LOW[] = {0x1B, 0x32, 0x50, 0xF0};
  constexpr int32_t MFM_18_SECTORS = 0x6C;
  constexpr int32_t LARGEST = 0xFF;
  constexpr int32_t CODES = 4;
  if (n >= CODES) {
    return LARGEST;
  }
  if (fm) {
    return high_rate ? FM_HIGH[n] : FM_LOW[n];
  }
  if (high_rate && n == 2 && sectors > MOST_HD_SECTORS) {
    return MFM_18_SECTORS;
  }
  return high_rate ? MFM_HIGH[n] : MFM_LOW[n];
}

int64_t TrackCells(const TrackSector* sectors, int32_t count, bool fm_head, int32_t fm_cells,
                   int32_t gap3_cap) {
  int64_t cells = HeadCells(fm_head, fm_cells);
  for (int32_t i = 0; i < count; ++i) {
    cells += SectorCells(sectors[i], fm_cells, gap3_cap);
  }
  return cells;
}

TrackPlan PlanTrack(const TrackSector* sectors, int32_t count, bool fm_head, int32_t fm_cells,
                    int64_t revolution_cells) {
  if (TrackCells(sectors, count, fm_head, fm_cells, NO_GAP_CAP) <= revolution_cells) {
    return TrackPlan{count, NO_GAP_CAP};
  }
  // The first sectors that fit with the smallest gaps.
  int32_t fit = 0;
  int64_t cells = HeadCells(fm_head, fm_cells);
  while (fit < count) {
    const int64_t next = cells + SectorCells(sectors[fit], fm_cells, MIN_GAP3);
    if (next > revolution_cells) {
      break;
    }
    cells = next;
    ++fit;
  }
  // The largest cap with which they fit: MIN_GAP3 does, NO_GAP_CAP may not.
  int32_t low = MIN_GAP3;
  int32_t high = NO_GAP_CAP;
  while (low < high) {
    const int32_t middle = (low + high + 1) / 2;
    if (TrackCells(sectors, fit, fm_head, fm_cells, middle) <= revolution_cells) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return TrackPlan{fit, low};
}

void BuildTrack(const TrackSector* sectors, const TrackPlan& plan, bool fm_head, int32_t fm_cells,
                uint8_t* cells, int32_t byte_count) {
  CellWriter writer(cells, byte_count, fm_cells);
  WriteHead(writer, fm_head);
  bool fm = fm_head;
  for (int32_t i = 0; i < plan.sectors; ++i) {
    WriteSector(writer, sectors[i], plan.gap3_cap);
    fm = sectors[i].fm;
  }
  writer.FillToEnd(fm);
}
