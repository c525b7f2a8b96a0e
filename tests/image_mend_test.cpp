// The mend, in-process: over one fixture per fault, the output checks with
// no error and no fault the mend does not leave, every lookup that found
// data finds the same bytes, a second mend changes nothing, and d88extract
// cuts the same PROG (or, after a recovery, data where it had zeros).
#include "image_mend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chain_walk.h"
#include "d88_file.h"
#include "disk_report.h"
#include "image_test.h"
#include "little_endian.h"
#include "odd_images.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Pattern;
using d88test::Record;

constexpr int32_t HEADER = D88File::DISK_HEADER_SIZE;
constexpr int32_t TRACK_BYTES = 16 * (16 + 256);  // a FormattedTrack in the file
constexpr int32_t MAX_LISTING = MAX_TRACK_RECORDS + 1;

// The checks' reports: large, so static.
Report checked;

// What may be meant, which the mend keeps: the only faults its output may
// show.
constexpr FaultCode LEFT_CODES[] = {
    FaultCode::LENGTH_NOT_NOMINAL, FaultCode::FDC_STATUS,      FaultCode::DELETED_DATA,
    FaultCode::SINGLE_DENSITY,     FaultCode::UNKNOWN_DENSITY, FaultCode::DUPLICATE_ID,
    FaultCode::ID_OFF_TRACK,       FaultCode::WRITE_PROTECTED, FaultCode::UNKNOWN_MEDIA,
    FaultCode::TRACK_UNFORMATTED,  FaultCode::TRAILING_BYTES,  FaultCode::DISK_COUNT_LIMIT,
};

bool IsLeft(FaultCode code) {
  return std::find(std::begin(LEFT_CODES), std::end(LEFT_CODES), code) != std::end(LEFT_CODES);
}

struct Logged {
  MendAction action;
  FaultCode code;
  int32_t disk;
  int32_t track;
  int32_t record;
  int64_t before;
  int64_t after;
  int64_t bytes;
};

void Collect(const MendEntry& entry, void* context) {
  static_cast<std::vector<Logged>*>(context)->push_back({entry.action, entry.code, entry.disk,
                                                         entry.track, entry.record, entry.before,
                                                         entry.after, entry.bytes});
}

struct Mended {
  MendResult result = {};
  std::vector<Logged> log;
  std::vector<uint8_t> bytes;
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

// A lookup: a track and an ID.
struct Lookup {
  int32_t track;
  int32_t c, h, r, n;
};

std::vector<uint8_t> Find(D88File& reader, const Lookup& lookup) {
  std::vector<uint8_t> data(65535);
  const int32_t got = reader.ReadSector(lookup.track, lookup.c, lookup.h, lookup.r, lookup.n,
                                        data.data(), int32_t(data.size()));
  data.resize(size_t(got));
  return data;
}

// PROG and the trace d88extract makes of an image.
std::pair<std::vector<uint8_t>, std::string> Extract(const std::string& path,
                                                     const std::string& dir) {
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
  const std::vector<uint8_t> text = d88test::ReadFile(trace_path);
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

struct MendCase {
  const char* label;
  std::function<std::vector<uint8_t>()> build;
  // What the log must hold.
  std::vector<std::pair<MendAction, FaultCode>> logged;
  bool same_bytes = false;  // nothing to mend: the output is the input
  // A recovery gives PROG data where it had zeros.
  bool prog_recovered = false;
  // Lookups that found nothing and must find these bytes now.
  std::vector<std::pair<Lookup, std::vector<uint8_t>>> recovered;
  // Tracks of the output's disk 0 and the records each must hold: what is
  // not sound to recover stays out.
  std::vector<std::pair<int32_t, int32_t>> track_records;
  // Records of a track past this many are not the track's (a count written
  // high byte first walks into the tracks after it).
  int32_t own_records = MAX_LISTING;
  // Every this many records of a track are looked up (a track of tens of
  // thousands of records would cost a walk for each).
  int32_t lookup_step = 1;
};

void PrintTo(const MendCase& row, std::ostream* out) {
  *out << row.label;
}

MendCase Row(const char* label, std::function<std::vector<uint8_t>()> build,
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

  rows.push_back(Row(
      "other trailing bytes",
      [] {
        std::vector<uint8_t> image = BuildImage({d88test::ThreeClusterDisk()});
        for (const char c : std::string("README")) {
          image.push_back(uint8_t(c));
        }
        return image;
      },
      {{MendAction::LEFT, FaultCode::TRAILING_BYTES}}, true));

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
                       {MendAction::RECOVERED, FaultCode::RECORD_COUNT_ZERO}});
  zero.prog_recovered = true;
  for (int32_t r = 5; r <= 16; ++r) {
    zero.recovered.push_back(
        {{29, 14, 1, r, 1}, d88test::ThreeClusterDisk().tracks[29][size_t(r - 1)].data});
  }
  rows.push_back(zero);

