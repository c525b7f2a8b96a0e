#include "hfe_format.h"

#include <cstring>

#include "little_endian.h"
#include "track_cells.h"
#include "track_decoder.h"

namespace {

constexpr int32_t BLOCK = 512;
constexpr int32_t HALF_BLOCK = BLOCK / 2;
constexpr int32_t SIGNATURE_SIZE = 8;
constexpr char V1_SIGNATURE[] = "HXCPICFE";
constexpr char V3_SIGNATURE[] = "HXCHFEV3";
constexpr int32_t REVISION_OFFSET = 0x08;
constexpr int32_t CYLINDERS_OFFSET = 0x09;
constexpr int32_t SIDES_OFFSET = 0x0A;
constexpr int32_t ENCODING_OFFSET = 0x0B;
constexpr int32_t BITRATE_OFFSET = 0x0C;
constexpr int32_t RPM_OFFSET = 0x0E;
constexpr int32_t INTERFACE_OFFSET = 0x10;
constexpr int32_t UNUSED_OFFSET = 0x11;
constexpr int32_t TRACK_LIST_OFFSET = 0x12;
constexpr int32_t WRITE_ALLOWED_OFFSET = 0x14;
constexpr int32_t SINGLE_STEP_OFFSET = 0x15;
constexpr int32_t TRACK0_SIDE0_ALTERNATE = 0x16;  // then its encoding
constexpr int32_t TRACK0_SIDE1_ALTERNATE = 0x18;  // then its encoding
constexpr int32_t TRACK_ENTRY_SIZE = 4;           // u16 first block, u16 bytes

constexpr uint8_t ENCODING_MFM = 0x00;
constexpr uint8_t ENCODING_FM = 0x02;
// No interface mode names the Japanese machines (PC-88, PC-98, X1, FM-7,
// X68000), whose drives take a Shugart bus: generic Shugart DD.
constexpr uint8_t INTERFACE_SHUGART = 0x07;
constexpr uint8_t FLAG_SET = 0xFF;
constexpr uint8_t FLAG_CLEAR = 0x00;
constexpr uint8_t FILL = 0xFF;       // header and track list padding
constexpr uint8_t TRACK_PAD = 0x00;  // the rest of a track's last block

// Data rates (kbit/s of MFM; FM runs at half) and turns a minute.
constexpr int32_t LOW_RATE = 250;
constexpr int32_t HIGH_RATE = 500;
constexpr int32_t RPM_300 = 300;
constexpr int32_t RPM_360 = 360;
// Bytes a side a revolution: 2 x rate x 1000 cells a second, 60 / RPM
// seconds, 8 cells a byte.
constexpr int32_t BYTES_PER_RATE_RPM = 15000;
// A rate at or above this is a 2HD disk's; 300 kbit/s (2D/2DD in a 360 RPM
// drive) is not.
constexpr int32_t HD_RATE = 400;
// Cylinders of a 40-track (48 tpi) disk, with the extra ones some carry.
constexpr int32_t MAX_48TPI_CYLINDERS = 50;
// Bit rates a header may state; outside them it is taken from the track's
// length.
constexpr int32_t LOWEST_BITRATE = 50;
constexpr int32_t HIGHEST_BITRATE = 2000;

constexpr uint8_t MEDIA_2D = 0x00;
constexpr uint8_t MEDIA_2DD = 0x10;
constexpr uint8_t MEDIA_2HD = 0x20;
constexpr uint8_t MEDIA_1D = 0x30;
constexpr uint8_t MEDIA_1DD = 0x40;
constexpr uint8_t MODEL_PROTECTED = 0x10;
constexpr uint8_t STATUS_DELETED_DATA = 0x10;  // the BIOS's "deleted data", a good read

constexpr int32_t MAX_CYLINDERS = DiskModel::MAX_TRACKS / 2;
// More sectors than fit any revolution (the smallest takes 41 FM bytes).
constexpr int32_t MAX_TRACK_SECTORS = 512;

TrackDecoder decoder;
TrackSector track_sectors[MAX_TRACK_SECTORS];
uint8_t side_cells[2][TrackDecoder::MAX_REVOLUTION_BYTES];
uint8_t track_out[2 * TrackDecoder::MAX_REVOLUTION_BYTES + BLOCK];
uint8_t header_out[2 * BLOCK];

// How a disk is written: its rates, and how its tracks become cells.
struct Layout {
  int32_t disk_rate;  // MFM's data rate: 250 or 500
  int32_t bitrate;    // the header's: the disk rate, or half of it on an FM disk
  int32_t rpm;
  uint8_t encoding;
  int32_t fm_cells;  // cells of the file an FM cell takes: 1 on an FM disk, 2 on an MFM one
  int32_t side_bytes;
  int32_t cylinders;
  int32_t sides;
};

// Cells of a revolution: HFE stores 8 a byte.
constexpr int32_t STORED_CELLS = 8;
int64_t RevolutionCells(const Layout& layout) {
  return int64_t(layout.side_bytes) * STORED_CELLS;
}

bool Writable(const ModelRecord& record) {
  return record.status != MODEL_STATUS_NO_ADDRESS;
}

bool IsFm(const ModelRecord& record) {
  return (record.density & MODEL_DENSITY_FM) != 0;
}

// A record whose ID stands without a data field: no data mark, or an ID CRC
// error with no data read.
bool IdAlone(const ModelRecord& record) {
  return record.status == MODEL_STATUS_NO_DATA_MARK ||
         (record.status == MODEL_STATUS_ID_CRC && record.length == 0);
}

// The sectors of `track` the builder writes (all but those with no ID), at
// most MAX_TRACK_SECTORS; *beyond counts the rest.
int32_t GatherTrack(const DiskModel& model, int32_t track, bool high_rate, int32_t* beyond) {
  int32_t writable = 0;
  for (int32_t i = 0; i < model.RecordCount(track); ++i) {
    writable += Writable(model.Record(track, i)) ? 1 : 0;
  }
  int32_t count = 0;
  *beyond = 0;
  for (int32_t i = 0; i < model.RecordCount(track); ++i) {
    const ModelRecord& record = model.Record(track, i);
    if (!Writable(record)) {
      continue;
    }
    if (count == MAX_TRACK_SECTORS) {
      ++*beyond;
      continue;
    }
    TrackSector& sector = track_sectors[count++];
    sector.c = record.c;
    sector.h = record.h;
    sector.r = record.r;
    sector.n = record.n;
    sector.fm = IsFm(record);
    sector.deleted = record.deleted != 0 || record.status == STATUS_DELETED_DATA;
    sector.bad_id_crc = record.status == MODEL_STATUS_ID_CRC;
    sector.bad_data_crc = record.status == MODEL_STATUS_DATA_CRC;
    sector.data_field = !IdAlone(record);
    sector.data = model.Data(record);
    sector.length = record.length;
    sector.gap3 = TableGap3(sector.fm, high_rate, record.n, writable);
  }
  return count;
}

// The track head's encoding: the first sector's, else the disk's.
bool FmHead(int32_t count, const Layout& layout) {
  return count > 0 ? track_sectors[0].fm : layout.encoding == ENCODING_FM;
}

int32_t SideBytes(int32_t bitrate, int32_t rpm) {
  return bitrate * BYTES_PER_RATE_RPM / rpm;
}

// Tracks with sectors, and those of them whose sectors take more than a
// revolution even with the smallest gaps, at `disk_rate` and `rpm`.
void CountMisfits(const DiskModel& model, int32_t disk_rate, int32_t rpm, int32_t fm_cells,
                  bool fm_disk, int32_t* tracks, int32_t* misfits) {
  const int32_t bitrate = fm_disk ? disk_rate / 2 : disk_rate;
  const int64_t revolution = int64_t(SideBytes(bitrate, rpm)) * STORED_CELLS;
  *tracks = 0;
  *misfits = 0;
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    int32_t beyond = 0;
    const int32_t count = GatherTrack(model, track, disk_rate == HIGH_RATE, &beyond);
    if (count == 0) {
      continue;
    }
    ++*tracks;
    const bool fm_head = track_sectors[0].fm;
    if (beyond > 0 || TrackCells(track_sectors, count, fm_head, fm_cells, MIN_GAP3) > revolution) {
      ++*misfits;
    }
  }
}

