// HFE's writer and reader on a 1.25 MB PC-98 2HD disk (77 x 2 x 8 x 1024,
// every sector's data a pattern that names it):
//   hfe_bench write OUT.hfe [OUT.raw]  the disk as HFE (and its sectors in
//                                      C, H, R order, as floptool's pc98
//                                      output holds them)
//   hfe_bench read IN.hfe              reads an HFE file and decodes it
//   hfe_bench loop [ROUNDS]            times WriteHfe and ReadHfe in-process
// bench/hfe_floptool.sh runs the first; the others give the figures that
// the whole-process comparison with cp stands on.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk_format.h"
#include "disk_model.h"
#include "hfe_format.h"

namespace {

constexpr int32_t CYLINDERS = 77;
constexpr int32_t SECTORS = 8;
constexpr uint8_t SIZE_CODE = 3;
constexpr int32_t SECTOR_BYTES = 1024;
constexpr uint8_t MEDIA_2HD = 0x20;

DiskModel model;
DiskModel back;

void BuildDisk() {
  model.Clear();
  model.media = MEDIA_2HD;
  uint8_t data[SECTOR_BYTES];
  for (int32_t track = 0; track < 2 * CYLINDERS; ++track) {
    (void)model.BeginTrack(track);
    for (int32_t r = 1; r <= SECTORS; ++r) {
      for (int32_t j = 0; j < SECTOR_BYTES; ++j) {
        data[j] = uint8_t(track * 31 + r * 7 + j);
      }
      ModelRecord record{};
      record.c = uint8_t(track / 2);
      record.h = uint8_t(track % 2);
      record.r = uint8_t(r);
      record.n = SIZE_CODE;
      (void)model.AddRecord(record, data, SECTOR_BYTES);
    }
  }
}

// Room for an HFE file of 82 cylinders at 500 kbit/s and 300 RPM, as a
// tool reads its input: into fixed storage, in one call.
constexpr size_t MAX_FILE = 8 << 20;
uint8_t file_bytes[MAX_FILE];

// The bytes of `path` in file_bytes; -1 when it cannot be read or is
// larger.
int64_t ReadAll(const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    return -1;
  }
  const size_t got = std::fread(file_bytes, 1, MAX_FILE, in);
  const bool whole = std::feof(in) != 0;
  (void)std::fclose(in);
  return whole ? int64_t(got) : -1;
}

int Write(const char* path, const char* raw_path) {
  BuildDisk();
  FILE* out = std::fopen(path, "wb");
  FormatError error{};
  if (out == nullptr || !WriteHfe(model, out, error) || std::fclose(out) != 0) {
    (void)std::fprintf(stderr, "hfe_bench: writing %s failed: %s\n", path, error.message);
    return 1;
  }
  if (raw_path == nullptr) {
    return 0;
  }
  FILE* raw = std::fopen(raw_path, "wb");
  if (raw == nullptr) {
    (void)std::fprintf(stderr, "hfe_bench: cannot write %s\n", raw_path);
    return 1;
  }
  for (int32_t track = 0; track < 2 * CYLINDERS; ++track) {
    for (int32_t i = 0; i < model.RecordCount(track); ++i) {
      const ModelRecord& record = model.Record(track, i);
      (void)std::fwrite(model.Data(record), 1, size_t(record.length), raw);
    }
  }
  return std::fclose(raw) == 0 ? 0 : 1;
}

int Read(const char* path) {
  const int64_t size = ReadAll(path);
  FormatError error{};
  if (size < 0) {
    (void)std::fprintf(stderr, "hfe_bench: cannot read %s\n", path);
    return 1;
  }
  if (!ReadHfe(file_bytes, size, back, error)) {
    (void)std::fprintf(stderr, "hfe_bench: %s: %s\n", path, error.message);
    return 1;
  }
  return back.TotalRecords() == 2 * CYLINDERS * SECTORS ? 0 : 1;
}

double Milliseconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

int Loop(int32_t rounds) {
  BuildDisk();
  std::vector<uint8_t> file;
  double best_write = 1e9;
  double best_read = 1e9;
  for (int32_t round = 0; round < rounds; ++round) {
    FILE* out = std::tmpfile();
    FormatError error{};
    const auto started = std::chrono::steady_clock::now();
    const bool written = out != nullptr && WriteHfe(model, out, error) && std::fflush(out) == 0;
    const double write_ms = Milliseconds(started);
    if (!written) {
      (void)std::fprintf(stderr, "hfe_bench: writing failed: %s\n", error.message);
      return 1;
    }
    file.resize(size_t(std::ftell(out)));
    std::rewind(out);
    if (std::fread(file.data(), 1, file.size(), out) != file.size()) {
      return 1;
    }
    (void)std::fclose(out);
    const auto read_started = std::chrono::steady_clock::now();
    if (!ReadHfe(file.data(), int64_t(file.size()), back, error)) {
      (void)std::fprintf(stderr, "hfe_bench: reading failed: %s\n", error.message);
      return 1;
    }
    const double read_ms = Milliseconds(read_started);
    best_write = write_ms < best_write ? write_ms : best_write;
    best_read = read_ms < best_read ? read_ms : best_read;
  }
  std::printf("WriteHfe: %.2f ms for %zu bytes of HFE (best of %d)\n", best_write, file.size(),
              rounds);
  std::printf("ReadHfe:  %.2f ms for %zu bytes of HFE, %d sectors (best of %d)\n", best_read,
              file.size(), back.TotalRecords(), rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
    return Write(argv[2], argc >= 4 ? argv[3] : nullptr);
  }
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
    return Read(argv[2]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "loop") == 0) {
    return Loop(argc >= 3 ? int32_t(std::strtol(argv[2], nullptr, 10)) : 20);
  }
  (void)std::fprintf(stderr,
                     "usage: hfe_bench write OUT.hfe [OUT.raw] | read IN.hfe | loop [ROUNDS]\n");
  return 2;
}
