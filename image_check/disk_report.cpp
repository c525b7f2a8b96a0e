#include "disk_report.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "little_endian.h"

namespace {

constexpr int32_t HEADER_SIZE = D88File::DISK_HEADER_SIZE;
constexpr int32_t RECORD_HEADER = D88File::SECTOR_HEADER_SIZE;
constexpr int32_t CHAIN_DISK = 0;
constexpr int64_t TRACK_ENTRY_BYTES = 4;        // a track table entry, an int32
constexpr int32_t SIZE_FIELD_TOP_BIT_FREE = 0;  // a size field below this has its top bit set

// The usual bytes of a record header and a disk header.
constexpr uint8_t DENSITY_DOUBLE = 0x00;
constexpr uint8_t DENSITY_SINGLE = 0x40;
constexpr int32_t KNOWN_MEDIA[] = {0x00, 0x10, 0x20, 0x30, 0x40};
// Older writers' table has 160 entries: their header ends, and the first
// track starts, at 0x2A0; entries 160-163 of a 164-entry table are then the
// first record's header bytes.
constexpr int32_t TABLE_160_TRACKS = 160;
constexpr int32_t TABLE_160_HEADER = D88File::TRACK_TABLE_OFFSET + 4 * TABLE_160_TRACKS;
// A count written high byte first has a low byte of 0.
constexpr uint32_t LOW_BYTE = 0xFF;
// The largest N whose nominal length 128 << N fits the 16-bit length field
// (8: 32768 bytes).
constexpr int32_t LargestNominalN() {
  int32_t n = 0;
  while ((int64_t(D88File::SECTOR_LENGTH_BASE) << (n + 1)) <= UINT16_MAX) {
    n += 1;
  }
  return n;
}
constexpr int32_t LARGEST_NOMINAL_N = LargestNominalN();

struct StatusName {
  int32_t status;
  const char* name;
};
constexpr StatusName STATUS_NAMES[] = {
    {0x10, "deleted data"},    {0xA0, "ID CRC error"}, {0xB0, "data CRC error"},
    {0xE0, "no address mark"}, {0xF0, "no data mark"},
};

constexpr const char* FAULT_NAMES[FAULT_CODE_COUNT] = {
    "no-disk-header",   "disk-size-zero",    "disk-size-negative",
    "disk-size-short",  "disk-past-end",     "track-offset-negative",
    "track-in-header",  "track-past-disk",   "record-count-zero",
    "record-cut",       "record-past-disk",  "track-overlap",
    "track-walk-bound", "count-mismatch",    "length-not-nominal",
    "fdc-status",       "deleted-data",      "single-density",
    "duplicate-id",     "id-off-track",      "write-protected",
    "unknown-media",    "trailing-bytes",    "disk-count-limit",
    "unknown-density",  "track-table-160",   "count-big-endian",
    "duplicate-record", "track-unformatted", "not-d88",
    "check-budget",     "orphan-record",
};

// One listing of a track, in static storage: the walk lists at most
// MAX_TRACK_RECORDS records, and the one more slot means FULL never ends it.
D88Record scratch[MAX_TRACK_RECORDS + 1];

// The earlier records of a track by ID, for duplicate-id: open addressing
// over the first 2^bits slots, at least twice the records the track has, so
// that an ordinary track of 16 records touches a few cache lines rather than
// 16 lines anywhere in 1.5 MiB. Each slot is stamped with the track it
// belongs to, so that no track has to clear the table.
constexpr int32_t ID_TABLE_BITS = 17;
constexpr int32_t ID_TABLE_SIZE = int32_t(1) << ID_TABLE_BITS;
static_assert(ID_TABLE_SIZE >= 2 * MAX_TRACK_RECORDS, "room for every record of a listing");
constexpr int32_t ID_TABLE_LEAST_BITS = 6;
// Fibonacci hashing: the top bits of the ID times 2^32 / phi pick the slot.
constexpr uint32_t HASH_MULTIPLIER = 2654435761U;
constexpr int32_t HASH_BITS = 32;
struct IdSlot {
  uint32_t stamp;
  uint32_t id;
  int32_t record;
};
IdSlot id_table[ID_TABLE_SIZE];

// The records of a track whose ID repeats, by a hash of their header and
// data, for duplicate-record: the same slots, stamps and size as id_table.
// A record's first holder of its ID goes in at the ID's first repeat.
struct ContentSlot {
  uint32_t stamp;
  int32_t record;
  uint64_t hash;
};
ContentSlot content_table[ID_TABLE_SIZE];
bool hashed[MAX_TRACK_RECORDS + 1];  // the records of the track in content_table
uint32_t id_stamp = 0;
int32_t id_bits = ID_TABLE_LEAST_BITS;  // the slots the track being examined uses

// The image's bytes, as the report reads them: through one window, filled by
// D88File::ReadBytes. A file of at most WINDOW_BYTES is read whole at the
// first use, in one call; a larger one a window at a time, each starting
// where the bytes asked for start, so that a listing, which asks for its
// whole span first, lies in one window with the data of all its records.
constexpr int32_t WINDOW_BYTES = int32_t(4) << 20;
constexpr int32_t MAX_RECORD_BYTES = RECORD_HEADER + UINT16_MAX;
// A listing's bytes: up to the walk's bound, the record that crosses it, and
// the header after that.
constexpr int64_t LISTING_SPAN =
    int64_t(D88File::MAX_TRACK_WALK_BYTES) + MAX_RECORD_BYTES + RECORD_HEADER;
static_assert(LISTING_SPAN <= WINDOW_BYTES, "a listing fits one window");
uint8_t window[WINDOW_BYTES];

class ImageBytes {
 public:
  void Reset(D88File* reader, int64_t file_end) {
    reader_ = reader;
    file_end_ = file_end;
    start_ = 0;
    held_ = 0;
  }

  // Bytes [at, at + length) of the file, or null when the file does not
  // hold them all. `length` is at most WINDOW_BYTES.
  const uint8_t* Get(int64_t at, int64_t length) {
    if (at < 0 || length < 0 || length > WINDOW_BYTES || at > file_end_ - length) {
      return nullptr;
    }
    if (at < start_ || at + length > start_ + held_) {
      Fill(file_end_ <= WINDOW_BYTES ? 0 : at);
    }
    return at >= start_ && at + length <= start_ + held_ ? window + (at - start_) : nullptr;
  }

  // Copies bytes [at, at + length) of the file to `out`: false when the
  // file does not hold them all. A few bytes outside the window of a large
  // file are read on their own, leaving the window as it is.
  bool Copy(int64_t at, int32_t length, uint8_t* out) {
    if (at < 0 || length < 0 || at > file_end_ - length) {
      return false;
    }
    if (file_end_ <= WINDOW_BYTES || (at >= start_ && at + length <= start_ + held_)) {
      const uint8_t* bytes = Get(at, length);
      if (bytes != nullptr) {
        std::memcpy(out, bytes, size_t(length));
      }
      return bytes != nullptr;
    }
    return reader_ != nullptr && reader_->ReadBytes(at, out, length) == length;
  }

  // Makes bytes [at, at + length) one window's, as far as the file holds
  // them, so that later Gets inside them read nothing.
  void Hold(int64_t at, int64_t length) {
    const int64_t end = at + length < file_end_ ? at + length : file_end_;
    if (at >= 0 && at < end && (at < start_ || end > start_ + held_)) {
      Fill(file_end_ <= WINDOW_BYTES ? 0 : at);
    }
  }

 private:
  void Fill(int64_t from) {
    const int64_t room = file_end_ - from < WINDOW_BYTES ? file_end_ - from : WINDOW_BYTES;
    start_ = from;
    held_ = reader_ == nullptr ? 0 : reader_->ReadBytes(from, window, int32_t(room));
  }

  D88File* reader_ = nullptr;
  int64_t file_end_ = 0;
  int64_t start_ = 0;
  int64_t held_ = 0;
};
ImageBytes image;

// A block of zeros to compare the bytes of a track left unformatted with.
constexpr int32_t ZERO_BLOCK = 65536;
const uint8_t zeros[ZERO_BLOCK] = {};

// What a lookup of R (C and H of the track, N 1) finds on each track of the
// chain's disk, from that track's one listing.
struct Lookup {
  int32_t bytes;
  SectorWhy why;
  int32_t record;
  int32_t fault;
  uint8_t found_c, found_h, found_n;
};
Lookup chain_lookup[D88File::MAX_TRACKS][TRACK_LAST_SECTOR + 1];

// A track of the chain's disk that no read finds: its fault explains every
// sector of it.
void NotRead(int32_t disk, int32_t track, int32_t fault,
             SectorWhy why = SectorWhy::TRACK_NOT_READ) {
  if (disk != CHAIN_DISK) {
    return;
  }
  for (Lookup& lookup : chain_lookup[track]) {
    lookup.fault = fault;
    lookup.why = why;
  }
}

// The bytes of the disk being examined that reads reach, a span for each
// listing, for the orphans.
struct Span {
  int64_t start;
  int64_t end;
  int32_t length;  // the data length of its last record
};
constexpr int32_t MAX_COVERED = D88File::MAX_TRACKS;
Span covered[MAX_COVERED];

// The faults one listing gave its first track, for the tracks that start
// where it does: at most as many as the report keeps.
Fault kept_fault[REPORT_MAX_FAULTS];

// How many records reached by lookups carry each C and H a track index can
// give (C = index / 2, H = index % 2).
constexpr int32_t TALLY_CYLINDERS = (D88File::MAX_TRACKS + 1) / 2;
constexpr int32_t TALLY_HEADS = 2;
int32_t ch_tally[TALLY_CYLINDERS][TALLY_HEADS];

// A run of consecutive records of one track showing one fault with the same
// numbers (or, for a run of any numbers, the first record's): reported once,
// with the run's length as its count.
struct Run {
  bool open;
  bool any_numbers;
  int32_t last;   // the run's last record
  int32_t fault;  // its index in Report::fault, -1 when it was not kept
  int64_t value;
  int64_t other;
  int32_t related;
};

// The runs a track's records may be in, one for each fault of a record.
struct Runs {
  Run past_disk;
  Run length;
  Run status;
  Run deleted;
  Run density;
  Run duplicate;
  // The track's exact copies of earlier records: how many, the first, and
  // the record it copies.
  int32_t copies;
  int32_t first_copy;
  int32_t copied;
};

// What one track's examination keeps across its parts.
struct TrackScan {
  int32_t disk;
  int32_t track;
  int32_t listed;
  D88WalkEnd end;
  int32_t zero;         // the first record whose count is 0, -1 when none
  int32_t looked_up;    // the records lookups can match: those before it
  int32_t in_room;      // the records that start inside the track's room
  int32_t first_fault;  // the track's first fault in Report::fault
  int64_t unformatted;  // the zero bytes of a track left unformatted, else 0
};

struct Candidates;

// An ID's four bytes in one number, C in the lowest byte, as a fault's value
// holds it; and C and H, C in the higher byte.
constexpr int32_t BYTE_BITS = 8;
uint32_t PackId(const D88Record& record) {
  return uint32_t(record.c) | uint32_t(record.h) << BYTE_BITS |
         uint32_t(record.r) << (2 * BYTE_BITS) | uint32_t(record.n) << (3 * BYTE_BITS);
}
int32_t PackCh(int32_t c, int32_t h) {
  return c << BYTE_BITS | h;
}

int64_t DataEnd(const D88Record& record) {
  return record.offset + RECORD_HEADER + record.length;
}

class Builder {
 public:
  Builder(D88File& reader, Report& report) : reader_(reader), report_(report) {}

