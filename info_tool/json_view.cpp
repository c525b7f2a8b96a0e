#include "json_view.h"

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

void PutInt(FILE* out, int64_t value) {
  (void)std::fprintf(out, "%lld", static_cast<long long>(value));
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

// A key with its colon; `first` leaves out the comma.
void Key(FILE* out, const char* key, bool first = false) {
  (void)std::fprintf(out, first ? "\"%s\":" : ",\"%s\":", key);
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
  }
  return nullptr;
}

// A name from the tables above, or null.
void PutNameOrNull(FILE* out, const char* name) {
  if (name == nullptr) {
    (void)std::fputs("null", out);
  } else {
    (void)std::fprintf(out, "\"%s\"", name);
  }
}

void PutRecord(FILE* out, const D88Record& record) {
  Key(out, "c", true);
  PutInt(out, record.c);
  Key(out, "h");
  PutInt(out, record.h);
  Key(out, "r");
  PutInt(out, record.r);
  Key(out, "n");
  PutInt(out, record.n);
  Key(out, "count");
  PutInt(out, record.count);
  Key(out, "density");
  PutInt(out, record.density);
  Key(out, "deleted");
  PutInt(out, record.deleted);
  Key(out, "status");
  PutInt(out, record.status);
  Key(out, "length");
  PutInt(out, record.length);
  Key(out, "offset");
  PutInt(out, record.offset);
}

void PutTrack(FILE* out, const Report& report, int32_t index, const TrackFacts& track) {
  Key(out, "track", true);
  PutInt(out, index);
  Key(out, "offset");
  PutInt(out, track.offset_field);
  Key(out, "state");
  PutNameOrNull(out, StateName(track.state));
  Key(out, "end");
  PutNameOrNull(out, track.state == TrackState::LISTED ? EndName(track.end) : nullptr);
  Key(out, "listed");
  PutInt(out, track.listed);
  Key(out, "examined");
  PutInt(out, track.examined);
  Key(out, "records");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < track.stored; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutRecord(out, report.record[track.first + i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  Key(out, "records_omitted");
  PutInt(out, int64_t(track.listed) - track.stored);
}

void PutDisk(FILE* out, const Report& report, int32_t index) {
  const DiskFacts& disk = report.disk[index];
  Key(out, "index", true);
  PutInt(out, index);
  Key(out, "offset");
  PutInt(out, disk.offset);
  Key(out, "size");
  PutInt(out, disk.size_field);
  Key(out, "repeat_of");
  PutIndex(out, disk.repeat_of);
  Key(out, "selected");
  PutBool(out, disk.selected);
  Key(out, "name");
  PutJsonName(out, disk.name);
  Key(out, "name_hex");
  PutHex(out, disk.name);
  Key(out, "media");
  PutInt(out, disk.media_type);
  Key(out, "media_name");
  PutNameOrNull(out, MediaName(disk.media_type));
  Key(out, "write_protect");
  PutIndex(out, disk.write_protect);
  Key(out, "tracks_with_records");
  PutInt(out, disk.tracks_with_records);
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
  Key(out, "r", true);
  PutInt(out, sector.r);
  Key(out, "fate");
  PutNameOrNull(out, FateName(sector.fate));
  Key(out, "bytes");
  PutInt(out, sector.bytes);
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
  Key(out, "cluster", true);
  PutInt(out, cluster.cluster);
  Key(out, "track");
  PutInt(out, cluster.track);
  Key(out, "first_sector");
  PutInt(out, cluster.first_sector);
  Key(out, "link");
  PutInt(out, cluster.link);
  Key(out, "kind");
  PutNameOrNull(out, KindName(cluster.kind));
  Key(out, "bytes");
  PutInt(out, cluster.data_bytes);
  Key(out, "zeros");
  PutInt(out, cluster.zeros);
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
  Key(out, "disk", true);
  PutInt(out, 0);
  Key(out, "first_cluster");
  PutInt(out, PROG_FIRST_CLUSTER);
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
  Key(out, "bytes");
  PutInt(out, chain.bytes);
  Key(out, "zeros");
  PutInt(out, chain.zeros);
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
    Key(out, "record");
    PutInt(out, fault.record);
  }
  if (fault.offset >= 0) {
    Key(out, "offset");
    PutInt(out, fault.offset);
  }
  Key(out, "count");
  PutInt(out, fault.count);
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
  Key(out, "file_size");
  PutInt(out, report.file_size);
  Key(out, "disk_count");
  PutInt(out, report.disk_count);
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
  Key(out, "errors");
  PutInt(out, report.errors);
  Key(out, "notes");
  PutInt(out, report.notes);
  Key(out, "faults_omitted");
  PutInt(out, report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCheck(FILE* out, const char* image, const Report& report) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutJsonString(out, image);
  Key(out, "errors");
  PutInt(out, report.errors);
  Key(out, "notes");
  PutInt(out, report.notes);
  PutFaults(out, report);
  Key(out, "faults_omitted");
  PutInt(out, report.faults_omitted);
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
