// The file-system layer's walk over the detection table, the dispatch to
// each file system, the helpers they share, the path rule, and the three
// kinds that hold no file system: blank, custom-boot, none.
#include "file_system.h"

#include <cstddef>
#include <cstring>

#include "cp932.h"
#include "file_system_parts.h"
#include "fs_volume_parts.h"
#include "track_copy.h"
#include "utf8.h"
#include "windows_names.h"

namespace {

// Sector size codes a boot sector is looked for with, and the largest N read.
constexpr int32_t MAX_READ_SIZE_CODE = 6;
// Records looked at per track when telling a blank disk: a real track holds
// at most a few dozen; more are junk and the disk is not blank.
constexpr int32_t BLANK_TRACK_RECORDS = 128;
// Sectors read when telling a blank disk: more than any real disk holds
// (26 a track on 164 tracks is 4264), so that a disk of junk records, each
// a lookup that may walk its track, costs a bounded time.
constexpr int32_t BLANK_SURVEY_SECTORS = 8192;

// The track last looked up (see D88TrackCopy). The copy is dropped at every
// call into the layer, so that a reader opened on another image or disk in
// between is never answered from the old one.
D88TrackCopy track_copy;

void ForgetTrackCopy() {
  track_copy.Forget();
}

// Clears everything up to the file table, whose entries are cleared as
// they are added: a detection touches a few KiB, not the whole volume.
void ClearVolume(FsVolume& volume) {
  std::memset(&volume, 0, offsetof(FsVolume, files));
  volume.file_count = 0;
  volume.files_dropped = 0;
  volume.kind = FsKind::NONE;
  volume.layout.media = -1;
  volume.free_bytes = -1;
}

// Entries dropped because the disk's table was full, in this listing.
int32_t entries_past_disk_bound = 0;

// Clears what a failed detection may have left, keeping the boot program.
void ResetForDetection(FsVolume& volume) {
  volume.kind = FsKind::NONE;
  std::memset(&volume.layout, 0, sizeof volume.layout);
  volume.layout.media = -1;
  std::memset(volume.fat, 0, sizeof volume.fat);
  volume.fat_entries = 0;
  volume.fat_copies_read = 0;
  volume.fault_count = 0;
  volume.faults_dropped = 0;
}

// Track 0's first record with ID C0 H0 R1, as the reader would find it:
// its size code, or -1 when there is none.
int32_t BootSectorSizeCode(D88File& file) {
  static D88Record records[BLANK_TRACK_RECORDS];
  const int32_t count = file.ReadSectorRecords(0, records, BLANK_TRACK_RECORDS, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].c == 0 && records[i].h == 0 && records[i].r == 1) {
      return records[i].n <= MAX_READ_SIZE_CODE ? records[i].n : -1;
    }
  }
  return -1;
}

// How the disk's sectors read: whether any was read whole, and whether every
// one that was read holds a single byte value. Each ID is read as the reader
// finds it, so that a repeated ID counts once, as its first record.
struct SectorSurvey {
  int32_t sectors_read;
  int32_t lookups;
  bool all_uniform;
};

SectorSurvey SurveySectors(D88File& file) {
  static D88Record records[BLANK_TRACK_RECORDS];
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  SectorSurvey survey = {0, 0, true};
  for (int32_t track = 0; track < D88File::MAX_TRACKS && survey.all_uniform; ++track) {
    D88WalkEnd end = D88WalkEnd::NO_TRACK;
    const int32_t count = file.ReadSectorRecords(track, records, BLANK_TRACK_RECORDS, &end);
    if (end == D88WalkEnd::FULL) {
      survey.all_uniform = false;
      break;
    }
    for (int32_t i = 0; i < count && survey.all_uniform; ++i) {
      const FsSectorId id = {records[i].c, records[i].h, records[i].r, records[i].n};
      if (id.n > MAX_READ_SIZE_CODE) {
        continue;
      }
      // The reader looks a sector up on track index 2C+H; a record filed on
      // another track is not one the file systems could read.
      if (int32_t(id.c) * 2 + id.h != track) {
        continue;
      }
      if (++survey.lookups > BLANK_SURVEY_SECTORS) {
        // No real disk: whatever it holds, it is not blank.
        survey.all_uniform = false;
        break;
      }
      if (ReadFsSector(file, id, sector) != FsSectorRead::WHOLE) {
        continue;
      }
      ++survey.sectors_read;
      survey.all_uniform = IsUniform(sector, D88File::SECTOR_LENGTH_BASE << id.n);
    }
  }
  return survey;
}

