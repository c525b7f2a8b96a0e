// The fresh disks, names, file bytes and the one-byte FAT of the 8-bit
// BASICs' writers; see basic_write_common.h.
#include "basic_write_common.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "cp932.h"
#include "d88_image_writer.h"
#include "file_system_parts.h"
#include "little_endian.h"
#include "utf8.h"

namespace {

constexpr uint8_t FM_DENSITY = 0x40;
constexpr uint8_t MFM_DENSITY = 0x00;
constexpr int32_t FM_SIZE_CODE = 0;

// The longest name looked at: longer than any file system's, so that a
// longer one is refused by the length rule and never encoded.
constexpr int32_t MAX_NAME_TEXT = 255;
// Bytes below it are control characters, as is DEL.
constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t DELETE = 0x7F;
constexpr uint8_t FIRST_NON_ASCII = 0x80;

// Date fields, as Hu-BASIC keeps them.
constexpr int32_t MAX_TWO_DIGIT_YEAR = 99;
constexpr int32_t FIRST_FULL_YEAR = 1900;
constexpr int32_t CENTURY = 100;
constexpr int32_t MONTHS = 12;
constexpr int32_t MAX_DAY = 31;
constexpr int32_t MAX_HOUR = 23;
constexpr int32_t MAX_MINUTE = 59;
constexpr int32_t DAYS_A_WEEK = 7;
constexpr int32_t MONTH_SHIFT = 4;
constexpr int32_t DECIMAL = 10;
constexpr int32_t DATE_YEAR = 0;
constexpr int32_t DATE_MONTH = 1;
constexpr int32_t DATE_DAY = 2;
constexpr int32_t DATE_HOUR = 3;
constexpr int32_t DATE_MINUTE = 4;
constexpr int32_t DATE_BYTES = 5;
constexpr int32_t MAX_ADDRESS = 0xFFFF;

bool IsForbiddenNameByte(uint8_t byte) {
  if (byte < FIRST_PRINTABLE || byte == DELETE) {
    return true;
  }
  return std::strchr("/\\:*?\"<>|", byte) != nullptr;
}

uint8_t Bcd(int32_t value) {
  return uint8_t(((value / DECIMAL) << MONTH_SHIFT) | (value % DECIMAL));
}

// 0 for Sunday (Sakamoto's method); `year` in full.
int32_t Weekday(int32_t year, int32_t month, int32_t day) {
  static const int32_t MONTH_OFFSETS[MONTHS] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  constexpr int32_t LEAP_EVERY = 4;
  constexpr int32_t CENTURY_YEARS = 100;
  constexpr int32_t LEAP_CENTURY = 400;
  constexpr int32_t MARCH = 3;
  const int32_t y = month < MARCH ? year - 1 : year;
  return (y + y / LEAP_EVERY - y / CENTURY_YEARS + y / LEAP_CENTURY + MONTH_OFFSETS[month - 1] +
          day) %
         DAYS_A_WEEK;
}

const char* ReadName(FsSectorRead how) {
  return how == FsSectorRead::SHORT ? "cut short" : "missing";
}

const char* ReadFault(FsSectorRead how) {
  return FsFaultName(how == FsSectorRead::SHORT ? FsFaultCode::SECTOR_SHORT
                                                : FsFaultCode::SECTOR_MISSING);
}

// The entry's chain as the reader walks it (ByteFatChain): the clusters in
// order, or false with the fault it ends at.
bool WalkChain(const ByteFatVolume& held, int32_t first, int32_t* clusters, int32_t* count,
               FsFault* fault) {
  const ByteFatRules& rules = held.format->rules;
  const int32_t cluster_count = held.layout.cluster_count;
  FsClusterSet visited;
  ClearClusterSet(visited);
  *count = 0;
  int32_t previous = -1;
  int32_t at = first;
  // Each step visits a new cluster: at most cluster_count of them.
  for (;;) {
    if (at < 0 || at >= cluster_count) {
      *fault = MakeFault(FsFaultCode::CHAIN_OUT_OF_RANGE, previous, at);
      return false;
    }
    if (at < rules.first_data_cluster) {
      *fault = MakeFault(FsFaultCode::CHAIN_RESERVED, at, held.fat[at]);
      return false;
    }
    if (!InsertCluster(visited, at)) {
      *fault = MakeFault(FsFaultCode::CHAIN_LOOP, previous, at);
      return false;
    }
    clusters[(*count)++] = at;
    const int32_t value = held.fat[at];
    switch (ClassifyByteFat(rules, held.layout, value)) {
      case ByteFatValue::FREE:
        *fault = MakeFault(FsFaultCode::CHAIN_FREE, at, value);
        return false;
      case ByteFatValue::RESERVED:
        *fault = MakeFault(FsFaultCode::CHAIN_RESERVED, at, value);
        return false;
      case ByteFatValue::BAD:
        *fault = MakeFault(FsFaultCode::CHAIN_BAD, at, value);
        return false;
      case ByteFatValue::END:
        return true;
      case ByteFatValue::LINK:
      case ByteFatValue::OUT_OF_RANGE:
        previous = at;
        at = value;
        break;
    }
  }
}

FsSectorId DirectorySectorId(const ByteFatVolume& held, int32_t sector) {
  return LogicalSectorId(held.layout, held.layout.root_sector + sector);
}

bool IsFolder(const ByteFatVolume& held, int32_t index) {
  return (EntryAt(held, index)[0] & held.format->folder_bits) != 0;
}

// Whether every sector of the cluster is one the image can write.
bool ClusterWritable(FsImage& image, const FsLayout& layout, int32_t cluster) {
  for (int32_t i = 0; i < layout.sectors_per_cluster; ++i) {
    const int32_t logical = layout.first_data_sector + cluster * layout.sectors_per_cluster + i;
    if (!image.CanWrite(LogicalSectorId(layout, logical))) {
      return false;
    }
  }
  return true;
}

void FreeOwnedClusters(ByteFatVolume& held, int32_t index) {
  for (int32_t cluster = 0; cluster < held.layout.cluster_count; ++cluster) {
    if (held.owner[cluster] == index) {
      held.fat[cluster] = held.format->free_value;
      held.owner[cluster] = -1;
    }
  }
}

bool WriteDirectorySector(FsImage& image, const ByteFatVolume& held, int32_t index) {
  const int32_t sector = index * held.format->entry_bytes / BYTE_FAT_SECTOR_BYTES;
  return image.WriteSector(DirectorySectorId(held, sector),
                           held.directory + ptrdiff_t(sector) * BYTE_FAT_SECTOR_BYTES);
}

}  // namespace

