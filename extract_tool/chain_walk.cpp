#include "chain_walk.h"

#include <cstring>

#include "track_copy.h"

namespace {

constexpr int32_t LINK_OFFSET = 1;
constexpr int32_t END_LINK_MASK = 0xF0;

// The cluster's track, held for its eight lookups: each would otherwise
// seek to the track and walk it again. Dropped at the start of every walk
// and after every call to the sink.
D88TrackCopy track_copy;

struct ExtractStreams {
  FILE* output;
  FILE* trace;
};

bool WriteAndTrace(const ClusterRead& read, void* context) {
  const ExtractStreams& streams = *static_cast<const ExtractStreams*>(context);
  // The trace is for the eye: a line it cannot take does not stop the walk.
  (void)std::fprintf(streams.trace, "\tcrs=0x%02x trk=%02d sec=%02d ", unsigned(read.cluster),
                     int(read.track), int(read.first_sector));
  if (read.kind == ChainLink::END) {
    (void)std::fprintf(streams.trace, "secnum=%02x\n", unsigned(EndLinkSectors(read.link)));
  } else {
    (void)std::fprintf(streams.trace, "secnum=08+\n");
  }
  const size_t bytes = size_t(read.data_bytes);
  return bytes == 0 || std::fwrite(read.data, 1, bytes, streams.output) == bytes;
}

// Reads sectors 1..sectors - 1 of the cluster after its first into `buffer`
// at their places: the lookups ReadSectors would make, one sector at a time
// (each answered as ReadSector answers it), so that the sink learns what
// each delivered. With the range at 1..16 the run never reaches the point
// where ReadSectors would wrap to the next track: R 8 or 16 is a cluster's
// last sector.
void ReadRun(D88File& disk, int32_t sectors, uint8_t* buffer, ClusterRead& read) {
  const int32_t trk = read.track;
  for (int32_t i = 1; i < sectors; ++i) {
    const int32_t got =
        track_copy.ReadSector(disk, trk, trk >> 1, trk & 1, read.first_sector + i, SECTOR_SIZE_CODE,
                              buffer + size_t(i) * SECTOR_BYTES, SECTOR_BYTES);
    read.sector_bytes[i] = got;
    if (got < SECTOR_BYTES) {
      return;
    }
    read.run_bytes += SECTOR_BYTES;
  }
}

}  // namespace

bool WalkChain(D88File& disk, int32_t first_cluster, ClusterSink sink, void* context) {
  uint8_t buffer[CLUSTER_BYTES];
  // A link back to a cluster already read would loop for ever.
  bool visited[MAX_CLUSTER + 1] = {};
  int32_t crs = first_cluster;
  track_copy.Forget();
  while (crs >= 1 && crs <= MAX_CLUSTER) {
    // Whatever cannot be read stays zero and is handed on as data.
    std::memset(buffer, 0, sizeof(buffer));
    visited[crs] = true;
    ClusterRead read = {};
    read.cluster = crs;
    read.track = (crs >> 1) + (crs & 1) + 1;
    read.first_sector = (crs & 1) != 0 ? 1 : SECTORS_PER_CLUSTER + 1;
    const int32_t trk = read.track;

    read.first_bytes = track_copy.ReadSector(disk, trk, trk >> 1, trk & 1, read.first_sector,
                                             SECTOR_SIZE_CODE, buffer, SECTOR_BYTES);
    read.sector_bytes[0] = read.first_bytes;
    for (int32_t i = 1; i < SECTORS_PER_CLUSTER; ++i) {
      read.sector_bytes[i] = -1;
    }
    read.link = buffer[LINK_OFFSET];
    int32_t sectors = SECTORS_PER_CLUSTER;
    if ((read.link & END_LINK_MASK) == END_LINK_MASK) {
      read.kind = ChainLink::END;
      // Counts 9..15 name more sectors than a cluster holds.
      const int32_t used = EndLinkSectors(read.link);
      sectors = used < SECTORS_PER_CLUSTER ? used : SECTORS_PER_CLUSTER;
      crs = 0;
    } else if (read.link < 1 || read.link > MAX_CLUSTER) {
      read.kind = ChainLink::OUT_OF_RANGE;
      crs = 0;
    } else if (visited[read.link]) {
      read.kind = ChainLink::BACK_INTO_CHAIN;
      crs = 0;
    } else {
      read.kind = ChainLink::NEXT;
      crs = read.link;
    }

    // An end link counting no sectors gives the file nothing of this cluster.
    if (sectors > 0) {
      read.run_sectors = sectors - 1;
      ReadRun(disk, sectors, buffer, read);
      read.data = buffer + CLUSTER_HEADER_BYTES;
      read.data_bytes = sectors * SECTOR_BYTES - CLUSTER_HEADER_BYTES;
    }
    if (!sink(read, context)) {
      return false;
    }
    // The sink may have used the reader in any way, opened it on another
    // image even.
    track_copy.Forget();
  }
  return true;
}

bool ExtractChain(D88File& disk, int32_t first_cluster, FILE* output, FILE* trace) {
  ExtractStreams streams = {output, trace};
  return WalkChain(disk, first_cluster, WriteAndTrace, &streams);
}
