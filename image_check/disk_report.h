// The check of a D88 file: what its disks, tracks and records say, what the
// chain that d88extract walks makes of them, and the faults found. A Report
// is filled by BuildReport, which prints nothing; the text, JSON and page
// views only read it. A view never asks the image again: a fact a view needs
// goes into the report.
//
// Storage is fixed, no heap. A Report is large (about 7 MiB): keep it in
// static storage. The bounds it keeps:
//   - every disk the scan finds (at most 64) and every track table entry;
//   - REPORT_MAX_RECORDS record headers over all tracks of all disks, in
//     disk, track and record order; the records of a track that do not fit
//     are counted in its `listed` but not kept (`stored` says how many are);
//   - REPORT_MAX_FAULTS faults; more are counted in `faults_omitted` and in
//     the error and note totals, which always count every fault;
//   - the chain's clusters (at most 116, as a chain never visits a cluster
//     twice) and the eight sectors of each.
// Every record a walk lists is examined, kept or not, up to the budget: the
// listings of one image walk at most `budget` bytes of records in all, and
// the tracks past it are NOT_EXAMINED, counted by their disk's check-budget.
#pragma once

#include <cstdint>

#include "chain_walk.h"
#include "d88_file.h"

constexpr int32_t REPORT_MAX_RECORDS = int32_t(1) << 18;
constexpr int32_t REPORT_MAX_FAULTS = 4096;
// A track's walk stops before a record that starts MAX_TRACK_WALK_BYTES into
// it, and each record takes at least its header: the most one walk lists.
constexpr int32_t MAX_TRACK_RECORDS = D88File::MAX_TRACK_WALK_BYTES / D88File::SECTOR_HEADER_SIZE;

// Stable fault codes; FaultName gives the text form ("record-cut").
enum class FaultCode : uint8_t {
  NO_DISK_HEADER,
  DISK_SIZE_ZERO,
  DISK_SIZE_NEGATIVE,
  DISK_SIZE_SHORT,
  DISK_PAST_END,
  TRACK_OFFSET_NEGATIVE,
  TRACK_IN_HEADER,
  TRACK_PAST_DISK,
  RECORD_COUNT_ZERO,
  RECORD_CUT,
  RECORD_PAST_DISK,
  TRACK_OVERLAP,
  TRACK_WALK_BOUND,
  COUNT_MISMATCH,
  LENGTH_NOT_NOMINAL,
  FDC_STATUS,
  DELETED_DATA,
  SINGLE_DENSITY,
  DUPLICATE_ID,
  ID_OFF_TRACK,
  WRITE_PROTECTED,
  UNKNOWN_MEDIA,
  TRAILING_BYTES,
  DISK_COUNT_LIMIT,
  UNKNOWN_DENSITY,  // a density byte other than 0x00 (MFM) and 0x40 (FM)
  // Appended: the codes keep their numbers, whatever is added after them.
  TRACK_TABLE_160,    // an older writer's table of 160 entries (a 672-byte header)
  COUNT_BIG_ENDIAN,   // a record count written high byte first
  DUPLICATE_RECORD,   // an exact copy of an earlier record, header and data
  TRACK_UNFORMATTED,  // a track of zero bytes: left blank by its writer
  NOT_D88,            // the file is not a D88 image at all
  CHECK_BUDGET,       // tracks left unexamined: the image's walks used up their budget
  ORPHAN_RECORD,      // whole records that no read reaches (PlausibleRecordHeader)
};
constexpr int32_t FAULT_CODE_COUNT = int32_t(FaultCode::ORPHAN_RECORD) + 1;

// An error: stored data cannot be read as the image means it. A note: unusual
// but readable.
enum class Severity : uint8_t { ERROR, NOTE };

const char* FaultName(FaultCode code);
Severity FaultSeverity(FaultCode code);

