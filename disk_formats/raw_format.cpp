/*
 * Turns a DiskModel into a headerless sector image and back, and lists what of the disk such an
 * image cannot carry. A RawGeometry comes from the caller, the file's size or a survey of the
 * model's records; with a numbering rule it forms the UniformLayout that the track reader, track
 * writer and loss lister walk. WriteRaw and ListRawLosses both pick their geometry with
 * ChooseRawGeometry and place records with PlacedRecord, so the losses listed match the bytes
 * written. Those helpers have to change together. The loss lister keeps its marks in a file-wide
 * array, so two listings must not run at once.
 */
#include "raw_format.h"

#include <cstdio>
#include <cstring>

#include "format_text.h"

namespace {

// Two heads to a cylinder, in the index 2C + H, so half the model's tracks bound the cylinders
// even for a single-sided image.
constexpr int32_t MAX_CYLINDERS = DiskModel::MAX_TRACKS / 2;
constexpr int32_t MAX_SECTORS = 255;
constexpr int32_t MAX_RAW_SIZE_CODE = 6;  // 8192-byte sectors
constexpr int32_t SECTOR_LENGTH_BASE = NOMINAL_LENGTH_BASE;
// What one track holds at 250 kbit/s and 300 RPM, gaps included: a track
// with more data is a 2HD one.
constexpr int32_t DOUBLE_DENSITY_TRACK_BYTES = 6250;
constexpr int32_t CYLINDERS_OF_2D = 42;
constexpr uint8_t MEDIA_2D = 0x00;
constexpr uint8_t MEDIA_2DD = 0x10;
constexpr uint8_t MEDIA_2HD = 0x20;

// The raw geometries a file's size names, in the order the candidates are
// listed.
constexpr RawGeometry SIZE_TABLE[] = {
    {77, 2, 8, 1024}, {80, 2, 18, 512}, {80, 2, 15, 512}, {80, 2, 9, 512},
    {80, 2, 8, 512},  {80, 2, 16, 256}, {40, 2, 16, 256},
};

constexpr const char* NO_LAYOUT =
    "no sector of 128 to 8192 bytes, or more than 8 MiB of sectors in all";

// Zeros for a sector no record fills, written from here.
uint8_t zeros[SECTOR_LENGTH_BASE << MAX_RAW_SIZE_CODE];
// Which records of the track being checked the layout places.
bool placed[DiskModel::MAX_RECORDS];

// Reads a run of decimal digits at `at` and leaves `at` on the first character after it, which the
// caller then checks. With no digit there, or more than six, it returns false and `*value` stays
// as it was.
bool ParseNumber(const char*& at, int32_t* value) {
  constexpr int32_t MOST_DIGITS = 6;  // more than any field's limit
  constexpr int64_t BASE = 10;
  int64_t number = 0;
  const char* start = at;
  // Stopping after six digits keeps the number at 999999 or less, so the cast to 32 bits below
  // cannot overflow.
  while (*at >= '0' && *at <= '9' && at - start < MOST_DIGITS) {
    number = number * BASE + (*at - '0');
    ++at;
  }
  // A digit still standing here is a seventh one: the number is refused, not cut to its first six
  // digits.
  if (at == start || (*at >= '0' && *at <= '9')) {
    return false;
  }
  *value = int32_t(number);
  return true;
}

// The first record of `track` with this R and N: where a read by ID lands
// first, so a duplicate behind it is never the one placed.
int32_t PlacedRecord(const DiskModel& model, int32_t track, int32_t r, int32_t n) {
  // C and H are not compared: a record whose ID names another cylinder or head is still placed,
  // and ListPlacedLosses reports the difference. The scan runs in stored order, which is what
  // makes the first of two equal IDs win.
  const int32_t count = model.RecordCount(track);
  for (int32_t index = 0; index < count; ++index) {
    const ModelRecord& record = model.Record(track, index);
    if (record.r == r && record.n == n) {
      return index;
    }
  }
  return -1;
}

// "R 1..8", "R 10..18" or "R 1, 11..18": the numbering of a track on
// `cylinder`, for the losses' words.
void NumberingText(const UniformLayout& layout, int32_t cylinder, char* text, int32_t size) {
  const int32_t sectors = layout.geometry.sectors;
  const int32_t first = LayoutSectorR(layout, cylinder, 0);
  const int32_t second = sectors > 1 ? LayoutSectorR(layout, cylinder, 1) : first;
  const int32_t last = LayoutSectorR(layout, cylinder, sectors - 1);
  // A second number that does not follow the first means the track starts with an odd one out.
  // Nine sectors in DIM_2HS on cylinder 0 give first 1, second 11 and last 18, hence "R 1,
  // 11..18"; on cylinder 1 they give 10, 11 and 18, hence "R 10..18".
  if (sectors > 2 && second != first + 1) {
    (void)std::snprintf(text, size_t(size), "R %d, %d..%d", first, second, last);
  } else if (sectors > 1) {
    (void)std::snprintf(text, size_t(size), "R %d..%d", first, last);
  } else {
    (void)std::snprintf(text, size_t(size), "R %d", first);
  }
}

// Asks LayoutSectorR for each position instead of testing a range, since the numbers of a track
// may have a hole: DIM_2HS has no R 10 on cylinder 0.
bool InNumbering(const UniformLayout& layout, int32_t cylinder, int32_t r) {
  for (int32_t position = 0; position < layout.geometry.sectors; ++position) {
    if (LayoutSectorR(layout, cylinder, position) == r) {
      return true;
    }
  }
  return false;
}

// Records of a size the layout does not hold, by size: "2 sectors of 256
// bytes among 512-byte ones".
void ListOtherSizes(const DiskModel& model, int32_t track, int32_t n, bool any_placed, int32_t size,
                    const char* target, FormatLosses& losses) {
  // Indexed by the N of the ID, which may be a code no raw image can hold, so the tables span the
  // ID byte's values and not only codes 0 to 6. The bytes summed are the lengths the records
  // really have, not 128 << N.
  int32_t sectors_of[ID_BYTE_VALUES] = {};
  int64_t bytes_of[ID_BYTE_VALUES] = {};
  for (int32_t index = 0; index < model.RecordCount(track); ++index) {
    const ModelRecord& record = model.Record(track, index);
    ++sectors_of[record.n];
    bytes_of[record.n] += record.length;
  }
  for (int32_t other = 0; other < ID_BYTE_VALUES; ++other) {
    const int32_t sectors = sectors_of[other];
    // Records of the layout's own size are left to ListTrackLosses, so no record is counted in
    // both places.
    if (other == n || sectors == 0) {
      continue;
    }
    char size_text[SIZE_TEXT_SIZE];
    SizeText(other, size_text, sizeof(size_text));
    losses.Add(false, track, -1, -1, -1, other, sectors, bytes_of[other],
               any_placed ? "%d sector%s of %s among %d-byte ones; %s hold one size"
                          : "%d sector%s of %s, not %d; %s hold one size",
               sectors, sectors == 1 ? "" : "s", size_text, size, target);
  }
}

// What a uniform image does not carry of a record it places.
void ListPlacedLosses(const ModelRecord& record, int32_t track, int32_t cylinder, int32_t head,
                      int32_t size, const char* target, FormatLosses& losses) {
  // The finished text goes through "%s", so a percent sign in it is not taken as a format
  // directive.
  const auto add = [&](const char* text) {
    losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length, "%s", text);
  };
  char text[FORMAT_MESSAGE_SIZE];
  if (record.c != cylinder || record.h != head) {
    (void)std::snprintf(text, sizeof(text),
                        "its ID comes back from its place as C%d H%d; %s hold no IDs", cylinder,
                        head, target);
    add(text);
  }
  if (record.deleted != 0) {
    (void)std::snprintf(text, sizeof(text), "a deleted data mark; %s hold none", target);
    add(text);
  }
  if (record.status != MODEL_STATUS_OK) {
    char status[STATUS_TEXT_SIZE];
    StatusText(record.status, status, sizeof(status));
    (void)std::snprintf(text, sizeof(text), "%s; %s hold no status", status, target);
    add(text);
  }
  if (record.length < size) {
    (void)std::snprintf(text, sizeof(text),
                        "%d bytes of data, not 128 << %d = %d: padded with zeros; %s hold whole "
                        "sectors",
                        record.length, record.n, size, target);
    add(text);
  } else if (record.length > size) {
    (void)std::snprintf(text, sizeof(text),
                        "%d bytes of data, not 128 << %d = %d: the last %d dropped; %s hold whole "
                        "sectors",
                        record.length, record.n, size, record.length - size, target);
    add(text);
  }
}