  void Build(bool walk_chain, bool assume_d88);

 private:
  int32_t Add(FaultCode code, int32_t disk, int32_t track, int32_t record, int64_t offset,
              int64_t value, int64_t other = 0, int32_t count = 1, int32_t related = -1);
  void AddToRun(Run& run, FaultCode code, int32_t disk, int32_t track, int32_t record,
                int64_t offset, int64_t value, int64_t other = 0, int32_t related = -1);
  void TrailingDisks();
  void FileFaults();
  bool NotD88();
  bool ReadHeader(int32_t index, DiskFacts& facts, int32_t* table);
  void ExamineDisk(int32_t index, bool examined);
  void DiskFaults(int32_t index);
  void FindNextStarts(int32_t index);
  void ExamineTableEntry(int32_t index, int32_t t);
  bool List(int64_t at, int64_t room_end);
  int64_t ZerosUpTo(int64_t at, int64_t end);
  void ExamineTrack(int32_t disk, int32_t track, int32_t listed, D88WalkEnd end);
  void DescribeTrack(TrackFacts& track, const TrackScan& scan);
  bool RecordFaults(const TrackScan& scan);
  bool RecordFault(const TrackScan& scan, int32_t k, Runs& runs);
  void TrackFaults(const TrackScan& scan, bool cut);
  void KeepFaults(const TrackScan& scan, int64_t errors, int64_t notes);
  void ReplayFaults(int32_t t);
  void IdOffTrack(const TrackScan& scan);
  void FindOverlaps(int32_t disk);
  void FindRegion(int32_t index);
  void FindOrphans(int32_t index);
  int32_t ScanGap(int32_t index, int64_t from, int64_t end, int32_t usual);
  int64_t NextRoomStart(int32_t index, int64_t at) const;
  int32_t ScanRooms(int32_t index, int64_t from, int64_t end, int32_t usual);
  void AddOrphanFault(int32_t index, int32_t t, int32_t first_run);
  void Cover(const TrackScan& scan);
  int32_t NearTrack(int32_t index, int64_t at) const;
  int32_t FindFault(int32_t from, FaultCode code, int32_t track, int32_t record) const;
  void FillLookups(const TrackScan& scan);
  Lookup LookupOf(const TrackScan& scan, const Candidates& candidates, int32_t r) const;
  void WalkTheChain();
  static bool TakeCluster(const ClusterRead& read, void* context);
  void TakeCluster(const ClusterRead& read);

  D88File& reader_;
  Report& report_;
  // The disk being examined: its track table as stored, the fault of its
  // size field (-1 when none) and the tracks no read finds because of it,
  // whether its table has 160 entries, and the tracks the budget left.
  int32_t table_[D88File::MAX_TRACKS] = {};
  int32_t size_fault_ = -1;
  int64_t hidden_by_size_ = 0;
  bool table_160_ = false;
  int32_t table_160_fault_ = -1;
  int32_t left_ = 0;
  bool spent_ = false;  // a listing found the budget spent: nothing more is examined
  // Where the next track that a read finds starts after each track of the
  // disk, in file order: the end of a track left unformatted.
  int64_t next_start_[D88File::MAX_TRACKS] = {};
  int64_t disk_end_ = 0;      // file offset where the disk being examined ends
  int64_t file_end_ = 0;      // the file's size; the largest offset when it cannot be told
  int64_t trailing_at_ = -1;  // where trailing bytes that the scan read as disks start
  bool walk_chain_ = true;
  // Where the listing in `scratch` starts in the file (-1: none yet), its
  // records and why it ended.
  int64_t listing_start_ = -1;
  int32_t listing_count_ = 0;
  D88WalkEnd listing_end_ = D88WalkEnd::NO_TRACK;
  int32_t listing_zero_ = -1;  // its first record whose count is 0, -1 when none
  // Its records that start inside the room of the track it was made for:
  // from its start up to the next track's start, or the disk's room's end.
  int32_t listing_in_room_ = 0;
  // The disk and start whose zero bytes were last counted, and how many
  // (0 when they are not a track left unformatted).
  int32_t zeros_disk_ = -1;
  int64_t zeros_start_ = -1;
  int64_t zeros_ = 0;
  // The disk and listing whose faults kept_fault holds (-1: none), how many
  // it holds, and the faults of it the report had no room for.
  int32_t analysed_disk_ = -1;
  int64_t analysed_start_ = -1;
  int32_t kept_faults_ = 0;
  int64_t kept_errors_ = 0;
  int64_t kept_notes_ = 0;
  int32_t first_other_ch_ = -1;  // the first record with another C and H than record 0's
  // Where each listed track of that disk starts and its last examined record
  // ends, for track-overlap; -1 for a track no read finds.
  int64_t track_start_[D88File::MAX_TRACKS] = {};
  int64_t track_end_[D88File::MAX_TRACKS] = {};
  int32_t track_walked_[D88File::MAX_TRACKS] = {};  // the records reads of it reach
  // The listing whose records cover bytes already (its disk and start).
  int32_t covered_disk_ = -1;
  int64_t covered_start_ = -1;
  int32_t covered_count_ = 0;
  bool covered_full_ = false;  // more spans than covered[] holds: no orphans are sought
  // The disk being examined's room in the file: from its header's end up
  // to the next disk's header, or the file's end (for the last disk, the
  // end its size field gives when that is sound).
  int64_t region_start_ = 0;
  int64_t region_end_ = 0;
  bool region_last_ = true;  // no disk's header follows: the trailing bytes' start ends the room
};

int32_t Builder::Add(FaultCode code, int32_t disk, int32_t track, int32_t record, int64_t offset,
                     int64_t value, int64_t other, int32_t count, int32_t related) {
  if (FaultSeverity(code) == Severity::ERROR) {
    report_.errors += 1;
  } else {
    report_.notes += 1;
  }
  if (report_.faults >= REPORT_MAX_FAULTS) {
    report_.faults_omitted += 1;
    return -1;
  }
  Fault& fault = report_.fault[report_.faults];
  fault.code = code;
  fault.disk = disk;
  fault.track = track;
  fault.record = record;
  fault.offset = offset;
  fault.count = count;
  fault.value = value;
  fault.other = other;
  fault.related = related;
  return report_.faults++;
}

void Builder::AddToRun(Run& run, FaultCode code, int32_t disk, int32_t track, int32_t record,
                       int64_t offset, int64_t value, int64_t other, int32_t related) {
  if (run.open && run.last == record - 1 &&
      (run.any_numbers || (run.value == value && run.other == other && run.related == related))) {
    run.last = record;
    if (run.fault >= 0) {
      report_.fault[run.fault].count += 1;
    }
    return;
  }
  run.open = true;
  run.last = record;
  run.value = value;
  run.other = other;
  run.related = related;
  run.fault = Add(code, disk, track, record, offset, value, other, 1, related);
}

// A disk's header as the image holds it: false when the file does not hold
// it whole.
bool Builder::ReadHeader(int32_t index, DiskFacts& facts, int32_t* table) {
  const int32_t offset = reader_.GetDiskOffset(index);
  uint8_t header[HEADER_SIZE];
  facts.offset = offset;
  facts.selected = image.Copy(offset, HEADER_SIZE, header);
  facts.size_field = 0;
  facts.media_type = -1;
  facts.write_protect = -1;
  std::memset(facts.name, 0, sizeof(facts.name));
  if (!facts.selected) {
    return false;
  }
  for (int32_t i = 0; i < D88File::DISK_NAME_SIZE && header[i] != 0; ++i) {
    facts.name[i] = char(header[i]);
  }
  facts.size_field = ReadLe32(header + D88File::DISK_SIZE_OFFSET);
  facts.media_type = header[D88File::MEDIA_TYPE_OFFSET];
  facts.write_protect = header[D88File::WRITE_PROTECT_OFFSET];
  for (int32_t t = 0; table != nullptr && t < D88File::MAX_TRACKS; ++t) {
    table[t] = ReadLe32(header + D88File::TRACK_TABLE_OFFSET + TRACK_ENTRY_BYTES * t);
  }
  return true;
}

// The disks the scan found after the first whose header holds no disk
// (padding, junk appended): from the first such on, the file's bytes are
// trailing bytes, and the report's disks end before it.
void Builder::TrailingDisks() {
  trailing_at_ = -1;
  for (int32_t i = 1; i < report_.disk_count; ++i) {
    const int64_t offset = reader_.GetDiskOffset(i);
    const int64_t before = reader_.GetDiskOffset(i - 1);
    uint8_t header[HEADER_SIZE];
    if (offset == before) {
      continue;  // the header of a size of 0 again
    }
    if (offset < before + HEADER_SIZE) {
      return;  // inside a short disk's header: its size fault explains what follows
    }
    if (image.Copy(offset, HEADER_SIZE, header) &&
        !PlausibleDiskHeader(header, offset, report_.file_size)) {
      trailing_at_ = offset;
      report_.disk_count = i;
      return;
    }
  }
}

// The faults of the file as a whole: too short for any disk, or bytes after
// the last disk that hold no disk, or more disks than the reader reads.
void Builder::FileFaults() {
  const int64_t size = report_.file_size;
  const int32_t count = report_.disk_count;
  if (trailing_at_ >= 0) {
    Add(FaultCode::TRAILING_BYTES, -1, -1, -1, trailing_at_, size - trailing_at_);
    return;
  }
  if (count == 0) {
    if (size < HEADER_SIZE) {
      Add(FaultCode::NO_DISK_HEADER, -1, -1, -1, -1, size < 0 ? 0 : size);
    }
    return;
  }
  const int32_t last = count - 1;
  // Disks found after a disk-size-short lie inside its header: what follows
  // them is its fault's doing, not the file's.
  if (report_.disk[last].inside_of >= 0) {
    return;
  }
  DiskFacts facts = {};
  if (!ReadHeader(last, facts, nullptr)) {
    return;
  }
  const int32_t size_field = facts.size_field;
  // A size of 0 or less is the last disk's own fault: the scan stopped on it.
  if (size_field <= 0) {
    return;
  }
  // A disk takes at least its header, whatever its size says.
  const int64_t end = int64_t(facts.offset) + (size_field > HEADER_SIZE ? size_field : HEADER_SIZE);
  const int64_t after = size - end;
  if (after >= 1 && after < HEADER_SIZE) {
    Add(FaultCode::TRAILING_BYTES, -1, -1, -1, end, after);
  } else if (count == D88File::MAX_DISKS && after >= HEADER_SIZE) {
    Add(FaultCode::DISK_COUNT_LIMIT, -1, -1, -1, end, after);
  }
}

// A file whose disk 0 is no D88 disk at all (a picture or a text renamed):
// its table's first track is at neither header size a writer uses, and its
// header is odd besides. Returns whether the file is such a one; its fault
// is then the only one.
bool Builder::NotD88() {
  DiskFacts facts = {};
  int32_t table[D88File::MAX_TRACKS] = {};
  if (report_.disk_count == 0 || !ReadHeader(0, facts, table)) {
    return false;
  }
  int32_t smallest = 0;
  int32_t smallest_160 = 0;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const int32_t entry = table[t];
    if (entry > 0 && (smallest == 0 || entry < smallest)) {
      smallest = entry;
    }
    if (t < TABLE_160_TRACKS && entry > 0 && (smallest_160 == 0 || entry < smallest_160)) {
      smallest_160 = entry;
    }
  }
  if (smallest == 0 || smallest == HEADER_SIZE || smallest == TABLE_160_HEADER ||
      smallest_160 == TABLE_160_HEADER) {
    return false;
  }
  bool known = false;
  for (const int32_t media : KNOWN_MEDIA) {
    known = known || media == facts.media_type;
  }
  const int32_t size = facts.size_field;
  const bool odd = !known || size < HEADER_SIZE || int64_t(facts.offset) + size > file_end_;
  if (!odd) {
    return false;
  }
  Add(FaultCode::NOT_D88, -1, -1, -1, facts.offset + D88File::TRACK_TABLE_OFFSET, smallest, size);
  return true;
}