// The data rate from the media byte, unless most tracks do not fit it (a 2HD
// disk whose media byte says 2D, as some writers leave it); 360 RPM at
// 500 kbit/s (PC-98 and X68000 2HD, 1.2 MB), unless most tracks need 300
// (1.44 MB); 300 RPM at 250 kbit/s. An all-FM disk is written at its own
// rate, half the disk's; FM tracks on an MFM disk take two cells a cell.
Layout ChooseLayout(const DiskModel& model) {
  bool any_mfm = false;
  bool any_fm = false;
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    for (int32_t i = 0; i < model.RecordCount(track); ++i) {
      const ModelRecord& record = model.Record(track, i);
      if (Writable(record)) {
        any_fm = any_fm || IsFm(record);
        any_mfm = any_mfm || !IsFm(record);
      }
    }
  }
  Layout layout{};
  const bool fm_disk = any_fm && !any_mfm;
  layout.fm_cells = fm_disk ? 1 : 2;
  layout.encoding = fm_disk ? ENCODING_FM : ENCODING_MFM;
  int32_t tracks = 0;
  int32_t misfits = 0;
  layout.disk_rate = HIGH_RATE;
  if (model.media != MEDIA_2HD) {
    CountMisfits(model, LOW_RATE, RPM_300, layout.fm_cells, fm_disk, &tracks, &misfits);
    if (2 * misfits <= tracks) {
      layout.disk_rate = LOW_RATE;
    }
  }
  layout.rpm = RPM_300;
  if (layout.disk_rate == HIGH_RATE) {
    CountMisfits(model, HIGH_RATE, RPM_360, layout.fm_cells, fm_disk, &tracks, &misfits);
    if (2 * misfits <= tracks) {
      layout.rpm = RPM_360;
    }
  }
  layout.bitrate = fm_disk ? layout.disk_rate / 2 : layout.disk_rate;
  layout.side_bytes = SideBytes(layout.bitrate, layout.rpm);
  layout.cylinders = model.Cylinders();
  layout.sides = model.Heads();
  return layout;
}