// The losses of one track of the layout that holds records.
void ListTrackLosses(const DiskModel& model, const UniformLayout& layout, int32_t track,
                     const char* target, FormatLosses& losses) {
  const RawGeometry& geometry = layout.geometry;
  const int32_t cylinder = track / 2;
  const int32_t head = track % 2;
  const int32_t n = SizeCodeOf(geometry.size);
  const int32_t count = model.RecordCount(track);
  // Marks from the track before are still in the array; only the first `count` entries are cleared
  // because only those are read.
  std::memset(placed, 0, sizeof(bool) * size_t(count));
  RList missing;
  int32_t last_index = -1;
  bool out_of_order = false;
  for (int32_t position = 0; position < geometry.sectors; ++position) {
    const int32_t r = LayoutSectorR(layout, cylinder, position);
    const int32_t index = PlacedRecord(model, track, r, n);
    if (index < 0) {
      missing.Add(r);
      continue;
    }
    placed[index] = true;
    // Positions go up in R, so a record index that goes down shows the track is interleaved. With
    // records R 1, 5, 2, 6, position 0 takes index 0, R 2 takes index 2 and R 5 then takes index
    // 1, which is below 2. Starting from -1 keeps the first placed record from counting as out of
    // order.
    out_of_order = out_of_order || index < last_index;
    last_index = index;
  }
  // Fewer missing sectors than positions means at least one record was placed, which selects the
  // "among" wording.
  ListOtherSizes(model, track, n, missing.count() < geometry.sectors, geometry.size, target,
                 losses);
  char numbering[GEOMETRY_TEXT_SIZE];
  NumberingText(layout, cylinder, numbering, sizeof(numbering));
  int32_t fm = 0;
  int64_t fm_bytes = 0;
  RList order;
  for (int32_t index = 0; index < count; ++index) {
    const ModelRecord& record = model.Record(track, index);
    if (record.n != n) {
      continue;
    }
    if (!placed[index]) {
      // The record has the layout's size and a number the layout uses, yet was not placed, so
      // PlacedRecord found an earlier one with the same R and N: this is a duplicate.
      if (InNumbering(layout, cylinder, record.r)) {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "a second sector with R %d; %s hold one", record.r, target);
      } else {
        losses.Add(false, track, record.c, record.h, record.r, record.n, 1, record.length,
                   "sector number outside %s; %s hold %s only", numbering, target, numbering);
      }
      continue;
    }
    // Only placed records enter the order list, so duplicates and stray numbers do not show up in
    // the order message.
    order.Add(record.r);
    fm += record.density != MODEL_DENSITY_MFM ? 1 : 0;
    fm_bytes += record.density != MODEL_DENSITY_MFM ? record.length : 0;
    ListPlacedLosses(record, track, cylinder, head, geometry.size, target, losses);
  }
  if (fm > 0) {
    losses.Add(false, track, -1, -1, -1, -1, fm, fm_bytes,
               "%d sector%s recorded in FM (single density); %s hold no density", fm,
               fm == 1 ? "" : "s", target);
  }
  if (missing.count() > 0) {
    char list[LIST_TEXT_SIZE];
    missing.Text(list, sizeof(list));
    losses.Add(false, track, -1, -1, -1, n, missing.count(),
               int64_t(missing.count()) * geometry.size,
               "%d of %d sectors missing (%s), written as zeros; %s hold %d on every track",
               missing.count(), geometry.sectors, list, target, geometry.sectors);
  }
  if (out_of_order) {
    char list[LIST_TEXT_SIZE];
    order.Text(list, sizeof(list));
    losses.Add(true, track, -1, -1, -1, -1, 0, 0,
               "sectors stand in the order %s; %s keep them in R order", list, target);
  }
}

