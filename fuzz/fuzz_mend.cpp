// Fuzzes the mend: the input is the image file, mended into a second file.
// Whatever the image says, the mend must not crash, and it keeps its
// contract:
//   1. a read of a track that finds data in a record of the track's own
//      room (up to the next track's start or the disk's end) finds the same
//      bytes in the output, as far as they lie in that room, on that track
//      or on the one the record's C and H give;
//   2. every orphan the check counts is in the output, where a read of the
//      track its C and H give finds it, or is logged as an orphan;
//   3. the output checks with no error unless the mend left one, and with
//      the faults it logs as left;
//   4. a second mend changes nothing, byte for byte, and leaves the same;
//   5. the output is no larger than the image, but for the zeros that
//      complete a record cut by the file's end and a 160-entry table's 16
//      bytes: no copies.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk_report.h"
#include "image_mend.h"
#include "temp_image.h"

namespace {

Report report;
D88File reader;
D88File before;
D88File after;
D88Record listing[MAX_TRACK_RECORDS + 1];
uint8_t found_before[65536];
uint8_t found_after[65536];
// Lookups made of each track: its first records' IDs, enough to see a
// record lost or moved without making every run walk each track thousands
// of times.
constexpr int32_t LOOKUPS_PER_TRACK = 48;
char output_path[4096];
char again_path[4096];
uint8_t left_bytes[65536];
uint8_t right_bytes[65536];

// What the first mend's log said.
struct Said {
  bool not_disk[D88File::MAX_DISKS];
  // Spans a walk read over other records' bytes (junk), not held to 1.
  int32_t junk;
  int64_t junk_from[4096];
  int64_t junk_to[4096];
  bool junk_full;
  // Orphans logged as such, by offset.
  int32_t orphans;
  int64_t orphan_at[8192];
  bool orphans_full;
  int64_t allowed_growth;
};
Said said;

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_mend: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

void RemoveOutputs() {
  unlink(output_path);
  unlink(again_path);
}

void MakePath(char* path, size_t size, const char* name) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') {
    dir = "/tmp";
  }
  (void)std::snprintf(path, size, "%s/%s.XXXXXX", dir, name);
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::perror(path);
    std::abort();
  }
  close(fd);
}

void Note(const MendEntry& entry, void* context) {
  if (context == nullptr) {
    return;
  }
  Said& log = *static_cast<Said*>(context);
  if (entry.what == MendWhat::NOT_A_DISK && entry.disk >= 0 && entry.disk < D88File::MAX_DISKS) {
    log.not_disk[entry.disk] = true;
  }
  if (entry.what == MendWhat::JUNK) {
    if (log.junk < 4096) {
      log.junk_from[log.junk] = entry.offset;
      log.junk_to[log.junk++] = entry.after;
    } else {
      log.junk_full = true;
    }
  }
  if (entry.what == MendWhat::ORPHAN || entry.what == MendWhat::ORPHAN_COPY) {
    if (log.orphans < 8192) {
      log.orphan_at[log.orphans++] = entry.offset;
    } else {
      log.orphans_full = true;
    }
  }
  log.allowed_growth += entry.what == MendWhat::CUT ? entry.bytes : 0;
  log.allowed_growth += entry.what == MendWhat::TABLE_160 ? 16 : 0;
}

MendResult MendInto(const char* image, const char* path, Said* log) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    std::abort();
  }
  const MendResult result = MendImage(image, out, MendOptions(), Note, log);
  Require(std::fclose(out) == 0 || result.status != MendStatus::WRITTEN, "a written output closes");
  return result;
}

bool SameFiles(const char* a, const char* b) {
  FILE* left = std::fopen(a, "rb");
  FILE* right = std::fopen(b, "rb");
  bool same = left != nullptr && right != nullptr;
  while (same) {
    const size_t got = std::fread(left_bytes, 1, sizeof(left_bytes), left);
    const size_t other = std::fread(right_bytes, 1, sizeof(right_bytes), right);
    same = got == other && std::memcmp(left_bytes, right_bytes, got) == 0;
    if (got == 0) {
      break;
    }
  }
  if (left != nullptr) {
    (void)std::fclose(left);
  }
  if (right != nullptr) {
    (void)std::fclose(right);
  }
  return same;
}

int64_t FileSize(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) {
    if (file != nullptr) {
      (void)std::fclose(file);
    }
    return -1;
  }
  const int64_t size = std::ftell(file);
  (void)std::fclose(file);
  return size;
}

bool InJunk(int64_t at) {
  for (int32_t i = 0; i < said.junk; ++i) {
    if (at >= said.junk_from[i] && at < said.junk_to[i]) {
      return true;
    }
  }
  return said.junk_full;
}

bool OrphanLogged(int64_t at) {
  for (int32_t i = 0; i < said.orphans; ++i) {
    if (said.orphan_at[i] == at) {
      return true;
    }
  }
  return said.orphans_full;
}

