/*
 * Converts between IMD images and the DiskModel. ReadImd passes the comment, then takes one track
 * header and its sector records at a time, all advancing one shared byte offset, and derives the
 * media byte once every track is in. WriteImd settles one data rate for the whole disk, then
 * writes each present track in the single size and density that PlanTrack picks. ListImdLosses
 * runs the same PlanTrack and Carried tests, so a change to what the writer keeps must be matched
 * there or the report no longer fits the output. Reader and writer share one static sector buffer,
 * so only one conversion may run at a time.
 */
#include "imd_format.h"

#include <cstring>
#include <ctime>

#include "format_text.h"
#include "raw_format.h"

namespace {

constexpr uint8_t COMMENT_END = 0x1A;
constexpr int32_t TRACK_HEADER_SIZE = 5;
constexpr int32_t MAX_MODE = 5;
constexpr int32_t FIRST_MFM_MODE = 3;
constexpr uint8_t MODE_FM_500 = 0;
constexpr uint8_t MODE_FM_300 = 1;
constexpr uint8_t MODE_FM_250 = 2;
constexpr uint8_t MODE_MFM_500 = 3;
constexpr uint8_t MODE_MFM_300 = 4;
constexpr uint8_t MODE_MFM_250 = 5;
constexpr uint8_t HEAD_MASK = 0x01;
constexpr uint8_t CYLINDER_MAP_FLAG = 0x80;
constexpr uint8_t HEAD_MAP_FLAG = 0x40;
// Bounds every shift in Nominal and sizes the `sector` buffer; both the reader and the writer keep
// larger codes away from them.
constexpr int32_t MAX_SIZE_CODE = 6;
constexpr uint8_t SIZE_TABLE_CODE = 0xFF;
constexpr int32_t MAX_SECTORS = 255;
constexpr int32_t MAX_CYLINDERS = DiskModel::MAX_TRACKS / 2;
// The highest sum of the steps below: 1 for normal, 2 for deleted, 4 for error and 1 for
// compressed.
constexpr int32_t MAX_TYPE = 8;
constexpr uint8_t TYPE_NO_DATA = 0x00;
constexpr uint8_t TYPE_NORMAL = 0x01;
constexpr uint8_t TYPE_DELETED_STEP = 0x02;  // 0x03/0x04
constexpr uint8_t TYPE_ERROR_STEP = 0x04;    // 0x05/0x06
// A track holding more data than a 250 kbit/s track can is a 500 kbit/s one.
constexpr int32_t DOUBLE_DENSITY_TRACK_BYTES = 6250;
constexpr int32_t CYLINDERS_OF_2D = 42;
constexpr uint8_t MEDIA_2D = 0x00;
constexpr uint8_t MEDIA_2DD = 0x10;
constexpr uint8_t MEDIA_2HD = 0x20;

// Scratch for one sector of the largest size, 128 << 6 = 8192 bytes. ReadSectorRecord expands
// compressed sectors here and WriteDataRecord pads short ones; each use overwrites the last.
uint8_t sector[NOMINAL_LENGTH_BASE << MAX_SIZE_CODE];

// `n` must be 0..MAX_SIZE_CODE wherever the result measures bytes in `sector`; n = 2 gives 512.
int32_t Nominal(int32_t n) {
  return NOMINAL_LENGTH_BASE << n;
}

// Decides between 500 and 250 kbps for the whole disk: the 2HD media byte settles it, else one
// track that is too full for the lower rate is enough. Fifteen 512-byte sectors make 7680 bytes,
// over 6250, so high; nine make 4608, so not.
bool HighRate(const DiskModel& model) {
  if (model.media == MEDIA_2HD) {
    return true;
  }
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < model.RecordCount(track); ++i) {
      const int32_t n = model.Record(track, i).n;
      // Counts the size the ID claims, not the bytes stored; codes IMD cannot size add nothing,
      // which also keeps the shift in range.
      bytes += n <= MAX_SIZE_CODE ? Nominal(n) : 0;
    }
    if (bytes > DOUBLE_DENSITY_TRACK_BYTES) {
      return true;
    }
  }
  return false;
}

