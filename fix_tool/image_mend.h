// The mend of a D88 file: a new image, written with D88Writer, that reads
// the same as the old one wherever a read found data, and checks clean of
// every fault that has one plain meaning. The check (BuildReport) names the
// faults; the mend answers each, and logs what it did through a callback in
// the check's codes. It prints nothing, allocates nothing, and never writes
// to the image it reads.
//
// What it does, disk by disk:
//   - A disk with no fault to mend is copied byte for byte (with --scrub or
//     --writable, its header's bytes changed as asked).
//   - Any other disk is laid out anew: a 688-byte header with a 164-entry
//     table, its size field its length, then each track in index order with
//     its own records. A track's records are those a lookup reaches (before
//     a record stating 0 records, within a count read the other way round
//     when it was written high byte first), less exact copies of an earlier
//     one; each states their number as the track's count. A record cut by
//     the file's end is completed with zeros and, when its FDC status was 0,
//     gets 0xB0 (data CRC error). A blank track keeps its zero bytes. Tracks
//     that start where an earlier one starts share its records.
//   - Recoveries: records no lookup finds, after a record stating 0 records
//     or on a track past a size field too small for it, are kept when they
//     lie whole in the file before the next track or disk starts.
//   - Each repeat of a disk whose size is 0 is written once; the disks the
//     scan finds inside a short disk's header are none.
//   - Bytes after the last disk are dropped when all are 0x00 or 0x1A, kept
//     as they are otherwise.
// Work is bounded as the check's: each track a read finds is listed once
// for the check and once here, within the reader's walk bound, and all the
// listings of one mend walk at most max(16 x the file's size, 64 MiB).
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "disk_report.h"

struct MendOptions {
  int32_t disk = -1;      // -1: every disk; otherwise that disk alone
  bool scrub = false;     // zero the header's bytes 0x11-0x19 and the name after its NUL
  bool writable = false;  // clear the write-protect byte
};

enum class MendAction : uint8_t {
  MENDED,     // the fault is gone from the output
  RECOVERED,  // a record no lookup found is in the output, where lookups find it
  LEFT,       // the fault may be meant: the output keeps it
};

// One line of the log. `before` and `after` are the field or number the
// mend changed (a count, a size field, a track offset, records of a track;
// for a fault left, the fault's value twice); `bytes` what it added or
// dropped (zeros invented, bytes dropped, bytes recovered).
struct MendEntry {
  MendAction action;
  FaultCode code;
  int32_t disk;    // the disk's index in the image read; -1 for the file
  int32_t track;   // -1 where none applies
  int32_t record;  // index in the track's walk; -1 where none applies
  int64_t before;
  int64_t after;
  int64_t bytes;
  const Fault* fault;  // the check's fault this answers; null for a recovery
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
  int32_t disks;   // disks written
  int64_t bytes;   // bytes written
  int64_t mended;  // entries logged, by action
  int64_t recovered;
  int64_t left;
};

// Mends the image at `image` into `output`, opened for binary writing and
// seekable (null: nothing is written, the log and the figures are the
// same). Calls `log` (unless null) once per entry, in order: each disk's
// recoveries as they are made, then its faults, then the file's. `reader`
// opens the image and `report` holds its check; both are the caller's, so
// that a program that keeps one of each (the page) needs no second. Uses
// static storage besides: one mend at a time. Leaves `reader` closed.
MendResult MendImageWith(D88File& reader, Report& report, const char* image, FILE* output,
                         const MendOptions& options, MendLog log, void* context);

// The same with a reader and a report of its own, in static storage.
MendResult MendImage(const char* image, FILE* output, const MendOptions& options, MendLog log,
                     void* context);

// "mended", "recovered", "left".
const char* MendActionName(MendAction action);

// A short detail of `entry` in plain ASCII, NUL-terminated into `text` (at
// most size - 1 characters): what was changed, or for a fault left its
// check detail. Returns `text`.
const char* FormatMendDetail(const MendEntry& entry, char* text, int32_t size);

// The report the last mend was made from, what the image's check found;
// null before any mend.
const Report* LastMendReport();
