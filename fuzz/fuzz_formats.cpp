// Fuzzes the image formats' readers: the input is read as a raw image, an
// FDI, a DIM, an IMD, an HFE and a D88 file in turn. Whatever it says, no reader may
// crash or take a record from past the input's end (raw, FDI and DIM data
// are the input's own bytes; an IMD record takes one byte at least), and
// every model one reads must go through every loss list and writer, and come
// back from a D88 written of it with the same records.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d88_format.h"
#include "disk_convert.h"
#include "temp_image.h"

namespace {

DiskModel model;
DiskModel again;
D88File reader;
D88File written_reader;
FormatLosses losses;
char written_path[4096];
FILE* sink = nullptr;

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_formats: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

void RemoveWritten() {
  unlink(written_path);
}

const char* WrittenPath() {
  if (written_path[0] == '\0') {
    const char* dir = std::getenv("TMPDIR");
    (void)std::snprintf(written_path, sizeof(written_path), "%s/fuzz_formats_out.XXXXXX",
                        dir != nullptr && dir[0] != '\0' ? dir : "/tmp");
    const int fd = mkstemp(written_path);
    if (fd < 0) {
      std::perror(written_path);
      std::abort();
    }
    close(fd);
    (void)std::atexit(RemoveWritten);
    sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) {
      std::perror("/dev/null");
      std::abort();
    }
  }
  return written_path;
}

bool SameRecords(const DiskModel& a, const DiskModel& b) {
  for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
    if (a.RecordCount(track) != b.RecordCount(track)) {
      return false;
    }
    for (int32_t i = 0; i < a.RecordCount(track); ++i) {
      const ModelRecord& x = a.Record(track, i);
      const ModelRecord& y = b.Record(track, i);
      if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n || x.density != y.density ||
          x.deleted != y.deleted || x.status != y.status || x.length != y.length ||
          std::memcmp(a.Data(x), b.Data(y), size_t(x.length)) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Every loss list and writer over `model`, and its D88 read back.
void Exercise(const DiskModel& disk) {
  ConvertOptions options = {};
  options.date = ImdDate{1999, 12, 31, 23, 59, 59};
  const DiskFormat targets[] = {DiskFormat::RAW, DiskFormat::FDI, DiskFormat::DIM, DiskFormat::IMD};
  // An HFE track is a revolution of cells, 10 to 50 KB whatever it holds:
  // written for small disks only, which cover its paths, so that the runs
  // stay fast.
  constexpr int32_t MOST_HFE_CYLINDERS = 3;
  for (DiskFormat target : targets) {
    losses.Clear();
    ListTargetLosses(disk, target, losses);
    FormatError error = {};
    if (target != DiskFormat::HFE || disk.Cylinders() <= MOST_HFE_CYLINDERS) {
      (void)WriteDiskImage(disk, target, options, sink, error);
    }
  }
  FILE* out = std::fopen(WrittenPath(), "wb");
  FormatError error = {};
  const bool written = out != nullptr && WriteD88(disk, out, error);
  Require(out != nullptr && std::fclose(out) == 0 && written, "a D88 of the model is written");
  Require(written_reader.Open(written_path), "the D88 written opens");
  losses.Clear();
  Require(ReadD88(written_reader, 0, again, losses, error), "the D88 written reads");
  Require(losses.count() == 0, "the D88 written loses nothing");
  Require(SameRecords(disk, again), "the D88 written holds the model's records");
  (void)written_reader.Open(nullptr);
}

// The raw reader with the size table's geometry, and with 16 x 256 tracks
// of as many cylinders as the input holds.
void FuzzRaw(const uint8_t* data, int64_t length, ConvertOptions& options) {
  constexpr int64_t TRACK_BYTES = int64_t(16) * 256;
  for (int32_t pass = 0; pass < 2; ++pass) {
    options.has_geometry = pass == 1;
    options.geometry = RawGeometry{int32_t(length / (2 * TRACK_BYTES)), 2, 16, 256};
    if (options.has_geometry &&
        (length % (2 * TRACK_BYTES) != 0 || !RawGeometryValid(options.geometry))) {
      continue;
    }
    FormatError error = {};
    losses.Clear();
    if (ReadDiskImage(DiskFormat::RAW, reader, data, length, options, model, losses, error)) {
      Require(model.DataUsed() <= length, "raw data lies within the input");
      Exercise(model);
    }
  }
  options.has_geometry = false;
}

// The D88 reader on each of the file's first disks.
void FuzzD88(const uint8_t* data, size_t size, ConvertOptions& options) {
  const int64_t length = int64_t(size);
  if (!reader.Open(d88fuzz::WriteTempImage("fuzz_formats", data, size))) {
    return;
  }
  const int32_t disks = reader.GetDiskCount() < 3 ? reader.GetDiskCount() : 3;
  for (int32_t disk = 0; disk < disks; ++disk) {
    options.disk = disk;
    FormatError error = {};
    losses.Clear();
    if (!ReadDiskImage(DiskFormat::D88, reader, data, length, options, model, losses, error)) {
      continue;
    }
    // Two track entries may name one run of records, so only each track's
    // data is bounded by the file.
    for (int32_t track = 0; track < DiskModel::MAX_TRACKS; ++track) {
      int64_t bytes = 0;
      for (int32_t i = 0; i < model.RecordCount(track); ++i) {
        bytes += model.Record(track, i).length;
      }
      Require(bytes <= length, "a D88 track's data lies within the input");
    }
    Exercise(model);
  }
  (void)reader.Open(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t length = int64_t(size);
  (void)WrittenPath();
  DiskFormat guess = DiskFormat::D88;
  (void)GuessDiskFormat(data, length, length, &guess);
  FormatError error = {};
  const DiskFormat formats[] = {DiskFormat::D88, DiskFormat::RAW, DiskFormat::FDI,
                                DiskFormat::DIM, DiskFormat::IMD, DiskFormat::HFE};
  for (DiskFormat format : formats) {
    (void)CheckDiskContent(format, data, length < CHECK_HEAD_SIZE ? length : CHECK_HEAD_SIZE,
                           length, error);
  }
  ConvertOptions options = {};
  FuzzRaw(data, length, options);
  const DiskFormat headed[] = {DiskFormat::FDI, DiskFormat::DIM};
  for (DiskFormat format : headed) {
    losses.Clear();
    if (ReadDiskImage(format, reader, data, length, options, model, losses, error)) {
      Require(model.DataUsed() <= length, "FDI and DIM data lie within the input");
      Exercise(model);
    }
  }
  losses.Clear();
  if (ReadDiskImage(DiskFormat::IMD, reader, data, length, options, model, losses, error)) {
    Require(model.TotalRecords() <= length, "every IMD record takes a byte of the input");
    Exercise(model);
  }
  losses.Clear();
  if (ReadDiskImage(DiskFormat::HFE, reader, data, length, options, model, losses, error)) {
    // A sector's data is decoded from 16 cells of the input a byte at least.
    Require(model.DataUsed() <= length, "HFE data lies within the input");
    Exercise(model);
  }
  FuzzD88(data, size, options);
  return 0;
}