// The boot sector C0 H0 R1, with the size code of its first record, as the
// disk's boot program "boot" (read as CUSTOM_BOOT reads it), when it holds
// code rather than one fill byte throughout; false and nothing changed
// otherwise. A record cut short still counts: its read says so.
bool FindBootSector(D88File& file, FsVolume& volume) {
  const int32_t n = BootSectorSizeCode(file);
  if (n < 0) {
    return false;
  }
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  const FsSectorId id = {0, 0, 1, n};
  const FsSectorRead how = ReadFsSector(file, id, sector);
  const int32_t length = D88File::SECTOR_LENGTH_BASE << n;
  if (how == FsSectorRead::MISSING || IsUniform(sector, length)) {
    return false;
  }
  volume.has_boot = true;
  ClearFsFile(volume.boot, FsKind::CUSTOM_BOOT);
  volume.boot.type = FsFileType::BOOT;
  volume.boot.size = length;
  volume.boot.first_cluster = 0;
  static const uint8_t NAME[] = {'b', 'o', 'o', 't'};
  SetFsFileName(volume.boot, NAME, int32_t(sizeof NAME), nullptr, 0);
  return true;
}

// blank, custom-boot or none, for a disk that holds no file system.
void DetectNoFileSystem(D88File& file, FsVolume& volume) {
  const SectorSurvey survey = SurveySectors(file);
  if (survey.sectors_read > 0 && survey.all_uniform) {
    volume.kind = FsKind::BLANK;
    return;
  }
  if (FindBootSector(file, volume)) {
    volume.kind = FsKind::CUSTOM_BOOT;
    volume.layout.size_code = BootSectorSizeCode(file);
    volume.layout.sector_size = int32_t(volume.boot.size);
    return;
  }
  volume.kind = FsKind::NONE;
}

// Whether the volume's disk boots from a sector of code at C0 H0 R1 that
// no file holds: the IPL of the NEC DISK BASICs, on a system disk (whose
// cluster 0 is reserved; elsewhere it is a cluster for files), and of
// F-BASIC, whose system tracks lie before its clusters.
bool BootsFromBootSector(const FsVolume& volume) {
  switch (volume.kind) {
    case FsKind::N88_2D:
    case FsKind::N88_2DD:
    case FsKind::N88_2HD:
    case FsKind::NEC_1D:
      return NecClusterReserved(volume, 0);
    case FsKind::F_BASIC_2D:
      return true;
    default:
      return false;
  }
}

// A boot sector, as one sector of the size its entry gives.
void ReadBootSector(D88File& file, const FsFile& entry, FsOutput& out) {
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  int32_t n = 0;
  while (n < MAX_READ_SIZE_CODE && (int64_t(D88File::SECTOR_LENGTH_BASE) << n) < entry.size) {
    ++n;
  }
  const FsSectorId id = {0, 0, 1, n};
  const FsSectorRead how = ReadFsSector(file, id, sector);
  if (how != FsSectorRead::WHOLE) {
    SetReadFault(out, MakeSectorFault(how, -1, 0, id));
    return;
  }
  Deliver(out, sector, D88File::SECTOR_LENGTH_BASE << n);
}

// An escaped byte: '%' and two upper-case hex digits.
constexpr int32_t ESCAPE_SIZE = 3;
constexpr int32_t NIBBLE_BITS = 4;
constexpr uint8_t LOW_NIBBLE = 0x0F;
// Control bytes: below the space, and DEL.
constexpr uint8_t FIRST_PRINTABLE = 0x20;
constexpr uint8_t DELETE = 0x7F;

// Writes `byte` as %XX.
int32_t PutEscape(char* out, int32_t at, int32_t size, uint8_t byte) {
  static const char HEX[] = "0123456789ABCDEF";
  if (at + ESCAPE_SIZE >= size) {
    return at;
  }
  out[at] = '%';
  out[at + 1] = HEX[byte >> NIBBLE_BITS];
  out[at + 2] = HEX[byte & LOW_NIBBLE];
  return at + ESCAPE_SIZE;
}