// --- Results ---

// printf-style, so that the compiler checks each message's arguments
// against its format.
// NOLINTNEXTLINE(cert-dcl50-cpp)
FsWriteResult WriteResultF(FsWriteStatus status, const char* format, ...) {
  char message[FS_WRITE_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  (void)std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  return MakeWriteResult(status, message);
}

SectorName NameSector(const FsSectorId& id) {
  SectorName name = {};
  (void)std::snprintf(name.text, sizeof name.text, "C%d H%d R%d", id.c, id.h, id.r);
  return name;
}

// --- Fresh disks ---

FsWriteResult WriteFreshDisk(const FreshGeometry& geometry, const uint8_t* name,
                             int32_t name_length, FreshSectorFunction fill, const void* context,
                             FILE* out) {
  static D88Writer writer;
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {};
  if (name != nullptr && name_length > 0) {
    const int32_t kept =
        name_length < D88File::DISK_NAME_SIZE ? name_length : D88File::DISK_NAME_SIZE;
    std::memcpy(prefix, name, size_t(kept));
  }
  prefix[D88File::MEDIA_TYPE_OFFSET] = geometry.media;
  bool ok = writer.Start(out) && writer.BeginDisk(prefix);
  for (int32_t c = 0; ok && c < geometry.cylinders; ++c) {
    for (int32_t h = 0; ok && h < geometry.heads; ++h) {
      const bool fm = geometry.fm_track0 && c == 0 && h == 0;
      const int32_t n = fm ? FM_SIZE_CODE : geometry.size_code;
      const int32_t length = D88File::SECTOR_LENGTH_BASE << n;
      // A one-sided disk's tracks sit at the even indices, as on a
      // two-sided one's head 0.
      ok = writer.BeginTrack(2 * c + h);
      for (int32_t r = 1; ok && r <= geometry.sectors_per_track; ++r) {
        D88Record record = {};
        record.c = uint8_t(c);
        record.h = uint8_t(h);
        record.r = uint8_t(r);
        record.n = uint8_t(n);
        record.count = uint16_t(geometry.sectors_per_track);
        record.density = fm ? FM_DENSITY : MFM_DENSITY;
        record.length = uint16_t(length);
        fill(context, c, h, r, sector, length);
        ok = writer.WriteRecord(record, sector);
      }
    }
  }
  ok = ok && writer.EndDisk();
  ok = writer.Finish() && ok;
  if (!ok) {
    return MakeWriteResult(FsWriteStatus::IO_ERROR, "the image could not be written");
  }
  return MakeWriteResult(FsWriteStatus::OK, "");
}

// --- Names ---

namespace {

// The rule a name too long breaks.
FsWriteResult LengthRule(const NameRules& rules) {
  if (rules.ext_bytes > 0) {
    return WriteResultF(FsWriteStatus::NAME_INVALID, "%s names are at most %d + %d bytes",
                        rules.kind, rules.name_bytes, rules.ext_bytes);
  }
  return WriteResultF(FsWriteStatus::NAME_INVALID, "%s names are at most %d bytes", rules.kind,
                      rules.name_bytes);
}

// Well-formed UTF-8 with no byte a file name may not hold, and no folder's
// name.
bool CheckNameText(const char* text, int32_t length, FsWriteResult* refusal) {
  const char* end = text + length;
  for (const char* at = text; at < end;) {
    uint32_t code = 0;
    const int32_t taken = NextUtf8(at, end, &code);
    if (taken == 0) {
      *refusal = MakeWriteResult(FsWriteStatus::NAME_INVALID, "the name is not UTF-8");
      return false;
    }
    if (code < FIRST_NON_ASCII && IsForbiddenNameByte(uint8_t(code))) {
      *refusal = WriteResultF(FsWriteStatus::NAME_INVALID,
                              "%s: no file name may hold the byte 0x%02X", text, code);
      return false;
    }
    at += taken;
  }
  if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) {
    *refusal = WriteResultF(FsWriteStatus::NAME_INVALID, "%s names a folder, not a file", text);
    return false;
  }
  return true;
}

// One part of a name in code page 932, into `out` (MAX_NAME_TEXT bytes):
// its length, or -1 when it has no code page 932 form.
int32_t EncodePart(const char* text, int32_t length, uint8_t* out) {
  // Code page 932 is never longer than the UTF-8 it comes from.
  return length > 0 ? EncodeCp932(text, length, out, MAX_NAME_TEXT) : 0;
}

}  // namespace

