// The functions of 1.2.0's FsVolume (fs_volume_1_2_0.h), over today's. Each
// hands the caller's volume, as far as both layouts hold it, to the held
// volume of today's layout (fs_volume_parts.h), calls today's function on
// that, and copies back what 1.2.0's layout can hold, as 1.2.0 gave it:
//   - files: the first 2,048 in listing order (a folder comes before what it
//     holds, so every kept file's parent is kept); the rest are counted in
//     `files_dropped` with those today's listing could not list, and the
//     volume gets one TOO_MANY_FILES fault with that count (in place of
//     today's TOO_MANY_ENTRIES);
//   - faults: only the codes 1.2.0 knew; a fault of a later code is counted
//     in its table's `faults_dropped` (CROSS_LINKED names another file's
//     index, which the cut could leave pointing past the table);
//   - a year that Hu-BASIC's date gives (Hu-BASIC entries, X1 IPL records)
//     is its two digits as stored, and a listing's size fault whose size
//     does not fit an int32_t is INT32_MAX.
// Fixed storage, no heap, as the rest of the layer.
#include "fs_volume_1_2_0.h"

#include <climits>
#include <cstdint>

#include "fs_volume_parts.h"

namespace {

// Hu-BASIC's dates (its entries', an X1 IPL record's) keep two BCD digits
// of the year, which today's listing gives as 19xx.
constexpr int32_t HU_CENTURY = 1900;
constexpr int32_t HU_LAST_YEAR = 1999;

// The caller's volume on its way to the held one and back (9 KiB).
FsVolumeHead head;

bool KnownTo120(FsFaultCode code) {
  return int32_t(code) >= 0 && int32_t(code) < FS_FAULT_CODE_COUNT_1_2_0;
}

// A listing's size fault (cluster -1, `value` the size's 32 bits): 1.2.0
// gave a size past INT32_MAX as INT32_MAX.
void ClampSizeFault(FsFault& fault) {
  const bool size_fault =
      fault.code == FsFaultCode::SIZE_PAST_CHAIN || fault.code == FsFaultCode::CHAIN_PAST_SIZE;
  if (size_fault && fault.cluster == -1 && fault.value < 0) {
    fault.value = INT32_MAX;
  }
}

// Keeps, in order, the faults of a table whose codes 1.2.0 knew; the others
// are counted in `dropped`, except TOO_MANY_ENTRIES when `folded` (the
// volume names what was not listed once, as TOO_MANY_FILES).
template <int32_t N>
void KeepKnownFaults(FsFault (&faults)[N], int32_t& count, int32_t& dropped, bool folded) {
  const int32_t given = count < 0 ? 0 : (count > N ? N : count);
  int32_t kept = 0;
  for (int32_t i = 0; i < given; ++i) {
    FsFault fault = faults[i];
    if (KnownTo120(fault.code)) {
      ClampSizeFault(fault);
      faults[kept++] = fault;
    } else if (!(folded && fault.code == FsFaultCode::TOO_MANY_ENTRIES)) {
      ++dropped;
    }
  }
  count = kept;
}

void ToFile120(FsFile& entry) {
  KeepKnownFaults(entry.faults, entry.fault_count, entry.faults_dropped, false);
  const bool hu_date = entry.reader == FsKind::HU_BASIC_2D || entry.reader == FsKind::X1_IPL;
  if (hu_date && entry.date.year >= HU_CENTURY && entry.date.year <= HU_LAST_YEAR) {
    entry.date.year = int16_t(entry.date.year - HU_CENTURY);
  }
}

// The held volume's head into the caller's volume, as 1.2.0 gave it.
void ToHead120(FsVolume& volume) {
  CopyVolumeHead(head, volume);
  KeepKnownFaults(volume.faults, volume.fault_count, volume.faults_dropped, true);
  if (volume.has_boot) {
    ToFile120(volume.boot);
  }
}

// As today's AddBoundFault: named even when the table is full, in place of
// its last fault unless that one names a bound too.
void AddBoundFault120(FsVolume& volume, const FsFault& fault) {
  if (volume.fault_count < FS_VOLUME_FAULTS) {
    volume.faults[volume.fault_count++] = fault;
    return;
  }
  FsFault& last = volume.faults[FS_VOLUME_FAULTS - 1];
  ++volume.faults_dropped;
  if (last.code != FsFaultCode::TOO_MANY_FILES && last.code != FsFaultCode::LISTING_BOUND) {
    last = fault;
  }
}

int32_t ListedCount(const FsVolume& volume) {
  if (volume.file_count < 0) {
    return 0;
  }
  return volume.file_count < FS_MAX_FILES_1_2_0 ? volume.file_count : FS_MAX_FILES_1_2_0;
}

}  // namespace

FsKind DetectFileSystem(D88File& file, FsVolume& volume) {
  const FsKind kind = DetectHeldVolume(file, head);
  ToHead120(volume);
  volume.file_count = 0;
  volume.files_dropped = 0;
  return kind;
}

void ListFileSystem(D88File& file, FsVolume& volume) {
  CopyVolumeHead(volume, head);
  ListHeldVolume(file, head);
  ToHead120(volume);
  const FsFileTable table = HeldVolumeFiles();
  const int32_t kept = table.count < FS_MAX_FILES_1_2_0 ? table.count : FS_MAX_FILES_1_2_0;
  for (int32_t i = 0; i < kept; ++i) {
    volume.files[i] = table.files[i];
    ToFile120(volume.files[i]);
  }
  volume.file_count = kept;
  volume.files_dropped = table.dropped + (table.count - kept);
  if (volume.files_dropped > 0) {
    FsFault fault = {};
    fault.code = FsFaultCode::TOO_MANY_FILES;
    fault.cluster = -1;
    fault.value = volume.files_dropped;
    AddBoundFault120(volume, fault);
  }
}

FsReadResult ReadFsFile(D88File& file, const FsVolume& volume, const FsFile& entry, int64_t limit,
                        FsWriteFunction write, void* context) {
  CopyVolumeHead(volume, head);
  return ReadHeldVolume(file, head, entry, limit, write, context);
}

FsReadResult ReadFsFileToBuffer(D88File& file, const FsVolume& volume, const FsFile& entry,
                                int64_t limit, uint8_t* buffer, int32_t size) {
  CopyVolumeHead(volume, head);
  return ReadHeldVolumeToBuffer(file, head, entry, limit, buffer, size);
}

int32_t FormatFsPath(const FsVolume& volume, int32_t index, char* out, int32_t size) {
  return FormatFilePath(volume.files, ListedCount(volume), index, out, size);
}
