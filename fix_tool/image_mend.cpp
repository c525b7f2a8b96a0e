#include "image_mend.h"

#include <climits>
#include <cstring>

#include "d88_file.h"
#include "d88_image_writer.h"
#include "little_endian.h"

namespace {

constexpr int32_t HEADER_SIZE = D88File::DISK_HEADER_SIZE;
constexpr int32_t RECORD_HEADER = D88File::SECTOR_HEADER_SIZE;
constexpr int32_t MAX_TRACKS = D88File::MAX_TRACKS;
// An older writer's table ends at entry 159; the four after it are the
// first record's header.
constexpr int32_t TABLE_160_TRACKS = 160;
// A record cut by the file's end reads as a data CRC error, so that a
// program reading it sees a read error rather than the zeros made up for it.
constexpr uint8_t STATUS_DATA_CRC = 0xB0;
// Bytes that writers pad a file with: NUL, and the CP/M and MS-DOS end of
// file.
constexpr uint8_t PAD_NUL = 0x00;
constexpr uint8_t PAD_EOF = 0x1A;
// The header's reserved bytes that --scrub zeroes; 0x10 may end a 16-byte
// name and stays.
constexpr int32_t SCRUB_FIRST = 0x11;
constexpr int32_t SCRUB_END = D88File::WRITE_PROTECT_OFFSET;
constexpr int32_t CHUNK_SIZE = 65536;
constexpr int32_t MAX_DATA = UINT16_MAX;
constexpr int32_t MAX_COUNT = UINT16_MAX;
constexpr int32_t BYTE_BITS = 8;
constexpr int32_t LOW_BYTE = 0xFF;

// The reader and the check of the mend being made, the caller's; the
// mend's own storage, static: one mend at a time.
D88File* reader_in_use = nullptr;
Report* report_in_use = nullptr;
D88Writer writer;

// One track's records as the mend takes them: a listing of the reader's, or
// a recovery's own walk. The one more slot means the reader's FULL never
// ends a listing.
D88Record listing[MAX_TRACK_RECORDS + 1];
enum class Fate : uint8_t { SKIP, KEEP, COPY };
Fate fate[MAX_TRACK_RECORDS + 1];
uint8_t data[MAX_DATA + 1];
// A track's bytes, read at once: a walk ends before a record that starts
// MAX_TRACK_WALK_BYTES into the track, and a record is at most a header and
// 65535 bytes of data, so that this holds every record of a listing. Its
// records' data comes from here, in one read for the track rather than a
// seek for each record.
constexpr int32_t TRACK_BUFFER_SIZE = D88File::MAX_TRACK_WALK_BYTES + 16 + MAX_DATA;
uint8_t track_bytes[TRACK_BUFFER_SIZE];
uint8_t other_data[MAX_DATA + 1];
const uint8_t ZERO_CHUNK[CHUNK_SIZE] = {};
uint8_t chunk[CHUNK_SIZE];

// Earlier records of a track by their hash, for exact copies: open
// addressing over 2^bits slots, at least twice the records, stamped with
// the track they belong to so that no track clears the table.
constexpr int32_t SLOT_BITS = 18;
constexpr int32_t LEAST_SLOT_BITS = 6;
static_assert((int32_t(1) << SLOT_BITS) >= 2 * (MAX_TRACK_RECORDS + 1), "room for every record");
constexpr uint32_t HASH_MULTIPLIER = 2654435761U;
constexpr int32_t HASH_BITS = 32;
constexpr uint32_t FNV_OFFSET = 2166136261U;
constexpr uint32_t FNV_PRIME = 16777619U;
constexpr int32_t HASHED_DATA = 32;
struct Slot {
  uint32_t stamp;
  uint32_t hash;
  int32_t record;
};
Slot slots[int32_t(1) << SLOT_BITS];
uint32_t slot_stamp = 0;

// What the mend did to one track, for its log.
struct TrackMend {
  int32_t offset;       // its table entry in the output, 0 when absent
  int32_t written;      // records written, the count each states
  int32_t first_count;  // the count record 0 stated
  int32_t candidates;   // records looked at before exact copies were dropped
  int32_t copy_first;   // the first record dropped as a copy, -1 when none
  int32_t copies;
  int64_t copy_bytes;
  int32_t held;  // of a record cut by the file's end: the bytes the file holds
  int32_t length;
  int64_t invented;
  int64_t past_bytes;  // after a count read the other way round: bytes dropped
  bool copies_logged;
  bool over_budget;  // not listed: the mend's walks used up their budget
};
TrackMend track_mend[MAX_TRACKS];

// Per track of the disk being mended, what its check found.
struct TrackFlags {
  bool big_endian;
  bool unformatted;
  int64_t zero_bytes;  // of an unformatted track
};
TrackFlags track_flags[MAX_TRACKS];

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

// A count written high byte first: a low byte of 0 under a high byte that
// is not (0x1000 for 16).
int32_t SwappedCount(int32_t count) {
  if ((count & LOW_BYTE) != 0 || count == 0) {
    return count;
  }
  return count >> BYTE_BITS;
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

class Mender {
 public:
  Mender(const MendOptions& options, MendLog log, void* context)
      : options_(options), log_(log), context_(context) {}

  MendResult Run(const char* image, FILE* output);

 private:
  MendStatus Examine();
  bool ChooseDisks();
  MendStatus WriteAll(FILE* output);
  void Log(MendAction action, FaultCode code, int32_t disk, int32_t track, int32_t record,
           int64_t before, int64_t after, int64_t bytes, const Fault* fault);
  bool ReadAt(int64_t at, uint8_t* bytes, int32_t length);
  bool LoadTrack(int64_t from, int64_t to);
  void MarkDisks();
  void MarkDisksInRecords(int32_t i);
  bool WriteDisk(int32_t index);
  bool NeedsLayout(int32_t index) const;
  bool CopyDisk(int32_t index, const uint8_t* header);
  bool LayOutDisk(int32_t index, const uint8_t* header);
  void FindRegion(int32_t index);
  bool ReadTrackFlags(int32_t index);
  void SortStarts(int32_t index);
  bool LayOutEntry(int32_t index, int32_t t, bool table_160);
  bool LayOutTrack(int32_t index, int32_t t, int64_t at);
  bool RecoverTrack(int32_t index, int32_t t, int64_t at);
  int32_t BigEndianEnd(int64_t at, int32_t zero, TrackMend& mend) const;
  int32_t RecoveredEnd(int64_t at, int32_t zero, int32_t listed) const;
  int32_t Deduplicate(int32_t from, int32_t to, TrackMend& mend);
  uint32_t HashOf(int32_t k) const;
  bool IsCopy(int32_t k, uint32_t hash, int32_t bits);
  bool SameRecord(int32_t k, int32_t j);
  int32_t ReadData(int32_t k, uint8_t* bytes);
  uint8_t StatusOf(int32_t k) const;
  bool WriteRecords(int32_t index, int32_t t, int32_t from, int32_t to, int32_t recovered_from,
                    FaultCode recovered_code, TrackMend& mend);
  int64_t NextStart(int64_t at) const;
  void LogDisk(int32_t index, int32_t old_size, int32_t new_size);
  void LogDiskFault(int32_t index, const Fault& fault, bool laid_out, int32_t old_size,
                    int32_t new_size);
  void LogLaidOut(int32_t index);
  void LogTrackFault(int32_t index, const Fault& fault, int32_t old_size, int32_t new_size);
  bool WriteTail();
  bool CopyRange(int64_t from, int64_t to);
  bool AllPadding(int64_t from, int64_t to);

  const MendOptions& options_;
  MendLog log_;
  void* context_;
  MendResult result_ = {};
  int64_t file_end_ = 0;
  int64_t budget_ = 0;
  int64_t walked_ = 0;
  bool read_failed_ = false;
  int64_t consumed_end_ = 0;  // the furthest byte of the image a written disk took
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
  // The disk being laid out: where its region ends, and the sorted starts of
  // its tracks that hold records (or may, for a recovery).
  int64_t region_end_ = 0;
  int64_t starts_[MAX_TRACKS] = {};
  int32_t start_count_ = 0;
  // What track_bytes holds: the image's bytes from track_from_ on.
  int64_t track_from_ = 0;
  int32_t track_held_ = 0;
};

void Mender::Log(MendAction action, FaultCode code, int32_t disk, int32_t track, int32_t record,
                 int64_t before, int64_t after, int64_t bytes, const Fault* fault) {
  switch (action) {
    case MendAction::MENDED:
      result_.mended += 1;
      break;
    case MendAction::RECOVERED:
      result_.recovered += 1;
      break;
    case MendAction::LEFT:
      result_.left += 1;
      break;
  }
  if (log_ == nullptr) {
    return;
  }
  const MendEntry entry = {action, code, disk, track, record, before, after, bytes, fault};
  log_(entry, context_);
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
bool Mender::LoadTrack(int64_t from, int64_t to) {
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
  constexpr int32_t TABLE_160_HEADER = 0x2A0;
  const bool known_media = facts.media_type == 0x00 || facts.media_type == 0x10 ||
                           facts.media_type == 0x20 || facts.media_type == 0x30 ||
                           facts.media_type == 0x40;
  int32_t first = INT32_MAX;
  for (const TrackFacts& track : facts.track) {
    if (track.offset_field > 0 && track.offset_field < first) {
      first = track.offset_field;
    }
  }
  return facts.size_field < HEADER_SIZE || int64_t(facts.offset) + facts.size_field > file_end ||
         !known_media || (first != INT32_MAX && first != HEADER_SIZE && first != TABLE_160_HEADER);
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
      Log(MendAction::LEFT, fault.code, fault.disk, fault.track, fault.record, fault.value,
          fault.value, 0, &fault);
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
  BuildReport(*reader_in_use, *report_in_use, false);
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
  uint8_t header[HEADER_SIZE];
  if (!facts.selected || !ReadAt(facts.offset, header, HEADER_SIZE)) {
    read_failed_ = true;
    return false;
  }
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
  const bool written = NeedsLayout(index) ? LayOutDisk(index, header) : CopyDisk(index, header);
  if (!written) {
    return false;
  }
  result_.disks += 1;
  const int64_t new_size = writer.GetPosition() - start;
  LogDisk(index, old_size, int32_t(new_size));
  return true;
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
  const int64_t end = int64_t(facts.offset) + facts.size_field;
  if (!writer.WriteBytes(header, HEADER_SIZE) ||
      !CopyRange(int64_t(facts.offset) + HEADER_SIZE, end)) {
    return false;
  }
  consumed_end_ = end > consumed_end_ ? end : consumed_end_;
  return true;
}

int64_t Mender::NextStart(int64_t at) const {
  for (int32_t i = 0; i < start_count_; ++i) {
    if (starts_[i] > at) {
      return starts_[i] < region_end_ ? starts_[i] : region_end_;
    }
  }
  return region_end_;
}

// The disk's records may reach as far as the next disk written, or the
// file's end: a size field that says less is what is being mended.
void Mender::FindRegion(int32_t index) {
  const int64_t base = report_in_use->disk[index].offset;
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
}

// What the check found of the disk's tracks that the layout needs. Returns
// whether its table has 160 entries.
bool Mender::ReadTrackFlags(int32_t index) {
  bool table_160 = false;
  for (TrackFlags& flags : track_flags) {
    flags = TrackFlags{};
  }
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.disk != index) {
      continue;
    }
    table_160 = table_160 || fault.code == FaultCode::TRACK_TABLE_160;
    if (fault.track < 0) {
      continue;
    }
    if (fault.code == FaultCode::COUNT_BIG_ENDIAN && IsMend(fault)) {
      track_flags[fault.track].big_endian = true;
    } else if (fault.code == FaultCode::TRACK_UNFORMATTED) {
      track_flags[fault.track].unformatted = true;
      track_flags[fault.track].zero_bytes = fault.value;
    }
  }
  return table_160;
}

// Where tracks start, in file order: a recovery stops before the next.
void Mender::SortStarts(int32_t index) {
  const DiskFacts& facts = report_in_use->disk[index];
  start_count_ = 0;
  for (const TrackFacts& track : facts.track) {
    if (track.state != TrackState::LISTED && track.state != TrackState::PAST_DISK) {
      continue;
    }
    const int64_t at = int64_t(facts.offset) + track.offset_field;
    int32_t k = start_count_++;
    while (k > 0 && starts_[k - 1] > at) {
      starts_[k] = starts_[k - 1];
      k -= 1;
    }
    starts_[k] = at;
  }
}

// Track table entry `t` of the disk: its own records, an earlier track's
// when both entries name one offset, or none.
bool Mender::LayOutEntry(int32_t index, int32_t t, bool table_160) {
  const DiskFacts& facts = report_in_use->disk[index];
  TrackMend& mend = track_mend[t];
  mend = TrackMend{};
  mend.copy_first = -1;
  const TrackFacts& track = facts.track[t];
  if ((table_160 && t >= TABLE_160_TRACKS) ||
      (track.state != TrackState::LISTED && track.state != TrackState::PAST_DISK)) {
    return true;
  }
  // Entries that name one run of records keep naming one.
  const int32_t last = table_160 && t > TABLE_160_TRACKS ? TABLE_160_TRACKS : t;
  for (int32_t e = 0; e < last; ++e) {
    const TrackFacts& earlier = facts.track[e];
    if (earlier.state == track.state && earlier.offset_field == track.offset_field) {
      mend = track_mend[e];
      mend.copies_logged = false;
      return mend.offset == 0 || writer.ShareTrack(t, e);
    }
  }
  const int64_t at = int64_t(facts.offset) + track.offset_field;
  return track.state == TrackState::LISTED ? LayOutTrack(index, t, at) : RecoverTrack(index, t, at);
}

bool Mender::LayOutDisk(int32_t index, const uint8_t* header) {
  const DiskFacts& facts = report_in_use->disk[index];
  if (!reader_in_use->SelectDisk(index)) {
    read_failed_ = true;
    return false;
  }
  const int64_t base = facts.offset;
  FindRegion(index);
  const bool table_160 = ReadTrackFlags(index);
  SortStarts(index);
  if (!writer.BeginDisk(header)) {
    return false;
  }
  // The header is the disk's own, whatever its size says.
  const int64_t header_end = base + HEADER_SIZE;
  consumed_end_ = header_end > consumed_end_ ? header_end : consumed_end_;
  for (int32_t t = 0; t < MAX_TRACKS; ++t) {
    if (!LayOutEntry(index, t, table_160)) {
      return false;
    }
  }
  // A size field the disk's header can hold claims its bytes up to where it
  // says, records or not: they are not bytes after the disk.
  if (facts.size_field >= HEADER_SIZE) {
    const int64_t claimed = base + facts.size_field;
    const int64_t end = claimed < file_end_ ? claimed : file_end_;
    consumed_end_ = end > consumed_end_ ? end : consumed_end_;
  }
  return writer.EndDisk();
}

// A blank track: its zero bytes as they were.
bool WriteBlank(int32_t t, int64_t bytes) {
  if (!writer.BeginTrack(t)) {
    return false;
  }
  track_mend[t].offset = writer.GetTrackOffset(t);
  for (int64_t left = bytes; left > 0;) {
    const int32_t piece = left < CHUNK_SIZE ? int32_t(left) : CHUNK_SIZE;
    if (!writer.WriteTrackBytes(ZERO_CHUNK, piece)) {
      return false;
    }
    left -= piece;
  }
  return true;
}

// A track a read finds: the records lookups reach, then those a recovery
// finds sound after a record stating 0 records.
bool Mender::LayOutTrack(int32_t index, int32_t t, int64_t at) {
  TrackMend& mend = track_mend[t];
  const TrackFlags& flags = track_flags[t];
  if (flags.unformatted) {
    // Blank: an emulator formats into its room, so the room stays.
    const int64_t end = at + flags.zero_bytes;
    consumed_end_ = end > consumed_end_ ? end : consumed_end_;
    return WriteBlank(t, flags.zero_bytes);
  }
  if (walked_ >= budget_) {
    mend.over_budget = true;
    return true;
  }
  D88WalkEnd end = D88WalkEnd::NO_TRACK;
  const int32_t listed = reader_in_use->ReadSectorRecords(t, listing, MAX_TRACK_RECORDS + 1, &end);
  if (listed == 0) {
    return true;
  }
  walked_ += DataEnd(listing[listed - 1]) - listing[0].offset;
  if (!LoadTrack(listing[0].offset, DataEnd(listing[listed - 1]))) {
    return false;
  }
  mend.first_count = listing[0].count;
  int32_t zero = listed;
  for (int32_t k = 0; k < listed && zero == listed; ++k) {
    zero = listing[k].count == 0 ? k : listed;
  }
  const int32_t keep_end = flags.big_endian ? BigEndianEnd(at, zero, mend) : zero;
  const int32_t recovered_end =
      zero < listed && keep_end == zero ? RecoveredEnd(at, zero, listed) : zero;
  for (int32_t k = 0; k < listed; ++k) {
    fate[k] = (k < keep_end || (k >= zero && k < recovered_end)) ? Fate::KEEP : Fate::SKIP;
  }
  const int32_t written = Deduplicate(0, recovered_end, mend);
  if (read_failed_) {
    return false;
  }
  if (written == 0) {
    return true;
  }
  return WriteRecords(index, t, 0, recovered_end, zero, FaultCode::RECORD_COUNT_ZERO, mend);
}

// A count written high byte first ends the track where the count, read the
// other way round, says; but what lies before the next track starts is the
// track's own, whatever the count says: only records in another track's
// room are dropped. Returns the records kept of the `zero` a lookup reaches.
int32_t Mender::BigEndianEnd(int64_t at, int32_t zero, TrackMend& mend) const {
  int32_t keep_end = zero;
  for (int32_t k = 0; k < zero; ++k) {
    if (k == SwappedCount(listing[k].count) - 1) {
      keep_end = k + 1;
      break;
    }
  }
  const int64_t next = NextStart(at);
  int32_t own = 0;
  while (own < zero && DataEnd(listing[own]) <= next) {
    own += 1;
  }
  keep_end = own > keep_end ? own : keep_end;
  for (int32_t k = keep_end; k < zero; ++k) {
    mend.past_bytes += RECORD_HEADER + listing[k].length;
  }
  return keep_end;
}

// After record `zero`, which states 0 records, the records that lie whole
// before the next track (or the disk's region, or the file) ends are
// recovered; a header of zeros is no record. Returns where they end.
int32_t Mender::RecoveredEnd(int64_t at, int32_t zero, int32_t listed) const {
  const int64_t limit = NextStart(at);
  int32_t end = zero;
  while (end < listed && !AllZeroHeader(listing[end]) && DataEnd(listing[end]) <= limit &&
         DataEnd(listing[end]) <= file_end_) {
    end += 1;
  }
  return end;
}

// A track past a size field too small for it: no read finds it, so its
// records are taken by a walk of the mend's own, as a read would walk them,
// as far as they lie whole before the next track or disk.
bool Mender::RecoverTrack(int32_t index, int32_t t, int64_t at) {
  TrackMend& mend = track_mend[t];
  const int64_t base = report_in_use->disk[index].offset;
  if (at < base + HEADER_SIZE || at >= region_end_) {
    return true;
  }
  if (walked_ >= budget_) {
    mend.over_budget = true;
    return true;
  }
  const int64_t limit = NextStart(at) < file_end_ ? NextStart(at) : file_end_;
  if (!LoadTrack(at, limit)) {
    return false;
  }
  const int64_t held_end = track_from_ + track_held_;
  int32_t count = 0;
  int64_t position = at;
  for (int64_t walked = 0; count < MAX_TRACK_RECORDS && position + RECORD_HEADER <= held_end;) {
    const uint8_t* header = track_bytes + (position - track_from_);
    D88Record& record = listing[count];
    record.c = header[D88File::ID_C];
    record.h = header[D88File::ID_H];
    record.r = header[D88File::ID_R];
    record.n = header[D88File::ID_N];
    record.count = uint16_t(ReadLe16(header + D88File::RECORD_COUNT_OFFSET));
    record.density = header[D88File::DENSITY_OFFSET];
    record.deleted = header[D88File::DELETED_OFFSET];
    record.status = header[D88File::STATUS_OFFSET];
    std::memcpy(record.reserved, header + D88File::RESERVED_OFFSET, sizeof(record.reserved));
    record.length = uint16_t(ReadLe16(header + D88File::DATA_LENGTH_OFFSET));
    record.offset = position;
    if (AllZeroHeader(record) || DataEnd(record) > held_end) {
      break;
    }
    fate[count] = Fate::KEEP;
    count += 1;
    walked += RECORD_HEADER + record.length;
    position = DataEnd(record);
    // The walk's own ends: the record whose position is its count less one,
    // and the bound.
    if (count == record.count || walked >= D88File::MAX_TRACK_WALK_BYTES) {
      break;
    }
  }
  walked_ += position - at;
  if (count == 0) {
    return true;
  }
  mend.first_count = listing[0].count;
  const int32_t written = Deduplicate(0, count, mend);
  if (read_failed_) {
    return false;
  }
  if (written == 0) {
    return true;
  }
  return WriteRecords(index, t, 0, count, 0, FaultCode::TRACK_PAST_DISK, mend);
}

uint8_t Mender::StatusOf(int32_t k) const {
  const D88Record& record = listing[k];
  const int64_t held = file_end_ - (record.offset + RECORD_HEADER);
  if (held < record.length && record.status == 0) {
    return STATUS_DATA_CRC;
  }
  return record.status;
}

// Record `k`'s data as the output holds it: the bytes the file holds,
// completed with zeros to its length. Returns the bytes the file holds.
int32_t Mender::ReadData(int32_t k, uint8_t* bytes) {
  const D88Record& record = listing[k];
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

bool Mender::SameRecord(int32_t k, int32_t j) {
  const D88Record& a = listing[k];
  const D88Record& b = listing[j];
  if (a.c != b.c || a.h != b.h || a.r != b.r || a.n != b.n || a.density != b.density ||
      a.deleted != b.deleted || StatusOf(k) != StatusOf(j) || a.length != b.length ||
      std::memcmp(a.reserved, b.reserved, sizeof(a.reserved)) != 0) {
    return false;
  }
  (void)ReadData(j, other_data);
  return std::memcmp(data, other_data, a.length) == 0;
}

// Marks the exact copies among the records to keep (all but the count,
// which every record of the output states alike). Returns the records kept.
// The header and the first bytes of record `k`'s data, whose data is in
// `data`: they pick its slot, and records that agree there are compared
// whole. Most tracks' records differ in R, so that the hash costs little
// beside the data's read.
uint32_t Mender::HashOf(int32_t k) const {
  const D88Record& record = listing[k];
  const uint8_t head[] = {record.c,
                          record.h,
                          record.r,
                          record.n,
                          record.density,
                          record.deleted,
                          StatusOf(k),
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
  for (int32_t i = 0; i < sampled; ++i) {
    hash = (hash ^ data[i]) * FNV_PRIME;
  }
  return hash;
}

// Whether record `k` copies an earlier record of the track; if not, it is
// remembered as the first of its kind.
bool Mender::IsCopy(int32_t k, uint32_t hash, int32_t bits) {
  const uint32_t mask = (uint32_t(1) << bits) - 1;
  for (uint32_t slot = (hash * HASH_MULTIPLIER) >> (HASH_BITS - bits);; slot = (slot + 1) & mask) {
    Slot& entry = slots[slot];
    if (entry.stamp != slot_stamp) {
      entry = Slot{slot_stamp, hash, k};
      return false;
    }
    if (entry.hash == hash && SameRecord(k, entry.record)) {
      return true;
    }
  }
}

// Marks the exact copies among the records to keep (all but the count,
// which every record of the output states alike). Returns the records kept.
int32_t Mender::Deduplicate(int32_t from, int32_t to, TrackMend& mend) {
  slot_stamp += 1;
  if (slot_stamp == 0) {
    std::memset(slots, 0, sizeof(slots));
    slot_stamp = 1;
  }
  int32_t bits = LEAST_SLOT_BITS;
  while ((int32_t(1) << bits) < 2 * (to - from)) {
    bits += 1;
  }
  int32_t kept = 0;
  for (int32_t k = from; k < to && !read_failed_; ++k) {
    if (fate[k] != Fate::KEEP) {
      continue;
    }
    mend.candidates += 1;
    (void)ReadData(k, data);
    if (read_failed_ || !IsCopy(k, HashOf(k), bits)) {
      kept += 1;
      continue;
    }
    fate[k] = Fate::COPY;
    mend.copies += 1;
    mend.copy_bytes += RECORD_HEADER + listing[k].length;
    mend.copy_first = mend.copy_first < 0 ? k : mend.copy_first;
  }
  // A track states its records in 16 bits. Only a track of 65,536 records
  // of no data, all within a walk's 1 MiB, has more: its last gives a
  // lookup nothing, and is left out.
  for (int32_t k = to - 1; k >= from && kept > MAX_COUNT; --k) {
    if (fate[k] == Fate::KEEP) {
      fate[k] = Fate::SKIP;
      kept -= 1;
    }
  }
  mend.written = read_failed_ ? 0 : kept;
  return mend.written;
}

bool Mender::WriteRecords(int32_t index, int32_t t, int32_t from, int32_t to,
                          int32_t recovered_from, FaultCode recovered_code, TrackMend& mend) {
  if (!writer.BeginTrack(t)) {
    return false;
  }
  mend.offset = writer.GetTrackOffset(t);
  for (int32_t k = from; k < to; ++k) {
    if (fate[k] != Fate::KEEP) {
      continue;
    }
    D88Record record = listing[k];
    const int32_t held = ReadData(k, data);
    if (read_failed_) {
      return false;
    }
    record.status = StatusOf(k);
    record.count = uint16_t(mend.written);
    if (held < record.length) {
      mend.held = held;
      mend.length = record.length;
      mend.invented += record.length - held;
    }
    if (!writer.WriteRecord(record, data)) {
      return false;
    }
    const int64_t end = DataEnd(listing[k]) < file_end_ ? DataEnd(listing[k]) : file_end_;
    consumed_end_ = end > consumed_end_ ? end : consumed_end_;
    if (k >= recovered_from) {
      Log(MendAction::RECOVERED, recovered_code, index, t, k, 0, record.length,
          RECORD_HEADER + record.length, nullptr);
    }
  }
  return true;
}

void Mender::LogTrackFault(int32_t index, const Fault& fault, int32_t old_size, int32_t new_size) {
  const int32_t t = fault.track;
  const TrackMend& mend = track_mend[t];
  const TrackFacts& track = report_in_use->disk[index].track[t];
  const MendAction done = MendAction::MENDED;
  switch (fault.code) {
    case FaultCode::TRACK_OFFSET_NEGATIVE:
    case FaultCode::TRACK_PAST_DISK:
    case FaultCode::TRACK_IN_HEADER:
    case FaultCode::TRACK_OVERLAP:
      Log(done, fault.code, index, t, fault.record, track.offset_field, mend.offset, 0, &fault);
      break;
    case FaultCode::RECORD_COUNT_ZERO:
      Log(done, fault.code, index, t, fault.record, 0, mend.written, 0, &fault);
      break;
    case FaultCode::COUNT_MISMATCH:
      Log(done, fault.code, index, t, fault.record, fault.other, mend.written, 0, &fault);
      break;
    case FaultCode::TRACK_WALK_BOUND:
      Log(done, fault.code, index, t, fault.record, mend.first_count, mend.written, 0, &fault);
      break;
    case FaultCode::COUNT_BIG_ENDIAN:
      if (CountStands(fault)) {
        Log(MendAction::LEFT, fault.code, index, t, fault.record, fault.value, fault.value, 0,
            &fault);
        break;
      }
      Log(done, fault.code, index, t, fault.record, fault.value, mend.written, mend.past_bytes,
          &fault);
      break;
    case FaultCode::RECORD_CUT:
      if (fault.offset >= 0 && fault.value == fault.offset + RECORD_HEADER) {
        // A header cut short is no record: nothing of it is written.
        const int64_t held = file_end_ - fault.offset;
        Log(done, fault.code, index, t, fault.record, held < 0 ? 0 : held, 0, 0, &fault);
      } else {
        Log(done, fault.code, index, t, fault.record, mend.held, mend.length, mend.invented,
            &fault);
      }
      break;
    case FaultCode::RECORD_PAST_DISK:
      Log(done, fault.code, index, t, fault.record, old_size, new_size, 0, &fault);
      break;
    case FaultCode::DUPLICATE_RECORD:
      break;
    default:
      Log(MendAction::LEFT, fault.code, index, t, fault.record, fault.value, fault.value, 0,
          &fault);
      break;
  }
}

// A fault of the disk as a whole: its header's fields.
void Mender::LogDiskFault(int32_t index, const Fault& fault, bool laid_out, int32_t old_size,
                          int32_t new_size) {
  switch (fault.code) {
    case FaultCode::DISK_SIZE_ZERO:
    case FaultCode::DISK_SIZE_NEGATIVE:
    case FaultCode::DISK_SIZE_SHORT:
    case FaultCode::DISK_PAST_END:
      Log(MendAction::MENDED, fault.code, index, -1, -1, old_size, new_size, 0, &fault);
      return;
    case FaultCode::TRACK_TABLE_160:
      Log(MendAction::MENDED, fault.code, index, -1, -1, TABLE_160_TRACKS, MAX_TRACKS, 0, &fault);
      return;
    case FaultCode::CHECK_BUDGET:
      // Tracks the check did not examine are not laid out: they are absent
      // from a disk laid out anew, and kept on a disk copied as it is.
      Log(laid_out ? MendAction::MENDED : MendAction::LEFT, fault.code, index, -1, -1, fault.value,
          laid_out ? 0 : fault.value, 0, &fault);
      return;
    case FaultCode::WRITE_PROTECTED:
      if (options_.writable) {
        Log(MendAction::MENDED, fault.code, index, -1, -1, fault.value, 0, 0, &fault);
        return;
      }
      break;
    default:
      break;
  }
  Log(MendAction::LEFT, fault.code, index, fault.track, fault.record, fault.value, fault.value, 0,
      &fault);
}

// What a disk laid out anew dropped that the check did not name: copies of
// records that differed only in their counts, and tracks past the budget.
void Mender::LogLaidOut(int32_t index) {
  int32_t over_budget = 0;
  for (int32_t t = 0; t < MAX_TRACKS; ++t) {
    TrackMend& mend = track_mend[t];
    over_budget += mend.over_budget ? 1 : 0;
    if (mend.copies > 0 && !mend.copies_logged) {
      mend.copies_logged = true;
      Log(MendAction::MENDED, FaultCode::DUPLICATE_RECORD, index, t, mend.copy_first,
          mend.candidates, mend.written, mend.copy_bytes, nullptr);
    }
  }
  if (over_budget > 0) {
    Log(MendAction::MENDED, FaultCode::CHECK_BUDGET, index, -1, -1, over_budget, 0, 0, nullptr);
  }
}

void Mender::LogDisk(int32_t index, int32_t old_size, int32_t new_size) {
  const bool laid_out = NeedsLayout(index);
  for (int32_t f = fault_first_[index]; f < fault_end_[index]; ++f) {
    const Fault& fault = report_in_use->fault[f];
    if (fault.disk != index) {
      continue;
    }
    if (fault.track < 0 || !laid_out) {
      LogDiskFault(index, fault, laid_out, old_size, new_size);
      continue;
    }
    TrackMend& mend = track_mend[fault.track];
    if (fault.code == FaultCode::DUPLICATE_RECORD && !mend.copies_logged && mend.copies > 0) {
      mend.copies_logged = true;
      Log(MendAction::MENDED, fault.code, index, fault.track, mend.copy_first, mend.candidates,
          mend.written, mend.copy_bytes, &fault);
    }
    LogTrackFault(index, fault, old_size, new_size);
  }
  for (int32_t k = index + 1; k < report_in_use->disk_count; ++k) {
    if (in_records_of_[k] == index) {
      Log(MendAction::MENDED, FaultCode::RECORD_PAST_DISK, k, -1, -1, report_in_use->disk[k].offset,
          0, 0, nullptr);
    }
  }
  if (laid_out) {
    LogLaidOut(index);
  }
}

bool Mender::AllPadding(int64_t from, int64_t to) {
  for (int64_t at = from; at < to;) {
    const int32_t piece = to - at < CHUNK_SIZE ? int32_t(to - at) : CHUNK_SIZE;
    if (!ReadAt(at, chunk, piece)) {
      return false;
    }
    for (int32_t i = 0; i < piece; ++i) {
      if (chunk[i] != PAD_NUL && chunk[i] != PAD_EOF) {
        return false;
      }
    }
    at += piece;
  }
  return true;
}

// The bytes after the last disk written: padding is dropped; other bytes
// are kept, but for a run long enough to read as a disk that no scan of the
// image reached (behind a size field of 0), which is dropped and logged.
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
  if (tail != nullptr && tail->offset > from) {
    from = tail->offset;
  }
  if (from >= file_end_) {
    if (tail != nullptr) {
      // The bytes after the disk were records of its tracks: they are in it.
      Log(MendAction::MENDED, tail->code, -1, -1, -1, tail->value, 0, 0, tail);
    }
    return true;
  }
  const int64_t bytes = file_end_ - from;
  if (tail != nullptr && tail->code == FaultCode::DISK_COUNT_LIMIT) {
    Log(MendAction::LEFT, tail->code, -1, -1, -1, tail->value, tail->value, 0, tail);
    return CopyRange(from, file_end_);
  }
  const bool padding = AllPadding(from, file_end_);
  if (read_failed_) {
    return false;
  }
  if (padding || (tail == nullptr && bytes >= HEADER_SIZE)) {
    Log(MendAction::MENDED, FaultCode::TRAILING_BYTES, -1, -1, -1, bytes, 0, bytes, tail);
    return true;
  }
  Log(MendAction::LEFT, FaultCode::TRAILING_BYTES, -1, -1, -1, bytes, bytes, 0, tail);
  return CopyRange(from, file_end_);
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
  }
  return "unknown";
}

const char* FormatMendDetail(const MendEntry& entry, char* text, int32_t size) {
  if (text == nullptr || size <= 0) {
    return text;
  }
  const size_t room = size_t(size);
  const long long before = entry.before;
  const long long after = entry.after;
  const long long bytes = entry.bytes;
  if (entry.action == MendAction::LEFT && entry.fault != nullptr) {
    return FormatFaultDetail(*entry.fault, text, size);
  }
  if (entry.action == MendAction::RECOVERED) {
    (void)std::snprintf(text, room,
                        "a record no lookup found, kept whole: %lld data byte%s that lookups "
                        "now find",
                        after, Plural(after));
    return text;
  }
  if (entry.code == FaultCode::RECORD_PAST_DISK && entry.fault == nullptr) {
    (void)std::snprintf(text, room,
                        "the header at %lld lies inside the records of the disk before it: no "
                        "disk, not written",
                        before);
    return text;
  }
  switch (entry.code) {
    case FaultCode::DISK_SIZE_ZERO:
    case FaultCode::DISK_SIZE_NEGATIVE:
    case FaultCode::DISK_SIZE_SHORT:
    case FaultCode::DISK_PAST_END:
    case FaultCode::RECORD_PAST_DISK:
      (void)std::snprintf(text, room, "size field %lld -> %lld, the disk's length", before, after);
      break;
    case FaultCode::TRACK_TABLE_160:
      (void)std::snprintf(text, room, "a %lld-entry track table; entries %lld-%lld absent", after,
                          before, after - 1);
      break;
    case FaultCode::TRACK_OFFSET_NEGATIVE:
    case FaultCode::TRACK_PAST_DISK:
    case FaultCode::TRACK_IN_HEADER:
    case FaultCode::TRACK_OVERLAP:
      if (after == 0) {
        (void)std::snprintf(text, room, "offset %lld -> 0: the track is absent", before);
      } else {
        (void)std::snprintf(text, room, "offset %lld -> %lld: the track's own records", before,
                            after);
      }
      break;
    case FaultCode::RECORD_COUNT_ZERO:
    case FaultCode::COUNT_MISMATCH:
    case FaultCode::TRACK_WALK_BOUND:
      (void)std::snprintf(text, room, "count %lld -> %lld, the records written", before, after);
      break;
    case FaultCode::COUNT_BIG_ENDIAN:
      (void)std::snprintf(text, room,
                          "count 0x%04llx -> %lld, read low byte first or as the records before "
                          "the next track; %lld byte%s of records past them dropped",
                          before, after, bytes, Plural(bytes));
      break;
    case FaultCode::RECORD_CUT:
      if (after == 0) {
        (void)std::snprintf(text, room, "a header cut short (%lld byte%s): no record, dropped",
                            before, Plural(before));
      } else {
        (void)std::snprintf(text, room,
                            "%lld of %lld data bytes held; %lld zero byte%s invented, FDC status "
                            "0xb0 where it was 0",
                            before, after, bytes, Plural(bytes));
      }
      break;
    case FaultCode::DUPLICATE_RECORD:
      (void)std::snprintf(text, room, "%lld records -> %lld: %lld byte%s of exact copies dropped",
                          before, after, bytes, Plural(bytes));
      break;
    case FaultCode::TRAILING_BYTES:
      if (entry.action == MendAction::LEFT) {
        (void)std::snprintf(text, room, "%lld byte%s after the last disk, kept as they are", before,
                            Plural(before));
      } else if (bytes == 0) {
        (void)std::snprintf(text, room,
                            "the %lld byte%s after the last disk hold records of its tracks, "
                            "now inside it",
                            before, Plural(before));
      } else if (entry.fault == nullptr) {
        (void)std::snprintf(text, room,
                            "%lld byte%s after the last disk that no scan of the image reaches: "
                            "dropped",
                            bytes, Plural(bytes));
      } else {
        (void)std::snprintf(text, room, "%lld byte%s of 0x00 or 0x1a after the last disk dropped",
                            bytes, Plural(bytes));
      }
      break;
    case FaultCode::WRITE_PROTECTED:
      (void)std::snprintf(text, room, "write-protect byte 0x%02llx -> 0x00", before);
      break;
    case FaultCode::CHECK_BUDGET:
      (void)std::snprintf(text, room,
                          "%lld track%s not examined, the %s's budget of walks spent: left out of "
                          "the disk laid out anew",
                          before, Plural(before), entry.fault != nullptr ? "check" : "mend");
      break;
    default:
      (void)std::snprintf(text, room, "%lld -> %lld", before, after);
      break;
  }
  return text;
}