bool EncodeName(const NameRules& rules, const char* text, uint8_t* raw, FsWriteResult* refusal) {
  if (text == nullptr || text[0] == '\0') {
    *refusal = MakeWriteResult(FsWriteStatus::NAME_INVALID, "no name given");
    return false;
  }
  const int32_t length = int32_t(strnlen(text, MAX_NAME_TEXT + 1));
  if (length > MAX_NAME_TEXT) {
    *refusal = LengthRule(rules);
    return false;
  }
  if (!CheckNameText(text, length, refusal)) {
    return false;
  }
  // The extension is what follows the last '.'.
  const char* dot = rules.ext_bytes > 0 ? std::strrchr(text, '.') : nullptr;
  const int32_t name_length = dot != nullptr ? int32_t(dot - text) : length;
  const int32_t ext_length = dot != nullptr ? length - name_length - 1 : 0;
  if (dot != nullptr && ext_length == 0) {
    *refusal = WriteResultF(FsWriteStatus::NAME_INVALID, "%s: %s names cannot end with '.'", text,
                            rules.kind);
    return false;
  }
  if (name_length == 0) {
    *refusal = WriteResultF(FsWriteStatus::NAME_INVALID,
                            "%s: %s names need a name before the extension", text, rules.kind);
    return false;
  }
  uint8_t name[MAX_NAME_TEXT];
  uint8_t ext[MAX_NAME_TEXT];
  const int32_t name_got = EncodePart(text, name_length, name);
  const int32_t ext_got = dot != nullptr ? EncodePart(dot + 1, ext_length, ext) : 0;
  if (name_got < 0 || ext_got < 0) {
    *refusal = WriteResultF(FsWriteStatus::NAME_INVALID, "%s has no code page 932 form", text);
    return false;
  }
  if (name_got > rules.name_bytes || ext_got > rules.ext_bytes) {
    *refusal = LengthRule(rules);
    return false;
  }
  // Trailing spaces are the padding: a part ending in one would read back
  // without it.
  if (name[name_got - 1] == ' ' || (ext_got > 0 && ext[ext_got - 1] == ' ')) {
    *refusal = WriteResultF(FsWriteStatus::NAME_INVALID,
                            "%s: %s names cannot end a part with a space", text, rules.kind);
    return false;
  }
  const int32_t raw_length = rules.name_bytes + rules.ext_bytes;
  std::memset(raw, ' ', size_t(raw_length));
  std::memcpy(raw, name, size_t(name_got));
  if (ext_got > 0) {
    std::memcpy(raw + rules.name_bytes, ext, size_t(ext_got));
  }
  return true;
}

