#include "json_view.h"

#include <cstring>

#include "escape.h"

namespace {

// ---- JSON output ------------------------------------------------------------

void PutHex(FILE* out, const char* bytes) {
  (void)std::fputc('"', out);
  for (const char* at = bytes; *at != '\0'; ++at) {
    (void)std::fprintf(out, "%02x", unsigned(static_cast<unsigned char>(*at)));
  }
  (void)std::fputc('"', out);
}

// Written by hand, not with fprintf: a report has tens of thousands of
// numbers, and printf's parsing of its format costs far more than they do,
// in WebAssembly (the page) most of all.
constexpr uint64_t DECIMAL = 10;
constexpr size_t INT64_DIGITS = 20;  // "-9223372036854775808" has 19 and a sign

// Puts `value` in decimal at `at` (room for INT64_DIGITS) and returns the
// end.
char* PutDigitsAt(char* at, int64_t value) {
  char digits[INT64_DIGITS];
  char* first = digits + sizeof(digits);
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  do {
    *--first = char('0' + magnitude % DECIMAL);
    magnitude /= DECIMAL;
  } while (magnitude != 0);
  if (value < 0) {
    *--first = '-';
  }
  const size_t length = size_t(digits + sizeof(digits) - first);
  std::memcpy(at, first, length);
  return at + length;
}

void PutInt(FILE* out, int64_t value) {
  char digits[INT64_DIGITS];
  const char* end = PutDigitsAt(digits, value);
  (void)std::fwrite(digits, 1, size_t(end - digits), out);
}

// A count or index where a negative value means none: null.
void PutIndex(FILE* out, int64_t value) {
  if (value < 0) {
    (void)std::fputs("null", out);
  } else {
    PutInt(out, value);
  }
}

void PutBool(FILE* out, bool value) {
  (void)std::fputs(value ? "true" : "false", out);
}

// A key with its colon, `,"key":`; `first` leaves out the comma. Each piece
// is put together here and written with one call: a report writes tens of
// thousands of them, and each stdio call costs more than the bytes it
// writes, in WebAssembly most of all.
constexpr size_t KEY_BYTES = 48;
constexpr size_t FIELD_BYTES = KEY_BYTES + INT64_DIGITS + 4;

// Puts `,"key":` at `at` (the keys are this file's own short names) and
// returns the end.
char* PutKeyAt(char* at, const char* key, bool first) {
  if (!first) {
    *at++ = ',';
  }
  *at++ = '"';
  for (size_t i = 0; key[i] != '\0' && i < KEY_BYTES; ++i) {
    *at++ = key[i];
  }
  *at++ = '"';
  *at++ = ':';
  return at;
}

void Key(FILE* out, const char* key, bool first = false) {
  char piece[FIELD_BYTES];
  const char* end = PutKeyAt(piece, key, first);
  (void)std::fwrite(piece, 1, size_t(end - piece), out);
}

// A key and its number, `,"key":value`, in one write.
void IntField(FILE* out, const char* key, int64_t value, bool first = false) {
  char piece[FIELD_BYTES];
  char* at = PutKeyAt(piece, key, first);
  at = PutDigitsAt(at, value);
  (void)std::fwrite(piece, 1, size_t(at - piece), out);
}

const char* StateName(TrackState state) {
  switch (state) {
    case TrackState::ABSENT:
      return "absent";
    case TrackState::NEGATIVE:
      return "negative";
    case TrackState::PAST_DISK:
      return "past-disk";
    case TrackState::LISTED:
      return "listed";
    case TrackState::NOT_EXAMINED:
      return "not-examined";
  }
  return "absent";
}

const char* EndName(D88WalkEnd end) {
  switch (end) {
    case D88WalkEnd::NO_TRACK:
      return nullptr;
    case D88WalkEnd::COUNT:
      return "count";
    case D88WalkEnd::BOUND:
      return "bound";
    case D88WalkEnd::FULL:
      return "full";
    case D88WalkEnd::CUT:
      return "cut";
  }
  return nullptr;
}

const char* KindName(ChainLink kind) {
  switch (kind) {
    case ChainLink::NEXT:
      return "next";
    case ChainLink::END:
      return "end";
    case ChainLink::OUT_OF_RANGE:
      return "out-of-range";
    case ChainLink::BACK_INTO_CHAIN:
      return "back-into-chain";
  }
  return "out-of-range";
}

const char* FateName(SectorFate fate) {
  switch (fate) {
    case SectorFate::READ:
      return "read";
    case SectorFate::MISSING:
      return "missing";
    case SectorFate::SHORT:
      return "short";
    case SectorFate::SKIPPED_PRESENT:
      return "skipped-present";
    case SectorFate::SKIPPED_MISSING:
      return "skipped-missing";
    case SectorFate::SKIPPED_SHORT:
      return "skipped-short";
    case SectorFate::SKIPPED_UNKNOWN:
      return "skipped-unknown";
  }
  return "read";
}

const char* WhyName(SectorWhy why) {
  switch (why) {
    case SectorWhy::NONE:
      return nullptr;
    case SectorWhy::TRACK_NOT_READ:
      return "track-not-read";
    case SectorWhy::NOT_ON_TRACK:
      return "not-on-track";
    case SectorWhy::OTHER_ID:
      return "other-id";
    case SectorWhy::AFTER_COUNT_ZERO:
      return "after-count-zero";
    case SectorWhy::SHORT_DATA:
      return "short-data";
    case SectorWhy::CUT:
      return "cut";
    case SectorWhy::PAST_BOUND:
      return "past-bound";
    case SectorWhy::NOT_EXAMINED:
      return "not-examined";
  }
  return nullptr;
}

// A name from the tables above, or null.
void PutNameOrNull(FILE* out, const char* name) {
  if (name == nullptr) {
    (void)std::fputs("null", out);
  } else {
    (void)std::fputc('"', out);
    (void)std::fputs(name, out);
    (void)std::fputc('"', out);
  }
}

// A record as one object, `{"c":...}` with a comma before it unless it is
// the `first`, written in one call: the records are most of a report.
constexpr size_t RECORD_FIELDS = 10;

void PutRecord(FILE* out, const D88Record& record, bool first) {
  char piece[RECORD_FIELDS * FIELD_BYTES + 3];
  char* at = piece;
  if (!first) {
    *at++ = ',';
  }
  *at++ = '{';
  at = PutDigitsAt(PutKeyAt(at, "c", true), record.c);
  at = PutDigitsAt(PutKeyAt(at, "h", false), record.h);
  at = PutDigitsAt(PutKeyAt(at, "r", false), record.r);
  at = PutDigitsAt(PutKeyAt(at, "n", false), record.n);
  at = PutDigitsAt(PutKeyAt(at, "count", false), record.count);
  at = PutDigitsAt(PutKeyAt(at, "density", false), record.density);
  at = PutDigitsAt(PutKeyAt(at, "deleted", false), record.deleted);
  at = PutDigitsAt(PutKeyAt(at, "status", false), record.status);
  at = PutDigitsAt(PutKeyAt(at, "length", false), record.length);
  at = PutDigitsAt(PutKeyAt(at, "offset", false), record.offset);
  *at++ = '}';
  (void)std::fwrite(piece, 1, size_t(at - piece), out);
}

void PutTrack(FILE* out, const Report& report, int32_t index, const TrackFacts& track) {
  IntField(out, "track", index, true);
  IntField(out, "offset", track.offset_field);
  Key(out, "state");
  PutNameOrNull(out, StateName(track.state));
  Key(out, "end");
  PutNameOrNull(out, track.state == TrackState::LISTED ? EndName(track.end) : nullptr);
  IntField(out, "listed", track.listed);
  IntField(out, "examined", track.examined);
  Key(out, "records");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < track.stored; ++i) {
    PutRecord(out, report.record[track.first + i], i == 0);
  }
  (void)std::fputc(']', out);
  IntField(out, "records_omitted", int64_t(track.listed) - track.stored);
}