// Bytes that no file name may hold on any system the tools run on; the
// Windows ones are escaped everywhere, so that a listing and a copy are the
// same on every system. '%' starts an escape, so it is one too: a name that
// holds "%2F" stays apart from one that holds '/'.
bool IsForbiddenByte(uint8_t byte) {
  if (byte < FIRST_PRINTABLE || byte == DELETE) {
    return true;
  }
  switch (byte) {
    case '%':
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// Appends the UTF-8 of one code page 932 character, `length` bytes at
// `bytes`, when it fits whole.
int32_t PutDecoded(char* out, int32_t at, int32_t size, const uint8_t* bytes, int32_t length) {
  // A character is at most 2 bytes, and 4 bytes of UTF-8.
  char decoded[2 * UTF8_MAX_BYTES];
  const int32_t got = DecodeCp932(bytes, length, decoded, int32_t(sizeof decoded));
  if (at + got >= size) {
    return at;
  }
  std::memcpy(out + at, decoded, size_t(got));
  return at + got;
}

// Whether a name's code page 932 bytes are one of the names Windows gives
// its devices (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), with or without
// an extension: the part before the first '.', its trailing spaces
// stripped, compared regardless of case. Such a file cannot be made there;
// its first byte is escaped on every system, so that a copy lands on the
// same path everywhere. A ':' ends no stem here, since it is escaped
// itself; and past COM or LPT one byte makes a port, since the two bytes of
// a superscript's UTF-8 are two half-width kana in code page 932.
bool IsWindowsDeviceName(const uint8_t* name, int32_t length) {
  constexpr int32_t LONGEST_STEM = 4;  // COM1
  int32_t base = 0;
  while (base < length && name[base] != '.') {
    ++base;
  }
  while (base > 0 && name[base - 1] == ' ') {
    --base;
  }
  return base <= LONGEST_STEM &&
         IsWindowsDeviceStem(reinterpret_cast<const char*>(name), size_t(base));
}

// Where a name's trailing run of dots and spaces starts, which Windows
// strips from a file name: escaped, so that "A." and "A" stay two paths.
int32_t TrailingDotsStart(const uint8_t* name, int32_t length) {
  while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) {
    --length;
  }
  return length;
}

int32_t TrimmedLength(const uint8_t* bytes, int32_t length) {
  while (length > 0 && bytes[length - 1] == ' ') {
    --length;
  }
  return length;
}

// The clusters of a listed entry's chain, handed to `visit` in order up to
// its end or its fault: where its bytes (a FAT12 folder's entries
// included) lie. Nothing for an entry that has no chain of its own: a boot
// program, a Hu-BASIC subdirectory (listed, not followed), a folder that
// is a loop (its chain is one on its path).
void WalkFsChain(const FsVolume& volume, const FsFile& entry, FsClusterVisit visit, void* context) {
  for (int32_t i = 0; i < entry.fault_count; ++i) {
    if (entry.faults[i].code == FsFaultCode::DIRECTORY_LOOP) {
      return;
    }
  }
  switch (entry.reader) {
    case FsKind::FAT12:
    case FsKind::FAT12_HUMAN68K:
    case FsKind::FAT12_NOBPB:
      WalkFat12Chain(volume, entry.first_cluster, visit, context);
      return;
    case FsKind::N88_2D:
    case FsKind::N88_2DD:
    case FsKind::N88_2HD:
    case FsKind::NEC_1D:
      WalkNecFat8Chain(volume, entry.first_cluster, visit, context);
      return;
    case FsKind::HU_BASIC_2D:
      if (entry.type != FsFileType::DIRECTORY) {
        WalkHuBasicChain(volume, entry.first_cluster, visit, context);
      }
      return;
    case FsKind::F_BASIC_2D:
      WalkFBasicChain(volume, entry.first_cluster, visit, context);
      return;
    default:
      return;
  }
}

// Which listed file first took each cluster, as the cross-link search
// walks the chains.
struct CrossLinkSearch {
  FsVolume* volume;
  int32_t file;
  int32_t owner[FS_MAX_CLUSTERS];
};

CrossLinkSearch cross_links;

// One cluster of file `search.file`'s chain. A chain that reaches a
// cluster another file took goes on as that file's does, each cluster
// linking to one next: the two are named once, at the first they share,
// and the walk of this one ends there.
bool ClaimCluster(void* context, int32_t cluster) {
  CrossLinkSearch& search = *static_cast<CrossLinkSearch*>(context);
  if (cluster < 0 || cluster >= FS_MAX_CLUSTERS) {
    return false;
  }
  const int32_t owner = search.owner[cluster];
  if (owner < 0) {
    search.owner[cluster] = search.file;
    return true;
  }
  if (owner != search.file) {
    FsVolume& volume = *search.volume;
    AddFileFault(volume.files[search.file], MakeFault(FsFaultCode::CROSS_LINKED, cluster, owner));
    AddFileFault(volume.files[owner], MakeFault(FsFaultCode::CROSS_LINKED, cluster, search.file));
  }
  return false;
}

// Names each pair of listed files whose chains share a cluster. Each
// cluster is walked once, by the first file that reaches it.
void FindCrossLinks(FsVolume& volume) {
  CrossLinkSearch& search = cross_links;
  search.volume = &volume;
  for (int32_t& owner : search.owner) {
    owner = -1;
  }
  for (int32_t i = 0; i < volume.file_count; ++i) {
    search.file = i;
    WalkFsChain(volume, volume.files[i], ClaimCluster, &search);
  }
}

}  // namespace

