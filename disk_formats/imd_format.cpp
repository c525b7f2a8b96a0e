#include "imd_format.h"

#include <cstring>

#include "format_text.h"

namespace {

constexpr uint8_t COMMENT_END = 0x1A;
constexpr int32_t TRACK_HEADER_SIZE = 5;
constexpr int32_t MAX_MODE = 5;
constexpr int32_t FIRST_MFM_MODE = 3;
constexpr uint8_t MODE_FM_500 = 0;
constexpr uint8_t MODE_FM_250 = 2;
constexpr uint8_t MODE_MFM_500 = 3;
constexpr uint8_t MODE_MFM_250 = 5;
constexpr uint8_t HEAD_MASK = 0x01;
constexpr uint8_t CYLINDER_MAP_FLAG = 0x80;
constexpr uint8_t HEAD_MAP_FLAG = 0x40;
constexpr int32_t MAX_SIZE_CODE = 6;
constexpr uint8_t SIZE_TABLE_CODE = 0xFF;
constexpr int32_t MAX_SECTORS = 255;
constexpr int32_t MAX_CYLINDERS = DiskModel::MAX_TRACKS / 2;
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

uint8_t sector[128 << MAX_SIZE_CODE];

int32_t Nominal(int32_t n) {
  return 128 << n;
}

bool HighRate(const DiskModel& model) {
  if (model.media == MEDIA_2HD) {
    return true;
  }
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < model.RecordCount(track); ++i) {
      const int32_t n = model.Record(track, i).n;
      bytes += n <= MAX_SIZE_CODE ? Nominal(n) : 0;
    }
    if (bytes > DOUBLE_DENSITY_TRACK_BYTES) {
      return true;
    }
  }
  return false;
}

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

TrackPlan PlanTrack(const DiskModel& model, int32_t track) {
  int32_t by_size[MAX_SIZE_CODE + 1] = {};
  int32_t first_of[MAX_SIZE_CODE + 1] = {};
  const int32_t count = model.RecordCount(track);
  for (int32_t i = count - 1; i >= 0; --i) {
    const int32_t n = model.Record(track, i).n;
    if (n <= MAX_SIZE_CODE) {
      ++by_size[n];
      first_of[n] = i;
    }
  }
  TrackPlan plan = {0, false};
  for (int32_t n = 1; n <= MAX_SIZE_CODE; ++n) {
    // Of two sizes as common, the one whose first record comes first.
    if (by_size[n] > by_size[plan.n] ||
        (by_size[n] == by_size[plan.n] && by_size[n] > 0 && first_of[n] < first_of[plan.n])) {
      plan.n = n;
    }
  }
  int32_t fm = 0;
  int32_t mfm = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ModelRecord& record = model.Record(track, i);
    if (record.n == plan.n) {
      ((record.density & MODEL_DENSITY_FM) != 0 ? fm : mfm) += 1;
    }
  }
  plan.fm = fm > mfm;
  return plan;
}

// Whether IMD carries `record` of a track planned as `plan`: its size, and a
// status IMD can express.
bool Carried(const ModelRecord& record, const TrackPlan& plan) {
  return record.n == plan.n && record.status != MODEL_STATUS_ID_CRC &&
         record.status != MODEL_STATUS_NO_ADDRESS;
}

bool Put(FILE* out, const void* bytes, size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, out) == length;
}

}  // namespace

bool LooksLikeImd(const uint8_t* bytes, int64_t size) {
  return size >= IMD_SIGNATURE_SIZE && std::memcmp(bytes, IMD_SIGNATURE, IMD_SIGNATURE_SIZE) == 0;
}

