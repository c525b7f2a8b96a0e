// The mend of a D88 file: a new image, written with D88Writer, that reads
// the same as the old one wherever a read found a track's own data, holds
// every whole record that no read reached where its C and H put it, and
// checks clean of every fault that has one plain meaning. The check
// (BuildReport) names the faults; the mend answers each, and logs what it
// did through a callback. It prints nothing, allocates nothing, and never
// writes to the image it reads.
//
// What it does, disk by disk:
//   - A disk with no fault to mend is copied byte for byte (with --scrub or
//     --writable, its header's bytes changed as asked).
//   - Any other disk is laid out anew: a 688-byte header with a 164-entry
//     table, its size field its length, then each track in index order with
//     its own records, each stating their number as its count.
//   - A track's room is the file from its start up to the next track's
//     start (of any entry of the disk), or the disk's end. Its records are
//     those its reads reach in its room: before a record stating 0 records,
//     and never one in another track's room, however far its count or an
//     overlap would walk. Where two entries reach one record (the same
//     start, or one entry pointing into another's records), it goes to the
//     entry its C and H give (index 2C + H), unless that track holds its ID
//     already; entries that share a start and whose records do not all fit
//     one of them by C and H keep sharing them.
//   - Orphans, whole records with a plausible header that no read reaches
//     (after a walk's end, between tracks, behind an entry that is 0 or
//     damaged, in a gap no entry reaches), go to the track their C and H
//     give, created if need be, unless it holds their ID already, is left
//     blank or shares another track's records; otherwise they are not
//     written, and handed to the log with their bytes.
//   - Exact copies of an earlier record of a track are dropped. A record cut
//     by the file's end is completed with zeros and, when its FDC status was
//     0, gets 0xB0 (data CRC error). A blank track keeps its zero bytes.
//   - Each repeat of a disk whose size is 0 is written once; the disks the
//     scan finds inside a short disk's header are none. Bytes after the last
//     disk that hold no disk (trailing bytes) are dropped, but for the bytes
//     after a 64th disk, which are kept.
// Work is bounded as the check's: the records of each track come from the
// check's report (or, past its store, one listing each), and all the
// listings of one mend walk at most the check's budget.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "disk_report.h"

struct MendOptions {
  int32_t disk = -1;        // -1: every disk; otherwise that disk alone
  bool scrub = false;       // zero the header's bytes 0x11-0x19 and the name after its NUL
  bool writable = false;    // clear the write-protect byte
  bool assume_d88 = false;  // mend a file that the check calls not-d88 as an image
};

enum class MendAction : uint8_t {
  MENDED,     // the fault is gone from the output
  RECOVERED,  // records no read reached are in the output, where reads find them
  LEFT,       // the fault may be meant, or cannot be mended: the output keeps it
  ORPHAN,     // a whole record no read reached that the output does not hold
};

// What an entry says, each in its own words (FormatMendDetail).
enum class MendWhat : uint8_t {
  FAULT_LEFT,    // a fault the output keeps, in the check's words
  SIZE,          // the disk's size field
  TABLE_160,     // a 160-entry table laid out with 164
  WRITABLE,      // the write-protect byte cleared
  SCRUB,         // the header's reserved and name bytes zeroed
  NOT_A_DISK,    // a "disk" read from inside the records of the disk before it
  COPIED,        // a disk laid out in no way the mend can: copied as it is
  OFFSET,        // a track's entry: moved, or absent
  IN_HEADER,     // a track inside the header: what its walk read there dropped
  COUNT,         // a track's count, now its records' number
  PAST_ROOM,     // records a walk read in other tracks' rooms, left to them
  JUNK,          // records a walk read over other records' bytes, not written
  TRIMMED,       // a record's data cut at its room's end: the rest is another's
  MOVED_IN,      // records in another track's room that C and H give this track
  POINTED_INTO,  // an entry whose records are all another track's
  RECOVERED,     // records no read reached, now this track's
  ORPHAN,        // a record no read reached, not written
  ORPHAN_COPY,   // a record no read reached, the same as one its track holds
  COPIES,        // exact copies of earlier records dropped
  CUT,           // a record cut by the file's end, completed with zeros
  CUT_HEADER,    // a header cut short by the file's end, dropped
  FILE_ENDS,     // a track that starts at or past the file's end
  PAST_DISK,     // records past the disk's size field, inside the disk now
  TRAILING,      // bytes after the last disk dropped
  TRAILING_IN,   // bytes after the last disk that hold its records, now inside it
};