// The media byte a read gives a disk of this rate and geometry.
uint8_t MediaOf(int32_t disk_rate, int32_t cylinders, int32_t sides) {
  if (disk_rate >= HD_RATE) {
    return MEDIA_2HD;
  }
  if (cylinders <= MAX_48TPI_CYLINDERS) {
    return sides == 1 ? MEDIA_1D : MEDIA_2D;
  }
  return sides == 1 ? MEDIA_1DD : MEDIA_2DD;
}

const char* MediaName(uint8_t media) {
  switch (media) {
    case MEDIA_2D:
      return "2D";
    case MEDIA_2DD:
      return "2DD";
    case MEDIA_2HD:
      return "2HD";
    case MEDIA_1D:
      return "1D";
    case MEDIA_1DD:
      return "1DD";
    default:
      return "unknown";
  }
}

// ---- Writing ----

// The encoding of track 0 on `side` when it differs from the file's: FM
// track 0 of an N88-BASIC 2HD disk.
bool Track0Differs(const DiskModel& model, const Layout& layout, int32_t side, uint8_t* encoding) {
  *encoding = layout.encoding;
  if (layout.encoding == ENCODING_FM || model.RecordCount(side) == 0) {
    return false;
  }
  for (int32_t i = 0; i < model.RecordCount(side); ++i) {
    const ModelRecord& record = model.Record(side, i);
    if (Writable(record) && !IsFm(record)) {
      return false;
    }
  }
  *encoding = ENCODING_FM;
  return true;
}