// --- Files' bytes ---

void FileBytes::Copy(int64_t offset, uint8_t* out, int32_t length) const {
  for (int32_t i = 0; i < length; ++i) {
    const int64_t at = offset + i;
    uint8_t byte = 0;
    if (at < head_length) {
      byte = head[at];
    } else if (at - head_length < data_length) {
      byte = data[at - head_length];
    } else if (at - head_length - data_length < tail_length) {
      byte = tail[at - head_length - data_length];
    }
    out[i] = byte;
  }
}

void SetFileData(FileBytes& bytes, const uint8_t* data, int64_t size) {
  std::memset(&bytes, 0, sizeof bytes);
  bytes.data = data;
  bytes.data_length = size;
}

bool EndText(const char* kind, FileBytes& bytes, FsWriteResult* refusal) {
  const void* found = bytes.data_length > 0
                          ? std::memchr(bytes.data, TEXT_END, size_t(bytes.data_length))
                          : nullptr;
  if (found == nullptr) {
    bytes.tail[bytes.tail_length++] = TEXT_END;
    return true;
  }
  const int64_t end = static_cast<const uint8_t*>(found) - bytes.data;
  for (int64_t i = end + 1; i < bytes.data_length; ++i) {
    if (bytes.data[i] != TEXT_END && bytes.data[i] != 0) {
      *refusal = WriteResultF(FsWriteStatus::BAD_ARGUMENT,
                              "%s text ends at its first 0x1A (byte %lld), and this one goes on "
                              "after it: put it as data",
                              kind, static_cast<long long>(end));
      return false;
    }
  }
  bytes.data_length = end + 1;
  return true;
}

bool EncodeHuDate(const FsDate& date, uint8_t* out) {
  std::memset(out, 0, DATE_BYTES);
  if (date.hour > MAX_HOUR || date.minute > MAX_MINUTE) {
    return false;
  }
  const bool dated = date.year >= 0 && date.month >= 0 && date.day >= 0;
  if (dated) {
    if (date.month < 1 || date.month > MONTHS || date.day < 1 || date.day > MAX_DAY) {
      return false;
    }
    // Two digits are the 1900s, as the X1 and the reader take them: a year
    // past them has no form here, and the entry keeps no date rather than
    // one a century off.
    const int32_t year = date.year <= MAX_TWO_DIGIT_YEAR ? FIRST_FULL_YEAR + date.year : date.year;
    if (year < FIRST_FULL_YEAR || year >= FIRST_FULL_YEAR + CENTURY) {
      return true;
    }
    out[DATE_YEAR] = Bcd(year % CENTURY);
    out[DATE_MONTH] = uint8_t((date.month << MONTH_SHIFT) | Weekday(year, date.month, date.day));
    out[DATE_DAY] = Bcd(date.day);
  }
  out[DATE_HOUR] = date.hour >= 0 ? Bcd(date.hour) : 0;
  out[DATE_MINUTE] = date.minute >= 0 ? Bcd(date.minute) : 0;
  return true;
}

bool TakeAddress(int32_t value, int32_t fallback, int32_t* address) {
  if (value < 0) {
    *address = fallback;
    return value == -1;
  }
  *address = value;
  return value <= MAX_ADDRESS;
}

bool TakeLoadAndExec(int32_t load_value, int32_t exec_value, int32_t* load, int32_t* exec,
                     FsWriteResult* result) {
  if (!TakeAddress(load_value, 0, load) || !TakeAddress(exec_value, *load, exec)) {
    *result = MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "addresses are 0..0xFFFF");
    return false;
  }
  return true;
}

// --- A FAT of one byte a cluster and its directory ---

const uint8_t* EntryAt(const ByteFatVolume& held, int32_t index) {
  return held.directory + ptrdiff_t(index) * held.format->entry_bytes;
}

bool EntryListed(const ByteFatVolume& held, int32_t index) {
  return index >= 0 && index < held.entries && held.listed[index];
}