void PutDisk(FILE* out, const Report& report, int32_t index) {
  const DiskFacts& disk = report.disk[index];
  IntField(out, "index", index, true);
  IntField(out, "offset", disk.offset);
  IntField(out, "size", disk.size_field);
  Key(out, "repeat_of");
  PutIndex(out, disk.repeat_of);
  Key(out, "selected");
  PutBool(out, disk.selected);
  Key(out, "inside_of");
  PutIndex(out, disk.inside_of);
  Key(out, "name");
  PutJsonName(out, disk.name);
  Key(out, "name_hex");
  PutHex(out, disk.name);
  IntField(out, "media", disk.media_type);
  Key(out, "media_name");
  PutNameOrNull(out, MediaName(disk.media_type));
  Key(out, "write_protect");
  PutIndex(out, disk.write_protect);
  IntField(out, "tracks_with_records", disk.tracks_with_records);
  Key(out, "tracks");
  (void)std::fputc('[', out);
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    (void)std::fputs(track == 0 ? "{" : ",{", out);
    PutTrack(out, report, track, disk.track[track]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

void PutSector(FILE* out, const ChainSector& sector) {
  IntField(out, "r", sector.r, true);
  Key(out, "fate");
  PutNameOrNull(out, FateName(sector.fate));
  IntField(out, "bytes", sector.bytes);
  Key(out, "ends_run");
  PutBool(out, sector.ends_run);
  Key(out, "why");
  PutNameOrNull(out, WhyName(sector.why));
  Key(out, "record");
  PutIndex(out, sector.record);
  Key(out, "fault");
  PutIndex(out, sector.fault);
}

void PutCluster(FILE* out, const ChainCluster& cluster) {
  IntField(out, "cluster", cluster.cluster, true);
  IntField(out, "track", cluster.track);
  IntField(out, "first_sector", cluster.first_sector);
  IntField(out, "link", cluster.link);
  Key(out, "kind");
  PutNameOrNull(out, KindName(cluster.kind));
  IntField(out, "bytes", cluster.data_bytes);
  IntField(out, "zeros", cluster.zeros);
  Key(out, "sectors");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < cluster.sectors && i < SECTORS_PER_CLUSTER; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutSector(out, cluster.sector[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

void PutChain(FILE* out, const ChainFacts& chain) {
  IntField(out, "disk", 0, true);
  IntField(out, "first_cluster", PROG_FIRST_CLUSTER);
  Key(out, "selected");
  PutBool(out, chain.disk_selected);
  Key(out, "clusters");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < chain.clusters && i < MAX_CLUSTER; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutCluster(out, chain.cluster[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  IntField(out, "bytes", chain.bytes);
  IntField(out, "zeros", chain.zeros);
}

// The detail's room: FormatFaultDetail's texts are short.
constexpr int32_t DETAIL_SIZE = 256;

void PutFault(FILE* out, const Fault& fault) {
  Key(out, "code", true);
  PutNameOrNull(out, FaultName(fault.code));
  Key(out, "severity");
  PutNameOrNull(out, FaultSeverity(fault.code) == Severity::ERROR ? "error" : "note");
  Key(out, "disk");
  PutIndex(out, fault.disk);
  Key(out, "track");
  PutIndex(out, fault.track);
  if (fault.record >= 0) {
    IntField(out, "record", fault.record);
  }
  if (fault.offset >= 0) {
    IntField(out, "offset", fault.offset);
  }
  IntField(out, "count", fault.count);
  char detail[DETAIL_SIZE];
  Key(out, "detail");
  PutJsonString(out, FormatFaultDetail(fault, detail, DETAIL_SIZE));
}

// "faults":[...],"errors":E,"notes":N,"faults_omitted":K, or for --check
// the totals first.
void PutFaults(FILE* out, const Report& report) {
  Key(out, "faults");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < report.faults && i < REPORT_MAX_FAULTS; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutFault(out, report.fault[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

}  // namespace

void WriteJsonReport(FILE* out, const char* image, const Report& report) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutJsonString(out, image);
  IntField(out, "file_size", report.file_size);
  IntField(out, "disk_count", report.disk_count);
  Key(out, "disks");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < report.disk_count && i < D88File::MAX_DISKS; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutDisk(out, report, i);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  Key(out, "chain");
  (void)std::fputc('{', out);
  PutChain(out, report.chain);
  (void)std::fputc('}', out);
  PutFaults(out, report);
  IntField(out, "errors", report.errors);
  IntField(out, "notes", report.notes);
  IntField(out, "faults_omitted", report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCheck(FILE* out, const char* image, const Report& report) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutJsonString(out, image);
  IntField(out, "errors", report.errors);
  IntField(out, "notes", report.notes);
  PutFaults(out, report);
  IntField(out, "faults_omitted", report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutJsonString(out, image);
  Key(out, "error");
  (void)std::fputs("\"cannot open: ", out);
  PutJsonText(out, reason);
  (void)std::fputs("\"}\n", out);
}