// The sector at `position` of `track`: the placed record's data, cut or
// padded with zeros to the layout's size.
bool WriteSector(const DiskModel& model, const UniformLayout& layout, int32_t track,
                 int32_t position, FILE* out) {
  // The padding is written from `zeros`, which is as long as the largest raw sector, so `size`
  // must be one that SizeCodeOf accepts; WriteUniformTracks checks this before its loops. With no
  // record, `length` stays 0 and the whole sector is padding.
  const int32_t size = layout.geometry.size;
  const int32_t index =
      PlacedRecord(model, track, LayoutSectorR(layout, track / 2, position), SizeCodeOf(size));
  const uint8_t* data = zeros;
  int32_t length = 0;
  if (index >= 0) {
    const ModelRecord& record = model.Record(track, index);
    data = model.Data(record);
    length = record.length < size ? record.length : size;
  }
  // A 100-byte record in a 256-byte layout becomes 100 bytes of data and 156 zeros; a 300-byte one
  // is cut to 256 and needs no padding. A short count from either write makes the result false.
  return (length == 0 || std::fwrite(data, 1, size_t(length), out) == size_t(length)) &&
         (length == size ||
          std::fwrite(zeros, 1, size_t(size - length), out) == size_t(size - length));
}

}  // namespace

int32_t RawTrackIndex(int32_t cylinder, int32_t head) {
  return 2 * cylinder + head;
}