// The rate outranks the cylinder count: a 40-cylinder disk at the high rate is still 2HD. At the
// low rate 42 cylinders give 2D and 43 give 2DD. ReadImd sets the media byte with this and
// ListImdLosses predicts it with the same call.
uint8_t MediaOfImd(bool high_rate, int32_t cylinders) {
  if (high_rate) {
    return MEDIA_2HD;
  }
  return cylinders > CYLINDERS_OF_2D ? MEDIA_2DD : MEDIA_2D;
}

// What an IMD track of `track` holds: the size code most of its records
// have (of those IMD can size), and the density most of those have.
struct TrackPlan {
  int32_t n;
  bool fm;
};

// Counts records of every status, including those Carried later refuses, so a track's size can be
// set by sectors that are then left out. WriteTrack and ListImdTrackLosses both call this and must
// get the same plan.
TrackPlan PlanTrack(const DiskModel& model, int32_t track) {
  int32_t by_size[MAX_SIZE_CODE + 1] = {};
  int32_t first_of[MAX_SIZE_CODE + 1] = {};
  const int32_t count = model.RecordCount(track);
  // Walks backwards so that the last value stored in `first_of` is the lowest index of that size.
  for (int32_t i = count - 1; i >= 0; --i) {
    const int32_t n = model.Record(track, i).n;
    if (n <= MAX_SIZE_CODE) {
      ++by_size[n];
      first_of[n] = i;
    }
  }
  // Size 0 is the starting choice, hence the loop from 1. A track with no record of a usable size
  // keeps {0, MFM}, which still makes a valid header with no sectors.
  TrackPlan plan = {0, false};
  for (int32_t n = 1; n <= MAX_SIZE_CODE; ++n) {
    // Of two sizes as common, the one whose first record comes first.
    if (by_size[n] > by_size[plan.n] ||
        (by_size[n] == by_size[plan.n] && by_size[n] > 0 && first_of[n] < first_of[plan.n])) {
      // With sizes 2, 1, 1, 2 in track order both count two; size 1 beats the empty size 0, then
      // size 2 ties with it and wins, its first record being at 0 and not 1.
      plan.n = n;
    }
  }
  // Only records of the chosen size vote on density, as the others are not written.
  int32_t fm = 0;
  int32_t mfm = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ModelRecord& record = model.Record(track, i);
    if (record.n == plan.n) {
      ((record.density & MODEL_DENSITY_FM) != 0 ? fm : mfm) += 1;
    }
  }
  // An even split goes to MFM.
  plan.fm = fm > mfm;
  return plan;
}

// Whether IMD carries `record` of a track planned as `plan`: its size, and a
// status IMD can express.
bool Carried(const ModelRecord& record, const TrackPlan& plan) {
  // Density is not tested: a record in the track's minority mode is still carried, written in the
  // majority mode and reported as a loss.
  return record.n == plan.n && record.status != MODEL_STATUS_ID_CRC &&
         record.status != MODEL_STATUS_NO_ADDRESS;
}

// A zero length succeeds without a write, which lets WriteTrack put out the empty maps of a track
// with no carried sectors.
bool Put(FILE* out, const void* bytes, size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, out) == length;
}

// A track record's five bytes, and where its maps are.
struct TrackHeader {
  int64_t at;  // the record's offset, for the messages
  uint8_t mode;
  int32_t cylinder;
  int32_t head;
  int32_t count;
  int32_t n;
  // The three map pointers point into the caller's file bytes, `count` entries each, so that
  // buffer must outlive the header.
  const uint8_t* numbers;
  const uint8_t* cylinders;  // null without a cylinder map
  const uint8_t* heads;      // null without a head map
};