// --- The detection table and the dispatch ---

FsKind d88file_1_3::DetectFileSystem(D88File& file, FsVolume& volume) {
  ForgetTrackCopy();
  ClearVolume(volume);
  if (file.GetCurrentDisk() < 0) {
    return volume.kind;
  }
  FindX1Ipl(file, volume);
  for (const FsKind kind : FS_DETECTION_ORDER) {
    ResetForDetection(volume);
    bool found = false;
    switch (kind) {
      case FsKind::FAT12:
        found = DetectFat12(file, volume);
        break;
      case FsKind::FAT12_HUMAN68K:
      case FsKind::FAT12_NOBPB:
        // One detection with FAT12: the boot sector says which.
        break;
      case FsKind::N88_2D:
      case FsKind::N88_2DD:
      case FsKind::N88_2HD:
      case FsKind::NEC_1D:
        found = DetectNecFat8(file, kind, volume);
        break;
      case FsKind::HU_BASIC_2D:
        found = DetectHuBasic(file, volume);
        break;
      case FsKind::F_BASIC_2D:
        found = DetectFBasic(file, volume);
        break;
      case FsKind::X1_IPL:
        found = volume.has_boot && volume.boot.reader == FsKind::X1_IPL;
        if (found) {
          volume.kind = FsKind::X1_IPL;
        }
        break;
      case FsKind::BLANK:
      case FsKind::CUSTOM_BOOT:
      case FsKind::NONE:
        DetectNoFileSystem(file, volume);
        found = true;
        break;
    }
    if (found) {
      break;
    }
  }
  if (!volume.has_boot && BootsFromBootSector(volume)) {
    FindBootSector(file, volume);
  }
  return volume.kind;
}

void d88file_1_3::ListFileSystem(D88File& file, FsVolume& volume) {
  ForgetTrackCopy();
  volume.file_count = 0;
  volume.files_dropped = 0;
  volume.deleted_count = 0;
  volume.has_label = false;
  volume.label[0] = '\0';
  volume.free_bytes = -1;
  entries_past_disk_bound = 0;
  switch (volume.kind) {
    case FsKind::FAT12:
    case FsKind::FAT12_HUMAN68K:
    case FsKind::FAT12_NOBPB:
      ListFat12(file, volume);
      break;
    case FsKind::N88_2D:
    case FsKind::N88_2DD:
    case FsKind::N88_2HD:
    case FsKind::NEC_1D:
      ListNecFat8(file, volume);
      break;
    case FsKind::HU_BASIC_2D:
      ListHuBasic(file, volume);
      break;
    case FsKind::F_BASIC_2D:
      ListFBasic(file, volume);
      break;
    case FsKind::X1_IPL:
      // The IPL program is the disk's one file, not a boot program apart.
      if (volume.has_boot) {
        volume.files[0] = volume.boot;
        volume.file_count = 1;
        volume.has_boot = false;
      }
      break;
    case FsKind::BLANK:
    case FsKind::CUSTOM_BOOT:
    case FsKind::NONE:
      break;
  }
  if (entries_past_disk_bound > 0) {
    AddBoundFault(volume, MakeFault(FsFaultCode::TOO_MANY_ENTRIES, -1, entries_past_disk_bound));
  }
  FindCrossLinks(volume);
}

namespace {

// Whether the file's size is what its chain holds (the 8-bit BASICs keep no
// byte count but Hu-BASIC's BIN and BAS files), rather than a count recorded
// in its entry that a broken chain may still cover.
bool SizeIsTheChains(const FsFile& entry) {
  switch (entry.reader) {
    case FsKind::N88_2D:
    case FsKind::N88_2DD:
    case FsKind::N88_2HD:
    case FsKind::NEC_1D:
    case FsKind::F_BASIC_2D:
      return true;
    case FsKind::HU_BASIC_2D:
      return entry.type == FsFileType::ASCII;
    default:
      return false;
  }
}

}  // namespace