void Builder::Build(bool walk_chain, bool assume_d88) {
  walk_chain_ = walk_chain;
  report_.file_size = reader_.ReadFileSize();
  file_end_ = report_.file_size < 0 ? INT64_MAX : report_.file_size;
  image.Reset(&reader_, file_end_);
  report_.disk_count = reader_.GetDiskCount();
  report_.records = 0;
  report_.faults = 0;
  report_.faults_omitted = 0;
  report_.errors = 0;
  report_.notes = 0;
  const int64_t size = report_.file_size < 0 ? 0 : report_.file_size;
  // No file is large enough for 16 bytes a byte to pass int64; saturate all
  // the same.
  report_.budget = size <= CHECK_BUDGET_FLOOR / CHECK_BUDGET_PER_BYTE ? CHECK_BUDGET_FLOOR
                   : size > INT64_MAX / CHECK_BUDGET_PER_BYTE         ? INT64_MAX
                                                              : size * CHECK_BUDGET_PER_BYTE;
  report_.walked = 0;
  report_.orphan_runs = 0;
  // Until a listing says otherwise, no read finds a track of the chain's disk.
  for (int32_t t = 0; walk_chain && t < D88File::MAX_TRACKS; ++t) {
    for (Lookup& lookup : chain_lookup[t]) {
      lookup = Lookup{0, SectorWhy::TRACK_NOT_READ, -1, -1, 0, 0, 0};
    }
  }
  const bool not_d88 = !assume_d88 && NotD88();
  if (!not_d88) {
    TrailingDisks();
  }
  // The disks the scan finds after one whose size is shorter than its header
  // start inside that header: they are not examined.
  int32_t short_disk = -1;
  for (int32_t i = 0; i < report_.disk_count; ++i) {
    DiskFacts facts = {};
    report_.disk[i].inside_of = short_disk;
    if (short_disk < 0 && ReadHeader(i, facts, nullptr) && facts.size_field > 0 &&
        facts.size_field < HEADER_SIZE) {
      short_disk = i;
    }
  }
  if (!not_d88) {
    FileFaults();
  }
  for (int32_t i = 0; i < report_.disk_count; ++i) {
    const bool examined = !not_d88 && report_.disk[i].inside_of < 0;
    ExamineDisk(i, examined);
    if (i == short_disk && size_fault_ >= 0) {
      report_.fault[size_fault_].related = report_.disk_count - 1 - short_disk;
    }
  }
  // Each cluster the walk hands on is filled whole; only the totals need
  // clearing.
  report_.chain.disk_selected = false;
  report_.chain.clusters = 0;
  report_.chain.bytes = 0;
  report_.chain.zeros = 0;
  if (walk_chain && !not_d88) {
    WalkTheChain();
  } else {
    reader_.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  }
  reader_.SelectDisk(-1);
}

// Disk `index`: its header's facts, and unless it is not `examined` its
// faults and tracks.
void Builder::ExamineDisk(int32_t index, bool examined) {
  DiskFacts& facts = report_.disk[index];
  const int32_t offset = reader_.GetDiskOffset(index);
  // A size of 0 makes the scan find the same header again: a repeat is that
  // disk, examined once.
  if (index > 0 && offset == report_.disk[index - 1].offset) {
    const DiskFacts& previous = report_.disk[index - 1];
    const int32_t original = previous.repeat_of >= 0 ? previous.repeat_of : index - 1;
    const int32_t inside_of = facts.inside_of;
    facts = report_.disk[original];
    facts.repeat_of = original;
    facts.inside_of = inside_of;
    return;
  }
  facts.repeat_of = -1;
  (void)ReadHeader(index, facts, table_);
  facts.tracks_with_records = 0;
  for (TrackFacts& track : facts.track) {
    track = TrackFacts{};
    track.first = report_.records;
    track.state = examined ? TrackState::ABSENT : TrackState::NOT_EXAMINED;
  }
  size_fault_ = -1;
  hidden_by_size_ = 0;
  left_ = 0;
  if (!facts.selected) {
    return;
  }
  if (!examined) {
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      facts.track[t].offset_field = table_[t];
      NotRead(index, t, -1, SectorWhy::NOT_EXAMINED);
    }
    return;
  }
  DiskFaults(index);
  FindNextStarts(index);
  FindRegion(index);
  covered_disk_ = -1;
  covered_start_ = -1;
  covered_count_ = 0;
  covered_full_ = false;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    ExamineTableEntry(index, t);
  }
  if (size_fault_ >= 0) {
    report_.fault[size_fault_].other = hidden_by_size_;
  }
  if (left_ > 0) {
    const int32_t fault = Add(FaultCode::CHECK_BUDGET, index, -1, -1, -1, left_, report_.budget);
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      if (facts.track[t].state == TrackState::NOT_EXAMINED &&
          !(table_160_ && t >= TABLE_160_TRACKS)) {
        NotRead(index, t, fault, SectorWhy::NOT_EXAMINED);
      }
    }
  }
  FindOverlaps(index);
  // A size field's fault explains every record that no read reaches past
  // it; the budget's, those of the tracks it left.
  if (left_ == 0 && !spent_ && size_fault_ < 0) {
    FindOrphans(index);
  }
}

// The disk's room in the file: from the end of its header up to the next
// disk's header the scan found past it, or for the last disk the end its
// size field gives, when that is sound, else the file's end.
void Builder::FindRegion(int32_t index) {
  const DiskFacts& facts = report_.disk[index];
  const int64_t base = facts.offset;
  region_start_ = base + (table_160_ ? TABLE_160_HEADER : HEADER_SIZE);
  region_end_ = file_end_;
  region_last_ = true;
  // The trailing bytes' start is where the last disk's size field ends.
  const int32_t scanned = trailing_at_ >= 0 ? report_.disk_count + 1 : report_.disk_count;
  for (int32_t j = index + 1; j < scanned; ++j) {
    const int64_t next = reader_.GetDiskOffset(j);
    if (next > base + HEADER_SIZE) {
      region_end_ = next < file_end_ ? next : file_end_;
      region_last_ = j >= report_.disk_count;
      return;
    }
  }
  if (facts.size_field >= HEADER_SIZE && base + facts.size_field <= file_end_) {
    region_end_ = base + facts.size_field;
  }
}

// The orphans of the disk: in each gap of its room that no read reaches,
// the whole records with plausible headers one after another from the
// gap's start. One orphan-record fault for each track that they follow (by
// where its entry points), or for the disk when none does.
void Builder::FindOrphans(int32_t index) {
  if (covered_full_) {
    return;
  }
  // A size field that holds every track and record ends the last disk's
  // room; one that records or tracks run past does not. Another disk's
  // header ends the room of the disk before it, whatever its size says.
  const DiskFacts& facts = report_.disk[index];
  for (int32_t f = 0; f < report_.faults; ++f) {
    const Fault& fault = report_.fault[f];
    const bool past =
        fault.code == FaultCode::RECORD_PAST_DISK || fault.code == FaultCode::TRACK_PAST_DISK;
    if (fault.disk == index && past && region_last_ &&
        region_end_ == int64_t(facts.offset) + facts.size_field) {
      region_end_ = file_end_;
    }
  }
  std::sort(covered, covered + covered_count_,
            [](const Span& a, const Span& b) { return a.start < b.start; });
  const int32_t first_run = report_.orphan_runs;
  int64_t from = region_start_;
  int32_t usual = -1;
  for (int32_t i = 0; i <= covered_count_ && from < region_end_; ++i) {
    const int64_t gap_end =
        i < covered_count_ && covered[i].start < region_end_ ? covered[i].start : region_end_;
    usual = ScanRooms(index, from, gap_end, usual);
    if (i < covered_count_ && covered[i].end > from) {
      from = covered[i].end;
      usual = covered[i].length;
    }
  }
  for (int32_t t = -1; t < D88File::MAX_TRACKS; ++t) {
    AddOrphanFault(index, t, first_run);
  }
}

// The gap from `from` to `end`: each track's room it spans on its own, so
// that no orphan runs across a track's start. Returns the data length of
// the last record found, or `usual`.
int32_t Builder::ScanRooms(int32_t index, int64_t from, int64_t end, int32_t usual) {
  for (int64_t part = from; part < end;) {
    const int64_t next = NextRoomStart(index, part);
    usual = ScanGap(index, part, next < end ? next : end, usual);
    part = next;
  }
  return usual;
}