// Where disk `disk`'s room ends, as the mend reads it: the next disk written,
// or for the last the end its size field gives when that holds every track
// and record, else the file's end.
int64_t RegionEnd(const Report& checked, int32_t disk) {
  const DiskFacts& facts = checked.disk[disk];
  for (int32_t j = disk + 1; j < checked.disk_count; ++j) {
    const DiskFacts& other = checked.disk[j];
    if (other.repeat_of < 0 && other.inside_of < 0 && !said.not_disk[j]) {
      return other.offset > facts.offset ? other.offset : checked.file_size;
    }
  }
  bool sound = facts.size_field >= D88File::DISK_HEADER_SIZE &&
               int64_t(facts.offset) + facts.size_field <= checked.file_size;
  for (int32_t f = 0; f < checked.faults; ++f) {
    const Fault& fault = checked.fault[f];
    sound = sound && (fault.disk != disk || (fault.code != FaultCode::RECORD_PAST_DISK &&
                                             fault.code != FaultCode::TRACK_PAST_DISK));
  }
  return sound ? int64_t(facts.offset) + facts.size_field : checked.file_size;
}

bool Table160(const Report& checked, int32_t disk) {
  for (int32_t f = 0; f < checked.faults; ++f) {
    if (checked.fault[f].disk == disk && checked.fault[f].code == FaultCode::TRACK_TABLE_160) {
      return true;
    }
  }
  return false;
}

// Where the rooms of a disk start, in order; returns how many.
int32_t RoomStarts(const DiskFacts& facts, int64_t header_end, int64_t region_end, bool table_160,
                   int64_t* starts) {
  int32_t count = 0;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const TrackFacts& track = facts.track[t];
    const int64_t at = int64_t(facts.offset) + track.offset_field;
    if ((track.state == TrackState::LISTED || track.state == TrackState::PAST_DISK) &&
        at >= header_end && at < region_end && !(table_160 && t >= 160)) {
      starts[count++] = at;
    }
  }
  std::sort(starts, starts + count);
  return count;
}

// The read of `id` on track `t` finds the same bytes after the mend, as far
// as its data lies in the track's room (past it, the bytes are another
// track's), on that track or the one its C and H give.
void CheckLookup(const D88Record& id, int32_t t, int64_t room_end, int64_t file_size) {
  const int32_t got =
      before.ReadSector(t, id.c, id.h, id.r, id.n, found_before, int32_t(sizeof(found_before)));
  if (got == 0 || InJunk(id.offset)) {
    return;
  }
  int64_t own = got;
  if (room_end < file_size && own > room_end - (id.offset + 16)) {
    own = room_end - (id.offset + 16) < 0 ? 0 : room_end - (id.offset + 16);
  }
  int32_t again =
      after.ReadSector(t, id.c, id.h, id.r, id.n, found_after, int32_t(sizeof(found_after)));
  bool same = again >= own && std::memcmp(found_before, found_after, size_t(own)) == 0;
  const int32_t fit = TrackOfId(id.c, id.h);
  if (!same && fit >= 0) {
    again =
        after.ReadSector(fit, id.c, id.h, id.r, id.n, found_after, int32_t(sizeof(found_after)));
    same = again >= own && std::memcmp(found_before, found_after, size_t(own)) == 0;
  }
  Require(same, "a read that found data in its track's room finds the same bytes");
}

// Whether an earlier record of the walk has the ID of record `k`: a read of
// that ID finds the earlier one (checked there, or junk), never record `k`.
bool FoundBefore(const D88Record* records, int32_t k) {
  for (int32_t j = 0; j < k; ++j) {
    if (records[j].c == records[k].c && records[j].h == records[k].h &&
        records[j].r == records[k].r && records[j].n == records[k].n) {
      return true;
    }
  }
  return false;
}

// Point 1 for disk `disk` of the image, written as the output's disk now
// selected.
void CheckDiskLookups(const Report& checked, int32_t disk) {
  const DiskFacts& facts = checked.disk[disk];
  const int64_t region_end = RegionEnd(checked, disk);
  const bool table_160 = Table160(checked, disk);
  const int64_t header_end = int64_t(facts.offset) + (table_160 ? 672 : 688);
  int64_t starts[D88File::MAX_TRACKS];
  const int32_t count = RoomStarts(facts, header_end, region_end, table_160, starts);
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const TrackFacts& track = facts.track[t];
    const int64_t start = int64_t(facts.offset) + track.offset_field;
    if (track.state != TrackState::LISTED || start < header_end || start >= region_end ||
        (table_160 && t >= 160)) {
      continue;
    }
    const int64_t* next = std::upper_bound(starts, starts + count, start);
    const int64_t room_end = next == starts + count ? region_end : *next;
    const int32_t listed = before.ReadSectorRecords(t, listing, LOOKUPS_PER_TRACK, nullptr);
    for (int32_t k = 0; k < listed && listing[k].count != 0 && listing[k].offset < room_end; ++k) {
      if (!FoundBefore(listing, k)) {
        CheckLookup(listing[k], t, room_end, checked.file_size);
      }
    }
  }
}