// Only exact sizes match: 1024 is 128 << 3 and gives 3, while 1000 and 16384 give -1. Callers use
// the -1 as the test for a size that raw images do not have.
int32_t SizeCodeOf(int32_t size) {
  for (int32_t n = 0; n <= MAX_RAW_SIZE_CODE; ++n) {
    if (size == (SECTOR_LENGTH_BASE << n)) {
      return n;
    }
  }
  return -1;
}

int64_t RawImageBytes(const RawGeometry& geometry) {
  // Widening the first factor makes the whole product 64-bit: 77 x 2 x 8 x 1024 is 1,261,568.
  return int64_t(geometry.cylinders) * geometry.heads * geometry.sectors * geometry.size;
}

bool RawGeometryValid(const RawGeometry& geometry) {
  // The total bytes and the total records are limited apart from the single fields, since values
  // that are each in range can still multiply past what a model holds: 82 x 2 x 255 x 8192 is over
  // 300 MB. The readers rely on this check for sector numbers and size codes that fit an ID byte.
  return geometry.cylinders >= 1 && geometry.cylinders <= MAX_CYLINDERS &&
         (geometry.heads == 1 || geometry.heads == 2) && geometry.sectors >= 1 &&
         geometry.sectors <= MAX_SECTORS && SizeCodeOf(geometry.size) >= 0 &&
         RawImageBytes(geometry) <= DiskModel::MAX_DATA &&
         int64_t(geometry.cylinders) * geometry.heads * geometry.sectors <= DiskModel::MAX_RECORDS;
}

// `*geometry` is written only once the text has parsed and passed the limits, so a failed call
// leaves the caller's value alone.
bool ParseRawGeometry(const char* text, RawGeometry* geometry, FormatError& error) {
  int32_t values[4] = {};
  const char* at = text;
  for (int32_t i = 0; i < 4; ++i) {
    // The first three numbers must be followed by an x. The end of the string fails that test too,
    // so the step over the separator below cannot run past the terminator.
    if (!ParseNumber(at, &values[i]) || (i < 3 && *at != 'x' && *at != 'X')) {
      return FailFormat(error, "geometry \"%s\" is not CYLxHEADSxSECTORSxSIZE (77x2x8x1024)", text);
    }
    if (i < 3) {
      ++at;
    }
  }
  // Anything left after the fourth number, even a space, refuses the text.
  if (*at != '\0') {
    return FailFormat(error, "geometry \"%s\" is not CYLxHEADSxSECTORSxSIZE (77x2x8x1024)", text);
  }
  const RawGeometry parsed = {values[0], values[1], values[2], values[3]};
  if (!RawGeometryValid(parsed)) {
    return FailFormat(error,
                      "geometry \"%s\" is outside 1..82 cylinders, 1 or 2 heads, 1..255 sectors of "
                      "128, 256, ... 8192 bytes, 8 MiB in all",
                      text);
  }
  *geometry = parsed;
  return true;
}

void FormatRawGeometry(const RawGeometry& geometry, char* text, int32_t size) {
  (void)std::snprintf(text, size_t(size), "%d x %d x %d x %d", geometry.cylinders, geometry.heads,
                      geometry.sectors, geometry.size);
}

// The count goes on past `capacity`, so a result above it tells the caller that some matches were
// not stored. 655,360 bytes gives 2: first 80 x 2 x 8 x 512, then 80 x 2 x 16 x 256.
int32_t RawGeometriesOfSize(int64_t bytes, RawGeometry* geometries, int32_t capacity) {
  int32_t found = 0;
  for (const RawGeometry& geometry : SIZE_TABLE) {
    if (RawImageBytes(geometry) == bytes) {
      if (found < capacity) {
        geometries[found] = geometry;
      }
      ++found;
    }
  }
  return found;
}