bool ReadImd(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error) {
  model.Clear();
  if (!LooksLikeImd(bytes, size)) {
    return FailFormat(error, "no \"IMD \" at the start");
  }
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
  for (int64_t i = line_end; i < end; ++i) {
    comment += bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != ' ' ? 1 : 0;
  }
  if (comment > 0) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, comment, "the comment (%lld bytes) has no place in D88",
               static_cast<long long>(comment));
  }
  bool high_rate = false;
  int64_t at = end + 1;
  while (at < size) {
    const int64_t record_at = at;
    if (size - at < TRACK_HEADER_SIZE) {
      return FailFormat(error, "a cut track header at offset %lld: %lld of %d bytes",
                        static_cast<long long>(at), static_cast<long long>(size - at),
                        TRACK_HEADER_SIZE);
    }
    const uint8_t mode = bytes[at];
    const int32_t cylinder = bytes[at + 1];
    const uint8_t head_byte = bytes[at + 2];
    const int32_t count = bytes[at + 3];
    const uint8_t size_code = bytes[at + 4];
    at += TRACK_HEADER_SIZE;
    if (mode > MAX_MODE) {
      return FailFormat(error, "the track at offset %lld has mode %d, none of 0..5",
                        static_cast<long long>(record_at), mode);
    }
    if ((head_byte & ~(HEAD_MASK | CYLINDER_MAP_FLAG | HEAD_MAP_FLAG)) != 0) {
      return FailFormat(error, "the track at offset %lld has head byte 0x%02X",
                        static_cast<long long>(record_at), head_byte);
    }
    if (size_code == SIZE_TABLE_CODE) {
      return FailFormat(error,
                        "the track at offset %lld has a table of sector sizes (size code 0xFF), "
                        "which d88conv does not read",
                        static_cast<long long>(record_at));
    }
    if (size_code > MAX_SIZE_CODE) {
      return FailFormat(error, "the track at offset %lld has size code %d, none of 0..6",
                        static_cast<long long>(record_at), size_code);
    }
    if (cylinder >= MAX_CYLINDERS) {
      return FailFormat(error, "the track at offset %lld is on cylinder %d, past the %d D88 holds",
                        static_cast<long long>(record_at), cylinder, MAX_CYLINDERS);
    }
    const int32_t head = head_byte & HEAD_MASK;
    const int32_t maps = 1 + ((head_byte & CYLINDER_MAP_FLAG) != 0 ? 1 : 0) +
                         ((head_byte & HEAD_MAP_FLAG) != 0 ? 1 : 0);
    if (size - at < int64_t(maps) * count) {
      return FailFormat(error, "the file ends inside the maps of the track at offset %lld",
                        static_cast<long long>(record_at));
    }
    const uint8_t* numbers = bytes + at;
    const uint8_t* cylinders = (head_byte & CYLINDER_MAP_FLAG) != 0 ? numbers + count : nullptr;
    const uint8_t* heads = (head_byte & HEAD_MAP_FLAG) != 0
                               ? numbers + count * (cylinders != nullptr ? 2 : 1)
                               : nullptr;
    at += int64_t(maps) * count;
    const int32_t track = 2 * cylinder + head;
    if (!model.BeginTrack(track)) {
      return FailFormat(error, "cylinder %d head %d appears twice (again at offset %lld)", cylinder,
                        head, static_cast<long long>(record_at));
    }
    high_rate = high_rate || mode == MODE_FM_500 || mode == MODE_MFM_500;
    const int32_t length = Nominal(size_code);
    for (int32_t i = 0; i < count; ++i) {
      if (at >= size) {
        return FailFormat(error, "the file ends before sector %d of cylinder %d head %d", i + 1,
                          cylinder, head);
      }
      const uint8_t type = bytes[at++];
      if (type > MAX_TYPE) {
        return FailFormat(error, "sector %d of cylinder %d head %d has record type 0x%02X", i + 1,
                          cylinder, head, type);
      }
      ModelRecord record = {};
      record.c = cylinders != nullptr ? cylinders[i] : uint8_t(cylinder);
      record.h = heads != nullptr ? heads[i] : uint8_t(head);
      record.r = numbers[i];
      record.n = size_code;
      record.density = mode < FIRST_MFM_MODE ? MODEL_DENSITY_FM : MODEL_DENSITY_MFM;
      const uint8_t* data = nullptr;
      if (type == TYPE_NO_DATA) {
        record.status = MODEL_STATUS_NO_DATA_MARK;
      } else {
        const int32_t kind = (type - 1) / 2;  // 0 normal, 1 deleted, 2 error, 3 both
        record.deleted = (kind & 1) != 0 ? MODEL_DELETED : 0;
        record.status = (kind & 2) != 0 ? MODEL_STATUS_DATA_CRC : MODEL_STATUS_OK;
        if ((type & 1) != 0) {
          if (size - at < length) {
            return FailFormat(error, "the file ends inside sector %d of cylinder %d head %d", i + 1,
                              cylinder, head);
          }
          data = bytes + at;
          at += length;
        } else {
          if (at >= size) {
            return FailFormat(error, "the file ends inside sector %d of cylinder %d head %d", i + 1,
                              cylinder, head);
          }
          std::memset(sector, bytes[at++], size_t(length));
          data = sector;
        }
      }
      if (!model.AddRecord(record, data, length)) {
        return FailFormat(error, "the disk holds more than d88conv holds (%d records, %d MiB)",
                          DiskModel::MAX_RECORDS, DiskModel::MAX_DATA >> 20);
      }
    }
  }
  model.media = MediaOfImd(high_rate, model.Cylinders());
  return true;
}

