/*
 * Prints a finished Report as one JSON object on one line, in three forms: the whole report, the
 * totals and faults alone, or an image that could not be opened. The public writers at the end
 * emit the outer braces and call helpers for disks, chain and faults, which descend to tracks,
 * records, clusters and sectors. Most helpers write only the members of an object, so the caller
 * supplies its braces and, in arrays, the comma between entries. Commas between members depend on
 * call order: the first member of an object is written with a `true` flag. Write results are
 * dropped here, so a caller that cares must ask the stream, as with ferror.
 */
#include "json_view.h"

#include "escape.h"
#include "json_out.h"

namespace {

// ---- JSON output ------------------------------------------------------------

void PutHex(FILE* out, const char* bytes) {
  (void)std::fputc('"', out);
  // Stops at the NUL, which loses nothing: DiskFacts::name holds just the bytes before the first
  // one. The cast to unsigned char matters where char is signed: byte 0x82 would otherwise widen
  // to ffffff82 instead of printing as 82.
  for (const char* at = bytes; *at != '\0'; ++at) {
    (void)std::fprintf(out, "%02x", unsigned(static_cast<unsigned char>(*at)));
  }
  (void)std::fputc('"', out);
}

// These texts are output that consumers match on, so changing one changes the format. The switches
// here have no default, which lets a compiler warn when an enumerator is added without a name; the
// return after each switch serves only values outside the enum.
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
      // Null rather than a word: no walk took place, so there is no reason for its end.
      // PutNameOrNull turns it into a JSON null.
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
      // A sector found in full has nothing to explain, so "why" becomes null.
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
  // Names are written unescaped, so pass only fixed ASCII texts without quotes or backslashes;
  // text from an image or a path goes through the escaping writers instead.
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
  // Room for ten fields plus 3 bytes: the leading comma and the two braces. There is no bounds
  // check while filling, so a new field needs RECORD_FIELDS raised with it. No NUL is stored, as
  // fwrite gets the length from `at - piece`.
  char piece[RECORD_FIELDS * JSON_FIELD_BYTES + 3];
  char* at = piece;
  if (!first) {
    *at++ = ',';
  }
  *at++ = '{';
  // Each call takes the position where the last one stopped and returns the new one: the key goes
  // in first, then its digits directly behind it.
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "c", true), record.c);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "h", false), record.h);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "r", false), record.r);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "n", false), record.n);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "count", false), record.count);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "density", false), record.density);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "deleted", false), record.deleted);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "status", false), record.status);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "length", false), record.length);
  at = PutJsonDigitsAt(PutJsonKeyAt(at, "offset", false), record.offset);
  *at++ = '}';
  (void)std::fwrite(piece, 1, size_t(at - piece), out);
}

void PutTrack(FILE* out, const Report& report, int32_t index, const TrackFacts& track) {
  PutJsonIntField(out, "track", index, true);
  PutJsonIntField(out, "offset", track.offset_field);
  PutJsonKey(out, "state");
  PutNameOrNull(out, StateName(track.state));
  PutJsonKey(out, "end");
  // `end` has meaning only for a track that was walked; in any other state it prints as null.
  PutNameOrNull(out, track.state == TrackState::LISTED ? EndName(track.end) : nullptr);
  PutJsonIntField(out, "listed", track.listed);
  PutJsonIntField(out, "examined", track.examined);
  PutJsonKey(out, "records");
  (void)std::fputc('[', out);
  // `first` indexes the record array shared by all disks and tracks, so it is used only together
  // with `stored`; with none stored the loop never touches the array.
  for (int32_t i = 0; i < track.stored; ++i) {
    PutRecord(out, report.record[track.first + i], i == 0);
  }
  (void)std::fputc(']', out);
  // Tells a reader that the array above is incomplete: 16 listed with 10 stored gives 6.
  PutJsonIntField(out, "records_omitted", int64_t(track.listed) - track.stored);
}