void BuildHeader(const DiskModel& model, const Layout& layout, uint8_t* header) {
  std::memset(header, FILL, BLOCK);
  std::memcpy(header, V1_SIGNATURE, SIGNATURE_SIZE);
  header[REVISION_OFFSET] = 0;
  header[CYLINDERS_OFFSET] = uint8_t(layout.cylinders);
  header[SIDES_OFFSET] = uint8_t(layout.sides);
  header[ENCODING_OFFSET] = layout.encoding;
  WriteLe16(header + BITRATE_OFFSET, layout.bitrate);
  WriteLe16(header + RPM_OFFSET, layout.rpm);
  header[INTERFACE_OFFSET] = INTERFACE_SHUGART;
  header[UNUSED_OFFSET] = 0;
  WriteLe16(header + TRACK_LIST_OFFSET, 1);
  header[WRITE_ALLOWED_OFFSET] = model.write_protect != 0 ? FLAG_CLEAR : FLAG_SET;
  header[SINGLE_STEP_OFFSET] = FLAG_SET;
  for (int32_t side = 0; side < 2; ++side) {
    const int32_t at = side == 0 ? TRACK0_SIDE0_ALTERNATE : TRACK0_SIDE1_ALTERNATE;
    uint8_t encoding = 0;
    header[at] = Track0Differs(model, layout, side, &encoding) ? FLAG_CLEAR : FLAG_SET;
    header[at + 1] = encoding;
  }
}

// One side of a cylinder as cells: track `track`'s sectors, or none.
void BuildSide(const DiskModel& model, const Layout& layout, int32_t track, uint8_t* cells) {
  int32_t beyond = 0;
  const int32_t count = GatherTrack(model, track, layout.disk_rate == HIGH_RATE, &beyond);
  const bool fm_head = FmHead(count, layout);
  const TrackPlan plan =
      PlanTrack(track_sectors, count, fm_head, layout.fm_cells, RevolutionCells(layout));
  BuildTrack(track_sectors, plan, fm_head, layout.fm_cells, cells, layout.side_bytes);
}

// The two sides' cells into the track's blocks: each block's first half
// side 0's, its second side 1's; the rest of the last block, past either
// side's revolution, padded.
void Interleave(int32_t side_bytes, uint8_t* track) {
  for (int32_t at = 0; at < side_bytes; at += HALF_BLOCK) {
    const size_t piece = size_t(side_bytes - at < HALF_BLOCK ? side_bytes - at : HALF_BLOCK);
    uint8_t* block = track + 2 * size_t(at);
    std::memcpy(block, side_cells[0] + at, piece);
    std::memcpy(block + HALF_BLOCK, side_cells[1] + at, piece);
    std::memset(block + piece, TRACK_PAD, HALF_BLOCK - piece);
    std::memset(block + HALF_BLOCK + piece, TRACK_PAD, HALF_BLOCK - piece);
  }
}

int32_t Blocks(int64_t bytes) {
  return int32_t((bytes + BLOCK - 1) / BLOCK);
}

bool Put(const uint8_t* bytes, int32_t count, FILE* out, FormatError& error) {
  if (std::fwrite(bytes, 1, size_t(count), out) != size_t(count)) {
    return FailFormat(error, "writing the HFE image failed");
  }
  return true;
}

// ---- Reading ----

// A cylinder's entry of the track list.
struct Track {
  int64_t at;          // its first byte
  int32_t side_bytes;  // a side's bytes: half the track's
};

Track TrackAt(const uint8_t* bytes, int64_t list_at, int32_t cylinder) {
  const uint8_t* entry = bytes + list_at + int64_t(cylinder) * TRACK_ENTRY_SIZE;
  return Track{int64_t(ReadLe16(entry)) * BLOCK, ReadLe16(entry + 2) / 2};
}

bool ReadSide(const uint8_t* bytes, int64_t track_at, int32_t side, int32_t side_bytes,
              int32_t* found) {
  uint8_t* cells = decoder.Revolution();
  for (int32_t at = 0; at < side_bytes; at += HALF_BLOCK) {
    const int32_t piece = side_bytes - at < HALF_BLOCK ? side_bytes - at : HALF_BLOCK;
    std::memcpy(cells + at, bytes + track_at + int64_t(at) * 2 + int64_t(side) * HALF_BLOCK,
                size_t(piece));
  }
  const bool held = decoder.Decode(side_bytes);
  *found = decoder.count();
  return held;
}

