// Today's file-system layer, seen through the types that both FsVolume
// layouts share, for fs_volume_1_2_0_test.cpp: that file sees 1.2.0's
// FsVolume, and so must not see today's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs_types.h"

namespace d88test {

struct TodayFile {
  FsFile entry;
  std::string path;            // FormatFsPath's
  std::vector<uint8_t> bytes;  // a whole read's, into a buffer of 1 MiB
  FsReadResult read;
};

struct TodayListing {
  FsKind kind;
  FsLayout layout;
  std::vector<uint16_t> fat;  // fat_entries of them
  int32_t fat_copies_read;
  bool has_boot;
  FsFile boot;
  int32_t deleted_count;
  std::vector<FsFault> faults;
  int32_t faults_dropped;
  std::vector<TodayFile> files;
  int32_t files_dropped;
};

// Detects and lists disk `disk` of the image at `path` with today's layer,
// and reads every file.
TodayListing ListToday(const std::string& path, int32_t disk);

// The size of today's FsVolume.
size_t TodayVolumeSize();

}  // namespace d88test