void PutDisk(FILE* out, const Report& report, int32_t index) {
  const DiskFacts& disk = report.disk[index];
  PutJsonIntField(out, "index", index, true);
  PutJsonIntField(out, "offset", disk.offset);
  PutJsonIntField(out, "size", disk.size_field);
  PutJsonKey(out, "repeat_of");
  PutJsonIndex(out, disk.repeat_of);
  PutJsonKey(out, "selected");
  PutJsonBool(out, disk.selected);
  PutJsonKey(out, "inside_of");
  PutJsonIndex(out, disk.inside_of);
  PutJsonKey(out, "name");
  PutJsonName(out, disk.name);
  PutJsonKey(out, "name_hex");
  // The name's raw bytes beside its decoded form, so that they can be recovered exactly whatever
  // the decoding made of them.
  PutHex(out, disk.name);
  PutJsonIntField(out, "media", disk.media_type);
  PutJsonKey(out, "media_name");
  PutNameOrNull(out, MediaName(disk.media_type));
  PutJsonKey(out, "write_protect");
  // Written as an index, not a plain number, because -1 stands for a byte that could not be read.
  PutJsonIndex(out, disk.write_protect);
  PutJsonIntField(out, "tracks_with_records", disk.tracks_with_records);
  PutJsonKey(out, "tracks");
  (void)std::fputc('[', out);
  // Every table entry is written, absent ones too, so a track's position in the array equals its
  // table index.
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    (void)std::fputs(track == 0 ? "{" : ",{", out);
    PutTrack(out, report, track, disk.track[track]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

void PutSector(FILE* out, const ChainSector& sector) {
  PutJsonIntField(out, "r", sector.r, true);
  PutJsonKey(out, "fate");
  PutNameOrNull(out, FateName(sector.fate));
  PutJsonIntField(out, "bytes", sector.bytes);
  PutJsonKey(out, "ends_run");
  PutJsonBool(out, sector.ends_run);
  PutJsonKey(out, "why");
  PutNameOrNull(out, WhyName(sector.why));
  PutJsonKey(out, "record");
  // An index within the track's walk, not into Report::record; it can lie beyond the records kept
  // for that track.
  PutJsonIndex(out, sector.record);
  PutJsonKey(out, "fault");
  // Matches the position in the "faults" array, because PutFaults writes the kept faults from 0 in
  // order.
  PutJsonIndex(out, sector.fault);
}

void PutCluster(FILE* out, const ChainCluster& cluster) {
  PutJsonIntField(out, "cluster", cluster.cluster, true);
  PutJsonIntField(out, "track", cluster.track);
  PutJsonIntField(out, "first_sector", cluster.first_sector);
  PutJsonIntField(out, "link", cluster.link);
  PutJsonKey(out, "kind");
  PutNameOrNull(out, KindName(cluster.kind));
  PutJsonIntField(out, "bytes", cluster.data_bytes);
  PutJsonIntField(out, "zeros", cluster.zeros);
  PutJsonKey(out, "sectors");
  (void)std::fputc('[', out);
  // Only sectors that give PROG bytes are written: with `sectors` at 3, entries 0 to 2 appear and
  // the other five, which only show what a lookup would find, do not. The second test keeps the
  // index inside the array.
  for (int32_t i = 0; i < cluster.sectors && i < SECTORS_PER_CLUSTER; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutSector(out, cluster.sector[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

void PutChain(FILE* out, const ChainFacts& chain) {
  PutJsonIntField(out, "disk", 0, true);
  PutJsonIntField(out, "first_cluster", PROG_FIRST_CLUSTER);
  PutJsonKey(out, "selected");
  PutJsonBool(out, chain.disk_selected);
  PutJsonKey(out, "clusters");
  (void)std::fputc('[', out);
  // When the report was built without walking the chain, `clusters` is 0 and the array comes out
  // empty.
  for (int32_t i = 0; i < chain.clusters && i < MAX_CLUSTER; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutCluster(out, chain.cluster[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  PutJsonIntField(out, "bytes", chain.bytes);
  PutJsonIntField(out, "zeros", chain.zeros);
}

// The detail's room: FormatFaultDetail's texts are short.
constexpr int32_t DETAIL_SIZE = 256;

void PutFault(FILE* out, const Fault& fault) {
  PutJsonKey(out, "code", true);
  PutNameOrNull(out, FaultName(fault.code));
  PutJsonKey(out, "severity");
  PutNameOrNull(out, FaultSeverity(fault.code) == Severity::ERROR ? "error" : "note");
  PutJsonKey(out, "disk");
  PutJsonIndex(out, fault.disk);
  PutJsonKey(out, "track");
  PutJsonIndex(out, fault.track);
  // "record" and "offset" are left out when they do not apply, while "disk" and "track" are always
  // present. Testing for >= 0 keeps record 0 and offset 0, which are real places.
  if (fault.record >= 0) {
    PutJsonIntField(out, "record", fault.record);
  }
  if (fault.offset >= 0) {
    PutJsonIntField(out, "offset", fault.offset);
  }
  PutJsonIntField(out, "count", fault.count);
  char detail[DETAIL_SIZE];
  PutJsonKey(out, "detail");
  PutJsonString(out, FormatFaultDetail(fault, detail, DETAIL_SIZE));
}

// "faults":[...],"errors":E,"notes":N,"faults_omitted":K, or for --check
// the totals first.
void PutFaults(FILE* out, const Report& report) {
  // Writes the array alone; the callers add the totals, in an order that differs between the full
  // report and the check.
  PutJsonKey(out, "faults");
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
  PutJsonKey(out, "image", true);
  PutJsonString(out, image);
  PutJsonIntField(out, "file_size", report.file_size);
  PutJsonIntField(out, "disk_count", report.disk_count);
  PutJsonKey(out, "disks");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < report.disk_count && i < D88File::MAX_DISKS; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutDisk(out, report, i);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  PutJsonKey(out, "chain");
  (void)std::fputc('{', out);
  PutChain(out, report.chain);
  (void)std::fputc('}', out);
  PutFaults(out, report);
  // The totals count every fault, kept or not, so they can exceed the array: of 5000 faults 4096
  // are listed and 904 are given as omitted.
  PutJsonIntField(out, "errors", report.errors);
  PutJsonIntField(out, "notes", report.notes);
  PutJsonIntField(out, "faults_omitted", report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCheck(FILE* out, const char* image, const Report& report) {
  (void)std::fputc('{', out);
  PutJsonKey(out, "image", true);
  PutJsonString(out, image);
  PutJsonIntField(out, "errors", report.errors);
  PutJsonIntField(out, "notes", report.notes);
  PutFaults(out, report);
  PutJsonIntField(out, "faults_omitted", report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason) {
  (void)std::fputc('{', out);
  PutJsonKey(out, "image", true);
  PutJsonString(out, image);
  PutJsonKey(out, "error");
  (void)std::fputs("\"cannot open: ", out);
  // Only the text is written here, since the quotes and the fixed prefix around it are put out by
  // hand to make one string of both.
  PutJsonText(out, reason);
  (void)std::fputs("\"}\n", out);
}
