/*
 * Converts between DIM images and a DiskModel. An image is a fixed header, whose type byte sets
 * the geometry and whose flags tell which tracks are stored, followed by the data of those tracks.
 * Reading checks the header, works out from type and flags how much data there must be, and hands
 * the tracks to ReadUniformTracks. Writing and the loss list both take their geometry from
 * LayoutOfModel, so the losses are worked out for the same layout the image is written with.
 */
#include "dim_format.h"

#include <cstring>

namespace {

// The type is byte 0 and the track flags are bytes 1 to 160, two to a cylinder: track 5 belongs to
// cylinder 2.
constexpr int32_t TYPE_OFFSET = 0x00;
constexpr int32_t FLAGS_OFFSET = 0x01;
constexpr int32_t FLAG_COUNT = 160;
constexpr int32_t DIM_CYLINDERS = FLAG_COUNT / 2;
constexpr int32_t DIM_HEADS = 2;

// `sectors` counts one track's sectors and `size` is in bytes, so a 2HC track takes 15 * 512 =
// 7680 bytes.
struct DimType {
  uint8_t type;
  const char* name;
  int32_t sectors;
  int32_t size;
  SectorNumbering numbering;
};

// The order matters: the TYPE_ constants below are positions in this table, not type bytes. 2HQ
// shows the difference, with type 0x09 at index 4.
constexpr DimType TYPES[] = {
    {0x00, "2HD", 8, 1024, SectorNumbering::FROM_ONE},
    {0x01, "2HS", 9, 1024, SectorNumbering::DIM_2HS},
    {0x02, "2HC", 15, 512, SectorNumbering::FROM_ONE},
    {0x03, "2HDE", 9, 1024, SectorNumbering::FROM_ONE},
    {0x09, "2HQ", 18, 512, SectorNumbering::FROM_ONE},
};
constexpr int32_t TYPE_2HC = 2;  // index in TYPES
constexpr int32_t TYPE_2HS = 1;
constexpr int32_t TYPE_2HDE = 3;
constexpr int32_t FIRST_2HS_R = 10;

// The result points into TYPES itself, which lets ReadDim compare it with the address of a row.
const DimType* FindType(uint8_t type) {
  for (const DimType& known : TYPES) {
    if (known.type == type) {
      return &known;
    }
  }
  return nullptr;
}

// The DIM type a disk of `geometry` is written as; null when none fits.
// 9 x 1024 is 2HS when most of the disk's 1024-byte sectors are numbered
// from 10, else 2HDE.
const DimType* TypeOfModel(const DiskModel& model, const RawGeometry& geometry) {
  // Sectors and size settle the row for all but 9 x 1024, which two rows share. The loop meets the
  // 2HS row first, and the count below then decides between the two.
  for (int32_t index = 0; index < int32_t(sizeof(TYPES) / sizeof(TYPES[0])); ++index) {
    const DimType& known = TYPES[index];
    if (known.sectors != geometry.sectors || known.size != geometry.size) {
      continue;
    }
    if (index != TYPE_2HS && index != TYPE_2HDE) {
      return &known;
    }
    int32_t high = 0;
    int32_t low = 0;
    for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
      for (int32_t i = 0; i < model.RecordCount(track); ++i) {
        const ModelRecord& record = model.Record(track, i);
        high += record.r >= FIRST_2HS_R ? 1 : 0;
        low += record.r < FIRST_2HS_R ? 1 : 0;
      }
    }
    // 5 high against 4 low gives 2HS; an equal split gives 2HDE.
    return high > low ? &TYPES[TYPE_2HS] : &TYPES[TYPE_2HDE];
  }
  return nullptr;
}

// False when the model yields no raw geometry or when no DIM type has that geometry. `layout` is
// set only on success, so callers must test the result before using it.
bool LayoutOfModel(const DiskModel& model, UniformLayout* layout, const DimType** type) {
  RawGeometry geometry = {};
  if (!ChooseRawGeometry(model, &geometry)) {
    return false;
  }
  *type = TypeOfModel(model, geometry);
  if (*type == nullptr) {
    return false;
  }
  // The header has flags for 80 cylinders of two heads, so a disk of 82 cylinders is cut to 80 and
  // a one-sided one is laid out with both heads.
  geometry.heads = DIM_HEADS;
  geometry.cylinders = geometry.cylinders < DIM_CYLINDERS ? geometry.cylinders : DIM_CYLINDERS;
  *layout = UniformLayout{geometry, (*type)->numbering};
  return true;
}

}  // namespace

// The size is tested first, so a buffer shorter than the header is never compared.
bool LooksLikeDim(const uint8_t* bytes, int64_t size) {
  return size >= DIM_HEADER_SIZE &&
         std::memcmp(bytes + DIM_SIGNATURE_OFFSET, DIM_SIGNATURE, DIM_SIGNATURE_SIZE) == 0;
}