int32_t EntryCluster(const ByteFatVolume& held, const uint8_t* entry) {
  const ByteFatFormat& format = *held.format;
  int32_t cluster = format.cluster_bytes == 2 ? ReadLe16(entry + format.cluster_offset)
                                              : entry[format.cluster_offset];
  if (format.cluster_high_offset >= 0) {
    constexpr int32_t HIGH_SHIFT = 16;
    cluster |= int32_t(uint32_t(entry[format.cluster_high_offset]) << HIGH_SHIFT);
  }
  return cluster;
}

void EntryName(const ByteFatVolume& held, int32_t index, char* out, int32_t size) {
  static FsFile file;
  const ByteFatFormat& format = *held.format;
  const uint8_t* entry = EntryAt(held, index);
  ClearFsFile(file, FsKind::NONE);
  SetFsFileName(file, entry + format.name_offset, format.names.name_bytes,
                format.names.ext_bytes > 0 ? entry + format.ext_offset : nullptr,
                format.names.ext_bytes);
  (void)std::snprintf(out, size_t(size), "%s", file.name);
}

int32_t FindEntryByPath(const ByteFatVolume& held, const char* path) {
  char name[FS_NAME_SIZE];
  // A path from the root names the same file.
  while (*path == '/') {
    ++path;
  }
  for (int32_t i = 0; i < held.entries; ++i) {
    if (!held.listed[i]) {
      continue;
    }
    EntryName(held, i, name, FS_NAME_SIZE);
    if (std::strcmp(name, path) == 0) {
      return i;
    }
  }
  return -1;
}

int32_t FindEntryByRaw(const ByteFatVolume& held, const uint8_t* raw) {
  const ByteFatFormat& format = *held.format;
  for (int32_t i = 0; i < held.entries; ++i) {
    if (!held.listed[i]) {
      continue;
    }
    const uint8_t* entry = EntryAt(held, i);
    if (std::memcmp(entry + format.name_offset, raw, size_t(format.names.name_bytes)) == 0 &&
        (format.names.ext_bytes == 0 ||
         std::memcmp(entry + format.ext_offset, raw + format.names.name_bytes,
                     size_t(format.names.ext_bytes)) == 0)) {
      return i;
    }
  }
  return -1;
}

