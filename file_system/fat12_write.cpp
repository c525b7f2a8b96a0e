// FAT12 writes: files put onto a disk, files and empty folders removed,
// folders made, on the volumes fat12.cpp reads (fat12, fat12-human68k,
// fat12-nobpb). The map of the volume, the FAT and the directory entry is
// at the head of fat12.cpp; what a writer adds:
//
// - Every write first reads the whole state it relies on from the image:
//   every FAT copy (they must agree, entry for entry, and every sector of
//   each must be writable), the table (no chain may loop), and the whole
//   directory tree, which says which clusters a file or folder names. A
//   cluster is taken only when its FAT entry is free and nothing names it
//   (a broken chain that runs into a free entry keeps it), and only when its
//   sectors can be written; the lowest such clusters first, as DOS takes
//   them.
// - A name is stored as DOS stores it: code page 932, ASCII letters in
//   upper case, 8 + 3 bytes space padded (Human68k: 18 + 3, bytes 8.. of
//   the name at 0x0C, NUL padded), a leading 0xE5 written 0x05. A name is
//   looked up by the name `d88fs ls` shows, or by its stored form with
//   ASCII case folded.
// - A new entry takes the directory's first slot that is deleted (0xE5) or
//   unused (0x00); a full subdirectory grows by one zeroed cluster.
// - A file's clusters hold its bytes, the last one padded with 0x00.
// - Order (each write is in memory, saved whole afterwards, but a disk must
//   read sound after each step): the data and any new directory cluster,
//   then the FAT copies, then the directory entry; on removal the entry
//   first (0xE5, with the long-name pieces in front of it), then the chain
//   set free in every copy. Only the sectors whose bytes change are written.
// - A chain is given back only when every cluster of it is named once: by
//   the entry or by the cluster before it. A chain that another file
//   shares is refused, as is a folder that still holds entries.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cp932.h"
#include "file_system_parts.h"
#include "fs_write_parts.h"
#include "little_endian.h"