// The capacity test comes first, so cylinders matter only for tracks that fit 6250 bytes. 8 x 1024
// = 8192 is 2HD whatever the cylinders; 9 x 512 = 4608 on 80 cylinders is 2DD; 16 x 256 = 4096 on
// 40 is 2D. Exactly 42 cylinders still counts as 2D.
uint8_t MediaOfGeometry(const RawGeometry& geometry) {
  if (int64_t(geometry.sectors) * geometry.size > DOUBLE_DENSITY_TRACK_BYTES) {
    return MEDIA_2HD;
  }
  return geometry.cylinders > CYLINDERS_OF_2D ? MEDIA_2DD : MEDIA_2D;
}

// Reading, writing and loss listing all take their sector numbers from here, so a new numbering
// has to be added in this one place. The head is not a parameter: both sides of cylinder 0 start
// with R 1 in DIM_2HS.
int32_t LayoutSectorR(const UniformLayout& layout, int32_t cylinder, int32_t position) {
  if (layout.numbering == SectorNumbering::DIM_2HS) {
    // The 2HS format numbers its sectors 10..18, but the boot sector of
    // cylinder 0 is R 1, so that the machine's IPL finds it.
    constexpr int32_t FIRST_2HS = 10;
    return cylinder == 0 && position == 0 ? 1 : FIRST_2HS + position;
  }
  return 1 + position;
}

// Two votes decide: all records vote for the sector size, then the tracks vote for the count of
// sectors of that size. `*geometry` is filled in before the final limit check, so after a false
// result the caller must not use it.
bool ChooseRawGeometry(const DiskModel& model, RawGeometry* geometry) {
  int32_t by_size[MAX_RAW_SIZE_CODE + 1] = {};
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    const int32_t count = model.RecordCount(track);
    for (int32_t index = 0; index < count; ++index) {
      const int32_t n = model.Record(track, index).n;
      // Larger size codes have no raw sector size and would index past the array, so they have no
      // vote.
      if (n <= MAX_RAW_SIZE_CODE) {
        ++by_size[n];
      }
    }
  }
  int32_t n = 0;
  for (int32_t code = 1; code <= MAX_RAW_SIZE_CODE; ++code) {
    // The strict comparison keeps the smaller size when two are equally common.
    if (by_size[code] > by_size[n]) {
      n = code;
    }
  }
  // `n` has the highest count, so a zero here means that no record of a usable size exists.
  if (by_size[n] == 0) {
    return false;
  }
  // The sector count most tracks have of that size; of two as common, the
  // larger, so that no sector of the fuller tracks is left out.
  int32_t by_count[MAX_SECTORS + 1] = {};
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    const int32_t count = model.RecordCount(track);
    int32_t sectors = 0;
    for (int32_t index = 0; index < count; ++index) {
      sectors += model.Record(track, index).n == n ? 1 : 0;
    }
    // Tracks without a sector of the chosen size stay out of the vote; otherwise blank tracks
    // could decide it. Duplicates do count towards a track's sectors.
    if (sectors > 0) {
      ++by_count[sectors < MAX_SECTORS ? sectors : MAX_SECTORS];
    }
  }
  // Going down from the largest count with a strict comparison is what settles ties upwards: with
  // ten tracks of 8 sectors and ten of 9, 9 is reached first and 8 does not replace it.
  int32_t sectors = MAX_SECTORS;
  for (int32_t value = MAX_SECTORS - 1; value >= 1; --value) {
    if (by_count[value] > by_count[sectors]) {
      sectors = value;
    }
  }
  *geometry = RawGeometry{model.Cylinders(), model.Heads(), sectors, SECTOR_LENGTH_BASE << n};
  // A handful of sectors far out (cylinder 81, 255 sectors of 8 KiB) would
  // make an image of hundreds of MiB, mostly zeros: what a DiskModel could
  // not read back is not written either.
  return RawGeometryValid(*geometry);
}