bool ReadDim(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error) {
  // LooksLikeDim would refuse a short file too; testing it here gives a cut header its own
  // message.
  if (size < DIM_HEADER_SIZE) {
    return FailFormat(error, "a cut header: %lld of %d bytes", static_cast<long long>(size),
                      DIM_HEADER_SIZE);
  }
  if (!LooksLikeDim(bytes, size)) {
    return FailFormat(error, "no \"DIFC HEADER\" at 0x%X", DIM_SIGNATURE_OFFSET);
  }
  const DimType* type = FindType(bytes[TYPE_OFFSET]);
  if (type == nullptr) {
    return FailFormat(error,
                      "media type 0x%02X, none of 2HD (0x00), 2HS (0x01), 2HC (0x02), 2HDE (0x03), "
                      "2HQ (0x09)",
                      bytes[TYPE_OFFSET]);
  }
  bool stored[DiskModel::MAX_TRACKS] = {};
  int32_t stored_count = 0;
  int32_t last = -1;
  for (int32_t track = 0; track < FLAG_COUNT; ++track) {
    // Any value but 0 marks a track as stored. Flags on tracks 0, 1 and 3 give a count of 3, which
    // sizes the data, and a `last` of 3, which sizes the geometry.
    stored[track] = bytes[FLAGS_OFFSET + track] != 0;
    if (stored[track]) {
      ++stored_count;
      last = track;
    }
  }
  int64_t track_bytes = int64_t(type->sectors) * type->size;
  const int64_t data = size - DIM_HEADER_SIZE;
  // A known converter wrote 2HS images as type 0x02: sectors of 2HS size
  // behind a 2HC type.
  if (type == &TYPES[TYPE_2HC] && data != stored_count * track_bytes &&
      data >= stored_count * int64_t(TYPES[TYPE_2HS].sectors) * TYPES[TYPE_2HS].size) {
    // With 10 tracks flagged, 2HC needs 76800 bytes and 2HS 92160: a file holding 92160 is
    // switched, one holding 80000 stays 2HC. This must come before `expected` and `layout`, which
    // both depend on the type.
    type = &TYPES[TYPE_2HS];
    track_bytes = int64_t(type->sectors) * type->size;
  }
  const int64_t expected = stored_count * track_bytes;
  // Too little data fails the whole read, while data left over is only listed as a loss at the
  // end.
  if (data < expected) {
    return FailFormat(error,
                      "the flags name %d tracks of %lld bytes (%s), %lld bytes, but the file holds "
                      "%lld after its header",
                      stored_count, static_cast<long long>(track_bytes), type->name,
                      static_cast<long long>(expected), static_cast<long long>(data));
  }
  // A `last` of 152 or 153 gives 77 cylinders. With no flag set, -1 / 2 rounds to 0 and the result
  // is 1, enough to choose the media byte below.
  const RawGeometry geometry = {last / 2 + 1, DIM_HEADS, type->sectors, type->size};
  const UniformLayout layout = {geometry, type->numbering};
  // A header that flags no track is not an error: the model ends up empty but for the media byte
  // its type implies.
  if (last < 0) {
    model.Clear();
    model.media = MediaOfGeometry(geometry);
  } else if (!ReadUniformTracks(bytes + DIM_HEADER_SIZE, expected, layout, stored, model, error)) {
    return false;
  }
  if (data > expected) {
    losses.Add(false, -1, -1, -1, -1, -1, 0, data - expected,
               "%lld bytes after the %d tracks the flags name are not read",
               static_cast<long long>(data - expected), stored_count);
  }
  return true;
}

bool WriteDim(const DiskModel& model, FILE* out, FormatError& error) {
  UniformLayout layout = {};
  const DimType* type = nullptr;
  if (!LayoutOfModel(model, &layout, &type)) {
    return FailFormat(error,
                      "DIM images hold tracks of 8 or 9 sectors of 1024 bytes, or 15 or 18 of "
                      "512; this disk has none such");
  }
  // Bytes not set below go out as 0.
  uint8_t header[DIM_HEADER_SIZE] = {};
  header[TYPE_OFFSET] = type->type;
  bool stored[DiskModel::MAX_TRACKS] = {};
  // Flags every track up to the last cylinder, with or without records. `stored` has to agree with
  // the flags, since a reader finds each track's data by counting the flagged ones before it. The
  // cap in LayoutOfModel keeps the index below 160.
  for (int32_t track = 0; track < 2 * layout.geometry.cylinders; ++track) {
    header[FLAGS_OFFSET + track] = 1;
    stored[track] = true;
  }
  std::memcpy(header + DIM_SIGNATURE_OFFSET, DIM_SIGNATURE, DIM_SIGNATURE_SIZE);
  // The header goes out first, and the track data follows from where it ends.
  if (std::fwrite(header, 1, sizeof(header), out) != sizeof(header)) {
    return FailFormat(error, "a write failed");
  }
  return WriteUniformTracks(model, layout, stored, out, error);
}

void ListDimLosses(const DiskModel& model, FormatLosses& losses) {
  UniformLayout layout = {};
  const DimType* type = nullptr;
  if (!LayoutOfModel(model, &layout, &type)) {
    RawGeometry geometry = {};
    // Asked again to tell the two failures of LayoutOfModel apart: a geometry that no DIM type
    // has, or none at all. Either way the entry counts all of the disk's records and data as lost.
    if (ChooseRawGeometry(model, &geometry)) {
      losses.Add(false, -1, -1, -1, -1, -1, model.TotalRecords(), model.DataUsed(),
                 "its tracks hold %d sectors of %d bytes; DIM images hold 8 or 9 of 1024, or 15 "
                 "or 18 of 512",
                 geometry.sectors, geometry.size);
      return;
    }
    losses.Add(false, -1, -1, -1, -1, -1, model.TotalRecords(), model.DataUsed(),
               "the disk holds no sector DIM images hold (1024 or 512 bytes)");
    return;
  }
  ListUniformLosses(model, layout, "DIM images", losses);
}