namespace {

constexpr int32_t ENTRY_SIZE = 32;
constexpr int32_t ENTRY_NAME = 0x00;
constexpr int32_t NAME_SIZE = 8;
constexpr int32_t ENTRY_EXT = 0x08;
constexpr int32_t EXT_SIZE = 3;
constexpr int32_t ENTRY_ATTRIBUTE = 0x0B;
constexpr int32_t ENTRY_NAME_MORE = 0x0C;  // Human68k: the name's bytes 8..17
constexpr int32_t NAME_MORE_SIZE = 10;
constexpr int32_t HUMAN68K_NAME_SIZE = NAME_SIZE + NAME_MORE_SIZE;
constexpr int32_t ENTRY_TIME = 0x16;
constexpr int32_t ENTRY_DATE = 0x18;
constexpr int32_t ENTRY_CLUSTER = 0x1A;
constexpr int32_t ENTRY_SIZE_FIELD = 0x1C;

constexpr uint8_t NAME_END = 0x00;
constexpr uint8_t NAME_DELETED = 0xE5;
constexpr uint8_t NAME_E5 = 0x05;
constexpr uint8_t NAME_PAD = ' ';
constexpr uint8_t ASCII_DELETE = 0x7F;

constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

constexpr int32_t FAT_FREE = 0x000;
constexpr int32_t FAT_BAD_ONE = 0x001;
constexpr int32_t FAT_RESERVED_FIRST = 0xFF0;
constexpr int32_t FAT_END_FIRST = 0xFF8;
constexpr int32_t FAT_END = 0xFFF;
constexpr int32_t FIRST_CLUSTER = 2;
constexpr int32_t LOW_NIBBLE = 0x0F;
constexpr int32_t HIGH_NIBBLE = 0xF0;
constexpr int32_t NIBBLE_BITS = 4;
constexpr int32_t BYTE_BITS = 8;

constexpr int32_t MAX_FAT_COPIES = 4;
constexpr int32_t MAX_SIZE_CODE = 3;  // the reader's boot sectors: N 0..3
constexpr int32_t MAX_SECTOR_SIZE = D88File::SECTOR_LENGTH_BASE << MAX_SIZE_CODE;
constexpr int32_t MAX_FAT_BYTES = FS_MAX_CLUSTERS * 3 / 2;
constexpr int32_t FAT_BUFFER_SIZE = MAX_FAT_BYTES + MAX_SECTOR_SIZE;
// The directory sectors a walk over the tree reads at most, as the listing
// reads them.
constexpr int32_t DIRECTORY_SECTOR_BUDGET = 16384;
// Long-name pieces in front of an entry: 20 make the longest name.
constexpr int32_t MAX_LONG_NAME_RUN = 32;
// "FAT copy N", N of any int32_t.
constexpr int32_t COPY_NAME_SIZE = 24;

// DOS dates: 1980-01-01 to 2107-12-31, two seconds a step.
constexpr int32_t DOS_EPOCH_YEAR = 1980;
constexpr int32_t DOS_LAST_YEAR = 2107;
constexpr int32_t DATE_YEAR_SHIFT = 9;
constexpr int32_t DATE_MONTH_SHIFT = 5;
constexpr int32_t TIME_HOUR_SHIFT = 11;
constexpr int32_t TIME_MINUTE_SHIFT = 5;
constexpr int32_t MONTHS = 12;
constexpr int32_t LAST_DAY = 31;
constexpr int32_t LAST_HOUR = 23;
constexpr int32_t LAST_MINUTE = 59;
constexpr int32_t LAST_SECOND = 59;
constexpr int32_t LAST_EVEN_SECOND = 58;

// A directory slot: the logical sector and the entry within it.
struct Slot {
  int32_t sector;
  int32_t index;
};

// A name as it is stored: name bytes (8, or 18 on Human68k) and extension,
// without padding, ASCII letters in upper case, a leading 0xE5 as itself.
struct ShortName {
  uint8_t name[HUMAN68K_NAME_SIZE];
  int32_t name_length;
  uint8_t ext[EXT_SIZE];
  int32_t ext_length;
};

// A directory: the root (first_cluster 0) or a folder's chain.
struct Directory {
  int32_t first_cluster;
  int32_t depth;  // 0 for the root
};

// What one look through a directory found.
struct DirectoryScan {
  bool found;
  Slot slot;
  uint8_t entry[ENTRY_SIZE];
  Slot long_name[MAX_LONG_NAME_RUN];
  int32_t long_name_count;
  bool has_free;
  Slot free_slot;
  int32_t listed;        // entries the reader lists, . and .. left out
  int32_t last_cluster;  // a folder's last cluster; -1 for the root
  bool chain_ended;      // a folder's chain ends with its end mark
  // The live long-name pieces just before the slot being looked at.
  Slot run[MAX_LONG_NAME_RUN];
  int32_t run_count;
};

// The walk over one directory's sectors: the root's, or a folder's chain.
struct DirectoryWalk {
  int32_t first_cluster;
  int32_t cluster;
  int32_t sector;  // within the root, or within the cluster
  bool faulted;    // a folder's chain ended at a fault, not at its end mark
  FsClusterSet visited;
};

// Everything a write works with, static.
struct Fat12State {
  FsImage* image;
  FsKind kind;
  FsLayout layout;
  bool human68k;
  int32_t fat_sectors;  // sectors of a copy that hold the entries
  // Each copy as read, and as the write leaves it.
  uint8_t fat_before[MAX_FAT_COPIES][FAT_BUFFER_SIZE];
  uint8_t fat[MAX_FAT_COPIES][FAT_BUFFER_SIZE];
  // How many things name each cluster: a link from another cluster, a
  // directory entry's first cluster; 2 stands for two or more.
  uint8_t claims[FS_MAX_CLUSTERS];
  int32_t directory_sectors_read;
  DirectoryWalk levels[FS_MAX_DEPTH + 1];
  uint8_t level_sectors[FS_MAX_DEPTH + 1][MAX_SECTOR_SIZE];
  int32_t level_entries[FS_MAX_DEPTH + 1];
  bool level_ended[FS_MAX_DEPTH + 1];
  int32_t path_clusters[FS_MAX_DEPTH + 1];
  DirectoryScan scan;
  FsFile name_entry;  // for the name the reader shows
  uint8_t sector[MAX_SECTOR_SIZE];
  uint8_t zeros[MAX_SECTOR_SIZE];
  int32_t chain[FS_MAX_CLUSTERS];
  int32_t chain_length;
  int32_t allocated[FS_MAX_CLUSTERS];
  int32_t allocated_count;
  char message[FS_WRITE_MESSAGE_SIZE];
};

Fat12State state;

FsWriteResult Ok() {
  return MakeWriteResult(FsWriteStatus::OK, "");
}

FsWriteResult Refuse(FsWriteStatus status) {
  return MakeWriteResult(status, state.message);
}

bool IsOk(const FsWriteResult& result) {
  return result.status == FsWriteStatus::OK;
}

// --- The FAT ------------------------------------------------------------

int32_t FatEntry(const uint8_t* fat, int32_t cluster) {
  const int32_t at = cluster + cluster / 2;
  if ((cluster & 1) == 0) {
    return int32_t(fat[at]) | (int32_t(fat[at + 1] & LOW_NIBBLE) << BYTE_BITS);
  }
  return (int32_t(fat[at]) >> NIBBLE_BITS) | (int32_t(fat[at + 1]) << NIBBLE_BITS);
}

void SetFatEntry(uint8_t* fat, int32_t cluster, int32_t value) {
  const int32_t at = cluster + cluster / 2;
  if ((cluster & 1) == 0) {
    fat[at] = uint8_t(value);
    fat[at + 1] = uint8_t((fat[at + 1] & HIGH_NIBBLE) | ((value >> BYTE_BITS) & LOW_NIBBLE));
    return;
  }
  fat[at] = uint8_t((fat[at] & LOW_NIBBLE) | ((value & LOW_NIBBLE) << NIBBLE_BITS));
  fat[at + 1] = uint8_t(value >> NIBBLE_BITS);
}

// Entry `cluster` as the write sees it now (the first copy).
int32_t Fat(int32_t cluster) {
  return FatEntry(state.fat[0], cluster);
}

void SetFat(int32_t cluster, int32_t value) {
  for (int32_t copy = 0; copy < state.layout.fat_copies; ++copy) {
    SetFatEntry(state.fat[copy], cluster, value);
  }
}

bool IsLink(int32_t value) {
  return value >= FIRST_CLUSTER && value < state.layout.cluster_count;
}

void Claim(int32_t cluster) {
  if (cluster >= FIRST_CLUSTER && cluster < state.layout.cluster_count &&
      state.claims[cluster] < 2) {
    ++state.claims[cluster];
  }
}

int32_t ClusterSector(int32_t cluster) {
  return state.layout.first_data_sector +
         (cluster - FIRST_CLUSTER) * state.layout.sectors_per_cluster;
}

FsSectorId SectorId(int32_t logical) {
  return LogicalSectorId(state.layout, logical);
}

bool SectorWritable(int32_t logical) {
  return state.image->CanWrite(SectorId(logical));
}

bool ClusterWritable(int32_t cluster) {
  const int32_t base = ClusterSector(cluster);
  for (int32_t s = 0; s < state.layout.sectors_per_cluster; ++s) {
    if (!SectorWritable(base + s)) {
      return false;
    }
  }
  return true;
}

// Names a sector that cannot be written, in `state.message`.
FsWriteResult SectorRefusal(const char* what, int32_t logical) {
  const FsSectorId id = SectorId(logical);
  (void)std::snprintf(state.message, sizeof state.message,
                      "%s: sector %d (C%d H%d R%d) is not whole in its record and cannot be "
                      "written",
                      what, logical, id.c, id.h, id.r);
  return Refuse(FsWriteStatus::SECTOR_UNWRITABLE);
}

// Reads every FAT copy's sectors that hold entries; each must be whole and
// writable, and the copies must agree in every entry.
FsWriteResult ReadFats() {
  const FsLayout& layout = state.layout;
  const int32_t needed = (layout.cluster_count * 3 + 1) / 2;
  int32_t sectors = (needed + layout.sector_size - 1) / layout.sector_size;
  if (sectors > layout.fat_sectors) {
    sectors = layout.fat_sectors;
  }
  state.fat_sectors = sectors;
  for (int32_t copy = 0; copy < layout.fat_copies; ++copy) {
    std::memset(state.fat_before[copy], 0, FAT_BUFFER_SIZE);
    for (int32_t s = 0; s < sectors; ++s) {
      const int32_t logical = layout.fat_sector + copy * layout.fat_sectors + s;
      uint8_t* at = state.fat_before[copy] + ptrdiff_t(s) * layout.sector_size;
      if (state.image->ReadSector(SectorId(logical), at) != FsSectorRead::WHOLE ||
          !SectorWritable(logical)) {
        char what[COPY_NAME_SIZE];
        (void)std::snprintf(what, sizeof what, "FAT copy %d", copy + 1);
        return SectorRefusal(what, logical);
      }
    }
    std::memcpy(state.fat[copy], state.fat_before[copy], FAT_BUFFER_SIZE);
  }
  for (int32_t copy = 1; copy < layout.fat_copies; ++copy) {
    int32_t differ = 0;
    int32_t first = -1;
    for (int32_t k = 0; k < layout.cluster_count; ++k) {
      if (FatEntry(state.fat[0], k) != FatEntry(state.fat[copy], k)) {
        first = first < 0 ? k : first;
        ++differ;
      }
    }
    if (differ > 0) {
      (void)std::snprintf(state.message, sizeof state.message,
                          "the disk reads with %s: FAT copy %d differs from the first in %d "
                          "entries, the first at cluster %d",
                          FsFaultName(FsFaultCode::FAT_COPIES_DIFFER), copy + 1, differ, first);
      return Refuse(FsWriteStatus::VOLUME_FAULT);
    }
  }
  return Ok();
}

// Refuses a table in which a chain comes back to itself; counts the links
// into each cluster.
FsWriteResult CheckTable() {
  const int32_t count = state.layout.cluster_count;
  // 0 not yet seen, 1 on the walk now, 2 known to end.
  static uint8_t seen[FS_MAX_CLUSTERS];
  std::memset(seen, 0, sizeof seen);
  std::memset(state.claims, 0, sizeof state.claims);
  for (int32_t k = FIRST_CLUSTER; k < count; ++k) {
    if (IsLink(Fat(k))) {
      Claim(Fat(k));
    }
  }
  for (int32_t start = FIRST_CLUSTER; start < count; ++start) {
    int32_t k = start;
    // Each cluster is on one walk at most: the walk is bounded by count.
    while (seen[k] == 0) {
      seen[k] = 1;
      const int32_t next = Fat(k);
      if (!IsLink(next)) {
        break;
      }
      if (seen[next] == 1) {
        (void)std::snprintf(state.message, sizeof state.message,
                            "the disk reads with %s: the FAT's chain through cluster %d comes "
                            "back to cluster %d",
                            FsFaultName(FsFaultCode::CHAIN_LOOP), k, next);
        return Refuse(FsWriteStatus::VOLUME_FAULT);
      }
      k = next;
    }
    for (k = start; seen[k] == 1; k = IsLink(Fat(k)) ? Fat(k) : k) {
      seen[k] = 2;
    }
  }
  return Ok();
}

// Writes the FAT sectors whose bytes the write changed, in every copy.
void WriteFats() {
  const FsLayout& layout = state.layout;
  for (int32_t copy = 0; copy < layout.fat_copies; ++copy) {
    for (int32_t s = 0; s < state.fat_sectors; ++s) {
      const ptrdiff_t at = ptrdiff_t(s) * layout.sector_size;
      if (std::memcmp(state.fat[copy] + at, state.fat_before[copy] + at,
                      size_t(layout.sector_size)) == 0) {
        continue;
      }
      const int32_t logical = layout.fat_sector + copy * layout.fat_sectors + s;
      (void)state.image->WriteSector(SectorId(logical), state.fat[copy] + at);
      std::memcpy(state.fat_before[copy] + at, state.fat[copy] + at, size_t(layout.sector_size));
    }
  }
}

// --- Directories --------------------------------------------------------

void StartWalk(DirectoryWalk& walk, int32_t first_cluster) {
  walk.first_cluster = first_cluster;
  walk.cluster = first_cluster;
  walk.sector = 0;
  walk.faulted = false;
  ClearClusterSet(walk.visited);
  if (first_cluster != 0) {
    (void)InsertCluster(walk.visited, first_cluster);
  }
}

// The next logical sector of the directory, or -1 at its end; a folder's
// chain is followed as the reader follows it.
int32_t NextDirectorySector(DirectoryWalk& walk) {
  const FsLayout& layout = state.layout;
  if (walk.first_cluster == 0) {
    const int32_t root_sectors = layout.first_data_sector - layout.root_sector;
    return walk.sector < root_sectors ? layout.root_sector + walk.sector++ : -1;
  }
  if (walk.sector >= layout.sectors_per_cluster) {
    const int32_t value = Fat(walk.cluster);
    if (value >= FAT_END_FIRST) {
      return -1;
    }
    if (!IsLink(value) || !InsertCluster(walk.visited, value)) {
      walk.faulted = true;
      return -1;
    }
    walk.cluster = value;
    walk.sector = 0;
  }
  return ClusterSector(walk.cluster) + walk.sector++;
}

// Reads a directory sector into `buffer`; refuses one that is not whole.
FsWriteResult ReadDirectorySector(int32_t logical, uint8_t* buffer) {
  if (++state.directory_sectors_read > DIRECTORY_SECTOR_BUDGET) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "the disk reads with %s: its folders hold more than %d sectors",
                        FsFaultName(FsFaultCode::LISTING_BOUND), DIRECTORY_SECTOR_BUDGET);
    return Refuse(FsWriteStatus::VOLUME_FAULT);
  }
  const FsSectorRead how = state.image->ReadSector(SectorId(logical), buffer);
  if (how != FsSectorRead::WHOLE) {
    const FsSectorId id = SectorId(logical);
    (void)std::snprintf(
        state.message, sizeof state.message,
        "the disk reads with %s: folder sector %d (C%d H%d R%d) cannot be read whole",
        FsFaultName(how == FsSectorRead::SHORT ? FsFaultCode::SECTOR_SHORT
                                               : FsFaultCode::SECTOR_MISSING),
        logical, id.c, id.h, id.r);
    return Refuse(FsWriteStatus::VOLUME_FAULT);
  }
  return Ok();
}