// The track record at `*at`: its header checked and its maps found; `*at`
// moves past them.
bool ReadTrackHeader(const uint8_t* bytes, int64_t size, int64_t* at, TrackHeader* track,
                     FormatError& error) {
  // `*at` is changed only at the end, once every check has passed.
  const int64_t record_at = *at;
  const long long where = static_cast<long long>(record_at);
  if (size - record_at < TRACK_HEADER_SIZE) {
    return FailFormat(error, "a cut track header at offset %lld: %lld of %d bytes", where,
                      static_cast<long long>(size - record_at), TRACK_HEADER_SIZE);
  }
  const uint8_t* header = bytes + record_at;
  const uint8_t head_byte = header[2];
  const uint8_t size_code = header[4];
  *track = TrackHeader{record_at, header[0], header[1], head_byte & HEAD_MASK, header[3], size_code,
                       nullptr,   nullptr,   nullptr};
  if (track->mode > MAX_MODE) {
    return FailFormat(error, "the track at offset %lld has mode %d, none of 0..5", where,
                      track->mode);
  }
  // Bits 1 to 5 must be clear: 0x81 is head 1 with a cylinder map, while 0x02 is refused.
  if ((head_byte & ~(HEAD_MASK | CYLINDER_MAP_FLAG | HEAD_MAP_FLAG)) != 0) {
    return FailFormat(error, "the track at offset %lld has head byte 0x%02X", where, head_byte);
  }
  // Tested before the range check below, which would also catch 0xFF but with a less useful
  // message.
  if (size_code == SIZE_TABLE_CODE) {
    return FailFormat(error,
                      "the track at offset %lld has a table of sector sizes (size code 0xFF), "
                      "which d88conv does not read",
                      where);
  }
  if (size_code > MAX_SIZE_CODE) {
    return FailFormat(error, "the track at offset %lld has size code %d, none of 0..6", where,
                      size_code);
  }
  if (track->cylinder >= MAX_CYLINDERS) {
    return FailFormat(error, "the track at offset %lld is on cylinder %d, past the %d D88 holds",
                      where, track->cylinder, MAX_CYLINDERS);
  }
  const bool cylinder_map = (head_byte & CYLINDER_MAP_FLAG) != 0;
  const bool head_map = (head_byte & HEAD_MAP_FLAG) != 0;
  // One map is compulsory and two optional: nine sectors take 9 bytes with the numbers alone and
  // 27 with both other maps. All are checked against the file's end together, before a pointer is
  // set into them.
  const int64_t maps = int64_t(1 + (cylinder_map ? 1 : 0) + (head_map ? 1 : 0)) * track->count;
  const int64_t maps_at = record_at + TRACK_HEADER_SIZE;
  if (size - maps_at < maps) {
    return FailFormat(error, "the file ends inside the maps of the track at offset %lld", where);
  }
  track->numbers = bytes + maps_at;
  track->cylinders = cylinder_map ? track->numbers + track->count : nullptr;
  // The head map comes after the cylinder map if there is one: with nine sectors it starts 18
  // bytes in, otherwise 9.
  track->heads =
      head_map ? track->numbers + int64_t(track->count) * (cylinder_map ? 2 : 1) : nullptr;
  *at = maps_at + maps;
  return true;
}

