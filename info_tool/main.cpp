// d88info: shows what a D88 image holds, for the people who run d88extract:
// the disks in the file, the sector IDs on the tracks of one disk, and the
// chain d88extract walks from cluster 55 on disk 0, with the bytes of PROG
// that come out as zeros and why. It only reads the image.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chain_walk.h"
#include "d88_file.h"

#ifndef D88_VERSION
#error "D88_VERSION must be defined by the build (the project's version)"
#endif

namespace {

constexpr char PROGRAM_NAME[] = "d88info";
constexpr char USAGE[] = "Usage: d88info [--disk N] IMAGE\n";
constexpr char HELP[] =
    "Shows the disks of a D88 floppy-disk image, the sector IDs on the tracks\n"
    "of one of them, and the chain that d88extract walks from cluster 55 on\n"
    "disk 0, with the bytes of PROG that would come out as zeros and why.\n"
    "The image is only read.\n"
    "\n"
    "  --disk N    list the tracks of disk N (0-based) instead of disk 0\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when the image was inspected, 1 when it cannot be opened\n"
    "or holds no disk N, 2 on a usage error.\n";

constexpr int EXIT_INSPECTED = 0;
constexpr int EXIT_CANNOT_OPEN = 1;
constexpr int EXIT_USAGE = 2;

// The chain is read from disk 0, as d88extract reads it.
constexpr int32_t CHAIN_DISK = 0;

// One listed ID: C, H, R, N.
constexpr int32_t ID_BYTES = 4;
constexpr int32_t ID_C = 0;
constexpr int32_t ID_H = 1;
constexpr int32_t ID_R = 2;
constexpr int32_t ID_N = 3;
// A listing looks at no record that starts MAX_TRACK_WALK_BYTES or more past
// the track's start, and every record takes at least its 16-byte header, so
// one listing returns at most 1 MiB / 16 = 65536 IDs of 4 bytes: 256 KiB.
// With room for them all, no listing is cut short here and "N more" is exact.
constexpr int32_t MAX_LISTED_RECORDS = D88File::MAX_TRACK_WALK_BYTES / D88File::SECTOR_HEADER_SIZE;
constexpr int32_t ID_BUFFER_SIZE = MAX_LISTED_RECORDS * ID_BYTES;
// An irregular listing shows this many IDs, then a count of the rest: a
// track whose listing runs on through zero-filled space would otherwise
// print 65536 of them.
constexpr int32_t MAX_SHOWN_IDS = 64;
// 128 << N is a length the reader can read only up to this size code.
constexpr int32_t MAX_SIZE_CODE = 23;
constexpr int32_t NOMINAL_SECTOR_BYTES = 128;

constexpr int32_t DEL_BYTE = 0x7F;  // a control byte above the space
constexpr int32_t DECIMAL_BASE = 10;

// The listing buffer, in static storage rather than on the stack.
uint8_t id_buffer[ID_BUFFER_SIZE];

// What the disk list shows of one disk.
struct DiskFacts {
  bool selected;  // its header could be read again
  char name[D88File::DISK_NAME_SIZE + 1];
  int32_t media_type;
  int32_t tracks;  // tracks whose listing holds a record
};

DiskFacts disk_facts[D88File::MAX_DISKS];

// The media type byte's usual names.
struct MediaType {
  int32_t byte;
  const char* name;
};
constexpr MediaType MEDIA_TYPES[] = {
    {0x00, "2D"}, {0x10, "2DD"}, {0x20, "2HD"}, {0x30, "1D"}, {0x40, "1DD"},
};

const char* MediaName(int32_t media_type) {
  for (const MediaType& known : MEDIA_TYPES) {
    if (known.byte == media_type) {
      return known.name;
    }
  }
  return "unknown";
}

const char* Plural(int64_t count) {
  return count == 1 ? "" : "s";
}

// The name's bytes as stored, so that a console decoding Shift-JIS shows a
// Japanese name; only control bytes, which no Shift-JIS character uses, are
// written as \xNN. Backslashes stay: 0x5C is the second byte of many
// Shift-JIS characters.
void PrintName(const char* name) {
  (void)std::fputc('"', stdout);
  for (const char* at = name; *at != '\0'; ++at) {
    const int32_t byte = static_cast<unsigned char>(*at);
    if (byte < ' ' || byte == DEL_BYTE) {
      std::printf("\\x%02x", unsigned(byte));
    } else {
      (void)std::fputc(byte, stdout);
    }
  }
  (void)std::fputc('"', stdout);
}

void PrintDisk(int32_t index, const DiskFacts& facts) {
  if (!facts.selected) {
    std::printf("disk %d: its header cannot be read\n", int(index));
    return;
  }
  std::printf("disk %d: media 0x%02x %s, %d track%s with records, name ", int(index),
              unsigned(facts.media_type), MediaName(facts.media_type), int(facts.tracks),
              Plural(facts.tracks));
  PrintName(facts.name);
  (void)std::fputc('\n', stdout);
}

bool SameDisk(const DiskFacts& a, const DiskFacts& b) {
  return a.selected == b.selected && a.media_type == b.media_type && a.tracks == b.tracks &&
         std::strcmp(a.name, b.name) == 0;
}

// Lists every disk found. A disk whose size field is 0 is found again at
// every further step until the table of 64 is full: such a run, always at
// the end, is one line.
void ShowDisks(D88File& disk) {
  const int32_t count = disk.GetDiskCount();
  std::printf("disks: %d\n", int(count));
  uint8_t first_id[ID_BYTES];
  for (int32_t i = 0; i < count; ++i) {
    DiskFacts& facts = disk_facts[i];
    facts = DiskFacts{};
    facts.selected = disk.SelectDisk(i);
    std::memcpy(facts.name, disk.GetDiskName(), sizeof(facts.name));
    facts.name[D88File::DISK_NAME_SIZE] = '\0';
    facts.media_type = disk.GetMediaType();
    for (int32_t track = 0; facts.selected && track < D88File::MAX_TRACKS; ++track) {
      // The first ID is enough to tell a track that holds records.
      facts.tracks += disk.ReadSectorIds(track, first_id, ID_BYTES) > 0 ? 1 : 0;
    }
  }
  int32_t shown = count;
  if (count == D88File::MAX_DISKS) {
    int32_t first = count - 1;
    while (first > 0 && SameDisk(disk_facts[first - 1], disk_facts[count - 1])) {
      first -= 1;
    }
    if (first < count - 1 && disk_facts[first].tracks == 0) {
      shown = first + 1;
    }
  }
  for (int32_t i = 0; i < shown; ++i) {
    PrintDisk(i, disk_facts[i]);
  }
  if (shown < count) {
    std::printf("disks %d-%d: same as disk %d, %d times\n", int(shown), int(count - 1),
                int(shown - 1), int(count - shown));
  }
}

// The `index`th ID of a listing.
const uint8_t* IdAt(const uint8_t* ids, int32_t index) {
  return ids + size_t(ID_BYTES) * size_t(index);
}

// IDs of one size code and head on one cylinder, numbered on by one.
bool IsRegular(const uint8_t* ids, int32_t records) {
  for (int32_t i = 1; i < records; ++i) {
    const uint8_t* id = IdAt(ids, i);
    if (id[ID_C] != ids[ID_C] || id[ID_H] != ids[ID_H] || id[ID_N] != ids[ID_N] ||
        int32_t(id[ID_R]) != int32_t(ids[ID_R]) + i) {
      return false;
    }
  }
  return true;
}

void PrintTrack(int32_t track, const uint8_t* ids, int32_t records) {
  std::printf("track %d: %d record%s  ", int(track), int(records), Plural(records));
  if (IsRegular(ids, records)) {
    const uint8_t* last = IdAt(ids, records - 1);
    std::printf("C%u H%u R%u", unsigned(ids[ID_C]), unsigned(ids[ID_H]), unsigned(ids[ID_R]));
    if (records > 1) {
      std::printf("-%u", unsigned(last[ID_R]));
    }
    std::printf(" N%u", unsigned(ids[ID_N]));
    if (ids[ID_N] <= MAX_SIZE_CODE) {
      std::printf(" (%ld bytes)", long(int64_t(NOMINAL_SECTOR_BYTES) << ids[ID_N]));
    }
    (void)std::fputc('\n', stdout);
    return;
  }
  const int32_t shown = records < MAX_SHOWN_IDS ? records : MAX_SHOWN_IDS;
  for (int32_t i = 0; i < shown; ++i) {
    const uint8_t* id = IdAt(ids, i);
    std::printf("%sC%u H%u R%u N%u", i == 0 ? "" : ", ", unsigned(id[ID_C]), unsigned(id[ID_H]),
                unsigned(id[ID_R]), unsigned(id[ID_N]));
  }
  if (shown < records) {
    std::printf(", ... %d more", int(records - shown));
  }
  (void)std::fputc('\n', stdout);
}

// One line per track of the selected disk that holds records, then the
// absent ones as ranges.
void ShowTracks(D88File& disk, int32_t index) {
  std::printf("tracks of disk %d:\n", int(index));
  bool absent[D88File::MAX_TRACKS] = {};
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    const int32_t records = disk.ReadSectorIds(track, id_buffer, ID_BUFFER_SIZE) / ID_BYTES;
    absent[track] = records == 0;
    if (records > 0) {
      PrintTrack(track, id_buffer, records);
    }
  }
  std::printf("absent:");
  bool any = false;
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    if (!absent[track] || (track > 0 && absent[track - 1])) {
      continue;
    }
    int32_t last = track;
    while (last + 1 < D88File::MAX_TRACKS && absent[last + 1]) {
      last += 1;
    }
    std::printf(any ? ", %d" : " %d", int(track));
    if (last > track) {
      std::printf("-%d", int(last));
    }
    any = true;
  }
  std::printf(any ? "\n" : " none\n");
}

