/*
 * Each builder fills d88test::Disk values track by track, alters records or table entries where
 * its case needs it, and has d88test::BuildImage turn them into bytes. TrackOffset and
 * UniformTrackOffset go the other way and locate a track in a finished image, the first from its
 * table, the second by arithmetic alone.
 */
#include "bench_images.h"

#include "d88_file.h"
#include "d88_writer.h"

namespace d88bench {

std::vector<uint8_t> WholeDiskImage() {
  d88test::Disk disk;
  disk.name = "WHOLE DISK";
  for (int32_t track = 0; track < WHOLE_DISK_TRACKS; ++track) {
    disk.tracks[track] = d88test::FormattedTrack(track);
  }
  return d88test::BuildImage({disk});
}

std::vector<uint8_t> FullChainImage(bool padded) {
  d88test::Disk disk = d88test::FullChainDisk();
  disk.name = padded ? "CHAIN PADDED" : "FULL CHAIN";
  if (padded) {
    // Padded only after the links are set: SetLink finds sectors by
    // position.
    for (auto& [track, records] : disk.tracks) {
      std::vector<d88test::Record> extra = d88test::FormattedTrack(track);
      for (d88test::Record& record : extra) {
        record.r = uint8_t(record.r + RECORDS_PER_TRACK);
      }
      records.insert(records.begin(), extra.begin(), extra.end());
    }
  }
  return d88test::BuildImage({disk});
}

std::vector<uint8_t> LongestWalkImage(int32_t junk_length) {
  const d88test::Disk chain = d88test::FullChainDisk();
  std::vector<d88test::Record> run;
  int64_t real_bytes = 0;
  for (int32_t track = CHAIN_FIRST_TRACK; track < CHAIN_FIRST_TRACK + CHAIN_CLUSTERS / 2; ++track) {
    for (d88test::Record record : chain.tracks.at(track)) {
      // A walk ends at index count - 1, so a count of 16 would stop it at the sixteenth record of
      // the shared run.
      record.count = 0xFFFF;
      real_bytes += RECORD_BYTES;
      run.push_back(record);
    }
  }
  // The last real record must still start inside the walk's bound.
  const int64_t junk_record = 16 + int64_t(junk_length);
  // Rounding down keeps junk and real bytes together within the bound, so a lookup has walked at
  // least 272 bytes less than it on reaching the last record.
  const int64_t junk_records = (D88File::MAX_TRACK_WALK_BYTES - real_bytes) / junk_record;
  d88test::Record junk;
  junk.c = 0xEE;
  junk.count = 0xFFFF;
  junk.data.assign(size_t(junk_length), 0xE5);
  run.insert(run.begin(), size_t(junk_records), junk);

  d88test::Disk disk;
  disk.name = "LONGEST WALK";
  disk.tracks[CHAIN_FIRST_TRACK] = run;
  // The run starts right after the disk header, being the only track with records; the other
  // cluster tracks' entries are pointed there by hand.
  for (int32_t track = CHAIN_FIRST_TRACK + 1; track < CHAIN_FIRST_TRACK + CHAIN_CLUSTERS / 2;
       ++track) {
    disk.track_offsets[track] = D88File::DISK_HEADER_SIZE;
  }
  return d88test::BuildImage({disk});
}

std::vector<uint8_t> ManyDisksImage() {
  std::vector<d88test::Disk> disks(size_t(MANY_DISKS), d88test::ClusterDisk());
  return d88test::BuildImage(disks);
}

int64_t TrackOffset(const std::vector<uint8_t>& image, int32_t track) {
  // Entries are 4 little-endian bytes from 0x20 on: track 2 is read at 0x28.
  const size_t at = 0x20 + 4 * size_t(track);
  return int64_t(image[at]) | int64_t(image[at + 1]) << 8 | int64_t(image[at + 2]) << 16 |
         int64_t(image[at + 3]) << 24;
}

int64_t UniformTrackOffset(int32_t track) {
  // Track 2 starts at 688 + 2 * 16 * 272 = 9392.
  return 0x2B0 + int64_t(track) * RECORDS_PER_TRACK * RECORD_BYTES;
}

std::vector<uint8_t> MendImage(int32_t disks, bool faulty) {
  std::vector<d88test::Disk> all;
  for (int32_t i = 0; i < disks; ++i) {
    d88test::Disk disk;
    disk.name = faulty ? "TO MEND" : "SOUND";
    for (int32_t track = 0; track < MEND_TRACKS; ++track) {
      std::vector<d88test::Record> records;
      for (int32_t r = 1; r <= MEND_RECORDS; ++r) {
        // Track 5 becomes C 2, H 1. The stride of 32 exceeds the 24 records, so within a disk no
        // two records share the last argument.
        records.push_back(d88test::MakeRecord(track >> 1, track & 1, r, 1, SECTOR_BYTES,
                                              i * MEND_TRACKS * MEND_RECORDS + track * 32 + r));
      }
      if (faulty) {
        // ReadSector gives up at a count of 0: it finds R 1..4 here, but none of R 5..24.
        records[4].count = 0;
      }
      disk.tracks[track] = records;
    }
    all.push_back(disk);
  }
  return d88test::BuildImage(all);
}

}  // namespace d88bench