// Sector `i` of `track`, its data record at `*at`, into the model.
bool ReadSectorRecord(const uint8_t* bytes, int64_t size, int64_t* at, const TrackHeader& track,
                      int32_t i, DiskModel& model, FormatError& error) {
  // A track header may be the last thing in the file, so the type byte itself needs this check
  // before it is read.
  if (*at >= size) {
    return FailFormat(error, "the file ends before sector %d of cylinder %d head %d", i + 1,
                      track.cylinder, track.head);
  }
  const uint8_t type = bytes[(*at)++];
  if (type > MAX_TYPE) {
    return FailFormat(error, "sector %d of cylinder %d head %d has record type 0x%02X", i + 1,
                      track.cylinder, track.head, type);
  }
  ModelRecord record = {};
  // Without a map the ID takes the track's own place; with one, the map's value stands even where
  // it differs from the physical cylinder or head.
  record.c = track.cylinders != nullptr ? track.cylinders[i] : uint8_t(track.cylinder);
  record.h = track.heads != nullptr ? track.heads[i] : uint8_t(track.head);
  record.r = track.numbers[i];
  record.n = uint8_t(track.n);
  record.density = track.mode < FIRST_MFM_MODE ? MODEL_DENSITY_FM : MODEL_DENSITY_MFM;
  const int32_t length = Nominal(track.n);
  // Stays null for a sector without data, though AddRecord still gets the full nominal length.
  // Otherwise it points into the file, or at `sector`, which the next compressed record
  // overwrites.
  const uint8_t* data = nullptr;
  if (type == TYPE_NO_DATA) {
    record.status = MODEL_STATUS_NO_DATA_MARK;
  } else {
    // Types from 1 up come in pairs, odd ones plain and even ones compressed. Type 6 gives (6 - 1)
    // / 2 = 2, so a data error without a deleted mark, and being even it holds one byte.
    const int32_t kind = (type - 1) / 2;  // 0 normal, 1 deleted, 2 error, 3 both
    record.deleted = (kind & 1) != 0 ? MODEL_DELETED : 0;
    record.status = (kind & 2) != 0 ? MODEL_STATUS_DATA_CRC : MODEL_STATUS_OK;
    const int64_t held = (type & 1) != 0 ? length : 1;  // plain, or one byte for all
    if (size - *at < held) {
      return FailFormat(error, "the file ends inside sector %d of cylinder %d head %d", i + 1,
                        track.cylinder, track.head);
    }
    // One byte can only mean compressed, since the smallest sector is 128 bytes.
    if (held == 1) {
      std::memset(sector, bytes[*at], size_t(length));
      data = sector;
    } else {
      data = bytes + *at;
    }
    *at += held;
  }
  if (!model.AddRecord(record, data, length)) {
    return FailFormat(error, "the disk holds more than d88conv holds (%d records, %d MiB)",
                      DiskModel::MAX_RECORDS, DiskModel::MAX_DATA >> MIB_SHIFT);
  }
  return true;
}

// The first line and the comment, up to its 0x1A; `*at` moves past it.
bool SkipComment(const uint8_t* bytes, int64_t size, int64_t* at, FormatLosses& losses,
                 FormatError& error) {
  // The search starts at the file's first byte, so the first 0x1A anywhere ends the comment, even
  // one inside the signature line.
  int64_t end = 0;
  while (end < size && bytes[end] != COMMENT_END) {
    ++end;
  }
  if (end == size) {
    return FailFormat(error, "the comment has no end (a 0x1A byte)");
  }
  // The comment is what follows the first line.
  int64_t line_end = 0;
  while (line_end < end && bytes[line_end] != '\n' && bytes[line_end] != '\r') {
    ++line_end;
  }
  int64_t comment = 0;
  // Line ends and spaces do not count, so a comment of nothing but blank lines raises no note. The
  // total reported is of the bytes left: "A B" counts as 2.
  for (int64_t i = line_end; i < end; ++i) {
    comment += bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != ' ' ? 1 : 0;
  }
  if (comment > 0) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, comment, "the comment (%lld bytes) has no place in D88",
               static_cast<long long>(comment));
  }
  *at = end + 1;
  return true;
}