// A fault's place and numbers. A disk's fault is at the header field that is
// wrong (the size field, a track table entry, the write-protect or media
// byte), a record's at its header. Faults of records on consecutive records of
// one track with the same numbers are one fault: `record` is the first,
// `count` how many (duplicate-id joins such records whatever IDs they
// repeat). What `value`, `other` and `related` hold, code by code:
//   no-disk-header         value: the file's size
//   disk-size-zero         value: how many further disks repeat this one
//   disk-size-negative     value: the size field as unsigned
//   disk-size-short        value: the size field
//   disk-past-end          value: where the disk ends; other: the file's size
//   track-offset-negative  value: the entry as unsigned
//   track-in-header        value: the track offset
//   track-past-disk        value: the track offset; other: the disk's size field
//   record-count-zero      (offset: the record's header)
//   record-cut             value: where the cut header or data would end;
//                          other: the file's size. value == offset + 16 for a
//                          header, with `record` the listed count (a record not listed)
//   record-past-disk       value: where the disk ends
//   track-overlap          value: where the track's last examined record ends;
//                          other and offset: where track `related` starts
//   track-walk-bound       value: the bound in bytes; other: records listed;
//                          offset: where the next record would start
//   count-mismatch         value: record 0's count; other: `record`'s count
//   length-not-nominal     value: the data length; other: N
//   fdc-status, deleted-data, single-density, unknown-density, write-protected,
//   unknown-media          value: the byte
//   duplicate-id           value: the first repeated ID, C | H << 8 | R << 16 | N << 24;
//                          related: the earlier record that holds it
//   id-off-track           value: C << 8 | H of the first such record;
//                          other: C << 8 | H the track's index gives
//   trailing-bytes, disk-count-limit
//                          value: bytes after the last disk; offset: where it ends
//                          (for trailing-bytes, where a header the scan read
//                          there holds no disk: PlausibleDiskHeader)
//   track-table-160        value: the smallest positive entry among 0..159 (672);
//                          offset: entry 160 of the table
//   count-big-endian       value: the first such count as stored (0x1000 for
//                          16); other: it read the other way round (16);
//                          record, count: the first such record, how many
//   duplicate-record       related: the earlier record the first copy repeats
//                          byte for byte; record, count: the first copy, how
//                          many copies
//   track-unformatted      value: how many zero bytes the track holds;
//                          other: where they end (the next track, the disk's
//                          or the file's end); offset: the track's start
//   not-d88                value: the smallest positive track table entry of
//                          disk 0; other: its size field; offset: its table
//   check-budget           value: the tracks of the disk left unexamined;
//                          other: the budget in bytes of records
//   orphan-record          count: the records; value: their data bytes;
//                          other: the first one's ID, packed as for
//                          duplicate-id; offset: its header. Of the track
//                          whose entry is the last to start before it, or
//                          of the disk when none does
// A size fault (disk-size-zero, -negative, -short) counts what it explains
// in `other`: the tracks no read finds because of it, and for disk-size-short
// `related` holds the disks the scan found inside its header.
struct Fault {
  FaultCode code;
  int32_t disk;    // 0-based disk index; -1 for a fault of the file
  int32_t track;   // track-table index; -1 for a fault of a whole disk or the file
  int32_t record;  // index of the (first) record in the track's walk; -1 where none applies
  int64_t offset;  // file offset the fault is at; -1 where none applies
  int32_t count;   // records of the track that show it, when reported once for many; else 1
  int64_t value;   // the field or quantity the detail names (FormatFaultDetail)
  int64_t other;   // a second one where the detail needs it
  // Another track or record the detail names, -1 when none: the next track
  // for track-overlap, the earlier record for duplicate-id and
  // duplicate-record; for disk-size-short, the disks found inside its header.
  int32_t related;
};

// "s" unless `count` is 1: every view words its counts alike ("1 zero",
// "2 zeros").
const char* Plural(int64_t count);

// The media type byte's usual name ("2D", "2DD", "2HD", "1D", "1DD"), or
// "unknown".
const char* MediaName(int32_t media_type);

// A short detail of `fault` in plain ASCII, written NUL-terminated into
// `text` (at most size - 1 characters). Returns `text`.
const char* FormatFaultDetail(const Fault& fault, char* text, int32_t size);

enum class TrackState : uint8_t {
  ABSENT,     // offset 0
  NEGATIVE,   // top bit set: no read finds it
  PAST_DISK,  // greater than the disk's size: no read finds it
  LISTED,     // reads find it: its records were walked
  // Appended. Reads may find it, but it was not examined: the examination's
  // budget was spent before it (check-budget), it is one of entries 160-163
  // of a 160-entry table (track-table-160), its disk lies inside another's
  // header (disk-size-short), or the file is no D88 image (not-d88).
  NOT_EXAMINED,
};

struct TrackFacts {
  int32_t offset_field;  // the track-table entry as stored
  TrackState state;
  D88WalkEnd end;    // why its walk ended (NO_TRACK unless LISTED)
  int32_t listed;    // records the walk listed (what ReadSectorIds lists)
  int32_t examined;  // listed records up to and including the first whose count is 0
  int32_t first;     // index in Report::record of its first kept record
  int32_t stored;    // listed records kept there, from the first on
  // All listed IDs have one C, H and N and R rising by one from the first:
  // the compact form, from first_id's R to last_r.
  bool regular;
  uint8_t first_id[D88File::ID_SIZE];  // C, H, R, N of record 0 (when listed > 0)
  uint8_t last_r;                      // R of the last listed record
};

