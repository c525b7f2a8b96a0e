// Reader benchmarks. Every case runs beside a floor: the plainest way to move
// the same bytes through the same kind of stream. Both sides of a pair count
// the same payload, so the ratio of their bytes_per_second (or
// items_per_second) is the ratio of their times; main prints it for each
// pair once all runs are done.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_images.h"
#include "chain_walk.h"
#include "d88_file.h"
#include "d88_writer.h"

namespace {

using d88bench::RECORD_BYTES;
using d88bench::SECTOR_BYTES;

// Large enough that a pass costs a handful of calls, as cat's would.
constexpr size_t FLOOR_CHUNK = size_t(64) * 1024;
constexpr int32_t SIZE_CODE = 1;

// A chain image and the span of it that the chain's tracks take up.
struct ChainImage {
  std::string path;
  int64_t start = 0;
  int64_t length = 0;
};

struct Images {
  std::string dir;
  std::string whole_disk;
  ChainImage full_chain;
  ChainImage chain_padded;
  std::string many_disks;
  int64_t whole_disk_size = 0;
  int64_t many_disks_disk_size = 0;
};

Images images;

bool MakeImages() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/d88bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return false;
  }
  images.dir = pattern;
  images.whole_disk = images.dir + "/whole_disk.d88";
  images.full_chain.path = images.dir + "/full_chain.d88";
  images.chain_padded.path = images.dir + "/chain_padded.d88";
  images.many_disks = images.dir + "/many_disks.d88";

  const std::vector<uint8_t> whole = d88bench::WholeDiskImage();
  const std::vector<uint8_t> many = d88bench::ManyDisksImage();
  images.whole_disk_size = int64_t(whole.size());
  images.many_disks_disk_size = int64_t(many.size()) / d88bench::MANY_DISKS;
  if (!d88test::WriteFile(images.whole_disk, whole) ||
      !d88test::WriteFile(images.many_disks, many)) {
    return false;
  }
  for (ChainImage* chain : {&images.full_chain, &images.chain_padded}) {
    const std::vector<uint8_t> image = d88bench::FullChainImage(chain == &images.chain_padded);
    chain->start = d88bench::TrackOffset(image, d88bench::CHAIN_FIRST_TRACK);
    chain->length = int64_t(image.size()) - chain->start;
    if (!d88test::WriteFile(chain->path, image)) {
      return false;
    }
  }
  return true;
}

void RemoveImages() {
  if (images.dir.empty()) {
    return;
  }
  for (const std::string* path : {&images.whole_disk, &images.full_chain.path,
                                  &images.chain_padded.path, &images.many_disks}) {
    (void)std::remove(path->c_str());  // a file left behind is only litter
  }
  rmdir(images.dir.c_str());
}

// Opens disk 0 of `path` the way the tool does.
bool OpenDisk(D88File& disk, const std::string& path) {
  if (!disk.Open(path.c_str()) || !disk.SelectDisk(0)) {
    return false;
  }
  disk.SetSectorRange(1, 16);
  return true;
}

// Reads the rest of `file` from where it stands, `limit` bytes at most, and
// writes what it read to `output` unless that is null. Returns the bytes read.
int64_t CopyThrough(FILE* file, int64_t limit, FILE* output) {
  static std::vector<uint8_t> chunk(FLOOR_CHUNK);
  int64_t total = 0;
  while (total < limit) {
    const size_t want = size_t(limit - total) < FLOOR_CHUNK ? size_t(limit - total) : FLOOR_CHUNK;
    const size_t got = std::fread(chunk.data(), 1, want, file);
    if (got == 0) {
      break;
    }
    if (output != nullptr && std::fwrite(chunk.data(), 1, got, output) != got) {
      return -1;
    }
    total += int64_t(got);
  }
  benchmark::DoNotOptimize(chunk.data());
  return total;
}

// --- Whole disk: ReadSectors against one sequential fread pass. ---