// A sector's data record: type 0x00 for one without a data mark, else its
// `length` bytes (cut or padded with zeros), compressed to one byte where
// they are all one value.
bool WriteDataRecord(const DiskModel& model, const ModelRecord& record, int32_t length, FILE* out) {
  // Returns before the deleted mark and the data are looked at; ListRecordLosses reports both when
  // they are lost here.
  if (record.status == MODEL_STATUS_NO_DATA_MARK) {
    return Put(out, &TYPE_NO_DATA, 1);
  }
  // A 100-byte record in a 128-byte track gets 28 zeros; a 300-byte one loses its last 172 bytes.
  const int32_t held = record.length < length ? record.length : length;
  std::memcpy(sector, model.Data(record), size_t(held));
  std::memset(sector + held, 0, size_t(length - held));
  // Any nonzero deleted byte counts as the mark. Deleted with a data error gives 1 + 2 + 4 = 7, or
  // 8 once compressed. Statuses other than the data error are written as if read well.
  const uint8_t type = uint8_t(TYPE_NORMAL + (record.deleted != 0 ? TYPE_DELETED_STEP : 0) +
                               (record.status == MODEL_STATUS_DATA_CRC ? TYPE_ERROR_STEP : 0));
  // Tests the sector after padding, so a short record of zeros is compressed too, while a short
  // one of another value is not.
  bool uniform = true;
  for (int32_t j = 1; j < length && uniform; ++j) {
    uniform = sector[j] == sector[0];
  }
  const uint8_t compressed[2] = {uint8_t(type + 1), sector[0]};
  return uniform ? Put(out, compressed, sizeof(compressed))
                 : Put(out, &type, 1) && Put(out, sector, size_t(length));
}

// One track of `model` as an IMD track record.
bool WriteTrack(const DiskModel& model, int32_t track, bool high_rate, FILE* out) {
  // The arrays hold as many sectors as the header's one-byte count can express.
  uint8_t numbers[MAX_SECTORS];
  uint8_t cylinders[MAX_SECTORS];
  uint8_t heads[MAX_SECTORS];
  int32_t chosen[MAX_SECTORS];
  // Tracks are indexed two to a cylinder: track 5 is cylinder 2, head 1.
  const int32_t cylinder = track / 2;
  const int32_t head = track % 2;
  const TrackPlan plan = PlanTrack(model, track);
  int32_t count = 0;
  bool cylinder_map = false;
  bool head_map = false;
  // The limit is on carried records, not on those looked at, so skipped ones take up no room.
  for (int32_t i = 0; i < model.RecordCount(track) && count < MAX_SECTORS; ++i) {
    const ModelRecord& record = model.Record(track, i);
    if (Carried(record, plan)) {
      // Remembered so that the data records come out in the order of the maps, which is how the
      // reader pairs them.
      chosen[count] = i;
      numbers[count] = record.r;
      cylinders[count] = record.c;
      heads[count] = record.h;
      // One differing ID is enough to need a map for the whole track; with none, the reader fills
      // in the same values from the header.
      cylinder_map = cylinder_map || record.c != cylinder;
      head_map = head_map || record.h != head;
      ++count;
    }
  }
  uint8_t header[TRACK_HEADER_SIZE];
  // Only the 500 and 250 kbps modes are written, so a track read at 300 kbps does not keep its
  // rate.
  header[0] =
      plan.fm ? (high_rate ? MODE_FM_500 : MODE_FM_250) : (high_rate ? MODE_MFM_500 : MODE_MFM_250);
  header[1] = uint8_t(cylinder);
  header[2] =
      uint8_t(head | (cylinder_map ? CYLINDER_MAP_FLAG : 0) | (head_map ? HEAD_MAP_FLAG : 0));
  header[3] = uint8_t(count);
  header[4] = uint8_t(plan.n);
  // The order is fixed by the reader: numbers, then cylinders, then heads. The chain stops at the
  // first failed write.
  bool written = Put(out, header, sizeof(header)) && Put(out, numbers, size_t(count)) &&
                 (!cylinder_map || Put(out, cylinders, size_t(count))) &&
                 (!head_map || Put(out, heads, size_t(count)));
  for (int32_t k = 0; written && k < count; ++k) {
    written = WriteDataRecord(model, model.Record(track, chosen[k]), Nominal(plan.n), out);
  }
  return written;
}

