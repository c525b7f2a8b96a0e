#include "image_mend.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "d88_file.h"
#include "d88_image_writer.h"
#include "little_endian.h"

namespace {

constexpr int32_t HEADER_SIZE = D88File::DISK_HEADER_SIZE;
constexpr int32_t RECORD_HEADER = D88File::SECTOR_HEADER_SIZE;
constexpr int32_t MAX_TRACKS = D88File::MAX_TRACKS;
// An older writer's table ends at entry 159, and its header at 0x2A0; the
// four entries after it are the first record's header.
constexpr int32_t TABLE_160_TRACKS = 160;
constexpr int32_t TABLE_160_HEADER = 0x2A0;
// A record cut by the file's end reads as a data CRC error, so that a
// program reading it sees a read error rather than the zeros made up for it.
constexpr uint8_t STATUS_DATA_CRC = 0xB0;
// The header's reserved bytes that --scrub zeroes; 0x10 may end a 16-byte
// name and stays.
constexpr int32_t SCRUB_FIRST = 0x11;
constexpr int32_t SCRUB_END = D88File::WRITE_PROTECT_OFFSET;
constexpr int32_t CHUNK_SIZE = 65536;
constexpr int32_t MAX_DATA = UINT16_MAX;
constexpr int32_t MAX_COUNT = UINT16_MAX;
constexpr int32_t BYTE_BITS = 8;
constexpr uint32_t LOW_BYTE = 0xFF;
constexpr int32_t KNOWN_MEDIA[] = {0x00, 0x10, 0x20, 0x30, 0x40};
constexpr uint8_t DENSITY_DOUBLE = 0x00;
constexpr uint8_t DENSITY_SINGLE = 0x40;

// The reader and the check of the mend being made, the caller's; the
// mend's own storage, static: one mend at a time.
D88File* reader_in_use = nullptr;
Report* report_in_use = nullptr;
D88Writer writer;

// One listing of a track by the reader (for a track past the report's
// store), or the mend's own walk of a track past the disk's size. The one
// more slot means the reader's FULL never ends a listing.
D88Record listing[MAX_TRACK_RECORDS + 1];
uint8_t data[MAX_DATA + 1];
uint8_t other_data[MAX_DATA + 1];
// Bytes of the image read at once: a track's records, or a gap's headers.
// A walk ends before a record that starts MAX_TRACK_WALK_BYTES into its
// track, and a record is at most a header and 65535 bytes of data, so that
// this holds every record of one.
constexpr int32_t TRACK_BUFFER_SIZE = D88File::MAX_TRACK_WALK_BYTES + RECORD_HEADER + MAX_DATA;
uint8_t track_bytes[TRACK_BUFFER_SIZE];
const uint8_t ZERO_CHUNK[CHUNK_SIZE] = {};
uint8_t chunk[CHUNK_SIZE];

// How a track's entry is read: not at all, by the reader (the check listed
// it), or by the mend's own walk (an entry past a size field too small for
// it, which no read follows).
enum class Kind : uint8_t { NONE, READ, OWN };

// What became of a record of the disk being laid out.
enum class Fate : uint8_t {
  PENDING,
  ROOM,       // its room's track's own (or that track's group's)
  MOVED,      // another track's: its C and H give one whose reads reach it
  RECOVERED,  // an orphan, now its track's
  ORPHAN,     // an orphan not written
  COPY,       // an orphan, the same as a record its track holds
  JUNK,       // read only by a walk past its room, and no plausible record
};

constexpr uint8_t BY_ROOM = 1;       // its room's track's reads reach it
constexpr uint8_t BY_FIT = 2;        // the reads of the track its C and H give reach it
constexpr uint8_t DROPPED_COPY = 4;  // an exact copy of an earlier record of its track
constexpr uint8_t WRITTEN = 8;       // in the output
// It covers its bytes: reads reach it, and it or a record before it in a
// walk that reaches it has a plausible header.
constexpr uint8_t COVERS = 16;
constexpr uint8_t TRIMMED = 32;  // its data ran past its room's end: cut there
constexpr uint8_t CUT = 64;      // the file ends inside its data: completed with zeros
// The largest N whose nominal length 128 << N fits the 16-bit length field.
constexpr int32_t LARGEST_NOMINAL_N = 8;

// Every record of the disk being laid out, once, by its offset: what the
// reads reach and the orphans in the gaps between.
constexpr int32_t MAX_PLACED = int32_t(1) << 17;
struct Placed {
  D88Record record;       // its header, its length cut at its room's end (TRIMMED)
  int32_t prev_length;    // the data length of the record before it in the file, -1
  int32_t stored_length;  // its length as the image states it
  int16_t room;           // the track whose room holds it (the first of its start), -1
  int16_t walker;         // the first track whose reads reach it; -1 for an orphan of a gap
  int16_t owner;          // its track in the output; -1: not written
  uint8_t flags;
  Fate fate;
  MendWhere where;
};
Placed placed[MAX_PLACED];
int32_t placed_count = 0;
// The records by offset, then by track and offset for the layout.
int32_t by_offset[MAX_PLACED];
int32_t by_track[MAX_PLACED];
int32_t merge_scratch[MAX_PLACED];

// Open addressing, stamped per disk so that no disk clears the tables: file
// offsets to records, and (track, ID) to the record a track holds it with.
// Each table uses its first 2^bits slots, at least twice the records it
// takes, so that an ordinary disk touches few of them.
constexpr int32_t SLOT_BITS = 18;
constexpr int32_t LEAST_SLOT_BITS = 8;
constexpr int32_t SLOTS = int32_t(1) << SLOT_BITS;
static_assert(SLOTS >= 2 * MAX_PLACED, "room for every record");
constexpr uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ULL;
constexpr int32_t HASH_BITS = 64;
struct Slot {
  uint32_t stamp;
  int32_t index;
  uint64_t key;
};
struct Table {
  Slot slot[SLOTS];
  int32_t bits;
  uint32_t stamp;
};
Table offset_table;
Table id_table;

// Starts `table` afresh over 2^bits slots.
void Reset(Table& table, int32_t bits) {
  table.bits = bits;
  table.stamp += 1;
  if (table.stamp == 0) {
    std::memset(table.slot, 0, sizeof(table.slot));
    table.stamp = 1;
  }
}

// The bits that hold `records` keys at most half full.
int32_t BitsFor(int64_t records) {
  int32_t bits = LEAST_SLOT_BITS;
  while (bits < SLOT_BITS && (int64_t(1) << bits) < 2 * records) {
    bits += 1;
  }
  return bits;
}

// The record held under `key`, or -1; with `insert`, `index` is put there
// when none is.
int32_t Lookup(Table& table, uint64_t key, int32_t index, bool insert) {
  const uint32_t mask = (uint32_t(1) << table.bits) - 1;
  Slot* slots = table.slot;
  for (uint32_t slot = uint32_t((key * HASH_MULTIPLIER) >> (HASH_BITS - table.bits));;
       slot = (slot + 1) & mask) {
    Slot& entry = slots[slot];
    if (entry.stamp != table.stamp) {
      if (insert) {
        entry = Slot{table.stamp, index, key};
      }
      return -1;
    }
    if (entry.key == key) {
      return entry.index;
    }
  }
}

uint64_t IdKey(int32_t track, const D88Record& record) {
  return uint64_t(uint32_t(track)) << (4 * BYTE_BITS) | uint64_t(record.c) |
         uint64_t(record.h) << BYTE_BITS | uint64_t(record.r) << (2 * BYTE_BITS) |
         uint64_t(record.n) << (3 * BYTE_BITS);
}

// Exact copies among a track's records: earlier records by the hash of their
// header and first bytes, over at least twice the records, stamped per
// track.
constexpr int32_t COPY_SLOT_BITS = 18;
constexpr int32_t LEAST_COPY_BITS = 6;
constexpr uint32_t COPY_MULTIPLIER = 2654435761U;
constexpr int32_t COPY_HASH_BITS = 32;
constexpr uint32_t FNV_OFFSET = 2166136261U;
constexpr uint32_t FNV_PRIME = 16777619U;
constexpr int32_t HASHED_DATA = 32;
struct CopySlot {
  uint32_t stamp;
  uint32_t hash;
  int32_t index;  // in placed
};
CopySlot copy_slots[int32_t(1) << COPY_SLOT_BITS];
uint32_t copy_stamp = 0;

// One track table entry of the disk being laid out.
struct TrackPlan {
  Kind kind;
  int64_t start;   // the file offset its entry names
  int32_t leader;  // the first entry of its start
  bool in_header;  // it starts inside the disk's header
  bool all_fit;    // (leader) each record of its room its reads reach fits its group by C, H
  bool blank;      // left unformatted
  int64_t zero_bytes;
  int64_t room_end;      // (leader)
  int64_t reach;         // (leader) where the records its reads reach end
  int32_t reach_length;  // (leader) the data length of the last of them, -1
  int32_t walked;        // (leader) the records its reads reach
  // (leader) what its reads reached past its room and did not keep, and in
  // the header.
  int32_t past_sectors;
  int64_t past_bytes;
  int64_t past_first;
  int32_t past_room;
  int32_t header_records;
  int64_t header_bytes;
  // (leader) the records of its room its reads reach that have a track in
  // the output, and the first such track: for an entry left with none.
  int32_t given_sectors;
  int64_t given_bytes;
  int32_t given_to;
  int32_t room_kept;  // records of its room's reads it keeps
  // The output.
  int32_t written;
  int32_t out_offset;
  int32_t copies;
  int64_t copy_bytes;
  int32_t copy_first;  // in placed, -1
};
TrackPlan plan[MAX_TRACKS];
// The starts of the tracks with a room, in file order, and their leaders.
int64_t room_start[MAX_TRACKS];
int32_t room_leader[MAX_TRACKS];
int32_t rooms = 0;

bool IsMendCode(FaultCode code) {
  switch (code) {
    case FaultCode::DISK_SIZE_ZERO:
    case FaultCode::DISK_SIZE_NEGATIVE:
    case FaultCode::DISK_SIZE_SHORT:
    case FaultCode::DISK_PAST_END:
    case FaultCode::TRACK_OFFSET_NEGATIVE:
    case FaultCode::TRACK_IN_HEADER:
    case FaultCode::TRACK_PAST_DISK:
    case FaultCode::RECORD_COUNT_ZERO:
    case FaultCode::RECORD_CUT:
    case FaultCode::RECORD_PAST_DISK:
    case FaultCode::TRACK_OVERLAP:
    case FaultCode::TRACK_WALK_BOUND:
    case FaultCode::COUNT_MISMATCH:
    case FaultCode::TRACK_TABLE_160:
    case FaultCode::COUNT_BIG_ENDIAN:
    case FaultCode::DUPLICATE_RECORD:
    case FaultCode::ORPHAN_RECORD:
      return true;
    default:
      return false;
  }
}

// A count of 256, 512, ... that the track's walk ends at, on exactly that
// many records: the track's own number, not one written high byte first.
bool CountStands(const Fault& fault) {
  if (fault.code != FaultCode::COUNT_BIG_ENDIAN || fault.disk < 0 || fault.track < 0) {
    return false;
  }
  const TrackFacts& track = report_in_use->disk[fault.disk].track[fault.track];
  return track.end == D88WalkEnd::COUNT && int64_t(track.listed) == fault.value;
}

// A fault the mend answers by laying its disk out anew.
bool IsMend(const Fault& fault) {
  return IsMendCode(fault.code) && !CountStands(fault);
}

int64_t DataEnd(const D88Record& record) {
  return record.offset + RECORD_HEADER + record.length;
}

bool AllZeroHeader(const D88Record& record) {
  bool zero = record.c == 0 && record.h == 0 && record.r == 0 && record.n == 0 &&
              record.count == 0 && record.density == 0 && record.deleted == 0 &&
              record.status == 0 && record.length == 0;
  for (const uint8_t byte : record.reserved) {
    zero = zero && byte == 0;
  }
  return zero;
}

bool KnownMedia(int32_t media) {
  bool known = false;
  for (const int32_t each : KNOWN_MEDIA) {
    known = known || each == media;
  }
  return known;
}

uint32_t PackId(const D88Record& record) {
  return uint32_t(record.c) | uint32_t(record.h) << BYTE_BITS |
         uint32_t(record.r) << (2 * BYTE_BITS) | uint32_t(record.n) << (3 * BYTE_BITS);
}

// A run of one fault over consecutive records of an output track.
struct LeftRun {
  int32_t first;  // its first record's index among those written, -1 when none is open
  int32_t count;
  int64_t value;
  int64_t other;
  int32_t related;
  FaultCode code;
  bool any;  // any numbers continue it (repeated IDs)
};
struct LeftRuns {
  LeftRun length = {-1, 0, 0, 0, -1, FaultCode::LENGTH_NOT_NOMINAL, false};
  LeftRun status = {-1, 0, 0, 0, -1, FaultCode::FDC_STATUS, false};
  LeftRun deleted = {-1, 0, 0, 0, -1, FaultCode::DELETED_DATA, false};
  LeftRun density = {-1, 0, 0, 0, -1, FaultCode::SINGLE_DENSITY, false};
  LeftRun duplicate = {-1, 0, 0, 0, -1, FaultCode::DUPLICATE_ID, true};
};

void KeepApart();
void MarkJunk();
bool Weak(const Placed& each);
void SettleInRoom(int32_t i);
void MoveByFit(int32_t i);
void TallyRooms();
int32_t NewIdTable(int32_t records);
int32_t FirstOfId(const D88Record& record, int32_t w, int32_t id_bits);
int32_t Home(int32_t track);
MendEntry Entry(MendAction action, MendWhat what, FaultCode code, int32_t disk, int32_t track);

class Mender {
 public:
  Mender(const MendOptions& options, MendLog log, void* context)
      : options_(options), log_(log), context_(context) {}

  MendResult Run(const char* image, FILE* output);