bool IsDotEntry(const uint8_t* entry) {
  static const uint8_t DOT[NAME_SIZE + EXT_SIZE] = {'.', ' ', ' ', ' ', ' ', ' ',
                                                    ' ', ' ', ' ', ' ', ' '};
  static const uint8_t DOTDOT[NAME_SIZE + EXT_SIZE] = {'.', '.', ' ', ' ', ' ', ' ',
                                                       ' ', ' ', ' ', ' ', ' '};
  return std::memcmp(entry, DOT, sizeof DOT) == 0 || std::memcmp(entry, DOTDOT, sizeof DOTDOT) == 0;
}

bool IsUniform(const uint8_t* entry) {
  for (int32_t i = 1; i < ENTRY_SIZE; ++i) {
    if (entry[i] != entry[0]) {
      return false;
    }
  }
  return true;
}

// Whether the reader lists the entry (fat12.cpp's rule): not the end mark
// (which sets `ended`), a long-name piece, a deleted entry, a formatter's
// fill past the end, the volume label, or a folder's . and ..
bool IsListed(const uint8_t* entry, int32_t depth, bool* ended) {
  const uint8_t first = entry[ENTRY_NAME];
  const uint8_t attribute = entry[ENTRY_ATTRIBUTE];
  if (first == NAME_END) {
    *ended = true;
    return false;
  }
  if ((attribute & ATTR_LONG_NAME) == ATTR_LONG_NAME || first == NAME_DELETED) {
    return false;
  }
  if (*ended && IsUniform(entry)) {
    return false;
  }
  if ((attribute & ATTR_VOLUME) != 0 && (attribute & ATTR_DIRECTORY) == 0) {
    return false;
  }
  return depth == 0 || !IsDotEntry(entry);
}

bool IsFolder(const uint8_t* entry) {
  return (entry[ENTRY_ATTRIBUTE] & ATTR_DIRECTORY) != 0;
}

int32_t FirstCluster(const uint8_t* entry) {
  return ReadLe16(entry + ENTRY_CLUSTER);
}

// Whether a folder whose first cluster is `first` is followed below a path
// whose folders start at state.path_clusters[0..depth] (the reader's rule).
bool Followed(int32_t first, int32_t depth) {
  if (first < FIRST_CLUSTER || first >= state.layout.cluster_count || depth >= FS_MAX_DEPTH) {
    return false;
  }
  for (int32_t i = 0; i <= depth; ++i) {
    if (state.path_clusters[i] == first) {
      return false;
    }
  }
  return true;
}