bool AddSide(DiskModel& model, int32_t track, FormatError& error) {
  if (!model.BeginTrack(track)) {
    return FailFormat(error, "track %d is given twice", track);
  }
  for (int32_t i = 0; i < decoder.count(); ++i) {
    const FoundSector& found = decoder.sector(i);
    ModelRecord record{};
    record.c = found.c;
    record.h = found.h;
    record.r = found.r;
    record.n = found.n;
    record.density = found.density;
    record.deleted = found.deleted;
    record.status = found.status;
    if (!model.AddRecord(record, decoder.Data(found), found.length)) {
      return FailFormat(error, "track %d (C%d H%d): more sectors than a disk holds", track,
                        track / 2, track % 2);
    }
  }
  return true;
}

// The header's facts a read goes by.
struct Header {
  int32_t cylinders;
  int32_t sides;
  int32_t bitrate;
  int32_t rpm;
  int64_t list_at;  // the track list's first byte
};

bool ReadHeader(const uint8_t* bytes, int64_t size, Header& header, FormatError& error) {
  if (size >= SIGNATURE_SIZE && std::memcmp(bytes, V3_SIGNATURE, SIGNATURE_SIZE) == 0) {
    return FailFormat(error,
                      "an HFE v3 image (HXCHFEV3): only HFE v1 (HXCPICFE) is read; HxC's tool "
                      "converts v3 to v1");
  }
  if (size < SIGNATURE_SIZE || std::memcmp(bytes, V1_SIGNATURE, SIGNATURE_SIZE) != 0) {
    return FailFormat(error, "not an HFE image: no HXCPICFE signature");
  }
  if (size < BLOCK) {
    return FailFormat(error, "a cut header: %lld of %d bytes", static_cast<long long>(size), BLOCK);
  }
  header.cylinders = bytes[CYLINDERS_OFFSET];
  header.sides = bytes[SIDES_OFFSET];
  header.bitrate = ReadLe16(bytes + BITRATE_OFFSET);
  header.rpm = ReadLe16(bytes + RPM_OFFSET);
  if (header.cylinders == 0) {
    return FailFormat(error, "the header gives no cylinders");
  }
  if (header.sides != 1 && header.sides != 2) {
    return FailFormat(error, "the header gives %d sides: HFE has 1 or 2", header.sides);
  }
  header.list_at = int64_t(ReadLe16(bytes + TRACK_LIST_OFFSET)) * BLOCK;
  const int64_t list_end = header.list_at + int64_t(header.cylinders) * TRACK_ENTRY_SIZE;
  if (header.list_at == 0 || list_end > size) {
    return FailFormat(error,
                      "the track list (bytes %lld to %lld) lies past the end of the file (%lld "
                      "bytes)",
                      static_cast<long long>(header.list_at), static_cast<long long>(list_end),
                      static_cast<long long>(size));
  }
  return true;
}

// Where cylinder `cylinder`'s track ends: after the last byte of its last
// side, in that side's half of the last block.
int64_t TrackEnd(const Track& track, int32_t sides) {
  const int64_t last_block = int64_t(track.side_bytes - 1) / HALF_BLOCK;
  return track.at + last_block * BLOCK + int64_t(sides - 1) * HALF_BLOCK +
         (track.side_bytes - 1) % HALF_BLOCK + 1;
}

// Every track within the file, and no two sharing bytes (else a small file
// could have its cells decoded hundreds of times), before any is decoded.
bool CheckTracks(const uint8_t* bytes, int64_t size, const Header& header, FormatError& error) {
  for (int32_t cylinder = 0; cylinder < header.cylinders; ++cylinder) {
    const Track track = TrackAt(bytes, header.list_at, cylinder);
    if (track.side_bytes == 0) {
      continue;
    }
    const int64_t end = TrackEnd(track, header.sides);
    if (track.at == 0 || end > size) {
      return FailFormat(error,
                        "cylinder %d's track (bytes %lld to %lld) lies past the end of the file "
                        "(%lld bytes)",
                        cylinder, static_cast<long long>(track.at), static_cast<long long>(end),
                        static_cast<long long>(size));
    }
    for (int32_t before = 0; before < cylinder; ++before) {
      const Track other = TrackAt(bytes, header.list_at, before);
      if (other.side_bytes > 0 && track.at < TrackEnd(other, header.sides) && other.at < end) {
        return FailFormat(error, "cylinder %d's track (bytes %lld to %lld) overlaps cylinder %d's",
                          cylinder, static_cast<long long>(track.at), static_cast<long long>(end),
                          before);
      }
    }
  }
  return true;
}