FsReadResult d88file_1_3::ReadFsFile(D88File& file, const FsVolume& volume, const FsFile& entry,
                                     int64_t limit, FsWriteFunction write, void* context) {
  ForgetTrackCopy();
  FsOutput out = {};
  out.write = write;
  out.context = context;
  out.limit = limit < 0 || limit > entry.size ? entry.size : limit;
  if (out.limit < 0) {
    out.limit = 0;
  }
  if (out.limit > 0) {
    switch (entry.reader) {
      case FsKind::FAT12:
      case FsKind::FAT12_HUMAN68K:
      case FsKind::FAT12_NOBPB:
        ReadFat12(file, volume, entry, out);
        break;
      case FsKind::N88_2D:
      case FsKind::N88_2DD:
      case FsKind::N88_2HD:
      case FsKind::NEC_1D:
        ReadNecFat8(file, volume, entry, out);
        break;
      case FsKind::HU_BASIC_2D:
        ReadHuBasic(file, volume, entry, out);
        break;
      case FsKind::F_BASIC_2D:
        ReadFBasic(file, volume, entry, out);
        break;
      case FsKind::X1_IPL:
        ReadX1Ipl(file, volume, entry, out);
        break;
      case FsKind::CUSTOM_BOOT:
        ReadBootSector(file, entry, out);
        break;
      case FsKind::BLANK:
      case FsKind::NONE:
        break;
    }
  }
  FsReadResult result = {};
  result.bytes = out.written;
  result.stopped = out.stopped;
  result.has_fault = out.has_fault;
  result.fault = out.fault;
  result.whole = !out.has_fault && !out.stopped && out.written == out.limit;
  if (result.whole && entry.size == 0 && SizeIsTheChains(entry)) {
    // Nothing to read, but a chain that breaks at its first cluster or a
    // sector lost there is why there is nothing: the file did not read whole.
    for (int32_t i = 0; i < entry.fault_count; ++i) {
      if (int32_t(entry.faults[i].code) <= int32_t(FsFaultCode::SECTOR_SHORT)) {
        result.whole = false;
        result.has_fault = true;
        result.fault = entry.faults[i];
        break;
      }
    }
  }
  if (!result.whole && !result.has_fault && !out.stopped) {
    // The file system's read ended early without saying why: the bytes it
    // has are fewer than the size says.
    result.has_fault = true;
    result.fault = MakeSizeFault(FsFaultCode::SIZE_PAST_CHAIN, entry.size);
  }
  return result;
}

namespace {

struct BufferSink {
  uint8_t* buffer;
  int32_t size;
  int32_t used;
};

bool WriteToBuffer(void* context, const uint8_t* bytes, int32_t length) {
  BufferSink& sink = *static_cast<BufferSink*>(context);
  const int32_t room = sink.size - sink.used;
  const int32_t take = length < room ? length : room;
  if (take > 0) {
    std::memcpy(sink.buffer + sink.used, bytes, size_t(take));
    sink.used += take;
  }
  return take == length;
}

}  // namespace

FsReadResult d88file_1_3::ReadFsFileToBuffer(D88File& file, const FsVolume& volume,
                                             const FsFile& entry, int64_t limit, uint8_t* buffer,
                                             int32_t size) {
  BufferSink sink = {};
  sink.buffer = buffer;  // written through the sink
  sink.size = size < 0 || buffer == nullptr ? 0 : size;
  int64_t wanted = limit < 0 || limit > entry.size ? entry.size : limit;
  const bool too_long = wanted > sink.size;
  if (too_long) {
    wanted = sink.size;
  }
  FsReadResult result = ReadFsFile(file, volume, entry, wanted, WriteToBuffer, &sink);
  if (too_long && result.whole) {
    // As far as the buffer holds: the rest of the file was not read.
    result.whole = false;
    result.stopped = true;
  }
  return result;
}

int32_t FormatFilePath(const FsFile* files, int32_t count, int32_t index, char* out, int32_t size) {
  if (size > 0) {
    out[0] = '\0';
  }
  if (index < 0 || index >= count || size <= 0) {
    return -1;
  }
  // The chain of parents, root first; bounded by the depth a listing keeps.
  int32_t chain[FS_MAX_DEPTH + 2];
  int32_t depth = 0;
  for (int32_t at = index; at >= 0 && depth < FS_MAX_DEPTH + 2; at = files[at].parent) {
    if (at >= count) {
      return -1;
    }
    chain[depth++] = at;
  }
  int32_t length = 0;
  for (int32_t i = depth - 1; i >= 0; --i) {
    const char* name = files[chain[i]].name;
    const int32_t name_length = int32_t(strnlen(name, FS_NAME_SIZE));
    const int32_t needed = name_length + (i < depth - 1 ? 1 : 0);
    if (length + needed >= size) {
      out[0] = '\0';
      return -1;
    }
    if (i < depth - 1) {
      out[length++] = '/';
    }
    std::memcpy(out + length, name, size_t(name_length));
    length += name_length;
  }
  out[length] = '\0';
  return length;
}

int32_t d88file_1_3::FormatFsPath(const FsVolume& volume, int32_t index, char* out, int32_t size) {
  const int32_t count = volume.file_count < FS_MAX_FILES ? volume.file_count : FS_MAX_FILES;
  return FormatFilePath(volume.files, count, index, out, size);
}