// Track `t`'s orphan-record fault (-1: the disk's), counting its runs from
// `first_run` on, when it has any.
void Builder::AddOrphanFault(int32_t index, int32_t t, int32_t first_run) {
  int32_t records = 0;
  int64_t bytes = 0;
  int64_t first = -1;
  for (int32_t r = first_run; r < report_.orphan_runs; ++r) {
    const OrphanRun& run = report_.orphan_run[r];
    records += run.track == t ? run.records : 0;
    bytes += run.track == t ? run.bytes : 0;
    first = first < 0 && run.track == t ? run.offset : first;
  }
  if (records == 0) {
    return;
  }
  D88Record head = {};
  const uint8_t* header = image.Get(first, RECORD_HEADER);
  if (header != nullptr) {
    ParseRecordHeader(header, first, &head);
  }
  Add(FaultCode::ORPHAN_RECORD, index, t, -1, first, bytes, PackId(head), records);
}

// The bytes the records of the listing in `scratch` cover that reads reach:
// from its first record with a plausible header (PlausibleRecordHeader) on
// to the last that reads reach. Records before it, as a walk reads from
// inside another record's data, cover nothing: the records beneath them
// may be orphans.
void Builder::Cover(const TrackScan& scan) {
  covered_disk_ = scan.disk;
  covered_start_ = listing_start_;
  for (int32_t k = 0; k < scan.looked_up; ++k) {
    if (!PlausibleRecordHeader(scratch[k], k > 0 ? int32_t(scratch[k - 1].length) : -1)) {
      continue;
    }
    if (covered_count_ >= MAX_COVERED) {
      covered_full_ = true;
      return;
    }
    const D88Record& last = scratch[scan.looked_up - 1];
    covered[covered_count_++] = {scratch[k].offset, DataEnd(last), last.length};
    return;
  }
}

// The first start of a track's room after `at`, or the disk's room's end.
int64_t Builder::NextRoomStart(int32_t index, int64_t at) const {
  const DiskFacts& facts = report_.disk[index];
  int64_t next = region_end_;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const TrackFacts& track = facts.track[t];
    const int64_t start = int64_t(facts.offset) + track.offset_field;
    if ((track.state == TrackState::LISTED || track.state == TrackState::PAST_DISK) && start > at &&
        start >= region_start_ && start < next) {
      next = start;
    }
  }
  return next;
}

// The run of orphans from `from` in a gap ending at `end`, kept when it
// holds a record. `usual` is the data length of the record before it.
// Returns the data length of the run's last record, or `usual`.
int32_t Builder::ScanGap(int32_t index, int64_t from, int64_t end, int32_t usual) {
  OrphanRun run = {index, NearTrack(index, from), from, from, 0, 0};
  // Each step passes a header at least: bounded by the room's bytes.
  for (int64_t at = from; at <= end - RECORD_HEADER;) {
    // Where a walk starts, reads reach the record: no orphan, whatever it
    // covers.
    bool walked = false;
    for (int32_t t = 0; t < D88File::MAX_TRACKS && !walked; ++t) {
      walked = track_start_[t] == at && track_walked_[t] > 0;
    }
    const uint8_t* header = walked ? nullptr : image.Get(at, RECORD_HEADER);
    if (header == nullptr) {
      break;
    }
    D88Record record = {};
    ParseRecordHeader(header, at, &record);
    const int64_t data_end = DataEnd(record);
    if (!PlausibleRecordHeader(record, usual) || data_end > end || data_end > file_end_) {
      break;
    }
    run.records += 1;
    run.bytes += record.length;
    run.end = data_end;
    usual = record.length;
    at = data_end;
  }
  if (run.records > 0 && report_.orphan_runs < REPORT_MAX_ORPHAN_RUNS) {
    report_.orphan_run[report_.orphan_runs++] = run;
  }
  return usual;
}

// The track whose entry is the last to point at or before `at` inside the
// disk's room (the lowest index of several), or -1 when none does.
int32_t Builder::NearTrack(int32_t index, int64_t at) const {
  const DiskFacts& facts = report_.disk[index];
  int32_t near = -1;
  int64_t near_start = -1;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const TrackFacts& track = facts.track[t];
    if (track.state != TrackState::LISTED && track.state != TrackState::PAST_DISK) {
      continue;
    }
    const int64_t start = int64_t(facts.offset) + track.offset_field;
    if (start >= region_start_ && start <= at && start > near_start) {
      near = t;
      near_start = start;
    }
  }
  return near;
}

// The faults of a disk's header: its size, write protection and media, and
// a table of 160 entries.
void Builder::DiskFaults(int32_t index) {
  const DiskFacts& facts = report_.disk[index];
  const int32_t offset = facts.offset;
  const int32_t size = facts.size_field;
  // A disk's faults are at the field that is wrong.
  const int64_t size_at = int64_t(offset) + D88File::DISK_SIZE_OFFSET;
  if (size == 0) {
    // Every further disk the scan found is this header again.
    size_fault_ =
        Add(FaultCode::DISK_SIZE_ZERO, index, -1, -1, size_at, report_.disk_count - 1 - index);
  } else if (size < SIZE_FIELD_TOP_BIT_FREE) {
    size_fault_ =
        Add(FaultCode::DISK_SIZE_NEGATIVE, index, -1, -1, size_at, int64_t(uint32_t(size)));
  } else if (size < HEADER_SIZE) {
    // No disk found after it yet: Build counts them.
    size_fault_ = Add(FaultCode::DISK_SIZE_SHORT, index, -1, -1, size_at, size, 0, 1, 0);
  }
  disk_end_ = int64_t(offset) + size;
  if (size > 0 && disk_end_ > file_end_) {
    Add(FaultCode::DISK_PAST_END, index, -1, -1, size_at, disk_end_, report_.file_size);
  }
  if (facts.write_protect > 0) {
    Add(FaultCode::WRITE_PROTECTED, index, -1, -1, int64_t(offset) + D88File::WRITE_PROTECT_OFFSET,
        facts.write_protect);
  }
  bool known = false;
  for (const int32_t media : KNOWN_MEDIA) {
    known = known || media == facts.media_type;
  }
  if (!known) {
    Add(FaultCode::UNKNOWN_MEDIA, index, -1, -1, int64_t(offset) + D88File::MEDIA_TYPE_OFFSET,
        facts.media_type);
  }
  int32_t smallest = 0;
  for (int32_t t = 0; t < TABLE_160_TRACKS; ++t) {
    const int32_t entry = table_[t];
    smallest = entry > 0 && (smallest == 0 || entry < smallest) ? entry : smallest;
  }
  table_160_ = smallest == TABLE_160_HEADER;
  table_160_fault_ = -1;
  if (table_160_) {
    table_160_fault_ = Add(FaultCode::TRACK_TABLE_160, index, -1, -1,
                           int64_t(offset) + TABLE_160_HEADER, smallest);
  }
}

// Whether a read finds track `t` of the disk being examined, as the reader's
// seek decides it.
bool Readable(int32_t field, int32_t size, int32_t offset) {
  const int64_t at = int64_t(offset) + field;
  return field > 0 && field <= size && at <= LONG_MAX;
}

// For each track that a read finds, where the next one in file order starts
// (INT64_MAX when none does).
void Builder::FindNextStarts(int32_t index) {
  const DiskFacts& facts = report_.disk[index];
  const int32_t tracks = table_160_ ? TABLE_160_TRACKS : D88File::MAX_TRACKS;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    next_start_[t] = INT64_MAX;
    if (t >= tracks || !Readable(table_[t], facts.size_field, facts.offset)) {
      continue;
    }
    for (int32_t u = 0; u < tracks; ++u) {
      const int32_t entry = table_[u];
      if (entry > table_[t] && entry < next_start_[t] &&
          Readable(entry, facts.size_field, facts.offset)) {
        next_start_[t] = entry;
      }
    }
    next_start_[t] = next_start_[t] == INT64_MAX ? INT64_MAX : facts.offset + next_start_[t];
  }
}

// Lists the records of the track at file offset `at` into `scratch` by the
// reader's rules (D88File::ReadSectorRecords): from the first header on,
// each record's header and data, until the record whose position is its own
// count less one, the walk's bound, or a header the file does not hold
// whole. Returns false, and keeps no listing, when the walk would go past
// the budget.
bool Builder::List(int64_t at, int64_t room_end) {
  listing_start_ = at;
  listing_count_ = 0;
  listing_in_room_ = 0;
  listing_end_ = D88WalkEnd::CUT;
  listing_zero_ = -1;
  image.Hold(at, LISTING_SPAN);
  const int64_t allowance = report_.budget - report_.walked;
  int64_t walked = 0;
  int64_t cost = 0;
  const uint8_t* header = image.Get(at, RECORD_HEADER);
  for (int32_t i = 0; header != nullptr; ++i) {
    D88Record& record = scratch[listing_count_];
    ParseRecordHeader(header, at, &record);
    listing_count_ += 1;
    if (listing_zero_ < 0 && record.count == 0) {
      listing_zero_ = i;
    }
    const int32_t record_bytes = RECORD_HEADER + record.length;
    walked += record_bytes;
    // A record in another track's room costs only its header here: its data
    // is that track's, examined with it. So a count too large, which walks
    // on through the tracks after it, costs little more than its own room.
    if (at < room_end) {
      listing_in_room_ += 1;
      cost += record_bytes;
    } else {
      cost += RECORD_HEADER;
    }
    at += record_bytes;
    if (cost > allowance) {
      // Past the budget: the track is not examined, and its walk so far
      // (at most one record past the budget) is not counted.
      listing_start_ = -1;
      listing_count_ = 0;
      return false;
    }
    if (i == int32_t(record.count) - 1) {
      listing_end_ = D88WalkEnd::COUNT;
      break;
    }
    if (walked >= D88File::MAX_TRACK_WALK_BYTES) {
      listing_end_ = D88WalkEnd::BOUND;
      break;
    }
    header = image.Get(at, RECORD_HEADER);
  }
  report_.walked += cost;
  return true;
}

// How many bytes from `at` up to `end` there are when they are all zeros
// and at least a record header's worth; 0 otherwise. They count against the
// budget as a walk's bytes do; -1 when they would go past it.
int64_t Builder::ZerosUpTo(int64_t at, int64_t end) {
  end = end < file_end_ ? end : file_end_;
  if (end - at < RECORD_HEADER) {
    return 0;
  }
  const uint8_t* first = image.Get(at, RECORD_HEADER);
  if (first == nullptr || std::memcmp(first, zeros, RECORD_HEADER) != 0) {
    return 0;
  }
  if (end - at > report_.budget - report_.walked) {
    return -1;
  }
  for (int64_t from = at; from < end; from += ZERO_BLOCK) {
    const int64_t length = end - from < ZERO_BLOCK ? end - from : ZERO_BLOCK;
    const uint8_t* bytes = image.Get(from, length);
    report_.walked += length;
    if (bytes == nullptr || std::memcmp(bytes, zeros, size_t(length)) != 0) {
      return 0;
    }
  }
  return end - at;
}