// What became of one sector of a cluster, as far as PROG is concerned.
enum class SectorState {
  READ,             // delivered in full
  MISSING,          // the lookup delivered nothing
  SHORT,            // the lookup delivered less than a sector
  SKIPPED_PRESENT,  // after the run stopped: not read, though the image holds it
  SKIPPED_MISSING,  // after the run stopped, and not in the image either
  SKIPPED_SHORT,    // after the run stopped; the image holds part of it
};

struct SectorFact {
  SectorState state;
  int32_t bytes;  // what a lookup of it delivers
  bool ends_run;  // the run over the cluster's sectors stopped here
};

bool SameFact(const SectorFact& a, const SectorFact& b) {
  return a.state == b.state && a.bytes == b.bytes && a.ends_run == b.ends_run;
}

void PrintLink(const ClusterRead& read) {
  std::printf("link 0x%02x: ", unsigned(read.link));
  const int32_t used = EndLinkSectors(read.link);
  switch (read.kind) {
    case ChainLink::NEXT:
      std::printf("next cluster 0x%02x", unsigned(read.link));
      return;
    case ChainLink::END:
      std::printf("last cluster, %d sector%s", int(used), Plural(used));
      if (used > SECTORS_PER_CLUSTER) {
        std::printf(", %d taken", int(SECTORS_PER_CLUSTER));
      }
      return;
    case ChainLink::OUT_OF_RANGE:
      std::printf("out of range, the file ends");
      return;
    case ChainLink::BACK_INTO_CHAIN:
      std::printf("back to cluster 0x%02x, the file ends", unsigned(read.link));
      return;
  }
}