const char* FsKindName(FsKind kind) {
  switch (kind) {
    case FsKind::FAT12:
      return "fat12";
    case FsKind::FAT12_HUMAN68K:
      return "fat12-human68k";
    case FsKind::FAT12_NOBPB:
      return "fat12-nobpb";
    case FsKind::N88_2D:
      return "n88-2d";
    case FsKind::N88_2DD:
      return "n88-2dd";
    case FsKind::N88_2HD:
      return "n88-2hd";
    case FsKind::NEC_1D:
      return "nec-1d";
    case FsKind::HU_BASIC_2D:
      return "hu-basic-2d";
    case FsKind::F_BASIC_2D:
      return "f-basic-2d";
    case FsKind::X1_IPL:
      return "x1-ipl";
    case FsKind::BLANK:
      return "blank";
    case FsKind::CUSTOM_BOOT:
      return "custom-boot";
    case FsKind::NONE:
      return "none";
  }
  return "?";
}

const char* FsFileTypeName(FsFileType type) {
  switch (type) {
    case FsFileType::PLAIN:
      return "file";
    case FsFileType::DIRECTORY:
      return "directory";
    case FsFileType::BASIC:
      return "basic";
    case FsFileType::ASCII:
      return "ascii";
    case FsFileType::MACHINE:
      return "machine";
    case FsFileType::DATA:
      return "data";
    case FsFileType::BOOT:
      return "boot";
    case FsFileType::VOLUME:
      return "volume";
  }
  return "?";
}

const char* FsFaultName(FsFaultCode code) {
  switch (code) {
    case FsFaultCode::CHAIN_LOOP:
      return "chain-loop";
    case FsFaultCode::CHAIN_OUT_OF_RANGE:
      return "chain-out-of-range";
    case FsFaultCode::CHAIN_FREE:
      return "chain-free";
    case FsFaultCode::CHAIN_RESERVED:
      return "chain-reserved";
    case FsFaultCode::CHAIN_BAD:
      return "chain-bad";
    case FsFaultCode::SECTOR_MISSING:
      return "sector-missing";
    case FsFaultCode::SECTOR_SHORT:
      return "sector-short";
    case FsFaultCode::SIZE_PAST_CHAIN:
      return "size-past-chain";
    case FsFaultCode::CHAIN_PAST_SIZE:
      return "chain-past-size";
    case FsFaultCode::EOF_SECTORS_MISMATCH:
      return "eof-sectors-mismatch";
    case FsFaultCode::AFTER_UNUSED_ENTRY:
      return "after-unused-entry";
    case FsFaultCode::DIRECTORY_LOOP:
      return "directory-loop";
    case FsFaultCode::DIRECTORY_TOO_DEEP:
      return "directory-too-deep";
    case FsFaultCode::FAT_COPIES_DIFFER:
      return "fat-copies-differ";
    case FsFaultCode::TOO_MANY_FILES:
      return "too-many-files";
    case FsFaultCode::FAULTS_DROPPED:
      return "faults-dropped";
    case FsFaultCode::LISTING_BOUND:
      return "listing-bound";
    case FsFaultCode::TOO_MANY_ENTRIES:
      return "too-many-entries";
    case FsFaultCode::CROSS_LINKED:
      return "cross-linked";
  }
  return "?";
}

const char* FsAttributeName(uint32_t bit) {
  switch (bit) {
    case FS_READ_ONLY:
      return "read-only";
    case FS_HIDDEN:
      return "hidden";
    case FS_SYSTEM:
      return "system";
    case FS_ARCHIVE:
      return "archive";
    case FS_WRITE_PROTECTED:
      return "write-protected";
    case FS_ENCRYPTED:
      return "encrypted";
    case FS_VERIFY:
      return "verify";
    case FS_RANDOM_ACCESS:
      return "random-access";
    case FS_PASSWORD:
      return "password";
    default:
      return "?";
  }
}

// --- Helpers the file systems share ---

bool Deliver(FsOutput& out, const uint8_t* bytes, int64_t length) {
  if (out.stopped || out.has_fault) {
    return false;
  }
  const int64_t room = out.limit - out.written;
  const int64_t take = length < room ? length : room;
  if (take > 0) {
    if (!out.write(out.context, bytes, int32_t(take))) {
      out.stopped = true;
      return false;
    }
    out.written += take;
  }
  return out.written < out.limit;
}

void SetReadFault(FsOutput& out, const FsFault& fault) {
  if (!out.has_fault) {
    out.has_fault = true;
    out.fault = fault;
  }
}