// Track `t` of the disk: where its table entry points, and its records when a
// read finds it.
void Builder::ExamineTableEntry(int32_t index, int32_t t) {
  const int32_t offset = report_.disk[index].offset;
  const int32_t size = report_.disk[index].size_field;
  TrackFacts& track = report_.disk[index].track[t];
  track_start_[t] = -1;
  track_end_[t] = -1;
  track_walked_[t] = 0;
  const int32_t field = table_[t];
  track.offset_field = field;
  track.first = report_.records;
  const int64_t at = int64_t(offset) + field;
  // A track table fault is at its entry; the value holds what it says.
  const int64_t entry = int64_t(offset) + D88File::TRACK_TABLE_OFFSET + TRACK_ENTRY_BYTES * t;
  if (table_160_ && t >= TABLE_160_TRACKS) {
    // The first record's header bytes, not entries.
    track.state = TrackState::NOT_EXAMINED;
    NotRead(index, t, table_160_fault_, SectorWhy::NOT_EXAMINED);
    return;
  }
  if (field == 0) {
    track.state = TrackState::ABSENT;
    return;
  }
  if (field < 0) {
    track.state = TrackState::NEGATIVE;
    NotRead(index, t,
            Add(FaultCode::TRACK_OFFSET_NEGATIVE, index, t, -1, entry, int64_t(uint32_t(field))));
    return;
  }
  if (field > size) {
    track.state = TrackState::PAST_DISK;
    if (size_fault_ >= 0) {
      // The size field's fault explains it.
      hidden_by_size_ += 1;
      NotRead(index, t, size_fault_);
    } else {
      NotRead(index, t, Add(FaultCode::TRACK_PAST_DISK, index, t, -1, entry, field, size));
    }
    return;
  }
  // A listing depends only on where in the file it starts: a track that
  // starts where the one listed before it did (tables often point every
  // entry at one run of records) takes the scratch listing as it is.
  const int64_t room_end = next_start_[t] < region_end_ ? next_start_[t] : region_end_;
  if (spent_ || (at != listing_start_ && !List(at, room_end))) {
    spent_ = true;
    track.state = TrackState::NOT_EXAMINED;
    left_ += 1;
    return;
  }
  const int32_t header_end = table_160_ ? TABLE_160_HEADER : HEADER_SIZE;
  // The zeros a track inside the header finds are the header's own: it is
  // no track left unformatted.
  if (field < header_end) {
    zeros_disk_ = -1;
    zeros_start_ = -1;
    zeros_ = 0;
  } else if (zeros_disk_ != index || zeros_start_ != at) {
    const int64_t found = ZerosUpTo(at, next_start_[t] < disk_end_ ? next_start_[t] : disk_end_);
    if (found < 0) {
      spent_ = true;
      listing_start_ = -1;
      track.state = TrackState::NOT_EXAMINED;
      left_ += 1;
      return;
    }
    zeros_disk_ = index;
    zeros_start_ = at;
    zeros_ = found;
  }
  track.state = TrackState::LISTED;
  track_start_[t] = at;
  if (field < header_end) {
    Add(FaultCode::TRACK_IN_HEADER, index, t, -1, entry, field);
  }
  ExamineTrack(index, t, listing_count_, listing_end_);
}

void Builder::ExamineTrack(int32_t disk, int32_t t, int32_t listed, D88WalkEnd end) {
  TrackScan scan = {};
  scan.disk = disk;
  scan.track = t;
  scan.listed = listed;
  scan.end = end;
  scan.first_fault = report_.faults;
  scan.zero = listing_zero_;
  scan.looked_up = scan.zero >= 0 ? scan.zero : listed;
  scan.in_room = listing_in_room_;
  scan.unformatted = zeros_;
  TrackFacts& track = report_.disk[disk].track[t];
  DescribeTrack(track, scan);
  if (analysed_disk_ == disk && analysed_start_ == listing_start_) {
    ReplayFaults(t);
  } else {
    const int64_t errors = report_.errors;
    const int64_t notes = report_.notes;
    if (scan.unformatted > 0) {
      // A track its writer left blank: its zeros explain all the rest.
      Add(FaultCode::TRACK_UNFORMATTED, disk, t, -1, listing_start_, scan.unformatted,
          listing_start_ + scan.unformatted);
    } else {
      const bool cut = RecordFaults(scan);
      TrackFaults(scan, cut);
    }
    KeepFaults(scan, report_.errors - errors, report_.notes - notes);
  }
  if (scan.unformatted == 0) {
    IdOffTrack(scan);
  }
  if (track.examined > 0) {
    track_end_[t] = DataEnd(scratch[track.examined - 1]);
  }
  track_walked_[t] = scan.unformatted == 0 ? scan.looked_up : 0;
  if (scan.unformatted == 0 && (covered_disk_ != disk || covered_start_ != listing_start_)) {
    Cover(scan);
  }
  if (disk == CHAIN_DISK && walk_chain_) {
    FillLookups(scan);
  }
}

// The track's facts, and its records into the report's store as far as it
// has room.
void Builder::DescribeTrack(TrackFacts& track, const TrackScan& scan) {
  const int32_t listed = scan.listed;
  track.end = scan.end;
  track.listed = listed;
  track.examined = scan.zero >= 0 ? scan.zero + 1 : listed;
  track.first = report_.records;
  const int32_t room = REPORT_MAX_RECORDS - report_.records;
  track.stored = listed < room ? listed : room;
  std::memcpy(report_.record + report_.records, scratch, sizeof(D88Record) * size_t(track.stored));
  report_.records += track.stored;
  if (listed == 0) {
    return;
  }
  report_.disk[scan.disk].tracks_with_records += 1;
  const D88Record& head = scratch[0];
  track.first_id[D88File::ID_C] = head.c;
  track.first_id[D88File::ID_H] = head.h;
  track.first_id[D88File::ID_R] = head.r;
  track.first_id[D88File::ID_N] = head.n;
  track.last_r = scratch[listed - 1].r;
  track.regular = true;
  for (int32_t k = 1; k < listed && track.regular; ++k) {
    const D88Record& id = scratch[k];
    track.regular =
        id.c == head.c && id.h == head.h && id.n == head.n && int32_t(id.r) == int32_t(head.r) + k;
  }
}

// The record that first held `id` on the track being examined, or -1 when
// record `k` is the first: then it is remembered as holding it.
int32_t EarlierId(uint32_t id, int32_t k) {
  const uint32_t mask = (uint32_t(1) << id_bits) - 1;
  for (uint32_t slot = (id * HASH_MULTIPLIER) >> (HASH_BITS - id_bits);; slot = (slot + 1) & mask) {
    IdSlot& entry = id_table[slot];
    if (entry.stamp != id_stamp) {
      entry = IdSlot{id_stamp, id, k};
      return -1;
    }
    if (entry.id == id) {
      return entry.record;
    }
  }
}

// A record's header and data as the file holds them, or null when it does
// not hold them all.
const uint8_t* RecordBytes(const D88Record& record) {
  return image.Get(record.offset, RECORD_HEADER + int64_t(record.length));
}

// A hash of `length` bytes, eight at a time: equal bytes hash alike on any
// one machine, and every match is confirmed byte for byte.
uint64_t HashBytes(const uint8_t* bytes, int64_t length) {
  constexpr uint64_t OFFSET_BASIS = 0xCBF29CE484222325ULL;
  constexpr uint64_t PRIME = 0x100000001B3ULL;
  constexpr int32_t WORD = 8;
  constexpr int32_t FOLD = 29;
  uint64_t hash = OFFSET_BASIS ^ uint64_t(length);
  int64_t i = 0;
  for (; i + WORD <= length; i += WORD) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, WORD);
    hash = (hash ^ word) * PRIME;
    hash ^= hash >> FOLD;
  }
  for (; i < length; ++i) {
    hash = (hash ^ bytes[i]) * PRIME;
  }
  return hash;
}

// The earlier record of the track's walk that record `k` repeats in every
// byte of its header and data, or -1 when none does; then it is remembered.
int32_t EarlierCopy(int32_t k) {
  const D88Record& record = scratch[k];
  const uint8_t* bytes = RecordBytes(record);
  if (bytes == nullptr) {
    return -1;
  }
  const int64_t length = RECORD_HEADER + int64_t(record.length);
  const uint64_t hash = HashBytes(bytes, length);
  const uint32_t mask = (uint32_t(1) << id_bits) - 1;
  for (uint32_t slot = uint32_t(hash >> (2 * HASH_BITS - id_bits));; slot = (slot + 1) & mask) {
    ContentSlot& entry = content_table[slot];
    if (entry.stamp != id_stamp) {
      entry = ContentSlot{id_stamp, k, hash};
      hashed[k] = true;
      return -1;
    }
    const D88Record& earlier = scratch[entry.record];
    const uint8_t* other =
        entry.hash == hash && earlier.length == record.length ? RecordBytes(earlier) : nullptr;
    if (other != nullptr && std::memcmp(other, bytes, size_t(length)) == 0) {
      return entry.record;
    }
  }
}

// The faults of each record lookups can reach. Returns whether one of them
// is cut by the end of the file.
bool Builder::RecordFaults(const TrackScan& scan) {
  // The listing's span in one window: a record and an earlier one it may
  // copy are read side by side.
  image.Hold(listing_start_, LISTING_SPAN);
  std::memset(hashed, 0, sizeof(bool) * size_t(scan.looked_up));
  id_stamp += 1;
  if (id_stamp == 0) {
    std::memset(id_table, 0, sizeof(id_table));
    std::memset(content_table, 0, sizeof(content_table));
    id_stamp = 1;
  }
  id_bits = ID_TABLE_LEAST_BITS;
  while ((int32_t(1) << id_bits) < 2 * scan.looked_up) {
    id_bits += 1;
  }
  Runs runs = {};
  // Records that repeat earlier IDs, one after another, are one run whatever
  // IDs they repeat: a track of junk records repeats its first few for ever.
  runs.duplicate.any_numbers = true;
  bool cut = false;
  runs.first_copy = -1;
  runs.copied = -1;
  for (int32_t k = 0; k < scan.looked_up; ++k) {
    cut = RecordFault(scan, k, runs) || cut;
  }
  if (runs.copies > 0) {
    Add(FaultCode::DUPLICATE_RECORD, scan.disk, scan.track, runs.first_copy,
        scratch[runs.first_copy].offset, 0, 0, runs.copies, runs.copied);
  }
  return cut;
}