// Walks the whole tree as the reader lists it, depth first, and counts each
// listed entry's first cluster in the claims.
FsWriteResult ClaimTree() {
  int32_t depth = 0;
  state.directory_sectors_read = 0;
  StartWalk(state.levels[0], 0);
  state.level_entries[0] = -1;
  state.level_ended[0] = false;
  state.path_clusters[0] = 0;
  const int32_t per_sector = state.layout.sector_size / ENTRY_SIZE;
  while (depth >= 0) {
    DirectoryWalk& walk = state.levels[depth];
    uint8_t* sector = state.level_sectors[depth];
    if (state.level_entries[depth] < 0 || state.level_entries[depth] >= per_sector) {
      const int32_t logical = NextDirectorySector(walk);
      if (logical < 0) {
        --depth;
        continue;
      }
      const FsWriteResult read = ReadDirectorySector(logical, sector);
      if (!IsOk(read)) {
        return read;
      }
      state.level_entries[depth] = 0;
    }
    const uint8_t* entry = sector + ptrdiff_t(state.level_entries[depth]) * ENTRY_SIZE;
    ++state.level_entries[depth];
    if (!IsListed(entry, depth, &state.level_ended[depth])) {
      continue;
    }
    const int32_t first = FirstCluster(entry);
    Claim(first);
    if (IsFolder(entry) && Followed(first, depth)) {
      ++depth;
      StartWalk(state.levels[depth], first);
      state.level_entries[depth] = -1;
      state.level_ended[depth] = false;
      state.path_clusters[depth] = first;
    }
  }
  return Ok();
}

// --- Names --------------------------------------------------------------

bool IsAsciiLower(uint8_t byte) {
  return byte >= 'a' && byte <= 'z';
}

uint8_t AsciiUpper(uint8_t byte) {
  return IsAsciiLower(byte) ? uint8_t(byte - 'a' + 'A') : byte;
}

// Upper-cases the ASCII letters of a code page 932 text, never a trail
// byte.
void UpperCase(uint8_t* text, int32_t length) {
  const char* begin = reinterpret_cast<const char*>(text);
  int32_t at = 0;
  while (at < length) {
    const NameChar next = NextNameChar(begin + at, begin + length);
    if (next.kind == NameCharKind::ASCII) {
      text[at] = AsciiUpper(text[at]);
    }
    at += next.bytes;
  }
}

// The bytes DOS keeps out of a name, besides controls and space.
bool IsForbidden(uint8_t byte) {
  return std::strchr("\"*+,./:;<=>?[\\]|", byte) != nullptr && byte != 0;
}

// Checks a part of a name (code page 932): every character one a name may
// hold. Refuses in state.message with the rule.
bool CheckNameChars(const uint8_t* text, int32_t length) {
  const char* begin = reinterpret_cast<const char*>(text);
  int32_t at = 0;
  const char* kind = FsKindName(state.kind);
  while (at < length) {
    const NameChar next = NextNameChar(begin + at, begin + length);
    if (next.kind == NameCharKind::ASCII) {
      const uint8_t byte = text[at];
      if (byte < NAME_PAD || byte == ASCII_DELETE) {
        (void)std::snprintf(state.message, sizeof state.message,
                            "%s names hold no control characters", kind);
        return false;
      }
      if (byte == NAME_PAD) {
        (void)std::snprintf(state.message, sizeof state.message, "%s names hold no spaces", kind);
        return false;
      }
      if (IsForbidden(byte)) {
        (void)std::snprintf(state.message, sizeof state.message, "%s names hold no '%c'", kind,
                            char(byte));
        return false;
      }
    } else if (next.kind != NameCharKind::KANA && next.kind != NameCharKind::DOUBLE) {
      (void)std::snprintf(state.message, sizeof state.message,
                          "%s names hold code page 932 characters only", kind);
      return false;
    }
    at += next.bytes;
  }
  return true;
}

// The stored form of the UTF-8 name `text`; false, with the rule it breaks
// in state.message, for a name the file system cannot hold.
bool MakeShortName(const char* text, ShortName& out) {
  const char* kind = FsKindName(state.kind);
  const int32_t name_limit = state.human68k ? HUMAN68K_NAME_SIZE : NAME_SIZE;
  const size_t text_length = std::strlen(text);
  if (text_length == 0) {
    (void)std::snprintf(state.message, sizeof state.message, "a name is needed");
    return false;
  }
  uint8_t encoded[FS_NAME_SIZE];
  const int32_t length =
      text_length >= sizeof encoded
          ? -2
          : EncodeCp932(text, int32_t(text_length), encoded, int32_t(sizeof encoded));
  if (length == -1) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "%s names are code page 932: the name is not UTF-8, or holds a "
                        "character code page 932 lacks",
                        kind);
    return false;
  }
  const uint8_t* dot =
      length > 0 ? static_cast<const uint8_t*>(std::memchr(encoded, '.', size_t(length))) : nullptr;
  if (length > 0 && dot != nullptr &&
      std::memchr(dot + 1, '.', size_t(encoded + length - dot - 1)) != nullptr) {
    (void)std::snprintf(state.message, sizeof state.message, "%s names hold one '.' at most", kind);
    return false;
  }
  const int32_t base_length = length < 0       ? INT32_MAX
                              : dot != nullptr ? int32_t(dot - encoded)
                                               : length;
  const int32_t ext_length = dot != nullptr ? int32_t(length - base_length - 1) : 0;
  if (base_length == 0) {
    (void)std::snprintf(state.message, sizeof state.message, "%s names have a name before the '.'",
                        kind);
    return false;
  }
  if (base_length > name_limit || ext_length > EXT_SIZE) {
    (void)std::snprintf(state.message, sizeof state.message, "%s names are at most %d + %d bytes",
                        kind, name_limit, EXT_SIZE);
    return false;
  }
  if (dot != nullptr && ext_length == 0) {
    (void)std::snprintf(state.message, sizeof state.message, "%s names do not end in '.'", kind);
    return false;
  }
  if (!CheckNameChars(encoded, base_length) ||
      !CheckNameChars(encoded + base_length + 1, ext_length)) {
    return false;
  }
  std::memcpy(out.name, encoded, size_t(base_length));
  out.name_length = base_length;
  std::memcpy(out.ext, encoded + base_length + 1, size_t(ext_length));
  out.ext_length = ext_length;
  UpperCase(out.name, out.name_length);
  UpperCase(out.ext, out.ext_length);
  return true;
}

// An entry's stored name in the same form: padding stripped, a leading
// 0x05 as 0xE5, ASCII letters upper-cased.
void EntryShortName(const uint8_t* entry, ShortName& out) {
  std::memcpy(out.name, entry + ENTRY_NAME, NAME_SIZE);
  int32_t length = NAME_SIZE;
  if (state.human68k) {
    const uint8_t* more = entry + ENTRY_NAME_MORE;
    while (length - NAME_SIZE < NAME_MORE_SIZE && more[length - NAME_SIZE] != 0) {
      out.name[length] = more[length - NAME_SIZE];
      ++length;
    }
  }
  if (out.name[0] == NAME_E5) {
    out.name[0] = NAME_DELETED;
  }
  while (length > 0 && out.name[length - 1] == NAME_PAD) {
    --length;
  }
  out.name_length = length;
  std::memcpy(out.ext, entry + ENTRY_EXT, EXT_SIZE);
  int32_t ext_length = EXT_SIZE;
  while (ext_length > 0 && out.ext[ext_length - 1] == NAME_PAD) {
    --ext_length;
  }
  out.ext_length = ext_length;
  UpperCase(out.name, out.name_length);
  UpperCase(out.ext, out.ext_length);
}

