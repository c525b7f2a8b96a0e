/*
 * Lists one disk and copies the result out of the static volume into a TodayListing. Detection,
 * listing and then the file reads share that volume and one reader, so calls must not overlap, but
 * a listing returned earlier outlives the next call.
 */
#include "fs_volume_today.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d88_file.h"
#include "file_system.h"

namespace d88test {

namespace {

FsVolume volume;  // large: static
D88File reader;

}  // namespace

TodayListing ListToday(const std::string& path, int32_t disk) {
  TodayListing listing = {};
  // EXPECT, not ASSERT, since ASSERT's bare return cannot compile in a function that returns a
  // value; a failure is recorded and the run goes on.
  EXPECT_TRUE(reader.Open(path.c_str())) << path;
  EXPECT_TRUE(reader.SelectDisk(disk)) << path;
  listing.kind = DetectFileSystem(reader, volume);
  ListFileSystem(reader, volume);
  listing.layout = volume.layout;
  listing.fat.assign(volume.fat, volume.fat + volume.fat_entries);
  listing.fat_copies_read = volume.fat_copies_read;
  listing.has_boot = volume.has_boot;
  listing.boot = volume.boot;
  listing.deleted_count = volume.deleted_count;
  listing.faults.assign(volume.faults, volume.faults + volume.fault_count);
  listing.faults_dropped = volume.faults_dropped;
  listing.files_dropped = volume.files_dropped;
  static uint8_t buffer[1 << 20];
  for (int32_t i = 0; i < volume.file_count; ++i) {
    TodayFile file = {};
    file.entry = volume.files[i];
    char out[FS_MAX_PATH_SIZE];
    EXPECT_GE(FormatFsPath(volume, i, out, int32_t(sizeof out)), 0);
    file.path = out;
    file.read =
        ReadFsFileToBuffer(reader, volume, volume.files[i], -1, buffer, int32_t(sizeof buffer));
    // Copied now, because the next file's read reuses the buffer.
    file.bytes.assign(buffer, buffer + file.read.bytes);
    listing.files.push_back(file);
  }
  return listing;
}

size_t TodayVolumeSize() {
  // Taken here, where FsVolume is today's; the test checks that its guarded volume is at least
  // this large.
  return sizeof(FsVolume);
}

}  // namespace d88test