bool Builder::RecordFault(const TrackScan& scan, int32_t k, Runs& runs) {
  const int32_t disk = scan.disk;
  const int32_t t = scan.track;
  const D88Record& record = scratch[k];
  const int64_t at = record.offset;
  const int64_t data_end = DataEnd(record);
  const bool cut = data_end > file_end_;
  if (cut) {
    Add(FaultCode::RECORD_CUT, disk, t, k, at, data_end, report_.file_size);
  }
  if (data_end > disk_end_) {
    AddToRun(runs.past_disk, FaultCode::RECORD_PAST_DISK, disk, t, k, at, disk_end_);
  }
  if (record.n > LARGEST_NOMINAL_N || int32_t(record.length) != D88File::SECTOR_LENGTH_BASE
                                                                    << record.n) {
    AddToRun(runs.length, FaultCode::LENGTH_NOT_NOMINAL, disk, t, k, at, record.length, record.n);
  }
  if (record.status != 0) {
    AddToRun(runs.status, FaultCode::FDC_STATUS, disk, t, k, at, record.status);
  }
  if (record.deleted != 0) {
    AddToRun(runs.deleted, FaultCode::DELETED_DATA, disk, t, k, at, record.deleted);
  }
  if (record.density == DENSITY_SINGLE) {
    AddToRun(runs.density, FaultCode::SINGLE_DENSITY, disk, t, k, at, record.density);
  } else if (record.density != DENSITY_DOUBLE) {
    AddToRun(runs.density, FaultCode::UNKNOWN_DENSITY, disk, t, k, at, record.density);
  }
  const uint32_t id = PackId(record);
  const int32_t earlier = EarlierId(id, k);
  if (earlier >= 0 && k >= scan.in_room) {
    // Past the track's room its records' data is another track's: a
    // repeated ID there is not compared byte for byte.
    AddToRun(runs.duplicate, FaultCode::DUPLICATE_ID, disk, t, k, at, id, 0, earlier);
  } else if (earlier >= 0) {
    // Only a record whose ID repeats can be a copy; the first holder of the
    // ID is hashed when its first repeat comes.
    if (!hashed[earlier]) {
      (void)EarlierCopy(earlier);
    }
    const int32_t copied = EarlierCopy(k);
    if (copied >= 0) {
      runs.copies += 1;
      runs.first_copy = runs.first_copy < 0 ? k : runs.first_copy;
      runs.copied = runs.copied < 0 ? copied : runs.copied;
    } else {
      AddToRun(runs.duplicate, FaultCode::DUPLICATE_ID, disk, t, k, at, id, 0, earlier);
    }
  }
  return cut;
}

// The faults of the track as a whole: how its walk ended, and the counts and
// IDs its records state.
void Builder::TrackFaults(const TrackScan& scan, bool cut) {
  const int32_t disk = scan.disk;
  const int32_t t = scan.track;
  const int32_t listed = scan.listed;
  if (scan.zero >= 0) {
    Add(FaultCode::RECORD_COUNT_ZERO, disk, t, scan.zero, scratch[scan.zero].offset, 0);
  } else if (scan.end == D88WalkEnd::CUT && !cut) {
    // The walk went on to a header the file does not hold in full: the
    // track's count promised more records, or the track starts at or past
    // the end of the file.
    const int64_t at = listed > 0 ? DataEnd(scratch[listed - 1]) : track_start_[t];
    Add(FaultCode::RECORD_CUT, disk, t, listed, at, at + RECORD_HEADER, report_.file_size);
  } else if (scan.end == D88WalkEnd::BOUND) {
    Add(FaultCode::TRACK_WALK_BOUND, disk, t, -1, DataEnd(scratch[listed - 1]),
        D88File::MAX_TRACK_WALK_BYTES, listed);
  }
  int32_t mismatched = 0;
  int32_t first_mismatch = -1;
  for (int32_t k = 0; k < scan.looked_up; ++k) {
    const D88Record& record = scratch[k];
    if (record.count != scratch[0].count) {
      mismatched += 1;
      first_mismatch = first_mismatch < 0 ? k : first_mismatch;
    }
  }
  if (mismatched > 0) {
    Add(FaultCode::COUNT_MISMATCH, disk, t, first_mismatch, scratch[first_mismatch].offset,
        scratch[0].count, scratch[first_mismatch].count, mismatched);
  }
  // A count of 256, 512, ...: 1, 2, ... written high byte first. The walk
  // reads it as it stands.
  int32_t swapped = 0;
  int32_t first_swapped = -1;
  for (int32_t k = 0; k < scan.looked_up; ++k) {
    const uint32_t count = scratch[k].count;
    if (count != 0 && (count & LOW_BYTE) == 0) {
      swapped += 1;
      first_swapped = first_swapped < 0 ? k : first_swapped;
    }
  }
  if (swapped > 0) {
    const D88Record& record = scratch[first_swapped];
    Add(FaultCode::COUNT_BIG_ENDIAN, disk, t, first_swapped, record.offset, record.count,
        record.count >> BYTE_BITS, swapped);
  }
}

// What the faults of one listing, found for one track, are for every other
// track of the disk that starts where it does: all of them but id-off-track,
// which IdOffTrack works out for each track from the IDs' tally.
void Builder::KeepFaults(const TrackScan& scan, int64_t errors, int64_t notes) {
  analysed_disk_ = scan.disk;
  analysed_start_ = listing_start_;
  kept_faults_ = report_.faults - scan.first_fault;
  std::memcpy(kept_fault, report_.fault + scan.first_fault, sizeof(Fault) * size_t(kept_faults_));
  // Those the report had no room for: it will have none for them again.
  kept_errors_ = errors;
  kept_notes_ = notes;
  for (int32_t i = 0; i < kept_faults_; ++i) {
    if (FaultSeverity(kept_fault[i].code) == Severity::ERROR) {
      kept_errors_ -= 1;
    } else {
      kept_notes_ -= 1;
    }
  }
  for (auto& count : ch_tally) {
    count[0] = 0;
    count[1] = 0;
  }
  first_other_ch_ = -1;
  const int32_t first_ch = scan.listed > 0 ? PackCh(scratch[0].c, scratch[0].h) : 0;
  for (int32_t k = 0; k < scan.looked_up; ++k) {
    const D88Record& record = scratch[k];
    if (record.c < TALLY_CYLINDERS && record.h < TALLY_HEADS) {
      ch_tally[record.c][record.h] += 1;
    }
    if (first_other_ch_ < 0 && PackCh(record.c, record.h) != first_ch) {
      first_other_ch_ = k;
    }
  }
}

void Builder::ReplayFaults(int32_t t) {
  for (int32_t i = 0; i < kept_faults_; ++i) {
    const Fault& fault = kept_fault[i];
    Add(fault.code, fault.disk, t, fault.record, fault.offset, fault.value, fault.other,
        fault.count, fault.related);
  }
  report_.errors += kept_errors_;
  report_.notes += kept_notes_;
  report_.faults_omitted += kept_errors_ + kept_notes_;
}

// Once per track: the records lookups reach whose C or H is not the one the
// track's index gives.
void Builder::IdOffTrack(const TrackScan& scan) {
  const int32_t t = scan.track;
  const int32_t c = t >> 1;
  const int32_t h = t & 1;
  const int32_t off_track = scan.looked_up - ch_tally[c][h];
  if (off_track <= 0) {
    return;
  }
  const int32_t first = PackCh(scratch[0].c, scratch[0].h) != PackCh(c, h) ? 0 : first_other_ch_;
  const D88Record& record = scratch[first];
  Add(FaultCode::ID_OFF_TRACK, scan.disk, t, first, record.offset, PackCh(record.c, record.h),
      PackCh(c, h), off_track);
}

int32_t Builder::FindFault(int32_t from, FaultCode code, int32_t track, int32_t record) const {
  for (int32_t i = from; i < report_.faults; ++i) {
    const Fault& fault = report_.fault[i];
    if (fault.code == code && fault.disk == CHAIN_DISK && fault.track == track &&
        (record < 0 || (record >= fault.record && record - fault.record < fault.count))) {
      return i;
    }
  }
  return -1;
}

// For each R of the chain's numbering, the first record of the listing that
// a lookup of it could mean: one with its whole ID among the records lookups
// reach, one with its R and another C, H or N there, one with its R at or
// after the record whose count of 0 ends lookups.
struct Candidates {
  int32_t found[TRACK_LAST_SECTOR + 1];
  int32_t other_id[TRACK_LAST_SECTOR + 1];
  int32_t after_zero[TRACK_LAST_SECTOR + 1];
};

void FindCandidates(int32_t t, int32_t listed, int32_t looked_up, Candidates& candidates) {
  for (int32_t r = 0; r <= TRACK_LAST_SECTOR; ++r) {
    candidates.found[r] = -1;
    candidates.other_id[r] = -1;
    candidates.after_zero[r] = -1;
  }
  const int32_t c = t >> 1;
  const int32_t h = t & 1;
  for (int32_t k = 0; k < listed; ++k) {
    const D88Record& record = scratch[k];
    if (record.r < TRACK_FIRST_SECTOR || record.r > TRACK_LAST_SECTOR) {
      continue;
    }
    const bool same = record.c == c && record.h == h && record.n == SECTOR_SIZE_CODE;
    int32_t* first = k >= looked_up ? candidates.after_zero
                     : same         ? candidates.found
                                    : candidates.other_id;
    if (first[record.r] < 0) {
      first[record.r] = k;
    }
  }
}

// What a lookup of each R of the chain's numbering finds on this track, as
// the reader's lookup rule works over the listing: the first record whose C,
// H, R and N all match, before any record whose count is 0, within the
// walk's bound; it delivers its data up to a sector, as far as the file
// holds it.
void Builder::FillLookups(const TrackScan& scan) {
  Candidates candidates;
  FindCandidates(scan.track, scan.listed, scan.looked_up, candidates);
  const int32_t blank =
      scan.unformatted > 0
          ? FindFault(scan.first_fault, FaultCode::TRACK_UNFORMATTED, scan.track, -1)
          : -1;
  for (int32_t r = TRACK_FIRST_SECTOR; r <= TRACK_LAST_SECTOR; ++r) {
    Lookup& lookup = chain_lookup[scan.track][r];
    lookup = LookupOf(scan, candidates, r);
    if (blank >= 0 && lookup.why != SectorWhy::NONE) {
      // Its zeros explain every sector a lookup does not find.
      lookup.fault = blank;
    }
  }
}

