#include "disk_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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
    "no-disk-header",   "disk-size-zero",   "disk-size-negative",
    "disk-size-short",  "disk-past-end",    "track-offset-negative",
    "track-in-header",  "track-past-disk",  "record-count-zero",
    "record-cut",       "record-past-disk", "track-overlap",
    "track-walk-bound", "count-mismatch",   "length-not-nominal",
    "fdc-status",       "deleted-data",     "single-density",
    "duplicate-id",     "id-off-track",     "write-protected",
    "unknown-media",    "trailing-bytes",   "disk-count-limit",
    "unknown-density",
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
uint32_t id_stamp = 0;
int32_t id_bits = ID_TABLE_LEAST_BITS;  // the slots the track being examined uses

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
void NotRead(int32_t disk, int32_t track, int32_t fault) {
  if (disk != CHAIN_DISK) {
    return;
  }
  for (Lookup& lookup : chain_lookup[track]) {
    lookup.fault = fault;
  }
}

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
};

// What one track's examination keeps across its parts.
struct TrackScan {
  int32_t disk;
  int32_t track;
  int32_t listed;
  D88WalkEnd end;
  int32_t zero;         // the first record whose count is 0, -1 when none
  int32_t looked_up;    // the records lookups can match: those before it
  int32_t first_fault;  // the track's first fault in Report::fault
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

  void Build(bool walk_chain);

 private:
  int32_t Add(FaultCode code, int32_t disk, int32_t track, int32_t record, int64_t offset,
              int64_t value, int64_t other = 0, int32_t count = 1, int32_t related = -1);
  void AddToRun(Run& run, FaultCode code, int32_t disk, int32_t track, int32_t record,
                int64_t offset, int64_t value, int64_t other = 0, int32_t related = -1);
  void FileFaults();
  void ExamineDisk(int32_t index);
  void DiskFaults(int32_t index);
  void ExamineTableEntry(int32_t index, int32_t t);
  void ExamineTrack(int32_t disk, int32_t track, int32_t listed, D88WalkEnd end);
  void DescribeTrack(TrackFacts& track, const TrackScan& scan);
  bool RecordFaults(const TrackScan& scan);
  bool RecordFault(const TrackScan& scan, int32_t k, Runs& runs);
  void TrackFaults(const TrackScan& scan, bool cut);
  void KeepFaults(const TrackScan& scan, int64_t errors, int64_t notes);
  void ReplayFaults(int32_t t);
  void IdOffTrack(const TrackScan& scan);
  void FindOverlaps(int32_t disk);
  int32_t FindFault(int32_t from, FaultCode code, int32_t track, int32_t record) const;
  void FillLookups(const TrackScan& scan);
  Lookup LookupOf(const TrackScan& scan, const Candidates& candidates, int32_t r) const;
  void WalkTheChain();
  static bool TakeCluster(const ClusterRead& read, void* context);
  void TakeCluster(const ClusterRead& read);