// What IMD does not carry of one record it writes.
void ListRecordLosses(const DiskModel& model, int32_t track, const ModelRecord& record,
                      int32_t length, const char* target, FormatLosses& losses) {
  // The message goes through "%s" because it is already formatted and must not be taken as a
  // format again.
  const auto add = [&](const char* text) {
    losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length, "%s", text);
  };
  char text[FORMAT_MESSAGE_SIZE];
  char status[STATUS_TEXT_SIZE];
  StatusText(record.status, status, sizeof(status));
  if (record.density != MODEL_DENSITY_FM && record.density != MODEL_DENSITY_MFM) {
    (void)std::snprintf(text, sizeof(text), "density byte 0x%02X; %s hold FM or MFM only",
                        record.density, target);
    add(text);
  }
  // The type byte has room for a yes or no only, and the reader turns yes into MODEL_DELETED.
  if (record.deleted != 0 && record.deleted != MODEL_DELETED) {
    (void)std::snprintf(text, sizeof(text),
                        "deleted byte 0x%02X comes back as 0x%02X; %s hold a mark only",
                        record.deleted, MODEL_DELETED, target);
    add(text);
  }
  if (record.status == MODEL_STATUS_NO_DATA_MARK) {
    if (record.deleted != 0) {
      (void)std::snprintf(text, sizeof(text),
                          "a deleted mark on a sector without data; %s hold none there", target);
      add(text);
    }
    // Data that is all zeros comes back the same, so only a nonzero byte makes this a loss.
    bool zero = true;
    for (int32_t j = 0; j < record.length && zero; ++j) {
      zero = model.Data(record)[j] == 0;
    }
    if (!zero) {
      (void)std::snprintf(text, sizeof(text),
                          "%s, yet %d bytes of data; %s keep no data for it: it comes back as "
                          "zeros",
                          status, record.length, target);
      add(text);
    }
  } else if (record.status != MODEL_STATUS_OK && record.status != MODEL_STATUS_DATA_CRC) {
    (void)std::snprintf(text, sizeof(text), "%s; %s hold none: written as read without error",
                        status, target);
    add(text);
  }
  if (record.length != length) {
    const int32_t n = SizeCodeOf(length);
    if (record.length < length) {
      (void)std::snprintf(text, sizeof(text),
                          "%d bytes of data, not 128 << %d = %d: padded with zeros; %s hold whole "
                          "sectors",
                          record.length, n, length, target);
    } else {
      (void)std::snprintf(text, sizeof(text),
                          "%d bytes of data, not 128 << %d = %d: the last %d dropped; %s hold "
                          "whole sectors",
                          record.length, n, length, record.length - length, target);
    }
    add(text);
  }
}

// Records of a size other than the track's, by size.
void ListSizeGroups(int32_t track, const int32_t* sectors_of, const int64_t* bytes_of,
                    int32_t length, const char* target, FormatLosses& losses) {
  // The index is the size code itself. The track's own size has no entry, as the caller counts
  // only records that differ from it.
  for (int32_t other = 0; other < ID_BYTE_VALUES; ++other) {
    const int32_t sectors = sectors_of[other];
    if (sectors == 0) {
      continue;
    }
    char size_text[SIZE_TEXT_SIZE];
    SizeText(other, size_text, sizeof(size_text));
    if (other > MAX_SIZE_CODE) {
      losses.Add(false, track, -1, -1, -1, other, sectors, bytes_of[other],
                 "%d sector%s of %s; %s hold 128 to 8192 bytes", sectors, sectors == 1 ? "" : "s",
                 size_text, target);
    } else {
      losses.Add(false, track, -1, -1, -1, other, sectors, bytes_of[other],
                 "%d sector%s of %s among %d-byte ones; an IMD track holds one size", sectors,
                 sectors == 1 ? "" : "s", size_text, length);
    }
  }
}