 private:
  MendStatus Examine();
  bool ChooseDisks();
  MendStatus WriteAll(FILE* output);
  void Log(const MendEntry& entry);
  bool ReadAt(int64_t at, uint8_t* bytes, int32_t length);
  bool LoadBytes(int64_t from, int64_t to);
  const uint8_t* HeaderAt(int64_t at, int64_t end);
  void MarkDisks();
  void MarkDisksInRecords(int32_t i);
  bool WriteDisk(int32_t index);
  bool NeedsLayout(int32_t index) const;
  bool CopyDisk(int32_t index, const uint8_t* header);
  void LogScrub(int32_t index, const uint8_t* before, const uint8_t* after);
  // The layout.
  void FindRegion(int32_t index);
  void PlanEntries(int32_t index);
  void PlanEntry(const DiskFacts& facts, int32_t t) const;
  static int32_t RoomsUpTo(int64_t at);
  int32_t RoomOf(int64_t at) const;
  int64_t RoomEnd(int64_t at) const;
  int32_t Insert(const D88Record& record, int32_t prev_length);
  bool Walk(int32_t index, int32_t t, const D88Record** records, int32_t* count);
  int32_t OwnWalk(int64_t at);
  bool GatherWalks(int32_t index);
  void TakeWalked(int32_t t, const D88Record& record, int32_t before, bool covers);
  bool ScanGaps();
  bool ScanGap(int64_t from, int64_t end, int32_t* last_length);
  void Assign();
  void TrimToRooms();
  bool Recover(int32_t i);
  bool SameBytes(int32_t a, int32_t b);
  bool LayOutDisk(int32_t index, const uint8_t* header);
  void SortByTrack();
  bool WriteEntry(int32_t index, int32_t t);
  bool WriteTrack(int32_t index, int32_t t, int32_t from, int32_t to);
  int32_t Deduplicate(int32_t t, int32_t from, int32_t to);
  uint32_t HashOf(int32_t i) const;
  bool SameRecord(int32_t i, int32_t j);
  int32_t ReadData(const D88Record& record, uint8_t* bytes);
  uint8_t StatusOf(const D88Record& record) const;
  // The log of a disk laid out.
  void LogDisk(int32_t index, bool laid_out, int32_t old_size, int32_t new_size);
  void LogCopiedFault(const Fault& fault);
  void LogDiskFault(int32_t index, const Fault& fault, int32_t old_size, int32_t new_size);
  void LogTrack(int32_t index, int32_t t, int32_t old_size, int32_t new_size);
  void LogJunk(int32_t index, int32_t t);
  void LogCompleted(int32_t index, int32_t t);
  void LogTrackFault(int32_t index, int32_t t, const Fault& fault, int32_t old_size,
                     int32_t new_size);
  void LogCount(MendEntry& entry, const TrackFacts& track);
  void LogCutHeader(MendEntry& entry, const TrackFacts& track);
  void LogRuns(int32_t index, int32_t t, Fate fate);
  void LogOrphans(int32_t index);
  void LogHeader(int32_t index);
  void LogLeftOfTrack(int32_t index, int32_t t);
  void LogBlankLeft(int32_t index, int32_t t);
  void AddRecordLeft(int32_t index, int32_t t, LeftRuns& runs, int32_t w, const D88Record& record);
  void AddLeft(int32_t index, int32_t t, LeftRun& run, FaultCode code, int32_t w, int64_t value,
               int64_t other, int32_t related);
  void CloseLeft(int32_t index, int32_t t, LeftRun& run);
  bool WriteTail();
  bool CopyRange(int64_t from, int64_t to);

  const MendOptions& options_;
  MendLog log_;
  void* context_;
  MendResult result_ = {};
  int64_t file_end_ = 0;
  int64_t budget_ = 0;
  int64_t walked_ = 0;
  bool read_failed_ = false;
  int64_t consumed_end_ = 0;  // the furthest byte of the image a written disk took
  // For the last disk written, when copied as it is: how far into the bytes
  // after it its reads reach, and whether that cannot be told.
  int64_t tail_need_ = 0;
  bool tail_unknown_ = false;
  bool written_[D88File::MAX_DISKS] = {};
  // A "disk" the scan found inside another disk's header or records.
  bool phantom_[D88File::MAX_DISKS] = {};
  // Disks of their own: written unless --disk names another.
  bool kept_[D88File::MAX_DISKS] = {};
  // For a "disk" the scan found inside an earlier disk's records: that
  // disk; -1 otherwise.
  int32_t in_records_of_[D88File::MAX_DISKS] = {};
  // Where each disk's faults stand in the report.
  int32_t fault_first_[D88File::MAX_DISKS] = {};
  int32_t fault_end_[D88File::MAX_DISKS] = {};
  // The disk being laid out: its header's end, where its room ends, and
  // whether its table has 160 entries.
  int64_t header_end_ = 0;
  int64_t region_end_ = 0;
  bool table_160_ = false;
  bool too_many_ = false;  // more records than the mend places: copied as it is
  // Where the records of each track stand in by_track, in order.
  int32_t track_first_[MAX_TRACKS] = {};
  int32_t track_end_[MAX_TRACKS] = {};
  // What track_bytes holds: the image's bytes from track_from_ on.
  int64_t track_from_ = 0;
  int32_t track_held_ = 0;
  // The records of the output track whose faults are being found, in order,
  // and the fault a left entry shows.
  int32_t written_count_ = 0;
  Fault left_fault_ = {};
  bool counted_ = false;  // the track being logged has its count line
};

// The records written to the output track whose faults LogLeftOfTrack
// finds, by their index there.
int32_t written_record_[MAX_COUNT + 1];

MendEntry Entry(MendAction action, MendWhat what, FaultCode code, int32_t disk, int32_t track) {
  MendEntry entry = {};
  entry.action = action;
  entry.what = what;
  entry.where = MendWhere::NONE;
  entry.code = code;
  entry.disk = disk;
  entry.track = track;
  entry.record = -1;
  entry.r_last = -1;
  entry.offset = -1;
  entry.related = -1;
  return entry;
}

void Mender::Log(const MendEntry& entry) {
  switch (entry.action) {
    case MendAction::MENDED:
      result_.mended += 1;
      break;
    case MendAction::RECOVERED:
      result_.recovered += entry.sectors;
      break;
    case MendAction::LEFT:
      result_.left += 1;
      result_.left_errors += FaultSeverity(entry.code) == Severity::ERROR ? 1 : 0;
      break;
    case MendAction::ORPHAN:
      result_.orphans += entry.sectors;
      break;
  }
  if (log_ != nullptr) {
    log_(entry, context_);
  }
}

bool Mender::ReadAt(int64_t at, uint8_t* bytes, int32_t length) {
  if (length <= 0) {
    return true;
  }
  if (at < 0 || reader_in_use->ReadBytes(at, bytes, length) != length) {
    read_failed_ = true;
    return false;
  }
  return true;
}

// Reads the image's bytes from `from` up to `to` (or the file's end, or as
// many as the buffer holds) into track_bytes.
bool Mender::LoadBytes(int64_t from, int64_t to) {
  const int64_t end = to < file_end_ ? to : file_end_;
  const int64_t length = end - from < TRACK_BUFFER_SIZE ? end - from : TRACK_BUFFER_SIZE;
  track_from_ = from;
  track_held_ = 0;
  if (length <= 0) {
    return true;
  }
  if (!ReadAt(from, track_bytes, int32_t(length))) {
    return false;
  }
  track_held_ = int32_t(length);
  return true;
}

// The record header at `at`, read with the bytes after it up to `end`;
// null when the file does not hold it whole or a read fails.
const uint8_t* Mender::HeaderAt(int64_t at, int64_t end) {
  if (at < track_from_ || at + RECORD_HEADER > track_from_ + track_held_) {
    if (!LoadBytes(at, end)) {
      return nullptr;
    }
  }
  if (at < track_from_ || at + RECORD_HEADER > track_from_ + track_held_) {
    return nullptr;
  }
  return track_bytes + (at - track_from_);
}

// Which disks the output holds: each disk once (a repeat of a size-0 disk
// is that disk), none the scan found inside a short disk's header; and where
// each disk's faults stand in the report.
void Mender::MarkDisks() {
  for (int32_t i = 0; i < report_in_use->disk_count; ++i) {
    fault_first_[i] = 0;
    fault_end_[i] = 0;
    in_records_of_[i] = -1;
  }
  // The report keeps each disk's faults together, in disk order.
  for (int32_t f = report_in_use->faults - 1; f >= 0; --f) {
    const int32_t disk = report_in_use->fault[f].disk;
    if (disk < 0 || disk >= report_in_use->disk_count) {
      continue;
    }
    fault_end_[disk] = fault_end_[disk] == 0 ? f + 1 : fault_end_[disk];
    fault_first_[disk] = f;
  }
  for (int32_t i = 0; i < report_in_use->disk_count; ++i) {
    // The disks the scan found inside a short disk's header are none.
    phantom_[i] = report_in_use->disk[i].inside_of >= 0;
  }
  for (int32_t i = 0; i < report_in_use->disk_count; ++i) {
    if (report_in_use->disk[i].repeat_of < 0 && !phantom_[i]) {
      MarkDisksInRecords(i);
    }
  }
  for (int32_t i = 0; i < report_in_use->disk_count; ++i) {
    kept_[i] = report_in_use->disk[i].repeat_of < 0 && !phantom_[i];
  }
}

// A header that is no D88 writer's: its size cannot hold it or runs past the
// file, its media byte is none of the five, or its first track does not
// start after a 688- or 672-byte header.
bool OddHeader(const DiskFacts& facts, int64_t file_end) {
  int32_t first = INT32_MAX;
  for (const TrackFacts& track : facts.track) {
    if (track.offset_field > 0 && track.offset_field < first) {
      first = track.offset_field;
    }
  }
  return facts.size_field < HEADER_SIZE || int64_t(facts.offset) + facts.size_field > file_end ||
         !KnownMedia(facts.media_type) ||
         (first != INT32_MAX && first != HEADER_SIZE && first != TABLE_160_HEADER);
}

// A size field too small for its disk makes the scan find the next "disk"
// inside the disk's own records: a header read from sector data. When a
// record a lookup of disk `i` finds holds a later disk's header, and that
// header is odd besides, it is disk i's data, and so is every disk the scan
// found after it before disk i's records and tracks end.
void Mender::MarkDisksInRecords(int32_t i) {
  const DiskFacts& facts = report_in_use->disk[i];
  const int64_t base = facts.offset;
  int64_t records_end = base;
  int64_t extent = base + (facts.size_field > HEADER_SIZE ? facts.size_field : HEADER_SIZE);
  for (const TrackFacts& track : facts.track) {
    if (track.state == TrackState::PAST_DISK && base + track.offset_field < file_end_) {
      extent = base + track.offset_field > extent ? base + track.offset_field : extent;
    }
    if (track.state != TrackState::LISTED) {
      continue;
    }
    for (int32_t k = 0; k < track.stored && k < track.examined; ++k) {
      const int64_t end = DataEnd(report_in_use->record[track.first + k]);
      records_end = end > records_end ? end : records_end;
    }
  }
  extent = records_end > extent ? records_end : extent;
  int32_t j = i + 1;
  while (j < report_in_use->disk_count && report_in_use->disk[j].offset == facts.offset) {
    j += 1;  // the repeats of a size of 0
  }
  if (j >= report_in_use->disk_count) {
    return;
  }
  const int64_t at = report_in_use->disk[j].offset;
  if (at <= base + HEADER_SIZE || at >= records_end ||
      !OddHeader(report_in_use->disk[j], file_end_)) {
    return;
  }
  for (int32_t k = j; k < report_in_use->disk_count && report_in_use->disk[k].offset >= base &&
                      report_in_use->disk[k].offset < extent;
       ++k) {
    phantom_[k] = true;
    in_records_of_[k] = i;
  }
}

// What the image is: NO_DISK or NOT_D88 when it is no image (its one fault
// logged), WRITTEN when there are disks to write.
MendStatus Mender::Examine() {
  for (int32_t f = 0; f < report_in_use->faults; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.code == FaultCode::NO_DISK_HEADER || fault.code == FaultCode::NOT_D88) {
      MendEntry entry = Entry(MendAction::LEFT, MendWhat::FAULT_LEFT, fault.code, -1, -1);
      entry.before = fault.value;
      entry.after = fault.value;
      entry.offset = fault.offset;
      entry.fault = &fault;
      Log(entry);
      return fault.code == FaultCode::NOT_D88 ? MendStatus::NOT_D88 : MendStatus::NO_DISK;
    }
  }
  return report_in_use->disk_count == 0 ? MendStatus::NO_DISK : MendStatus::WRITTEN;
}

// The disks to write: every disk of its own, or --disk's alone (a repeat
// of a size-0 disk is that disk). False for a disk that is none.
bool Mender::ChooseDisks() {
  MarkDisks();
  for (int32_t i = 0; i < report_in_use->disk_count; ++i) {
    written_[i] = kept_[i];
  }
  if (options_.disk < 0) {
    return true;
  }
  if (options_.disk >= report_in_use->disk_count || phantom_[options_.disk]) {
    return false;
  }
  const int32_t repeat_of = report_in_use->disk[options_.disk].repeat_of;
  const int32_t alone = repeat_of >= 0 ? repeat_of : options_.disk;
  for (int32_t i = 0; i < report_in_use->disk_count; ++i) {
    written_[i] = i == alone;
  }
  return true;
}

MendStatus Mender::WriteAll(FILE* output) {
  if (!writer.Start(output)) {
    return MendStatus::WRITE_FAILED;
  }
  bool written = true;
  for (int32_t i = 0; i < report_in_use->disk_count && written; ++i) {
    written = !written_[i] || WriteDisk(i);
  }
  // Alone, a disk is written without what follows the last one.
  written = written && (options_.disk >= 0 || WriteTail());
  if (!written) {
    return read_failed_ ? MendStatus::READ_FAILED : MendStatus::WRITE_FAILED;
  }
  return writer.Finish() ? MendStatus::WRITTEN : MendStatus::WRITE_FAILED;
}

MendResult Mender::Run(const char* image, FILE* output) {
  result_.status = MendStatus::CANNOT_OPEN;
  if (image == nullptr || !reader_in_use->Open(image)) {
    return result_;
  }
  BuildReport(*reader_in_use, *report_in_use, false, options_.assume_d88);
  file_end_ = report_in_use->file_size;
  if (file_end_ < 0) {
    return result_;
  }
  budget_ = report_in_use->budget;
  result_.status = Examine();
  if (result_.status != MendStatus::WRITTEN) {
    return result_;
  }
  if (!ChooseDisks()) {
    result_.status = MendStatus::NO_SUCH_DISK;
    return result_;
  }
  result_.status = WriteAll(output);
  result_.bytes = result_.status == MendStatus::WRITTEN ? writer.GetPosition() : 0;
  return result_;
}