// One group of equal facts about sectors first..last.
void PrintGroup(const SectorFact& fact, int32_t first, int32_t last, bool link_unread) {
  std::printf("R%d", int(first));
  if (last > first) {
    std::printf("-%d", int(last));
  }
  switch (fact.state) {
    case SectorState::READ:
      break;
    case SectorState::MISSING:
      std::printf(" missing");
      break;
    case SectorState::SHORT:
      std::printf(" short, %d byte%s", int(fact.bytes), Plural(fact.bytes));
      break;
    case SectorState::SKIPPED_PRESENT:
      std::printf(" skipped, present");
      break;
    case SectorState::SKIPPED_MISSING:
      std::printf(" skipped, missing");
      break;
    case SectorState::SKIPPED_SHORT:
      std::printf(" skipped, short %d byte%s", int(fact.bytes), Plural(fact.bytes));
      break;
  }
  if (link_unread) {
    std::printf(", so the link reads 0x00");
  }
  if (fact.ends_run) {
    std::printf(", ends the run");
  }
}

// What PROG gets of each sector of one cluster.
struct ClusterFacts {
  int32_t sectors;    // sectors PROG gets bytes of
  bool track_absent;  // the track holds no records: nothing to tell apart
  SectorFact sector[SECTORS_PER_CLUSTER];
  int64_t zeros;  // bytes of PROG that stand for data not read
};

SectorState StateOf(int32_t bytes, bool skipped) {
  if (bytes >= SECTOR_BYTES) {
    return skipped ? SectorState::SKIPPED_PRESENT : SectorState::READ;
  }
  if (bytes == 0) {
    return skipped ? SectorState::SKIPPED_MISSING : SectorState::MISSING;
  }
  return skipped ? SectorState::SKIPPED_SHORT : SectorState::SHORT;
}