  // The records after the count of 0 run on into where track 30 starts:
  // only those before it are track 29's to recover.
  MendCase zero_next = Row("record-count-zero, the next track starting among the records after it",
                           [] {
                             Disk disk = d88test::ThreeClusterDisk();
                             disk.tracks[29][4].count = 0;
                             disk.track_offsets[30] = TrackAt(29) + 10 * (16 + 256);
                             return BuildImage({disk});
                           },
                           {{MendAction::RECOVERED, FaultCode::RECORD_COUNT_ZERO}});
  zero_next.prog_recovered = true;
  zero_next.track_records = {{29, 10}};
  for (int32_t r = 5; r <= 10; ++r) {
    zero_next.recovered.push_back(
        {{29, 14, 1, r, 1}, d88test::ThreeClusterDisk().tracks[29][size_t(r - 1)].data});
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
                            {{MendAction::RECOVERED, FaultCode::RECORD_COUNT_ZERO}});
  zero_blank.prog_recovered = true;
  zero_blank.track_records = {{29, 6}};
  zero_blank.recovered.push_back(
      {{29, 14, 1, 6, 1}, d88test::ThreeClusterDisk().tracks[29][5].data});
  rows.push_back(zero_blank);

  rows.push_back(Row("track-overlap",
                     [] {
                       Disk disk = d88test::ThreeClusterDisk();
                       // Track 3 starts inside track 2, at its record 8.
                       disk.track_offsets[3] = TrackAt(2) + 8 * (16 + 256);
                       return BuildImage({disk});
                     },
                     {{MendAction::MENDED, FaultCode::TRACK_OVERLAP},
                      {MendAction::LEFT, FaultCode::ID_OFF_TRACK}}));