// A repeat (repeat_of >= 0) holds a copy of that disk's facts; its tracks'
// records and faults are not listed again.
struct DiskFacts {
  int32_t offset;     // file offset of its header, as the scan found it
  bool selected;      // its header could be read again
  int32_t repeat_of;  // -1, or the disk whose header this is again (a size of 0)
  // -1, or the disk with disk-size-short after which the scan found this
  // one, inside that disk's header: not examined, its tracks NOT_EXAMINED.
  int32_t inside_of;
  int32_t size_field;
  int32_t media_type;                      // 0..255
  int32_t write_protect;                   // 0..255, -1 when it could not be read
  char name[D88File::DISK_NAME_SIZE + 1];  // the name's bytes up to the first NUL
  int32_t tracks_with_records;             // tracks whose walk lists a record
  TrackFacts track[D88File::MAX_TRACKS];
};

// What became of one sector of a chain cluster, as far as PROG is concerned.
enum class SectorFate : uint8_t {
  READ,             // delivered in full
  MISSING,          // its lookup delivered nothing
  SHORT,            // its lookup delivered less than a sector
  SKIPPED_PRESENT,  // after the run stopped: not read, though a lookup finds it in full
  SKIPPED_MISSING,  // after the run stopped, and a lookup finds nothing
  SKIPPED_SHORT,    // after the run stopped; a lookup finds part of it
  // Appended: after the run stopped, on a track not examined, so that what
  // a lookup of it finds is not known.
  SKIPPED_UNKNOWN,
};

// Why a lookup of a chain sector finds less than a sector, as the track's
// listing shows it.
enum class SectorWhy : uint8_t {
  NONE,              // found in full
  TRACK_NOT_READ,    // the track is absent, or no read finds it
  NOT_ON_TRACK,      // no examined record has this R
  OTHER_ID,          // records with this R carry another C, H or N (found_*)
  AFTER_COUNT_ZERO,  // it stands after a record whose count of 0 ends lookups
  SHORT_DATA,        // its data length is less than a sector
  CUT,               // the file ends inside its data or before it
  PAST_BOUND,        // the walk's bound ends lookups before it is found
  NOT_EXAMINED,      // appended: the track was not examined (TrackState::NOT_EXAMINED)
};

struct ChainSector {
  int32_t r;  // sector number
  SectorFate fate;
  int32_t bytes;  // what a lookup of it delivers, 0..256
  // What the track's listing says a lookup of it delivers: equal to `bytes`,
  // which for a sector the walk read is the walk's own number.
  int32_t listed_bytes;
  bool ends_run;  // the run over the cluster's sectors stopped here
  SectorWhy why;
  int32_t record;  // the explaining record's index in the track's walk, -1 when none
  int32_t fault;   // index in Report::fault of the fault that explains it, -1 when none
  uint8_t found_c, found_h, found_n;  // for OTHER_ID: the first such record's ID
};

struct ChainCluster {
  int32_t cluster;
  int32_t track;
  int32_t first_sector;
  int32_t link;
  ChainLink kind;
  int32_t data_bytes;  // bytes PROG gets from it
  int32_t sectors;     // sectors PROG gets bytes of, 0..8
  int64_t zeros;       // of data_bytes, those that stand for data not read
  // All eight sectors from first_sector on; those from `sectors` on give
  // PROG nothing and show only what a lookup of them would find.
  ChainSector sector[SECTORS_PER_CLUSTER];
};

struct ChainFacts {
  bool disk_selected;  // disk 0 could be selected
  int32_t clusters;
  ChainCluster cluster[MAX_CLUSTER];
  int64_t bytes;  // PROG's size
  int64_t zeros;
};

// Whole records that no read reaches, one after another in a gap that no
// read reaches either: after a walk's end, between tracks, behind a table
// entry that no read follows. Records lie whole in the file, each header
// plausible (PlausibleRecordHeader), and the run ends at the first header
// that is not, at a record that would run into bytes a read reaches, or at
// the end of the disk's room or of a track's room. Each track's part of a
// gap holds at most one run, so a disk at most 2 x MAX_TRACKS + 1.
struct OrphanRun {
  int32_t disk;
  int32_t track;   // the track whose entry is the last to start before it; -1 when none
  int64_t offset;  // the first record's header
  int64_t end;     // where the last record's data ends
  int32_t records;
  int64_t bytes;  // their data bytes
};
constexpr int32_t REPORT_MAX_ORPHAN_RUNS = D88File::MAX_DISKS * (2 * D88File::MAX_TRACKS + 1);