// Why an orphan is not written, or where recovered records came from.
enum class MendWhere : uint8_t {
  NONE,
  AFTER_WALK,     // in its track's room, after the walk's end
  OTHER_ROOM,     // in another track's room, after that one's walk
  NO_ROOM,        // before any track's start: in no track's room
  OTHER_WALK,     // read only by another track's walk, past that one's room
  PAST_SIZE,      // the records of an entry past the disk's size field
  FITS_NO_TRACK,  // (orphan) its C and H give no track index
  ID_HELD,        // (orphan) its track holds its ID with other bytes
  BLANK_TRACK,    // (orphan) its track is left blank
  PAST_BOUND,     // (orphan) its track's walk, 1 MiB long, would not reach it
  OVER_KEPT,      // (orphan) it lies over records the output holds
};

// One line of the log. A sector is meant where `sector` is set: C, H, R, N
// of the first, `r_last` the R of the last of a run (equal to `r` for one),
// `sectors` how many. `bytes` counts the data bytes the change moved,
// added or dropped (for bytes after the last disk, those bytes).
struct MendEntry {
  MendAction action;
  MendWhat what;
  MendWhere where;
  FaultCode code;
  int32_t disk;    // the disk's index in the image read; -1 for the file
  int32_t track;   // -1 where none applies
  int32_t record;  // index in the track's walk; -1 where none applies
  bool sector;
  uint8_t c, h, r, n;
  int32_t r_last;
  int32_t sectors;
  int64_t offset;  // the file offset in the image read, -1 where none applies
  int64_t before;  // the field or number changed, where one is
  int64_t after;   // (for JUNK, where the records end)
  int64_t bytes;
  // Another track the entry names, -1 when none; for CUT the record's FDC
  // status as it was.
  int32_t related;
  bool created;         // RECOVERED: the track was absent or damaged, and is made
  const Fault* fault;   // the check's fault it answers or leaves; null when none
  const uint8_t* data;  // ORPHAN: the record's data bytes (`bytes` of them)
};

using MendLog = void (*)(const MendEntry& entry, void* context);

enum class MendStatus : uint8_t {
  WRITTEN,       // the whole output is written (or, with no stream, counted)
  CANNOT_OPEN,   // the image cannot be opened or read
  NO_DISK,       // no whole disk header: no-disk-header
  NOT_D88,       // not a D88 image: not-d88
  NO_SUCH_DISK,  // MendOptions::disk names no disk of the image
  READ_FAILED,   // the image could not be read again
  WRITE_FAILED,  // a write to the output failed
};

struct MendResult {
  MendStatus status;
  int32_t disks;        // disks written
  int64_t bytes;        // bytes written
  int64_t mended;       // MENDED entries logged
  int64_t recovered;    // sectors recovered
  int64_t left;         // LEFT entries logged
  int64_t left_errors;  // of them, errors
  int64_t orphans;      // sectors no read reached that the output does not hold
  // Disks the check's budget left unexamined in part, copied as they are:
  // what they hold is not known, and may be errors.
  int32_t unexamined;
};

// Mends the image at `image` into `output`, opened for binary writing and
// seekable (null: nothing is written, the log and the figures are the
// same). Calls `log` (unless null) once per entry, in order: each disk's
// entries, then the file's. `reader` opens the image and `report` holds its
// check; both are the caller's, so that a program that keeps one of each
// (the page) needs no second. Uses static storage besides: one mend at a
// time. Leaves `reader` closed.
MendResult MendImageWith(D88File& reader, Report& report, const char* image, FILE* output,
                         const MendOptions& options, MendLog log, void* context);

// The same with a reader and a report of its own, in static storage.
MendResult MendImage(const char* image, FILE* output, const MendOptions& options, MendLog log,
                     void* context);

// "mended", "recovered", "left", "orphan".
const char* MendActionName(MendAction action);

// The entry's code as the log names it: the check's fault code, or "scrub".
const char* MendCodeName(const MendEntry& entry);

// The entry's place, NUL-terminated into `text`: "file", "disk 0", or
// "disk 0 track 10 (C5 H0)". Returns `text`.
const char* FormatMendPlace(const MendEntry& entry, char* text, int32_t size);

// What the entry says, in a collector's words, NUL-terminated into `text`
// (at most size - 1 characters): the sectors by C, H, R and N, the byte
// counts with their thousands grouped ("3,072"), a run of R as "R5-R16"
// with an en dash when `utf8` (else a hyphen); for a fault left, its check
// detail. Returns `text`.
const char* FormatMendDetail(const MendEntry& entry, char* text, int32_t size, bool utf8);

// The file name an orphan is saved under: "orphan-OFFSET-CcHhRrNn.bin", its
// offset and ID in decimal. Returns `text`.
const char* FormatOrphanName(const MendEntry& entry, char* text, int32_t size);

// The report the last mend was made from, what the image's check found;
// null before any mend.
const Report* LastMendReport();
