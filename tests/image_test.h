// Shared fixture: images written by the test writer into a temporary
// directory and opened with a D88File.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d88_file.h"
#include "d88_writer.h"
#include "tool_run.h"

class ImageTest : public ::testing::Test {
 protected:
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes)) << path;
    return path;
  }

  // Opens an image and selects its first disk.
  void OpenAndSelect(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(reader_.Open(Write(bytes).c_str()));
    ASSERT_TRUE(reader_.SelectDisk(0));
  }

  d88test::TempDir dir_;
  D88File reader_;
};

using d88test::MakeRecord;

// A disk whose only track is `track`, holding `records`.
inline d88test::Disk OneTrackDisk(int32_t track, std::vector<d88test::Record> records) {
  d88test::Disk disk;
  disk.name = "ONE";
  disk.tracks[track] = std::move(records);
  return disk;
}