bool Mender::NeedsLayout(int32_t index) const {
  // A disk is copied only where its size field holds it whole.
  const DiskFacts& facts = report_in_use->disk[index];
  if (facts.size_field < HEADER_SIZE || int64_t(facts.offset) + facts.size_field > file_end_) {
    return true;
  }
  // A disk the check's budget did not examine whole is copied as it is: laid
  // out anew, it would lose the records of the tracks left unexamined.
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    if (report_in_use->fault[f].disk == index &&
        report_in_use->fault[f].code == FaultCode::CHECK_BUDGET) {
      return false;
    }
  }
  // The report keeps its first REPORT_MAX_FAULTS faults: a disk whose faults
  // may be among those it had no room for is laid out, as if it had one.
  const int32_t last_disk =
      report_in_use->faults > 0 ? report_in_use->fault[report_in_use->faults - 1].disk : -1;
  if (report_in_use->faults_omitted > 0 && index >= last_disk) {
    return true;
  }
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    if (report_in_use->fault[f].disk == index && IsMend(report_in_use->fault[f])) {
      return true;
    }
  }
  return false;
}

bool Mender::WriteDisk(int32_t index) {
  const DiskFacts& facts = report_in_use->disk[index];
  uint8_t stored[HEADER_SIZE];
  uint8_t header[HEADER_SIZE];
  if (!facts.selected || !ReadAt(facts.offset, stored, HEADER_SIZE)) {
    read_failed_ = true;
    return false;
  }
  std::memcpy(header, stored, sizeof(header));
  if (options_.scrub) {
    std::memset(header + SCRUB_FIRST, 0, size_t(SCRUB_END - SCRUB_FIRST));
    const void* nul = std::memchr(header, 0, D88File::DISK_NAME_SIZE);
    if (nul != nullptr) {
      const int32_t at = int32_t(static_cast<const uint8_t*>(nul) - header);
      std::memset(header + at, 0, size_t(D88File::DISK_NAME_SIZE - at));
    }
  }
  if (options_.writable) {
    header[D88File::WRITE_PROTECT_OFFSET] = 0;
  }
  const int32_t old_size = facts.size_field;
  const int64_t start = writer.GetPosition();
  too_many_ = false;
  bool laid_out = NeedsLayout(index);
  bool written = false;
  if (laid_out) {
    written = LayOutDisk(index, header);
    // A disk of more records than the mend places is copied as it is.
    laid_out = !too_many_;
  }
  if (!laid_out) {
    written = CopyDisk(index, header);
  }
  if (!written) {
    return false;
  }
  result_.disks += 1;
  const int64_t new_size = writer.GetPosition() - start;
  LogScrub(index, stored, header);
  LogDisk(index, laid_out, old_size, int32_t(new_size));
  return true;
}

// --scrub logs only what it changed: the header bytes it zeroed, if any.
void Mender::LogScrub(int32_t index, const uint8_t* before, const uint8_t* after) {
  if (!options_.scrub) {
    return;
  }
  int64_t changed = 0;
  for (int32_t at = 0; at < SCRUB_END; ++at) {
    changed += before[at] != after[at] ? 1 : 0;
  }
  if (changed == 0) {
    return;
  }
  MendEntry entry = Entry(MendAction::MENDED, MendWhat::SCRUB, FaultCode::NOT_D88, index, -1);
  entry.offset = report_in_use->disk[index].offset;
  entry.bytes = changed;
  Log(entry);
}

bool Mender::CopyRange(int64_t from, int64_t to) {
  for (int64_t at = from; at < to;) {
    const int32_t piece = to - at < CHUNK_SIZE ? int32_t(to - at) : CHUNK_SIZE;
    if (!ReadAt(at, chunk, piece) || !writer.WriteBytes(chunk, piece)) {
      return false;
    }
    at += piece;
  }
  return true;
}

// A disk with nothing to mend, as it is: its size field is sound, so it
// ends where the file says.
bool Mender::CopyDisk(int32_t index, const uint8_t* header) {
  const DiskFacts& facts = report_in_use->disk[index];
  int64_t end = int64_t(facts.offset) + facts.size_field;
  end = end < file_end_ ? end : file_end_;
  end = end > int64_t(facts.offset) + HEADER_SIZE ? end : int64_t(facts.offset) + HEADER_SIZE;
  if (!writer.WriteBytes(header, HEADER_SIZE) ||
      !CopyRange(int64_t(facts.offset) + HEADER_SIZE, end)) {
    return false;
  }
  consumed_end_ = end > consumed_end_ ? end : consumed_end_;
  // Its reads may reach past its end, into what follows the last disk:
  // those bytes are kept after it. Where the check did not list every
  // track, none can tell how far, and all are kept.
  tail_need_ = end;
  tail_unknown_ = false;
  for (const TrackFacts& track : facts.track) {
    tail_unknown_ = tail_unknown_ || track.state == TrackState::NOT_EXAMINED ||
                    (track.state == TrackState::LISTED && track.stored < track.listed);
    if (track.state == TrackState::LISTED && track.stored > 0) {
      const int64_t reach = DataEnd(report_in_use->record[track.first + track.stored - 1]);
      tail_need_ = reach > tail_need_ ? reach : tail_need_;
    }
  }
  tail_need_ = tail_need_ < file_end_ ? tail_need_ : file_end_;
  return true;
}

// ---- The layout -------------------------------------------------------------

// The disk's room in the file: up to the next disk written, or for the last
// the end its size field gives when that holds every track and record, else
// the file's end: a size field that says less is what is being mended.
void Mender::FindRegion(int32_t index) {
  const DiskFacts& facts = report_in_use->disk[index];
  const int64_t base = facts.offset;
  header_end_ = base + (table_160_ ? TABLE_160_HEADER : HEADER_SIZE);
  region_end_ = file_end_;
  for (int32_t j = index + 1; j < report_in_use->disk_count; ++j) {
    if (!kept_[j]) {
      continue;
    }
    if (report_in_use->disk[j].offset > base && report_in_use->disk[j].offset < region_end_) {
      region_end_ = report_in_use->disk[j].offset;
    }
    return;
  }
  const int64_t claimed = base + facts.size_field;
  bool sound = facts.size_field >= HEADER_SIZE && claimed <= file_end_;
  for (int32_t f = fault_first_[index]; f < fault_end_[index] && sound; ++f) {
    const FaultCode code = report_in_use->fault[f].code;
    sound = report_in_use->fault[f].disk != index ||
            (code != FaultCode::RECORD_PAST_DISK && code != FaultCode::TRACK_PAST_DISK);
  }
  if (sound) {
    region_end_ = claimed;
  }
}

// Each entry's kind, start and leader; the rooms in file order; the blank
// tracks.
void Mender::PlanEntries(int32_t index) {
  const DiskFacts& facts = report_in_use->disk[index];
  rooms = 0;
  for (int32_t t = 0; t < MAX_TRACKS; ++t) {
    PlanEntry(facts, t);
  }
  for (int32_t i = 0; i < rooms; ++i) {
    plan[room_leader[i]].room_end = i + 1 < rooms ? room_start[i + 1] : region_end_;
  }
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.disk == index && fault.track >= 0 && fault.code == FaultCode::TRACK_UNFORMATTED) {
      plan[fault.track].blank = true;
      plan[fault.track].zero_bytes = fault.value;
    }
  }
}

// Entry `t`'s kind, start and leader; a room when it leads its start.
void Mender::PlanEntry(const DiskFacts& facts, int32_t t) const {
  TrackPlan& each = plan[t];
  each = TrackPlan{};
  each.leader = t;
  each.all_fit = true;
  each.copy_first = -1;
  each.past_room = -1;
  each.given_to = -1;
  const TrackFacts& track = facts.track[t];
  each.start = int64_t(facts.offset) + track.offset_field;
  if (table_160_ && t >= TABLE_160_TRACKS) {
    return;
  }
  if (track.state == TrackState::LISTED && each.start < region_end_) {
    each.kind = Kind::READ;
  } else if (track.state == TrackState::PAST_DISK && each.start >= header_end_ &&
             each.start < region_end_) {
    each.kind = Kind::OWN;
  }
  if (each.kind == Kind::NONE) {
    return;
  }
  each.in_header = each.start < header_end_;
  for (int32_t e = 0; e < t; ++e) {
    if (plan[e].kind != Kind::NONE && plan[e].start == each.start) {
      each.leader = e;
      return;
    }
  }
  if (each.in_header) {
    return;
  }
  int32_t at = rooms++;
  while (at > 0 && room_start[at - 1] > each.start) {
    room_start[at] = room_start[at - 1];
    room_leader[at] = room_leader[at - 1];
    at -= 1;
  }
  room_start[at] = each.start;
  room_leader[at] = t;
}