FsSectorRead ReadFsSector(D88File& file, const FsSectorId& id, uint8_t* buffer) {
  if (id.n < 0 || id.n > MAX_READ_SIZE_CODE || id.c < 0 || id.h < 0) {
    return FsSectorRead::MISSING;
  }
  const int32_t length = D88File::SECTOR_LENGTH_BASE << id.n;
  std::memset(buffer, 0, size_t(length));
  const int32_t track = id.c * 2 + id.h;
  if (track >= D88File::MAX_TRACKS) {
    return FsSectorRead::MISSING;
  }
  const int32_t got = track_copy.ReadSector(file, track, id.c, id.h, id.r, id.n, buffer, length);
  if (got == length) {
    return FsSectorRead::WHOLE;
  }
  if (got > 0) {
    return FsSectorRead::SHORT;
  }
  // A record of length 0 and no record read alike through ReadSector: both
  // give nothing, and a file loses the sector either way.
  return FsSectorRead::MISSING;
}

bool IsUniform(const uint8_t* bytes, int32_t length) {
  for (int32_t i = 1; i < length; ++i) {
    if (bytes[i] != bytes[0]) {
      return false;
    }
  }
  return true;
}

FsSectorId LogicalSectorId(const FsLayout& layout, int32_t sector) {
  FsSectorId id = {-1, -1, -1, layout.size_code};
  if (sector < 0 || layout.sectors_per_track <= 0 || layout.heads <= 0) {
    return id;
  }
  const int32_t track = sector / layout.sectors_per_track;
  id.c = track / layout.heads;
  id.h = track % layout.heads;
  id.r = sector % layout.sectors_per_track + 1;
  return id;
}

FsFault MakeFault(FsFaultCode code, int32_t cluster, int32_t value) {
  FsFault fault = {};
  fault.code = code;
  fault.cluster = cluster;
  fault.value = value;
  return fault;
}

FsFault MakeSizeFault(FsFaultCode code, int64_t size) {
  // Every size a file system records fits 32 bits (FAT12's is a u32).
  return MakeFault(code, -1, int32_t(uint32_t(uint64_t(size))));
}

FsFault MakeSectorFault(FsSectorRead how, int32_t cluster, int32_t sector, const FsSectorId& id) {
  FsFault fault = MakeFault(
      how == FsSectorRead::SHORT ? FsFaultCode::SECTOR_SHORT : FsFaultCode::SECTOR_MISSING, cluster,
      sector);
  fault.c = uint8_t(id.c);
  fault.h = uint8_t(id.h);
  fault.r = uint8_t(id.r);
  fault.n = uint8_t(id.n);
  return fault;
}

void AddFileFault(FsFile& entry, const FsFault& fault) {
  if (entry.fault_count < FS_FILE_FAULTS) {
    entry.faults[entry.fault_count++] = fault;
    return;
  }
  ++entry.faults_dropped;
}

void AddVolumeFault(FsVolume& volume, const FsFault& fault) {
  if (volume.fault_count < FS_VOLUME_FAULTS) {
    volume.faults[volume.fault_count++] = fault;
    return;
  }
  ++volume.faults_dropped;
}

void AddBoundFault(FsVolume& volume, const FsFault& fault) {
  if (volume.fault_count < FS_VOLUME_FAULTS) {
    volume.faults[volume.fault_count++] = fault;
    return;
  }
  // The last kept fault gives way, unless it names a bound too.
  FsFault& last = volume.faults[FS_VOLUME_FAULTS - 1];
  ++volume.faults_dropped;
  if (last.code != FsFaultCode::TOO_MANY_ENTRIES && last.code != FsFaultCode::LISTING_BOUND) {
    last = fault;
  }
}

void ClearFsFile(FsFile& entry, FsKind reader) {
  std::memset(&entry, 0, sizeof entry);
  entry.reader = reader;
  entry.parent = -1;
  entry.type = FsFileType::PLAIN;
  entry.logical_size = -1;
  entry.load_address = -1;
  entry.exec_address = -1;
  entry.end_address = -1;
  entry.date = {-1, -1, -1, -1, -1, -1};
  entry.first_cluster = -1;
}

FsFile* AddFsFile(FsVolume& volume) {
  if (volume.file_count >= FS_MAX_FILES) {
    ++volume.files_dropped;
    ++entries_past_disk_bound;
    return nullptr;
  }
  FsFile& entry = volume.files[volume.file_count++];
  ClearFsFile(entry, volume.kind);
  return &entry;
}

