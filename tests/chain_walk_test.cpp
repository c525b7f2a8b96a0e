// The chain walk in-process, so that the sanitizer build sees every access
// it makes to its cluster buffer and its table of clusters already read.
#include "chain_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_test.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::GetCluster;
using d88test::SetCluster;
using d88test::SetLink;
using Bytes = std::vector<uint8_t>;

class ChainWalkTest : public ImageTest {
 protected:
  // Walks the chain from `first` on disk 0 of `disk`'s image, writing the
  // file and the trace to files in the test's directory.
  bool Walk(const Disk& disk, int32_t first) {
    OpenAndSelect(BuildImage({disk}));
    FILE* output = std::fopen(dir_.File("output").c_str(), "wb");
    FILE* trace = std::fopen(dir_.File("trace").c_str(), "wb");
    EXPECT_NE(output, nullptr);
    EXPECT_NE(trace, nullptr);
    const bool written =
        output != nullptr && trace != nullptr && ExtractChain(reader_, first, output, trace);
    for (FILE* file : {output, trace}) {
      if (file != nullptr) {
        EXPECT_EQ(std::fclose(file), 0);
      }
    }
    return written;
  }
  Bytes Output() const { return d88test::ReadFile(dir_.File("output")); }
  std::string Trace() const {
    const Bytes bytes = d88test::ReadFile(dir_.File("trace"));
    return std::string(bytes.begin(), bytes.end());
  }
};

Bytes ClusterData(const Disk& disk, std::initializer_list<int> clusters) {
  Bytes all;
  for (int crs : clusters) {
    const Bytes cluster = GetCluster(disk, crs);
    all.insert(all.end(), cluster.begin() + CLUSTER_HEADER_BYTES, cluster.end());
  }
  return all;
}

TEST_F(ChainWalkTest, LastClustersOfTheDisk) {
  // 116 and 115 are the last entries of the table of clusters read; the walk
  // must mark them and refuse the link from 115 back to 116.
  Disk disk = d88test::ClusterDisk();
  SetLink(disk, 114, 116);
  SetLink(disk, 116, 115);
  SetLink(disk, 115, 116);
  ASSERT_TRUE(Walk(disk, 114));
  EXPECT_EQ(Trace(),
            "\tcrs=0x72 trk=58 sec=09 secnum=08+\n"
            "\tcrs=0x74 trk=59 sec=09 secnum=08+\n"
            "\tcrs=0x73 trk=59 sec=01 secnum=08+\n");
  EXPECT_EQ(Output(), ClusterData(disk, {114, 116, 115}));
}

TEST_F(ChainWalkTest, StopsAtTheFirstWriteThatFails) {
  // Unbuffered, so that the first cluster's write is the one that fails:
  // nothing after it is read or traced.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  FILE* trace = std::fopen(dir_.File("trace").c_str(), "wb");
  ASSERT_NE(trace, nullptr);
  OpenAndSelect(BuildImage({d88test::ThreeClusterDisk()}));
  EXPECT_FALSE(ExtractChain(reader_, 55, full, trace));
  (void)std::fclose(full);  // /dev/full: the close fails like the write did
  ASSERT_EQ(std::fclose(trace), 0);
  EXPECT_EQ(Trace(), "\tcrs=0x37 trk=29 sec=01 secnum=08+\n");
}

// The walk reads a cluster's track once for its eight sectors. A sink may
// use the reader in any way between clusters, open it on another image even:
// the next cluster, here 56 on the same track as 55, comes from that image.
struct ReopeningSink {
  D88File* reader;
  std::string other;
  Bytes data;
};

bool ReopenAfterFirst(const ClusterRead& read, void* context) {
  auto& sink = *static_cast<ReopeningSink*>(context);
  sink.data.insert(sink.data.end(), read.data, read.data + read.data_bytes);
  if (read.cluster == 55) {
    EXPECT_TRUE(sink.reader->Open(sink.other.c_str()));
    EXPECT_TRUE(sink.reader->SelectDisk(0));
    sink.reader->SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  }
  return true;
}

TEST_F(ChainWalkTest, ClusterAfterTheSinkReopenedTheReaderIsReadFromTheNewImage) {
  Disk first = d88test::ThreeClusterDisk();
  Disk second = first;
  Bytes other(CLUSTER_BYTES, 0xA5);
  other[1] = 0xF8;  // the same kind of link: the chain ends at 56
  SetCluster(second, 56, other);
  SetLink(first, 56, 0xF8);
  ReopeningSink sink = {&reader_, Write(BuildImage({second}), "second.d88"), {}};
  OpenAndSelect(BuildImage({first}));
  reader_.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  ASSERT_TRUE(WalkChain(reader_, 55, ReopenAfterFirst, &sink));
  Bytes expected = ClusterData(first, {55});
  const Bytes tail = ClusterData(second, {56});
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(sink.data, expected);
}

}  // namespace