// How many rooms start at or before `at`: the room holding it is the one
// before that.
int32_t Mender::RoomsUpTo(int64_t at) {
  int32_t low = 0;
  int32_t high = rooms;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (room_start[middle] <= at) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The leader of the room that holds `at`, or -1 when none does.
int32_t Mender::RoomOf(int64_t at) const {
  const int32_t up_to = RoomsUpTo(at);
  return up_to == 0 || at >= region_end_ ? -1 : room_leader[up_to - 1];
}

// The track that takes what goes to track `track`: the first of its start
// when the entries of that start share their records.
int32_t Home(int32_t track) {
  const TrackPlan& each = plan[track];
  if (each.kind == Kind::NONE || each.leader == track || plan[each.leader].all_fit) {
    return track;
  }
  return each.leader;
}

// The record at `record.offset`, put in the table once; -1 when the table
// is full.
int32_t Mender::Insert(const D88Record& record, int32_t prev_length) {
  const uint64_t key = uint64_t(record.offset);
  const int32_t found = Lookup(offset_table, key, placed_count, false);
  if (found >= 0) {
    return found;
  }
  if (placed_count >= MAX_PLACED) {
    too_many_ = true;
    return -1;
  }
  // Never more than half full: past that, twice the slots, every record
  // again.
  if (2 * int64_t(placed_count + 1) > (int64_t(1) << offset_table.bits)) {
    Reset(offset_table, offset_table.bits + 1);
    for (int32_t i = 0; i < placed_count; ++i) {
      (void)Lookup(offset_table, uint64_t(placed[i].record.offset), i, true);
    }
  }
  (void)Lookup(offset_table, key, placed_count, true);
  Placed& each = placed[placed_count];
  each.record = record;
  each.prev_length = prev_length;
  each.stored_length = record.length;
  each.room = int16_t(RoomOf(record.offset));
  each.walker = -1;
  each.owner = -1;
  each.flags = 0;
  each.fate = Fate::PENDING;
  each.where = MendWhere::NONE;
  return placed_count++;
}

// The records that reads of track `t` reach: before any whose count is 0,
// from the check's report when it stored them all, else from a listing.
bool Mender::Walk(int32_t index, int32_t t, const D88Record** records, int32_t* count) {
  const TrackFacts& track = report_in_use->disk[index].track[t];
  if (plan[t].kind == Kind::OWN) {
    *records = listing;
    *count = OwnWalk(plan[t].start);
    return !read_failed_;
  }
  int32_t reached = track.examined;
  if (reached <= track.stored) {
    const D88Record* stored = report_in_use->record + track.first;
    if (reached > 0 && stored[reached - 1].count == 0) {
      reached -= 1;
    }
    *records = stored;
    *count = reached;
    return true;
  }
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  const int32_t listed = reader_in_use->ReadSectorRecords(t, listing, MAX_TRACK_RECORDS + 1, &end);
  reached = listed;
  for (int32_t k = 0; k < listed; ++k) {
    if (listing[k].count == 0) {
      reached = k;
      break;
    }
  }
  if (listed > 0) {
    walked_ += DataEnd(listing[listed - 1]) - listing[0].offset;
  }
  *records = listing;
  *count = reached;
  return true;
}

// A track past a size field too small for it: no read finds it, so its
// records are taken by a walk of the mend's own, as a read would walk them,
// while they lie whole in the file, up to a record stating 0 records or a
// header of zeros. Returns the records, in `listing`.
int32_t Mender::OwnWalk(int64_t at) {
  int32_t count = 0;
  const int64_t end = region_end_ < file_end_ ? region_end_ : file_end_;
  for (int64_t walked = 0; count < MAX_TRACK_RECORDS && walked < D88File::MAX_TRACK_WALK_BYTES;) {
    const uint8_t* header = HeaderAt(at, end);
    if (header == nullptr) {
      break;
    }
    D88Record& record = listing[count];
    ParseRecordHeader(header, at, &record);
    if (AllZeroHeader(record) || record.count == 0 || DataEnd(record) > end) {
      break;
    }
    count += 1;
    walked += RECORD_HEADER + record.length;
    at = DataEnd(record);
    if (count == record.count) {
      break;
    }
  }
  walked_ += count > 0 ? DataEnd(listing[count - 1]) - listing[0].offset : 0;
  return count;
}

// Every record that reads of the disk's tracks reach, once, with who
// reaches it: its room's track, the track its C and H give.
bool Mender::GatherWalks(int32_t index) {
  for (int32_t t = 0; t < MAX_TRACKS; ++t) {
    TrackPlan& walker = plan[t];
    walker.reach = walker.start;
    walker.reach_length = -1;
    if (walker.kind == Kind::NONE || walker.leader != t || walker.blank) {
      continue;
    }
    if (walked_ > budget_) {
      too_many_ = true;
      return true;
    }
    const D88Record* records = nullptr;
    int32_t count = 0;
    if (!Walk(index, t, &records, &count)) {
      return false;
    }
    walker.walked = count;
    bool covers = false;
    for (int32_t k = 0; k < count && records[k].offset < region_end_ && !too_many_; ++k) {
      const int32_t before = k > 0 ? records[k - 1].length : -1;
      covers = covers || PlausibleRecordHeader(records[k], before);
      TakeWalked(t, records[k], before, covers);
    }
  }
  return true;
}

// Record `record` of track `t`'s walk, the record before it `before` bytes
// of data long, and covering its bytes or not: into the table, with who
// reaches it.
void Mender::TakeWalked(int32_t t, const D88Record& record, int32_t before, bool covers) {
  TrackPlan& walker = plan[t];
  walker.reach = DataEnd(record) < region_end_ ? DataEnd(record) : region_end_;
  walker.reach_length = record.length;
  if (record.offset < header_end_) {
    // The header's own bytes, read as records.
    walker.header_records += 1;
    walker.header_bytes += record.length;
    return;
  }
  const int32_t i = Insert(record, before);
  if (i < 0) {
    return;
  }
  Placed& each = placed[i];
  each.flags |= covers ? COVERS : 0;
  const int32_t fit = TrackOfId(record.c, record.h);
  const bool fits = fit >= 0 && plan[fit].kind != Kind::NONE && plan[fit].leader == t;
  each.flags |= fits ? BY_FIT : 0;
  each.walker = each.walker < 0 ? int16_t(t) : each.walker;
  if (each.room == t) {
    each.flags |= BY_ROOM;
    walker.all_fit = walker.all_fit && fits;
    return;
  }
  // Past its room: another track's records, or none's.
  if (walker.past_sectors++ == 0) {
    walker.past_first = record.offset;
    walker.past_room = each.room;
  }
  walker.past_bytes += record.length;
}

// The orphans: in each gap of the disk's room that no read reaches, the
// whole records with plausible headers one after another from its start.
// What reads reach covers bytes only where it is a plausible record: a
// record no writer would have written, as a walk reads from inside another
// record's data, may lie over orphans.
bool Mender::ScanGaps() {
  int32_t reached = 0;
  for (int32_t i = 0; i < placed_count; ++i) {
    if ((placed[i].flags & COVERS) != 0) {
      by_offset[reached++] = i;
    }
  }
  std::sort(by_offset, by_offset + reached,
            [](int32_t a, int32_t b) { return placed[a].record.offset < placed[b].record.offset; });
  int64_t from = header_end_;
  int32_t usual = -1;
  for (int32_t k = 0; k <= reached && from < region_end_; ++k) {
    const int64_t gap_end = k < reached && placed[by_offset[k]].record.offset < region_end_
                                ? placed[by_offset[k]].record.offset
                                : region_end_;
    // Each track's room a gap spans on its own: no orphan runs across a
    // track's start.
    for (int64_t part = from; part < gap_end;) {
      const int64_t next = RoomEnd(part);
      if (!ScanGap(part, next < gap_end ? next : gap_end, &usual)) {
        return false;
      }
      part = next;
    }
    if (k < reached && DataEnd(placed[by_offset[k]].record) > from) {
      from = DataEnd(placed[by_offset[k]].record);
      usual = placed[by_offset[k]].record.length;
    }
  }
  return !read_failed_;
}

// The run of orphans from `from` in a gap ending at `end`. `last_length`
// holds the data length of the record before it, and then of its last.
bool Mender::ScanGap(int64_t from, int64_t end, int32_t* last_length) {
  for (int64_t at = from; at <= end - RECORD_HEADER;) {
    // Where a walk starts, reads reach the record: no orphan, whatever it
    // covers.
    for (int32_t t = 0; t < MAX_TRACKS; ++t) {
      if (plan[t].kind != Kind::NONE && plan[t].leader == t && plan[t].start == at &&
          plan[t].walked > 0) {
        return true;
      }
    }
    const uint8_t* header = HeaderAt(at, end);
    if (header == nullptr) {
      return !read_failed_;
    }
    D88Record record = {};
    ParseRecordHeader(header, at, &record);
    const int64_t data_end = DataEnd(record);
    if (!PlausibleRecordHeader(record, *last_length) || data_end > end || data_end > file_end_) {
      return true;
    }
    // No read reaches a gap's bytes: no record of it is placed already.
    if (placed_count >= MAX_PLACED) {
      too_many_ = true;
      return true;
    }
    Placed& each = placed[placed_count++];
    each = Placed{record, *last_length,  record.length,  int16_t(RoomOf(at)), -1, -1,
                  0,      Fate::PENDING, MendWhere::NONE};
    *last_length = record.length;
    at = data_end;
  }
  return true;
}

// Whose each record is. A record of a room that its track's reads reach is
// that track's (or, where entries share a start and each record fits one of
// them by C and H, that one's), unless its C and H give another track whose
// reads reach it too and which does not hold its ID: then that one's. A
// record that its room's track does not reach goes to the track its C and H
// give when that track's reads reach it; else it is an orphan, as are the
// records of the gaps.
void Mender::Assign() {
  Reset(id_table, BitsFor(placed_count));
  for (int32_t i = 0; i < placed_count; ++i) {
    by_offset[i] = i;
  }
  std::sort(by_offset, by_offset + placed_count,
            [](int32_t a, int32_t b) { return placed[a].record.offset < placed[b].record.offset; });
  MarkJunk();
  // The records that stay in their rooms, then those another track's reads
  // reach that C and H give to it, then the orphans, in file order: the
  // first of an ID goes back to its track.
  for (int32_t k = 0; k < placed_count; ++k) {
    SettleInRoom(by_offset[k]);
  }
  for (int32_t k = 0; k < placed_count; ++k) {
    MoveByFit(by_offset[k]);
  }
  for (int32_t k = 0; k < placed_count && !read_failed_; ++k) {
    Placed& each = placed[by_offset[k]];
    if (each.fate != Fate::PENDING) {
      continue;
    }
    if (each.walker >= 0 && !PlausibleRecordHeader(each.record, each.prev_length)) {
      each.fate = Fate::JUNK;
      continue;
    }
    (void)Recover(by_offset[k]);
  }
  TrimToRooms();
  KeepApart();
}

// A record a walk read before the first plausible one of its walk, which no
// track its C and H give reads.
bool Weak(const Placed& each) {
  return each.walker >= 0 && (each.flags & (BY_FIT | COVERS)) == 0;
}

// A record that no writer would have written and no track its C and H give
// reads, lying over records that are plausible or read by their own track,
// is what a walk read from inside other records' bytes: junk, not written,
// so that no byte is written twice for it.
void MarkJunk() {
  // The strong records' starts in file order, in by_track (free until the
  // layout); a weak record that starts inside a strong one is junk.
  int32_t strong = 0;
  int64_t strong_end = -1;
  for (int32_t k = 0; k < placed_count; ++k) {
    Placed& each = placed[by_offset[k]];
    if (Weak(each)) {
      each.fate = each.record.offset < strong_end ? Fate::JUNK : each.fate;
      continue;
    }
    by_track[strong++] = by_offset[k];
    strong_end = DataEnd(each.record) > strong_end ? DataEnd(each.record) : strong_end;
  }
  // And one inside which a strong record starts, however many weak ones lie
  // over one another there.
  const auto starts_before = [](int64_t at, int32_t i) { return at < placed[i].record.offset; };
  for (int32_t k = 0; k < placed_count; ++k) {
    Placed& each = placed[by_offset[k]];
    if (!Weak(each) || each.fate == Fate::JUNK) {
      continue;
    }
    const int32_t* next =
        std::upper_bound(by_track, by_track + strong, each.record.offset, starts_before);
    if (next != by_track + strong && placed[*next].record.offset < DataEnd(each.record)) {
      each.fate = Fate::JUNK;
    }
  }
}

// Record `i`, read by its room's track, stays there unless C and H give it
// to another track whose reads reach it (MoveByFit decides); where entries
// share a start and each record fits one of them, it goes to that one.
void SettleInRoom(int32_t i) {
  Placed& each = placed[i];
  if ((each.flags & BY_ROOM) == 0 || each.fate != Fate::PENDING) {
    return;
  }
  const bool by_fit = (each.flags & BY_FIT) != 0;
  const int32_t fit = TrackOfId(each.record.c, each.record.h);
  if (by_fit && plan[fit].leader != each.room) {
    return;
  }
  each.owner = int16_t(by_fit && plan[each.room].all_fit ? fit : each.room);
  each.fate = Fate::ROOM;
  each.where = plan[each.room].kind == Kind::OWN ? MendWhere::PAST_SIZE : MendWhere::NONE;
  (void)Lookup(id_table, IdKey(each.owner, each.record), i, true);
}

// Record `i`, which the reads of the track its C and H give reach, goes to
// that track unless it holds its ID already; then it stays in its room, when
// that room's track reads it.
void MoveByFit(int32_t i) {
  Placed& each = placed[i];
  if (each.fate != Fate::PENDING || (each.flags & BY_FIT) == 0) {
    return;
  }
  const int32_t home = Home(TrackOfId(each.record.c, each.record.h));
  if (Lookup(id_table, IdKey(home, each.record), i, true) < 0) {
    each.owner = int16_t(home);
    each.fate = Fate::MOVED;
  } else if ((each.flags & BY_ROOM) != 0) {
    each.owner = each.room;
    each.fate = Fate::ROOM;
    (void)Lookup(id_table, IdKey(each.owner, each.record), i, true);
  }
}

// A track takes no byte of another's room: a record whose data runs on past
// the next track's start, or the next disk's, keeps its bytes up to there.
// (One cut by the file's end is completed instead.)
void Mender::TrimToRooms() {
  for (int32_t i = 0; i < placed_count; ++i) {
    Placed& each = placed[i];
    const int64_t end = RoomEnd(each.record.offset);
    if (each.owner < 0 || end >= file_end_ || DataEnd(each.record) <= end) {
      continue;
    }
    if (end < each.record.offset + RECORD_HEADER) {
      // Its header runs into the next room: none of its data is its track's,
      // and its header bytes are another's.
      each.owner = -1;
      each.fate = Fate::JUNK;
      continue;
    }
    each.record.length = uint16_t(end - (each.record.offset + RECORD_HEADER));
    each.flags |= TRIMMED;
  }
}

// The records of `fate` merged, in file order, with the `kept` records of
// by_track, into merge_scratch: one that lies over a record kept already, or
// over one before it of its own fate, loses. Returns how many are merged.
int32_t MergeFate(Fate fate, int32_t kept) {
  int32_t merged = 0;
  int32_t k = 0;
  int64_t kept_end = -1;  // where the records merged so far end, the furthest
  for (int32_t j = 0; j < placed_count; ++j) {
    Placed& each = placed[by_offset[j]];
    if (each.owner < 0 || each.fate != fate) {
      continue;
    }
    // The kept records before it go first.
    for (; k < kept && placed[by_track[k]].record.offset < each.record.offset; ++k) {
      const int64_t end = DataEnd(placed[by_track[k]].record);
      kept_end = end > kept_end ? end : kept_end;
      merge_scratch[merged++] = by_track[k];
    }
    const bool over_before = each.record.offset < kept_end;
    const bool over_after = k < kept && placed[by_track[k]].record.offset < DataEnd(each.record);
    if (fate != Fate::ROOM && (over_before || over_after)) {
      each.owner = -1;
      // A record no read of the image reaches (a gap's, or one only the walk
      // of an entry past the disk's size reads) is an orphan, logged and
      // saved; what a read reaches from inside other records is junk.
      const bool unread = each.walker < 0 || plan[each.walker].kind == Kind::OWN;
      each.fate = fate == Fate::RECOVERED && unread ? Fate::ORPHAN : Fate::JUNK;
      each.where = MendWhere::OVER_KEPT;
      continue;
    }
    kept_end = DataEnd(each.record) > kept_end ? DataEnd(each.record) : kept_end;
    merge_scratch[merged++] = by_offset[j];
  }
  for (; k < kept; ++k) {
    merge_scratch[merged++] = by_track[k];
  }
  return merged;
}

// No byte is written twice: of records that still lie over one another, a
// room's own come first, then those C and H move, then the orphans, and of
// two alike the earlier. What loses is junk, or an orphan not written. The
// records kept so far lie in by_track (free until the layout), by offset.
void KeepApart() {
  int32_t kept = 0;
  for (const Fate fate : {Fate::ROOM, Fate::MOVED, Fate::RECOVERED}) {
    kept = MergeFate(fate, kept);
    std::memcpy(by_track, merge_scratch, sizeof(int32_t) * size_t(kept));
  }
}

// Where the room holding `at` ends: the next track's start after it, or the
// disk's room's end.
int64_t Mender::RoomEnd(int64_t at) const {
  const int32_t up_to = RoomsUpTo(at);
  return up_to < rooms ? room_start[up_to] : region_end_;
}

// Orphan `i` back to the track its C and H give, when it can go there.
bool Mender::Recover(int32_t i) {
  Placed& each = placed[i];
  const int32_t fit = TrackOfId(each.record.c, each.record.h);
  each.fate = Fate::ORPHAN;
  if (each.walker >= 0) {
    each.where = MendWhere::OTHER_WALK;
  } else if (each.room < 0) {
    each.where = MendWhere::NO_ROOM;
  } else {
    each.where =
        fit >= 0 && Home(fit) == Home(each.room) ? MendWhere::AFTER_WALK : MendWhere::OTHER_ROOM;
  }
  if (fit < 0) {
    each.where = MendWhere::FITS_NO_TRACK;
    return false;
  }
  if (plan[fit].blank) {
    each.where = MendWhere::BLANK_TRACK;
    return false;
  }
  const int32_t home = Home(fit);
  const int32_t holder = Lookup(id_table, IdKey(home, each.record), i, true);
  if (holder >= 0) {
    if (SameBytes(i, holder)) {
      each.fate = Fate::COPY;
      each.owner = int16_t(home);
      return true;
    }
    each.where = MendWhere::ID_HELD;
    return false;
  }
  each.owner = int16_t(home);
  each.fate = Fate::RECOVERED;
  return true;
}

// Whether records `a` and `b` hold the same data bytes and flags.
bool Mender::SameBytes(int32_t a, int32_t b) {
  const D88Record& left = placed[a].record;
  const D88Record& right = placed[b].record;
  if (left.length != right.length || left.density != right.density ||
      left.deleted != right.deleted || StatusOf(left) != StatusOf(right)) {
    return false;
  }
  (void)ReadData(left, data);
  (void)ReadData(right, other_data);
  return !read_failed_ && std::memcmp(data, other_data, left.length) == 0;
}

uint8_t Mender::StatusOf(const D88Record& record) const {
  const int64_t held = file_end_ - (record.offset + RECORD_HEADER);
  if (held < record.length && record.status == 0) {
    return STATUS_DATA_CRC;
  }
  return record.status;
}

// A record's data as the output holds it: the bytes the file holds,
// completed with zeros to its length. Returns the bytes the file holds.
int32_t Mender::ReadData(const D88Record& record, uint8_t* bytes) {
  const int64_t from = record.offset + RECORD_HEADER;
  const int64_t available = file_end_ - from;
  const int32_t held =
      available < record.length ? int32_t(available < 0 ? 0 : available) : record.length;
  if (from >= track_from_ && from + held <= track_from_ + track_held_) {
    std::memcpy(bytes, track_bytes + (from - track_from_), size_t(held));
  } else if (!ReadAt(from, bytes, held)) {
    return 0;
  }
  std::memset(bytes + held, 0, size_t(record.length - held));
  return held;
}

bool Mender::LayOutDisk(int32_t index, const uint8_t* header) {
  const DiskFacts& facts = report_in_use->disk[index];
  if (!reader_in_use->SelectDisk(index)) {
    read_failed_ = true;
    return false;
  }
  table_160_ = false;
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    table_160_ = table_160_ || (report_in_use->fault[f].disk == index &&
                                report_in_use->fault[f].code == FaultCode::TRACK_TABLE_160);
  }
  FindRegion(index);
  PlanEntries(index);
  placed_count = 0;
  // The records the disk's reads reach, as the check counted them: at most
  // as many distinct ones, but for the walks past a size field.
  int64_t reached = 0;
  for (const TrackFacts& track : facts.track) {
    reached += track.state == TrackState::LISTED ? track.examined : 0;
  }
  Reset(offset_table, BitsFor(reached < MAX_PLACED ? reached : MAX_PLACED));
  track_from_ = 0;
  track_held_ = 0;
  if (!GatherWalks(index) || !ScanGaps()) {
    return false;
  }
  if (too_many_) {
    return true;
  }
  Assign();
  if (read_failed_) {
    return false;
  }
  SortByTrack();
  if (!writer.BeginDisk(header)) {
    return false;
  }
  // The header is the disk's own, whatever its size says.
  consumed_end_ = header_end_ > consumed_end_ ? header_end_ : consumed_end_;
  for (int32_t t = 0; t < MAX_TRACKS; ++t) {
    if (!WriteEntry(index, t)) {
      return false;
    }
  }
  // A size field the disk's header can hold claims its bytes up to where it
  // says, records or not: they are not bytes after the disk.
  if (facts.size_field >= HEADER_SIZE) {
    const int64_t claimed = int64_t(facts.offset) + facts.size_field;
    const int64_t end = claimed < file_end_ ? claimed : file_end_;
    consumed_end_ = end > consumed_end_ ? end : consumed_end_;
  }
  tail_need_ = 0;
  tail_unknown_ = false;
  return writer.EndDisk();
}

