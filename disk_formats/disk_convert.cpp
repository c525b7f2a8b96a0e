/*
 * Recognises an image's format from its first bytes and file size, and sends reading, loss listing
 * and writing to the functions of the chosen format. GuessDiskFormat tries its tests in a fixed
 * order and stops at the first match; CheckDiskContent tests for one expected format and uses the
 * guess to word a refusal. The two share the helpers in the unnamed namespace, so a changed test
 * moves both. No state is kept between calls: what passes from step to step is the caller's
 * DiskModel, FormatLosses and FormatError.
 */
#include "disk_convert.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "d88_format.h"
#include "dim_format.h"
#include "fdi_format.h"
#include "hfe_format.h"
#include "little_endian.h"

namespace {

constexpr char HFE_SIGNATURE[] = "HXCPICFE";
constexpr char HFE3_SIGNATURE[] = "HXCHFEV3";
constexpr int32_t HFE_SIGNATURE_SIZE = 8;
constexpr int32_t TRACK_ENTRY_SIZE = 4;
// The older writers' table of 160 entries ends here, the usual one of 164 at
// 0x2B0: a track starts after either.
constexpr int32_t OLDER_TRACK_COUNT = 160;
// The table's start plus 4 * 160 = 640 bytes. The 164-entry table ends at 0x2B0, so the table
// starts at 0x20 and this is 0x2A0; a limit of 0x2B0 would refuse disks whose first track follows
// the shorter table.
constexpr int32_t SHORTEST_D88_HEADER =
    D88File::TRACK_TABLE_OFFSET + TRACK_ENTRY_SIZE * OLDER_TRACK_COUNT;

bool HasHfeSignature(const uint8_t* head, int64_t size) {
  return size >= HFE_SIGNATURE_SIZE && (std::memcmp(head, HFE_SIGNATURE, HFE_SIGNATURE_SIZE) == 0 ||
                                        std::memcmp(head, HFE3_SIGNATURE, HFE_SIGNATURE_SIZE) == 0);
}

// A D88 disk header: a disk size that holds at least a header and lies
// within the file, and every track offset inside the disk. False, with
// `error` (when given) saying which, otherwise.
bool CheckD88(const uint8_t* head, int64_t size, int64_t file_size, FormatError* error) {
  // The reads below need the whole header in `head`. FailFormat returns false itself, so these
  // returns give false with or without an `error`; the null test only skips the message.
  if (size < D88File::DISK_HEADER_SIZE) {
    return error != nullptr && FailFormat(*error, "a cut header: %lld of %d bytes",
                                          static_cast<long long>(size), D88File::DISK_HEADER_SIZE);
  }
  // Taken through uint32_t so that a size with its top bit set widens to a large positive number
  // and fails the file-size test, not to a negative one.
  const int64_t disk_size = uint32_t(ReadLe32(head + D88File::DISK_SIZE_OFFSET));
  if (disk_size < SHORTEST_D88_HEADER) {
    return error != nullptr &&
           FailFormat(*error, "a disk size of %lld bytes, less than a D88 header",
                      static_cast<long long>(disk_size));
  }
  if (disk_size > file_size) {
    return error != nullptr &&
           FailFormat(*error, "a disk size of %lld bytes, past the file's %lld",
                      static_cast<long long>(disk_size), static_cast<long long>(file_size));
  }
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    const int64_t offset = uint32_t(
        ReadLe32(head + D88File::TRACK_TABLE_OFFSET + ptrdiff_t(TRACK_ENTRY_SIZE) * track));
    // Offset 0 marks a track the disk does not have. Another value must clear the header: 0x100,
    // for instance, would point into the table itself.
    if (offset != 0 && (offset < SHORTEST_D88_HEADER || offset > disk_size)) {
      return error != nullptr &&
             FailFormat(*error, "track %d's offset 0x%llX lies outside the disk's %lld bytes",
                        track, static_cast<unsigned long long>(offset),
                        static_cast<long long>(disk_size));
    }
  }
  return true;
}

bool HasRawSize(int64_t file_size) {
  RawGeometry unused[2];
  return RawGeometriesOfSize(file_size, unused, 2) > 0;
}

bool FailNot(DiskFormat format, const uint8_t* head, int64_t head_size, int64_t file_size,
             FormatError& error) {
  DiskFormat guess = DiskFormat::D88;
  // The guess is made from the same bytes so that the message can name the likely format; when
  // nothing matches, the general wording below is used.
  if (GuessDiskFormat(head, head_size, file_size, &guess) && guess != format) {
    return FailFormat(error, "not %s: it looks like %s", DiskFormatPhrase(format),
                      DiskFormatPhrase(guess));
  }
  return FailFormat(error, "not %s, nor any image d88conv reads", DiskFormatPhrase(format));
}

}  // namespace

const char* DiskFormatPhrase(DiskFormat format) {
  switch (format) {
    case DiskFormat::D88:
      return "a D88 image";
    case DiskFormat::RAW:
      return "a raw image";
    case DiskFormat::FDI:
      return "an FDI image";
    case DiskFormat::DIM:
      return "a DIM image";
    case DiskFormat::IMD:
      return "an IMD image";
    case DiskFormat::HFE:
      return "an HFE image";
  }
  return "an image";
}

// Order decides when several tests match. Signatures come before the FDI and D88 header checks,
// which weigh only field values, and the raw test is last because it looks at the size alone: put
// first, it would claim a DIM file whose length equals a raw image's. `*format` is left as it was
// when nothing matches.
bool GuessDiskFormat(const uint8_t* head, int64_t head_size, int64_t file_size,
                     DiskFormat* format) {
  if (HasHfeSignature(head, head_size)) {
    *format = DiskFormat::HFE;
  } else if (LooksLikeImd(head, head_size)) {
    *format = DiskFormat::IMD;
  } else if (LooksLikeDim(head, head_size)) {
    *format = DiskFormat::DIM;
  } else if (LooksLikeFdi(head, head_size, file_size)) {
    *format = DiskFormat::FDI;
  } else if (CheckD88(head, head_size, file_size, nullptr)) {
    *format = DiskFormat::D88;
  } else if (HasRawSize(file_size)) {
    *format = DiskFormat::RAW;
  } else {
    return false;
  }
  return true;
}