namespace {

bool LayoutWritten(const ByteFatVolume& held) {
  const FsLayout& layout = held.layout;
  const ByteFatFormat& format = *held.format;
  return layout.sector_size == BYTE_FAT_SECTOR_BYTES && layout.sectors_per_cluster > 0 &&
         layout.cluster_count > 0 &&
         layout.cluster_count + format.fat_offset <= BYTE_FAT_SECTOR_BYTES &&
         format.fat_copies <= MAX_BYTE_FAT_COPIES &&
         format.directory_sectors <= MAX_DIRECTORY_SECTORS &&
         format.entry_bytes >= MIN_ENTRY_BYTES && format.entry_bytes <= MAX_ENTRY_BYTES;
}

// A table's sector, read whole into `bytes` and writable; `what` names it
// in the refusal.
bool ReadTableSector(FsImage& image, const ByteFatVolume& held, const FsSectorId& id,
                     const char* what, uint8_t* bytes, FsWriteResult* refusal) {
  const char* kind = held.format->names.kind;
  const FsSectorRead how = image.ReadSector(id, bytes);
  if (how != FsSectorRead::WHOLE) {
    *refusal = WriteResultF(FsWriteStatus::VOLUME_FAULT,
                            "the %s volume reads with a fault: %s (%s) is %s (%s)", kind, what,
                            NameSector(id).text, ReadName(how), ReadFault(how));
    return false;
  }
  if (!image.CanWrite(id)) {
    *refusal = WriteResultF(FsWriteStatus::SECTOR_UNWRITABLE,
                            "the %s volume cannot be written: %s (%s) does not hold 256 bytes in "
                            "its record",
                            kind, what, NameSector(id).text);
    return false;
  }
  return true;
}

// Every FAT copy whole and writable, and alike in every cluster's value.
bool ReadFats(FsImage& image, ByteFatVolume& held, FsWriteResult* refusal) {
  const ByteFatFormat& format = *held.format;
  const FsLayout& layout = held.layout;
  for (int32_t copy = 0; copy < format.fat_copies; ++copy) {
    char what[FS_NAME_SIZE];
    (void)std::snprintf(what, sizeof what, "FAT copy %d", copy + 1);
    const FsSectorId id = LogicalSectorId(layout, layout.fat_sector + copy);
    if (!ReadTableSector(image, held, id, what, held.copies[copy], refusal)) {
      return false;
    }
  }
  for (int32_t copy = 1; copy < format.fat_copies; ++copy) {
    int32_t differ = 0;
    int32_t first = -1;
    for (int32_t cluster = 0; cluster < layout.cluster_count; ++cluster) {
      const int32_t at = format.fat_offset + cluster;
      if (held.copies[copy][at] != held.copies[0][at]) {
        first = first < 0 ? cluster : first;
        ++differ;
      }
    }
    if (differ > 0) {
      *refusal = WriteResultF(FsWriteStatus::VOLUME_FAULT,
                              "the %s volume reads with a fault: FAT copy %d differs from copy 1 "
                              "in %d clusters, the first %d (%s)",
                              format.names.kind, copy + 1, differ, first,
                              FsFaultName(FsFaultCode::FAT_COPIES_DIFFER));
      return false;
    }
  }
  for (int32_t cluster = 0; cluster < layout.cluster_count; ++cluster) {
    held.fat[cluster] = held.copies[0][format.fat_offset + cluster];
    held.owner[cluster] = -1;
  }
  return true;
}

// Every directory sector whole and writable, and which entries the reader
// lists (DirectoryWalk): after the first unused entry, one of a single byte
// value throughout is a formatter's fill.
bool ReadDirectory(FsImage& image, ByteFatVolume& held, FsWriteResult* refusal) {
  const ByteFatFormat& format = *held.format;
  for (int32_t sector = 0; sector < format.directory_sectors; ++sector) {
    uint8_t* bytes = held.directory + ptrdiff_t(sector) * BYTE_FAT_SECTOR_BYTES;
    if (!ReadTableSector(image, held, DirectorySectorId(held, sector), "the directory sector",
                         bytes, refusal)) {
      return false;
    }
  }
  held.entries = format.directory_sectors * BYTE_FAT_SECTOR_BYTES / format.entry_bytes;
  bool seen_unused = false;
  for (int32_t i = 0; i < held.entries; ++i) {
    const uint8_t* entry = EntryAt(held, i);
    seen_unused = seen_unused || entry[0] == ENTRY_UNUSED;
    held.listed[i] = entry[0] != ENTRY_UNUSED && entry[0] != ENTRY_DELETED &&
                     !(seen_unused && IsUniform(entry, format.entry_bytes));
  }
  return true;
}

// Every file's chain ends at an end value and shares no cluster with
// another's; `owner` says whose each cluster is.
bool ReadChains(ByteFatVolume& held, FsWriteResult* refusal) {
  static int32_t chain[MAX_BYTE_FAT_CLUSTERS];
  const char* kind = held.format->names.kind;
  char name[FS_NAME_SIZE];
  char other[FS_NAME_SIZE];
  for (int32_t i = 0; i < held.entries; ++i) {
    if (!held.listed[i] || IsFolder(held, i)) {
      continue;
    }
    int32_t count = 0;
    FsFault fault = {};
    if (!WalkChain(held, EntryCluster(held, EntryAt(held, i)), chain, &count, &fault)) {
      EntryName(held, i, name, FS_NAME_SIZE);
      // Where the chain goes wrong: the cluster a bad link leads to, or the
      // one whose value is wrong.
      const bool link =
          fault.code == FsFaultCode::CHAIN_OUT_OF_RANGE || fault.code == FsFaultCode::CHAIN_LOOP;
      *refusal = WriteResultF(FsWriteStatus::VOLUME_FAULT,
                              "the %s volume reads with a fault: %s: %s at cluster %d", kind, name,
                              FsFaultName(fault.code), link ? fault.value : fault.cluster);
      return false;
    }
    for (int32_t k = 0; k < count; ++k) {
      const int32_t cluster = chain[k];
      if (held.owner[cluster] >= 0) {
        EntryName(held, held.owner[cluster], other, FS_NAME_SIZE);
        EntryName(held, i, name, FS_NAME_SIZE);
        *refusal = WriteResultF(FsWriteStatus::VOLUME_FAULT,
                                "the %s volume reads with a fault: %s and %s share cluster %d",
                                kind, other, name, cluster);
        return false;
      }
      held.owner[cluster] = int16_t(i);
    }
  }
  return true;
}

}  // namespace