  MendCase bound = Row("track-walk-bound",
                       [] {
                         // Records of 40 bytes that no count ends: the walk's bound
                         // of 1 MiB ends it after 26,215 of them.
                         Disk disk;
                         disk.name = "BOUND";
                         std::vector<Record> junk;
                         for (int32_t k = 0; k < 26300; ++k) {
                           Record record = MakeRecord(k >> 8, 0, k & 0xFF, 0, 24, k);
                           record.count = 60000;
                           junk.push_back(record);
                         }
                         disk.tracks[0] = junk;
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
                               std::vector<Record> junk;
                               for (int32_t k = 0; k < 65536; ++k) {
                                 Record record = MakeRecord(k >> 8, 0, k & 0xFF, 0, 0);
                                 record.count = k == 0 ? 2 : 1;  // no position ends the walk
                                 junk.push_back(record);
                               }
                               disk.tracks[0] = junk;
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
  big_endian.own_records = 16;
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
  big_endian_one.own_records = 16;
  rows.push_back(big_endian_one);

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

  rows.push_back(Row("track-table-160",
                     [] {
                       // An older writer's header: 160 entries, 672 bytes.
                       const std::vector<uint8_t> full = BuildImage({d88test::ThreeClusterDisk()});
                       std::vector<uint8_t> image = full;
                       image.erase(image.begin() + 672, image.begin() + HEADER);
                       WriteLe32(image.data() + D88File::DISK_SIZE_OFFSET, int32_t(image.size()));
                       for (int32_t t = 0; t < 160; ++t) {
                         uint8_t* entry =
                             image.data() + D88File::TRACK_TABLE_OFFSET + ptrdiff_t(4) * t;
                         const int32_t offset = ReadLe32(entry);
                         WriteLe32(entry, offset == 0 ? 0 : offset - (HEADER - 672));
                       }
                       return image;
                     },
                     {{MendAction::MENDED, FaultCode::TRACK_TABLE_160}}));

  MendCase size_zero = Row("disk-size-zero",
                           [] {
                             Disk disk = d88test::ThreeClusterDisk();
                             disk.size_field = 0;
                             return BuildImage({disk});
                           },
                           {{MendAction::MENDED, FaultCode::DISK_SIZE_ZERO},
                            {MendAction::RECOVERED, FaultCode::TRACK_PAST_DISK}});
  size_zero.prog_recovered = true;
  size_zero.recovered.push_back(
      {{29, 14, 1, 1, 1}, d88test::ThreeClusterDisk().tracks[29][0].data});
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

  MendCase inside = Row("a size too small, the next disk read from inside a record",
                        [] {
                          Disk disk = d88test::ThreeClusterDisk();
                          disk.size_field = TrackAt(29) + 5 * (16 + 256) + 100;
                          return BuildImage({disk});
                        },
                        {{MendAction::MENDED, FaultCode::RECORD_PAST_DISK},
                         {MendAction::RECOVERED, FaultCode::TRACK_PAST_DISK}});
  inside.prog_recovered = true;
  inside.recovered.push_back({{30, 15, 0, 1, 1}, d88test::ThreeClusterDisk().tracks[30][0].data});
  rows.push_back(inside);

  rows.push_back(Row("record-cut and disk-past-end",
                     [] {
                       std::vector<uint8_t> image = BuildImage({d88test::ThreeClusterDisk()});
                       // The file ends 100 bytes into the data of track 40's record 3.
                       image.resize(size_t(TrackAt(40)) + size_t(2 * (16 + 256) + 16 + 100));
                       return image;
                     },
                     {{MendAction::MENDED, FaultCode::RECORD_CUT},
                      {MendAction::MENDED, FaultCode::DISK_PAST_END}}));

  rows.push_back(Row("track-in-header and track-offset-negative",
                     [] {
                       Disk disk = d88test::ThreeClusterDisk();
                       disk.track_offsets[100] = 0x30;
                       disk.track_offsets[101] = -5;
                       return BuildImage({disk});
                     },
                     {{MendAction::MENDED, FaultCode::TRACK_IN_HEADER},
                      {MendAction::MENDED, FaultCode::TRACK_OFFSET_NEGATIVE}}));

  rows.push_back(Row("padding after the last disk",
                     [] {
                       std::vector<uint8_t> image = BuildImage({d88test::ThreeClusterDisk()});
                       image.insert(image.end(), 300, 0x1A);
                       image.insert(image.end(), 40, 0x00);
                       return image;
                     },
                     {{MendAction::MENDED, FaultCode::TRAILING_BYTES}}));
  return rows;
}

class MendTest : public ImageTest, public ::testing::WithParamInterface<MendCase> {};

TEST_P(MendTest, OutputChecksCleanKeepsEveryLookupAndMendsOnce) {
  const MendCase& row = GetParam();
  const std::vector<uint8_t> image = row.build();
  const std::string in = Write(image, "in.d88");
  const std::string out = dir_.File("out.d88");
  const Mended mended = Mend(in, out);
  ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
  EXPECT_EQ(mended.result.bytes, int64_t(mended.bytes.size()));
  for (const auto& [action, code] : row.logged) {
    EXPECT_TRUE(Logs(mended, action, code))
        << FaultName(code) << " " << MendActionName(action) << " is not logged";
  }
  if (row.same_bytes) {
    EXPECT_EQ(mended.bytes, image) << "nothing to mend, yet the bytes changed";
    EXPECT_EQ(mended.result.mended + mended.result.recovered, 0);
  }

  // The output's check: no error, and nothing the mend does not leave.
  D88File input;
  D88File output;
  ASSERT_TRUE(input.Open(in.c_str()));
  ASSERT_TRUE(output.Open(out.c_str()));
  BuildReport(output, checked, false);
  EXPECT_EQ(checked.errors, 0);
  for (int32_t f = 0; f < checked.faults; ++f) {
    EXPECT_TRUE(IsLeft(checked.fault[f].code))
        << "the output shows " << FaultName(checked.fault[f].code);
  }

  // Every lookup that found data finds the same bytes, on the same disk and
  // track (a cut record's bytes completed with zeros).
  // The disks the output holds: not the repeats of a size of 0, nor those
  // read from inside another disk's header or records, which the log names.
  std::set<int32_t> not_disks;
  for (const Logged& entry : mended.log) {
    if (entry.code == FaultCode::RECORD_PAST_DISK && entry.track < 0 && entry.after == 0) {
      not_disks.insert(entry.disk);
    }
  }
  BuildReport(input, checked, false);
  int32_t written = 0;
  for (int32_t disk = 0; disk < checked.disk_count; ++disk) {
    const DiskFacts& facts = checked.disk[disk];
    if (facts.repeat_of >= 0 || facts.inside_of >= 0 || not_disks.count(disk) > 0) {
      continue;
    }
    ASSERT_TRUE(input.SelectDisk(disk));
    ASSERT_TRUE(output.SelectDisk(written++));
    std::vector<D88Record> records(MAX_LISTING);
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      if (facts.track[t].state != TrackState::LISTED) {
        continue;
      }
      const int32_t listed = input.ReadSectorRecords(t, records.data(), MAX_LISTING, nullptr);
      for (int32_t k = 0; k < listed && k < row.own_records; k += row.lookup_step) {
        const D88Record& id = records[size_t(k)];
        const Lookup lookup = {t, id.c, id.h, id.r, id.n};
        const std::vector<uint8_t> before = Find(input, lookup);
        if (before.empty()) {
          continue;
        }
        const std::vector<uint8_t> after = Find(output, lookup);
        ASSERT_GE(after.size(), before.size())
            << "disk " << disk << " track " << t << " record " << k;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
            << "disk " << disk << " track " << t << " record " << k << " reads other bytes";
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

  // Mended once: a second mend changes nothing.
  const Mended again = Mend(out, dir_.File("again.d88"));
  ASSERT_EQ(again.result.status, MendStatus::WRITTEN);
  EXPECT_EQ(again.bytes, mended.bytes);
  EXPECT_EQ(again.result.mended + again.result.recovered, 0);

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
  const std::vector<uint8_t> sound = BuildImage({d88test::ThreeClusterDisk()});
  for (const int32_t size : {TrackAt(29) + 5 * (16 + 256) + 100, TrackAt(50) + 16 + 3}) {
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
    bool dropped = false;
    for (const Logged& entry : mended.log) {
      dropped = dropped ||
                (entry.disk == 1 && entry.code == FaultCode::RECORD_PAST_DISK && entry.after == 0);
    }
    EXPECT_TRUE(dropped) << "the disk read from sector data is logged as none";
  }
}

// The check's budget spent before the chain's tracks: the disk is copied
// as it is, so that no record of a track left unexamined is lost, and the
// chain comes out as it did.
TEST_F(ImageTest, ADiskTheBudgetLeftIsCopiedWhole) {
  std::vector<uint8_t> image = d88test::BudgetSpentBeforeChainImage();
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
  d88test::TempDir before;
  d88test::TempDir after;
  EXPECT_EQ(Extract(in, before.path()), Extract(dir_.File("out.d88"), after.path()));
}

// --disk=N splits a file of three disks: a sound disk comes out as the bytes
// it had in the file, a faulty one mended; a disk past the last is no disk.
TEST_F(ImageTest, DiskAloneSplitsAThreeDiskFile) {
  Disk first = d88test::ThreeClusterDisk();
  first.name = "FIRST";
  Disk second = OneTrackDisk(4, {MakeRecord(2, 0, 1, 1, 256, 1), MakeRecord(2, 0, 2, 1, 256, 2)});
  second.name = "SECOND";
  second.tracks[4][0].count = 5;  // count-mismatch; record 1's count of 2 ends the track
  Disk third = OneTrackDisk(9, {MakeRecord(4, 1, 7, 2, 512, 3)});
  third.name = "THIRD";
  const std::vector<uint8_t> image = BuildImage({first, second, third});
  const std::string in = Write(image);
  const size_t first_size = BuildImage({first}).size();
  const size_t second_size = BuildImage({second}).size();

  MendOptions options;
  options.disk = 2;
  const Mended alone = Mend(in, dir_.File("third.d88"), options);
  ASSERT_EQ(alone.result.status, MendStatus::WRITTEN);
  EXPECT_EQ(alone.result.disks, 1);
  EXPECT_EQ(alone.bytes,
            std::vector<uint8_t>(image.begin() + int64_t(first_size + second_size), image.end()));

  options.disk = 1;
  const Mended mended = Mend(in, dir_.File("second.d88"), options);
  ASSERT_EQ(mended.result.status, MendStatus::WRITTEN);
  EXPECT_TRUE(Logs(mended, MendAction::MENDED, FaultCode::COUNT_MISMATCH));
  for (const Logged& entry : mended.log) {
    EXPECT_EQ(entry.disk, 1) << "only disk 1 is logged";
  }
  D88File output;
  ASSERT_TRUE(output.Open(dir_.File("second.d88").c_str()));
  ASSERT_EQ(output.GetDiskCount(), 1);
  ASSERT_TRUE(output.SelectDisk(0));
  EXPECT_STREQ(output.GetDiskName(), "SECOND");
  EXPECT_EQ(Find(output, {4, 2, 0, 2, 1}), Pattern(2, 256));
  BuildReport(output, checked, false);
  EXPECT_EQ(checked.errors + checked.notes, 0);
  for (int32_t f = 0; f < checked.faults; ++f) {
    ADD_FAILURE() << "the output shows " << FaultName(checked.fault[f].code);
  }

  const Mended all = Mend(in, dir_.File("all.d88"));
  EXPECT_EQ(all.result.disks, 3);
  options.disk = 3;
  const Mended none = Mend(in, dir_.File("none.d88"), options);
  EXPECT_EQ(none.result.status, MendStatus::NO_SUCH_DISK);
  EXPECT_TRUE(none.bytes.empty());
}

// --scrub and --writable change their header bytes and nothing else.
TEST_F(ImageTest, ScrubAndWritableChangeOnlyTheirBytes) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.write_protect = 0x10;
  std::vector<uint8_t> image = BuildImage({disk});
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
  ASSERT_EQ(mended.bytes.size(), image.size());
  std::vector<uint8_t> expected = image;
  std::memset(expected.data() + 2, 0, 14);  // the name after its NUL
  std::memset(expected.data() + 0x11, 0, 9);
  expected[0x1A] = 0;
  EXPECT_EQ(mended.bytes[0x10], image[0x10]) << "0x10 may end a 16-byte name and stays";
  EXPECT_EQ(mended.bytes, expected);

  const Mended plain = Mend(in, dir_.File("plain.d88"));
  EXPECT_EQ(plain.bytes, image);
  EXPECT_TRUE(Logs(plain, MendAction::LEFT, FaultCode::WRITE_PROTECTED));
}

// What is no image gets nothing written, and says why.
TEST_F(ImageTest, NothingIsWrittenForWhatIsNoImage) {
  std::vector<uint8_t> png(2000, 0x41);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::memcpy(png.data(), signature, sizeof(signature));
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    MendStatus status;
  } rows[] = {
      {"empty", {}, MendStatus::NO_DISK},
      {"shorter than a header", std::vector<uint8_t>(300, 0), MendStatus::NO_DISK},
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
    EXPECT_EQ(log[i].after, written.log[i].after);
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