void ReadSectorsWholeDisk(benchmark::State& state) {
  D88File disk;
  if (!OpenDisk(disk, images.whole_disk)) {
    state.SkipWithError("cannot open the whole-disk image");
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(d88bench::WHOLE_DISK_SECTOR_BYTES));
  for (auto _ : state) {
    // One call: ReadSectors steps from R 16 to the next head or cylinder.
    const int32_t got =
        disk.ReadSectors(0, 0, 0, 1, SIZE_CODE, buffer.data(), d88bench::WHOLE_DISK_SECTOR_BYTES);
    if (got != d88bench::WHOLE_DISK_SECTOR_BYTES) {
      state.SkipWithError("ReadSectors came back short");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * d88bench::WHOLE_DISK_SECTOR_BYTES);
}

void FreadWholeDisk(benchmark::State& state) {
  FILE* file = std::fopen(images.whole_disk.c_str(), "rb");
  if (file == nullptr) {
    state.SkipWithError("cannot open the whole-disk image");
    return;
  }
  for (auto _ : state) {
    std::rewind(file);
    if (CopyThrough(file, images.whole_disk_size, nullptr) != images.whole_disk_size) {
      state.SkipWithError("fread came back short");
      break;
    }
  }
  // The pass also reads the headers, but what it delivers is the same disk.
  state.SetBytesProcessed(int64_t(state.iterations()) * d88bench::WHOLE_DISK_SECTOR_BYTES);
  (void)std::fclose(file);
}

// The same pass as a plain sequential reader makes it: a default-buffered
// stream, each record's header and data read with one fread each, straight
// into the sectors' places.
void FreadRecordsWholeDisk(benchmark::State& state) {
  FILE* file = std::fopen(images.whole_disk.c_str(), "rb");
  if (file == nullptr) {
    state.SkipWithError("cannot open the whole-disk image");
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(d88bench::WHOLE_DISK_SECTOR_BYTES));
  const int32_t records = d88bench::WHOLE_DISK_SECTOR_BYTES / SECTOR_BYTES;
  for (auto _ : state) {
    if (std::fseek(file, D88File::DISK_HEADER_SIZE, SEEK_SET) != 0) {
      state.SkipWithError("fseek failed");
      break;
    }
    for (int32_t i = 0; i < records; ++i) {
      uint8_t header[D88File::SECTOR_HEADER_SIZE];
      if (std::fread(header, 1, sizeof(header), file) != sizeof(header) ||
          std::fread(buffer.data() + size_t(i) * SECTOR_BYTES, 1, SECTOR_BYTES, file) !=
              size_t(SECTOR_BYTES)) {
        state.SkipWithError("fread came back short");
        break;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * d88bench::WHOLE_DISK_SECTOR_BYTES);
  (void)std::fclose(file);
}

// --- One sector: ReadSector of R 1 and R 16 against a read at a known place. ---

void ReadSectorOnTrack(benchmark::State& state, int32_t r) {
  D88File disk;
  if (!OpenDisk(disk, images.whole_disk)) {
    state.SkipWithError("cannot open the whole-disk image");
    return;
  }
  uint8_t buffer[SECTOR_BYTES];
  for (auto _ : state) {
    if (disk.ReadSector(0, 0, 0, r, SIZE_CODE, buffer, SECTOR_BYTES) != SECTOR_BYTES) {
      state.SkipWithError("ReadSector came back short");
      break;
    }
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * SECTOR_BYTES);
}

// The floor knows where the record's data lies and reads it from there, so
// it pays the seek and the copy but not the walk over the records before it.
void FseekFreadRecord(benchmark::State& state, int32_t r) {
  FILE* file = std::fopen(images.whole_disk.c_str(), "rb");
  if (file == nullptr) {
    state.SkipWithError("cannot open the whole-disk image");
    return;
  }
  const long data_offset =
      long(d88bench::UniformTrackOffset(0) + int64_t(r - 1) * RECORD_BYTES + 16);
  uint8_t buffer[SECTOR_BYTES];
  for (auto _ : state) {
    if (std::fseek(file, data_offset, SEEK_SET) != 0 ||
        std::fread(buffer, 1, SECTOR_BYTES, file) != size_t(SECTOR_BYTES)) {
      state.SkipWithError("fread came back short");
      break;
    }
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * SECTOR_BYTES);
  (void)std::fclose(file);
}

// --- Open of 64 disks against reading their 64 headers where they are. ---

void Open64Disks(benchmark::State& state) {
  for (auto _ : state) {
    D88File disk;
    if (!disk.Open(images.many_disks.c_str()) || disk.GetDiskCount() != d88bench::MANY_DISKS) {
      state.SkipWithError("Open did not find 64 disks");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * d88bench::MANY_DISKS);
}

void PreadDiskHeaders(benchmark::State& state) {
  uint8_t header[D88File::DISK_HEADER_SIZE];
  for (auto _ : state) {
    const int fd = open(images.many_disks.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("cannot open the 64-disk image");
      break;
    }
    bool complete = true;
    for (int32_t i = 0; i < d88bench::MANY_DISKS && complete; ++i) {
      complete = pread(fd, header, sizeof(header), off_t(i * images.many_disks_disk_size)) ==
                 ssize_t(sizeof(header));
    }
    close(fd);
    if (!complete) {
      state.SkipWithError("pread came back short");
      break;
    }
    benchmark::DoNotOptimize(header);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * d88bench::MANY_DISKS);
}

// --- Full chain: ExtractChain against copying the tracks it lies on. ---

void ExtractFullChain(benchmark::State& state, const ChainImage* chain) {
  D88File disk;
  FILE* output = std::fopen("/dev/null", "wb");
  FILE* trace = std::fopen("/dev/null", "w");
  FILE* check = std::tmpfile();
  if (!OpenDisk(disk, chain->path) || output == nullptr || trace == nullptr || check == nullptr) {
    state.SkipWithError("cannot open the chain image or /dev/null");
  } else if (!ExtractChain(disk, d88bench::CHAIN_START, check, trace) ||
             std::ftell(check) != d88bench::CHAIN_OUTPUT_BYTES) {
    // A chain cut short would make the walk look fast.
    state.SkipWithError("the chain did not yield all 116 clusters");
  } else {
    for (auto _ : state) {
      if (!ExtractChain(disk, d88bench::CHAIN_START, output, trace)) {
        state.SkipWithError("ExtractChain could not write");
        break;
      }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * d88bench::CHAIN_OUTPUT_BYTES);
  }
  for (FILE* file : {output, trace, check}) {
    if (file != nullptr) {
      (void)std::fclose(file);
    }
  }
}

void CopyChainRecords(benchmark::State& state, const ChainImage* chain) {
  FILE* file = std::fopen(chain->path.c_str(), "rb");
  FILE* output = std::fopen("/dev/null", "wb");
  if (file == nullptr || output == nullptr) {
    state.SkipWithError("cannot open the chain image or /dev/null");
  } else {
    for (auto _ : state) {
      if (std::fseek(file, long(chain->start), SEEK_SET) != 0 ||
          CopyThrough(file, chain->length, output) != chain->length) {
        state.SkipWithError("fread came back short");
        break;
      }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * d88bench::CHAIN_OUTPUT_BYTES);
  }
  for (FILE* stream : {file, output}) {
    if (stream != nullptr) {
      (void)std::fclose(stream);
    }
  }
}

// --- Ratio table. ---

struct Pair {
  const char* name;
  const char* floor;
  const char* target;  // empty when there is none
};

const Pair PAIRS[] = {
    {"ReadSectors/whole_disk", "fread_records/whole_disk", ">= 0.10"},
    {"ReadSectors/whole_disk", "fread/whole_disk", "(bulk copy: bound by one lseek a lookup)"},
    {"ReadSector/first_of_16", "fseek_fread/first_of_16", ""},
    {"ReadSector/last_of_16", "fseek_fread/last_of_16", ""},
    {"Open/64_disks", "pread_headers/64_disks", ""},
    {"ExtractChain/full_chain", "fread_fwrite/full_chain", ""},
    {"ExtractChain/chain_padded", "fread_fwrite/chain_padded", ""},
};

// Prints as the console reporter does and keeps each benchmark's real time
// per iteration, in nanoseconds: the median when there are repetitions.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) {
        continue;
      }
      // The function name leaves out the /real_time suffix.
      const std::string name = run.run_name.function_name;
      if (median) {
        medians_.insert(name);
      } else if (medians_.count(name) != 0) {
        continue;
      }
      nanoseconds_[name] =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const double* Find(const std::string& name) const {
    const auto found = nanoseconds_.find(name);
    return found == nanoseconds_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, double> nanoseconds_;
  std::set<std::string> medians_;
};

void PrintRatios(const CollectingReporter& reporter) {
  std::printf(
      "\nspeed ratio = floor time / case time (1.00: as fast as the floor)\n\n"
      "| case | floor | case time (ns) | floor time (ns) | speed ratio | target |\n"
      "| --- | --- | ---: | ---: | ---: | --- |\n");
  for (const Pair& pair : PAIRS) {
    const double* time = reporter.Find(pair.name);
    const double* floor = reporter.Find(pair.floor);
    if (time == nullptr || floor == nullptr) {
      continue;  // filtered out or failed
    }
    std::printf("| %s | %s | %.0f | %.0f | %.3f | %s |\n", pair.name, pair.floor, *time, *floor,
                *floor / *time, pair.target);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (!MakeImages()) {
    (void)std::fprintf(stderr, "reader_bench: cannot write the images\n");
    RemoveImages();
    return 1;
  }

  // Real time throughout: the reader's cost is in system calls as much as in
  // user code.
  benchmark::RegisterBenchmark("ReadSectors/whole_disk", ReadSectorsWholeDisk)->UseRealTime();
  benchmark::RegisterBenchmark("fread/whole_disk", FreadWholeDisk)->UseRealTime();
  benchmark::RegisterBenchmark("fread_records/whole_disk", FreadRecordsWholeDisk)->UseRealTime();
  benchmark::RegisterBenchmark("ReadSector/first_of_16", ReadSectorOnTrack, 1)->UseRealTime();
  benchmark::RegisterBenchmark("fseek_fread/first_of_16", FseekFreadRecord, 1)->UseRealTime();
  benchmark::RegisterBenchmark("ReadSector/last_of_16", ReadSectorOnTrack, 16)->UseRealTime();
  benchmark::RegisterBenchmark("fseek_fread/last_of_16", FseekFreadRecord, 16)->UseRealTime();
  benchmark::RegisterBenchmark("Open/64_disks", Open64Disks)->UseRealTime();
  benchmark::RegisterBenchmark("pread_headers/64_disks", PreadDiskHeaders)->UseRealTime();
  benchmark::RegisterBenchmark("ExtractChain/full_chain", ExtractFullChain, &images.full_chain)
      ->UseRealTime();
  benchmark::RegisterBenchmark("fread_fwrite/full_chain", CopyChainRecords, &images.full_chain)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ExtractChain/chain_padded", ExtractFullChain, &images.chain_padded)
      ->UseRealTime();
  benchmark::RegisterBenchmark("fread_fwrite/chain_padded", CopyChainRecords, &images.chain_padded)
      ->UseRealTime();

  CollectingReporter reporter(isatty(STDOUT_FILENO) != 0
                                  ? benchmark::ConsoleReporter::OO_ColorTabular
                                  : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  (void)std::fflush(stdout);
  benchmark::Shutdown();
  RemoveImages();
  return 0;
}