// The records of each track in file order, a track's records of its own
// room first, as its reads found them, then those that came to it: no
// record of its own moves further from the track's start than it was. A
// counting sort by track and kind, which keeps file order within each.
void Mender::SortByTrack() {
  constexpr int32_t KEYS = 2 * MAX_TRACKS;
  int32_t starts[KEYS + 1] = {};
  const auto key = [](const Placed& each) {
    return 2 * int32_t(each.owner) + (each.fate == Fate::ROOM ? 0 : 1);
  };
  int32_t kept = 0;
  for (int32_t k = 0; k < placed_count; ++k) {
    const Placed& each = placed[by_offset[k]];
    if (each.owner >= 0 && each.fate != Fate::COPY) {
      starts[key(each) + 1] += 1;
      kept += 1;
    }
  }
  for (int32_t i = 0; i < KEYS; ++i) {
    starts[i + 1] += starts[i];
  }
  for (int32_t k = 0; k < placed_count; ++k) {
    const Placed& each = placed[by_offset[k]];
    if (each.owner >= 0 && each.fate != Fate::COPY) {
      by_track[starts[key(each)]++] = by_offset[k];
    }
  }
  // Every record handled is the disk's, written or not: no byte after the
  // disk.
  for (int32_t i = 0; i < placed_count; ++i) {
    const int64_t end =
        DataEnd(placed[i].record) < file_end_ ? DataEnd(placed[i].record) : file_end_;
    consumed_end_ = end > consumed_end_ ? end : consumed_end_;
  }
  for (int32_t t = 0, k = 0; t < MAX_TRACKS; ++t) {
    track_first_[t] = k;
    while (k < kept && placed[by_track[k]].owner == t) {
      k += 1;
    }
    track_end_[t] = k;
  }
}

// Entry `t` written: its records, a blank track's room, or the run of
// records of the start it shares.
bool Mender::WriteEntry(int32_t index, int32_t t) {
  TrackPlan& each = plan[t];
  if (each.kind != Kind::NONE && each.leader != t && !plan[each.leader].all_fit) {
    // Entries of one start whose records fit none of them alone keep
    // naming one run of records.
    each.out_offset = plan[each.leader].out_offset;
    each.written = plan[each.leader].written;
    return each.out_offset == 0 || writer.ShareTrack(t, each.leader);
  }
  if (!each.blank || track_first_[t] != track_end_[t] || each.kind != Kind::READ) {
    return WriteTrack(index, t, track_first_[t], track_end_[t]);
  }
  // Blank: an emulator formats into its room, so the room stays.
  if (!writer.BeginTrack(t)) {
    return false;
  }
  each.out_offset = writer.GetTrackOffset(t);
  for (int64_t left = each.zero_bytes; left > 0;) {
    const int32_t piece = left < CHUNK_SIZE ? int32_t(left) : CHUNK_SIZE;
    if (!writer.WriteTrackBytes(ZERO_CHUNK, piece)) {
      return false;
    }
    left -= piece;
  }
  const int64_t end = each.start + each.zero_bytes;
  consumed_end_ = end > consumed_end_ ? end : consumed_end_;
  return true;
}

// The header and the first bytes of a record's data, whose data is in
// `data`: they pick its slot, and records that agree there are compared
// whole. Most tracks' records differ in R, so that the hash costs little
// beside the data's read.
uint32_t Mender::HashOf(int32_t i) const {
  const D88Record& record = placed[i].record;
  const uint8_t head[] = {record.c,
                          record.h,
                          record.r,
                          record.n,
                          record.density,
                          record.deleted,
                          StatusOf(record),
                          uint8_t(record.length),
                          uint8_t(record.length >> BYTE_BITS)};
  uint32_t hash = FNV_OFFSET;
  for (const uint8_t byte : head) {
    hash = (hash ^ byte) * FNV_PRIME;
  }
  for (const uint8_t byte : record.reserved) {
    hash = (hash ^ byte) * FNV_PRIME;
  }
  const int32_t sampled = record.length < HASHED_DATA ? int32_t(record.length) : HASHED_DATA;
  for (int32_t k = 0; k < sampled; ++k) {
    hash = (hash ^ data[k]) * FNV_PRIME;
  }
  return hash;
}

// Record `i` (its data in `data`) and record `j`, all but their counts.
bool Mender::SameRecord(int32_t i, int32_t j) {
  const D88Record& a = placed[i].record;
  const D88Record& b = placed[j].record;
  if (a.c != b.c || a.h != b.h || a.r != b.r || a.n != b.n || a.density != b.density ||
      a.deleted != b.deleted || StatusOf(a) != StatusOf(b) || a.length != b.length ||
      std::memcmp(a.reserved, b.reserved, sizeof(a.reserved)) != 0) {
    return false;
  }
  (void)ReadData(b, other_data);
  return std::memcmp(data, other_data, a.length) == 0;
}

// Marks the exact copies among track `t`'s records by_track[from, to) (all
// but the count, which every record of the output states alike). Returns
// the records kept.
int32_t Mender::Deduplicate(int32_t t, int32_t from, int32_t to) {
  TrackPlan& each = plan[t];
  copy_stamp += 1;
  if (copy_stamp == 0) {
    std::memset(copy_slots, 0, sizeof(copy_slots));
    copy_stamp = 1;
  }
  int32_t bits = LEAST_COPY_BITS;
  while ((int32_t(1) << bits) < 2 * (to - from) && bits < COPY_SLOT_BITS) {
    bits += 1;
  }
  const uint32_t mask = (uint32_t(1) << bits) - 1;
  int32_t kept = 0;
  for (int32_t k = from; k < to && !read_failed_; ++k) {
    const int32_t i = by_track[k];
    (void)ReadData(placed[i].record, data);
    const uint32_t hash = HashOf(i);
    bool copy = false;
    for (uint32_t slot = (hash * COPY_MULTIPLIER) >> (COPY_HASH_BITS - bits);;
         slot = (slot + 1) & mask) {
      CopySlot& entry = copy_slots[slot];
      if (entry.stamp != copy_stamp) {
        entry = CopySlot{copy_stamp, hash, i};
        break;
      }
      if (entry.hash == hash && SameRecord(i, entry.index)) {
        copy = true;
        break;
      }
    }
    if (!copy) {
      kept += 1;
      continue;
    }
    placed[i].flags |= DROPPED_COPY;
    each.copies += 1;
    each.copy_bytes += placed[i].record.length;
    each.copy_first = each.copy_first < 0 ? i : each.copy_first;
  }
  // A track states its records in 16 bits. Only a track of 65,536 records
  // of no data, all within a walk's 1 MiB, has more: its last gives a
  // lookup nothing, and is left out.
  for (int32_t k = to - 1; k >= from && kept > MAX_COUNT; --k) {
    if ((placed[by_track[k]].flags & DROPPED_COPY) == 0) {
      placed[by_track[k]].flags |= DROPPED_COPY;
      kept -= 1;
    }
  }
  return kept;
}

// Track `t` of the output: its records by_track[from, to).
bool Mender::WriteTrack(int32_t index, int32_t t, int32_t from, int32_t to) {
  (void)index;
  TrackPlan& each = plan[t];
  if (from == to) {
    return true;
  }
  // Its records mostly lie together, in its room: read at once.
  int64_t low = placed[by_track[from]].record.offset;
  int64_t high = low;
  for (int32_t k = from; k < to; ++k) {
    const D88Record& record = placed[by_track[k]].record;
    low = record.offset < low ? record.offset : low;
    high = DataEnd(record) > high ? DataEnd(record) : high;
  }
  if (high - low <= TRACK_BUFFER_SIZE && !LoadBytes(low, high)) {
    return false;
  }
  each.written = Deduplicate(t, from, to);
  if (read_failed_) {
    return false;
  }
  // A read walks at most MAX_TRACK_WALK_BYTES of a track before the record
  // it finds: a record that came to the track past that is an orphan still.
  int64_t walk = 0;
  for (int32_t k = from; k < to; ++k) {
    Placed& record = placed[by_track[k]];
    if ((record.flags & DROPPED_COPY) != 0) {
      continue;
    }
    if (walk >= D88File::MAX_TRACK_WALK_BYTES) {
      record.flags |= DROPPED_COPY;
      record.fate = Fate::ORPHAN;
      record.where = MendWhere::PAST_BOUND;
      each.written -= 1;
      continue;
    }
    walk += RECORD_HEADER + record.record.length;
  }
  if (each.written == 0) {
    return true;
  }
  if (!writer.BeginTrack(t)) {
    return false;
  }
  each.out_offset = writer.GetTrackOffset(t);
  for (int32_t k = from; k < to; ++k) {
    const int32_t i = by_track[k];
    if ((placed[i].flags & DROPPED_COPY) != 0) {
      continue;
    }
    D88Record record = placed[i].record;
    const int32_t held = ReadData(record, data);
    if (read_failed_) {
      return false;
    }
    record.status = StatusOf(placed[i].record);
    record.count = uint16_t(each.written);
    if (held < record.length) {
      placed[i].flags |= CUT;
    }
    if (!writer.WriteRecord(record, data)) {
      return false;
    }
    placed[i].flags |= WRITTEN;
  }
  return true;
}

// ---- The log ----------------------------------------------------------------

// A sector entry of record `record`.
void SetSector(MendEntry& entry, const D88Record& record) {
  entry.sector = true;
  entry.c = record.c;
  entry.h = record.h;
  entry.r = record.r;
  entry.n = record.n;
  entry.r_last = record.r;
  entry.sectors = 1;
  entry.offset = record.offset;
  entry.bytes = record.length;
}

void Mender::LogDisk(int32_t index, bool laid_out, int32_t old_size, int32_t new_size) {
  if (laid_out && !too_many_) {
    TallyRooms();
  }
  if (too_many_) {
    // Copied as it is, though it has faults to mend: what follows it may be
    // laid out anew, and its walks reach into that; it is not known whole.
    result_.unexamined += 1;
    MendEntry entry = Entry(MendAction::LEFT, MendWhat::COPIED, FaultCode::CHECK_BUDGET, index, -1);
    entry.before = MAX_PLACED;
    entry.after = budget_;
    Log(entry);
  }
  if (laid_out) {
    for (int32_t t = 0; t < MAX_TRACKS; ++t) {
      LogTrack(index, t, old_size, new_size);
    }
    LogOrphans(index);
    LogHeader(index);
  }
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.disk != index) {
      continue;
    }
    if (!laid_out) {
      LogCopiedFault(fault);
    } else if (fault.track < 0) {
      LogDiskFault(index, fault, old_size, new_size);
    }
  }
  for (int32_t k = index + 1; k < report_in_use->disk_count; ++k) {
    if (in_records_of_[k] == index) {
      MendEntry entry =
          Entry(MendAction::MENDED, MendWhat::NOT_A_DISK, FaultCode::RECORD_PAST_DISK, k, -1);
      entry.offset = report_in_use->disk[k].offset;
      entry.before = report_in_use->disk[k].offset;
      Log(entry);
    }
  }
}

// Once for all tracks of a disk laid out anew: what each walk left past its
// room, and what each room gave away.
void TallyRooms() {
  for (int32_t k = 0; k < placed_count; ++k) {
    const Placed& record = placed[by_offset[k]];
    // Of what a walk read past its room, what came to its own track by C
    // and H is no record left to others, nor is junk, logged as such.
    if (record.fate == Fate::MOVED && record.room != record.owner &&
        plan[record.owner].past_sectors > 0) {
      plan[record.owner].past_sectors -= 1;
      plan[record.owner].past_bytes -= record.record.length;
    }
    if (record.fate == Fate::JUNK && record.walker >= 0 && record.room != record.walker &&
        plan[record.walker].past_sectors > 0) {
      plan[record.walker].past_sectors -= 1;
      plan[record.walker].past_bytes -= record.record.length;
    }
    if (record.owner >= 0 && record.fate == Fate::ROOM && record.room >= 0 &&
        (record.flags & WRITTEN) != 0) {
      plan[record.owner].room_kept += 1;
    }
    if (record.room >= 0 && (record.flags & BY_ROOM) != 0 && record.owner >= 0) {
      TrackPlan& room = plan[record.room];
      if (room.given_sectors++ == 0) {
        room.given_to = record.owner;
      }
      room.given_bytes += record.record.length;
    }
  }
}