// Tells, for each sector of the cluster that PROG gets bytes of, what the
// walk delivered of it. The walk's own counts say how far it got; a sector
// it did not read in full costs one more lookup, to tell a short one from a
// missing one and to see whether a skipped one is there.
void Classify(const ClusterRead& read, D88File& disk, uint8_t* scratch, ClusterFacts& facts) {
  facts = ClusterFacts{};
  facts.sectors = read.data_bytes > 0 ? read.run_sectors + 1 : 0;
  if (facts.sectors > 0 && read.first_bytes == 0 &&
      disk.ReadSectorIds(read.track, scratch, ID_BYTES) == 0) {
    facts.track_absent = true;
    facts.zeros = read.data_bytes;
    return;
  }
  // The run is sectors 1..run_sectors of the cluster; it stopped at `stop`.
  const int32_t stop = 1 + read.run_bytes / SECTOR_BYTES;
  const int32_t trk = read.track;
  for (int32_t i = 0; i < facts.sectors; ++i) {
    SectorFact& fact = facts.sector[i];
    int32_t delivered = SECTOR_BYTES;
    if (i == 0) {
      delivered = read.first_bytes;
      fact.bytes = delivered;
    } else if (i < stop) {
      fact.bytes = SECTOR_BYTES;
    } else {
      fact.bytes = disk.ReadSector(trk, trk >> 1, trk & 1, read.first_sector + i, SECTOR_SIZE_CODE,
                                   scratch, SECTOR_BYTES);
      // The sector that stopped the run leaves what it delivered in the
      // cluster; those after it are never read.
      delivered = i == stop ? fact.bytes : 0;
      fact.ends_run = i == stop;
    }
    fact.state = StateOf(fact.bytes, i > stop);
    // PROG gets the first sector less the cluster's 2-byte header.
    const int32_t from = i == 0 ? CLUSTER_HEADER_BYTES : 0;
    facts.zeros += SECTOR_BYTES - (delivered > from ? delivered : from);
  }
}

// The sectors that gave PROG zeros, equal neighbours grouped.
void PrintZeros(const ClusterRead& read, const ClusterFacts& facts) {
  if (facts.zeros == 0) {
    std::printf("no zeros\n");
    return;
  }
  std::printf("%ld zeros:", long(facts.zeros));
  if (facts.track_absent) {
    std::printf(" track %d absent\n", int(read.track));
    return;
  }
  const char* separator = " ";
  for (int32_t i = 0; i < facts.sectors; ++i) {
    const SectorFact& fact = facts.sector[i];
    if (fact.state == SectorState::READ) {
      continue;
    }
    // The first sector stands alone: only its loss can hide the link.
    int32_t last = i;
    while (i > 0 && last + 1 < facts.sectors && SameFact(facts.sector[last + 1], fact)) {
      last += 1;
    }
    std::printf("%s", separator);
    PrintGroup(fact, read.first_sector + i, read.first_sector + last,
               i == 0 && fact.bytes < CLUSTER_HEADER_BYTES);
    separator = "; ";
    i = last;
  }
  (void)std::fputc('\n', stdout);
}

// The chain's running totals, and the room its cluster reports work in.
struct ChainTotals {
  D88File* disk;
  int64_t bytes;
  int64_t zeros;
  ClusterFacts facts;
  uint8_t scratch[SECTOR_BYTES];  // for the one extra lookup of a sector
};

bool InspectCluster(const ClusterRead& read, void* context) {
  ChainTotals& totals = *static_cast<ChainTotals*>(context);
  std::printf("cluster 0x%02x: track %d, sectors %d-%d, ", unsigned(read.cluster), int(read.track),
              int(read.first_sector), int(read.first_sector + SECTORS_PER_CLUSTER - 1));
  PrintLink(read);
  ClusterFacts& facts = totals.facts;
  Classify(read, *totals.disk, totals.scratch, facts);
  std::printf("; %d byte%s, ", int(read.data_bytes), Plural(read.data_bytes));
  PrintZeros(read, facts);
  totals.bytes += read.data_bytes;
  totals.zeros += facts.zeros;
  return true;
}