bool CheckDiskContent(DiskFormat format, const uint8_t* head, int64_t head_size, int64_t file_size,
                      FormatError& error) {
  bool fits = false;
  switch (format) {
    case DiskFormat::D88: {
      // A file that is some other format is named as such; a D88 header
      // that is damaged, in the check's words.
      DiskFormat guess = DiskFormat::D88;
      // The first check is silent and only asks whether another format may claim the file; the
      // second puts its finding into `error`. So a file with a disk size past its end and no other
      // match gets the size message.
      if (!CheckD88(head, head_size, file_size, nullptr) &&
          GuessDiskFormat(head, head_size, file_size, &guess)) {
        return FailNot(format, head, head_size, file_size, error);
      }
      return CheckD88(head, head_size, file_size, &error);
    }
    case DiskFormat::RAW:
      // Any bytes make a raw image; one that carries another format's
      // signature or header is that format.
      fits = !HasHfeSignature(head, head_size) && !LooksLikeImd(head, head_size) &&
             !LooksLikeDim(head, head_size) && !LooksLikeFdi(head, head_size, file_size);
      break;
    case DiskFormat::FDI:
      fits = LooksLikeFdi(head, head_size, file_size);
      break;
    case DiskFormat::DIM:
      fits = LooksLikeDim(head, head_size);
      break;
    case DiskFormat::IMD:
      fits = LooksLikeImd(head, head_size);
      break;
    case DiskFormat::HFE:
      fits = HasHfeSignature(head, head_size);
      break;
  }
  return fits || FailNot(format, head, head_size, file_size, error);
}

bool ReadDiskImage(DiskFormat format, D88File& d88, const uint8_t* bytes, int64_t size,
                   const ConvertOptions& options, DiskModel& model, FormatLosses& losses,
                   FormatError& error) {
  switch (format) {
    case DiskFormat::D88:
      // D88 is read through the open D88File; `bytes` and `size` are ignored.
      return ReadD88(d88, options.disk, model, losses, error);
    case DiskFormat::RAW:
      // A null geometry leaves ReadRaw to work from the size, so `options.geometry` matters only
      // when `has_geometry` is set.
      return ReadRaw(bytes, size, options.has_geometry ? &options.geometry : nullptr, model, error);
    case DiskFormat::FDI:
      return ReadFdi(bytes, size, model, losses, error);
    case DiskFormat::DIM:
      return ReadDim(bytes, size, model, losses, error);
    case DiskFormat::IMD:
      return ReadImd(bytes, size, model, losses, error);
    case DiskFormat::HFE:
      return ReadHfe(bytes, size, model, error);
  }
  return FailFormat(error, "%s cannot be read", DiskFormatPhrase(format));
}

void ListTargetLosses(const DiskModel& model, DiskFormat format, FormatLosses& losses) {
  switch (format) {
    case DiskFormat::D88:
      // The model is D88's own: every record, flag and header byte it keeps
      // goes out as it came in.
      return;
    case DiskFormat::RAW:
      ListRawLosses(model, losses);
      return;
    case DiskFormat::FDI:
      ListFdiLosses(model, losses);
      return;
    case DiskFormat::DIM:
      ListDimLosses(model, losses);
      return;
    case DiskFormat::IMD:
      ListImdLosses(model, losses);
      return;
    case DiskFormat::HFE:
      ListHfeLosses(model, losses);
      return;
  }
}

bool WriteDiskImage(const DiskModel& model, DiskFormat format, const ConvertOptions& options,
                    FILE* out, FormatError& error) {
  switch (format) {
    case DiskFormat::D88:
      return WriteD88(model, out, error);
    case DiskFormat::RAW:
      return WriteRaw(model, out, error);
    case DiskFormat::FDI:
      return WriteFdi(model, out, error);
    case DiskFormat::DIM:
      return WriteDim(model, out, error);
    case DiskFormat::IMD:
      return WriteImd(model, options.date, out, error);
    case DiskFormat::HFE:
      return WriteHfe(model, out, error);
  }
  return FailFormat(error, "%s cannot be written", DiskFormatPhrase(format));
}

void FormatLossLine(const FormatLoss& loss, char* text, int32_t size) {
  if (loss.track < 0) {
    (void)std::snprintf(text, size_t(size), "%s", loss.text);
    return;
  }
  // Built first because it is both compared with the text and used as a prefix. Track 5 gives
  // "track 5 (C2 H1)": 5 / 2 = 2 and 5 % 2 = 1. This C and H are the track's position; the
  // sector's recorded ID, printed further down, may differ.
  char place[FORMAT_MESSAGE_SIZE];
  (void)std::snprintf(place, sizeof(place), "track %d (C%d H%d)", loss.track, loss.track / 2,
                      loss.track % 2);
  // HFE's words name their track and sector themselves.
  if (std::strncmp(loss.text, place, std::strlen(place)) == 0) {
    (void)std::snprintf(text, size_t(size), "%s", loss.text);
    return;
  }
  if (loss.r >= 0) {
    (void)std::snprintf(text, size_t(size), "%s, sector C%d H%d R%d N%d: %s", place, loss.c, loss.h,
                        loss.r, loss.n, loss.text);
    return;
  }
  (void)std::snprintf(text, size_t(size), "%s: %s", place, loss.text);
}
