// Fuzzes the tool's cluster-chain walk: the input is the image file, read the
// way the tool reads it (disk 0, sectors 1..16, the file at cluster 55). The
// output and the trace go to memory streams, so that whatever the links say
// the walk can be checked to end, to visit each cluster at most once and to
// write no more than the clusters it traced. A second walk checks what each
// cluster's sectors delivered against the reader's own ReadSector, which the
// walk's held track must answer as.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chain_walk.h"
#include "d88_file.h"
#include "temp_image.h"

namespace {

constexpr int32_t CLUSTER_DATA = CLUSTER_BYTES - CLUSTER_HEADER_BYTES;
constexpr size_t OUTPUT_LIMIT = size_t(MAX_CLUSTER) * CLUSTER_DATA;
constexpr char FULL_CLUSTER[] = "08+";

// Twice what the walk may write: going over the limit shows up as a size
// rather than as a failed write.
char output_buffer[2 * OUTPUT_LIMIT + 1];
char trace_buffer[65536];
// The reader holds its stream buffer: static rather than on the stack.
D88File reader;

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_extract: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

// An unbuffered stream over `buffer`, so that every write reaches the
// memory at once and ftell tells the bytes written.
FILE* MemoryStream(char* buffer, size_t size) {
  FILE* stream = fmemopen(buffer, size, "w");
  Require(stream != nullptr, "harness: a memory stream opens");
  Require(std::setvbuf(stream, nullptr, _IONBF, 0) == 0, "harness: a memory stream is unbuffered");
  return stream;
}

size_t Finish(FILE* stream) {
  const long written = std::ftell(stream);
  Require(written >= 0, "harness: a memory stream tells its size");
  (void)std::fclose(stream);  // unbuffered: nothing is left to write
  return size_t(written);
}

// Checks the trace, one line per cluster read, against the clusters' rules.
// Sets the output size the traced clusters allow: every full cluster gives
// all its data, a last one up to as much.
void CheckTrace(const char* trace, size_t size, size_t& least, size_t& most) {
  bool seen[MAX_CLUSTER + 1] = {};
  size_t lines = 0;
  size_t full = 0;
  bool ended = false;
  for (size_t at = 0; at < size;) {
    const char* line = trace + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', size - at));
    Require(end != nullptr, "every trace line is complete");
    Require(!ended, "nothing traced after an end link");
    at = size_t(end - trace) + 1;
    lines += 1;
    Require(lines <= size_t(MAX_CLUSTER), "at most 116 clusters traced");

    unsigned crs = 0;
    int trk = 0;
    int sec = 0;
    char secnum[4] = {};
    // The walk prints these numbers from int values, so they always fit: a
    // field that does not convert fails the match, which is what is checked.
    // NOLINTNEXTLINE(cert-err34-c)
    Require(std::sscanf(line, "\tcrs=0x%x trk=%d sec=%d secnum=%3s", &crs, &trk, &sec, secnum) == 4,
            "a trace line names cluster, track, sector and sector count");
    Require(crs >= 1 && crs <= unsigned(MAX_CLUSTER), "a traced cluster is within 1..116");
    Require(lines > 1 || crs == unsigned(PROG_FIRST_CLUSTER),
            "the walk starts at its first cluster");
    Require(!seen[crs], "no cluster is read twice");
    seen[crs] = true;
    Require(trk == int((crs >> 1) + (crs & 1) + 1), "the cluster's track");
    Require(sec == ((crs & 1) != 0 ? 1 : SECTORS_PER_CLUSTER + 1), "the cluster's first sector");
    if (std::strcmp(secnum, FULL_CLUSTER) == 0) {
      full += 1;
    } else {
      ended = true;
    }
  }
  Require(lines >= 1, "the first cluster is traced");
  least = full * size_t(CLUSTER_DATA);
  most = (full + (ended ? 1 : 0)) * size_t(CLUSTER_DATA);
}

// Looks up again, with ReadSector itself, every sector the walk read: the
// same count of bytes, and the same bytes wherever the file's data has them.
// (A sink may use the reader as it likes.)
uint8_t sector_buffer[SECTOR_BYTES];

bool MatchesReadSector(const ClusterRead& read, void* context) {
  D88File& disk = *static_cast<D88File*>(context);
  const int32_t trk = read.track;
  for (int32_t i = 0; i < SECTORS_PER_CLUSTER; ++i) {
    if (read.sector_bytes[i] < 0) {
      continue;
    }
    const int32_t got = disk.ReadSector(trk, trk >> 1, trk & 1, read.first_sector + i,
                                        SECTOR_SIZE_CODE, sector_buffer, SECTOR_BYTES);
    Require(got == read.sector_bytes[i], "each sector delivers what ReadSector delivers");
    for (int32_t j = 0; j < got; ++j) {
      const int32_t at = i * SECTOR_BYTES + j - CLUSTER_HEADER_BYTES;
      if (at >= 0 && at < read.data_bytes) {
        Require(read.data[at] == sector_buffer[j], "each sector's bytes are ReadSector's");
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Require(reader.Open(d88fuzz::WriteTempImage("fuzz_extract", data, size)),
          "a readable file opens");
  reader.SelectDisk(0);
  reader.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);

  FILE* output = MemoryStream(output_buffer, sizeof(output_buffer));
  FILE* trace = MemoryStream(trace_buffer, sizeof(trace_buffer));
  const bool written = ExtractChain(reader, PROG_FIRST_CLUSTER, output, trace);
  const size_t output_size = Finish(output);
  const size_t trace_size = Finish(trace);

  // A walk that does not stop writes until a stream is full; the sizes say
  // so more plainly than the failed write that follows.
  Require(output_size <= OUTPUT_LIMIT, "at most 116 clusters of output");
  Require(trace_size < sizeof(trace_buffer), "the trace fits its buffer");
  trace_buffer[trace_size] = '\0';
  size_t least = 0;
  size_t most = 0;
  CheckTrace(trace_buffer, trace_size, least, most);
  Require(output_size >= least && output_size <= most,
          "output as much as the traced clusters hold");
  Require(written, "writing to a stream with room to spare succeeds");
  Require(WalkChain(reader, PROG_FIRST_CLUSTER, MatchesReadSector, &reader),
          "a sink that goes on ends the walk with success");
  return 0;
}