void ShowChain(D88File& disk, int32_t chosen) {
  const bool selected = disk.SelectDisk(CHAIN_DISK);
  disk.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  std::printf("chain from cluster 0x%02x on disk %d", unsigned(PROG_FIRST_CLUSTER),
              int(CHAIN_DISK));
  if (chosen != CHAIN_DISK) {
    std::printf(", which d88extract reads (not disk %d)", int(chosen));
  }
  std::printf(selected ? ":\n" : "; no disk %d, so nothing is read:\n", int(CHAIN_DISK));
  static ChainTotals totals;
  totals = ChainTotals{};
  totals.disk = &disk;
  WalkChain(disk, PROG_FIRST_CLUSTER, InspectCluster, &totals);
  std::printf("PROG: %ld byte%s, %ld of them zeros for data not read\n", long(totals.bytes),
              Plural(totals.bytes), long(totals.zeros));
}

int UsageError(const char* what, const char* argument) {
  (void)std::fprintf(stderr, "%s: %s%s\n%s", PROGRAM_NAME, what, argument, USAGE);
  return EXIT_USAGE;
}

// A disk index: decimal digits only. Values past any disk saturate.
bool ParseIndex(const char* text, int32_t* value) {
  if (*text == '\0') {
    return false;
  }
  int64_t parsed = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return false;
    }
    parsed = parsed * DECIMAL_BASE + (*at - '0');
    parsed = parsed > INT32_MAX ? INT32_MAX : parsed;
  }
  *value = int32_t(parsed);
  return true;
}

// When Open fails, fopen is asked once more for errno's reason. A directory
// or a pipe opens, or not (Windows refuses a directory with "Permission
// denied"), but cannot be read as an image: it gets a reason of its own, and
// a pipe is not opened again, which could wait for ever for a writer.
int CannotOpen(const char* path) {
  const char* reason = "not a readable, seekable file";
  struct stat info = {};
  const int32_t type = stat(path, &info) == 0 ? int32_t(info.st_mode & S_IFMT) : 0;
  if (type != S_IFDIR && type != S_IFIFO) {
    errno = 0;
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr && errno != 0) {
      reason = std::strerror(errno);
    }
    if (probe != nullptr) {
      (void)std::fclose(probe);  // opened for reading only: nothing to lose
    }
  }
  (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, path, reason);
  return EXIT_CANNOT_OPEN;
}

// What the command line asks for.
struct Arguments {
  const char* image;
  const char* disk_text;  // as given, or null without --disk
  int32_t disk;
};

// Reads the command line into `args`. Returns -1 to go on, or the exit
// status to end with: help and version end the run where they are read.
int ParseArguments(int argc, char** argv, Arguments& args) {
  args = Arguments{};
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      if (args.image != nullptr) {
        return UsageError("more than one image: ", arg);
      }
      args.image = arg;
    } else if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::printf("%s%s", USAGE, HELP);
      return EXIT_INSPECTED;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s %s\n", PROGRAM_NAME, D88_VERSION);
      return EXIT_INSPECTED;
    } else if (std::strcmp(arg, "--disk") != 0) {
      return UsageError("unknown option ", arg);
    } else if (args.disk_text != nullptr) {
      return UsageError("--disk given twice", "");
    } else if (i + 1 >= argc) {
      return UsageError("--disk needs a disk index", "");
    } else {
      args.disk_text = argv[++i];
      if (!ParseIndex(args.disk_text, &args.disk)) {
        return UsageError("not a disk index: ", args.disk_text);
      }
    }
  }
  if (args.image == nullptr) {
    return UsageError("no image given", "");
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  D88File disk;
  Arguments args;
  const int status = ParseArguments(argc, argv, args);
  if (status >= 0) {
    return status;
  }
  if (!disk.Open(args.image)) {
    return CannotOpen(args.image);
  }

  ShowDisks(disk);
  const int32_t count = disk.GetDiskCount();
  if (args.disk < count) {
    if (disk.SelectDisk(args.disk)) {
      ShowTracks(disk, args.disk);
    } else {
      std::printf("tracks of disk %d: its header cannot be read\n", int(args.disk));
    }
  } else if (args.disk_text != nullptr) {
    // The user asked for that disk; without --disk an image with no disk is
    // still inspected, chain and all.
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "%s: no disk %s: the image holds %d disk%s\n", PROGRAM_NAME,
                       args.disk_text, int(count), Plural(count));
    return EXIT_CANNOT_OPEN;
  } else {
    std::printf("tracks of disk %d: no such disk\n", int(args.disk));
  }
  ShowChain(disk, args.disk);
  return EXIT_INSPECTED;
}