// What IMD does not carry of one track.
void ListImdTrackLosses(const DiskModel& model, int32_t track, const char* target,
                        FormatLosses& losses) {
  const int32_t count = model.RecordCount(track);
  const TrackPlan plan = PlanTrack(model, track);
  const int32_t length = Nominal(plan.n);
  int32_t sectors_of[ID_BYTE_VALUES] = {};
  int64_t bytes_of[ID_BYTE_VALUES] = {};
  int32_t carried = 0;
  int32_t other_mode = 0;
  int64_t other_mode_bytes = 0;
  int32_t past = 0;
  int64_t past_bytes = 0;
  // The tests run in the order WriteTrack applies them, size, then status, then the 255 limit, so
  // `carried` matches the count written and each record lands in one group.
  for (int32_t i = 0; i < count; ++i) {
    const ModelRecord& record = model.Record(track, i);
    if (record.n != plan.n) {
      ++sectors_of[record.n];
      bytes_of[record.n] += record.length;
    } else if (!Carried(record, plan)) {
      char status[STATUS_TEXT_SIZE];
      StatusText(record.status, status, sizeof(status));
      losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                 "%s; %s cannot express it: the sector is left out", status, target);
    } else if (carried == MAX_SECTORS) {
      ++past;
      past_bytes += record.length;
    } else {
      ++carried;
      // The same bit test as PlanTrack uses; a density byte that is neither FM nor MFM exactly
      // still falls on one side by its FM bit.
      if (((record.density & MODEL_DENSITY_FM) != 0) != plan.fm) {
        ++other_mode;
        other_mode_bytes += record.length;
      }
      ListRecordLosses(model, track, record, length, target, losses);
    }
  }
  ListSizeGroups(track, sectors_of, bytes_of, length, target, losses);
  if (other_mode > 0) {
    const char* kept = plan.fm ? "FM" : "MFM";
    losses.Add(false, track, -1, -1, -1, -1, other_mode, other_mode_bytes,
               "%d sector%s in %s among %s ones; an IMD track holds one mode: written as %s",
               other_mode, other_mode == 1 ? "" : "s", plan.fm ? "MFM" : "FM", kept, kept);
  }
  if (past > 0) {
    losses.Add(false, track, -1, -1, -1, -1, past, past_bytes,
               "%d sector%s past the %d an IMD track holds", past, past == 1 ? "" : "s",
               MAX_SECTORS);
  }
}

}  // namespace

// The length is tested first so that a file shorter than the signature is not read past its end.
bool LooksLikeImd(const uint8_t* bytes, int64_t size) {
  return size >= IMD_SIGNATURE_SIZE && std::memcmp(bytes, IMD_SIGNATURE, IMD_SIGNATURE_SIZE) == 0;
}

bool ReadImd(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error) {
  // Whatever the model held is gone even if the read fails, and a failure further on leaves the
  // tracks read so far in it, so the model is of use only after true.
  model.Clear();
  if (!LooksLikeImd(bytes, size)) {
    return FailFormat(error, "no \"IMD \" at the start");
  }
  int64_t at = 0;
  if (!SkipComment(bytes, size, &at, losses, error)) {
    return false;
  }
  bool high_rate = false;
  int32_t slow_drive = 0;
  while (at < size) {
    TrackHeader track = {};
    if (!ReadTrackHeader(bytes, size, &at, &track, error)) {
      return false;
    }
    // Must come before the track's sectors, since AddRecord is given no track. A refusal is
    // reported as a repeated cylinder and head.
    if (!model.BeginTrack(RawTrackIndex(track.cylinder, track.head))) {
      return FailFormat(error, "cylinder %d head %d appears twice (again at offset %lld)",
                        track.cylinder, track.head, static_cast<long long>(track.at));
    }
    // A single 500 kbps track makes the whole disk 2HD.
    high_rate = high_rate || track.mode == MODE_FM_500 || track.mode == MODE_MFM_500;
    slow_drive += track.mode == MODE_FM_300 || track.mode == MODE_MFM_300 ? 1 : 0;
    for (int32_t i = 0; i < track.count; ++i) {
      if (!ReadSectorRecord(bytes, size, &at, track, i, model, error)) {
        return false;
      }
    }
  }
  // Waits for the last track because the cylinder count is not known earlier.
  model.media = MediaOfImd(high_rate, model.Cylinders());
  if (slow_drive > 0) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "%d track%s at 300 kbps (a 360 RPM drive's rate for a 2D or 2DD disk); D88 holds no "
               "data rate: written again, they are 250 kbps",
               slow_drive, slow_drive == 1 ? "" : "s");
  }
  return true;
}