Lookup Builder::LookupOf(const TrackScan& scan, const Candidates& candidates, int32_t r) const {
  const int32_t t = scan.track;
  Lookup lookup = {0, SectorWhy::NOT_ON_TRACK, -1, -1, 0, 0, 0};
  const int32_t found = candidates.found[r];
  const int32_t other = candidates.other_id[r];
  if (found >= 0) {
    const D88Record& record = scratch[found];
    const int64_t held = file_end_ - (record.offset + RECORD_HEADER);
    const int32_t wanted = record.length < SECTOR_BYTES ? int32_t(record.length) : SECTOR_BYTES;
    lookup.bytes = held < wanted ? int32_t(held < 0 ? 0 : held) : wanted;
    lookup.record = found;
    if (lookup.bytes == SECTOR_BYTES) {
      lookup.why = SectorWhy::NONE;
    } else if (held < wanted) {
      lookup.why = SectorWhy::CUT;
      lookup.fault = FindFault(scan.first_fault, FaultCode::RECORD_CUT, t, found);
    } else {
      lookup.why = SectorWhy::SHORT_DATA;
      lookup.fault = FindFault(scan.first_fault, FaultCode::LENGTH_NOT_NOMINAL, t, found);
    }
  } else if (scan.zero >= 0 && candidates.after_zero[r] >= 0) {
    lookup.why = SectorWhy::AFTER_COUNT_ZERO;
    lookup.record = scan.zero;
    lookup.fault = FindFault(scan.first_fault, FaultCode::RECORD_COUNT_ZERO, t, scan.zero);
  } else if (other >= 0) {
    const D88Record& record = scratch[other];
    lookup.why = SectorWhy::OTHER_ID;
    lookup.record = other;
    lookup.found_c = record.c;
    lookup.found_h = record.h;
    lookup.found_n = record.n;
    if (PackCh(record.c, record.h) != PackCh(t >> 1, t & 1)) {
      lookup.fault = FindFault(scan.first_fault, FaultCode::ID_OFF_TRACK, t, -1);
    }
  } else if (scan.zero < 0 && scan.end == D88WalkEnd::CUT) {
    lookup.why = SectorWhy::CUT;
    lookup.record = scan.listed;
    lookup.fault = FindFault(scan.first_fault, FaultCode::RECORD_CUT, t, -1);
  } else if (scan.zero < 0 && scan.end == D88WalkEnd::BOUND) {
    lookup.why = SectorWhy::PAST_BOUND;
    lookup.fault = FindFault(scan.first_fault, FaultCode::TRACK_WALK_BOUND, t, -1);
  }
  return lookup;
}

// A track whose last examined record ends past where the next track of the
// disk, in file order, starts. Tracks that share one offset are one run of
// records, not an overlap.
void Builder::FindOverlaps(int32_t disk) {
  int32_t order[D88File::MAX_TRACKS];
  int32_t listed = 0;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    if (track_start_[t] < 0) {
      continue;
    }
    // Insertion by start; tracks are mostly laid out in order already.
    int32_t at = listed++;
    while (at > 0 && track_start_[order[at - 1]] > track_start_[t]) {
      order[at] = order[at - 1];
      at -= 1;
    }
    order[at] = t;
  }
  int32_t next = 0;
  for (int32_t i = 0; i < listed; ++i) {
    const int32_t t = order[i];
    if (next <= i) {
      next = i + 1;
    }
    while (next < listed && track_start_[order[next]] == track_start_[t]) {
      next += 1;
    }
    if (next >= listed || track_end_[t] <= track_start_[order[next]]) {
      continue;
    }
    const int32_t following = order[next];
    const TrackFacts& track = report_.disk[disk].track[t];
    Add(FaultCode::TRACK_OVERLAP, disk, t, track.examined - 1, track_start_[following],
        track_end_[t], track_start_[following], 1, following);
  }
}

bool Builder::TakeCluster(const ClusterRead& read, void* context) {
  static_cast<Builder*>(context)->TakeCluster(read);
  return true;
}

SectorFate FateOf(int32_t bytes, bool skipped, SectorWhy why) {
  // A track not examined has no listing to say what a lookup finds.
  if (skipped && why == SectorWhy::NOT_EXAMINED) {
    return SectorFate::SKIPPED_UNKNOWN;
  }
  if (bytes >= SECTOR_BYTES) {
    return skipped ? SectorFate::SKIPPED_PRESENT : SectorFate::READ;
  }
  if (bytes == 0) {
    return skipped ? SectorFate::SKIPPED_MISSING : SectorFate::MISSING;
  }
  return skipped ? SectorFate::SKIPPED_SHORT : SectorFate::SHORT;
}

void Builder::TakeCluster(const ClusterRead& read) {
  ChainFacts& chain = report_.chain;
  // A chain visits each cluster at most once.
  if (chain.clusters >= MAX_CLUSTER) {
    return;
  }
  ChainCluster& cluster = chain.cluster[chain.clusters++];
  cluster.cluster = read.cluster;
  cluster.track = read.track;
  cluster.first_sector = read.first_sector;
  cluster.link = read.link;
  cluster.kind = read.kind;
  cluster.data_bytes = read.data_bytes;
  cluster.sectors = read.data_bytes > 0 ? read.run_sectors + 1 : 0;
  cluster.zeros = 0;
  for (int32_t i = 0; i < SECTORS_PER_CLUSTER; ++i) {
    ChainSector& sector = cluster.sector[i];
    sector.r = read.first_sector + i;
    const Lookup& lookup = chain_lookup[read.track][sector.r];
    const bool walked = read.sector_bytes[i] >= 0;
    sector.bytes = walked ? read.sector_bytes[i] : lookup.bytes;
    // A track not examined has no listing: what the walk read stands.
    sector.listed_bytes = lookup.why == SectorWhy::NOT_EXAMINED ? sector.bytes : lookup.bytes;
    sector.fate = FateOf(sector.bytes, !walked, lookup.why);
    sector.ends_run = i > 0 && walked && sector.bytes < SECTOR_BYTES;
    const bool whole = sector.bytes >= SECTOR_BYTES;
    sector.why = whole ? SectorWhy::NONE : lookup.why;
    sector.record = whole ? -1 : lookup.record;
    sector.fault = whole ? -1 : lookup.fault;
    sector.found_c = lookup.found_c;
    sector.found_h = lookup.found_h;
    sector.found_n = lookup.found_n;
    if (i < cluster.sectors) {
      // PROG gets the first sector less the cluster's header; a sector not
      // read gives it zeros.
      const int32_t delivered = walked ? sector.bytes : 0;
      const int32_t from = i == 0 ? CLUSTER_HEADER_BYTES : 0;
      cluster.zeros += SECTOR_BYTES - (delivered > from ? delivered : from);
    }
  }
  chain.bytes += cluster.data_bytes;
  chain.zeros += cluster.zeros;
}

void Builder::WalkTheChain() {
  ChainFacts& chain = report_.chain;
  chain.disk_selected = reader_.SelectDisk(CHAIN_DISK);
  reader_.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  (void)WalkChain(reader_, PROG_FIRST_CLUSTER, Builder::TakeCluster, this);
}

}  // namespace

const char* FaultName(FaultCode code) {
  const int32_t index = int32_t(code);
  return index >= 0 && index < FAULT_CODE_COUNT ? FAULT_NAMES[index] : "unknown-fault";
}

Severity FaultSeverity(FaultCode code) {
  switch (code) {
    case FaultCode::COUNT_BIG_ENDIAN:
    case FaultCode::NOT_D88:
      return Severity::ERROR;
    case FaultCode::TRACK_TABLE_160:
    case FaultCode::DUPLICATE_RECORD:
    case FaultCode::TRACK_UNFORMATTED:
    case FaultCode::CHECK_BUDGET:
    case FaultCode::ORPHAN_RECORD:
      return Severity::NOTE;
    default:
      return code <= FaultCode::TRACK_WALK_BOUND ? Severity::ERROR : Severity::NOTE;
  }
}

void ParseRecordHeader(const uint8_t* header, int64_t offset, D88Record* record) {
  record->c = header[D88File::ID_C];
  record->h = header[D88File::ID_H];
  record->r = header[D88File::ID_R];
  record->n = header[D88File::ID_N];
  record->count = ReadLe16(header + D88File::RECORD_COUNT_OFFSET);
  record->density = header[D88File::DENSITY_OFFSET];
  record->deleted = header[D88File::DELETED_OFFSET];
  record->status = header[D88File::STATUS_OFFSET];
  std::memcpy(record->reserved, header + D88File::RESERVED_OFFSET, sizeof(record->reserved));
  record->length = ReadLe16(header + D88File::DATA_LENGTH_OFFSET);
  record->offset = offset;
}

int32_t TrackOfId(int32_t c, int32_t h) {
  return c >= 0 && c < TABLE_CYLINDERS && (h == 0 || h == 1) ? 2 * c + h : -1;
}

bool PlausibleRecordHeader(const D88Record& record, int32_t usual_length) {
  constexpr int32_t LARGEST_WRITTEN_N = 7;
  constexpr uint8_t DENSITY_HIGH = 0x01;  // written by some tools for 2HD disks
  constexpr uint8_t DELETED_MARK = 0x10;
  if (record.n > LARGEST_WRITTEN_N || record.c >= TABLE_CYLINDERS) {
    return false;
  }
  const int32_t length = record.length;
  if (length != D88File::SECTOR_LENGTH_BASE << record.n && length != usual_length) {
    return false;
  }
  bool zero = record.c == 0 && record.h == 0 && record.r == 0 && record.n == 0 &&
              record.count == 0 && record.length == 0;
  for (const uint8_t byte : record.reserved) {
    zero = zero && byte == 0;
  }
  if (zero && record.density == 0 && record.deleted == 0 && record.status == 0) {
    return false;
  }
  if (record.density != DENSITY_DOUBLE && record.density != DENSITY_SINGLE &&
      record.density != DENSITY_HIGH) {
    return false;
  }
  if (record.deleted != 0 && record.deleted != DELETED_MARK) {
    return false;
  }
  bool known_status = record.status == 0;
  for (const StatusName& known : STATUS_NAMES) {
    known_status = known_status || known.status == record.status;
  }
  return known_status;
}