// A fault of a disk copied as it is: left, but for --writable's byte.
void Mender::LogCopiedFault(const Fault& fault) {
  result_.unexamined += fault.code == FaultCode::CHECK_BUDGET ? 1 : 0;
  MendEntry entry =
      Entry(MendAction::LEFT, MendWhat::FAULT_LEFT, fault.code, fault.disk, fault.track);
  entry.record = fault.record;
  entry.offset = fault.offset;
  entry.before = fault.value;
  entry.after = fault.value;
  entry.fault = &fault;
  if (fault.code == FaultCode::WRITE_PROTECTED && options_.writable) {
    entry.action = MendAction::MENDED;
    entry.what = MendWhat::WRITABLE;
    entry.after = 0;
  }
  Log(entry);
}

// What the header of a disk laid out anew shows, as written: its
// write-protect byte (cleared with --writable) and its media byte. From the
// header itself, not the check's faults, which may be past the report's
// room on a disk laid out for that.
void Mender::LogHeader(int32_t index) {
  const DiskFacts& facts = report_in_use->disk[index];
  if (facts.write_protect > 0) {
    const int64_t at = int64_t(facts.offset) + D88File::WRITE_PROTECT_OFFSET;
    MendEntry entry =
        Entry(MendAction::MENDED, MendWhat::WRITABLE, FaultCode::WRITE_PROTECTED, index, -1);
    entry.offset = at;
    entry.before = facts.write_protect;
    if (!options_.writable) {
      left_fault_ =
          Fault{FaultCode::WRITE_PROTECTED, index, -1, -1, at, 1, facts.write_protect, 0, -1};
      entry.action = MendAction::LEFT;
      entry.what = MendWhat::FAULT_LEFT;
      entry.after = facts.write_protect;
      entry.fault = &left_fault_;
    }
    Log(entry);
  }
  if (!KnownMedia(facts.media_type)) {
    const int64_t at = int64_t(facts.offset) + D88File::MEDIA_TYPE_OFFSET;
    left_fault_ = Fault{FaultCode::UNKNOWN_MEDIA, index, -1, -1, at, 1, facts.media_type, 0, -1};
    MendEntry entry =
        Entry(MendAction::LEFT, MendWhat::FAULT_LEFT, FaultCode::UNKNOWN_MEDIA, index, -1);
    entry.offset = at;
    entry.before = facts.media_type;
    entry.after = facts.media_type;
    entry.fault = &left_fault_;
    Log(entry);
  }
}

// A fault of a disk laid out anew, of the disk as a whole: its header's
// fields.
void Mender::LogDiskFault(int32_t index, const Fault& fault, int32_t old_size, int32_t new_size) {
  MendEntry entry = Entry(MendAction::MENDED, MendWhat::SIZE, fault.code, index, -1);
  entry.offset = fault.offset;
  entry.fault = &fault;
  switch (fault.code) {
    case FaultCode::DISK_SIZE_ZERO:
    case FaultCode::DISK_SIZE_NEGATIVE:
    case FaultCode::DISK_SIZE_SHORT:
    case FaultCode::DISK_PAST_END:
      entry.before = old_size;
      entry.after = new_size;
      Log(entry);
      return;
    case FaultCode::TRACK_TABLE_160:
      entry.what = MendWhat::TABLE_160;
      entry.before = TABLE_160_TRACKS;
      entry.after = MAX_TRACKS;
      Log(entry);
      return;
    case FaultCode::WRITE_PROTECTED:
    case FaultCode::UNKNOWN_MEDIA:
    case FaultCode::ORPHAN_RECORD:
      // The header's bytes as written (LogHeader); the orphans record by
      // record (LogOrphans).
      return;
    default:
      break;
  }
  entry.action = MendAction::LEFT;
  entry.what = MendWhat::FAULT_LEFT;
  entry.before = fault.value;
  entry.after = fault.value;
  Log(entry);
}

// What the mend did to track `t` of a disk laid out anew, and what it left.
void Mender::LogTrack(int32_t index, int32_t t, int32_t old_size, int32_t new_size) {
  TrackPlan& each = plan[t];
  bool overlap = false;
  counted_ = false;
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.disk == index && fault.track == t) {
      overlap = overlap || fault.code == FaultCode::TRACK_OVERLAP;
      LogTrackFault(index, t, fault, old_size, new_size);
    }
  }
  if (each.kind != Kind::NONE && each.leader == t && each.in_header && each.header_records > 0) {
    MendEntry entry =
        Entry(MendAction::MENDED, MendWhat::IN_HEADER, FaultCode::TRACK_IN_HEADER, index, t);
    entry.sectors = each.header_records;
    entry.bytes = each.header_bytes;
    entry.offset = each.start;
    Log(entry);
  }
  LogRuns(index, t, Fate::MOVED);
  // What its walk read past its room and left to the tracks there.
  if (each.kind != Kind::NONE && each.leader == t && each.past_sectors > 0) {
    MendEntry entry =
        Entry(MendAction::MENDED, MendWhat::PAST_ROOM,
              overlap ? FaultCode::TRACK_OVERLAP : FaultCode::RECORD_PAST_DISK, index, t);
    entry.sectors = each.past_sectors;
    entry.bytes = each.past_bytes;
    entry.offset = each.past_first;
    entry.related = each.past_room;
    Log(entry);
  }
  // What its walk read over other records' bytes, run by run.
  if (each.kind != Kind::NONE && each.leader == t) {
    LogJunk(index, t);
  }
  // An entry whose room's records all went to others.
  if (each.kind != Kind::NONE && !each.in_header && each.room_kept == 0 && !each.blank &&
      (each.leader == t || plan[each.leader].all_fit) && plan[each.leader].given_sectors > 0) {
    const TrackPlan& leader = plan[each.leader];
    MendEntry entry =
        Entry(MendAction::MENDED, MendWhat::POINTED_INTO, FaultCode::ID_OFF_TRACK, index, t);
    entry.offset = each.start;
    entry.sectors = leader.given_sectors;
    entry.bytes = leader.given_bytes;
    entry.related = leader.given_to;
    Log(entry);
  }
  LogRuns(index, t, Fate::RECOVERED);
  if (each.copies > 0) {
    MendEntry entry =
        Entry(MendAction::MENDED, MendWhat::COPIES, FaultCode::DUPLICATE_RECORD, index, t);
    SetSector(entry, placed[each.copy_first].record);
    entry.sectors = each.copies;
    entry.bytes = each.copy_bytes;
    entry.before = each.written + each.copies;
    entry.after = each.written;
    Log(entry);
  }
  LogCompleted(index, t);
  LogLeftOfTrack(index, t);
}

// The runs of records track `t`'s walk read over other records' bytes:
// junk, not written.
void Mender::LogJunk(int32_t index, int32_t t) {
  MendEntry junk =
      Entry(MendAction::MENDED, MendWhat::JUNK,
            plan[t].in_header ? FaultCode::TRACK_IN_HEADER : FaultCode::TRACK_OVERLAP, index, t);
  for (int32_t k = 0; k <= placed_count; ++k) {
    const Placed* record = k < placed_count ? &placed[by_offset[k]] : nullptr;
    const bool ours = record != nullptr && record->fate == Fate::JUNK && record->walker == t;
    if (ours && junk.sectors > 0 && record->record.offset == junk.after) {
      junk.sectors += 1;
      junk.bytes += record->record.length;
      junk.after = DataEnd(record->record);
      continue;
    }
    if (junk.sectors > 0 && (record == nullptr || record->fate == Fate::JUNK || ours ||
                             record->record.offset >= junk.after)) {
      Log(junk);
      junk.sectors = 0;
    }
    if (ours) {
      junk.sectors = 1;
      junk.bytes = record->record.length;
      junk.offset = record->record.offset;
      junk.after = DataEnd(record->record);
    }
  }
}

// The records of track `t` written cut short: completed past the file's
// end, or trimmed at the next room's start.
void Mender::LogCompleted(int32_t index, int32_t t) {
  for (int32_t k = track_first_[t]; k < track_end_[t]; ++k) {
    const Placed& record = placed[by_track[k]];
    if ((record.flags & WRITTEN) == 0) {
      continue;
    }
    if ((record.flags & CUT) != 0) {
      const int64_t held = file_end_ - (record.record.offset + RECORD_HEADER);
      MendEntry entry = Entry(MendAction::MENDED, MendWhat::CUT, FaultCode::RECORD_CUT, index, t);
      SetSector(entry, record.record);
      entry.before = held < 0 ? 0 : held;
      entry.after = record.record.length;
      entry.bytes = entry.after - entry.before;
      entry.related = record.record.status;
      Log(entry);
    }
    if ((record.flags & TRIMMED) != 0) {
      MendEntry entry =
          Entry(MendAction::MENDED, MendWhat::TRIMMED, FaultCode::TRACK_OVERLAP, index, t);
      SetSector(entry, record.record);
      entry.before = record.stored_length;
      entry.after = record.record.length;
      entry.bytes = record.stored_length - record.record.length;
      entry.related = RoomOf(DataEnd(record.record));
      Log(entry);
    }
  }
}

// A fault of track `t` of a disk laid out anew, answered. Overlaps, copies
// and orphans are answered by what became of the records, and what is left
// is logged from the output's records.
void Mender::LogTrackFault(int32_t index, int32_t t, const Fault& fault, int32_t old_size,
                           int32_t new_size) {
  const TrackPlan& each = plan[t];
  const TrackFacts& track = report_in_use->disk[index].track[t];
  MendEntry entry = Entry(MendAction::MENDED, MendWhat::OFFSET, fault.code, index, t);
  entry.fault = &fault;
  entry.offset = fault.offset;
  entry.record = fault.record;
  switch (fault.code) {
    case FaultCode::TRACK_OFFSET_NEGATIVE:
    case FaultCode::TRACK_PAST_DISK:
    case FaultCode::TRACK_IN_HEADER:
      entry.before = track.offset_field;
      entry.after = each.out_offset;
      Log(entry);
      return;
    case FaultCode::RECORD_COUNT_ZERO:
    case FaultCode::COUNT_MISMATCH:
    case FaultCode::TRACK_WALK_BOUND:
    case FaultCode::COUNT_BIG_ENDIAN:
      LogCount(entry, track);
      return;
    case FaultCode::RECORD_CUT:
      LogCutHeader(entry, track);
      return;
    case FaultCode::RECORD_PAST_DISK:
      entry.what = MendWhat::PAST_DISK;
      entry.sectors = fault.count;
      entry.before = old_size;
      entry.after = new_size;
      Log(entry);
      return;
    default:
      return;
  }
}

// The count line of a track, for its fault in `entry`: once a track, from
// the records written, unless the track's own number stands.
void Mender::LogCount(MendEntry& entry, const TrackFacts& track) {
  const Fault& fault = *entry.fault;
  const TrackPlan& each = plan[entry.track];
  const D88Record* named = fault.record >= 0 && fault.record < track.stored
                               ? report_in_use->record + track.first + fault.record
                               : nullptr;
  if (CountStands(fault)) {
    return;  // the track's own number: left where the records written show it
  }
  // One count line a track: a record past its room is no record of it,
  // nor is a bound its walk reached only past its room.
  const bool past = plan[each.leader].past_sectors > 0 || plan[each.leader].past_room >= 0;
  const bool own = named != nullptr && named->offset < plan[each.leader].room_end;
  if ((fault.code == FaultCode::COUNT_MISMATCH && !own) ||
      (fault.code == FaultCode::TRACK_WALK_BOUND && past)) {
    return;
  }
  entry.what = MendWhat::COUNT;
  if (fault.code == FaultCode::TRACK_WALK_BOUND && track.stored > 0) {
    named = report_in_use->record + track.first;
  }
  if (named != nullptr) {
    SetSector(entry, *named);
    entry.sectors = 0;
    entry.bytes = 0;
  }
  entry.before = named != nullptr ? named->count : 0;
  entry.after = each.written;
  counted_ = true;
  Log(entry);
}

// A record header cut by the file's end, for its fault in `entry`. A record
// cut in its data is logged as its completion is written.
void Mender::LogCutHeader(MendEntry& entry, const TrackFacts& track) {
  const Fault& fault = *entry.fault;
  const TrackPlan& each = plan[entry.track];
  if (fault.offset < 0 || fault.value != fault.offset + RECORD_HEADER) {
    return;
  }
  const int64_t held = file_end_ - fault.offset;
  entry.before = held < 0 ? 0 : held;
  entry.after = each.written;
  if (held > 0) {
    entry.what = MendWhat::CUT_HEADER;
  } else {
    entry.what = MendWhat::FILE_ENDS;
    entry.before = track.listed;
    // A count too large that ran to the file's end: the count line
    // and what the walk read past the room say it.
    if (entry.after > 0 && (plan[each.leader].past_room >= 0 || counted_)) {
      return;
    }
  }
  Log(entry);
}