// The disk's MFM data rate the decoded sectors show, at least `so_far`:
// FM runs at half of it, and a cell of two file cells at half the file's.
int32_t DiskRate(int32_t file_rate, int32_t so_far) {
  for (int32_t i = 0; i < decoder.count(); ++i) {
    const FoundSector& sector = decoder.sector(i);
    const int32_t rate =
        file_rate * (sector.density == MODEL_DENSITY_FM ? 2 : 1) / sector.cell_scale;
    so_far = rate > so_far ? rate : so_far;
  }
  return so_far;
}

bool ReadTracks(const uint8_t* bytes, const Header& header, DiskModel& model, int32_t* disk_rate,
                int32_t* total, FormatError& error) {
  for (int32_t cylinder = 0; cylinder < header.cylinders; ++cylinder) {
    const Track track = TrackAt(bytes, header.list_at, cylinder);
    if (track.side_bytes == 0) {
      continue;  // a track of no cells: none stored
    }
    // A header's rate past belief: the rate that gives this track's length
    // in a revolution.
    const int32_t rpm = header.rpm == 0 ? RPM_300 : header.rpm;
    const int32_t rate = header.bitrate >= LOWEST_BITRATE && header.bitrate <= HIGHEST_BITRATE
                             ? header.bitrate
                             : track.side_bytes * rpm / BYTES_PER_RATE_RPM;
    for (int32_t side = 0; side < header.sides; ++side) {
      int32_t found = 0;
      if (!ReadSide(bytes, track.at, side, track.side_bytes, &found)) {
        return FailFormat(error, "cylinder %d side %d: more sectors than a track holds", cylinder,
                          side);
      }
      if (cylinder >= MAX_CYLINDERS) {
        if (found > 0) {
          return FailFormat(error, "cylinder %d holds sectors: a disk holds %d cylinders", cylinder,
                            MAX_CYLINDERS);
        }
        continue;
      }
      if (!AddSide(model, 2 * cylinder + side, error)) {
        return false;
      }
      *total += found;
      *disk_rate = DiskRate(rate, *disk_rate);
    }
  }
  return true;
}

// ---- Losses ----

// "track 3 (C1 H1): " and what follows, as a loss of `sectors` sectors, the
// first of them `first`.
struct LossGroup {
  int32_t sectors;
  int64_t bytes;
  ModelRecord first;
  void Add(const ModelRecord& record) {
    if (sectors == 0) {
      first = record;
    }
    ++sectors;
    bytes += record.length;
  }
};

constexpr int32_t STATUS_VALUES = 256;

void AddLoss(FormatLosses& losses, int32_t track, const LossGroup& group, const char* what) {
  if (group.sectors == 0) {
    return;
  }
  const ModelRecord& one = group.first;
  if (group.sectors == 1) {
    losses.Add(false, track, one.c, one.h, one.r, one.n, 1, group.bytes,
               "track %d (C%d H%d): sector C%d H%d R%d N%d %s", track, track / 2, track % 2, one.c,
               one.h, one.r, one.n, what);
    return;
  }
  losses.Add(false, track, -1, -1, -1, -1, group.sectors, group.bytes,
             "track %d (C%d H%d): %d sectors %s", track, track / 2, track % 2, group.sectors, what);
}

bool DataLengthDiffers(const ModelRecord& record) {
  if (!Writable(record) || IdAlone(record)) {
    return false;
  }
  return record.n > LARGEST_SIZE_CODE || record.length != FieldBytes(record.n);
}

// The records of one track that HFE cannot hold, by what it cannot.
struct TrackLosses {
  LossGroup no_address;
  LossGroup deleted_status;
  LossGroup length;
  LossGroup data_without_mark;
  LossGroup deleted_without_field;
  LossGroup flags;
  LossGroup other_status[STATUS_VALUES];  // by status
};
TrackLosses track_losses;