FsWriteResult OpenByteFatVolume(FsImage& image, const FsVolume& volume, const ByteFatFormat& format,
                                ByteFatVolume& held) {
  held.format = &format;
  held.layout = volume.layout;
  if (!LayoutWritten(held)) {
    return WriteResultF(FsWriteStatus::NOT_SUPPORTED,
                        "the %s volume's layout is not one written here", format.names.kind);
  }
  // Each step sets `refusal` only where it refuses.
  FsWriteResult refusal = MakeWriteResult(FsWriteStatus::OK, "");
  const bool sound = ReadFats(image, held, &refusal) && ReadDirectory(image, held, &refusal) &&
                     ReadChains(held, &refusal);
  return sound ? MakeWriteResult(FsWriteStatus::OK, "") : refusal;
}

void WriteByteFats(FsImage& image, ByteFatVolume& held) {
  const ByteFatFormat& format = *held.format;
  for (int32_t copy = 0; copy < format.fat_copies; ++copy) {
    uint8_t* sector = held.copies[copy];
    bool changed = false;
    for (int32_t cluster = 0; cluster < held.layout.cluster_count; ++cluster) {
      uint8_t& value = sector[format.fat_offset + cluster];
      changed = changed || value != held.fat[cluster];
      value = held.fat[cluster];
    }
    if (changed) {
      (void)image.WriteSector(LogicalSectorId(held.layout, held.layout.fat_sector + copy), sector);
    }
  }
}

namespace {

// Whether the cluster may be taken: free, and every sector of it one the
// image holds whole (a free cluster it does not is passed over: no file
// could be read back from it).
bool Takeable(FsImage& image, const ByteFatVolume& held, int32_t cluster) {
  return cluster >= 0 && cluster < held.layout.cluster_count &&
         held.fat[cluster] == held.format->free_value &&
         ClusterWritable(image, held.layout, cluster);
}

// The first `needed` takeable clusters in the put's order, into `taken`:
// how many there were.
int32_t TakeClusters(FsImage& image, const ByteFatVolume& held, const BytePut& put, int64_t needed,
                     int32_t* taken) {
  int32_t got = 0;
  for (int32_t k = 0; k < put.order_count && got < needed; ++k) {
    if (Takeable(image, held, put.order[k])) {
      taken[got++] = put.order[k];
    }
  }
  return got;
}

int32_t CountTakeable(FsImage& image, const ByteFatVolume& held, const BytePut& put) {
  int32_t count = 0;
  for (int32_t k = 0; k < put.order_count; ++k) {
    count += Takeable(image, held, put.order[k]) ? 1 : 0;
  }
  return count;
}

// The first entry never used or deleted: before any listed after it.
int32_t FreeSlot(const ByteFatVolume& held) {
  for (int32_t i = 0; i < held.entries; ++i) {
    const uint8_t first = EntryAt(held, i)[0];
    if (first == ENTRY_UNUSED || first == ENTRY_DELETED) {
      return i;
    }
  }
  return -1;
}

// The entry at `slot`, its first cluster `first`.
void PlanEntry(ByteFatVolume& held, const BytePut& put, int32_t slot, int32_t first) {
  const ByteFatFormat& format = *held.format;
  uint8_t* entry = held.directory + ptrdiff_t(slot) * format.entry_bytes;
  std::memcpy(entry, put.entry, size_t(format.entry_bytes));
  if (format.cluster_bytes == 2) {
    WriteLe16(entry + format.cluster_offset, uint16_t(first));
  } else {
    entry[format.cluster_offset] = uint8_t(first);
  }
  if (format.cluster_high_offset >= 0) {
    entry[format.cluster_high_offset] = 0;
  }
}

}  // namespace

bool StartBytePut(const NameRules& names, const FsPutRequest& request, const uint8_t* data,
                  int64_t size, const uint8_t* entry, BytePut& put, FsWriteResult* refusal) {
  put = BytePut{};
  if (!EncodeName(names, request.name, put.raw_name, refusal)) {
    return false;
  }
  put.entry = entry;
  put.replace = request.replace;
  SetFileData(put.bytes, data, size);
  return true;
}

bool AddressesOnlyForMachine(const FsPutRequest& request, FsWriteResult* refusal) {
  if (request.type != FsPutType::MACHINE &&
      (request.load_address != -1 || request.exec_address != -1)) {
    *refusal = MakeWriteResult(FsWriteStatus::BAD_ARGUMENT,
                               "load and exec addresses are for machine code (--type=machine)");
    return false;
  }
  return true;
}