// The runs of track `t`'s records that came to it with `fate` (MOVED or
// RECOVERED), one entry for each run of consecutive records of one C, H, N,
// one source, and R rising by one.
void Mender::LogRuns(int32_t index, int32_t t, Fate fate) {
  MendEntry run = {};
  bool open = false;
  int32_t last_room = -1;
  int64_t next_offset = -1;
  const auto flush = [&]() {
    if (open) {
      Log(run);
    }
    open = false;
  };
  for (int32_t k = track_first_[t]; k < track_end_[t]; ++k) {
    const Placed& each = placed[by_track[k]];
    const bool ours = fate == Fate::RECOVERED
                          ? each.fate == Fate::RECOVERED ||
                                (each.fate == Fate::ROOM && each.where == MendWhere::PAST_SIZE)
                          : each.fate == Fate::MOVED;
    if (!ours || (each.flags & DROPPED_COPY) != 0) {
      flush();
      continue;
    }
    const D88Record& record = each.record;
    if (open && record.c == run.c && record.h == run.h && record.n == run.n &&
        int32_t(record.r) == run.r_last + 1 && each.room == last_room &&
        record.offset == next_offset && each.where == run.where) {
      run.r_last = record.r;
      run.sectors += 1;
      run.bytes += record.length;
      next_offset = DataEnd(record);
      continue;
    }
    flush();
    const bool recovered = fate == Fate::RECOVERED;
    run = Entry(recovered ? MendAction::RECOVERED : MendAction::MENDED,
                recovered ? MendWhat::RECOVERED : MendWhat::MOVED_IN,
                recovered ? (each.where == MendWhere::PAST_SIZE ? FaultCode::TRACK_PAST_DISK
                                                                : FaultCode::ORPHAN_RECORD)
                          : FaultCode::TRACK_OVERLAP,
                index, t);
    SetSector(run, record);
    run.where = each.where;
    run.related = each.room >= 0 ? each.room : each.walker;
    run.created = plan[t].kind == Kind::NONE || plan[t].in_header;
    last_room = each.room;
    next_offset = DataEnd(record);
    open = true;
  }
  flush();
}

// The orphans not written, each with its bytes, and those dropped as the
// same as a record their track holds.
void Mender::LogOrphans(int32_t index) {
  for (int32_t k = 0; k < placed_count; ++k) {
    const Placed& each = placed[by_offset[k]];
    if (each.fate != Fate::ORPHAN && each.fate != Fate::COPY) {
      continue;
    }
    const bool copy = each.fate == Fate::COPY;
    const int32_t fit = TrackOfId(each.record.c, each.record.h);
    MendEntry entry = Entry(copy ? MendAction::MENDED : MendAction::ORPHAN,
                            copy ? MendWhat::ORPHAN_COPY : MendWhat::ORPHAN,
                            FaultCode::ORPHAN_RECORD, index, copy ? each.owner : each.room);
    SetSector(entry, each.record);
    entry.where = each.where;
    entry.related = fit >= 0 ? Home(fit) : -1;
    if (!copy) {
      (void)ReadData(each.record, data);
      if (read_failed_) {
        return;
      }
      entry.data = data;
    }
    Log(entry);
  }
}

// The faults the output's track `t` shows, as the check finds them in the
// records written, logged as left: runs of one fault with the same numbers
// over consecutive records (a run of repeated IDs of any), each track's IDs
// off it once, a count of 256, 512, ... on a track of that many records.
void Mender::LogLeftOfTrack(int32_t index, int32_t t) {
  const TrackPlan& each = plan[t];
  if (each.blank && track_first_[t] == track_end_[t] && each.kind == Kind::READ) {
    LogBlankLeft(index, t);
    return;
  }
  // A track that shares another's records shows that one's faults, and its
  // own id-off-track.
  const bool shares = each.kind != Kind::NONE && each.leader != t && !plan[each.leader].all_fit;
  const int32_t source = shares ? each.leader : t;
  LeftRuns runs = {};
  written_count_ = 0;
  const int32_t id_bits = NewIdTable(track_end_[source] - track_first_[source]);
  int32_t off_track = 0;
  int32_t first_off = -1;
  for (int32_t k = track_first_[source]; k < track_end_[source]; ++k) {
    const int32_t i = by_track[k];
    if ((placed[i].flags & WRITTEN) == 0) {
      continue;
    }
    written_record_[written_count_] = i;
    const int32_t w = written_count_++;
    const D88Record& record = placed[i].record;
    AddRecordLeft(index, t, runs, w, record);
    const int32_t first = FirstOfId(record, w, id_bits);
    if (first >= 0) {
      runs.duplicate.any = true;
      AddLeft(index, t, runs.duplicate, FaultCode::DUPLICATE_ID, w, int64_t(PackId(record)), 0,
              first);
    }
    if ((int32_t(record.c) << BYTE_BITS | record.h) != ((t >> 1) << BYTE_BITS | (t & 1))) {
      off_track += 1;
      first_off = first_off < 0 ? w : first_off;
    }
  }
  for (LeftRun* run : {&runs.length, &runs.status, &runs.deleted, &runs.density, &runs.duplicate}) {
    CloseLeft(index, t, *run);
  }
  const int32_t count = written_count_;
  if (count > 0 && (uint32_t(count) & LOW_BYTE) == 0) {
    LeftRun whole = {0, count, count, count >> BYTE_BITS, -1, FaultCode::COUNT_BIG_ENDIAN, false};
    CloseLeft(index, t, whole);
  }
  if (off_track > 0) {
    const D88Record& record = placed[written_record_[first_off]].record;
    LeftRun off = {first_off,
                   off_track,
                   int64_t(record.c) << BYTE_BITS | record.h,
                   int64_t(t >> 1) << BYTE_BITS | (t & 1),
                   -1,
                   FaultCode::ID_OFF_TRACK,
                   false};
    CloseLeft(index, t, off);
  }
}

// A blank track written as its room of zeros: left unformatted.
void Mender::LogBlankLeft(int32_t index, int32_t t) {
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.disk == index && fault.track == t && fault.code == FaultCode::TRACK_UNFORMATTED) {
      MendEntry entry = Entry(MendAction::LEFT, MendWhat::FAULT_LEFT, fault.code, index, t);
      entry.offset = fault.offset;
      entry.before = fault.value;
      entry.after = fault.value;
      entry.fault = &fault;
      Log(entry);
    }
  }
}

// What record `w` written to track `t` shows of itself: its length, status,
// deleted mark and density.
void Mender::AddRecordLeft(int32_t index, int32_t t, LeftRuns& runs, int32_t w,
                           const D88Record& record) {
  if (record.n > LARGEST_NOMINAL_N || int32_t(record.length) != D88File::SECTOR_LENGTH_BASE
                                                                    << record.n) {
    AddLeft(index, t, runs.length, FaultCode::LENGTH_NOT_NOMINAL, w, record.length, record.n, -1);
  }
  const uint8_t status = StatusOf(record);
  if (status != 0) {
    AddLeft(index, t, runs.status, FaultCode::FDC_STATUS, w, status, 0, -1);
  }
  if (record.deleted != 0) {
    AddLeft(index, t, runs.deleted, FaultCode::DELETED_DATA, w, record.deleted, 0, -1);
  }
  if (record.density == DENSITY_SINGLE) {
    AddLeft(index, t, runs.density, FaultCode::SINGLE_DENSITY, w, record.density, 0, -1);
  } else if (record.density != DENSITY_DOUBLE) {
    AddLeft(index, t, runs.density, FaultCode::UNKNOWN_DENSITY, w, record.density, 0, -1);
  }
}

// The ID table for a track of `records` records made empty: the copy
// table's first 2^bits slots, at least twice as many. Returns the bits.
int32_t NewIdTable(int32_t records) {
  copy_stamp += 1;
  if (copy_stamp == 0) {
    std::memset(copy_slots, 0, sizeof(copy_slots));
    copy_stamp = 1;
  }
  int32_t id_bits = LEAST_COPY_BITS;
  while ((int32_t(1) << id_bits) < 2 * records && id_bits < COPY_SLOT_BITS) {
    id_bits += 1;
  }
  return id_bits;
}

// The index of the first record written with `record`'s ID, or -1 when it
// is the first, which the table then holds as `w`.
int32_t FirstOfId(const D88Record& record, int32_t w, int32_t id_bits) {
  const uint64_t id = PackId(record);
  const uint32_t mask = (uint32_t(1) << id_bits) - 1;
  for (uint32_t slot = uint32_t((id * HASH_MULTIPLIER) >> (HASH_BITS - id_bits));;
       slot = (slot + 1) & mask) {
    CopySlot& entry = copy_slots[slot];
    if (entry.stamp != copy_stamp) {
      entry = CopySlot{copy_stamp, uint32_t(id), w};
      return -1;
    }
    if (entry.hash == uint32_t(id)) {
      return entry.index;
    }
  }
}

void Mender::AddLeft(int32_t index, int32_t t, LeftRun& run, FaultCode code, int32_t w,
                     int64_t value, int64_t other, int32_t related) {
  if (run.first >= 0 && run.first + run.count == w &&
      (run.any ||
       (run.code == code && run.value == value && run.other == other && run.related == related))) {
    run.count += 1;
    return;
  }
  CloseLeft(index, t, run);
  const bool any = run.any;
  run = LeftRun{w, 1, value, other, related, code, any};
}

// A run of the output's track `t`, logged as left in the check's words.
void Mender::CloseLeft(int32_t index, int32_t t, LeftRun& run) {
  if (run.first < 0) {
    return;
  }
  const D88Record& record = placed[written_record_[run.first]].record;
  left_fault_ = Fault{run.code,  index,     t,         run.first,  record.offset,
                      run.count, run.value, run.other, run.related};
  MendEntry entry = Entry(MendAction::LEFT, MendWhat::FAULT_LEFT, run.code, index, t);
  SetSector(entry, record);
  entry.sectors = run.count;
  entry.bytes = 0;
  entry.record = run.first;
  entry.before = run.value;
  entry.after = run.value;
  entry.fault = &left_fault_;
  Log(entry);
  run.first = -1;
}

// The bytes after the last disk written: they hold no disk, and are
// dropped, but for those after a 64th disk, which the reader never looks at,
// and those a disk copied as it is reads past its end, which are kept.
bool Mender::WriteTail() {
  const Fault* tail = nullptr;
  for (int32_t f = 0; f < report_in_use->faults; ++f) {
    const FaultCode code = report_in_use->fault[f].code;
    if (report_in_use->fault[f].disk < 0 &&
        (code == FaultCode::TRAILING_BYTES || code == FaultCode::DISK_COUNT_LIMIT)) {
      tail = &report_in_use->fault[f];
    }
  }
  int64_t from = consumed_end_;
  MendEntry entry =
      Entry(MendAction::MENDED, MendWhat::TRAILING, FaultCode::TRAILING_BYTES, -1, -1);
  entry.fault = tail;
  if (tail != nullptr && (tail->code == FaultCode::DISK_COUNT_LIMIT || tail_unknown_) &&
      from < file_end_) {
    entry.action = MendAction::LEFT;
    entry.what = MendWhat::FAULT_LEFT;
    entry.code = tail->code;
    entry.offset = tail->offset;
    entry.before = tail->value;
    entry.after = tail->value;
    Log(entry);
    return CopyRange(from, file_end_);
  }
  if (tail_need_ > from) {
    // Records of the last disk's tracks, past its size: kept after it,
    // where they were, and the check still finds them after the disk.
    if (!CopyRange(from, tail_need_)) {
      return false;
    }
    if (tail != nullptr) {
      MendEntry kept = entry;
      kept.action = MendAction::LEFT;
      kept.what = MendWhat::FAULT_LEFT;
      kept.code = tail->code;
      kept.offset = tail->offset;
      kept.before = tail->value;
      kept.after = tail->value;
      Log(kept);
    }
    from = tail_need_;
    if (from >= file_end_) {
      return true;
    }
  }
  if (from >= file_end_) {
    if (tail != nullptr) {
      // The bytes after the disk were records of its tracks: they are kept.
      entry.what = MendWhat::TRAILING_IN;
      entry.code = tail->code;
      entry.before = tail->value;
      Log(entry);
    }
    return true;
  }
  entry.offset = from;
  entry.before = file_end_ - from;
  entry.bytes = file_end_ - from;
  Log(entry);
  return true;
}

}  // namespace

MendResult MendImageWith(D88File& reader, Report& report, const char* image, FILE* output,
                         const MendOptions& options, MendLog log, void* context) {
  reader_in_use = &reader;
  report_in_use = &report;
  Mender mender(options, log, context);
  const MendResult result = mender.Run(image, output);
  (void)reader.Open(nullptr);
  return result;
}

const Report* LastMendReport() {
  return report_in_use;
}

const char* MendActionName(MendAction action) {
  switch (action) {
    case MendAction::MENDED:
      return "mended";
    case MendAction::RECOVERED:
      return "recovered";
    case MendAction::LEFT:
      return "left";
    case MendAction::ORPHAN:
      return "orphan";
  }
  return "unknown";
}

const char* MendCodeName(const MendEntry& entry) {
  return entry.what == MendWhat::SCRUB ? "scrub" : FaultName(entry.code);
}

const char* FormatMendPlace(const MendEntry& entry, char* text, int32_t size) {
  if (text == nullptr || size <= 0) {
    return text;
  }
  const size_t room = size_t(size);
  if (entry.disk < 0) {
    (void)std::snprintf(text, room, "file");
  } else if (entry.track < 0) {
    (void)std::snprintf(text, room, "disk %d", int(entry.disk));
  } else {
    (void)std::snprintf(text, room, "disk %d track %d (C%d H%d)", int(entry.disk), int(entry.track),
                        int(entry.track >> 1), int(entry.track & 1));
  }
  return text;
}

const char* FormatOrphanName(const MendEntry& entry, char* text, int32_t size) {
  if (text == nullptr || size <= 0) {
    return text;
  }
  (void)std::snprintf(text, size_t(size), "orphan-%lld-C%dH%dR%dN%d.bin",
                      static_cast<long long>(entry.offset), int(entry.c), int(entry.h),
                      int(entry.r), int(entry.n));
  return text;
}