  D88File& reader_;
  Report& report_;
  int64_t disk_end_ = 0;  // file offset where the disk being examined ends
  int64_t file_end_ = 0;  // the file's size; the largest offset when it cannot be told
  bool walk_chain_ = true;
  // Where the listing in `scratch` starts in the file (-1: none yet), its
  // records and why it ended.
  int64_t listing_start_ = -1;
  int32_t listing_count_ = 0;
  D88WalkEnd listing_end_ = D88WalkEnd::NO_TRACK;
  int32_t listing_zero_ = -1;  // its first record whose count is 0, -1 when none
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

// The faults of the file as a whole: too short for any disk, or bytes after
// the last disk that hold no disk, or more disks than the reader reads.
void Builder::FileFaults() {
  const int64_t size = report_.file_size;
  const int32_t count = report_.disk_count;
  if (count == 0) {
    if (size < HEADER_SIZE) {
      Add(FaultCode::NO_DISK_HEADER, -1, -1, -1, -1, size < 0 ? 0 : size);
    }
    return;
  }
  const int32_t last = count - 1;
  if (!reader_.SelectDisk(last)) {
    return;
  }
  const int32_t size_field = reader_.GetDiskSize();
  // A size of 0 or less is the last disk's own fault: the scan stopped on it.
  if (size_field <= 0) {
    return;
  }
  // A disk takes at least its header, whatever its size says.
  const int64_t end =
      int64_t(reader_.GetDiskOffset(last)) + (size_field > HEADER_SIZE ? size_field : HEADER_SIZE);
  const int64_t after = size - end;
  if (after >= 1 && after < HEADER_SIZE) {
    Add(FaultCode::TRAILING_BYTES, -1, -1, -1, end, after);
  } else if (count == D88File::MAX_DISKS && after >= HEADER_SIZE) {
    Add(FaultCode::DISK_COUNT_LIMIT, -1, -1, -1, end, after);
  }
}

void Builder::Build(bool walk_chain) {
  walk_chain_ = walk_chain;
  report_.file_size = reader_.ReadFileSize();
  file_end_ = report_.file_size < 0 ? INT64_MAX : report_.file_size;
  report_.disk_count = reader_.GetDiskCount();
  report_.records = 0;
  report_.faults = 0;
  report_.faults_omitted = 0;
  report_.errors = 0;
  report_.notes = 0;
  // Until a listing says otherwise, no read finds a track of the chain's disk.
  for (int32_t t = 0; walk_chain && t < D88File::MAX_TRACKS; ++t) {
    for (Lookup& lookup : chain_lookup[t]) {
      lookup = Lookup{0, SectorWhy::TRACK_NOT_READ, -1, -1, 0, 0, 0};
    }
  }
  FileFaults();
  for (int32_t i = 0; i < report_.disk_count; ++i) {
    ExamineDisk(i);
  }
  // Each cluster the walk hands on is filled whole; only the totals need
  // clearing.
  report_.chain.disk_selected = false;
  report_.chain.clusters = 0;
  report_.chain.bytes = 0;
  report_.chain.zeros = 0;
  if (walk_chain) {
    WalkTheChain();
  } else {
    reader_.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  }
  reader_.SelectDisk(-1);
}

void Builder::ExamineDisk(int32_t index) {
  DiskFacts& facts = report_.disk[index];
  const int32_t offset = reader_.GetDiskOffset(index);
  // A size of 0 makes the scan find the same header again: a repeat is that
  // disk, examined once.
  if (index > 0 && offset == report_.disk[index - 1].offset) {
    const DiskFacts& previous = report_.disk[index - 1];
    const int32_t original = previous.repeat_of >= 0 ? previous.repeat_of : index - 1;
    facts = report_.disk[original];
    facts.repeat_of = original;
    return;
  }
  facts.offset = offset;
  facts.repeat_of = -1;
  facts.selected = reader_.SelectDisk(index);
  facts.size_field = reader_.GetDiskSize();
  facts.media_type = reader_.GetMediaType();
  facts.write_protect = reader_.ReadWriteProtect();
  std::memcpy(facts.name, reader_.GetDiskName(), sizeof(facts.name));
  facts.name[D88File::DISK_NAME_SIZE] = '\0';
  facts.tracks_with_records = 0;
  for (TrackFacts& track : facts.track) {
    track = TrackFacts{};
    track.first = report_.records;
  }
  if (!facts.selected) {
    return;
  }
  DiskFaults(index);
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    ExamineTableEntry(index, t);
  }
  FindOverlaps(index);
}