bool SameShortName(const ShortName& a, const ShortName& b) {
  return a.name_length == b.name_length && a.ext_length == b.ext_length &&
         std::memcmp(a.name, b.name, size_t(a.name_length)) == 0 &&
         std::memcmp(a.ext, b.ext, size_t(a.ext_length)) == 0;
}

// The name the reader shows for an entry (its path component).
const char* ShownName(const uint8_t* entry) {
  uint8_t name[HUMAN68K_NAME_SIZE];
  std::memcpy(name, entry + ENTRY_NAME, NAME_SIZE);
  if (name[0] == NAME_E5) {
    name[0] = NAME_DELETED;
  }
  int32_t length = NAME_SIZE;
  if (state.human68k) {
    const uint8_t* more = entry + ENTRY_NAME_MORE;
    while (length - NAME_SIZE < NAME_MORE_SIZE && more[length - NAME_SIZE] != 0) {
      name[length] = more[length - NAME_SIZE];
      ++length;
    }
  }
  ClearFsFile(state.name_entry, state.kind);
  SetFsFileName(state.name_entry, name, length, entry + ENTRY_EXT, EXT_SIZE);
  return state.name_entry.name;
}

// A path component to look for: the name as shown, and its stored form
// when it has one.
struct Wanted {
  const char* shown;
  int32_t shown_length;
  bool has_short;
  ShortName short_name;
};

bool Matches(const uint8_t* entry, const Wanted& wanted) {
  if (wanted.has_short) {
    ShortName stored;
    EntryShortName(entry, stored);
    if (SameShortName(stored, wanted.short_name)) {
      return true;
    }
  }
  const char* shown = ShownName(entry);
  return std::strlen(shown) == size_t(wanted.shown_length) &&
         std::memcmp(shown, wanted.shown, size_t(wanted.shown_length)) == 0;
}

// --- Looking through a directory ----------------------------------------

// One slot of a directory being looked through: the first free slot, the
// long-name pieces in front of an entry, the entries listed and the one
// wanted.
void ScanSlot(const uint8_t* entry, const Slot& slot, int32_t depth, const Wanted* wanted,
              bool* ended) {
  DirectoryScan& scan = state.scan;
  const uint8_t first = entry[ENTRY_NAME];
  const bool unused = first == NAME_END || first == NAME_DELETED;
  if (!scan.has_free && unused) {
    scan.has_free = true;
    scan.free_slot = slot;
  }
  const bool long_name = !unused && (entry[ENTRY_ATTRIBUTE] & ATTR_LONG_NAME) == ATTR_LONG_NAME;
  if (!IsListed(entry, depth, ended)) {
    if (!long_name) {
      scan.run_count = 0;
    } else if (scan.run_count < MAX_LONG_NAME_RUN) {
      scan.run[scan.run_count++] = slot;
    }
    return;
  }
  ++scan.listed;
  if (wanted != nullptr && !scan.found && Matches(entry, *wanted)) {
    scan.found = true;
    scan.slot = slot;
    std::memcpy(scan.entry, entry, ENTRY_SIZE);
    std::memcpy(scan.long_name, scan.run, sizeof scan.run);
    scan.long_name_count = scan.run_count;
  }
  scan.run_count = 0;
}

// Looks through `directory` for `wanted` (null: none) and its first free
// slot, counting the entries it lists.
FsWriteResult ScanDirectory(const Directory& directory, const Wanted* wanted) {
  DirectoryScan& scan = state.scan;
  std::memset(&scan, 0, sizeof scan);
  state.directory_sectors_read = 0;
  scan.last_cluster = directory.first_cluster == 0 ? -1 : directory.first_cluster;
  DirectoryWalk& walk = state.levels[0];
  StartWalk(walk, directory.first_cluster);
  const int32_t per_sector = state.layout.sector_size / ENTRY_SIZE;
  bool ended = false;
  for (int32_t logical = NextDirectorySector(walk); logical >= 0;
       logical = NextDirectorySector(walk)) {
    if (directory.first_cluster != 0) {
      scan.last_cluster = walk.cluster;
    }
    const FsWriteResult read = ReadDirectorySector(logical, state.sector);
    if (!IsOk(read)) {
      return read;
    }
    for (int32_t i = 0; i < per_sector; ++i) {
      const Slot slot = {logical, i};
      ScanSlot(state.sector + ptrdiff_t(i) * ENTRY_SIZE, slot, directory.depth, wanted, &ended);
    }
  }
  // A folder grows only after a chain that ends with its end mark.
  scan.chain_ended = directory.first_cluster != 0 && !walk.faulted;
  return Ok();
}

// Splits off the next '/'-separated component of `*path`.
bool NextComponent(const char** path, const char** begin, int32_t* length) {
  const char* at = *path;
  while (*at == '/') {
    ++at;
  }
  if (*at == '\0') {
    *path = at;
    return false;
  }
  const char* end = at;
  while (*end != '\0' && *end != '/') {
    ++end;
  }
  *begin = at;
  *length = int32_t(end - at);
  *path = end;
  return true;
}

// The component as a name to look for.
void MakeWanted(const char* begin, int32_t length, Wanted& wanted) {
  wanted.shown = begin;
  wanted.shown_length = length;
  char text[FS_MAX_PATH_SIZE];
  const int32_t take = length < int32_t(sizeof text) - 1 ? length : int32_t(sizeof text) - 1;
  std::memcpy(text, begin, size_t(take));
  text[take] = '\0';
  char keep[FS_WRITE_MESSAGE_SIZE];
  std::memcpy(keep, state.message, sizeof keep);
  wanted.has_short = MakeShortName(text, wanted.short_name);
  std::memcpy(state.message, keep, sizeof keep);
}

// Whether the chain from `first` belongs to one entry alone; collects it in
// state.chain, up to its end or its first fault.
FsWriteResult CollectOwnChain(int32_t first, const char* name) {
  state.chain_length = 0;
  if (first == 0) {
    return Ok();
  }
  static FsClusterSet visited;
  ClearClusterSet(visited);
  int32_t cluster = first;
  while (IsLink(cluster) && InsertCluster(visited, cluster)) {
    if (state.claims[cluster] > 1) {
      (void)std::snprintf(state.message, sizeof state.message,
                          "%s shares cluster %d with another file or folder", name, cluster);
      return Refuse(FsWriteStatus::VOLUME_FAULT);
    }
    state.chain[state.chain_length++] = cluster;
    cluster = Fat(cluster);
  }
  return Ok();
}

