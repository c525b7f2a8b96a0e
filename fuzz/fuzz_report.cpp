// Fuzzes the check: the input is the image file, and BuildReport fills one
// report from it. Whatever the image says, the report must keep its bounds,
// count every fault it finds in its totals, and tell of each chain sector
// what the walk itself got: the listing's account of a lookup must agree
// with the lookups the walk made. The report lists tracks from the image's
// bytes by the reader's rules: each listing must be the reader's own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "disk_report.h"
#include "temp_image.h"

namespace {

// Both are large: static rather than on the stack.
Report report;
// Shared by the entry point and the checks. CheckListings changes its selected disk, so the order
// in which the checks run matters.
D88File reader;
// One slot more than a report may list for a track: if the reader's own walk finds
// MAX_TRACK_RECORDS + 1 records, the count shows it instead of being cut to a number that would
// match.
D88Record listing[MAX_TRACK_RECORDS + 1];

// Traps instead of returning an error, so the fuzzer records the input as a crash. The rule is
// printed first, as the trap ends the process.
void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_report: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

// Every disk the scan found, up to one whose header is no disk's: from
// there on the bytes are trailing bytes, and counted so. The orphan runs lie
// whole in the file, one after another.
void CheckTrailingAndOrphans() {
  bool trailing = false;
  for (int32_t f = 0; f < report.faults; ++f) {
    const Fault& fault = report.fault[f];
    // disk_count is also the index of the first disk left out. If the reader counts 3 disks and
    // the report holds 2, a TRAILING_BYTES fault must sit at the offset of disk 2.
    trailing = trailing || (fault.code == FaultCode::TRAILING_BYTES &&
                            fault.offset == reader.GetDiskOffset(report.disk_count));
  }
  Require(report.disk_count == reader.GetDiskCount() ||
              (report.disk_count >= 1 && report.disk_count < reader.GetDiskCount() && trailing),
          "every disk the scan found is reported, or counted as trailing bytes");
  Require(report.orphan_runs >= 0 && report.orphan_runs <= REPORT_MAX_ORPHAN_RUNS,
          "orphan runs within bound");
  for (int32_t r = 0; r < report.orphan_runs; ++r) {
    const OrphanRun& run = report.orphan_run[r];
    Require(run.disk >= 0 && run.disk < report.disk_count && run.records >= 1 && run.offset >= 0 &&
                run.end > run.offset && run.end <= report.file_size && run.bytes >= 0 &&
                run.bytes <= run.end - run.offset,
            "an orphan run lies whole in the file");
    // Runs are sorted by disk, then by offset. Within one disk, after a run ending at 200 the next
    // may start at 200 but not at 199.
    Require(r == 0 || report.orphan_run[r - 1].disk < run.disk ||
                report.orphan_run[r - 1].end <= run.offset,
            "orphan runs do not overlap");
  }
}

// Runs before CheckListings, which uses the ranges proved here as array indexes.
void CheckDisks() {
  CheckTrailingAndOrphans();
  Require(report.records >= 0 && report.records <= REPORT_MAX_RECORDS, "records within bound");
  int64_t stored = 0;
  for (int32_t i = 0; i < report.disk_count; ++i) {
    const DiskFacts& disk = report.disk[i];
    Require(disk.repeat_of >= -1 && disk.repeat_of < i, "a repeat is of an earlier disk");
    // Repeats never form a chain: if disk 1 repeats disk 0, a third copy must name disk 0, not
    // disk 1.
    Require(disk.repeat_of < 0 || report.disk[disk.repeat_of].repeat_of < 0,
            "a repeat is of a disk examined itself");
    int32_t with_records = 0;
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      const TrackFacts& track = disk.track[t];
      Require(track.listed >= 0 && track.listed <= MAX_TRACK_RECORDS, "listed within bound");
      Require(track.examined >= 0 && track.examined <= track.listed, "examined are listed");
      Require(track.stored >= 0 && track.stored <= track.listed, "stored are listed");
      // Holds for a track with nothing stored as well: its first must still be between 0 and
      // report.records.
      Require(track.first >= 0 && track.first + track.stored <= report.records,
              "stored records lie in the store");
      Require(track.state == TrackState::LISTED || track.listed == 0,
              "only a track a read finds lists records");
      with_records += track.listed > 0 ? 1 : 0;
      // A repeat's stored counts stay out of the sum, so report.records must be met by the disks
      // examined themselves.
      if (disk.repeat_of < 0) {
        stored += track.stored;
      }
    }
    Require(with_records == disk.tracks_with_records, "tracks with records counted");
  }
  Require(stored == report.records, "every stored record belongs to one track");
  Require(report.walked >= 0 && report.walked <= report.budget, "the walks keep to the budget");
}

// Walks each listed track again with the reader and compares both results. Repeats are passed over
// before SelectDisk is called, and so is a disk that cannot be selected.
void CheckListings() {
  for (int32_t i = 0; i < report.disk_count; ++i) {
    const DiskFacts& disk = report.disk[i];
    if (disk.repeat_of >= 0 || !reader.SelectDisk(i)) {
      continue;
    }
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      const TrackFacts& track = disk.track[t];
      if (track.state != TrackState::LISTED) {
        continue;
      }
      D88WalkEnd end = D88WalkEnd::NO_TRACK;
      const int32_t count = reader.ReadSectorRecords(t, listing, MAX_TRACK_RECORDS + 1, &end);
      // How the walk ended must match too, not only how many records it gave.
      Require(count == track.listed && end == track.end, "a listing is the reader's");
      // Only stored records can be compared. As stored is at most listed, and listed equals count
      // here, k stays inside both arrays.
      for (int32_t k = 0; k < track.stored; ++k) {
        const D88Record& mine = report.record[track.first + k];
        // The memcmp covers just the bytes laid out before length; offset and length are compared
        // by value.
        Require(mine.offset == listing[k].offset && mine.length == listing[k].length &&
                    std::memcmp(&mine, &listing[k], offsetof(D88Record, length)) == 0,
                "a listed record is the reader's");
      }
    }
  }
  reader.SelectDisk(-1);
}