namespace {

// Room for one number with its thousands grouped: 27 characters.
constexpr int32_t NUMBER_SIZE = 32;
constexpr uint64_t DECIMAL_BASE = 10;
// Room for a run of sectors ("C5 H9 R1-R16 N1"), their count and bytes, and
// a place.
constexpr size_t SECTORS_SIZE = 64;
constexpr size_t COUNT_SIZE = 96;
constexpr size_t WHERE_SIZE = 64;

// `value` with its thousands grouped by commas ("3,072"), into `text`.
const char* Grouped(int64_t value, char* text) {
  char digits[NUMBER_SIZE];
  const bool negative = value < 0;
  uint64_t left = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  int32_t length = 0;
  do {
    if (length % 4 == 3) {
      digits[length++] = ',';
    }
    digits[length++] = char('0' + left % DECIMAL_BASE);
    left /= DECIMAL_BASE;
  } while (left > 0 && length < NUMBER_SIZE - 2);
  int32_t at = 0;
  if (negative) {
    text[at++] = '-';
  }
  while (length > 0) {
    text[at++] = digits[--length];
  }
  text[at] = '\0';
  return text;
}

// The sectors an entry means: "R5", "R5-R16" (an en dash with `utf8`),
// with C and H first where they are not the track's, and "C5 H9 R1 N1" with
// `whole`.
const char* SectorText(const MendEntry& entry, bool utf8, bool whole, char* text, size_t size) {
  const bool own =
      entry.track >= 0 && entry.c == (entry.track >> 1) && entry.h == (entry.track & 1);
  int used = 0;
  if (whole || !own) {
    used = std::snprintf(text, size, "C%d H%d ", int(entry.c), int(entry.h));
  }
  used = used < 0 ? 0 : used;
  if (entry.r_last != entry.r && entry.r_last >= 0) {
    (void)std::snprintf(text + used, size - size_t(used), "R%d%sR%d", int(entry.r),
                        utf8 ? "\xE2\x80\x93" : "-", int(entry.r_last));
  } else if (whole) {
    (void)std::snprintf(text + used, size - size_t(used), "R%d N%d", int(entry.r), int(entry.n));
  } else {
    (void)std::snprintf(text + used, size - size_t(used), "R%d", int(entry.r));
  }
  return text;
}

// "(12 sectors, 3,072 bytes)".
const char* SectorCount(const MendEntry& entry, char* text, size_t size) {
  char bytes[NUMBER_SIZE];
  (void)std::snprintf(text, size, "(%d sector%s, %s byte%s)", int(entry.sectors),
                      Plural(entry.sectors), Grouped(entry.bytes, bytes), Plural(entry.bytes));
  return text;
}

const char* WhereText(const MendEntry& entry, char* text, size_t size) {
  switch (entry.where) {
    case MendWhere::AFTER_WALK:
      return "after the walk's end";
    case MendWhere::OTHER_ROOM:
      (void)std::snprintf(text, size, "track %d's room, after its walk's end", int(entry.related));
      return text;
    case MendWhere::NO_ROOM:
      return "a gap no entry reaches";
    case MendWhere::OTHER_WALK:
      (void)std::snprintf(text, size, "track %d's walk past its room", int(entry.related));
      return text;
    case MendWhere::PAST_SIZE:
      return "past the disk's size field";
    default:
      return "where no read reaches";
  }
}

// A fault left: the sectors it is about, then the check's own words.
void FaultLeftDetail(const MendEntry& entry, char* text, size_t room, bool utf8) {
  if (entry.fault == nullptr) {
    (void)std::snprintf(text, room, "%lld", static_cast<long long>(entry.before));
    return;
  }
  size_t used = 0;
  if (entry.sector) {
    char sectors[SECTORS_SIZE];
    (void)std::snprintf(text, room,
                        "%s: ", SectorText(entry, utf8, false, sectors, sizeof(sectors)));
    used = std::strlen(text);
  }
  (void)FormatFaultDetail(*entry.fault, text + used, int32_t(room - used));
}

// A track's offset field, and what the entry names now.
void OffsetDetail(const MendEntry& entry, char* text, size_t room) {
  char number[NUMBER_SIZE];
  if (entry.code == FaultCode::TRACK_OFFSET_NEGATIVE) {
    (void)std::snprintf(text, room, "offset 0x%08llx -> ",
                        static_cast<unsigned long long>(uint32_t(entry.before)));
  } else {
    (void)std::snprintf(text, room, "offset %s -> ", Grouped(entry.before, number));
  }
  const size_t used = std::strlen(text);
  if (entry.after == 0) {
    (void)std::snprintf(text + used, room - used, "absent: no record is its own");
  } else {
    (void)std::snprintf(text + used, room - used, "%s, its own records",
                        Grouped(entry.after, number));
  }
}

// A track's count, and the records it holds now.
void CountDetail(const MendEntry& entry, char* text, size_t room, bool utf8) {
  char sectors[SECTORS_SIZE];
  char whose[SECTORS_SIZE + 2];  // "R5's" or "its"
  char before[NUMBER_SIZE];
  char after[NUMBER_SIZE];
  (void)std::snprintf(whose, sizeof(whose), "its");
  if (entry.sector) {
    (void)std::snprintf(whose, sizeof(whose), "%s's",
                        SectorText(entry, utf8, false, sectors, sizeof(sectors)));
  }
  (void)Grouped(entry.before, before);
  (void)Grouped(entry.after, after);
  if (entry.code == FaultCode::COUNT_BIG_ENDIAN) {
    (void)std::snprintf(text, room,
                        "%s count 0x%04llx (%lld written high byte first) -> %s, the records the "
                        "track holds now",
                        whose, static_cast<long long>(entry.before),
                        static_cast<long long>(entry.before >> BYTE_BITS), after);
  } else if (entry.code == FaultCode::TRACK_WALK_BOUND) {
    (void)std::snprintf(text, room,
                        "its walk reached the 1 MiB bound before a count ended it: %s count %s -> "
                        "%s, the records the track holds now",
                        whose, before, after);
  } else {
    (void)std::snprintf(text, room, "%s count %s -> %s, the records the track holds now", whose,
                        before, after);
  }
}

// Why an orphan is not written, into `where` when it names a track.
const char* OrphanReason(const MendEntry& entry, char* where, size_t size) {
  switch (entry.where) {
    case MendWhere::FITS_NO_TRACK:
      return "its C and H give no track";
    case MendWhere::ID_HELD:
      (void)std::snprintf(where, size, "track %d holds its ID with other bytes",
                          int(entry.related));
      return where;
    case MendWhere::BLANK_TRACK:
      (void)std::snprintf(where, size, "track %d is left blank", int(entry.related));
      return where;
    case MendWhere::OVER_KEPT:
      return "it lies over records the output holds";
    case MendWhere::PAST_BOUND:
      (void)std::snprintf(where, size, "track %d's walk would not reach it", int(entry.related));
      return where;
    default:
      return "no track takes it";
  }
}

// A record cut by the file's end, completed with zeros.
void CutDetail(const MendEntry& entry, char* text, size_t room, bool utf8) {
  char sectors[SECTORS_SIZE];
  char held[NUMBER_SIZE];
  char length[NUMBER_SIZE];
  char zeros[NUMBER_SIZE];
  (void)std::snprintf(text, room, "%s: %s of %s data bytes held; %s zero byte%s added, ",
                      SectorText(entry, utf8, false, sectors, sizeof(sectors)),
                      Grouped(entry.before, held), Grouped(entry.after, length),
                      Grouped(entry.bytes, zeros), Plural(entry.bytes));
  const size_t used = std::strlen(text);
  if (entry.related == 0) {
    (void)std::snprintf(text + used, room - used, "FDC status 0x00 -> 0xb0");
  } else {
    (void)std::snprintf(text + used, room - used, "FDC status 0x%02x kept",
                        unsigned(entry.related));
  }
}

// A track, or its next record, that the file's end leaves out.
void FileEndsDetail(const MendEntry& entry, char* text, size_t room) {
  char at[NUMBER_SIZE];
  char number[NUMBER_SIZE];
  (void)Grouped(entry.offset, at);
  if (entry.after == 0) {
    (void)std::snprintf(text, room,
                        "the track starts at offset %s, at or past the file's end: absent", at);
  } else {
    (void)std::snprintf(text, room,
                        "its count promised a record at offset %s, past the file's end: the "
                        "track holds %s record%s",
                        at, Grouped(entry.after, number), Plural(entry.after));
  }
}

}  // namespace

const char* FormatMendDetail(const MendEntry& entry, char* text, int32_t size, bool utf8) {
  if (text == nullptr || size <= 0) {
    return text;
  }
  const size_t room = size_t(size);
  const long long before = entry.before;
  const long long after = entry.after;
  char sectors[SECTORS_SIZE];
  char count[COUNT_SIZE];
  char at[NUMBER_SIZE];
  char number[NUMBER_SIZE];
  char where[WHERE_SIZE];
  (void)Grouped(entry.offset, at);
  switch (entry.what) {
    case MendWhat::FAULT_LEFT:
      FaultLeftDetail(entry, text, room, utf8);
      break;
    case MendWhat::SIZE:
      (void)std::snprintf(text, room, "size field %s -> %s, the disk's length", Grouped(before, at),
                          Grouped(after, number));
      break;
    case MendWhat::TABLE_160:
      (void)std::snprintf(text, room,
                          "a %lld-entry track table laid out with %lld entries; entries "
                          "%lld-%lld absent",
                          before, after, before, after - 1);
      break;
    case MendWhat::WRITABLE:
      (void)std::snprintf(text, room, "write-protect byte 0x%02llx -> 0x00", before);
      break;
    case MendWhat::SCRUB:
      (void)std::snprintf(text, room,
                          "%s header byte%s zeroed: the reserved bytes 0x11-0x19 and the name's "
                          "bytes after its NUL",
                          Grouped(entry.bytes, number), Plural(entry.bytes));
      break;
    case MendWhat::NOT_A_DISK:
      (void)std::snprintf(text, room,
                          "the header the scan read at offset %s lies inside the records of the "
                          "disk before it: no disk, not written",
                          at);
      break;
    case MendWhat::COPIED:
      (void)std::snprintf(text, room,
                          "more records than a layout places (%s), or walks past the budget of "
                          "%s bytes: the disk is copied as it is, its faults left",
                          Grouped(before, number), Grouped(after, at));
      break;
    case MendWhat::OFFSET:
      OffsetDetail(entry, text, room);
      break;
    case MendWhat::IN_HEADER:
      (void)std::snprintf(text, room,
                          "its walk read %d record%s (%s bytes) in the disk's header from offset "
                          "%s: the header's own bytes, not written as records",
                          int(entry.sectors), Plural(entry.sectors), Grouped(entry.bytes, number),
                          at);
      break;
    case MendWhat::COUNT:
      CountDetail(entry, text, room, utf8);
      break;
    case MendWhat::PAST_ROOM:
      (void)std::snprintf(text, room,
                          "its walk read on past track %d's start, from offset %s: %d record%s "
                          "(%s bytes) there are other tracks', left to them",
                          int(entry.related), at, int(entry.sectors), Plural(entry.sectors),
                          Grouped(entry.bytes, number));
      break;
    case MendWhat::TRIMMED:
      (void)std::snprintf(text, room,
                          "%s's data, %s bytes, runs on past its room's end: %s kept, the %s "
                          "after them are %s",
                          SectorText(entry, utf8, false, sectors, sizeof(sectors)),
                          Grouped(before, at), Grouped(after, number), Grouped(entry.bytes, count),
                          entry.related >= 0 ? "another track's" : "another disk's");
      break;
    case MendWhat::JUNK:
      (void)std::snprintf(text, room,
                          "its walk read %d record%s (%s bytes) from offset %s that lie over "
                          "other records' bytes, as from the middle of one: not written",
                          int(entry.sectors), Plural(entry.sectors), Grouped(entry.bytes, number),
                          at);
      break;
    case MendWhat::MOVED_IN:
      (void)std::snprintf(text, room,
                          "%s %s at offset %s, in track %d's room, are this track's by their C "
                          "and H",
                          SectorText(entry, utf8, false, sectors, sizeof(sectors)),
                          SectorCount(entry, count, sizeof(count)), at, int(entry.related));
      break;
    case MendWhat::POINTED_INTO:
      (void)std::snprintf(text, room,
                          "its entry named offset %s, where %d sector%s (%s bytes) are track "
                          "%d's by their C and H: they are that track's",
                          at, int(entry.sectors), Plural(entry.sectors),
                          Grouped(entry.bytes, number), int(entry.related));
      break;
    case MendWhat::RECOVERED:
      (void)std::snprintf(text, room, "%s %s recovered from %s at offset %s%s",
                          SectorText(entry, utf8, false, sectors, sizeof(sectors)),
                          SectorCount(entry, count, sizeof(count)),
                          WhereText(entry, where, sizeof(where)), at,
                          entry.created ? ", the track created" : "");
      break;
    case MendWhat::ORPHAN: {
      const char* reason = OrphanReason(entry, where, sizeof(where));
      (void)std::snprintf(text, room, "%s %s at offset %s, which no read reaches: %s; not written",
                          SectorText(entry, utf8, true, sectors, sizeof(sectors)),
                          SectorCount(entry, count, sizeof(count)), at, reason);
      break;
    }
    case MendWhat::ORPHAN_COPY:
      (void)std::snprintf(text, room,
                          "%s %s at offset %s, which no read reaches: the same bytes as the "
                          "track's record of that ID; not written again",
                          SectorText(entry, utf8, true, sectors, sizeof(sectors)),
                          SectorCount(entry, count, sizeof(count)), at);
      break;
    case MendWhat::COPIES:
      (void)std::snprintf(text, room,
                          "%s exact cop%s of earlier records, the first %s, dropped: %s "
                          "records -> %s",
                          SectorCount(entry, count, sizeof(count)),
                          entry.sectors == 1 ? "y" : "ies",
                          SectorText(entry, utf8, false, sectors, sizeof(sectors)),
                          Grouped(before, at), Grouped(after, number));
      break;
    case MendWhat::CUT:
      CutDetail(entry, text, room, utf8);
      break;
    case MendWhat::CUT_HEADER:
      (void)std::snprintf(text, room,
                          "a record header cut short by the file's end at offset %s (%lld of 16 "
                          "bytes): no record, dropped; the track holds %s record%s",
                          at, before, Grouped(after, number), Plural(after));
      break;
    case MendWhat::FILE_ENDS:
      FileEndsDetail(entry, text, room);
      break;
    case MendWhat::PAST_DISK:
      (void)std::snprintf(text, room,
                          "%d record%s past the disk's size field, inside the disk now (size "
                          "field %s -> %s)",
                          int(entry.sectors), Plural(entry.sectors), Grouped(before, at),
                          Grouped(after, number));
      break;
    case MendWhat::TRAILING:
      (void)std::snprintf(text, room, "%s byte%s after the last disk, which hold no disk: dropped",
                          Grouped(entry.bytes, number), Plural(entry.bytes));
      break;
    case MendWhat::TRAILING_IN:
      (void)std::snprintf(text, room,
                          "the %s byte%s after the last disk hold records of its tracks, now "
                          "inside it",
                          Grouped(before, number), Plural(before));
      break;
  }
  return text;
}