// Follows `path` ("" or null: the root) down to a folder.
FsWriteResult FindDirectory(const char* path, Directory& directory) {
  directory.first_cluster = 0;
  directory.depth = 0;
  state.path_clusters[0] = 0;
  const char* rest = path != nullptr ? path : "";
  const char* begin = nullptr;
  int32_t length = 0;
  while (NextComponent(&rest, &begin, &length)) {
    Wanted wanted;
    MakeWanted(begin, length, wanted);
    const FsWriteResult scanned = ScanDirectory(directory, &wanted);
    if (!IsOk(scanned)) {
      return scanned;
    }
    const int32_t shown = int32_t(rest - path);
    if (!state.scan.found) {
      (void)std::snprintf(state.message, sizeof state.message, "no folder %.*s", shown, path);
      return Refuse(FsWriteStatus::NOT_FOUND);
    }
    if (!IsFolder(state.scan.entry)) {
      (void)std::snprintf(state.message, sizeof state.message, "%.*s is not a folder", shown, path);
      return Refuse(FsWriteStatus::NOT_FOUND);
    }
    const int32_t first = FirstCluster(state.scan.entry);
    if (directory.depth >= FS_MAX_DEPTH) {
      (void)std::snprintf(state.message, sizeof state.message,
                          "the disk reads with %s: %.*s lies below %d folders",
                          FsFaultName(FsFaultCode::DIRECTORY_TOO_DEEP), shown, path, FS_MAX_DEPTH);
      return Refuse(FsWriteStatus::VOLUME_FAULT);
    }
    if (!Followed(first, directory.depth)) {
      const bool loop =
          first == 0 || (first >= FIRST_CLUSTER && first < state.layout.cluster_count);
      (void)std::snprintf(
          state.message, sizeof state.message, "the disk reads with %s: %.*s",
          FsFaultName(loop ? FsFaultCode::DIRECTORY_LOOP : FsFaultCode::CHAIN_OUT_OF_RANGE), shown,
          path);
      return Refuse(FsWriteStatus::VOLUME_FAULT);
    }
    ++directory.depth;
    directory.first_cluster = first;
    state.path_clusters[directory.depth] = first;
  }
  // An entry written into a folder must not land in another file's bytes.
  char name[FS_WRITE_MESSAGE_SIZE];
  (void)std::snprintf(name, sizeof name, "the folder %s", path != nullptr ? path : "");
  return CollectOwnChain(directory.first_cluster, name);
}

// Splits `path` into its folder and its last component.
bool SplitPath(const char* path, char* folder, int32_t folder_size, const char** last) {
  size_t end = std::strlen(path);
  while (end > 0 && path[end - 1] == '/') {
    --end;
  }
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') {
    --start;
  }
  if (start == end || start >= size_t(folder_size)) {
    return false;
  }
  std::memcpy(folder, path, start);
  folder[start] = '\0';
  *last = path + start;
  return true;
}

// --- Writing ------------------------------------------------------------

// Sets free the clusters of state.chain whose entries are a link or an
// end; marks of bad or reserved clusters stay.
void FreeChain() {
  for (int32_t i = 0; i < state.chain_length; ++i) {
    const int32_t cluster = state.chain[i];
    const int32_t value = Fat(cluster);
    if (value == FAT_FREE || value == FAT_BAD_ONE ||
        (value >= FAT_RESERVED_FIRST && value < FAT_END_FIRST)) {
      continue;
    }
    SetFat(cluster, FAT_FREE);
    state.claims[cluster] = 0;
  }
}

// Takes `count` clusters, the lowest free ones nothing names whose sectors
// can be written, into state.allocated (appended). A write takes its
// clusters in ascending order: each call goes on past the last one taken.
bool Allocate(int32_t count) {
  const int32_t start =
      state.allocated_count > 0 ? state.allocated[state.allocated_count - 1] + 1 : FIRST_CLUSTER;
  for (int32_t k = start; k < state.layout.cluster_count && count > 0; ++k) {
    if (Fat(k) != FAT_FREE || state.claims[k] != 0 || !ClusterWritable(k)) {
      continue;
    }
    state.allocated[state.allocated_count++] = k;
    --count;
  }
  return count == 0;
}

int32_t FreeClusters() {
  int32_t free = 0;
  for (int32_t k = FIRST_CLUSTER; k < state.layout.cluster_count; ++k) {
    free += Fat(k) == FAT_FREE && state.claims[k] == 0 ? 1 : 0;
  }
  return free;
}

// Links state.allocated[from .. from + count - 1] into one chain.
void LinkClusters(int32_t from, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t cluster = state.allocated[from + i];
    SetFat(cluster, i + 1 < count ? state.allocated[from + i + 1] : FAT_END);
  }
}

void WriteCluster(int32_t cluster, const uint8_t* bytes, int64_t length) {
  const int32_t size = state.layout.sector_size;
  const int32_t base = ClusterSector(cluster);
  for (int32_t s = 0; s < state.layout.sectors_per_cluster; ++s) {
    const int64_t at = int64_t(s) * size;
    const uint8_t* data = state.zeros;
    if (at < length) {
      const int64_t take = length - at < size ? length - at : size;
      std::memset(state.sector, 0, size_t(size));
      std::memcpy(state.sector, bytes + at, size_t(take));
      data = state.sector;
    }
    (void)state.image->WriteSector(SectorId(base + s), data);
  }
}

// Writes `entry` (32 bytes) into `slot`, or marks the slot deleted when
// `entry` is null.
void WriteSlot(const Slot& slot, const uint8_t* entry) {
  (void)state.image->ReadSector(SectorId(slot.sector), state.sector);
  uint8_t* at = state.sector + ptrdiff_t(slot.index) * ENTRY_SIZE;
  if (entry != nullptr) {
    std::memcpy(at, entry, ENTRY_SIZE);
  } else {
    at[ENTRY_NAME] = NAME_DELETED;
  }
  (void)state.image->WriteSector(SectorId(slot.sector), state.sector);
}

void DosDateTime(const FsDate& date, int32_t* dos_date, int32_t* dos_time) {
  *dos_date = 0;
  *dos_time = 0;
  if (date.year < 0 || date.month < 1 || date.month > MONTHS || date.day < 1 ||
      date.day > LAST_DAY) {
    return;
  }
  int32_t year = date.year;
  int32_t month = int32_t{date.month};
  int32_t day = int32_t{date.day};
  int32_t hour = int32_t{date.hour};
  int32_t minute = int32_t{date.minute};
  int32_t second = int32_t{date.second};
  hour = hour >= 0 && hour <= LAST_HOUR ? hour : 0;
  minute = minute >= 0 && minute <= LAST_MINUTE ? minute : 0;
  second = second >= 0 && second <= LAST_SECOND ? second : 0;
  if (year < DOS_EPOCH_YEAR) {
    year = DOS_EPOCH_YEAR;
    month = 1;
    day = 1;
    hour = 0;
    minute = 0;
    second = 0;
  } else if (year > DOS_LAST_YEAR) {
    year = DOS_LAST_YEAR;
    month = MONTHS;
    day = LAST_DAY;
    hour = LAST_HOUR;
    minute = LAST_MINUTE;
    second = LAST_EVEN_SECOND;
  }
  *dos_date = (year - DOS_EPOCH_YEAR) << DATE_YEAR_SHIFT | month << DATE_MONTH_SHIFT | day;
  *dos_time = hour << TIME_HOUR_SHIFT | minute << TIME_MINUTE_SHIFT | second / 2;
}