void CheckFaults() {
  Require(report.faults >= 0 && report.faults <= REPORT_MAX_FAULTS, "faults within bound");
  Require(report.faults_omitted >= 0, "omitted faults counted");
  Require(report.faults_omitted == 0 || report.faults == REPORT_MAX_FAULTS,
          "faults are omitted only when the store is full");
  Require(report.errors + report.notes == report.faults + report.faults_omitted,
          "the totals count every fault");
  int64_t errors = 0;
  for (int32_t i = 0; i < report.faults; ++i) {
    const Fault& fault = report.fault[i];
    // Checked before the code is passed to FaultSeverity and FormatFaultDetail below.
    Require(int32_t(fault.code) >= 0 && int32_t(fault.code) < FAULT_CODE_COUNT, "a known code");
    Require(fault.disk >= -1 && fault.disk < report.disk_count, "a fault's disk exists");
    Require(fault.track >= -1 && fault.track < D88File::MAX_TRACKS, "a fault's track exists");
    Require(fault.disk >= 0 || fault.track < 0, "a fault of the file has no track");
    Require(fault.count >= 1, "a fault stands for at least one record");
    errors += FaultSeverity(fault.code) == Severity::ERROR ? 1 : 0;
    char detail[256];
    const char* text = FormatFaultDetail(fault, detail, sizeof(detail));
    const size_t length = std::strlen(text);
    Require(length > 0 && length < sizeof(detail), "a detail is written");
    for (size_t j = 0; j < length; ++j) {
      // Bytes of 0x80 and up fail whether char is signed or not: as negative values they fall
      // below the space, as positive ones they exceed 0x7E.
      Require(text[j] >= ' ' && text[j] < 0x7F, "a detail is printable ASCII");
    }
  }
  // Totals include omitted faults, so the kept ones may be fewer. What is kept and not an error
  // counts as a note.
  Require(errors <= report.errors && report.faults - errors <= report.notes,
          "kept faults are within the totals");
  // Equal errors are enough here: errors + notes equals the fault count, so the notes then match
  // as well.
  Require(report.faults_omitted > 0 || errors == report.errors,
          "with nothing omitted, the totals are the kept faults' severities");
}

void CheckChain() {
  const ChainFacts& chain = report.chain;
  // Such a file has no clusters, so it must leave before the minimum of one is required.
  if (IsNotD88(report)) {
    Require(chain.clusters == 0 && report.faults == 1, "a file no D88 image has one fault only");
    return;
  }
  Require(chain.clusters >= 1 && chain.clusters <= MAX_CLUSTER, "1 to 116 clusters");
  int64_t bytes = 0;
  int64_t zeros = 0;
  for (int32_t i = 0; i < chain.clusters; ++i) {
    const ChainCluster& cluster = chain.cluster[i];
    Require(cluster.sectors >= 0 && cluster.sectors <= SECTORS_PER_CLUSTER, "0 to 8 sectors");
    Require(cluster.zeros >= 0 && cluster.zeros <= cluster.data_bytes, "zeros are data");
    bytes += cluster.data_bytes;
    zeros += cluster.zeros;
    // Goes over the whole array, not just the first cluster.sectors entries, so an unused entry
    // must keep these rules too: with 0 bytes, its why cannot be NONE.
    for (const ChainSector& sector : cluster.sector) {
      Require(sector.bytes >= 0 && sector.bytes <= SECTOR_BYTES, "0 to 256 bytes a sector");
      Require(sector.listed_bytes == sector.bytes,
              "the listing tells what the walk's lookups delivered");
      // Works both ways: 255 bytes need a reason, and 256 bytes must not have one.
      Require((sector.why == SectorWhy::NONE) == (sector.bytes == SECTOR_BYTES),
              "a sector short of 256 bytes has a reason");
      Require(sector.fault >= -1 && sector.fault < report.faults, "a sector's fault exists");
      const bool skipped = sector.fate == SectorFate::SKIPPED_PRESENT ||
                           sector.fate == SectorFate::SKIPPED_MISSING ||
                           sector.fate == SectorFate::SKIPPED_SHORT ||
                           sector.fate == SectorFate::SKIPPED_UNKNOWN;
      Require(!(skipped && sector.ends_run), "a sector not read does not end the run");
    }
  }
  Require(bytes == chain.bytes && zeros == chain.zeros, "the chain's totals add up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input must open as well; a failed Open is a broken rule here, not an input to skip.
  Require(reader.Open(d88fuzz::WriteTempImage("fuzz_report", data, size)), "a readable file opens");
  BuildReport(reader, report);
  Require(report.file_size == int64_t(size), "the file's size");
  CheckDisks();
  CheckFaults();
  CheckChain();
  // Must come before CheckListings, which selects disks itself and clears the selection at its
  // end; after it, this would no longer test what BuildReport left.
  Require(reader.GetCurrentDisk() == -1, "no disk is left selected");
  CheckListings();
  return 0;
}