bool OtherStatus(uint8_t status) {
  return status != MODEL_STATUS_OK && status != MODEL_STATUS_ID_CRC &&
         status != MODEL_STATUS_DATA_CRC && status != MODEL_STATUS_NO_DATA_MARK &&
         status != MODEL_STATUS_NO_ADDRESS && status != STATUS_DELETED_DATA;
}

bool OddFlags(const ModelRecord& record) {
  return (record.density != MODEL_DENSITY_MFM && record.density != MODEL_DENSITY_FM) ||
         (record.deleted != 0 && record.deleted != MODEL_DELETED);
}

void GroupRecord(const ModelRecord& record, TrackLosses& groups) {
  if (record.status == MODEL_STATUS_NO_ADDRESS) {
    groups.no_address.Add(record);
    return;
  }
  if (record.status == STATUS_DELETED_DATA) {
    groups.deleted_status.Add(record);
  }
  if (OtherStatus(record.status)) {
    groups.other_status[record.status].Add(record);
  }
  if (DataLengthDiffers(record)) {
    groups.length.Add(record);
  }
  if (record.status == MODEL_STATUS_NO_DATA_MARK && record.length > 0) {
    groups.data_without_mark.Add(record);
  }
  if (record.deleted != 0 && IdAlone(record)) {
    groups.deleted_without_field.Add(record);
  }
  if (OddFlags(record)) {
    groups.flags.Add(record);
  }
}

void AddGroupLosses(FormatLosses& losses, int32_t track, const TrackLosses& groups) {
  AddLoss(losses, track, groups.no_address,
          "with status 0xE0 (no address mark): a bitstream shows a sector only by its ID");
  for (int32_t status = 0; status < STATUS_VALUES; ++status) {
    if (groups.other_status[status].sectors == 0) {
      continue;
    }
    char what[FORMAT_MESSAGE_SIZE];
    (void)std::snprintf(what, sizeof(what),
                        "with FDC status 0x%02X, which a bitstream has no form for: written as "
                        "good, read back with status 0x00",
                        status);
    AddLoss(losses, track, groups.other_status[status], what);
  }
  AddLoss(losses, track, groups.deleted_status,
          "with status 0x10 (deleted data): a bitstream shows the deleted mark, read back with "
          "status 0x00");
  AddLoss(losses, track, groups.length,
          "whose data length is not 128 << N: a data field holds 128 << N bytes (written cut, "
          "or padded with zeros)");
  AddLoss(losses, track, groups.data_without_mark,
          "with status 0xF0 (no data mark) and data: without a data field a bitstream cannot "
          "show it");
  AddLoss(losses, track, groups.deleted_without_field,
          "with the deleted mark and no data field: a bitstream shows the mark only as a data "
          "field's");
  AddLoss(losses, track, groups.flags,
          "with density or deleted bytes other than 0x00/0x40 and 0x00/0x10: read back as "
          "these");
}

// The sectors past what a revolution holds, even with gap 3 cut.
void ListMisfits(const DiskModel& model, const Layout& layout, int32_t track,
                 FormatLosses& losses) {
  int32_t beyond = 0;
  const int32_t count = GatherTrack(model, track, layout.disk_rate == HIGH_RATE, &beyond);
  const bool fm_head = FmHead(count, layout);
  const TrackPlan plan =
      PlanTrack(track_sectors, count, fm_head, layout.fm_cells, RevolutionCells(layout));
  if (plan.sectors == count && beyond == 0) {
    return;
  }
  LossGroup misfit{};
  for (int32_t i = 0, kept = 0; i < model.RecordCount(track); ++i) {
    const ModelRecord& record = model.Record(track, i);
    if (Writable(record) && kept++ >= plan.sectors) {
      misfit.Add(record);
    }
  }
  // The revolution in bytes of the track head's encoding.
  const int64_t byte_cells = fm_head ? int64_t(CELLS_PER_BYTE) * layout.fm_cells : CELLS_PER_BYTE;
  char what[FORMAT_MESSAGE_SIZE];
  (void)std::snprintf(what, sizeof(what),
                      "past a revolution of %lld bytes even with gap 3 cut to %d: an HFE track is "
                      "one revolution; not written",
                      static_cast<long long>(RevolutionCells(layout) / byte_cells), MIN_GAP3);
  AddLoss(losses, track, misfit, what);
}