// A directory entry for `name`.
void MakeEntry(const ShortName& name, uint8_t attribute, int32_t first_cluster, uint32_t size,
               const FsDate& date, uint8_t* entry) {
  std::memset(entry, 0, ENTRY_SIZE);
  std::memset(entry + ENTRY_NAME, NAME_PAD, NAME_SIZE);
  std::memset(entry + ENTRY_EXT, NAME_PAD, EXT_SIZE);
  const int32_t head = name.name_length < NAME_SIZE ? name.name_length : NAME_SIZE;
  std::memcpy(entry + ENTRY_NAME, name.name, size_t(head));
  if (name.name_length > NAME_SIZE) {
    std::memcpy(entry + ENTRY_NAME_MORE, name.name + NAME_SIZE, size_t(name.name_length - head));
  }
  std::memcpy(entry + ENTRY_EXT, name.ext, size_t(name.ext_length));
  if (entry[ENTRY_NAME] == NAME_DELETED) {
    entry[ENTRY_NAME] = NAME_E5;
  }
  entry[ENTRY_ATTRIBUTE] = attribute;
  int32_t dos_date = 0;
  int32_t dos_time = 0;
  DosDateTime(date, &dos_date, &dos_time);
  WriteLe16(entry + ENTRY_TIME, dos_time);
  WriteLe16(entry + ENTRY_DATE, dos_date);
  WriteLe16(entry + ENTRY_CLUSTER, first_cluster);
  WriteLe32(entry + ENTRY_SIZE_FIELD, int32_t(size));
}

// Reads what every write relies on: the layout, the FAT copies, the table
// and the tree.
FsWriteResult Begin(FsImage& image, const FsVolume& volume) {
  state.image = &image;
  state.kind = volume.kind;
  state.layout = volume.layout;
  state.human68k = volume.kind == FsKind::FAT12_HUMAN68K;
  state.directory_sectors_read = 0;
  state.allocated_count = 0;
  state.chain_length = 0;
  state.message[0] = '\0';
  std::memset(state.zeros, 0, sizeof state.zeros);
  const FsLayout& layout = state.layout;
  const bool sane =
      image.loaded() && layout.size_code >= 0 && layout.size_code <= MAX_SIZE_CODE &&
      layout.sector_size == (D88File::SECTOR_LENGTH_BASE << layout.size_code) &&
      layout.sectors_per_cluster >= 1 && layout.sectors_per_track >= 1 && layout.heads >= 1 &&
      layout.fat_copies >= 1 && layout.fat_copies <= MAX_FAT_COPIES && layout.fat_sectors >= 1 &&
      layout.cluster_count > FIRST_CLUSTER && layout.cluster_count <= FS_MAX_CLUSTERS &&
      layout.fat_sector >= 0 && layout.root_sector >= layout.fat_sector &&
      layout.first_data_sector >= layout.root_sector;
  if (!sane) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "no FAT12 volume to write on");
  }
  FsWriteResult result = ReadFats();
  if (IsOk(result)) {
    result = CheckTable();
  }
  if (IsOk(result)) {
    result = ClaimTree();
  }
  return result;
}

// Finds room for one more entry in `directory` (scanned last): a free slot,
// or a cluster that grows the folder, taken first. Sets `slot`, and
// `grown` when a cluster was taken.
FsWriteResult FindSlot(const Directory& directory, Slot* slot, bool* grown) {
  const DirectoryScan& scan = state.scan;
  *grown = false;
  if (scan.has_free) {
    *slot = scan.free_slot;
    return Ok();
  }
  if (directory.first_cluster == 0) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "no room: the root folder's %d entries are all in use",
                        state.layout.root_entries);
    return Refuse(FsWriteStatus::NO_ROOM);
  }
  if (!scan.chain_ended) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "the folder is full and its chain does not end with an end mark: it "
                        "cannot grow");
    return Refuse(FsWriteStatus::VOLUME_FAULT);
  }
  if (!Allocate(1)) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "no room: the folder is full and the disk has no free cluster for it");
    return Refuse(FsWriteStatus::NO_ROOM);
  }
  *grown = true;
  slot->sector = ClusterSector(state.allocated[0]);
  slot->index = 0;
  return Ok();
}

// Whether every slot a write changes lies in a sector that can be written.
FsWriteResult CheckSlots(const Slot& slot, const DirectoryScan* removed) {
  if (!SectorWritable(slot.sector)) {
    return SectorRefusal("the folder", slot.sector);
  }
  if (removed != nullptr) {
    for (int32_t i = 0; i < removed->long_name_count; ++i) {
      if (!SectorWritable(removed->long_name[i].sector)) {
        return SectorRefusal("the folder", removed->long_name[i].sector);
      }
    }
  }
  return Ok();
}

// Grows a folder by state.allocated[0]: a zeroed cluster linked after its
// last one (the data, written first; the FAT with the others).
void GrowFolder(int32_t last_cluster) {
  WriteCluster(state.allocated[0], nullptr, 0);
  SetFat(last_cluster, state.allocated[0]);
  SetFat(state.allocated[0], FAT_END);
}

// Where a file put under the name `scan` looked for goes: the entry of a
// file of that name when it is replaced (its chain set free in the FAT
// copies held), or a free slot. Refused for a name taken.
FsWriteResult PlaceFile(const Directory& directory, const DirectoryScan& scan, bool replace,
                        Slot* slot, bool* grown) {
  *grown = false;
  if (!scan.found) {
    const FsWriteResult result = FindSlot(directory, slot, grown);
    return IsOk(result) ? CheckSlots(*slot, nullptr) : result;
  }
  if (IsFolder(scan.entry)) {
    (void)std::snprintf(state.message, sizeof state.message, "a folder of that name is there");
    return Refuse(FsWriteStatus::NAME_TAKEN);
  }
  if (!replace) {
    (void)std::snprintf(state.message, sizeof state.message, "a file of that name is there");
    return Refuse(FsWriteStatus::NAME_TAKEN);
  }
  FsWriteResult result = CollectOwnChain(FirstCluster(scan.entry), "the file it replaces");
  if (!IsOk(result)) {
    return result;
  }
  *slot = scan.slot;
  result = CheckSlots(*slot, &scan);
  if (IsOk(result)) {
    FreeChain();
  }
  return result;
}

}  // namespace