// The faults of a disk's header: its size, write protection and media.
void Builder::DiskFaults(int32_t index) {
  const DiskFacts& facts = report_.disk[index];
  const int32_t offset = facts.offset;
  const int32_t size = facts.size_field;
  // A disk's faults are at the field that is wrong.
  const int64_t size_at = int64_t(offset) + D88File::DISK_SIZE_OFFSET;
  if (size == 0) {
    // Every further disk the scan found is this header again.
    Add(FaultCode::DISK_SIZE_ZERO, index, -1, -1, size_at, report_.disk_count - 1 - index);
  } else if (size < SIZE_FIELD_TOP_BIT_FREE) {
    Add(FaultCode::DISK_SIZE_NEGATIVE, index, -1, -1, size_at, int64_t(uint32_t(size)));
  } else if (size < HEADER_SIZE) {
    Add(FaultCode::DISK_SIZE_SHORT, index, -1, -1, size_at, size);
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
}

// Track `t` of the disk: where its table entry points, and its records when a
// read finds it.
void Builder::ExamineTableEntry(int32_t index, int32_t t) {
  const int32_t offset = report_.disk[index].offset;
  const int32_t size = report_.disk[index].size_field;
  TrackFacts& track = report_.disk[index].track[t];
  track_start_[t] = -1;
  track_end_[t] = -1;
  const int32_t field = reader_.GetTrackOffset(t);
  track.offset_field = field;
  track.first = report_.records;
  const int64_t at = int64_t(offset) + field;
  // A track table fault is at its entry; the value holds what it says.
  const int64_t entry = int64_t(offset) + D88File::TRACK_TABLE_OFFSET + TRACK_ENTRY_BYTES * t;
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
  if (field < HEADER_SIZE) {
    Add(FaultCode::TRACK_IN_HEADER, index, t, -1, entry, field);
  }
  if (field > size) {
    track.state = TrackState::PAST_DISK;
    NotRead(index, t, Add(FaultCode::TRACK_PAST_DISK, index, t, -1, entry, field, size));
    return;
  }
  track.state = TrackState::LISTED;
  track_start_[t] = at;
  // A listing depends only on where in the file it starts: a track that
  // starts where the one listed before it did (tables often point every
  // entry at one run of records) takes the scratch listing as it is.
  if (at != listing_start_) {
    listing_count_ = reader_.ReadSectorRecords(t, scratch, MAX_TRACK_RECORDS + 1, &listing_end_);
    listing_start_ = at;
    // Lookups stop at the first record whose count is 0: it ends what is
    // examined.
    listing_zero_ = -1;
    for (int32_t k = 0; k < listing_count_ && listing_zero_ < 0; ++k) {
      listing_zero_ = scratch[k].count == 0 ? k : -1;
    }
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
  TrackFacts& track = report_.disk[disk].track[t];
  DescribeTrack(track, scan);
  if (analysed_disk_ == disk && analysed_start_ == listing_start_) {
    ReplayFaults(t);
  } else {
    const int64_t errors = report_.errors;
    const int64_t notes = report_.notes;
    const bool cut = RecordFaults(scan);
    TrackFaults(scan, cut);
    KeepFaults(scan, report_.errors - errors, report_.notes - notes);
  }
  IdOffTrack(scan);
  if (track.examined > 0) {
    track_end_[t] = DataEnd(scratch[track.examined - 1]);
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

// The faults of each record lookups can reach. Returns whether one of them
// is cut by the end of the file.
bool Builder::RecordFaults(const TrackScan& scan) {
  id_stamp += 1;
  if (id_stamp == 0) {
    std::memset(id_table, 0, sizeof(id_table));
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
  for (int32_t k = 0; k < scan.looked_up; ++k) {
    cut = RecordFault(scan, k, runs) || cut;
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
  if (earlier >= 0) {
    AddToRun(runs.duplicate, FaultCode::DUPLICATE_ID, disk, t, k, at, id, 0, earlier);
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
  for (int32_t r = TRACK_FIRST_SECTOR; r <= TRACK_LAST_SECTOR; ++r) {
    chain_lookup[scan.track][r] = LookupOf(scan, candidates, r);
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

SectorFate FateOf(int32_t bytes, bool skipped) {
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
    sector.listed_bytes = lookup.bytes;
    sector.fate = FateOf(sector.bytes, !walked);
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
  return code <= FaultCode::TRACK_WALK_BOUND ? Severity::ERROR : Severity::NOTE;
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
                          "size field 0: the scan finds this header again, %lld more time%s", value,
                          Plural(value));
      break;
    case FaultCode::DISK_SIZE_NEGATIVE:
      (void)std::snprintf(text, room, "size field 0x%08llx has its top bit set", value);
      break;
    case FaultCode::DISK_SIZE_SHORT:
      (void)std::snprintf(text, room,
                          "size field %lld: the next disk would start inside this disk's "
                          "%d-byte header",
                          value, int(HEADER_SIZE));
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
      (void)std::snprintf(text, room, "%lld byte%s after the last disk, too few for a disk header",
                          value, Plural(value));
      break;
    case FaultCode::DISK_COUNT_LIMIT:
      (void)std::snprintf(text, room,
                          "%lld byte%s after the %dth disk, which the reader does not look at",
                          value, Plural(value), int(D88File::MAX_DISKS));
      break;
    default:
      (void)std::snprintf(text, room, "fault %d", int(fault.code));
      break;
  }
  return text;
}

void BuildReport(D88File& reader, Report& report, bool walk_chain) {
  Builder builder(reader, report);
  builder.Build(walk_chain);
}