// 1: every read of a track that found data in a record of its own room
// finds the same bytes, on that track or on the one its C and H give.
void CheckLookups(const char* image, const Report& checked) {
  Require(before.Open(image) && after.Open(output_path), "both images open");
  int32_t written = 0;
  for (int32_t disk = 0; disk < checked.disk_count; ++disk) {
    const DiskFacts& facts = checked.disk[disk];
    if (facts.repeat_of >= 0 || facts.inside_of >= 0 || said.not_disk[disk]) {
      continue;
    }
    Require(before.SelectDisk(disk) && after.SelectDisk(written++), "each disk is written");
    CheckDiskLookups(checked, disk);
  }
  (void)before.Open(nullptr);
  (void)after.Open(nullptr);
}

// 2: every orphan the check counts is in the output where a read of its
// track finds it, or logged as one.
void CheckOrphans(const uint8_t* data, size_t size, const Report& checked) {
  Require(after.Open(output_path), "the output opens");
  int32_t written = 0;
  int32_t output_disk[D88File::MAX_DISKS];
  for (int32_t disk = 0; disk < checked.disk_count; ++disk) {
    const DiskFacts& facts = checked.disk[disk];
    const bool kept = facts.repeat_of < 0 && facts.inside_of < 0 && !said.not_disk[disk];
    output_disk[disk] = kept ? written++ : -1;
  }
  for (int32_t r = 0; r < checked.orphan_runs; ++r) {
    const OrphanRun& run = checked.orphan_run[r];
    if (output_disk[run.disk] < 0) {
      continue;  // read from inside the records of the disk before it: that disk's
    }
    Require(after.SelectDisk(output_disk[run.disk]), "an orphan's disk is written");
    for (int64_t at = run.offset; at < run.end;) {
      Require(at >= 0 && size_t(at) + 16 <= size, "an orphan's header is in the file");
      D88Record record = {};
      ParseRecordHeader(data + at, at, &record);
      Require(size_t(at) + 16 + record.length <= size, "an orphan is whole");
      // On the track its C and H give, or the one whose room holds it.
      bool found = false;
      for (const int32_t track : {TrackOfId(record.c, record.h), run.track}) {
        if (track < 0 || found) {
          continue;
        }
        const int32_t got = after.ReadSector(track, record.c, record.h, record.r, record.n,
                                             found_after, int32_t(sizeof(found_after)));
        found = got == record.length &&
                std::memcmp(found_after, data + at + 16, size_t(record.length)) == 0;
      }
      if (!found && !OrphanLogged(at)) {
        (void)std::fprintf(stderr, "fuzz_mend: the orphan at %lld, C%d H%d R%d N%d\n",
                           static_cast<long long>(at), int(record.c), int(record.h), int(record.r),
                           int(record.n));
      }
      Require(found || OrphanLogged(at), "an orphan is in the output or logged");
      at += 16 + record.length;
    }
  }
  (void)after.Open(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (output_path[0] == '\0') {
    MakePath(output_path, sizeof(output_path), "fuzz_mend_out");
    MakePath(again_path, sizeof(again_path), "fuzz_mend_again");
    (void)std::atexit(RemoveOutputs);
  }
  const char* image = d88fuzz::WriteTempImage("fuzz_mend", data, size);
  std::memset(&said, 0, sizeof(said));
  const MendResult first = MendInto(image, output_path, &said);
  if (first.status != MendStatus::WRITTEN) {
    Require(first.status == MendStatus::NO_DISK || first.status == MendStatus::NOT_D88,
            "only what is no image is not written");
    return 0;
  }
  // The image's check, as the mend made it (the next mend makes another).
  const Report& checked = *LastMendReport();
  CheckLookups(image, checked);

  // 5: no copies.
  const int64_t out_size = FileSize(output_path);
  Require(out_size >= 0 && out_size <= int64_t(size) + said.allowed_growth,
          "the output is no larger than the image, but for what the mend completes");

  // A disk the check's budget did not examine whole, or one of more records
  // than the mend lays out, is copied as it is, and is an error left: a
  // check of the output, or a second mend, may examine more of it and find
  // more. Only hostile images come to it.
  if (first.unexamined > 0) {
    return 0;
  }
  // Such a disk's orphans stay in it too, as they were, and are not sought.
  CheckOrphans(data, size, checked);

  // 3: the output's check shows the errors and notes the mend left.
  Require(reader.Open(output_path), "the output opens");
  BuildReport(reader, report, false);
  (void)reader.Open(nullptr);
  Require(report.errors == first.left_errors, "the output shows the errors the mend left");
  Require(report.errors + report.notes == first.left, "the output shows the faults the mend left");

  // 4: mended once.
  const MendResult second = MendInto(output_path, again_path, nullptr);
  Require(second.status == MendStatus::WRITTEN, "the output is mended again");
  Require(second.mended + second.recovered + second.orphans == 0,
          "a second mend mends, recovers and drops nothing");
  Require(second.left == first.left && second.left_errors == first.left_errors,
          "a second mend leaves what the first left");
  Require(SameFiles(output_path, again_path), "a second mend changes nothing");
  return 0;
}
