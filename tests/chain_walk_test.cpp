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

}  // namespace
