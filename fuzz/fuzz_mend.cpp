// Fuzzes the mend: the input is the image file, mended into a second file.
// Whatever the image says, the mend must not crash, its output must check
// with no error and no fault but those the mend leaves, a lookup that found
// data in the image must find the same bytes in the output, and a second
// mend of the output must change nothing, byte for byte.
#include <unistd.h>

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
// Disks the log names as none: read from inside another disk's records.
bool not_disk[D88File::MAX_DISKS];
char output_path[4096];
char again_path[4096];
uint8_t left_bytes[65536];
uint8_t right_bytes[65536];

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

void NoteNotDisks(const MendEntry& entry, void* /*context*/) {
  if (entry.code == FaultCode::RECORD_PAST_DISK && entry.track < 0 && entry.after == 0 &&
      entry.disk >= 0 && entry.disk < D88File::MAX_DISKS) {
    not_disk[entry.disk] = true;
  }
}

MendResult MendInto(const char* image, const char* path, int64_t* entries) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    std::abort();
  }
  const MendResult result = MendImage(image, out, MendOptions(), NoteNotDisks, nullptr);
  Require(std::fclose(out) == 0 || result.status != MendStatus::WRITTEN, "a written output closes");
  *entries = result.mended + result.recovered;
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

// A fault the mend keeps: what may be meant, and padding it was not told
// to drop.
bool Left(FaultCode code) {
  switch (code) {
    case FaultCode::LENGTH_NOT_NOMINAL:
    case FaultCode::FDC_STATUS:
    case FaultCode::DELETED_DATA:
    case FaultCode::SINGLE_DENSITY:
    case FaultCode::UNKNOWN_DENSITY:
    case FaultCode::DUPLICATE_ID:
    case FaultCode::ID_OFF_TRACK:
    case FaultCode::WRITE_PROTECTED:
    case FaultCode::UNKNOWN_MEDIA:
    case FaultCode::TRACK_UNFORMATTED:
    case FaultCode::TRAILING_BYTES:
    case FaultCode::DISK_COUNT_LIMIT:
      return true;
    default:
      return false;
  }
}

// A track of 256, 512, ... records states that many, which the check reads
// as a count written high byte first: the one fault the mend cannot avoid
// writing, and leaves.
bool CountOfItsRecords(const Fault& fault) {
  if (fault.code != FaultCode::COUNT_BIG_ENDIAN || fault.disk < 0 || fault.track < 0) {
    return false;
  }
  const TrackFacts& track = report.disk[fault.disk].track[fault.track];
  return fault.value == track.listed && track.end == D88WalkEnd::COUNT;
}

bool ReadsBigEndian(const Report& checked, int32_t disk, int32_t track) {
  for (int32_t f = 0; f < checked.faults; ++f) {
    const Fault& fault = checked.fault[f];
    if (fault.code == FaultCode::COUNT_BIG_ENDIAN && fault.disk == disk && fault.track == track) {
      return true;
    }
  }
  return false;
}

// Every lookup of a record the image's tracks list that found data finds the
// same bytes in the output, on the same disk and track (a record cut by the
// file's end, its bytes completed with zeros). A track whose count was read
// the other way round gives up the records in the tracks after it.
void CheckLookups(const char* image, const Report& checked) {
  Require(before.Open(image) && after.Open(output_path), "both images open");
  int32_t written = 0;
  for (int32_t disk = 0; disk < checked.disk_count; ++disk) {
    const DiskFacts& facts = checked.disk[disk];
    if (facts.repeat_of >= 0 || facts.inside_of >= 0 || not_disk[disk]) {
      continue;
    }
    Require(before.SelectDisk(disk) && after.SelectDisk(written++), "each disk is written");
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      if (facts.track[t].state != TrackState::LISTED || ReadsBigEndian(checked, disk, t)) {
        continue;
      }
      const int32_t listed = before.ReadSectorRecords(t, listing, LOOKUPS_PER_TRACK, nullptr);
      for (int32_t k = 0; k < listed; ++k) {
        const D88Record& id = listing[k];
        const int32_t got = before.ReadSector(t, id.c, id.h, id.r, id.n, found_before,
                                              int32_t(sizeof(found_before)));
        if (got == 0) {
          continue;
        }
        const int32_t again =
            after.ReadSector(t, id.c, id.h, id.r, id.n, found_after, int32_t(sizeof(found_after)));
        Require(again >= got && std::memcmp(found_before, found_after, size_t(got)) == 0,
                "a lookup that found data finds the same bytes");
      }
    }
  }
  (void)before.Open(nullptr);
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
  std::memset(not_disk, 0, sizeof(not_disk));
  int64_t entries = 0;
  const MendResult first = MendInto(image, output_path, &entries);
  if (first.status != MendStatus::WRITTEN) {
    Require(first.status == MendStatus::NO_DISK || first.status == MendStatus::NOT_D88,
            "only what is no image is not written");
    return 0;
  }
  // The image's check spent its budget: tracks it did not examine are not
  // laid out, and the output is not held to the rules below.
  const Report& checked = *LastMendReport();
  for (int32_t f = 0; f < checked.faults; ++f) {
    if (checked.fault[f].code == FaultCode::CHECK_BUDGET) {
      return 0;
    }
  }
  CheckLookups(image, checked);
  Require(reader.Open(output_path), "the output opens");
  BuildReport(reader, report, false);
  (void)reader.Open(nullptr);
  for (int32_t f = 0; f < report.faults; ++f) {
    const Fault& fault = report.fault[f];
    if (!Left(fault.code) && !CountOfItsRecords(fault)) {
      (void)std::fprintf(stderr, "fuzz_mend: the output shows %s\n", FaultName(fault.code));
      Require(false, "the output shows only faults the mend leaves");
    }
  }
  const MendResult second = MendInto(output_path, again_path, &entries);
  Require(second.status == MendStatus::WRITTEN, "the output is mended again");
  Require(entries == 0, "a second mend mends and recovers nothing");
  Require(SameFiles(output_path, again_path), "a second mend changes nothing");
  return 0;
}
