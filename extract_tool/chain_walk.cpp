#include "chain_walk.h"

#include <cstring>

namespace {

constexpr int32_t SIZE_CODE = 1;  // 128 << 1 = 256-byte sectors
constexpr int32_t LINK_OFFSET = 1;
constexpr int32_t END_LINK_MASK = 0xF0;
constexpr int32_t SECTOR_COUNT_MASK = 0x0F;

}  // namespace

bool ExtractChain(D88File& disk, int32_t first_cluster, FILE* output, FILE* trace) {
  uint8_t buffer[CLUSTER_BYTES];
  // A link back to a cluster already read would loop for ever.
  bool visited[MAX_CLUSTER + 1] = {};
  int32_t crs = first_cluster;
  bool ended = false;
  while (!ended) {
    // Whatever cannot be read stays zero and is written as data.
    std::memset(buffer, 0, sizeof(buffer));
    if (crs < 1 || crs > MAX_CLUSTER) {
      break;
    }
    visited[crs] = true;
    const int32_t trk = (crs >> 1) + (crs & 1) + 1;
    const int32_t sec = (crs & 1) != 0 ? 1 : SECTORS_PER_CLUSTER + 1;
    // The trace is for the eye: a line it cannot take does not stop the walk.
    (void)std::fprintf(trace, "\tcrs=0x%02x trk=%02d sec=%02d ", unsigned(crs), int(trk), int(sec));

    disk.ReadSector(trk, trk >> 1, trk & 1, sec, SIZE_CODE, buffer, SECTOR_BYTES);
    const int32_t link = buffer[LINK_OFFSET];
    int32_t rest = SECTORS_PER_CLUSTER - 1;
    if ((link & END_LINK_MASK) == END_LINK_MASK) {
      const int32_t used = link & SECTOR_COUNT_MASK;
      (void)std::fprintf(trace, "secnum=%02x\n", unsigned(used));
      ended = true;
      if (used == 0) {
        break;
      }
      // Counts 9..15 name more sectors than a cluster holds.
      rest = (used < SECTORS_PER_CLUSTER ? used : SECTORS_PER_CLUSTER) - 1;
    } else {
      (void)std::fprintf(trace, "secnum=08+\n");
      // A link outside 1..116 or back into the chain ends the file here.
      crs = (link >= 1 && link <= MAX_CLUSTER && !visited[link]) ? link : 0;
    }

    disk.ReadSectors(trk, trk >> 1, trk & 1, sec + 1, SIZE_CODE, buffer + SECTOR_BYTES,
                     rest * SECTOR_BYTES);
    const size_t bytes = size_t((rest + 1) * SECTOR_BYTES - CLUSTER_HEADER_BYTES);
    if (std::fwrite(buffer + CLUSTER_HEADER_BYTES, 1, bytes, output) != bytes) {
      return false;
    }
  }
  return true;
}