// The cylinders a 164-entry track table reaches: C below this fits a track
// (track index 2C + H, with H 0 or 1).
constexpr int32_t TABLE_CYLINDERS = D88File::MAX_TRACKS / 2;

// A record header that a real writer could have written, for a record that
// no read reaches: its size code N 0..7, its data length 128 << N or
// `usual_length` (the length of the record before it in the file, -1 when
// none), C below TABLE_CYLINDERS (any H), its density byte 0x00, 0x01 or
// 0x40, its deleted-data mark 0x00 or 0x10, and its FDC status 0x00, 0x10,
// 0xA0, 0xB0, 0xE0 or 0xF0. A header of 16 zero bytes is none.
bool PlausibleRecordHeader(const D88Record& record, int32_t usual_length);

// The record header at `header` (SECTOR_HEADER_SIZE bytes), which stands
// at file offset `offset`, into `record`.
void ParseRecordHeader(const uint8_t* header, int64_t offset, D88Record* record);

// The track index a record's C and H give (2C + H), or -1 when they give
// none (H above 1, or C past the table).
int32_t TrackOfId(int32_t c, int32_t h);

// Whether the disk header `header` (DISK_HEADER_SIZE bytes) found at
// `offset` after the first disk of a file of `file_size` bytes is one: its
// size field is at least a header and fits the file, or its track table's
// smallest positive entry is 688 or 672 (a first track after the header,
// where writers put it) and lies inside the file. Bytes that hold neither
// (zero padding, junk appended) are trailing bytes.
bool PlausibleDiskHeader(const uint8_t* header, int64_t offset, int64_t file_size);

struct Report {
  int64_t file_size;
  // The disks the scan found, up to the first after disk 0 whose header is
  // no disk's (PlausibleDiskHeader): from there on the file's bytes are
  // trailing bytes.
  int32_t disk_count;
  DiskFacts disk[D88File::MAX_DISKS];
  ChainFacts chain;
  int32_t records;  // kept in `record`
  D88Record record[REPORT_MAX_RECORDS];
  int32_t faults;  // kept in `fault`, in the order found: file, then disk by disk
  Fault fault[REPORT_MAX_FAULTS];
  int64_t faults_omitted;
  int64_t errors;  // every fault found, kept or not
  int64_t notes;
  // The examination's budget in bytes of records, max(16 x the file's size,
  // 64 MiB), and the bytes of the tracks it examined: over every listing of
  // every track of every disk (a listing reused for a track that starts
  // where the one before it did costs nothing), and the zeros of tracks left
  // unformatted. A track whose walk would pass the budget is not examined,
  // nor any after it.
  int64_t budget;
  int64_t walked;
  // Every orphan run of the disks examined whole, disk by disk, in file
  // order: each orphan-record fault counts those of its track or disk.
  int32_t orphan_runs;
  OrphanRun orphan_run[REPORT_MAX_ORPHAN_RUNS];
};

// The examination's budget: at least CHECK_BUDGET_FLOOR bytes of records,
// else CHECK_BUDGET_PER_BYTE for each byte of the file.
constexpr int64_t CHECK_BUDGET_FLOOR = int64_t(64) << 20;
constexpr int64_t CHECK_BUDGET_PER_BYTE = 16;

// The report of a file that is no D88 image: its one fault is not-d88.
inline bool IsNotD88(const Report& report) {
  return report.faults > 0 && report.fault[0].code == FaultCode::NOT_D88;
}

// Fills `report` from `reader`, which holds an open file. Leaves no disk
// selected and the reader's sector range at the chain's (1..16). The image's
// bytes are read through ReadBytes, the whole file at once when it is at
// most 4 MiB, and listed by the reader's own rules; the listings walk at
// most `budget` bytes of records in all, and the chain is the reader's own
// walk, bounded as d88extract's is. Without `walk_chain` the chain is not
// walked and `chain` holds no cluster: a check that shows only faults needs
// none of it, and is spared the walk's lookups (up to 928, each a seek),
// which cost more than the whole listing of an ordinary image.
// With `assume_d88` a file that would be not-d88 is examined as an image all
// the same.
void BuildReport(D88File& reader, Report& report, bool walk_chain = true, bool assume_d88 = false);