bool PlausibleDiskHeader(const uint8_t* header, int64_t offset, int64_t file_size) {
  const int64_t room = file_size - offset;
  const int64_t size = ReadLe32(header + D88File::DISK_SIZE_OFFSET);
  int32_t smallest = 0;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const int32_t entry = ReadLe32(header + D88File::TRACK_TABLE_OFFSET + TRACK_ENTRY_BYTES * t);
    smallest = entry > 0 && (smallest == 0 || entry < smallest) ? entry : smallest;
  }
  const bool first_track =
      (smallest == HEADER_SIZE || smallest == TABLE_160_HEADER) && smallest < room;
  return (size >= HEADER_SIZE && size <= room) || first_track;
}

const char* Plural(int64_t count) {
  return count == 1 ? "" : "s";
}

const char* MediaName(int32_t media_type) {
  // The media type byte's usual names.
  struct MediaType {
    int32_t byte;
    const char* name;
  };
  static constexpr MediaType MEDIA_TYPES[] = {
      {0x00, "2D"}, {0x10, "2DD"}, {0x20, "2HD"}, {0x30, "1D"}, {0x40, "1DD"},
  };
  for (const MediaType& known : MEDIA_TYPES) {
    if (known.byte == media_type) {
      return known.name;
    }
  }
  return "unknown";
}

namespace {

// Byte `index` (0 the lowest) of a packed ID or C and H.
int ByteOf(int64_t packed, int32_t index) {
  constexpr int64_t BYTE_MASK = 0xFF;
  return int(packed >> (BYTE_BITS * index) & BYTE_MASK);
}

const char* StatusMeaning(int64_t status) {
  for (const StatusName& known : STATUS_NAMES) {
    if (known.status == status) {
      return known.name;
    }
  }
  return nullptr;
}

}  // namespace

const char* FormatFaultDetail(const Fault& fault, char* text, int32_t size) {
  if (text == nullptr || size <= 0) {
    return text;
  }
  const size_t room = size_t(size);
  const long long value = fault.value;
  const long long other = fault.other;
  const int count = int(fault.count);
  switch (fault.code) {
    case FaultCode::NO_DISK_HEADER:
      (void)std::snprintf(text, room, "the file holds %lld byte%s, less than a %d-byte disk header",
                          value, Plural(value), int(HEADER_SIZE));
      break;
    case FaultCode::DISK_SIZE_ZERO:
      (void)std::snprintf(text, room,
                          "size field 0: the scan finds this header again, %lld more time%s, and "
                          "no read finds the disk's %lld track%s",
                          value, Plural(value), other, Plural(other));
      break;
    case FaultCode::DISK_SIZE_NEGATIVE:
      (void)std::snprintf(text, room,
                          "size field 0x%08llx has its top bit set: no read finds the disk's "
                          "%lld track%s",
                          value, other, Plural(other));
      break;
    case FaultCode::DISK_SIZE_SHORT:
      (void)std::snprintf(text, room,
                          "size field %lld: the next disk would start inside this disk's "
                          "%d-byte header; no read finds %lld track%s past it, and the %d "
                          "disk%s found after it are not examined",
                          value, int(HEADER_SIZE), other, Plural(other), int(fault.related),
                          Plural(fault.related));
      break;
    case FaultCode::DISK_PAST_END:
      (void)std::snprintf(text, room, "the disk ends at %lld, past the end of the file at %lld",
                          value, other);
      break;
    case FaultCode::TRACK_OFFSET_NEGATIVE:
      (void)std::snprintf(text, room, "offset 0x%08llx has its top bit set: no read finds it",
                          value);
      break;
    case FaultCode::TRACK_IN_HEADER:
      (void)std::snprintf(text, room, "offset %lld lies inside the %d-byte disk header", value,
                          int(HEADER_SIZE));
      break;
    case FaultCode::TRACK_PAST_DISK:
      (void)std::snprintf(text, room,
                          "offset %lld is past the disk's size of %lld: no read finds it", value,
                          other);
      break;
    case FaultCode::RECORD_COUNT_ZERO:
      (void)std::snprintf(text, room,
                          "states 0 records for its track: lookups stop here, and the records "
                          "after it are not examined");
      break;
    case FaultCode::RECORD_CUT:
      if (fault.offset >= 0 && value == fault.offset + RECORD_HEADER && fault.record == 0) {
        (void)std::snprintf(text, room,
                            "the track starts at %lld, and the file ends at %lld before its "
                            "first header is whole",
                            static_cast<long long>(fault.offset), other);
      } else if (fault.offset >= 0 && value == fault.offset + RECORD_HEADER) {
        (void)std::snprintf(text, room,
                            "the track's count promises record %d, but the file ends at %lld "
                            "before its header at %lld is whole",
                            int(fault.record), other, static_cast<long long>(fault.offset));
      } else {
        (void)std::snprintf(text, room, "data ends at %lld, past the end of the file at %lld",
                            value, other);
      }
      break;
    case FaultCode::RECORD_PAST_DISK:
      (void)std::snprintf(text, room, "%d record%s whose data ends past the disk's end at %lld",
                          count, Plural(count), value);
      break;
    case FaultCode::TRACK_OVERLAP:
      (void)std::snprintf(text, room,
                          "its last examined record ends at %lld, past the start of track %d at "
                          "%lld",
                          value, int(fault.related), other);
      break;
    case FaultCode::TRACK_WALK_BOUND:
      (void)std::snprintf(text, room,
                          "the walk stops at its bound of %lld bytes after %lld record%s, before "
                          "a count ends it",
                          value, other, Plural(other));
      break;
    case FaultCode::COUNT_MISMATCH:
      (void)std::snprintf(text, room,
                          "record 0 states %lld record%s, this one %lld; %d record%s differ%s",
                          value, Plural(value), other, count, Plural(count), count == 1 ? "s" : "");
      break;
    case FaultCode::LENGTH_NOT_NOMINAL:
      if (other > LARGEST_NOMINAL_N) {
        (void)std::snprintf(text, room,
                            "%d record%s of N%lld, whose 128 << N does not fit the length field; "
                            "data length %lld",
                            count, Plural(count), other, value);
      } else {
        (void)std::snprintf(text, room, "%d record%s of N%lld with data length %lld, not %lld",
                            count, Plural(count), other, value,
                            static_cast<long long>(D88File::SECTOR_LENGTH_BASE) << other);
      }
      break;
    case FaultCode::FDC_STATUS: {
      const char* meaning = StatusMeaning(value);
      (void)std::snprintf(text, room, "%d record%s with FDC status 0x%02llx%s%s%s", count,
                          Plural(count), value, meaning != nullptr ? " (" : "",
                          meaning != nullptr ? meaning : "", meaning != nullptr ? ")" : "");
      break;
    }
    case FaultCode::DELETED_DATA:
      (void)std::snprintf(text, room, "%d record%s with deleted-data mark 0x%02llx", count,
                          Plural(count), value);
      break;
    case FaultCode::SINGLE_DENSITY:
      (void)std::snprintf(text, room, "%d record%s of single density (FM, 0x%02llx)", count,
                          Plural(count), value);
      break;
    case FaultCode::UNKNOWN_DENSITY:
      (void)std::snprintf(text, room, "%d record%s with density byte 0x%02llx", count,
                          Plural(count), value);
      break;
    case FaultCode::DUPLICATE_ID:
      (void)std::snprintf(text, room,
                          "%d record%s repeating an earlier ID, the first C%d H%d R%d N%d of "
                          "record %d: lookups find only the earlier one",
                          count, Plural(count), ByteOf(value, D88File::ID_C),
                          ByteOf(value, D88File::ID_H), ByteOf(value, D88File::ID_R),
                          ByteOf(value, D88File::ID_N), int(fault.related));
      break;
    case FaultCode::ID_OFF_TRACK:
      (void)std::snprintf(text, room,
                          "%d record%s with another C or H than the track's C%d H%d; the "
                          "first has C%d H%d",
                          count, Plural(count), ByteOf(other, 1), ByteOf(other, 0),
                          ByteOf(value, 1), ByteOf(value, 0));
      break;
    case FaultCode::WRITE_PROTECTED:
      (void)std::snprintf(text, room, "write-protect byte 0x%02llx", value);
      break;
    case FaultCode::UNKNOWN_MEDIA:
      (void)std::snprintf(text, room, "media byte 0x%02llx", value);
      break;
    case FaultCode::TRAILING_BYTES:
      (void)std::snprintf(
          text, room, "%lld byte%s after the last disk, %s", value, Plural(value),
          value < HEADER_SIZE ? "too few for a disk header" : "which hold no disk header");
      break;
    case FaultCode::DISK_COUNT_LIMIT:
      (void)std::snprintf(text, room,
                          "%lld byte%s after the %dth disk, which the reader does not look at",
                          value, Plural(value), int(D88File::MAX_DISKS));
      break;
    case FaultCode::TRACK_TABLE_160:
      (void)std::snprintf(text, room,
                          "the first track starts at %lld: a 160-entry track table, whose entries "
                          "160-163 are the first record's header and are not examined",
                          value);
      break;
    case FaultCode::COUNT_BIG_ENDIAN:
      (void)std::snprintf(text, room,
                          "%d record%s stating %lld records (0x%04llx), %lld written high byte "
                          "first; the walk reads %lld",
                          count, Plural(count), value, value, other, value);
      break;
    case FaultCode::DUPLICATE_RECORD:
      (void)std::snprintf(text, room,
                          "%d record%s repeating an earlier record in every byte, the first "
                          "record %d",
                          count, Plural(count), int(fault.related));
      break;
    case FaultCode::TRACK_UNFORMATTED:
      (void)std::snprintf(text, room, "%lld zero byte%s up to %lld: a track left unformatted",
                          value, Plural(value), other);
      break;
    case FaultCode::NOT_D88:
      (void)std::snprintf(text, room,
                          "disk 0's first track would start at %lld, neither 688 nor 672, and "
                          "its header is odd besides (size field %lld): not a D88 image",
                          value, other);
      break;
    case FaultCode::CHECK_BUDGET:
      (void)std::snprintf(text, room,
                          "%lld track%s not examined: the image's walks used up their budget of "
                          "%lld bytes of records",
                          value, Plural(value), other);
      break;
    case FaultCode::ORPHAN_RECORD:
      (void)std::snprintf(text, room,
                          "%d whole record%s, %lld data byte%s, that no read reaches; the first "
                          "C%d H%d R%d N%d",
                          count, Plural(count), value, Plural(value), ByteOf(other, D88File::ID_C),
                          ByteOf(other, D88File::ID_H), ByteOf(other, D88File::ID_R),
                          ByteOf(other, D88File::ID_N));
      break;
    default:
      (void)std::snprintf(text, room, "fault %d", int(fault.code));
      break;
  }
  return text;
}

void BuildReport(D88File& reader, Report& report, bool walk_chain, bool assume_d88) {
  Builder builder(reader, report);
  builder.Build(walk_chain, assume_d88);
}