bool WriteImd(const DiskModel& model, const ImdDate& date, FILE* out, FormatError& error) {
  // Two digits a field (four for the year), whatever the caller gives.
  constexpr int32_t TWO_DIGITS = 100;
  constexpr int32_t FOUR_DIGITS = 10000;
  char line[FORMAT_MESSAGE_SIZE];
  // The line begins with the signature LooksLikeImd wants and closes with 0x1A straight after the
  // line end, so the comment is empty and ReadImd raises no note for it.
  const int32_t used = std::snprintf(
      line, sizeof(line), "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n%c", date.day % TWO_DIGITS,
      date.month % TWO_DIGITS, date.year % FOUR_DIGITS, date.hour % TWO_DIGITS,
      date.minute % TWO_DIGITS, date.second % TWO_DIGITS, COMMENT_END);
  // A result as large as the buffer means the line was cut, and is treated like a failed write.
  if (used <= 0 || used >= int32_t(sizeof(line)) || !Put(out, line, size_t(used))) {
    return FailFormat(error, "a write failed");
  }
  // Taken once, before any track, so that one full track puts every track at 500 kbps and the disk
  // reads back as 2HD.
  const bool high_rate = HighRate(model);
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    if (model.TrackPresent(track) && !WriteTrack(model, track, high_rate, out)) {
      return FailFormat(error, "a write failed");
    }
  }
  return true;
}

void ListImdLosses(const DiskModel& model, FormatLosses& losses) {
  const char* target = "IMD images";
  if (model.write_protect != 0) {
    losses.Add(false, -1, -1, -1, -1, -1, 0, 0, "the disk is write-protected; %s hold no such flag",
               target);
  }
  ListNameNote(model, target, losses);
  // Works out the byte ReadImd would derive from the written image: a model marked 0x10 with 40
  // cylinders and no overfull track comes back as 0x00.
  const uint8_t media = MediaOfImd(HighRate(model), model.Cylinders());
  if (model.media != media) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "the media byte 0x%02X comes back as 0x%02X, from the modes and cylinders; %s hold "
               "none",
               model.media, media, target);
  }
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    if (model.RecordCount(track) > 0) {
      ListImdTrackLosses(model, track, target, losses);
    }
  }
}

ImdDate ImdDateOf(int64_t when) {
  constexpr int32_t EPOCH_YEAR = 1970;
  constexpr int32_t TM_YEAR_BASE = 1900;
  const time_t seconds = time_t(when);
  const std::tm* parts = std::gmtime(&seconds);
  // gmtime returns null for a time it cannot express, and then the epoch date stands in. Its
  // result is shared storage that a later call may overwrite, so the fields are copied out at
  // once.
  if (parts == nullptr) {
    return ImdDate{EPOCH_YEAR, 1, 1, 0, 0, 0};
  }
  // tm_year counts from 1900 and tm_mon from 0: January 2024 arrives as 124 and 0 and leaves as
  // 2024 and 1.
  return ImdDate{parts->tm_year + TM_YEAR_BASE,
                 parts->tm_mon + 1,
                 parts->tm_mday,
                 parts->tm_hour,
                 parts->tm_min,
                 parts->tm_sec};
}
