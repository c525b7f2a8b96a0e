// The mend, in-process, held to its contract over one fixture per case:
//   1. every read of a track that finds data in a record of the track's own
//      room finds the same bytes in the output, on that track or on the one
//      the record's C and H give, whose reads reach it too;
//   2. every orphan the check counts is in the output, where a read of the
//      track its C and H give finds it, or is logged as an orphan;
//   3. the output checks with no error unless the mend left one, and shows
//      exactly the faults the mend logs as left;
//   4. a second mend changes nothing, and leaves what the first left;
//   5. the output is never larger than the image, but for the zeros that
//      complete a record cut by the file's end and the 16 bytes a 160-entry
//      table grows by.
// Besides: d88extract cuts the same PROG (or, after a recovery, data where it
// had zeros), and the rows' own expectations.
#include "image_mend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chain_walk.h"
#include "d88_file.h"
#include "disk_report.h"
#include "fs_images.h"
#include "image_test.h"
#include "little_endian.h"
#include "odd_images.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Pattern;
using d88test::Record;
using Bytes = std::vector<uint8_t>;

constexpr int32_t HEADER = D88File::DISK_HEADER_SIZE;
constexpr int32_t RECORD = 16 + 256;          // a formatted record: header and data
constexpr int32_t TRACK_BYTES = 16 * RECORD;  // a FormattedTrack in the file
constexpr int32_t MAX_LISTING = MAX_TRACK_RECORDS + 1;

// The checks' reports: large, so static.
Report checked;
Report image_report;

struct Logged {
  MendAction action;
  MendWhat what;
  FaultCode code;
  int32_t disk;
  int32_t track;
  int64_t offset;
  int32_t sectors;
  int64_t before;
  int64_t after;
  int64_t bytes;
  std::string detail;
};

void Collect(const MendEntry& entry, void* context) {
  char detail[512];
  static_cast<std::vector<Logged>*>(context)->push_back(
      {entry.action, entry.what, entry.code, entry.disk, entry.track, entry.offset, entry.sectors,
       entry.before, entry.after, entry.bytes,
       FormatMendDetail(entry, detail, sizeof(detail), false)});
}

struct Mended {
  MendResult result = {};
  std::vector<Logged> log;
  Bytes bytes;
};

Mended Mend(const std::string& in, const std::string& out, const MendOptions& options = {}) {
  Mended mended;
  FILE* file = std::fopen(out.c_str(), "wb");
  EXPECT_NE(file, nullptr) << out;
  if (file == nullptr) {
    return mended;
  }
  mended.result = MendImage(in.c_str(), file, options, Collect, &mended.log);
  EXPECT_EQ(std::fclose(file), 0);
  mended.bytes = d88test::ReadFile(out);
  return mended;
}

bool Logs(const Mended& mended, MendAction action, FaultCode code) {
  return std::any_of(mended.log.begin(), mended.log.end(), [&](const Logged& entry) {
    return entry.action == action && entry.code == code;
  });
}

std::string LogText(const Mended& mended) {
  std::string text;
  for (const Logged& entry : mended.log) {
    text += std::string(MendActionName(entry.action)) + " " + FaultName(entry.code) + " track " +
            std::to_string(entry.track) + ": " + entry.detail + "\n";
  }
  return text;
}

// A lookup: a track and an ID.
struct Lookup {
  int32_t track;
  int32_t c, h, r, n;
};

Bytes Find(D88File& reader, const Lookup& lookup) {
  Bytes data(65535);
  const int32_t got = reader.ReadSector(lookup.track, lookup.c, lookup.h, lookup.r, lookup.n,
                                        data.data(), int32_t(data.size()));
  data.resize(size_t(got));
  return data;
}

bool StartsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// PROG and the trace d88extract makes of an image.
std::pair<Bytes, std::string> Extract(const std::string& path, const std::string& dir) {
  D88File reader;
  EXPECT_TRUE(reader.Open(path.c_str()));
  reader.SelectDisk(0);
  reader.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  const std::string prog_path = dir + "/PROG";
  const std::string trace_path = dir + "/trace";
  FILE* prog = std::fopen(prog_path.c_str(), "wb");
  FILE* trace = std::fopen(trace_path.c_str(), "wb");
  EXPECT_TRUE(prog != nullptr && trace != nullptr);
  if (prog == nullptr || trace == nullptr) {
    return {};
  }
  EXPECT_TRUE(ExtractChain(reader, PROG_FIRST_CLUSTER, prog, trace));
  EXPECT_EQ(std::fclose(prog), 0);
  EXPECT_EQ(std::fclose(trace), 0);
  const Bytes text = d88test::ReadFile(trace_path);
  return {d88test::ReadFile(prog_path), std::string(text.begin(), text.end())};
}

// The disk offset of track `t` of a ClusterDisk laid out by the test writer.
int32_t TrackAt(int32_t t) {
  return HEADER + t * TRACK_BYTES;
}

// A record of 16 zero bytes: what a track left blank reads as.
Record ZeroRecord() {
  Record record;
  record.c = 0;
  record.h = 0;
  record.r = 0;
  record.n = 0;
  record.count = 0;
  return record;
}

// The FM Towns 2HD disk of the tests: 77 cylinders, 2 heads, 8 records of
// 1024 bytes a track, a FAT12 volume behind an "IPL4" boot record.
Disk TownsDisk() {
  d88test::Fat12Volume volume(d88test::Geometry1232K());
  volume.WriteBootSector({'I', 'P', 'L', '4'});
  return volume.ToDisk("TOWNS");
}

std::vector<uint8_t> Data(int32_t track, int32_t r) {
  return d88test::ThreeClusterDisk().tracks[track][size_t(r - 1)].data;
}

struct MendCase {
  const char* label;
  std::function<Bytes()> build;
  // What the log must hold.
  std::vector<std::pair<MendAction, FaultCode>> logged;
  bool same_bytes = false;          // nothing to mend: the output is the input
  std::function<Bytes()> expected;  // when set, the output's every byte
  MendOptions options = {};
  int32_t disks = 1;  // disks written
  // A recovery gives PROG data where it had zeros.
  bool prog_recovered = false;
  // Lookups that found nothing and must find these bytes now.
  std::vector<std::pair<Lookup, Bytes>> recovered;
  // Tracks of the output's disk 0 and the records each must hold.
  std::vector<std::pair<int32_t, int32_t>> track_records;
  // Records not written, by their IDs' R, as the log names them.
  int64_t orphans = 0;
  // Every this many records of a track are looked up (a track of tens of
  // thousands of records would cost a walk for each).
  int32_t lookup_step = 1;
};

void PrintTo(const MendCase& row, std::ostream* out) {
  *out << row.label;
}