FsWriteResult PutFat12(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                       const uint8_t* data, int64_t size) {
  if (size < 0) {
    return MakeWriteResult(FsWriteStatus::BAD_ARGUMENT, "a size below 0");
  }
  FsWriteResult result = Begin(image, volume);
  if (!IsOk(result)) {
    return result;
  }
  const char* text = request.name != nullptr ? request.name : "";
  ShortName name;
  if (!MakeShortName(text, name)) {
    return Refuse(FsWriteStatus::NAME_INVALID);
  }
  if (size > int64_t(UINT32_MAX)) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "%s files are at most 4294967295 bytes", FsKindName(state.kind));
    return Refuse(FsWriteStatus::TOO_LARGE);
  }
  Directory directory;
  result = FindDirectory(request.directory, directory);
  if (!IsOk(result)) {
    return result;
  }
  const Wanted wanted = {text, int32_t(std::strlen(text)), true, name};
  result = ScanDirectory(directory, &wanted);
  if (!IsOk(result)) {
    return result;
  }
  const DirectoryScan scan = state.scan;
  Slot slot = {};
  bool grown = false;
  result = PlaceFile(directory, scan, request.replace, &slot, &grown);
  if (!IsOk(result)) {
    return result;
  }
  const int64_t cluster_bytes =
      int64_t(state.layout.sectors_per_cluster) * state.layout.sector_size;
  const int64_t needed = (size + cluster_bytes - 1) / cluster_bytes;
  const int32_t from = state.allocated_count;
  if (needed > state.layout.cluster_count || !Allocate(int32_t(needed))) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "no room: it needs %lld clusters of %lld bytes and the disk has %d free",
                        static_cast<long long>(needed), static_cast<long long>(cluster_bytes),
                        FreeClusters() - from);
    return Refuse(FsWriteStatus::NO_ROOM);
  }
  // Data first: a folder's new cluster and the file's, then the FAT, then
  // the entry.
  if (grown) {
    GrowFolder(scan.last_cluster);
  }
  for (int32_t i = 0; i < int32_t(needed); ++i) {
    const int64_t at = int64_t(i) * cluster_bytes;
    WriteCluster(state.allocated[from + i], data + at, size - at);
  }
  LinkClusters(from, int32_t(needed));
  WriteFats();
  uint8_t entry[ENTRY_SIZE];
  MakeEntry(name, ATTR_ARCHIVE, needed > 0 ? state.allocated[from] : 0, uint32_t(size),
            request.date, entry);
  WriteSlot(slot, entry);
  for (int32_t i = 0; scan.found && i < scan.long_name_count; ++i) {
    WriteSlot(scan.long_name[i], nullptr);
  }
  return Ok();
}

FsWriteResult RemoveFat12(FsImage& image, const FsVolume& volume, const char* path) {
  FsWriteResult result = Begin(image, volume);
  if (!IsOk(result)) {
    return result;
  }
  char folder[FS_MAX_PATH_SIZE];
  const char* last = nullptr;
  if (!SplitPath(path, folder, int32_t(sizeof folder), &last)) {
    (void)std::snprintf(state.message, sizeof state.message, "no such file or folder");
    return Refuse(FsWriteStatus::NOT_FOUND);
  }
  Directory directory;
  result = FindDirectory(folder, directory);
  if (!IsOk(result)) {
    return result;
  }
  size_t last_length = std::strlen(last);
  while (last_length > 0 && last[last_length - 1] == '/') {
    --last_length;
  }
  Wanted wanted;
  MakeWanted(last, int32_t(last_length), wanted);
  result = ScanDirectory(directory, &wanted);
  if (!IsOk(result)) {
    return result;
  }
  const DirectoryScan scan = state.scan;
  if (!scan.found) {
    (void)std::snprintf(state.message, sizeof state.message, "no such file or folder");
    return Refuse(FsWriteStatus::NOT_FOUND);
  }
  const int32_t first = FirstCluster(scan.entry);
  if (IsFolder(scan.entry) && IsLink(first)) {
    const Directory inside = {first, directory.depth + 1};
    result = ScanDirectory(inside, nullptr);
    if (!IsOk(result)) {
      return result;
    }
    if (state.scan.listed > 0) {
      (void)std::snprintf(state.message, sizeof state.message,
                          "the folder is not empty: it holds %d %s", state.scan.listed,
                          state.scan.listed == 1 ? "entry" : "entries");
      return Refuse(FsWriteStatus::NOT_EMPTY);
    }
  }
  result = CollectOwnChain(IsLink(first) ? first : 0, "it");
  if (!IsOk(result)) {
    return result;
  }
  result = CheckSlots(scan.slot, &scan);
  if (!IsOk(result)) {
    return result;
  }
  // The entry first, then the chain.
  WriteSlot(scan.slot, nullptr);
  for (int32_t i = 0; i < scan.long_name_count; ++i) {
    WriteSlot(scan.long_name[i], nullptr);
  }
  FreeChain();
  WriteFats();
  return Ok();
}

FsWriteResult MakeFat12Directory(FsImage& image, const FsVolume& volume, const char* path,
                                 const FsDate& date) {
  FsWriteResult result = Begin(image, volume);
  if (!IsOk(result)) {
    return result;
  }
  char folder[FS_MAX_PATH_SIZE];
  const char* last = nullptr;
  if (!SplitPath(path, folder, int32_t(sizeof folder), &last)) {
    (void)std::snprintf(state.message, sizeof state.message, "a name is needed");
    return Refuse(FsWriteStatus::NAME_INVALID);
  }
  char last_name[FS_MAX_PATH_SIZE];
  size_t last_length = std::strlen(last);
  while (last_length > 0 && last[last_length - 1] == '/') {
    --last_length;
  }
  std::memcpy(last_name, last, last_length);
  last_name[last_length] = '\0';
  ShortName name;
  if (!MakeShortName(last_name, name)) {
    return Refuse(FsWriteStatus::NAME_INVALID);
  }
  Directory directory;
  result = FindDirectory(folder, directory);
  if (!IsOk(result)) {
    return result;
  }
  if (directory.depth >= FS_MAX_DEPTH) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "folders lie at most %d deep below the root", FS_MAX_DEPTH);
    return Refuse(FsWriteStatus::NOT_SUPPORTED);
  }
  Wanted wanted = {last_name, int32_t(last_length), true, name};
  result = ScanDirectory(directory, &wanted);
  if (!IsOk(result)) {
    return result;
  }
  const DirectoryScan scan = state.scan;
  if (scan.found) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "a file or folder of that name is there");
    return Refuse(FsWriteStatus::NAME_TAKEN);
  }
  Slot slot = {};
  bool grown = false;
  result = FindSlot(directory, &slot, &grown);
  if (!IsOk(result)) {
    return result;
  }
  result = CheckSlots(slot, nullptr);
  if (!IsOk(result)) {
    return result;
  }
  const int32_t from = state.allocated_count;
  if (!Allocate(1)) {
    (void)std::snprintf(state.message, sizeof state.message,
                        "no room: the disk has no free cluster for the folder");
    return Refuse(FsWriteStatus::NO_ROOM);
  }
  const int32_t cluster = state.allocated[from];
  if (grown) {
    GrowFolder(scan.last_cluster);
  }
  // The new folder's first sector: its . and .. entries.
  static uint8_t first_sector[MAX_SECTOR_SIZE];
  std::memset(first_sector, 0, sizeof first_sector);
  ShortName dot = {};
  dot.name[0] = '.';
  dot.name_length = 1;
  MakeEntry(dot, ATTR_DIRECTORY, cluster, 0, date, first_sector);
  ShortName dotdot = dot;
  dotdot.name[1] = '.';
  dotdot.name_length = 2;
  MakeEntry(dotdot, ATTR_DIRECTORY, directory.first_cluster, 0, date, first_sector + ENTRY_SIZE);
  WriteCluster(cluster, first_sector, state.layout.sector_size);
  SetFat(cluster, FAT_END);
  WriteFats();
  uint8_t entry[ENTRY_SIZE];
  MakeEntry(name, ATTR_DIRECTORY, cluster, 0, date, entry);
  WriteSlot(slot, entry);
  return Ok();
}