// Notes for the whole disk come first, with track -1, then the tracks in index order. The loop
// covers the model's full track range and not just the geometry's, so that records the image
// leaves out are reported as well.
void ListUniformLosses(const DiskModel& model, const UniformLayout& layout, const char* target,
                       FormatLosses& losses) {
  const RawGeometry& geometry = layout.geometry;
  if (model.write_protect != 0) {
    losses.Add(false, -1, -1, -1, -1, -1, 0, 0, "the disk is write-protected; %s hold no such flag",
               target);
  }
  ListNameNote(model, target, losses);
  const uint8_t media = MediaOfGeometry(geometry);
  if (model.media != media) {
    losses.Add(true, -1, -1, -1, -1, -1, 0, 0,
               "the media byte 0x%02X comes back as 0x%02X, from the geometry; %s hold none",
               model.media, media, target);
  }
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    const int32_t cylinder = track / 2;
    const int32_t head = track % 2;
    const int32_t count = model.RecordCount(track);
    // With one head the odd tracks fall outside the geometry, whatever their cylinder.
    if (cylinder >= geometry.cylinders || head >= geometry.heads) {
      if (count > 0) {
        int64_t bytes = 0;
        for (int32_t index = 0; index < count; ++index) {
          bytes += model.Record(track, index).length;
        }
        losses.Add(false, track, -1, -1, -1, -1, count, bytes,
                   "%d sector%s outside the %d cylinders and %d head%s %s hold here", count,
                   count == 1 ? "" : "s", geometry.cylinders, geometry.heads,
                   geometry.heads == 1 ? "" : "s", target);
      }
      continue;
    }
    // An empty track is still written in full as zeros, so it gets one loss for all its sectors
    // instead of a list of missing numbers.
    if (count == 0) {
      losses.Add(false, track, -1, -1, -1, SizeCodeOf(geometry.size), geometry.sectors,
                 int64_t(geometry.sectors) * geometry.size,
                 "no sectors; %s hold %d on every track, written as zeros", target,
                 geometry.sectors);
      continue;
    }
    ListTrackLosses(model, layout, track, target, losses);
  }
}

// `stored`, when given, is indexed by 2C + H even for a single-sided layout. A track marked false
// adds no bytes at all, so the image gets shorter and the reader needs the same flags to find the
// later tracks. After a failed write, what was already written stays in `out`.
bool WriteUniformTracks(const DiskModel& model, const UniformLayout& layout, const bool* stored,
                        FILE* out, FormatError& error) {
  const RawGeometry& geometry = layout.geometry;
  if (SizeCodeOf(geometry.size) < 0) {
    return FailFormat(error, "no sector size of %d bytes", geometry.size);
  }
  for (int32_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (int32_t head = 0; head < geometry.heads; ++head) {
      const int32_t track = RawTrackIndex(cylinder, head);
      for (int32_t position = 0;
           (stored == nullptr || stored[track]) && position < geometry.sectors; ++position) {
        if (!WriteSector(model, layout, track, position, out)) {
          return FailFormat(error, "a write failed");
        }
      }
    }
  }
  return true;
}

bool ReadUniformTracks(const uint8_t* bytes, int64_t size, const UniformLayout& layout,
                       const bool* stored, DiskModel& model, FormatError& error) {
  const RawGeometry& geometry = layout.geometry;
  const int32_t n = SizeCodeOf(geometry.size);
  // Checked before the model is cleared, so a refused geometry leaves the old contents in place. A
  // failure further down leaves the model with the tracks read so far.
  if (!RawGeometryValid(geometry)) {
    return FailFormat(error, "a geometry of %d x %d x %d x %d is outside what d88conv holds",
                      geometry.cylinders, geometry.heads, geometry.sectors, geometry.size);
  }
  model.Clear();
  model.media = MediaOfGeometry(geometry);
  int64_t at = 0;
  for (int32_t cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (int32_t head = 0; head < geometry.heads; ++head) {
      const int32_t track = RawTrackIndex(cylinder, head);
      // `at` does not move for a track that is not stored: the next stored track follows directly
      // in the bytes.
      if (stored != nullptr && !stored[track]) {
        continue;
      }
      if (!model.BeginTrack(track)) {
        return FailFormat(error, "track %d cannot be held", track);
      }
      for (int32_t position = 0; position < geometry.sectors; ++position) {
        // Compares what is left, so no sector is read past the end. `needed` is the size that
        // would complete this track: with 9 sectors of 512 bytes and a 5000-byte input, track 1
        // starts at 4608, only 392 bytes remain, and 4608 + 9 * 512 = 9216 is reported.
        if (size - at < geometry.size) {
          const int64_t needed = at + int64_t(geometry.sectors - position) * geometry.size;
          return FailFormat(error, "the file ends inside track %d (C%d H%d): %lld of %lld bytes",
                            track, cylinder, head, static_cast<long long>(size),
                            static_cast<long long>(needed));
        }
        // Fields not set below stay zero, which leaves the record without a deleted mark. The
        // narrowing casts rely on the geometry limits: numbering from one, 255 sectors end at R
        // 255, the last value a byte holds.
        ModelRecord record = {};
        record.c = uint8_t(cylinder);
        record.h = uint8_t(head);
        record.r = uint8_t(LayoutSectorR(layout, cylinder, position));
        record.n = uint8_t(n);
        record.density = MODEL_DENSITY_MFM;
        if (!model.AddRecord(record, bytes + at, geometry.size)) {
          return FailFormat(error, "more sector data than d88conv holds (%d MiB)",
                            DiskModel::MAX_DATA >> MIB_SHIFT);
        }
        at += geometry.size;
      }
    }
  }
  return true;
}