void ListTrackLosses(const DiskModel& model, const Layout& layout, int32_t track,
                     FormatLosses& losses) {
  std::memset(&track_losses, 0, sizeof(track_losses));
  for (int32_t i = 0; i < model.RecordCount(track); ++i) {
    GroupRecord(model.Record(track, i), track_losses);
  }
  AddGroupLosses(losses, track, track_losses);
  ListMisfits(model, layout, track, losses);
}

}  // namespace

bool WriteHfe(const DiskModel& model, FILE* out, FormatError& error) {
  if (model.Cylinders() == 0) {
    return FailFormat(error, "the disk has no track to write");
  }
  const Layout layout = ChooseLayout(model);
  const int32_t list_blocks = Blocks(int64_t(layout.cylinders) * TRACK_ENTRY_SIZE);
  const int32_t track_bytes = 2 * layout.side_bytes;
  const int32_t track_blocks = Blocks(track_bytes);
  BuildHeader(model, layout, header_out);
  if (!Put(header_out, BLOCK, out, error)) {
    return false;
  }
  for (int32_t block = 0; block < list_blocks; ++block) {
    std::memset(header_out, FILL, BLOCK);
    for (int32_t entry = 0; entry < BLOCK / TRACK_ENTRY_SIZE; ++entry) {
      const int32_t cylinder = block * (BLOCK / TRACK_ENTRY_SIZE) + entry;
      if (cylinder < layout.cylinders) {
        uint8_t* at = header_out + size_t(entry) * TRACK_ENTRY_SIZE;
        WriteLe16(at, 1 + list_blocks + cylinder * track_blocks);
        WriteLe16(at + 2, track_bytes);
      }
    }
    if (!Put(header_out, BLOCK, out, error)) {
      return false;
    }
  }
  for (int32_t cylinder = 0; cylinder < layout.cylinders; ++cylinder) {
    // A single-sided disk keeps the layout of two, its second side blank.
    BuildSide(model, layout, 2 * cylinder, side_cells[0]);
    BuildSide(model, layout, layout.sides == 2 ? 2 * cylinder + 1 : -1, side_cells[1]);
    Interleave(layout.side_bytes, track_out);
    if (!Put(track_out, track_blocks * BLOCK, out, error)) {
      return false;
    }
  }
  return true;
}

bool ReadHfe(const uint8_t* bytes, int64_t size, DiskModel& model, FormatError& error) {
  model.Clear();
  Header header{};
  if (!ReadHeader(bytes, size, header, error) || !CheckTracks(bytes, size, header, error)) {
    return false;
  }
  int32_t disk_rate = 0;
  int32_t found = 0;
  if (!ReadTracks(bytes, header, model, &disk_rate, &found, error)) {
    model.Clear();
    return false;
  }
  if (found == 0) {
    model.Clear();
    return FailFormat(error, "no sector marks in any track: not an IBM MFM or FM bitstream");
  }
  model.write_protect = bytes[WRITE_ALLOWED_OFFSET] == FLAG_CLEAR ? MODEL_PROTECTED : 0;
  model.media = MediaOf(disk_rate, header.cylinders, header.sides);
  return true;
}

void ListHfeLosses(const DiskModel& model, FormatLosses& losses) {
  if (model.Cylinders() == 0) {
    return;
  }
  const Layout layout = ChooseLayout(model);
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    ListTrackLosses(model, layout, track, losses);
  }
  bool named = false;
  for (const uint8_t byte : model.name) {
    named = named || byte != 0;
  }
  if (named) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "the disk name has no field in HFE: a read gives an empty name");
  }
  const uint8_t media = MediaOf(layout.disk_rate, layout.cylinders, layout.sides);
  if (media != model.media) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "the media byte 0x%02X (%s) has no field in HFE: a read gives 0x%02X (%s) from "
               "the data rate and the cylinders",
               model.media, MediaName(model.media), media, MediaName(media));
  }
}