bool WriteImd(const DiskModel& model, const ImdDate& date, FILE* out, FormatError& error) {
  char line[64];
  const int32_t used =
      std::snprintf(line, sizeof(line), "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n%c",
                    date.day % 100, date.month % 100, date.year % 10000, date.hour % 100,
                    date.minute % 100, date.second % 100, COMMENT_END);
  if (used <= 0 || used >= int32_t(sizeof(line)) || !Put(out, line, size_t(used))) {
    return FailFormat(error, "a write failed");
  }
  const bool high_rate = HighRate(model);
  uint8_t numbers[MAX_SECTORS];
  uint8_t cylinders[MAX_SECTORS];
  uint8_t heads[MAX_SECTORS];
  int32_t chosen[MAX_SECTORS];
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    if (!model.TrackPresent(track)) {
      continue;
    }
    const int32_t cylinder = track / 2;
    const int32_t head = track % 2;
    const TrackPlan plan = PlanTrack(model, track);
    int32_t count = 0;
    bool cylinder_map = false;
    bool head_map = false;
    for (int32_t i = 0; i < model.RecordCount(track) && count < MAX_SECTORS; ++i) {
      const ModelRecord& record = model.Record(track, i);
      if (!Carried(record, plan)) {
        continue;
      }
      chosen[count] = i;
      numbers[count] = record.r;
      cylinders[count] = record.c;
      heads[count] = record.h;
      cylinder_map = cylinder_map || record.c != cylinder;
      head_map = head_map || record.h != head;
      ++count;
    }
    uint8_t header[TRACK_HEADER_SIZE];
    header[0] = plan.fm ? (high_rate ? MODE_FM_500 : MODE_FM_250)
                        : (high_rate ? MODE_MFM_500 : MODE_MFM_250);
    header[1] = uint8_t(cylinder);
    header[2] =
        uint8_t(head | (cylinder_map ? CYLINDER_MAP_FLAG : 0) | (head_map ? HEAD_MAP_FLAG : 0));
    header[3] = uint8_t(count);
    header[4] = uint8_t(plan.n);
    bool written = Put(out, header, sizeof(header)) && Put(out, numbers, size_t(count)) &&
                   (!cylinder_map || Put(out, cylinders, size_t(count))) &&
                   (!head_map || Put(out, heads, size_t(count)));
    const int32_t length = Nominal(plan.n);
    for (int32_t k = 0; written && k < count; ++k) {
      const ModelRecord& record = model.Record(track, chosen[k]);
      if (record.status == MODEL_STATUS_NO_DATA_MARK) {
        written = Put(out, &TYPE_NO_DATA, 1);
        continue;
      }
      const int32_t held = record.length < length ? record.length : length;
      std::memcpy(sector, model.Data(record), size_t(held));
      std::memset(sector + held, 0, size_t(length - held));
      uint8_t type = TYPE_NORMAL;
      type = uint8_t(type + (record.deleted != 0 ? TYPE_DELETED_STEP : 0));
      type = uint8_t(type + (record.status == MODEL_STATUS_DATA_CRC ? TYPE_ERROR_STEP : 0));
      bool uniform = true;
      for (int32_t j = 1; j < length && uniform; ++j) {
        uniform = sector[j] == sector[0];
      }
      if (uniform) {
        const uint8_t compressed[2] = {uint8_t(type + 1), sector[0]};
        written = Put(out, compressed, sizeof(compressed));
      } else {
        written = Put(out, &type, 1) && Put(out, sector, size_t(length));
      }
    }
    if (!written) {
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
  const uint8_t media = MediaOfImd(HighRate(model), model.Cylinders());
  if (model.media != media) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "the media byte 0x%02X comes back as 0x%02X, from the modes and cylinders; %s hold "
               "none",
               model.media, media, target);
  }
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    const int32_t count = model.RecordCount(track);
    if (count == 0) {
      continue;
    }
    const TrackPlan plan = PlanTrack(model, track);
    const int32_t length = Nominal(plan.n);
    int32_t sectors_of[256] = {};
    int64_t bytes_of[256] = {};
    int32_t carried = 0;
    int32_t other_mode = 0;
    int64_t other_mode_bytes = 0;
    int32_t past = 0;
    int64_t past_bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
      const ModelRecord& record = model.Record(track, i);
      if (record.n != plan.n) {
        ++sectors_of[record.n];
        bytes_of[record.n] += record.length;
        continue;
      }
      char status[64];
      StatusText(record.status, status, sizeof(status));
      if (!Carried(record, plan)) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "%s; %s cannot express it: the sector is left out", status, target);
        continue;
      }
      if (carried == MAX_SECTORS) {
        ++past;
        past_bytes += record.length;
        continue;
      }
      ++carried;
      if (((record.density & MODEL_DENSITY_FM) != 0) != plan.fm) {
        ++other_mode;
        other_mode_bytes += record.length;
      }
      if (record.density != MODEL_DENSITY_FM && record.density != MODEL_DENSITY_MFM) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "density byte 0x%02X; %s hold FM or MFM only", record.density, target);
      }
      if (record.deleted != 0 && record.deleted != MODEL_DELETED) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "deleted byte 0x%02X comes back as 0x%02X; %s hold a mark only", record.deleted,
                   MODEL_DELETED, target);
      }
      if (record.status == MODEL_STATUS_NO_DATA_MARK) {
        if (record.deleted != 0) {
          losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                     "a deleted mark on a sector without data; %s hold none there", target);
        }
        bool zero = true;
        for (int32_t j = 0; j < record.length && zero; ++j) {
          zero = model.Data(record)[j] == 0;
        }
        if (!zero) {
          losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                     "%s, yet %d bytes of data; %s keep no data for it: it comes back as zeros",
                     status, record.length, target);
        }
      } else if (record.status != MODEL_STATUS_OK && record.status != MODEL_STATUS_DATA_CRC) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "%s; %s hold none: written as read without error", status, target);
      }
      if (record.length < length) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "%d bytes of data, not 128 << %d = %d: padded with zeros; %s hold whole "
                   "sectors",
                   record.length, plan.n, length, target);
      } else if (record.length > length) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "%d bytes of data, not 128 << %d = %d: the last %d dropped; %s hold whole "
                   "sectors",
                   record.length, plan.n, length, record.length - length, target);
      }
    }
    for (int32_t other = 0; other < 256; ++other) {
      if (sectors_of[other] == 0) {
        continue;
      }
      char size_text[32];
      SizeText(other, size_text, sizeof(size_text));
      if (other > MAX_SIZE_CODE) {
        losses.Add(false, track, -1, -1, -1, other, sectors_of[other], bytes_of[other],
                   "%d sector%s of %s; %s hold 128 to 8192 bytes", sectors_of[other],
                   sectors_of[other] == 1 ? "" : "s", size_text, target);
        continue;
      }
      losses.Add(false, track, -1, -1, -1, other, sectors_of[other], bytes_of[other],
                 "%d sector%s of %s among %d-byte ones; an IMD track holds one size",
                 sectors_of[other], sectors_of[other] == 1 ? "" : "s", size_text, length);
    }
    if (other_mode > 0) {
      losses.Add(false, track, -1, -1, -1, -1, other_mode, other_mode_bytes,
                 "%d sector%s in %s among %s ones; an IMD track holds one mode: written as %s",
                 other_mode, other_mode == 1 ? "" : "s", plan.fm ? "MFM" : "FM",
                 plan.fm ? "FM" : "MFM", plan.fm ? "FM" : "MFM");
    }
    if (past > 0) {
      losses.Add(false, track, -1, -1, -1, -1, past, past_bytes,
                 "%d sector%s past the %d an IMD track holds", past, past == 1 ? "" : "s",
                 MAX_SECTORS);
    }
  }
}