namespace {

// The component's bytes: name, ".", extension, trailing spaces stripped.
int32_t JoinName(const uint8_t* name, int32_t name_length, const uint8_t* ext, int32_t ext_length,
                 uint8_t (&joined)[FS_RAW_NAME_SIZE + 1]) {
  int32_t length = TrimmedLength(name, name_length);
  if (length > 0) {
    std::memcpy(joined, name, size_t(length));
  }
  const int32_t ext_kept = TrimmedLength(ext, ext_length);
  if (ext_kept > 0) {
    joined[length++] = '.';
    std::memcpy(joined + length, ext, size_t(ext_kept));
    length += ext_kept;
  }
  return length;
}

// Writes the joined name into entry.name by the path rule; see
// SetFsFileName.
void WritePathName(FsFile& entry, const uint8_t* joined, int32_t joined_length, uint8_t first_raw) {
  char* out = entry.name;
  const int32_t size = FS_NAME_SIZE;
  int32_t at = 0;
  entry.escaped = false;
  if (joined_length == 0) {
    // An empty name as its first raw byte (a space, mostly).
    at = PutEscape(out, at, size, first_raw);
    entry.escaped = true;
    out[at] = '\0';
    return;
  }
  // The trailing dots and spaces are escaped, "." and ".." (the folder
  // itself and its parent) whole; so is a device name's first byte.
  const int32_t trailing = TrailingDotsStart(joined, joined_length);
  const bool device = IsWindowsDeviceName(joined, joined_length);
  // Character by character: a byte that starts no character, or a pair
  // that the table maps to nothing, is kept as %XX rather than decoded to
  // U+FFFD, so that two such names stay two paths.
  const char* text = reinterpret_cast<const char*>(joined);
  const char* end = text + joined_length;
  for (const char* p = text; p < end;) {
    const NameChar c = NextNameChar(p, end);
    const int32_t length = c.bytes < 1 ? 1 : c.bytes;
    const int32_t offset = int32_t(p - text);
    const bool keep_bytes = c.kind == NameCharKind::BAD_BYTE || c.kind == NameCharKind::UNMAPPED ||
                            (c.kind == NameCharKind::ASCII && IsForbiddenByte(uint8_t(*p))) ||
                            offset >= trailing || (device && offset == 0);
    if (keep_bytes) {
      for (int32_t i = 0; i < length; ++i) {
        at = PutEscape(out, at, size, uint8_t(p[i]));
      }
      entry.escaped = true;
    } else {
      at = PutDecoded(out, at, size, reinterpret_cast<const uint8_t*>(p), length);
    }
    p += length;
  }
  out[at] = '\0';
}

}  // namespace

void SetFsFileName(FsFile& entry, const uint8_t* name, int32_t name_length, const uint8_t* ext,
                   int32_t ext_length) {
  name_length = name == nullptr || name_length < 0 ? 0 : name_length;
  ext_length = ext == nullptr || ext_length < 0 ? 0 : ext_length;
  name_length = name_length > FS_RAW_NAME_SIZE ? FS_RAW_NAME_SIZE : name_length;
  ext_length =
      ext_length > FS_RAW_NAME_SIZE - name_length ? FS_RAW_NAME_SIZE - name_length : ext_length;
  if (name_length > 0) {
    std::memcpy(entry.raw_name, name, size_t(name_length));
  }
  if (ext_length > 0) {
    std::memcpy(entry.raw_name + name_length, ext, size_t(ext_length));
  }
  entry.raw_name_length = name_length + ext_length;
  entry.raw_ext_length = ext_length;
  uint8_t joined[FS_RAW_NAME_SIZE + 1];
  const int32_t joined_length = JoinName(name, name_length, ext, ext_length, joined);
  WritePathName(entry, joined, joined_length, name_length > 0 ? name[0] : uint8_t(' '));
}

int64_t FreeClusterBytes(const FsVolume& volume, int32_t free_value, int32_t first_cluster) {
  const int32_t count = volume.layout.cluster_count < volume.fat_entries
                            ? volume.layout.cluster_count
                            : volume.fat_entries;
  int64_t free_clusters = 0;
  for (int32_t cluster = first_cluster < 0 ? 0 : first_cluster;
       cluster < count && cluster < FS_MAX_CLUSTERS; ++cluster) {
    free_clusters += volume.fat[cluster] == free_value ? 1 : 0;
  }
  return free_clusters * volume.layout.sectors_per_cluster * volume.layout.sector_size;
}

void ClearClusterSet(FsClusterSet& set) {
  std::memset(set.bits, 0, sizeof set.bits);
}

bool InsertCluster(FsClusterSet& set, int32_t cluster) {
  if (cluster < 0 || cluster >= FS_MAX_CLUSTERS) {
    return false;
  }
  const uint8_t mask = uint8_t(1U << (cluster & 7));
  uint8_t& slot = set.bits[cluster >> 3];
  if ((slot & mask) != 0) {
    return false;
  }
  slot = uint8_t(slot | mask);
  return true;
}
