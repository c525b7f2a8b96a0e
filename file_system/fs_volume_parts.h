// Inside the file-system layer: what the functions of 1.2.0's FsVolume
// (fs_volume_1_2_0.cpp) share with today's. That file defines the old
// layout under its old name, so it must not see today's FsVolume (two types
// of one name); it reaches today's functions through one volume of today's
// layout held in static storage (fs_volume_held.cpp), by the parts both
// layouts hold. Not installed.
#pragma once

#include <cstdint>
#include <cstring>

#include "d88_file.h"
#include "fs_types.h"

// What a volume holds in both layouts, in the order both keep it: all but
// the label, the free bytes (today's only) and the file table.
struct FsVolumeHead {
  FsKind kind;
  FsLayout layout;
  uint16_t fat[FS_MAX_CLUSTERS];
  int32_t fat_entries;
  int32_t fat_copies_read;
  bool has_boot;
  FsFile boot;
  int32_t deleted_count;
  FsFault faults[FS_VOLUME_FAULTS];
  int32_t fault_count;
  int32_t faults_dropped;
};

// Copies the head's fields from one volume (of either layout, or a head)
// to another.
template <typename From, typename To>
void CopyVolumeHead(const From& from, To& to) {
  static_assert(sizeof to.fat == sizeof from.fat, "one FAT in both layouts");
  static_assert(sizeof to.faults == sizeof from.faults, "one fault table in both layouts");
  to.kind = from.kind;
  to.layout = from.layout;
  std::memcpy(to.fat, from.fat, sizeof to.fat);
  to.fat_entries = from.fat_entries;
  to.fat_copies_read = from.fat_copies_read;
  to.has_boot = from.has_boot;
  to.boot = from.boot;
  to.deleted_count = from.deleted_count;
  std::memcpy(to.faults, from.faults, sizeof to.faults);
  to.fault_count = from.fault_count;
  to.faults_dropped = from.faults_dropped;
}

// The held volume's file table, as its last listing left it.
struct FsFileTable {
  const FsFile* files;
  int32_t count;
  int32_t dropped;  // entries past a bound, not listed
};

// DetectFileSystem on the held volume; its head is copied to `head`.
FsKind DetectHeldVolume(D88File& file, FsVolumeHead& head);
// ListFileSystem on the held volume, its head set from `head` first and
// copied back to it after.
void ListHeldVolume(D88File& file, FsVolumeHead& head);
FsFileTable HeldVolumeFiles();
// ReadFsFile and ReadFsFileToBuffer on the held volume, its head set from
// `head` first (a read needs no file table: `entry` is the caller's).
FsReadResult ReadHeldVolume(D88File& file, const FsVolumeHead& head, const FsFile& entry,
                            int64_t limit, FsWriteFunction write, void* context);
FsReadResult ReadHeldVolumeToBuffer(D88File& file, const FsVolumeHead& head, const FsFile& entry,
                                    int64_t limit, uint8_t* buffer, int32_t size);

// FormatFsPath over a table of files of which `count` are listed
// (file_system.cpp).
int32_t FormatFilePath(const FsFile* files, int32_t count, int32_t index, char* out, int32_t size);