// The file's size is matched against the geometry before the model is touched, so a mismatch or an
// ambiguous size leaves the model as it was. A geometry from the caller is tested here for its
// size only; its limits are checked in ReadUniformTracks.
bool ReadRaw(const uint8_t* bytes, int64_t size, const RawGeometry* geometry, DiskModel& model,
             FormatError& error) {
  RawGeometry chosen = {};
  if (geometry != nullptr) {
    if (RawImageBytes(*geometry) != size) {
      char text[GEOMETRY_TEXT_SIZE];
      FormatRawGeometry(*geometry, text, sizeof(text));
      return FailFormat(error, "a raw image of %s holds %lld bytes, but the file holds %lld", text,
                        static_cast<long long>(RawImageBytes(*geometry)),
                        static_cast<long long>(size));
    }
    chosen = *geometry;
  } else {
    constexpr int32_t MOST_CANDIDATES = 4;
    RawGeometry candidates[MOST_CANDIDATES];
    const int32_t found = RawGeometriesOfSize(size, candidates, MOST_CANDIDATES);
    if (found == 0) {
      return FailFormat(error,
                        "%lld bytes is the size of no raw geometry d88conv knows; name one with "
                        "--geometry=CYLxHEADSxSECTORSxSIZE",
                        static_cast<long long>(size));
    }
    // Two layouts of the same size cannot be told apart by length, and a wrong guess would give
    // the sectors wrong IDs, so the user has to choose. The message spells out both options ready
    // to use.
    if (found > 1) {
      char first[GEOMETRY_TEXT_SIZE];
      char second[GEOMETRY_TEXT_SIZE];
      FormatRawGeometry(candidates[0], first, sizeof(first));
      FormatRawGeometry(candidates[1], second, sizeof(second));
      return FailFormat(error,
                        "%lld bytes is the size of %s and of %s; name one with "
                        "--geometry=%dx%dx%dx%d or --geometry=%dx%dx%dx%d",
                        static_cast<long long>(size), first, second, candidates[0].cylinders,
                        candidates[0].heads, candidates[0].sectors, candidates[0].size,
                        candidates[1].cylinders, candidates[1].heads, candidates[1].sectors,
                        candidates[1].size);
    }
    chosen = candidates[0];
  }
  const UniformLayout layout = {chosen, SectorNumbering::FROM_ONE};
  return ReadUniformTracks(bytes, size, layout, nullptr, model, error);
}

bool WriteRaw(const DiskModel& model, FILE* out, FormatError& error) {
  RawGeometry geometry = {};
  // The geometry is settled before the first write, so a disk with no usable layout fails with
  // nothing written to `out`.
  if (!ChooseRawGeometry(model, &geometry)) {
    return FailFormat(error, "the disk holds no layout of a raw image: %s", NO_LAYOUT);
  }
  const UniformLayout layout = {geometry, SectorNumbering::FROM_ONE};
  return WriteUniformTracks(model, layout, nullptr, out, error);
}

void ListRawLosses(const DiskModel& model, FormatLosses& losses) {
  RawGeometry geometry = {};
  if (!ChooseRawGeometry(model, &geometry)) {
    // No image can be made at all, so the whole disk is one loss with all its records and data
    // bytes, and there is no layout to list tracks against.
    losses.Add(false, -1, -1, -1, -1, -1, model.TotalRecords(), model.DataUsed(),
               "the disk holds no layout of a raw image: %s", NO_LAYOUT);
    return;
  }
  const UniformLayout layout = {geometry, SectorNumbering::FROM_ONE};
  ListUniformLosses(model, layout, "raw images", losses);
}
