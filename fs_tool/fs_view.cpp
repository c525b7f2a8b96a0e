/*
 * Renders a listed disk volume as indented text or as one JSON object, and reads its files to
 * check and hash them. A caller fills one read record per file with ReadAndHash, then passes the
 * array, or null if nothing was read, to one of the two printers. Both printers merge listing and
 * read faults through CollectFaults and word them through DescribeFault, so the two outputs agree.
 * In the entries and faults handled here a negative number mostly means that the disk keeps no
 * such value, and the printers test for it before formatting.
 */
#include "fs_view.h"

#include <cinttypes>
#include <cstring>

#include "escape.h"
#include "json_out.h"

namespace {

// The context handed through ReadFsFile's void pointer to HashPiece; it borrows the digest, which
// stays on ReadAndHash's stack.
struct HashSink {
  Sha256* hash;
};

bool HashPiece(void* context, const uint8_t* bytes, int32_t length) {
  static_cast<HashSink*>(context)->hash->Update(bytes, length);
  return true;
}

// Takes the place of HashPiece when no hash is wanted: the file is still read, so its faults and
// byte count are found, but the bytes are dropped.
bool IgnorePiece(void* /*context*/, const uint8_t* /*bytes*/, int32_t /*length*/) {
  return true;
}

// ---- Shared -----------------------------------------------------------------

// The faults of an entry, the listing's then the read's when it is new.
int32_t CollectFaults(const FsFile& entry, const FsFileRead* read, FsFault* faults) {
  // `faults` needs room for FS_FILE_FAULTS + 1: up to FS_FILE_FAULTS from the listing and one from
  // the read. Both callers size their arrays so.
  int32_t count = 0;
  for (int32_t i = 0; i < entry.fault_count && i < FS_FILE_FAULTS; ++i) {
    faults[count++] = entry.faults[i];
  }
  if (read != nullptr && IsNewFault(entry, *read)) {
    faults[count++] = read->result.fault;
  }
  return count;
}

// For these two codes the fault's c, h, r and n can hold a sector's ID.
bool IsSectorFault(FsFaultCode code) {
  return code == FsFaultCode::SECTOR_MISSING || code == FsFaultCode::SECTOR_SHORT;
}

// The JSON value of a fault: a size as the unsigned number it is.
int64_t FaultValue(const FsFault& fault) {
  // These two codes keep a 32-bit size in a signed field, so 0x80000000 would come out negative;
  // the cast through uint32_t gives 2147483648. For the other codes the sign is kept, since a
  // negative value carries meaning there.
  if (fault.code == FsFaultCode::SIZE_PAST_CHAIN || fault.code == FsFaultCode::CHAIN_PAST_SIZE) {
    return int64_t(uint32_t(fault.value));
  }
  return fault.value;
}

bool IsFat12(FsKind kind) {
  return kind == FsKind::FAT12 || kind == FsKind::FAT12_HUMAN68K || kind == FsKind::FAT12_NOBPB;
}

// The path of files[index], "?" when it has none.
void FormatPathOr(const FsVolume& volume, int32_t index, char* out, int32_t size) {
  // The fallback needs two bytes, the mark and its terminator, so a smaller buffer is left as
  // FormatFsPath left it.
  if (FormatFsPath(volume, index, out, size) < 0 && size > 1) {
    out[0] = '?';
    out[1] = '\0';
  }
}

// ---- Text -------------------------------------------------------------------

void PutTextPath(FILE* out, const FsVolume& volume, int32_t index) {
  char path[FS_MAX_PATH_SIZE];
  if (FormatFsPath(volume, index, path, int32_t(sizeof path)) < 0) {
    (void)std::fputs("?", out);
    return;
  }
  PutTextFileName(out, path, true);
}

// Writes the rest of an entry's line after its name, newline included. Fields the disk does not
// keep are left out, not shown as zero. `read` is null when the entry was not read, and then the
// listing's faults alone appear.
void PutTextEntry(FILE* out, const FsVolume& volume, const FsFile& entry, const FsFileRead* read) {
  (void)std::fprintf(out, ": %s", FsFileTypeName(entry.type));
  if (entry.type != FsFileType::DIRECTORY) {
    (void)std::fprintf(out, ", %" PRId64 " bytes", entry.size);
  }
  if (entry.logical_size >= 0) {
    (void)std::fprintf(out, ", logical size %" PRId64, entry.logical_size);
  }
  // Bit 0 tests mask 0x1, bit 3 mask 0x8; attributes appear from the lowest bit up, the same order
  // as in the JSON.
  for (int32_t bit = 0; bit < FS_ATTRIBUTE_COUNT; ++bit) {
    const uint32_t mask = 1U << bit;
    if ((entry.attributes & mask) != 0) {
      (void)std::fprintf(out, ", %s", FsAttributeName(mask));
    }
  }
  if (entry.load_address >= 0) {
    (void)std::fprintf(out, ", load 0x%04" PRIX32, uint32_t(entry.load_address));
  }
  if (entry.end_address >= 0) {
    (void)std::fprintf(out, ", end 0x%04" PRIX32, uint32_t(entry.end_address));
  }
  if (entry.exec_address >= 0) {
    (void)std::fprintf(out, ", exec 0x%04" PRIX32, uint32_t(entry.exec_address));
  }
  // FormatFsDate leaves an empty string for a date that is missing or out of range, which drops
  // the field from the line.
  char date[DATE_TEXT_SIZE];
  FormatFsDate(entry.date, date, int32_t(sizeof date));
  if (date[0] != '\0') {
    (void)std::fprintf(out, ", %s", date);
  }
  // For an X1_IPL entry first_cluster holds a sector number, so the label changes with the reader;
  // PutJsonEntry makes the same choice for its key.
  if (entry.first_cluster >= 0) {
    (void)std::fprintf(out,
                       entry.reader == FsKind::X1_IPL ? ", sector %" PRId32 : ", cluster %" PRId32,
                       entry.first_cluster);
  }
  if (entry.escaped) {
    (void)std::fputs(", name escaped", out);
  }
  if (read != nullptr && !read->result.whole && entry.type != FsFileType::DIRECTORY) {
    // A chain that breaks just where its size ends still did not read whole.
    const int64_t size = WrittenSize(entry, false);
    // With a size of 1024, a read that stopped at 512 gives "read 512 of 1024 bytes", while one
    // that reached 1024 and still is not whole gives "read 1024 bytes, then a fault".
    if (read->result.bytes < size) {
      (void)std::fprintf(out, "; read %" PRId64 " of %" PRId64 " bytes", read->result.bytes, size);
    } else {
      (void)std::fprintf(out, "; read %" PRId64 " bytes, then a fault", read->result.bytes);
    }
  }
  FsFault faults[FS_FILE_FAULTS + 1];
  const int32_t count = CollectFaults(entry, read, faults);
  char text[FAULT_TEXT_SIZE];
  for (int32_t i = 0; i < count; ++i) {
    DescribeFault(faults[i], text, int32_t(sizeof text), &volume);
    (void)std::fprintf(out, "; %s", text);
  }
  // Faults past the array's room survive as a count alone, so they can be numbered here but not
  // described.
  if (entry.faults_dropped > 0) {
    (void)std::fprintf(out, "; %" PRId32 " more %s", entry.faults_dropped,
                       entry.faults_dropped == 1 ? "fault" : "faults");
  }
  (void)std::fputc('\n', out);
}

// ---- JSON -------------------------------------------------------------------

void PutJsonFault(FILE* out, const FsVolume& volume, const FsFault& fault) {
  // Writes the members of a fault's object; the caller writes the braces around them. Some members
  // depend on the code, so a reader of the JSON must not expect them in each fault.
  PutJsonKey(out, "code", true);
  PutJsonString(out, FsFaultName(fault.code));
  PutJsonKey(out, "cluster");
  PutJsonIndex(out, fault.cluster);
  PutJsonKey(out, "value");
  PutJsonIndex(out, FaultValue(fault));
  // For a cross link, value is the index in volume.files of the other file that holds the cluster,
  // so the path is given as well as the bare index.
  if (fault.code == FsFaultCode::CROSS_LINKED) {
    char other[FS_MAX_PATH_SIZE];
    FormatPathOr(volume, fault.value, other, int32_t(sizeof other));
    PutJsonKey(out, "other");
    PutJsonString(out, other);
  }
  // An r of 0 means that no sector ID was recorded, as for a FAT sector that could not be named,
  // and the ID is then left out.
  if (IsSectorFault(fault.code) && fault.r != 0) {
    (void)std::fprintf(out, ",\"sector_id\":[%u,%u,%u,%u]", unsigned(fault.c), unsigned(fault.h),
                       unsigned(fault.r), unsigned(fault.n));
  }
  // The c field is reused here for the FAT copy, counted from 0. The JSON gives it raw while the
  // text adds one: c = 1 is "copy":1 here and "copy 2" in the text.
  if (fault.code == FsFaultCode::FAT_COPIES_DIFFER) {
    PutJsonIntField(out, "copy", fault.c);
  }
  // Static, so one buffer serves each call: it is filled and written out before returning, but two
  // threads must not run this function at once.
  static char text[FAULT_TEXT_SIZE];
  DescribeFault(fault, text, int32_t(sizeof text), &volume);
  PutJsonKey(out, "text");
  PutJsonString(out, text);
}

// `index` is the entry's place in volume.files, or -1 for the boot entry, which has no place there
// and so no path to build. `read` is null when nothing was read.
void PutJsonEntry(FILE* out, const FsVolume& volume, int32_t index, const FsFile& entry,
                  const FsFileRead* read) {
  (void)std::fputc('{', out);
  PutJsonKey(out, "path", true);
  char path[FS_MAX_PATH_SIZE];
  // Without a path, because of the index or because FormatFsPath fails, the entry's bare name
  // stands in, so "path" still holds a string.
  if (index >= 0 && FormatFsPath(volume, index, path, int32_t(sizeof path)) >= 0) {
    PutJsonString(out, path);
  } else {
    PutJsonString(out, entry.name);
  }
  PutJsonKey(out, "name_hex");
  (void)std::fputc('"', out);
  // Two digits a byte keep the name exactly as the disk stores it, even where the shown name had
  // to be escaped: bytes 41 0a give "410a".
  for (int32_t i = 0; i < entry.raw_name_length && i < FS_RAW_NAME_SIZE; ++i) {
    (void)std::fprintf(out, "%02x", unsigned(entry.raw_name[i]));
  }
  (void)std::fputc('"', out);
  PutJsonKey(out, "escaped");
  PutJsonBool(out, entry.escaped);
  PutJsonKey(out, "type");
  PutJsonString(out, FsFileTypeName(entry.type));
  PutJsonKey(out, "attributes");
  (void)std::fputc('[', out);
  // Bits that are not set are skipped, so the comma depends on whether something was written, not
  // on the bit number.
  bool first = true;
  for (int32_t bit = 0; bit < FS_ATTRIBUTE_COUNT; ++bit) {
    const uint32_t mask = 1U << bit;
    if ((entry.attributes & mask) != 0) {
      (void)std::fputs(first ? "" : ",", out);
      PutJsonString(out, FsAttributeName(mask));
      first = false;
    }
  }
  (void)std::fputc(']', out);
  PutJsonKey(out, "raw_attribute");
  PutJsonInt(out, entry.raw_attribute);
  PutJsonKey(out, "size");
  PutJsonInt(out, entry.size);
  PutJsonKey(out, "logical_size");
  PutJsonIndex(out, entry.logical_size);
  PutJsonKey(out, "load_addr");
  PutJsonIndex(out, entry.load_address);
  PutJsonKey(out, "exec_addr");
  PutJsonIndex(out, entry.exec_address);
  PutJsonKey(out, "end_addr");
  PutJsonIndex(out, entry.end_address);
  PutJsonKey(out, "date");
  char date[DATE_TEXT_SIZE];
  FormatFsDate(entry.date, date, int32_t(sizeof date));
  if (date[0] == '\0') {
    (void)std::fputs("null", out);
  } else {
    PutJsonString(out, date);
  }
  // The key itself changes with the reader: an entry has either "first_sector" or "first_cluster",
  // never both.
  PutJsonKey(out, entry.reader == FsKind::X1_IPL ? "first_sector" : "first_cluster");
  PutJsonIndex(out, entry.first_cluster);
  PutJsonKey(out, "depth");
  PutJsonInt(out, entry.depth);
  // A directory's read record holds no byte count or hash worth showing, so it is treated like an
  // entry that was not read.
  const bool has_bytes = read != nullptr && entry.type != FsFileType::DIRECTORY;
  PutJsonKey(out, "sha256");
  if (has_bytes && read->hashed) {
    PutJsonString(out, read->sha256);
  } else {
    (void)std::fputs("null", out);
  }
  PutJsonKey(out, "read");
  // -1 marks an entry without read bytes, which keeps it apart from an empty file that was read,
  // whose count is 0.
  PutJsonIndex(out, has_bytes ? read->result.bytes : -1);
  PutJsonKey(out, "whole");
  // True also when nothing was read, so "whole" means a completed read only where "read" holds a
  // count.
  PutJsonBool(out, !has_bytes || read->result.whole);
  PutJsonKey(out, "faults");
  (void)std::fputc('[', out);
  FsFault faults[FS_FILE_FAULTS + 1];
  const int32_t count = CollectFaults(entry, read, faults);
  for (int32_t i = 0; i < count; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutJsonFault(out, volume, faults[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  PutJsonKey(out, "faults_dropped");
  PutJsonInt(out, entry.faults_dropped);
  (void)std::fputc('}', out);
}

}  // namespace

// Builds the text in steps and stops at the first part the disk does not keep. 5 March 1989, 14:07
// without seconds gives "1989-03-05 14:07"; without an hour or minute the date stands alone. A
// year, month or day missing or out of range leaves an empty string, which the printers test for.
void FormatFsDate(const FsDate& date, char* out, int32_t size) {
  constexpr int32_t MAX_MONTH = 12;
  constexpr int32_t MAX_DAY = 31;
  if (size <= 0) {
    return;
  }
  out[0] = '\0';
  const size_t room = size_t(size);
  if (date.year < 0 || date.month < 1 || date.month > MAX_MONTH || date.day < 1 ||
      date.day > MAX_DAY) {
    return;
  }
  int at =
      std::snprintf(out, room, "%04d-%02d-%02d", int(date.year), int(date.month), int(date.day));
  // snprintf returns the length the text would have had, so a value of `room` or more means it was
  // cut. Going on would put out + at past the buffer and make room - at wrap around.
  if (at < 0 || size_t(at) >= room || date.hour < 0 || date.minute < 0) {
    return;
  }
  at += std::snprintf(out + at, room - size_t(at), " %02d:%02d", int(date.hour), int(date.minute));
  if (at < 0 || size_t(at) >= room || date.second < 0) {
    return;
  }
  (void)std::snprintf(out + at, room - size_t(at), ":%02d", int(date.second));
}

// True when no sign of a shortened listing is found: no dropped files, no volume fault about a
// listing limit, and no directory left unentered for its depth. Other faults, such as a broken
// chain, do not count, since the entry is still listed.
bool ListedWhole(const FsVolume& volume) {
  if (volume.files_dropped > 0) {
    return false;
  }
  for (int32_t i = 0; i < volume.fault_count && i < FS_VOLUME_FAULTS; ++i) {
    if (volume.faults[i].code == FsFaultCode::LISTING_BOUND ||
        volume.faults[i].code == FsFaultCode::TOO_MANY_ENTRIES) {
      return false;
    }
  }
  // A depth limit is recorded on the directory that was not entered, not on the volume, so the
  // entries' own faults must be searched too.
  for (int32_t i = 0; i < volume.file_count; ++i) {
    const FsFile& entry = volume.files[i];
    for (int32_t f = 0; f < entry.fault_count && f < FS_FILE_FAULTS; ++f) {
      if (entry.faults[f].code == FsFaultCode::DIRECTORY_TOO_DEEP) {
        return false;
      }
    }
  }
  return true;
}

// Gives one reason why ListedWhole returned false, the first found. Call it only after that: on a
// full listing the last line would report 0 entries not listed. The two functions test the same
// fault codes and must be changed together.
void DescribeUnlisted(const FsVolume& volume, char* out, int32_t size) {
  if (size <= 0) {
    return;
  }
  out[0] = '\0';
  // The volume's faults come before the directories', as they carry their own count or limit. The
  // plain files_dropped count is the last resort, used when no recorded fault explains the loss.
  for (int32_t i = 0; i < volume.fault_count && i < FS_VOLUME_FAULTS; ++i) {
    const FsFault& fault = volume.faults[i];
    if (fault.code == FsFaultCode::LISTING_BOUND || fault.code == FsFaultCode::TOO_MANY_ENTRIES) {
      DescribeFault(fault, out, size, &volume);
      return;
    }
  }
  for (int32_t i = 0; i < volume.file_count; ++i) {
    const FsFile& entry = volume.files[i];
    for (int32_t f = 0; f < entry.fault_count && f < FS_FILE_FAULTS; ++f) {
      if (entry.faults[f].code == FsFaultCode::DIRECTORY_TOO_DEEP) {
        char path[FS_MAX_PATH_SIZE];
        FormatPathOr(volume, i, path, int32_t(sizeof path));
        const int written = std::snprintf(out, size_t(size), "%s: ", path);
        // The fault is added only if the whole prefix fitted; otherwise the cut path stands alone,
        // still terminated, and nothing is written past the buffer.
        if (written >= 0 && written < size) {
          DescribeFault(entry.faults[f], out + written, size - written, &volume);
        }
        return;
      }
    }
  }
  (void)std::snprintf(out, size_t(size), "%s: %" PRId32 " not listed",
                      FsFaultName(FsFaultCode::TOO_MANY_ENTRIES), volume.files_dropped);
}

// The number of bytes to read from an entry. With `cut`, a known logical size shortens it but
// never lengthens it: size 1024 with logical size 700 gives 700, with 2000 or -1 it gives 1024.
// Without `cut` it is 1024 in each case.
int64_t WrittenSize(const FsFile& entry, bool cut) {
  if (entry.type == FsFileType::DIRECTORY) {
    return 0;
  }
  return cut && entry.logical_size >= 0 && entry.logical_size < entry.size ? entry.logical_size
                                                                           : entry.size;
}

// Fills `read` from nothing, so the caller need not clear it. The hash covers the bytes handed to
// HashPiece, so with `cut` it can differ from the hash of the full size.
void ReadAndHash(D88File& file, const FsVolume& volume, const FsFile& entry, bool cut,
                 FsFileRead& read, bool hash) {
  Sha256 digest;
  HashSink sink = {&digest};
  // Clears the hash text and the hashed flag for the paths that return early. FsFileRead must stay
  // plain data for this to be valid.
  std::memset(&read, 0, sizeof read);
  if (entry.type == FsFileType::DIRECTORY) {
    // A directory has no bytes to fail on, so it counts as whole with a count of 0.
    read.result.whole = true;
    return;
  }
  if (!hash) {
    read.result = ReadFsFile(file, volume, entry, WrittenSize(entry, cut), IgnorePiece, nullptr);
    return;
  }
  read.result = ReadFsFile(file, volume, entry, WrittenSize(entry, cut), HashPiece, &sink);
  // The digest is finished even when the read broke off, so `hashed` says that a hash exists, not
  // that it covers the full file; result.whole tells that.
  digest.FinishHex(read.sha256);
  read.hashed = true;
}

// Keeps CollectFaults from showing one fault twice, since listing and reading can meet the same
// broken chain. Code, cluster and value decide; a sector's ID is not compared.
bool IsNewFault(const FsFile& entry, const FsFileRead& read) {
  if (!read.result.has_fault) {
    return false;
  }
  const FsFault& fault = read.result.fault;
  for (int32_t i = 0; i < entry.fault_count && i < FS_FILE_FAULTS; ++i) {
    const FsFault& seen = entry.faults[i];
    if (seen.code == fault.code && seen.cluster == fault.cluster && seen.value == fault.value) {
      return false;
    }
    // A chain too short for the size is in the listing already.
    if (seen.code == FsFaultCode::SIZE_PAST_CHAIN && fault.code == FsFaultCode::SIZE_PAST_CHAIN) {
      return false;
    }
  }
  return true;
}

// Puts a fault into words, beginning with its name. What cluster, value and c mean depends on the
// code, so each group of cases reads them its own way. The text is cut to fit `size` and stays
// terminated. `volume` may be null; it is needed only to name the other file of a cross link.
void DescribeFault(const FsFault& fault, char* out, int32_t size, const FsVolume* volume) {
  if (size <= 0) {
    return;
  }
  const char* name = FsFaultName(fault.code);
  const size_t room = size_t(size);
  switch (fault.code) {
    case FsFaultCode::CHAIN_LOOP:
    case FsFaultCode::CHAIN_OUT_OF_RANGE:
      // A negative cluster means the bad number came from the directory entry itself, not from a
      // link. Cluster 5 with value 900 gives "cluster 5 links to 900".
      if (fault.cluster < 0) {
        (void)std::snprintf(out, room, "%s: first cluster %" PRId32, name, fault.value);
      } else {
        (void)std::snprintf(out, room, "%s: cluster %" PRId32 " links to %" PRId32, name,
                            fault.cluster, fault.value);
      }
      return;
    case FsFaultCode::CHAIN_FREE:
    case FsFaultCode::CHAIN_RESERVED:
    case FsFaultCode::CHAIN_BAD:
      (void)std::snprintf(out, room, "%s: cluster %" PRId32 " holds 0x%03" PRIX32, name,
                          fault.cluster, uint32_t(fault.value));
      return;
    case FsFaultCode::SECTOR_MISSING:
    case FsFaultCode::SECTOR_SHORT:
      // With no sector ID and a negative value, the sector that failed is the FAT's own, so the
      // cluster whose entry it holds is named instead. Otherwise the ID is given, with the cluster
      // when there is one.
      if (fault.r == 0 && fault.value < 0) {
        (void)std::snprintf(out, room, "%s: the FAT sector of cluster %" PRId32, name,
                            fault.cluster);
      } else if (fault.cluster >= 0) {
        (void)std::snprintf(out, room, "%s: C%u H%u R%u N%u, in cluster %" PRId32, name,
                            unsigned(fault.c), unsigned(fault.h), unsigned(fault.r),
                            unsigned(fault.n), fault.cluster);
      } else {
        (void)std::snprintf(out, room, "%s: C%u H%u R%u N%u", name, unsigned(fault.c),
                            unsigned(fault.h), unsigned(fault.r), unsigned(fault.n));
      }
      return;
    // Printed unsigned for the same reason as in FaultValue, so text and JSON show the same size.
    case FsFaultCode::SIZE_PAST_CHAIN:
    case FsFaultCode::CHAIN_PAST_SIZE:
      (void)std::snprintf(out, room, "%s: size %" PRIu32, name, uint32_t(fault.value));
      return;
    case FsFaultCode::TOO_MANY_ENTRIES:
      // Here cluster tells which limit was reached: negative for the whole disk, 0 for the root
      // folder, above 0 for the folder that starts there. The first has a different maximum from
      // the other two.
      if (fault.cluster < 0) {
        (void)std::snprintf(out, room, "%s: %" PRId32 " not listed, past the %" PRId32 " of a disk",
                            name, fault.value, FS_MAX_FILES);
      } else if (fault.cluster == 0) {
        (void)std::snprintf(out, room,
                            "%s: %" PRId32 " not listed, past the %" PRId32 " of the root folder",
                            name, fault.value, FS_MAX_FOLDER_ENTRIES);
      } else {
        (void)std::snprintf(out, room,
                            "%s: %" PRId32 " not listed, past the %" PRId32
                            " of the folder at cluster %" PRId32,
                            name, fault.value, FS_MAX_FOLDER_ENTRIES, fault.cluster);
      }
      return;
    case FsFaultCode::CROSS_LINKED: {
      // The mark stands when there is no volume to look the index up in; FormatPathOr puts the
      // same mark for a file without a path.
      char other[FS_MAX_PATH_SIZE] = "?";
      if (volume != nullptr) {
        FormatPathOr(*volume, fault.value, other, int32_t(sizeof other));
      }
      (void)std::snprintf(out, room, "%s: cluster %" PRId32 " is also in %s", name, fault.cluster,
                          other);
      return;
    }
    case FsFaultCode::FAT_COPIES_DIFFER:
      (void)std::snprintf(out, room,
                          "%s: copy %u differs from the first in %" PRId32
                          " entries, the first at cluster %" PRId32,
                          name, unsigned(fault.c) + 1, fault.value, fault.cluster);
      return;
    case FsFaultCode::DIRECTORY_LOOP:
    case FsFaultCode::DIRECTORY_TOO_DEEP:
      (void)std::snprintf(out, room, "%s: cluster %" PRId32 " not followed", name, fault.cluster);
      return;
    case FsFaultCode::TOO_MANY_FILES:
    case FsFaultCode::LISTING_BOUND:
    case FsFaultCode::FAULTS_DROPPED:
      (void)std::snprintf(out, room, "%s: %" PRId32, name, fault.value);
      return;
    // These share the plain ending below. With no default case, a compiler that checks enum
    // switches can point out a newly added code.
    case FsFaultCode::EOF_SECTORS_MISMATCH:
    case FsFaultCode::AFTER_UNUSED_ENTRY:
      break;
  }
  // A negative value means there is no number to show, so the name stands alone.
  if (fault.value >= 0) {
    (void)std::snprintf(out, room, "%s: %" PRId32, name, fault.value);
    return;
  }
  (void)std::snprintf(out, room, "%s", name);
}

// `reads` runs parallel to volume.files, one record for each file at the same index, or is null
// when the files were not read; `boot_read` may be null likewise.
void PrintDiskText(FILE* out, const char* image, int32_t disk, const FsVolume& volume,
                   const FsFileRead* reads, const FsFileRead* boot_read) {
  PutTextFileName(out, image, true);
  (void)std::fprintf(out, ": disk %" PRId32 ": %s", disk, FsKindName(volume.kind));
  // Tested with the dropped count too, so a volume that lists no file but lost some still says "0
  // files".
  if (volume.file_count > 0 || volume.files_dropped > 0) {
    (void)std::fprintf(out, ", %" PRId32 " %s", volume.file_count,
                       volume.file_count == 1 ? "file" : "files");
  }
  if (volume.deleted_count > 0) {
    (void)std::fprintf(out, ", %" PRId32 " deleted", volume.deleted_count);
  }
  (void)std::fputc('\n', out);
  // The volume's label (FAT12) and free bytes, in mdir's words.
  const char* separator = "  ";
  if (IsFat12(volume.kind)) {
    if (volume.has_label) {
      (void)std::fputs("  volume ", out);
      PutTextFileName(out, volume.label, true);
    } else {
      (void)std::fputs("  volume has no label", out);
    }
    // After a label the free bytes continue the same line; on other kinds they open it, so the
    // separator is the indent instead.
    separator = ", ";
  }
  if (volume.free_bytes >= 0) {
    (void)std::fprintf(out, "%s%" PRId64 " bytes free", separator, volume.free_bytes);
  }
  // Ends the line on the same conditions that began it, so a volume with neither label nor free
  // count leaves no blank line.
  if (IsFat12(volume.kind) || volume.free_bytes >= 0) {
    (void)std::fputc('\n', out);
  }
  char text[FAULT_TEXT_SIZE];
  for (int32_t i = 0; i < volume.fault_count && i < FS_VOLUME_FAULTS; ++i) {
    DescribeFault(volume.faults[i], text, int32_t(sizeof text), &volume);
    (void)std::fprintf(out, "  fault: %s\n", text);
  }
  if (volume.faults_dropped > 0) {
    (void)std::fprintf(out, "  fault: %" PRId32 " more\n", volume.faults_dropped);
  }
  // The boot entry is kept outside volume.files and is not in the file count, so its name is
  // printed directly and its read comes separately.
  if (volume.has_boot) {
    (void)std::fputs("  boot ", out);
    PutTextFileName(out, volume.boot.name, true);
    PutTextEntry(out, volume, volume.boot, boot_read);
  }
  for (int32_t i = 0; i < volume.file_count; ++i) {
    (void)std::fputs("  ", out);
    PutTextPath(out, volume, i);
    if (volume.files[i].type == FsFileType::DIRECTORY) {
      (void)std::fputc('/', out);
    }
    PutTextEntry(out, volume, volume.files[i], reads == nullptr ? nullptr : &reads[i]);
  }
}

// Writes the disk as one object on a single line ended by a newline, so that calls for several
// disks give one object per line. `reads` and `boot_read` follow PrintDiskText's rules.
void PrintDiskJson(FILE* out, const char* image, int32_t disk, const FsVolume& volume,
                   const FsFileRead* reads, const FsFileRead* boot_read) {
  (void)std::fputc('{', out);
  PutJsonKey(out, "image", true);
  PutJsonString(out, image);
  PutJsonKey(out, "disk");
  (void)std::fprintf(out, "%" PRId32, disk);
  PutJsonKey(out, "fs");
  PutJsonString(out, FsKindName(volume.kind));
  PutJsonKey(out, "deleted");
  (void)std::fprintf(out, "%" PRId32, volume.deleted_count);
  PutJsonKey(out, "files_dropped");
  (void)std::fprintf(out, "%" PRId32, volume.files_dropped);
  PutJsonKey(out, "label");
  if (volume.has_label) {
    PutJsonString(out, volume.label);
  } else {
    (void)std::fputs("null", out);
  }
  PutJsonKey(out, "free_bytes");
  PutJsonIndex(out, volume.free_bytes);
  PutJsonKey(out, "faults");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < volume.fault_count && i < FS_VOLUME_FAULTS; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutJsonFault(out, volume, volume.faults[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  PutJsonKey(out, "faults_dropped");
  (void)std::fprintf(out, "%" PRId32, volume.faults_dropped);
  PutJsonKey(out, "boot");
  if (volume.has_boot) {
    // -1 keeps PutJsonEntry from looking up a path, which would name a listed file instead of the
    // boot entry.
    PutJsonEntry(out, volume, -1, volume.boot, boot_read);
  } else {
    (void)std::fputs("null", out);
  }
  PutJsonKey(out, "files");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < volume.file_count; ++i) {
    if (i > 0) {
      (void)std::fputc(',', out);
    }
    PutJsonEntry(out, volume, i, volume.files[i], reads == nullptr ? nullptr : &reads[i]);
  }
  (void)std::fputs("]}\n", out);
}