void TakeAscending(BytePut& put, int32_t first, int32_t end) {
  static int32_t ascending[MAX_BYTE_FAT_CLUSTERS];
  int32_t count = 0;
  for (int32_t cluster = first; cluster < end && count < MAX_BYTE_FAT_CLUSTERS; ++cluster) {
    ascending[count++] = cluster;
  }
  put.order = ascending;
  put.order_count = count;
}

FsWriteResult PutByteFatFile(FsImage& image, ByteFatVolume& held, const BytePut& put) {
  const ByteFatFormat& format = *held.format;
  const FsLayout& layout = held.layout;
  const char* kind = format.names.kind;
  const int32_t existing = FindEntryByRaw(held, put.raw_name);
  if (existing >= 0) {
    char name[FS_NAME_SIZE];
    EntryName(held, existing, name, FS_NAME_SIZE);
    if (!put.replace) {
      return WriteResultF(FsWriteStatus::NAME_TAKEN, "%s: a file of that name is on the disk",
                          name);
    }
    if (IsFolder(held, existing)) {
      return WriteResultF(FsWriteStatus::NOT_SUPPORTED,
                          "%s is a folder, which is not replaced here", name);
    }
  }
  const int32_t slot = existing >= 0 ? existing : FreeSlot(held);
  if (slot < 0) {
    return WriteResultF(FsWriteStatus::NO_ROOM, "the %s directory is full (%d entries)", kind,
                        held.entries);
  }
  if (existing >= 0) {
    // Planned only: nothing is written until the new file is known to fit.
    FreeOwnedClusters(held, existing);
  }

  // Even an empty file holds one sector.
  const int64_t total = put.bytes.Total();
  const int64_t sectors =
      total == 0 ? 1 : (total + BYTE_FAT_SECTOR_BYTES - 1) / BYTE_FAT_SECTOR_BYTES;
  const int32_t spc = layout.sectors_per_cluster;
  const int64_t needed = (sectors + spc - 1) / spc;
  static int32_t taken[MAX_BYTE_FAT_CLUSTERS];
  const int32_t got =
      needed <= layout.cluster_count ? TakeClusters(image, held, put, needed, taken) : 0;
  if (got < needed) {
    return WriteResultF(FsWriteStatus::NO_ROOM,
                        "no room: the file needs %lld clusters of %d bytes, the %s disk has %d "
                        "free",
                        static_cast<long long>(needed), spc * BYTE_FAT_SECTOR_BYTES, kind,
                        CountTakeable(image, held, put));
  }

  // The plan: the chain, each value the next cluster's, the last one's the
  // sectors it uses; then the entry.
  for (int32_t k = 0; k + 1 < got; ++k) {
    held.fat[taken[k]] = uint8_t(taken[k + 1]);
  }
  const int64_t last_sectors = sectors - (needed - 1) * spc;
  held.fat[taken[got - 1]] = uint8_t(format.end_base + last_sectors);
  PlanEntry(held, put, slot, taken[0]);

  // Data, then the FAT copies, then the entry.
  static uint8_t sector[BYTE_FAT_SECTOR_BYTES];
  for (int64_t i = 0; i < sectors; ++i) {
    const int64_t logical = layout.first_data_sector + int64_t(taken[i / spc]) * spc + i % spc;
    put.bytes.Copy(i * BYTE_FAT_SECTOR_BYTES, sector, BYTE_FAT_SECTOR_BYTES);
    (void)image.WriteSector(LogicalSectorId(layout, int32_t(logical)), sector);
  }
  WriteByteFats(image, held);
  (void)WriteDirectorySector(image, held, slot);
  return MakeWriteResult(FsWriteStatus::OK, "");
}

FsWriteResult RemoveByteFatFile(FsImage& image, ByteFatVolume& held, const char* path) {
  const char* kind = held.format->names.kind;
  const int32_t index = FindEntryByPath(held, path);
  if (index < 0) {
    return WriteResultF(FsWriteStatus::NOT_FOUND, "%s: no such file on the %s disk", path, kind);
  }
  if (IsFolder(held, index)) {
    return WriteResultF(FsWriteStatus::NOT_SUPPORTED,
                        "%s is a folder, whose entries are not read here", path);
  }
  // The entry first, then the FAT copies.
  held.directory[ptrdiff_t(index) * held.format->entry_bytes] = ENTRY_DELETED;
  (void)WriteDirectorySector(image, held, index);
  FreeOwnedClusters(held, index);
  WriteByteFats(image, held);
  return MakeWriteResult(FsWriteStatus::OK, "");
}
