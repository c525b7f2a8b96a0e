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

// An anonymous file read back whole after the walk.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() {
    if (file_ != nullptr) {
      (void)std::fclose(file_);  // a scratch file: nothing in it is kept
    }
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  FILE* get() const { return file_; }
  Bytes Contents() const {
    Bytes bytes;
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      return bytes;
    }
    uint8_t chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file_)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
  }
  std::string Text() const {
    const Bytes bytes = Contents();
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  FILE* file_;
};

class ChainWalkTest : public ImageTest {
 protected:
  // Walks the chain from `first` on disk 0 of `disk`'s image.
  bool Walk(const Disk& disk, int32_t first) {
    EXPECT_NE(output_.get(), nullptr);
    EXPECT_NE(trace_.get(), nullptr);
    OpenAndSelect(BuildImage({disk}));
    return ExtractChain(reader_, first, output_.get(), trace_.get());
  }

  Capture output_;
  Capture trace_;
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
  EXPECT_EQ(trace_.Text(),
            "\tcrs=0x72 trk=58 sec=09 secnum=08+\n"
            "\tcrs=0x74 trk=59 sec=09 secnum=08+\n"
            "\tcrs=0x73 trk=59 sec=01 secnum=08+\n");
  EXPECT_EQ(output_.Contents(), ClusterData(disk, {114, 116, 115}));
}

TEST_F(ChainWalkTest, StopsAtTheFirstWriteThatFails) {
  // Unbuffered, so that the first cluster's write is the one that fails:
  // nothing after it is read or traced.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  OpenAndSelect(BuildImage({d88test::ThreeClusterDisk()}));
  EXPECT_FALSE(ExtractChain(reader_, 55, full, trace_.get()));
  (void)std::fclose(full);  // /dev/full: the close fails like the write did
  EXPECT_EQ(trace_.Text(), "\tcrs=0x37 trk=29 sec=01 secnum=08+\n");
}

}  // namespace