MendCase Row(const char* label, std::function<Bytes()> build,
             std::vector<std::pair<MendAction, FaultCode>> logged, bool same_bytes = false) {
  MendCase row;
  row.label = label;
  row.build = std::move(build);
  row.logged = std::move(logged);
  row.same_bytes = same_bytes;
  return row;
}

std::vector<MendCase> MendCases() {
  std::vector<MendCase> rows;
  rows.push_back(Row(
      "sound", [] { return BuildImage({d88test::ThreeClusterDisk()}); }, {}, true));

  rows.push_back(Row(
      "only faults that are left",
      [] {
        Disk disk = d88test::ThreeClusterDisk();
        disk.media_type = 0x77;
        disk.write_protect = 0x10;
        std::vector<Record>& track = disk.tracks[40];
        track[0].status = 0xB0;
        track[1].deleted = 0x10;
        track[2].density = 0x40;
        track[3].data.resize(100);
        track[4].c = 5;
        track[6] = track[5];
        track[6].data[0] ^= 0xFF;  // the same ID, other data
        return BuildImage({disk});
      },
      {{MendAction::LEFT, FaultCode::FDC_STATUS},
       {MendAction::LEFT, FaultCode::DELETED_DATA},
       {MendAction::LEFT, FaultCode::SINGLE_DENSITY},
       {MendAction::LEFT, FaultCode::LENGTH_NOT_NOMINAL},
       {MendAction::LEFT, FaultCode::ID_OFF_TRACK},
       {MendAction::LEFT, FaultCode::DUPLICATE_ID},
       {MendAction::LEFT, FaultCode::WRITE_PROTECTED},
       {MendAction::LEFT, FaultCode::UNKNOWN_MEDIA}},
      true));

  // The faults that are left, on a disk laid out anew: the mend finds them
  // in the records it writes, as the check finds them in the output.
  MendCase left_laid_out = Row("faults that are left, on a disk laid out anew",
                               [] {
                                 Disk disk = d88test::ThreeClusterDisk();
                                 std::vector<Record>& track = disk.tracks[40];
                                 for (int32_t k = 0; k < 6; ++k) {
                                   track[size_t(k)].status = k < 3 ? 0xB0 : 0xE0;
                                 }
                                 track[6].density = 0x01;
                                 track[7].density = 0x40;
                                 track[8].c = 7;
                                 track[9].c = 7;
                                 track[11] = track[10];
                                 track[11].data[0] ^= 0xFF;
                                 disk.tracks[41][3].count = 0;  // to be laid out
                                 return BuildImage({disk});
                               },
                               {{MendAction::LEFT, FaultCode::FDC_STATUS},
                                {MendAction::LEFT, FaultCode::UNKNOWN_DENSITY},
                                {MendAction::LEFT, FaultCode::SINGLE_DENSITY},
                                {MendAction::LEFT, FaultCode::ID_OFF_TRACK},
                                {MendAction::LEFT, FaultCode::DUPLICATE_ID},
                                {MendAction::MENDED, FaultCode::RECORD_COUNT_ZERO}});
  left_laid_out.track_records = {{40, 16}, {41, 16}};
  rows.push_back(left_laid_out);

  // Bytes after the last disk hold no disk: dropped.
  MendCase trailing = Row("other trailing bytes",
                          [] {
                            Bytes image = BuildImage({d88test::ThreeClusterDisk()});
                            for (const char c : std::string("README")) {
                              image.push_back(uint8_t(c));
                            }
                            return image;
                          },
                          {{MendAction::MENDED, FaultCode::TRAILING_BYTES}});
  trailing.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(trailing);

  MendCase padding = Row("padding after the last disk",
                         [] {
                           Bytes image = BuildImage({d88test::ThreeClusterDisk()});
                           image.insert(image.end(), 300, 0x1A);
                           image.insert(image.end(), 40, 0x00);
                           return image;
                         },
                         {{MendAction::MENDED, FaultCode::TRAILING_BYTES}});
  padding.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(padding);

  // 4,096 zero bytes appended once read as a second, empty disk; 1,000
  // random bytes as a junk disk with scores of mends.
  MendCase zeros = Row("4,096 zero bytes after the last disk",
                       [] {
                         Bytes image = BuildImage({d88test::ThreeClusterDisk()});
                         image.resize(image.size() + 4096, 0);
                         return image;
                       },
                       {{MendAction::MENDED, FaultCode::TRAILING_BYTES}});
  zeros.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(zeros);

  MendCase junk = Row("1,000 random bytes after the last disk",
                      [] {
                        Bytes image = BuildImage({d88test::ThreeClusterDisk()});
                        for (uint32_t k = 0, x = 777; k < 1000; ++k) {
                          x = x * 1103515245U + 12345U;
                          image.push_back(uint8_t(x >> 24));
                        }
                        return image;
                      },
                      {{MendAction::MENDED, FaultCode::TRAILING_BYTES}});
  junk.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(junk);

  rows.push_back(Row("count-mismatch",
                     [] {
                       Disk disk = d88test::ThreeClusterDisk();
                       disk.tracks[29][3].count = 15;
                       return BuildImage({disk});
                     },
                     {{MendAction::MENDED, FaultCode::COUNT_MISMATCH}}));

  MendCase zero = Row("record-count-zero",
                      [] {
                        Disk disk = d88test::ThreeClusterDisk();
                        disk.tracks[29][4].count = 0;
                        return BuildImage({disk});
                      },
                      {{MendAction::MENDED, FaultCode::RECORD_COUNT_ZERO},
                       {MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  zero.prog_recovered = true;
  for (int32_t r = 5; r <= 16; ++r) {
    zero.recovered.push_back({{29, 14, 1, r, 1}, Data(29, r)});
  }
  zero.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(zero);

  // A record whose count says 4 ends the walk: R5-R16 lie after it, whole.
  MendCase four = Row("a count of 4 on a track of 16",
                      [] {
                        Disk disk = d88test::ThreeClusterDisk();
                        for (Record& record : disk.tracks[29]) {
                          record.count = 4;
                        }
                        return BuildImage({disk});
                      },
                      {{MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  four.prog_recovered = true;
  four.track_records = {{29, 16}};
  for (int32_t r = 5; r <= 16; ++r) {
    four.recovered.push_back({{29, 14, 1, r, 1}, Data(29, r)});
  }
  four.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(four);

  // Every count 15: each track's R16 lies after its walk's end.
  MendCase fifteen = Row("every count 15 on tracks of 16",
                         [] {
                           Disk disk = d88test::ThreeClusterDisk();
                           for (auto& [track, records] : disk.tracks) {
                             for (Record& record : records) {
                               record.count = 15;
                             }
                           }
                           return BuildImage({disk});
                         },
                         {{MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  fifteen.prog_recovered = true;
  fifteen.track_records = {{0, 16}, {29, 16}, {59, 16}};
  fifteen.recovered.push_back({{29, 14, 1, 16, 1}, Data(29, 16)});
  fifteen.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(fifteen);

  // The records after the count of 0 run on into where track 30 starts:
  // only those before it are track 29's to recover; the rest are track 30's.
  MendCase zero_next = Row("record-count-zero, the next track starting among the records after it",
                           [] {
                             Disk disk = d88test::ThreeClusterDisk();
                             disk.tracks[29][4].count = 0;
                             disk.track_offsets[30] = TrackAt(29) + 10 * RECORD;
                             return BuildImage({disk});
                           },
                           {{MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  zero_next.prog_recovered = true;
  zero_next.track_records = {{29, 10}};
  for (int32_t r = 5; r <= 10; ++r) {
    zero_next.recovered.push_back({{29, 14, 1, r, 1}, Data(29, r)});
  }
  rows.push_back(zero_next);

  // A track written in part: after the record stating 0, headers of zeros,
  // which are no records and are not recovered.
  MendCase zero_blank = Row("record-count-zero before zero bytes",
                            [] {
                              Disk disk = d88test::ThreeClusterDisk();
                              std::vector<Record>& track = disk.tracks[29];
                              track.resize(6);
                              track[5].count = 0;
                              for (int32_t k = 0; k < 40; ++k) {
                                track.push_back(ZeroRecord());
                              }
                              return BuildImage({disk});
                            },
                            {{MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  zero_blank.prog_recovered = true;
  zero_blank.track_records = {{29, 6}};
  zero_blank.recovered.push_back({{29, 14, 1, 6, 1}, Data(29, 6)});
  rows.push_back(zero_blank);

  // Bit 24 of track 40's entry flipped: no read finds it, and its records
  // lie between tracks 39 and 41; it is made again, with all 16.
  MendCase bit24 = Row("an entry past the disk (bit 24 flipped)",
                       [] {
                         Disk disk = d88test::ThreeClusterDisk();
                         disk.track_offsets[40] = TrackAt(40) | (1 << 24);
                         return BuildImage({disk});
                       },
                       {{MendAction::RECOVERED, FaultCode::ORPHAN_RECORD},
                        {MendAction::MENDED, FaultCode::TRACK_PAST_DISK}});
  bit24.track_records = {{40, 16}};
  for (int32_t r = 1; r <= 16; ++r) {
    bit24.recovered.push_back({{40, 20, 0, r, 1}, Data(40, r)});
  }
  bit24.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(bit24);

  // Track 3's entry points at track 2's record 8, as a flipped bit may:
  // R9-R16 there are track 2's by their C and H, which it reads too; track
  // 3's own records, which no read reaches, are its own again.
  MendCase into = Row("an entry pointing into another track's records",
                      [] {
                        Disk disk = d88test::ThreeClusterDisk();
                        disk.track_offsets[3] = TrackAt(2) + 8 * RECORD;
                        return BuildImage({disk});
                      },
                      {{MendAction::MENDED, FaultCode::TRACK_OVERLAP},
                       {MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  into.track_records = {{2, 16}, {3, 16}};
  into.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(into);

  // Bit 14 of track 40's entry set: it points 16,384 bytes on, into track
  // 43's data, where it reads junk. Track 40's records are orphans, its
  // own again; track 43 keeps every one of its own.
  MendCase bit14 = Row("an entry pointing into another track's data (bit 14 flipped)",
                       [] {
                         Disk disk = d88test::ThreeClusterDisk();
                         disk.track_offsets[40] = TrackAt(40) + 16384;
                         return BuildImage({disk});
                       },
                       {{MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  bit14.track_records = {{43, 16}, {41, 16}};
  for (int32_t r = 1; r <= 16; ++r) {
    bit14.recovered.push_back({{40, 20, 0, r, 1}, Data(40, r)});
  }
  rows.push_back(bit14);

  // Two entries at one start: the records fit track 3 by C and H; entry 5
  // points into them, and track 5's own records, which no read reaches,
  // are its own again.
  MendCase twice = Row("two entries at one start",
                       [] {
                         Disk disk = d88test::ThreeClusterDisk();
                         disk.track_offsets[5] = TrackAt(3);
                         return BuildImage({disk});
                       },
                       {{MendAction::MENDED, FaultCode::ID_OFF_TRACK},
                        {MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  twice.track_records = {{3, 16}, {5, 16}};
  twice.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(twice);

  // The count of track 44's last record set to 17: its walk reads on
  // through tracks 45-59, whose records stay theirs. No copies: the same
  // bytes as before the bit flipped.
  MendCase seventeen = Row("a last count of 17",
                           [] {
                             Disk disk = d88test::ThreeClusterDisk();
                             disk.tracks[44][15].count = 17;
                             return BuildImage({disk});
                           },
                           {{MendAction::MENDED, FaultCode::COUNT_MISMATCH},
                            {MendAction::MENDED, FaultCode::TRACK_OVERLAP}});
  seventeen.track_records = {{44, 16}, {45, 16}};
  seventeen.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(seventeen);

  MendCase every_last = Row("every last count one more",
                            [] {
                              Disk disk = d88test::ThreeClusterDisk();
                              for (auto& [track, records] : disk.tracks) {
                                records.back().count = 17;
                              }
                              return BuildImage({disk});
                            },
                            {{MendAction::MENDED, FaultCode::COUNT_MISMATCH}});
  every_last.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(every_last);

  // Record 1 says it holds 300 bytes: 44 of them are track 1's, which
  // keeps them. Track 0's record keeps the 256 of its own room.
  MendCase overlap =
      Row("track-overlap",
          [] {
            Disk disk;
            disk.tracks[0] = {MakeRecord(0, 0, 1, 1, 256, 1), MakeRecord(0, 0, 2, 1, 256, 2)};
            disk.tracks[0][1].length_field = 300;
            disk.tracks[1] = {MakeRecord(0, 1, 1, 1, 256, 3)};
            return BuildImage({disk});
          },
          {{MendAction::MENDED, FaultCode::TRACK_OVERLAP}});
  overlap.expected = [] {
    Disk disk;
    disk.tracks[0] = {MakeRecord(0, 0, 1, 1, 256, 1), MakeRecord(0, 0, 2, 1, 256, 2)};
    disk.tracks[1] = {MakeRecord(0, 1, 1, 1, 256, 3)};
    return BuildImage({disk});
  };
  rows.push_back(overlap);

  MendCase bound = Row("track-walk-bound",
                       [] {
                         // Records of 40 bytes that no count ends: the walk's bound
                         // of 1 MiB ends it after 26,215 of them.
                         Disk disk;
                         disk.name = "BOUND";
                         std::vector<Record> records;
                         for (int32_t k = 0; k < 26300; ++k) {
                           Record record = MakeRecord(k >> 8, 0, k & 0xFF, 0, 24, k);
                           record.count = 60000;
                           records.push_back(record);
                         }
                         disk.tracks[0] = records;
                         return BuildImage({disk});
                       },
                       {{MendAction::MENDED, FaultCode::TRACK_WALK_BOUND}});
  bound.lookup_step = 509;
  rows.push_back(bound);

  // 65,536 records of no data fill a walk's 1 MiB: one more than a count
  // can state. The last gives a lookup nothing either way.
  MendCase count_limit = Row("a walk of 65,536 empty records",
                             [] {
                               Disk disk;
                               disk.name = "EMPTY";
                               std::vector<Record> records;
                               for (int32_t k = 0; k < 65536; ++k) {
                                 Record record = MakeRecord(k >> 8, 0, k & 0xFF, 0, 0);
                                 record.count = k == 0 ? 2 : 1;  // no position ends the walk
                                 records.push_back(record);
                               }
                               disk.tracks[0] = records;
                               return BuildImage({disk});
                             },
                             {{MendAction::MENDED, FaultCode::TRACK_WALK_BOUND}});
  count_limit.lookup_step = 509;
  rows.push_back(count_limit);

  MendCase big_endian = Row("count-big-endian",
                            [] {
                              Disk disk = d88test::ThreeClusterDisk();
                              for (Record& record : disk.tracks[5]) {
                                record.count = 0x1000;
                              }
                              return BuildImage({disk});
                            },
                            {{MendAction::MENDED, FaultCode::COUNT_BIG_ENDIAN}});
  big_endian.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(big_endian);

  // 0x0100 read low byte first is 1, yet 16 records lie before the next
  // track: those are the track's own, and stay.
  MendCase big_endian_one = Row("count-big-endian of 256 on a track of 16",
                                [] {
                                  Disk disk = d88test::ThreeClusterDisk();
                                  for (Record& record : disk.tracks[29]) {
                                    record.count = 0x0100;
                                  }
                                  return BuildImage({disk});
                                },
                                {{MendAction::MENDED, FaultCode::COUNT_BIG_ENDIAN}});
  big_endian_one.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(big_endian_one);

  // Every count of the FM Towns 2HD disk written high byte first: each
  // walk runs on to the 1 MiB bound through the tracks after it. The
  // budget is not reached, and every track gets its own 8 records back.
  MendCase towns = Row("every count of an FM Towns 2HD disk high byte first",
                       [] {
                         Disk disk = TownsDisk();
                         for (auto& [track, records] : disk.tracks) {
                           for (Record& record : records) {
                             record.count = 0x0800;
                           }
                         }
                         return BuildImage({disk});
                       },
                       {{MendAction::MENDED, FaultCode::COUNT_BIG_ENDIAN}});
  towns.track_records = {{0, 8}, {77, 8}, {153, 8}};
  towns.expected = [] { return BuildImage({TownsDisk()}); };
  towns.lookup_step = 7;
  rows.push_back(towns);

  rows.push_back(Row("duplicate-record",
                     [] {
                       Disk disk = d88test::ThreeClusterDisk();
                       std::vector<Record>& track = disk.tracks[31];
                       track.insert(track.begin() + 6, track[5]);
                       return BuildImage({disk});
                     },
                     {{MendAction::MENDED, FaultCode::DUPLICATE_RECORD}}));

  rows.push_back(Row("track-unformatted, on a disk laid out anew",
                     [] {
                       Disk disk = d88test::ThreeClusterDisk();
                       for (int32_t t = 80; t < 84; ++t) {
                         disk.tracks[t] = std::vector<Record>(100, ZeroRecord());
                       }
                       disk.tracks[2][0].count = 3;
                       return BuildImage({disk});
                     },
                     {{MendAction::LEFT, FaultCode::TRACK_UNFORMATTED},
                      {MendAction::MENDED, FaultCode::COUNT_MISMATCH}}));

  MendCase table_160 = Row("track-table-160",
                           [] {
                             // An older writer's header: 160 entries, 672 bytes.
                             return d88test::Table160Image(d88test::ThreeClusterDisk());
                           },
                           {{MendAction::MENDED, FaultCode::TRACK_TABLE_160}});
  table_160.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(table_160);

  MendCase size_zero = Row("disk-size-zero",
                           [] {
                             Disk disk = d88test::ThreeClusterDisk();
                             disk.size_field = 0;
                             return BuildImage({disk});
                           },
                           {{MendAction::MENDED, FaultCode::DISK_SIZE_ZERO},
                            {MendAction::RECOVERED, FaultCode::TRACK_PAST_DISK}});
  size_zero.prog_recovered = true;
  size_zero.recovered.push_back({{29, 14, 1, 1, 1}, Data(29, 1)});
  size_zero.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(size_zero);

  MendCase size_small = Row("a size too small for the last track",
                            [] {
                              Disk disk = d88test::ThreeClusterDisk();
                              disk.tracks[70] = {MakeRecord(35, 0, 1, 0, 128, 70)};
                              // The size stops a byte short of track 70's start.
                              disk.size_field = int32_t(BuildImage({disk}).size()) - (16 + 128) - 1;
                              return BuildImage({disk});
                            },
                            {{MendAction::MENDED, FaultCode::TRAILING_BYTES},
                             {MendAction::RECOVERED, FaultCode::TRACK_PAST_DISK}});
  size_small.recovered.push_back({{70, 35, 0, 1, 0}, Pattern(70, 128)});
  rows.push_back(size_small);

  // The most common damage: a size field too small, so that the scan read a
  // second "disk" from the first one's sector data. That is no disk; the
  // disk comes back whole, exactly as it was written.
  MendCase inside = Row("a size too small, the next disk read from inside a record",
                        [] {
                          Disk disk = d88test::ThreeClusterDisk();
                          disk.size_field = TrackAt(29) + 5 * RECORD + 100;
                          return BuildImage({disk});
                        },
                        {{MendAction::MENDED, FaultCode::RECORD_PAST_DISK},
                         {MendAction::RECOVERED, FaultCode::TRACK_PAST_DISK}});
  inside.prog_recovered = true;
  inside.recovered.push_back({{30, 15, 0, 1, 1}, Data(30, 1)});
  inside.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(inside);

  // The file ends 100 bytes into the data of track 40's record 3: R3 keeps
  // them, with 156 zeros after, and reads as a data CRC error.
  MendCase cut = Row("record-cut and disk-past-end",
                     [] {
                       Bytes image = BuildImage({d88test::ThreeClusterDisk()});
                       image.resize(size_t(TrackAt(40)) + size_t(2 * RECORD + 16 + 100));
                       return image;
                     },
                     {{MendAction::MENDED, FaultCode::RECORD_CUT},
                      {MendAction::MENDED, FaultCode::DISK_PAST_END},
                      {MendAction::LEFT, FaultCode::FDC_STATUS}});
  cut.expected = [] {
    Disk disk = d88test::ThreeClusterDisk();
    for (int32_t t = 41; t < 60; ++t) {
      disk.tracks.erase(t);
    }
    std::vector<Record>& track = disk.tracks[40];
    track.resize(3);
    std::fill(track[2].data.begin() + 100, track[2].data.end(), uint8_t(0));
    track[2].status = 0xB0;
    return BuildImage({disk});
  };
  rows.push_back(cut);

  rows.push_back(Row("track-in-header and track-offset-negative",
                     [] {
                       Disk disk = d88test::ThreeClusterDisk();
                       disk.track_offsets[100] = 0x30;
                       disk.track_offsets[101] = -5;
                       return BuildImage({disk});
                     },
                     {{MendAction::MENDED, FaultCode::TRACK_IN_HEADER},
                      {MendAction::MENDED, FaultCode::TRACK_OFFSET_NEGATIVE}}));

  // A truncation and entry 0 flipped from 688 to 176, together: not-d88,
  // but with --assume-d88 an image to mend. Track 0's entry lies inside the
  // header; its records, which no read reaches, are its own again.
  MendCase assumed = Row("not-d88 assumed a D88 image",
                         [] {
                           Disk disk = d88test::ThreeClusterDisk();
                           disk.track_offsets[0] = 176;
                           Bytes image = BuildImage({disk});
                           image.resize(size_t(TrackAt(40)) + size_t(2 * RECORD + 16 + 100));
                           return image;
                         },
                         {{MendAction::MENDED, FaultCode::TRACK_IN_HEADER},
                          {MendAction::RECOVERED, FaultCode::ORPHAN_RECORD},
                          {MendAction::MENDED, FaultCode::RECORD_CUT}});
  assumed.options.assume_d88 = true;
  assumed.track_records = {{0, 16}};
  for (int32_t r = 1; r <= 16; ++r) {
    assumed.recovered.push_back(
        {{0, 0, 0, r, 1}, d88test::ThreeClusterDisk().tracks[0][size_t(r - 1)].data});
  }
  rows.push_back(assumed);

  // Track 10's first record made junk (C200, its data over R1-R5). Two
  // entries inside the header, whose 16 bytes at 632 and 648 the entries of
  // tracks 150-157 make record headers, walk on from there: track 149's to
  // more junk starting inside it and running on past it, track 148's to R3,
  // R4 and R5, plausible records that a read reaches, past its room. Both
  // junk records are what a walk read from inside other records' bytes,
  // however they lie over one another, and R3-R5 go back to track 10. (R1
  // and R2, under the junk where track 10's read starts, no read reaches
  // and no gap holds.)
  MendCase junk_over_junk =
      Row("junk over a track's first records, and more junk over it",
          [] {
            Disk disk = d88test::ThreeClusterDisk();
            const int32_t at = TrackAt(10);
            const int32_t junk_at = at + RECORD + 100;
            // At 632: C200 H0 R1 N1, count 2, deleted 0x80, data up to `junk`;
            // at 648: C202 H0 R1 N1, count 4, data up to R3.
            const auto header = [&disk](int32_t t, int32_t c, int32_t count, int32_t end) {
              const int32_t from = D88File::TRACK_TABLE_OFFSET + 4 * t;
              disk.track_offsets[t] = int32_t(0x01010000U | uint32_t(c));
              disk.track_offsets[t + 1] = int32_t(0x80000000U | uint32_t(count));
              disk.track_offsets[t + 2] = 0;
              disk.track_offsets[t + 3] = int32_t(uint32_t(end - (from + 16)) << 16);
              return from;
            };
            disk.track_offsets[149] = header(150, 200, 2, junk_at);
            disk.track_offsets[148] = header(154, 202, 4, at + 2 * RECORD);
            Bytes image = BuildImage({disk});
            image[size_t(at)] = 200;
            WriteLe16(image.data() + at + D88File::RECORD_COUNT_OFFSET, 12);
            WriteLe16(image.data() + at + D88File::DATA_LENGTH_OFFSET, 5 * RECORD - 16);
            const uint8_t over[16] = {201, 0, 1, 1, 1, 0};
            std::memcpy(image.data() + junk_at, over, sizeof(over));
            WriteLe16(image.data() + junk_at + D88File::DATA_LENGTH_OFFSET, 5 * RECORD);
            return image;
          },
          {{MendAction::MENDED, FaultCode::TRACK_OVERLAP},
           {MendAction::RECOVERED, FaultCode::ORPHAN_RECORD}});
  junk_over_junk.track_records = {{10, 14}, {11, 16}};
  for (int32_t r = 3; r <= 5; ++r) {
    junk_over_junk.recovered.push_back({{10, 5, 0, r, 1}, Data(10, r)});
  }
  rows.push_back(junk_over_junk);

  // Orphans that no track takes: one whose C and H give no track, one whose
  // ID its track holds with other bytes; and one that is the same as a
  // record its track holds, which is not written again.
  MendCase left_out = Row("orphans no track takes",
                          [] {
                            Disk disk = d88test::ThreeClusterDisk();
                            std::vector<Record>& track = disk.tracks[29];
                            for (Record& record : track) {
                              record.count = 16;
                            }
                            Record off = MakeRecord(14, 5, 1, 1, 256, 9);
                            Record held = track[2];
                            held.data[7] ^= 0x55;
                            Record same = track[3];
                            for (Record* extra : {&off, &held, &same}) {
                              extra->count = 16;
                              track.push_back(*extra);
                            }
                            return BuildImage({disk});
                          },
                          {{MendAction::ORPHAN, FaultCode::ORPHAN_RECORD},
                           {MendAction::MENDED, FaultCode::ORPHAN_RECORD}});
  left_out.orphans = 2;
  left_out.track_records = {{29, 16}};
  left_out.expected = [] { return BuildImage({d88test::ThreeClusterDisk()}); };
  rows.push_back(left_out);
  return rows;
}

// Where each disk's room ends, and each track's, as the mend reads them:
// up to the next disk written, or for the last the end its size field gives
// when that holds every track and record.
struct Rooms {
  int64_t start[D88File::MAX_TRACKS];  // -1: no room (none, or inside the header)
  int64_t end[D88File::MAX_TRACKS];
};

Rooms RoomsOf(const Report& report, int32_t disk, const std::set<int32_t>& not_disks) {
  const DiskFacts& facts = report.disk[disk];
  Rooms rooms = {};
  int64_t region_end = report.file_size;
  bool last = true;
  for (int32_t j = disk + 1; j < report.disk_count; ++j) {
    const DiskFacts& other = report.disk[j];
    if (other.repeat_of < 0 && other.inside_of < 0 && not_disks.count(j) == 0) {
      region_end = other.offset > facts.offset ? other.offset : region_end;
      last = false;
      break;
    }
  }
  bool table_160 = false;
  bool sound = facts.size_field >= HEADER && facts.offset + facts.size_field <= report.file_size;
  for (int32_t f = 0; f < report.faults; ++f) {
    const Fault& fault = report.fault[f];
    if (fault.disk == disk) {
      table_160 = table_160 || fault.code == FaultCode::TRACK_TABLE_160;
      sound = sound && fault.code != FaultCode::RECORD_PAST_DISK &&
              fault.code != FaultCode::TRACK_PAST_DISK;
    }
  }
  if (last && sound) {
    region_end = facts.offset + facts.size_field;
  }
  const int64_t header_end = facts.offset + (table_160 ? 672 : HEADER);
  std::vector<int64_t> starts;
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const TrackFacts& track = facts.track[t];
    const int64_t at = facts.offset + track.offset_field;
    rooms.start[t] = -1;
    if ((track.state == TrackState::LISTED || track.state == TrackState::PAST_DISK) &&
        at >= header_end && at < region_end && !(table_160 && t >= 160)) {
      rooms.start[t] = at;
      starts.push_back(at);
    }
  }
  std::sort(starts.begin(), starts.end());
  for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), rooms.start[t]);
    rooms.end[t] = next == starts.end() ? region_end : *next;
  }
  return rooms;
}

class MendTest : public ImageTest, public ::testing::WithParamInterface<MendCase> {};

TEST_P(MendTest, HoldsToTheContract) {
  const MendCase& row = GetParam();
  const Bytes image = row.build();
  const std::string in = Write(image, "in.d88");
  const std::string out = dir_.File("out.d88");
  const Mended mended = Mend(in, out, row.options);
  ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
  EXPECT_EQ(mended.result.bytes, int64_t(mended.bytes.size()));
  EXPECT_EQ(mended.result.disks, row.disks);
  for (const auto& [action, code] : row.logged) {
    EXPECT_TRUE(Logs(mended, action, code))
        << FaultName(code) << " " << MendActionName(action) << " is not logged:\n"
        << LogText(mended);
  }
  if (row.same_bytes) {
    EXPECT_EQ(mended.bytes, image) << "nothing to mend, yet the bytes changed";
    EXPECT_EQ(mended.result.mended + mended.result.recovered, 0);
  }
  if (row.expected) {
    EXPECT_EQ(mended.bytes, row.expected()) << LogText(mended);
  }
  EXPECT_EQ(mended.result.orphans, row.orphans) << LogText(mended);

  // 3. The output's check: no error unless one is left, and the faults the
  // mend logs as left.
  D88File input;
  D88File output;
  ASSERT_TRUE(input.Open(in.c_str()));
  ASSERT_TRUE(output.Open(out.c_str()));
  BuildReport(output, checked, false);
  EXPECT_EQ(checked.errors, mended.result.left_errors) << LogText(mended);
  EXPECT_EQ(checked.errors + checked.notes, mended.result.left) << LogText(mended);
  EXPECT_EQ(checked.disk_count, row.disks);

  // 1. Every read that found data in a record of its track's room finds the
  // same bytes, on that track or on the one its C and H give.
  // Not held to it: the "disks" read from inside another disk's records,
  // and what a walk read over other records' bytes (junk), as logged.
  std::set<int32_t> not_disks;
  std::vector<std::pair<int64_t, int64_t>> junk;
  for (const Logged& entry : mended.log) {
    if (entry.what == MendWhat::NOT_A_DISK) {
      not_disks.insert(entry.disk);
    }
    if (entry.what == MendWhat::JUNK) {
      junk.push_back({entry.offset, entry.after});
    }
  }
  const auto is_junk = [&junk](int64_t at) {
    return std::any_of(junk.begin(), junk.end(),
                       [at](const auto& span) { return at >= span.first && at < span.second; });
  };
  BuildReport(input, image_report, false, row.options.assume_d88);
  int32_t written = 0;
  std::map<int32_t, int32_t> output_disk;
  for (int32_t disk = 0; disk < image_report.disk_count; ++disk) {
    const DiskFacts& facts = image_report.disk[disk];
    if (facts.repeat_of >= 0 || facts.inside_of >= 0 || not_disks.count(disk) > 0) {
      continue;
    }
    output_disk[disk] = written;
    ASSERT_TRUE(input.SelectDisk(disk));
    ASSERT_TRUE(output.SelectDisk(written++));
    const Rooms rooms = RoomsOf(image_report, disk, not_disks);
    std::vector<D88Record> records(MAX_LISTING);
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      if (facts.track[t].state != TrackState::LISTED || rooms.start[t] < 0) {
        continue;
      }
      const int32_t listed = input.ReadSectorRecords(t, records.data(), MAX_LISTING, nullptr);
      for (int32_t k = 0; k < listed && records[size_t(k)].count != 0; k += row.lookup_step) {
        const D88Record& id = records[size_t(k)];
        if (id.offset >= rooms.end[t]) {
          break;
        }
        const Lookup lookup = {t, id.c, id.h, id.r, id.n};
        const Bytes before = Find(input, lookup);
        if (before.empty() || is_junk(id.offset)) {
          continue;
        }
        // As far as its data lies in the track's room: past it, the bytes
        // are another track's.
        Bytes own = before;
        const int64_t room = rooms.end[t] - (id.offset + 16);
        if (rooms.end[t] < image_report.file_size && int64_t(own.size()) > room) {
          own.resize(size_t(room < 0 ? 0 : room));
        }
        const int32_t fit = TrackOfId(id.c, id.h);
        const bool kept =
            StartsWith(Find(output, lookup), own) ||
            (fit >= 0 && StartsWith(Find(output, {fit, id.c, id.h, id.r, id.n}), own));
        EXPECT_TRUE(kept) << "disk " << disk << " track " << t << " record " << k
                          << " reads other bytes";
      }
    }
  }
  for (const auto& [lookup, bytes] : row.recovered) {
    ASSERT_TRUE(input.SelectDisk(0));
    ASSERT_TRUE(output.SelectDisk(0));
    EXPECT_TRUE(Find(input, lookup).empty()) << "found before the mend";
    EXPECT_EQ(Find(output, lookup), bytes) << "track " << lookup.track << " R" << lookup.r;
  }
  for (const auto& [track, count] : row.track_records) {
    ASSERT_TRUE(output.SelectDisk(0));
    std::vector<D88Record> records(MAX_LISTING);
    EXPECT_EQ(output.ReadSectorRecords(track, records.data(), MAX_LISTING, nullptr), count)
        << "track " << track;
  }

  // 2. Every orphan the check counts is in the output, where a read of its
  // track finds it, or logged as one.
  std::set<int64_t> orphans;
  for (const Logged& entry : mended.log) {
    if (entry.what == MendWhat::ORPHAN || entry.what == MendWhat::ORPHAN_COPY) {
      orphans.insert(entry.offset);
    }
  }
  for (int32_t r = 0; r < image_report.orphan_runs; ++r) {
    const OrphanRun& run = image_report.orphan_run[r];
    ASSERT_EQ(output_disk.count(run.disk), 1U);
    ASSERT_TRUE(output.SelectDisk(output_disk[run.disk]));
    for (int64_t at = run.offset; at < run.end;) {
      D88Record record = {};
      ParseRecordHeader(image.data() + at, at, &record);
      const Bytes bytes(image.begin() + at + 16, image.begin() + at + 16 + record.length);
      const int32_t fit = TrackOfId(record.c, record.h);
      const bool found =
          (fit >= 0 && Find(output, {fit, record.c, record.h, record.r, record.n}) == bytes) ||
          (run.track >= 0 &&
           Find(output, {run.track, record.c, record.h, record.r, record.n}) == bytes);
      EXPECT_TRUE(found || orphans.count(at) > 0) << "the orphan at " << at << " is lost";
      at += 16 + record.length;
    }
  }

  // 4. Mended once: a second mend changes nothing, and leaves the same.
  const Mended again = Mend(out, dir_.File("again.d88"));
  ASSERT_EQ(again.result.status, MendStatus::WRITTEN);
  EXPECT_EQ(again.bytes, mended.bytes);
  EXPECT_EQ(again.result.mended + again.result.recovered + again.result.orphans, 0)
      << LogText(again);
  EXPECT_EQ(again.result.left, mended.result.left);
  EXPECT_EQ(again.result.left_errors, mended.result.left_errors);

  // 5. No copies: no larger than the image but for the zeros that complete
  // a cut record and a 160-entry table's growth.
  int64_t allowed = int64_t(image.size());
  for (const Logged& entry : mended.log) {
    allowed += entry.what == MendWhat::CUT ? entry.bytes : 0;
    allowed += entry.what == MendWhat::TABLE_160 ? 16 : 0;
  }
  EXPECT_LE(int64_t(mended.bytes.size()), allowed);

  // d88extract cuts the same PROG and trace, or data where it had zeros.
  d88test::TempDir before_dir;
  d88test::TempDir after_dir;
  const auto [prog_before, trace_before] = Extract(in, before_dir.path());
  const auto [prog_after, trace_after] = Extract(out, after_dir.path());
  if (!row.prog_recovered) {
    EXPECT_EQ(prog_after, prog_before);
    EXPECT_EQ(trace_after, trace_before);
  } else {
    // A link the recovery brings back may lead the chain further, or end it
    // sooner than the zeros that stood for it.
    EXPECT_NE(prog_after, prog_before) << "the recovery gave PROG nothing";
    for (size_t j = 0; j < prog_before.size() && j < prog_after.size(); ++j) {
      ASSERT_TRUE(prog_after[j] == prog_before[j] || prog_before[j] == 0) << "PROG byte " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, MendTest, ::testing::ValuesIn(MendCases()));

// The most common damage: a size field too small, so that the scan reads a
// second "disk" from the first one's sector data. The mend gives the disk
// back whole, exactly as it was written.
TEST_F(ImageTest, ASizeTooSmallGetsTheWholeDiskBack) {
  const Bytes sound = BuildImage({d88test::ThreeClusterDisk()});
  for (const int32_t size : {TrackAt(29) + 5 * RECORD + 100, TrackAt(50) + 16 + 3}) {
    Disk disk = d88test::ThreeClusterDisk();
    disk.size_field = size;
    const std::string in = Write(BuildImage({disk}));
    D88File reader;
    ASSERT_TRUE(reader.Open(in.c_str()));
    ASSERT_EQ(reader.GetDiskCount(), 2) << "the scan reads a disk from the sector data";
    const Mended mended = Mend(in, dir_.File("out.d88"));
    ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
    EXPECT_EQ(mended.result.disks, 1);
    EXPECT_EQ(mended.bytes, sound) << "size " << size;
  }
}

// The check's budget spent before the chain's tracks: the disk is copied
// as it is, so that no record of a track left unexamined is lost, and the
// chain comes out as it did.
TEST_F(ImageTest, ADiskTheBudgetLeftIsCopiedWhole) {
  Bytes image = d88test::BudgetSpentBeforeChainImage();
  // Something to mend on a track the check examines: the chain track's
  // first count written high byte first (its 15 records as 0x0F00).
  const int32_t chain_track =
      ReadLe32(image.data() + D88File::TRACK_TABLE_OFFSET + ptrdiff_t(4) * 29);
  WriteLe16(image.data() + chain_track + D88File::RECORD_COUNT_OFFSET, 0x0F00);
  const std::string in = Write(image, "budget.d88");
  const Mended mended = Mend(in, dir_.File("out.d88"));
  ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
  EXPECT_TRUE(Logs(mended, MendAction::LEFT, FaultCode::CHECK_BUDGET));
  EXPECT_EQ(mended.bytes, image) << "a disk not examined whole is copied byte for byte";
  EXPECT_GT(mended.result.left_errors, 0) << "the errors it holds are left";
  d88test::TempDir before;
  d88test::TempDir after;
  EXPECT_EQ(Extract(in, before.path()), Extract(dir_.File("out.d88"), after.path()));
}

// --disk=N splits a file of three disks: a sound disk comes out as the bytes
// it had in the file, a faulty one mended; a disk past the last is no disk,
// however far past.
TEST_F(ImageTest, DiskAloneSplitsAThreeDiskFile) {
  Disk first = d88test::ThreeClusterDisk();
  first.name = "FIRST";
  Disk second = OneTrackDisk(4, {MakeRecord(2, 0, 1, 1, 256, 1), MakeRecord(2, 0, 2, 1, 256, 2)});
  second.name = "SECOND";
  second.tracks[4][0].count = 5;  // count-mismatch; record 1's count of 2 ends the track
  Disk third = OneTrackDisk(9, {MakeRecord(4, 1, 7, 2, 512, 3)});
  third.name = "THIRD";
  const Bytes image = BuildImage({first, second, third});
  const std::string in = Write(image);
  const size_t first_size = BuildImage({first}).size();
  const size_t second_size = BuildImage({second}).size();

  MendOptions options;
  options.disk = 2;
  const Mended alone = Mend(in, dir_.File("third.d88"), options);
  ASSERT_EQ(alone.result.status, MendStatus::WRITTEN);
  EXPECT_EQ(alone.result.disks, 1);
  EXPECT_EQ(alone.bytes, Bytes(image.begin() + int64_t(first_size + second_size), image.end()));

  options.disk = 1;
  const Mended mended = Mend(in, dir_.File("second.d88"), options);
  ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
  EXPECT_TRUE(Logs(mended, MendAction::MENDED, FaultCode::COUNT_MISMATCH));
  for (const Logged& entry : mended.log) {
    EXPECT_EQ(entry.disk, 1) << "only disk 1 is logged";
  }
  Disk second_mended = second;
  second_mended.tracks[4][0].count.reset();
  EXPECT_EQ(mended.bytes, BuildImage({second_mended}));

  const Mended all = Mend(in, dir_.File("all.d88"));
  EXPECT_EQ(all.result.disks, 3);
  for (const int32_t past : {3, 64, INT32_MAX}) {
    options.disk = past;
    const Mended none = Mend(in, dir_.File("none.d88"), options);
    EXPECT_EQ(none.result.status, MendStatus::NO_SUCH_DISK) << past;
    EXPECT_TRUE(none.bytes.empty()) << past;
  }
}

// --scrub and --writable change their header bytes and nothing else, on a
// disk copied and on a disk laid out anew, byte for byte; --scrub logs only
// the bytes it changed.
TEST_F(ImageTest, ScrubAndWritableChangeOnlyTheirBytes) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.write_protect = 0x10;
  Bytes image = BuildImage({disk});
  const char name[] = "AB\0XYZ";
  std::memcpy(image.data(), name, sizeof(name));
  for (int32_t at = 0x10; at < 0x1A; ++at) {
    image[size_t(at)] = uint8_t(0xC0 + at);
  }
  const std::string in = Write(image);
  MendOptions options;
  options.scrub = true;
  options.writable = true;
  const Mended mended = Mend(in, dir_.File("out.d88"), options);
  ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
  EXPECT_TRUE(Logs(mended, MendAction::MENDED, FaultCode::WRITE_PROTECTED));
  Bytes expected = image;
  std::memset(expected.data() + 2, 0, 14);  // the name after its NUL
  std::memset(expected.data() + 0x11, 0, 9);
  expected[0x1A] = 0;
  EXPECT_EQ(mended.bytes[0x10], image[0x10]) << "0x10 may end a 16-byte name and stays";
  EXPECT_EQ(mended.bytes, expected);
  ASSERT_EQ(std::count_if(mended.log.begin(), mended.log.end(),
                          [](const Logged& entry) { return entry.what == MendWhat::SCRUB; }),
            1);
  for (const Logged& entry : mended.log) {
    if (entry.what == MendWhat::SCRUB) {
      EXPECT_EQ(entry.bytes, 4 + 9) << "XYZ, the S of CLUSTERS after it, and 0x11-0x19";
    }
  }

  // --writable alone: only the write-protect byte.
  options.scrub = false;
  const Mended writable = Mend(in, dir_.File("writable.d88"), options);
  Bytes unprotected = image;
  unprotected[0x1A] = 0;
  EXPECT_EQ(writable.bytes, unprotected);

  // A header with nothing to scrub: no line.
  options.scrub = true;
  options.writable = false;
  const std::string plain_in = Write(BuildImage({d88test::ThreeClusterDisk()}), "plain.d88");
  const Mended nothing = Mend(plain_in, dir_.File("nothing.d88"), options);
  EXPECT_TRUE(nothing.log.empty()) << LogText(nothing);

  // A protected disk laid out anew (a count of 0 on track 29): the layout
  // clears the byte too, and only it.
  disk.tracks[29][4].count = 0;
  const std::string faulty = Write(BuildImage({disk}), "faulty.d88");
  MendOptions only_writable;
  only_writable.writable = true;
  const Mended laid_out = Mend(faulty, dir_.File("laid_out.d88"), only_writable);
  Disk clear = d88test::ThreeClusterDisk();
  EXPECT_EQ(laid_out.bytes, BuildImage({clear}));
  EXPECT_TRUE(Logs(laid_out, MendAction::MENDED, FaultCode::WRITE_PROTECTED));
  const Mended kept = Mend(faulty, dir_.File("kept.d88"));
  clear.write_protect = 0x10;
  EXPECT_EQ(kept.bytes, BuildImage({clear}));
  EXPECT_TRUE(Logs(kept, MendAction::LEFT, FaultCode::WRITE_PROTECTED));
}

// What is no image gets nothing written, and says why; with assume_d88 a
// file the check calls not-d88 is examined all the same.
TEST_F(ImageTest, NothingIsWrittenForWhatIsNoImage) {
  Bytes png(2000, 0x41);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::memcpy(png.data(), signature, sizeof(signature));
  const struct {
    const char* label;
    Bytes bytes;
    MendStatus status;
  } rows[] = {
      {"empty", {}, MendStatus::NO_DISK},
      {"shorter than a header", Bytes(300, 0), MendStatus::NO_DISK},
      {"a PNG", png, MendStatus::NOT_D88},
  };
  for (const auto& row : rows) {
    const std::string in = Write(row.bytes, "no_image");
    const Mended mended = Mend(in, dir_.File("out.d88"));
    EXPECT_EQ(mended.result.status, row.status) << row.label;
    EXPECT_TRUE(mended.bytes.empty()) << row.label;
  }
  const Mended missing = Mend(dir_.File("missing.d88"), dir_.File("out.d88"));
  EXPECT_EQ(missing.result.status, MendStatus::CANNOT_OPEN);
  MendOptions assume;
  assume.assume_d88 = true;
  const Mended assumed = Mend(Write(png, "png.d88"), dir_.File("out.d88"), assume);
  EXPECT_EQ(assumed.result.status, MendStatus::WRITTEN);
}

// Without a stream the mend counts what it would write, and logs the same.
TEST_F(ImageTest, ADryRunCountsWhatTheWriteWrites) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.tracks[29][4].count = 0;
  disk.size_field = 1000;
  const std::string in = Write(BuildImage({disk}));
  const Mended written = Mend(in, dir_.File("out.d88"));
  ASSERT_EQ(written.result.status, MendStatus::WRITTEN);
  std::vector<Logged> log;
  const MendResult counted = MendImage(in.c_str(), nullptr, MendOptions(), Collect, &log);
  ASSERT_EQ(counted.status, MendStatus::WRITTEN);
  EXPECT_EQ(counted.bytes, int64_t(written.bytes.size()));
  EXPECT_EQ(counted.disks, written.result.disks);
  ASSERT_EQ(log.size(), written.log.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].code, written.log[i].code);
    EXPECT_EQ(log[i].detail, written.log[i].detail);
  }
}

TEST_F(ImageTest, AFullDeviceIsAWriteFailure) {
  const std::string in = Write(BuildImage({d88test::ThreeClusterDisk()}));
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) {
    GTEST_SKIP() << "no /dev/full";
  }
  const MendResult result = MendImage(in.c_str(), full, MendOptions(), nullptr, nullptr);
  (void)std::fclose(full);
  EXPECT_EQ(result.status, MendStatus::WRITE_FAILED);
}

}  // namespace
