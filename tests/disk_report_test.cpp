// The check in-process: each fault fixture is a small image from the test
// writer that shows one fault, checked for its code, severity and place; a
// sound image shows none; the chain's facts say why a sector comes out as
// zeros; the report's bounds hold on tracks of many tiny records.
#include "disk_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fs_images.h"
#include "image_test.h"
#include "odd_images.h"

namespace {

using d88test::BuildImage;
using d88test::Disk;
using d88test::Record;
using Bytes = std::vector<uint8_t>;

constexpr int32_t HEADER = D88File::DISK_HEADER_SIZE;
constexpr int32_t RECORD = 16 + 256;  // a formatted record: header and data
constexpr int32_t TRACK_29 = 29;      // clusters 55 and 56

// The report is 7 MiB: static, as its header asks.
Report report;

// Track 0 holding R1 and R2, C0 H0 N1, 256 bytes each: sound. Record k's
// header lies at HEADER + k * RECORD.
Disk TwoRecordDisk() {
  return OneTrackDisk(0, {MakeRecord(0, 0, 1, 1, 256, 1), MakeRecord(0, 0, 2, 1, 256, 2)});
}
int64_t TwoRecordSize() {
  return HEADER + 2 * RECORD;
}

Bytes Image(const Disk& disk) {
  return BuildImage({disk});
}

// Track 1 of the two-record disk left unformatted: `zeros` zero bytes after
// track 0, to the disk's and the file's end.
Bytes WithBlankTrack(int32_t zeros) {
  Disk disk = TwoRecordDisk();
  disk.track_offsets[1] = int32_t(TwoRecordSize());
  disk.size_field = int32_t(TwoRecordSize() + zeros);
  Bytes bytes = Image(disk);
  bytes.resize(bytes.size() + size_t(zeros), 0);
  return bytes;
}

// One walk of the budget fixture: 65535 records of 16 bytes, until the
// count of 0xFFFF ends it.
constexpr int64_t ENDLESS_WALK = int64_t(0xFFFF) * 16;

// Tracks 0..tracks-1 of one disk starting 16 bytes apart in one run of
// 16-byte records that no count ends before the 65535th: each walk costs
// ENDLESS_WALK, and the file is small enough that the budget is its floor.
Bytes BudgetImage(int32_t tracks) {
  std::vector<Record> records(size_t(0xFFFF + tracks));
  for (size_t k = 0; k < records.size(); ++k) {
    records[k].count = 0xFFFF;
    records[k].c = 0xEE;
    records[k].r = uint8_t(k);
    records[k].data.clear();
  }
  Disk disk = OneTrackDisk(0, records);
  for (int32_t t = 1; t < tracks; ++t) {
    disk.track_offsets[t] = HEADER + 16 * t;
  }
  return Image(disk);
}
// The tracks whose walks fit the budget's floor.
constexpr int32_t TRACKS_IN_BUDGET = int32_t(CHECK_BUDGET_FLOOR / ENDLESS_WALK);

Bytes Cut(Bytes bytes, int64_t size) {
  bytes.resize(size_t(size));
  return bytes;
}

// The faults with `code`.
std::vector<Fault> Faults(FaultCode code) {
  std::vector<Fault> found;
  for (int32_t i = 0; i < report.faults; ++i) {
    if (report.fault[i].code == code) {
      found.push_back(report.fault[i]);
    }
  }
  return found;
}

std::string Codes() {
  std::string codes;
  for (int32_t i = 0; i < report.faults && i < 20; ++i) {
    codes += std::string(FaultName(report.fault[i].code)) + " ";
  }
  return codes;
}

class DiskReportTest : public ImageTest {
 protected:
  void Check(const Bytes& bytes) {
    ASSERT_TRUE(reader_.Open(Write(bytes).c_str()));
    BuildReport(reader_, report);
  }
};

// One row: an image showing `code` once, at this place.
struct FaultCase {
  const char* name;
  std::function<Bytes()> image;
  FaultCode code;
  Severity severity;
  int32_t disk;
  int32_t track;
  int32_t record;
  int64_t offset;
  int32_t count;
  bool alone;  // no other fault in the report
};

std::vector<FaultCase> FaultCases() {
  const int64_t r0 = HEADER;
  const int64_t r1 = HEADER + RECORD;
  const int64_t end = TwoRecordSize();
  const Severity E = Severity::ERROR;
  const Severity N = Severity::NOTE;
  return {
      {"NoDiskHeader", [] { return Bytes(HEADER - 1, 0); }, FaultCode::NO_DISK_HEADER, E, -1, -1,
       -1, -1, 1, true},
      {"DiskSizeZero",
       [] {
         Disk disk;
         disk.size_field = 0;
         return Image(disk);
       },
       FaultCode::DISK_SIZE_ZERO, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      {"DiskSizeZeroOnThirdDisk",
       [] {
         // Disks 3-63 are disk 2 found again: 61 repeats. Its track, at 688,
         // makes it a disk rather than padding.
         Disk zero = TwoRecordDisk();
         zero.size_field = 0;
         return BuildImage({TwoRecordDisk(), TwoRecordDisk(), zero});
       },
       FaultCode::DISK_SIZE_ZERO, E, 2, -1, -1, 2 * TwoRecordSize() + D88File::DISK_SIZE_OFFSET, 1,
       true},
      {"DiskSizeNegative",
       [] {
         Disk disk;
         disk.size_field = int32_t(0x80000010U);
         return Image(disk);
       },
       FaultCode::DISK_SIZE_NEGATIVE, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      {"DiskSizeShort",
       [] {
         Disk disk;
         disk.size_field = 100;
         return Image(disk);
       },
       FaultCode::DISK_SIZE_SHORT, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      // A size fault explains the tracks it hides: no track-past-disk.
      {"DiskSizeZeroHidesItsTracks",
       [] {
         Disk disk = TwoRecordDisk();
         disk.size_field = 0;
         return Image(disk);
       },
       FaultCode::DISK_SIZE_ZERO, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      {"DiskSizeNegativeHidesItsTracks",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[1] = {MakeRecord(0, 1, 1, 1, 256)};
         disk.size_field = -5;
         return Image(disk);
       },
       FaultCode::DISK_SIZE_NEGATIVE, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      {"DiskSizeShortHidesTracksAndDisks",
       [] {
         // The scan finds disk 1 at 100, inside disk 0's header, and its
         // size field (table bytes, 0) finds it again up to the 64th.
         Disk disk = TwoRecordDisk();
         disk.size_field = 100;
         return Image(disk);
       },
       FaultCode::DISK_SIZE_SHORT, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      {"DiskPastEnd",
       [] {
         Disk disk = TwoRecordDisk();
         disk.size_field = int32_t(TwoRecordSize() + 1);
         return Image(disk);
       },
       FaultCode::DISK_PAST_END, E, 0, -1, -1, D88File::DISK_SIZE_OFFSET, 1, true},
      {"TrackOffsetNegative",
       [] {
         Disk disk = TwoRecordDisk();
         disk.track_offsets[5] = -16;
         return Image(disk);
       },
       FaultCode::TRACK_OFFSET_NEGATIVE, E, 0, 5, -1, D88File::TRACK_TABLE_OFFSET + 4 * 5, 1, true},
      {"TrackInHeader",
       [] {
         // Track 5 starts at byte 16 of the header: its first "record" is
         // header bytes, whose count (bytes 20-21) is 0.
         Disk disk = TwoRecordDisk();
         disk.track_offsets[5] = 16;
         return Image(disk);
       },
       FaultCode::TRACK_IN_HEADER, E, 0, 5, -1, D88File::TRACK_TABLE_OFFSET + 4 * 5, 1, false},
      {"TrackInHeaderOverZeros",
       [] {
         // Track 5 starts at 670, over the table's last 18 bytes, all zeros:
         // they are the header's, not a track left unformatted.
         Disk disk = TwoRecordDisk();
         disk.track_offsets[5] = 670;
         return Image(disk);
       },
       FaultCode::TRACK_IN_HEADER, E, 0, 5, -1, D88File::TRACK_TABLE_OFFSET + 4 * 5, 1, false},
      {"TrackPastDisk",
       [] {
         Disk disk = TwoRecordDisk();
         disk.track_offsets[5] = int32_t(TwoRecordSize() + 1);
         return Image(disk);
       },
       FaultCode::TRACK_PAST_DISK, E, 0, 5, -1, D88File::TRACK_TABLE_OFFSET + 4 * 5, 1, true},
      {"RecordCountZero",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].count = 0;
         return Image(disk);
       },
       FaultCode::RECORD_COUNT_ZERO, E, 0, 0, 1, r1, 1, false},
      {"RecordZeroCountZero",
       [] {
         // Lookups stop at record 0: nothing of the track is reached.
         Disk disk = TwoRecordDisk();
         disk.tracks[0][0].count = 0;
         return Image(disk);
       },
       FaultCode::RECORD_COUNT_ZERO, E, 0, 0, 0, r0, 1, false},
      {"OrphanAfterTheWalk",
       [] {
         // A count of 1 ends the walk after R1: R2, whole, is read by none.
         Disk disk = TwoRecordDisk();
         disk.tracks[0][0].count = 1;
         disk.tracks[0][1].count = 1;
         return Image(disk);
       },
       FaultCode::ORPHAN_RECORD, N, 0, 0, -1, r1, 1, true},
      {"OrphansAfterACountOfZero",
       [] {
         // The record stating 0 and the one after it.
         Disk disk = TwoRecordDisk();
         disk.tracks[0].push_back(MakeRecord(0, 0, 3, 1, 256, 3));
         disk.tracks[0][1].count = 0;
         return Image(disk);
       },
       FaultCode::ORPHAN_RECORD, N, 0, 0, -1, r1, 2, false},
      {"OrphansBehindAnAbsentEntry",
       [] {
         // Track 0's entry is 0: its records follow the header, near no track.
         Disk disk = TwoRecordDisk();
         disk.track_offsets[0] = 0;
         return Image(disk);
       },
       FaultCode::ORPHAN_RECORD, N, 0, -1, -1, r0, 2, true},
      {"OrphanOfAnotherLength",
       [] {
         // R3 holds 100 bytes, as R2 before it does: a length its track uses.
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1] = MakeRecord(0, 0, 2, 1, 100, 2);
         disk.tracks[0].push_back(MakeRecord(0, 0, 3, 1, 100, 3));
         disk.tracks[0][0].count = 2;
         disk.tracks[0][1].count = 2;
         disk.tracks[0][2].count = 2;
         return Image(disk);
       },
       FaultCode::ORPHAN_RECORD, N, 0, 0, -1, HEADER + RECORD + 16 + 100, 1, false},
      {"RecordCutInData", [] { return Cut(Image(TwoRecordDisk()), TwoRecordSize() - 1); },
       FaultCode::RECORD_CUT, E, 0, 0, 1, r1, 1, false},
      {"RecordCutInDataMidTrack",
       [] {
         // The count promises a third record too: the cut data is one fault.
         Disk disk = TwoRecordDisk();
         disk.tracks[0].push_back(MakeRecord(0, 0, 3, 1, 256));
         return Cut(Image(disk), TwoRecordSize() - 1);
       },
       FaultCode::RECORD_CUT, E, 0, 0, 1, r1, 1, false},
      {"RecordCutInHeader", [] { return Cut(Image(TwoRecordDisk()), HEADER + RECORD + 8); },
       FaultCode::RECORD_CUT, E, 0, 0, 1, r1, 1, false},
      {"RecordCutByCountPromise",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][0].count = 3;
         disk.tracks[0][1].count = 3;
         return Image(disk);
       },
       FaultCode::RECORD_CUT, E, 0, 0, 2, end, 1, true},
      {"RecordCutTrackAtEndOfFile",
       [] {
         Disk disk = TwoRecordDisk();
         disk.track_offsets[1] = int32_t(TwoRecordSize());
         return Image(disk);
       },
       FaultCode::RECORD_CUT, E, 0, 1, 0, end, 1, true},
      {"RecordPastDisk",
       [] {
         // The disk ends 1 byte before the file does, inside record 1.
         Disk disk = TwoRecordDisk();
         disk.size_field = int32_t(TwoRecordSize() - 1);
         return Image(disk);
       },
       FaultCode::RECORD_PAST_DISK, E, 0, 0, 1, r1, 1, false},
      {"TrackOverlap",
       [] {
         // Record 1 says it holds 300 bytes: 44 of them are track 1's.
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].length_field = 300;
         disk.tracks[1] = {MakeRecord(0, 1, 1, 1, 256, 3)};
         return Image(disk);
       },
       FaultCode::TRACK_OVERLAP, E, 0, 0, 1, end, 1, false},
      {"TrackWalkBound",
       [] {
         // 144-byte records whose count never ends the walk: the bound does.
         std::vector<Record> records;
         for (int32_t k = 0; k < 7300; ++k) {
           records.push_back(MakeRecord(0, 0, 1 + k % 255, 0, 128));
           records.back().count = 0xFFFF;
         }
         return Image(OneTrackDisk(0, records));
       },
       FaultCode::TRACK_WALK_BOUND, E, 0, 0, -1, HEADER + 7282 * 144, 1, false},
      {"CountMismatch",
       [] {
         Disk disk = OneTrackDisk(0, {MakeRecord(0, 0, 1, 1, 256), MakeRecord(0, 0, 2, 1, 256),
                                      MakeRecord(0, 0, 3, 1, 256)});
         disk.tracks[0][1].count = 5;
         return Image(disk);
       },
       FaultCode::COUNT_MISMATCH, N, 0, 0, 1, r1, 1, true},
      {"LengthNotNominal",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1] = MakeRecord(0, 0, 2, 1, 200);
         return Image(disk);
       },
       FaultCode::LENGTH_NOT_NOMINAL, N, 0, 0, 1, r1, 1, true},
      {"LengthNotNominalForN9",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].n = 9;
         return Image(disk);
       },
       FaultCode::LENGTH_NOT_NOMINAL, N, 0, 0, 1, r1, 1, true},
      {"FdcStatus",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].status = 0xB0;
         return Image(disk);
       },
       FaultCode::FDC_STATUS, N, 0, 0, 1, r1, 1, true},
      {"FdcStatusOnSecondDisk",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].status = 0xE0;
         return BuildImage({TwoRecordDisk(), disk});
       },
       FaultCode::FDC_STATUS, N, 1, 0, 1, end + r1, 1, true},
      {"DeletedData",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][0].deleted = 0x10;
         return Image(disk);
       },
       FaultCode::DELETED_DATA, N, 0, 0, 0, r0, 1, true},
      {"SingleDensityOnEveryRecordOnce",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][0].density = 0x40;
         disk.tracks[0][1].density = 0x40;
         return Image(disk);
       },
       FaultCode::SINGLE_DENSITY, N, 0, 0, 0, r0, 2, true},
      {"UnknownDensity",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].density = 0x01;
         return Image(disk);
       },
       FaultCode::UNKNOWN_DENSITY, N, 0, 0, 1, r1, 1, true},
      {"DuplicateId",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].r = 1;
         return Image(disk);
       },
       FaultCode::DUPLICATE_ID, N, 0, 0, 1, r1, 1, true},
      {"IdOffTrackOncePerTrack",
       [] {
         // Track 2 gives C1 H0.
         return Image(OneTrackDisk(2, {MakeRecord(3, 0, 1, 1, 256), MakeRecord(1, 1, 2, 1, 256)}));
       },
       FaultCode::ID_OFF_TRACK, N, 0, 2, 0, r0, 2, true},
      {"IdOffTrackFromThirdRecord",
       [] {
         // Track 2 gives C1 H0: records 0 and 1 match it, 2 and 3 do not.
         return Image(OneTrackDisk(2, {MakeRecord(1, 0, 1, 1, 256), MakeRecord(1, 0, 2, 1, 256),
                                       MakeRecord(3, 0, 3, 1, 256), MakeRecord(1, 1, 4, 1, 256)}));
       },
       FaultCode::ID_OFF_TRACK, N, 0, 2, 2, HEADER + 2 * RECORD, 2, true},
      {"IdOffTrackOnTheLastCylinder",
       [] {
         // Track 163 gives C81 H1: record 0 matches it, record 1 does not.
         return Image(
             OneTrackDisk(163, {MakeRecord(81, 1, 1, 1, 256), MakeRecord(80, 1, 2, 1, 256)}));
       },
       FaultCode::ID_OFF_TRACK, N, 0, 163, 1, HEADER + RECORD, 1, true},
      {"DuplicateIdOnTrack5",
       [] {
         // Track 5 gives C2 H1: C, H, R and N all differ in the detail.
         // Their data differ: a repeated ID, not a copied record.
         return Image(
             OneTrackDisk(5, {MakeRecord(2, 1, 7, 1, 256, 1), MakeRecord(2, 1, 7, 1, 256, 2)}));
       },
       FaultCode::DUPLICATE_ID, N, 0, 5, 1, HEADER + RECORD, 1, true},
      {"WriteProtected",
       [] {
         Disk disk = TwoRecordDisk();
         disk.write_protect = 0x10;
         return Image(disk);
       },
       FaultCode::WRITE_PROTECTED, N, 0, -1, -1, D88File::WRITE_PROTECT_OFFSET, 1, true},
      {"WriteProtectedByOne",
       [] {
         Disk disk = TwoRecordDisk();
         disk.write_protect = 0x01;
         return Image(disk);
       },
       FaultCode::WRITE_PROTECTED, N, 0, -1, -1, D88File::WRITE_PROTECT_OFFSET, 1, true},
      {"UnknownMedia",
       [] {
         Disk disk = TwoRecordDisk();
         disk.media_type = 0x05;
         return Image(disk);
       },
       FaultCode::UNKNOWN_MEDIA, N, 0, -1, -1, D88File::MEDIA_TYPE_OFFSET, 1, true},
      {"UnknownMediaOnSecondDisk",
       [] {
         Disk disk = TwoRecordDisk();
         disk.media_type = 0x50;
         return BuildImage({TwoRecordDisk(), disk});
       },
       FaultCode::UNKNOWN_MEDIA, N, 1, -1, -1, end + D88File::MEDIA_TYPE_OFFSET, 1, true},
      {"TrailingBytes",
       [] {
         Bytes bytes = Image(TwoRecordDisk());
         bytes.resize(bytes.size() + HEADER - 1, 0xE5);
         return bytes;
       },
       FaultCode::TRAILING_BYTES, N, -1, -1, -1, end, 1, true},
      {"OneTrailingByte",
       [] {
         Bytes bytes = Image(TwoRecordDisk());
         bytes.push_back(0xE5);
         return bytes;
       },
       FaultCode::TRAILING_BYTES, N, -1, -1, -1, end, 1, true},
      {"ZeroPaddingIsNoDisk",
       [] {
         // The scan reads a header of zeros: no size, no track.
         Bytes bytes = Image(TwoRecordDisk());
         bytes.resize(bytes.size() + 4096, 0);
         return bytes;
       },
       FaultCode::TRAILING_BYTES, N, -1, -1, -1, end, 1, true},
      {"JunkIsNoDisk",
       [] {
         Bytes bytes = Image(TwoRecordDisk());
         for (uint32_t k = 0, x = 12345; k < 1000; ++k) {
           x = x * 1103515245U + 12345U;
           bytes.push_back(uint8_t(x >> 24));
         }
         return bytes;
       },
       FaultCode::TRAILING_BYTES, N, -1, -1, -1, end, 1, true},
      {"TrackTable160", [] { return d88test::Table160Image(TwoRecordDisk()); },
       FaultCode::TRACK_TABLE_160, N, 0, -1, -1, 672, 1, true},
      {"CountBigEndian",
       [] {
         // 2 written high byte first: the walk goes on for 512 records, and
         // the file ends after the second.
         Disk disk = TwoRecordDisk();
         disk.tracks[0][0].count = 0x0200;
         disk.tracks[0][1].count = 0x0200;
         return Image(disk);
       },
       FaultCode::COUNT_BIG_ENDIAN, E, 0, 0, 0, r0, 2, false},
      {"DuplicateRecord",
       [] {
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1] = disk.tracks[0][0];
         return Image(disk);
       },
       FaultCode::DUPLICATE_RECORD, N, 0, 0, 1, r1, 1, true},
      {"DuplicateRecordAmongRepeats",
       [] {
         // R1 three times, the third a copy of the second: one duplicate-id,
         // one duplicate-record.
         Disk disk = TwoRecordDisk();
         disk.tracks[0][1].r = 1;
         disk.tracks[0].push_back(disk.tracks[0][1]);
         return Image(disk);
       },
       FaultCode::DUPLICATE_RECORD, N, 0, 0, 2, HEADER + 2 * RECORD, 1, false},
      {"TrackUnformatted", [] { return WithBlankTrack(16 * RECORD); }, FaultCode::TRACK_UNFORMATTED,
       N, 0, 1, -1, end, 1, true},
      {"TrackUnformattedOfOneHeader", [] { return WithBlankTrack(16); },
       FaultCode::TRACK_UNFORMATTED, N, 0, 1, -1, end, 1, true},
      {"NotD88", [] { return d88test::PngLikeFile(5000); }, FaultCode::NOT_D88, E, -1, -1, -1,
       D88File::TRACK_TABLE_OFFSET, 1, true},
      {"NotD88Text", [] { return d88test::TextLikeFile(5000); }, FaultCode::NOT_D88, E, -1, -1, -1,
       D88File::TRACK_TABLE_OFFSET, 1, true},
      {"CheckBudget", [] { return BudgetImage(TRACKS_IN_BUDGET + 2); }, FaultCode::CHECK_BUDGET, N,
       0, -1, -1, -1, 1, false},
      {"DiskCountLimit",
       [] { return BuildImage(std::vector<Disk>(D88File::MAX_DISKS + 1, Disk{})); },
       FaultCode::DISK_COUNT_LIMIT, N, -1, -1, -1, int64_t(HEADER) * D88File::MAX_DISKS, 1, true},
  };
}

TEST_F(DiskReportTest, EachFixtureShowsItsFault) {
  for (const FaultCase& row : FaultCases()) {
    SCOPED_TRACE(row.name);
    Check(row.image());
    const std::vector<Fault> found = Faults(row.code);
    ASSERT_EQ(found.size(), 1U) << Codes();
    const Fault& fault = found[0];
    EXPECT_EQ(FaultSeverity(fault.code), row.severity);
    EXPECT_EQ(fault.disk, row.disk);
    EXPECT_EQ(fault.track, row.track);
    EXPECT_EQ(fault.record, row.record);
    EXPECT_EQ(fault.offset, row.offset);
    EXPECT_EQ(fault.count, row.count);
    if (row.alone) {
      EXPECT_EQ(report.faults, 1) << Codes();
    }
    int64_t errors = 0;
    for (int32_t i = 0; i < report.faults; ++i) {
      errors += FaultSeverity(report.fault[i].code) == Severity::ERROR ? 1 : 0;
    }
    EXPECT_EQ(report.errors, errors);
    EXPECT_EQ(report.notes, report.faults - errors);
    char detail[160];
    EXPECT_GT(std::strlen(FormatFaultDetail(fault, detail, sizeof(detail))), 10U);
  }
}

// The detail names what is wrong in the fixture's own numbers, every row's
// in full: a case of the detail's switch that runs on into the next one
// gives that one's words.
TEST_F(DiskReportTest, DetailsSayWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> details = {
      {"NoDiskHeader", "the file holds 687 bytes, less than a 688-byte disk header"},
      {"DiskSizeZero",
       "size field 0: the scan finds this header again, 63 more times, and no read finds the "
       "disk's 0 tracks"},
      {"DiskSizeZeroOnThirdDisk",
       "size field 0: the scan finds this header again, 61 more times, and no read finds the "
       "disk's 1 track"},
      {"DiskSizeNegative",
       "size field 0x80000010 has its top bit set: no read finds the disk's 0 tracks"},
      {"DiskSizeShort",
       "size field 100: the next disk would start inside this disk's 688-byte header; no read "
       "finds 0 tracks past it, and the 0 disks found after it are not examined"},
      {"DiskSizeZeroHidesItsTracks",
       "size field 0: the scan finds this header again, 63 more times, and no read finds the "
       "disk's 1 track"},
      {"DiskSizeNegativeHidesItsTracks",
       "size field 0xfffffffb has its top bit set: no read finds the disk's 2 tracks"},
      {"DiskSizeShortHidesTracksAndDisks",
       "size field 100: the next disk would start inside this disk's 688-byte header; no read "
       "finds 1 track past it, and the 63 disks found after it are not examined"},
      {"DiskPastEnd", "the disk ends at 1233, past the end of the file at 1232"},
      {"TrackOffsetNegative", "offset 0xfffffff0 has its top bit set: no read finds it"},
      {"TrackInHeader", "offset 16 lies inside the 688-byte disk header"},
      {"TrackInHeaderOverZeros", "offset 670 lies inside the 688-byte disk header"},
      {"OrphanAfterTheWalk",
       "1 whole record, 256 data bytes, that no read reaches; the first C0 H0 R2 N1"},
      {"OrphansAfterACountOfZero",
       "2 whole records, 512 data bytes, that no read reaches; the first C0 H0 R2 N1"},
      {"OrphansBehindAnAbsentEntry",
       "2 whole records, 512 data bytes, that no read reaches; the first C0 H0 R1 N1"},
      {"OrphanOfAnotherLength",
       "1 whole record, 100 data bytes, that no read reaches; the first C0 H0 R3 N1"},
      {"TrackPastDisk", "offset 1233 is past the disk's size of 1232: no read finds it"},
      {"RecordCountZero",
       "states 0 records for its track: lookups stop here, and the records after it are not "
       "examined"},
      {"RecordZeroCountZero",
       "states 0 records for its track: lookups stop here, and the records after it are not "
       "examined"},
      {"RecordCutInData", "data ends at 1232, past the end of the file at 1231"},
      {"RecordCutInDataMidTrack", "data ends at 1232, past the end of the file at 1231"},
      {"RecordCutInHeader",
       "the track's count promises record 1, but the file ends at 968 before its header at 960 is "
       "whole"},
      {"RecordCutByCountPromise",
       "the track's count promises record 2, but the file ends at 1232 before its header at 1232 "
       "is whole"},
      {"RecordCutTrackAtEndOfFile",
       "the track starts at 1232, and the file ends at 1232 before its first header is whole"},
      {"RecordPastDisk", "1 record whose data ends past the disk's end at 1231"},
      {"TrackOverlap", "its last examined record ends at 1276, past the start of track 1 at 1232"},
      {"TrackWalkBound",
       "the walk stops at its bound of 1048576 bytes after 7282 records, before a count ends it"},
      {"CountMismatch", "record 0 states 3 records, this one 5; 1 record differs"},
      {"LengthNotNominal", "1 record of N1 with data length 200, not 256"},
      {"LengthNotNominalForN9",
       "1 record of N9, whose 128 << N does not fit the length field; data length 256"},
      {"FdcStatus", "1 record with FDC status 0xb0 (data CRC error)"},
      {"FdcStatusOnSecondDisk", "1 record with FDC status 0xe0 (no address mark)"},
      {"DeletedData", "1 record with deleted-data mark 0x10"},
      {"SingleDensityOnEveryRecordOnce", "2 records of single density (FM, 0x40)"},
      {"UnknownDensity", "1 record with density byte 0x01"},
      {"DuplicateId",
       "1 record repeating an earlier ID, the first C0 H0 R1 N1 of record 0: lookups find only the "
       "earlier one"},
      {"IdOffTrackOncePerTrack",
       "2 records with another C or H than the track's C1 H0; the first has C3 H0"},
      {"IdOffTrackFromThirdRecord",
       "2 records with another C or H than the track's C1 H0; the first has C3 H0"},
      {"IdOffTrackOnTheLastCylinder",
       "1 record with another C or H than the track's C81 H1; the first has C80 H1"},
      {"DuplicateIdOnTrack5",
       "1 record repeating an earlier ID, the first C2 H1 R7 N1 of record 0: lookups find only the "
       "earlier one"},
      {"WriteProtected", "write-protect byte 0x10"},
      {"WriteProtectedByOne", "write-protect byte 0x01"},
      {"UnknownMedia", "media byte 0x05"},
      {"UnknownMediaOnSecondDisk", "media byte 0x50"},
      {"TrailingBytes", "687 bytes after the last disk, too few for a disk header"},
      {"OneTrailingByte", "1 byte after the last disk, too few for a disk header"},
      {"ZeroPaddingIsNoDisk", "4096 bytes after the last disk, which hold no disk header"},
      {"JunkIsNoDisk", "1000 bytes after the last disk, which hold no disk header"},
      {"TrackTable160",
       "the first track starts at 672: a 160-entry track table, whose entries 160-163 are the "
       "first record's header and are not examined"},
      {"CountBigEndian",
       "2 records stating 512 records (0x0200), 2 written high byte first; the walk reads 512"},
      {"DuplicateRecord", "1 record repeating an earlier record in every byte, the first record 0"},
      {"DuplicateRecordAmongRepeats",
       "1 record repeating an earlier record in every byte, the first record 1"},
      {"TrackUnformatted", "4352 zero bytes up to 5584: a track left unformatted"},
      {"TrackUnformattedOfOneHeader", "16 zero bytes up to 1248: a track left unformatted"},
      {"NotD88",
       "disk 0's first track would start at 16315830, neither 688 nor 672, and its header is odd "
       "besides (size field 764173056): not a D88 image"},
      {"NotD88Text",
       "disk 0's first track would start at 168457067, neither 688 nor 672, and its header is odd "
       "besides (size field 1763730803): not a D88 image"},
      {"CheckBudget",
       "2 tracks not examined: the image's walks used up their budget of 67108864 bytes of "
       "records"},
      {"DiskCountLimit", "688 bytes after the 64th disk, which the reader does not look at"},
  };
  const std::vector<FaultCase> cases = FaultCases();
  for (const FaultCase& row : cases) {
    bool listed = false;
    for (const auto& each : details) {
      listed = listed || each.first == row.name;
    }
    EXPECT_TRUE(listed) << row.name << " has no detail below";
  }
  for (const auto& [name, expected] : details) {
    SCOPED_TRACE(name);
    const FaultCase* row = nullptr;
    for (const FaultCase& each : cases) {
      row = name == each.name ? &each : row;
    }
    ASSERT_NE(row, nullptr);
    Check(row->image());
    const std::vector<Fault> found = Faults(row->code);
    ASSERT_EQ(found.size(), 1U);
    char detail[200];
    EXPECT_EQ(FormatFaultDetail(found[0], detail, sizeof(detail)), expected);
  }
}

TEST_F(DiskReportTest, EveryCodeHasANameAndAFixture) {
  const std::vector<FaultCase> cases = FaultCases();
  for (int32_t code = 0; code < FAULT_CODE_COUNT; ++code) {
    const FaultCode each = FaultCode(code);
    EXPECT_STRNE(FaultName(each), "unknown-fault") << code;
    bool tested = false;
    for (const FaultCase& row : cases) {
      tested = tested || row.code == each;
    }
    EXPECT_TRUE(tested) << FaultName(each);
  }
}

TEST_F(DiskReportTest, SoundImagesHaveNoFault) {
  // Formatted tracks on the last cylinders too: every C a track index can
  // give is tallied.
  Disk high;
  for (const int32_t track : {108, 109, 110, 111, 162, 163}) {
    high.tracks[track] = d88test::FormattedTrack(track);
  }
  for (const Disk& disk : {d88test::ThreeClusterDisk(), TwoRecordDisk(), high}) {
    Check(Image(disk));
    EXPECT_EQ(report.faults, 0) << Codes();
    EXPECT_EQ(report.errors + report.notes, 0);
  }
  // Exactly as many disks as the reader reads, and nothing after them.
  Check(BuildImage(std::vector<Disk>(D88File::MAX_DISKS, TwoRecordDisk())));
  EXPECT_EQ(report.disk_count, D88File::MAX_DISKS);
  EXPECT_EQ(report.faults, 0) << Codes();
  EXPECT_EQ(report.errors + report.notes, 0);
  ASSERT_TRUE(reader_.Open(SAMPLE_PATH));
  BuildReport(reader_, report);
  EXPECT_EQ(report.faults, 0) << Codes();
  EXPECT_EQ(report.disk_count, 1);
  EXPECT_EQ(report.disk[0].tracks_with_records, 60);
  EXPECT_EQ(report.chain.clusters, 3);
  EXPECT_EQ(report.chain.zeros, 0);
}

TEST_F(DiskReportTest, DisksTracksAndRecords) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.name = "NAME";
  disk.media_type = 0x10;
  disk.write_protect = 0x10;
  Disk second = TwoRecordDisk();
  second.tracks[0][1].r = 5;
  Check(BuildImage({disk, second}));
  ASSERT_EQ(report.disk_count, 2);
  const DiskFacts& first = report.disk[0];
  EXPECT_STREQ(first.name, "NAME");
  EXPECT_EQ(first.media_type, 0x10);
  EXPECT_EQ(first.write_protect, 0x10);
  EXPECT_EQ(first.tracks_with_records, 60);
  EXPECT_EQ(first.repeat_of, -1);
  const TrackFacts& track = first.track[TRACK_29];
  EXPECT_EQ(track.state, TrackState::LISTED);
  EXPECT_EQ(track.end, D88WalkEnd::COUNT);
  EXPECT_EQ(track.listed, 16);
  EXPECT_EQ(track.examined, 16);
  EXPECT_EQ(track.stored, 16);
  EXPECT_TRUE(track.regular);
  EXPECT_EQ(track.first_id[D88File::ID_C], 14);
  EXPECT_EQ(track.first_id[D88File::ID_H], 1);
  EXPECT_EQ(track.first_id[D88File::ID_R], 1);
  EXPECT_EQ(track.last_r, 16);
  const D88Record& record = report.record[track.first + 2];
  EXPECT_EQ(record.r, 3);
  EXPECT_EQ(record.offset, HEADER + (TRACK_29 * 16 + 2) * RECORD);
  EXPECT_EQ(first.track[60].state, TrackState::ABSENT);
  EXPECT_EQ(report.records, 60 * 16 + 2);

  const DiskFacts& other = report.disk[1];
  EXPECT_EQ(other.offset, HEADER + 60 * 16 * RECORD);
  EXPECT_FALSE(other.track[0].regular);  // R1, R5
  EXPECT_EQ(other.track[0].last_r, 5);
  EXPECT_EQ(report.faults, 1) << Codes();  // disk 0's write protection
}

TEST_F(DiskReportTest, SizeZeroRepeatsAreOneDisk) {
  Disk disk = TwoRecordDisk();
  disk.size_field = 0;
  Check(Image(disk));
  ASSERT_EQ(report.disk_count, D88File::MAX_DISKS);
  EXPECT_EQ(report.disk[0].repeat_of, -1);
  for (int32_t i = 1; i < D88File::MAX_DISKS; ++i) {
    EXPECT_EQ(report.disk[i].repeat_of, 0) << i;
  }
  // Disk 0 once: its size fault, which explains track 0 past its size of 0.
  ASSERT_EQ(report.faults, 1) << Codes();
  EXPECT_EQ(report.fault[0].code, FaultCode::DISK_SIZE_ZERO);
  EXPECT_EQ(report.fault[0].value, D88File::MAX_DISKS - 1);
  EXPECT_EQ(report.fault[0].other, 1);  // track 0, which no read finds
}

TEST_F(DiskReportTest, RecordsAfterACountOfZeroAreNotExamined) {
  Disk disk = TwoRecordDisk();
  disk.tracks[0].push_back(MakeRecord(0, 0, 1, 1, 256));  // R1 again
  disk.tracks[0][2].status = 0xB0;                        // not looked at
  disk.tracks[0][1].count = 0;
  disk.tracks[0][1].status = 0xB0;  // the count-0 record has its fault alone
  disk.tracks[0][1].density = 0x40;
  Check(Image(disk));
  EXPECT_EQ(report.disk[0].track[0].listed, 3);
  EXPECT_EQ(report.disk[0].track[0].examined, 2);
  // Only that they are orphans, the count-0 record and the one after it.
  ASSERT_EQ(report.faults, 2) << Codes();
  EXPECT_EQ(report.fault[0].code, FaultCode::RECORD_COUNT_ZERO);
  EXPECT_EQ(report.fault[0].record, 1);
  EXPECT_EQ(report.fault[1].code, FaultCode::ORPHAN_RECORD);
  EXPECT_EQ(report.fault[1].count, 2);
}

// Tracks 0, 1 and 3 start at one offset: one run of records, whose faults
// each of them has, placed on it; its IDs are off tracks 1 and 3 only.
TEST_F(DiskReportTest, TracksSharingAnOffsetDoNotOverlap) {
  Disk disk = TwoRecordDisk();
  disk.tracks[0][1].status = 0xB0;
  disk.track_offsets[1] = HEADER;
  disk.track_offsets[3] = HEADER;
  disk.tracks[2] = {MakeRecord(1, 0, 1, 1, 256)};
  Check(Image(disk));
  EXPECT_TRUE(Faults(FaultCode::TRACK_OVERLAP).empty()) << Codes();
  EXPECT_EQ(report.disk[0].track[1].listed, 2);
  EXPECT_EQ(report.disk[0].track[3].listed, 2);
  const std::vector<Fault> status = Faults(FaultCode::FDC_STATUS);
  ASSERT_EQ(status.size(), 3U) << Codes();
  const std::vector<Fault> off = Faults(FaultCode::ID_OFF_TRACK);
  ASSERT_EQ(off.size(), 2U) << Codes();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(status[i].track, i == 2 ? 3 : int32_t(i));
    EXPECT_EQ(status[i].record, 1);
    EXPECT_EQ(status[i].offset, HEADER + RECORD);
  }
  EXPECT_EQ(off[0].track, 1);
  EXPECT_EQ(off[0].count, 2);
  EXPECT_EQ(off[1].track, 3);
  EXPECT_EQ(off[1].other, 1 << 8 | 1);  // track 3 gives C1 H1
  EXPECT_EQ(report.faults, 5) << Codes();
  EXPECT_EQ(report.notes, 5);
}

// Consecutive records with one fault are one fault only when its numbers
// are the same: another length, N or byte starts a fault of its own.
TEST_F(DiskReportTest, RecordsWithOtherNumbersAreOtherFaults) {
  const auto record = [](int r, int n, int length) { return MakeRecord(0, 0, r, n, length); };
  struct Expected {
    int32_t record;
    int32_t count;
    int64_t value;
    int64_t other;
  };
  struct {
    const char* label;
    std::vector<Record> records;
    FaultCode code;
    std::vector<Expected> faults;
  } rows[] = {
      {"SameLengthAndN",
       {record(1, 1, 200), record(2, 1, 200)},
       FaultCode::LENGTH_NOT_NOMINAL,
       {{0, 2, 200, 1}}},
      {"OtherLength",
       {record(1, 1, 200), record(2, 1, 300)},
       FaultCode::LENGTH_NOT_NOMINAL,
       {{0, 1, 200, 1}, {1, 1, 300, 1}}},
      // 256 bytes is the length of neither N2 nor N0.
      {"OtherN",
       {record(1, 2, 256), record(2, 0, 256)},
       FaultCode::LENGTH_NOT_NOMINAL,
       {{0, 1, 256, 2}, {1, 1, 256, 0}}},
      // A sound record between two alike ends the run.
      {"NotNext",
       {record(1, 1, 200), record(2, 1, 256), record(3, 1, 200)},
       FaultCode::LENGTH_NOT_NOMINAL,
       {{0, 1, 200, 1}, {2, 1, 200, 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Check(Image(OneTrackDisk(0, row.records)));
    const std::vector<Fault> found = Faults(row.code);
    ASSERT_EQ(found.size(), row.faults.size()) << Codes();
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].record, row.faults[i].record) << i;
      EXPECT_EQ(found[i].count, row.faults[i].count) << i;
      EXPECT_EQ(found[i].value, row.faults[i].value) << i;
      EXPECT_EQ(found[i].other, row.faults[i].other) << i;
    }
    EXPECT_EQ(report.faults, int32_t(found.size())) << Codes();
  }
  // Each byte-valued fault: records with two values are two faults.
  struct {
    const char* label;
    std::function<void(Record&, uint8_t)> set;
    uint8_t first;
    uint8_t second;
    FaultCode code;
  } bytes[] = {
      {"Status", [](Record& r, uint8_t v) { r.status = v; }, 0xB0, 0xE0, FaultCode::FDC_STATUS},
      {"Deleted", [](Record& r, uint8_t v) { r.deleted = v; }, 0x10, 0x20, FaultCode::DELETED_DATA},
      {"Density", [](Record& r, uint8_t v) { r.density = v; }, 0x01, 0x02,
       FaultCode::UNKNOWN_DENSITY},
  };
  for (const auto& row : bytes) {
    SCOPED_TRACE(row.label);
    std::vector<Record> records = {record(1, 1, 256), record(2, 1, 256), record(3, 1, 256)};
    row.set(records[0], row.first);
    row.set(records[1], row.second);
    row.set(records[2], row.second);
    Check(Image(OneTrackDisk(0, records)));
    const std::vector<Fault> found = Faults(row.code);
    ASSERT_EQ(found.size(), 2U) << Codes();
    EXPECT_EQ(found[0].record, 0);
    EXPECT_EQ(found[0].count, 1);
    EXPECT_EQ(found[0].value, row.first);
    EXPECT_EQ(found[1].record, 1);
    EXPECT_EQ(found[1].count, 2);
    EXPECT_EQ(found[1].value, row.second);
  }
}

TEST_F(DiskReportTest, FdcStatusNamesTheUsualOnes) {
  const std::vector<std::pair<uint8_t, const char*>> names = {{0x10, "deleted data"},
                                                              {0xA0, "ID CRC error"},
                                                              {0xB0, "data CRC error"},
                                                              {0xE0, "no address mark"},
                                                              {0xF0, "no data mark"}};
  for (const auto& [status, name] : names) {
    Fault fault = {};
    fault.code = FaultCode::FDC_STATUS;
    fault.count = 1;
    fault.value = status;
    char detail[160];
    EXPECT_NE(std::strstr(FormatFaultDetail(fault, detail, sizeof(detail)), name), nullptr)
        << detail;
  }
  Fault fault = {};
  fault.code = FaultCode::FDC_STATUS;
  fault.count = 1;
  fault.value = 0x40;
  char detail[160];
  EXPECT_STREQ(FormatFaultDetail(fault, detail, sizeof(detail)), "1 record with FDC status 0x40");
  // A detail is cut to the room it is given.
  char small[8];
  EXPECT_EQ(std::strlen(FormatFaultDetail(fault, small, sizeof(small))), 7U);
}

// A track whose entry points inside its disk's header finds the header's
// bytes: at 670 of a 9,008-byte image, 18 zeros of the table's end, which
// are no track left unformatted. Its records are walked all the same.
TEST_F(DiskReportTest, ATrackInsideTheHeaderIsNeverUnformatted) {
  // One track of 8 records of 1024 bytes.
  Disk disk;
  for (int32_t r = 1; r <= 8; ++r) {
    disk.tracks[0].push_back(MakeRecord(0, 0, r, 3, 1024, r));
  }
  disk.track_offsets[7] = 670;
  const Bytes image = Image(disk);
  ASSERT_EQ(image.size(), 9008U);
  Check(image);
  EXPECT_TRUE(Faults(FaultCode::TRACK_UNFORMATTED).empty()) << Codes();
  ASSERT_EQ(Faults(FaultCode::TRACK_IN_HEADER).size(), 1U) << Codes();
  EXPECT_EQ(Faults(FaultCode::TRACK_IN_HEADER)[0].value, 670);
  const TrackFacts& track = report.disk[0].track[7];
  EXPECT_EQ(track.state, TrackState::LISTED);
  EXPECT_GT(track.listed, 0);
  ASSERT_EQ(Faults(FaultCode::RECORD_COUNT_ZERO).size(), 1U) << Codes();
  EXPECT_EQ(Faults(FaultCode::RECORD_COUNT_ZERO)[0].track, 7);
}

// Disk 0's R2 states 1,216 data bytes, past its size into disk 1, up to
// disk 1's R2, which a count of 1 leaves unread. Another disk's header ends
// disk 0's room whatever its size says: R2 is disk 1's orphan only.
TEST_F(DiskReportTest, AnOrphanOfTheNextDiskIsNotTheDiskBeforeIts) {
  Disk first = TwoRecordDisk();
  first.tracks[0][1].length_field = 1216;
  Disk second = TwoRecordDisk();
  second.tracks[0][0].count = 1;
  second.tracks[0][1].count = 1;
  const Bytes image = d88test::BuildImage({first, second});
  ASSERT_EQ(image.size(), size_t(2 * TwoRecordSize()));
  ASSERT_EQ(TwoRecordSize() + HEADER + RECORD, HEADER + RECORD + 16 + 1216);
  Check(image);
  ASSERT_EQ(report.disk_count, 2);
  EXPECT_FALSE(Faults(FaultCode::RECORD_PAST_DISK).empty()) << Codes();
  const std::vector<Fault> orphans = Faults(FaultCode::ORPHAN_RECORD);
  ASSERT_EQ(orphans.size(), 1U) << Codes();
  EXPECT_EQ(orphans[0].disk, 1);
  EXPECT_EQ(orphans[0].count, 1);
  EXPECT_EQ(report.orphan_runs, 1);
}

// Every count of an FM Towns 2HD disk (77 cylinders, 2 heads, 8 records of
// 1024 bytes a track) written high byte first: each walk runs on through
// the tracks after its own, to the 1 MiB bound. Past its room a record
// costs the budget only its header, so the image is examined whole.
TEST_F(DiskReportTest, ACountPastItsRoomDoesNotSpendTheBudget) {
  d88test::Fat12Volume volume(d88test::Geometry1232K());
  volume.WriteBootSector({'I', 'P', 'L', '4'});
  Disk disk = volume.ToDisk("TOWNS");
  for (auto& [track, records] : disk.tracks) {
    for (Record& record : records) {
      record.count = 0x0800;
    }
  }
  const Bytes image = Image(disk);
  Check(image);
  EXPECT_TRUE(Faults(FaultCode::CHECK_BUDGET).empty()) << Codes();
  EXPECT_EQ(Faults(FaultCode::COUNT_BIG_ENDIAN).size(), 154U) << Codes();
  EXPECT_LT(report.walked, 3 * int64_t(image.size()));
  for (int32_t t = 0; t < 154; ++t) {
    EXPECT_EQ(report.disk[0].track[t].state, TrackState::LISTED) << t;
  }
  EXPECT_TRUE(Faults(FaultCode::ORPHAN_RECORD).empty()) << Codes();
}

// Past the faults the report keeps, every fault is still counted, by its
// severity, and nothing of them lands on a kept fault. Tracks 0-2 share one
// listing of 4200 records, each with an FDC status other than the record
// before it's, so that each is a fault of its own; R repeats from record 256
// on, the last 50 records have a deleted-data mark, and the last one's count
// of 0 ends what lookups reach, so that it is looked at for none of these.
TEST_F(DiskReportTest, FaultsPastTheStoreAreCountedNotKept) {
  constexpr int32_t RECORDS = 4200;
  constexpr int32_t DELETED = 50;
  std::vector<Record> records;
  for (int32_t k = 0; k < RECORDS; ++k) {
    // Data seeded so that no record is a copy of an earlier one.
    Record record = MakeRecord(0, 0, k & 0xFF, 0, 128, k >> 8);
    record.status = k % 2 == 0 ? 0xB0 : 0xE0;
    record.deleted = k >= RECORDS - DELETED ? 0x10 : 0;
    records.push_back(record);
  }
  records.back().count = 0;
  Disk disk = OneTrackDisk(0, records);
  disk.track_offsets[1] = HEADER;
  disk.track_offsets[2] = HEADER;
  Check(Image(disk));
  constexpr int32_t LOOKED_UP = RECORDS - 1;
  // Per track: a status each, one run of repeated IDs, one of deleted data,
  // and the count of 0; tracks 1 and 2 have IDs off them besides, and the
  // disk the record stating 0, which no read reaches.
  constexpr int64_t TRACK_NOTES = LOOKED_UP + 1 + 1;
  EXPECT_EQ(report.errors, 3);
  EXPECT_EQ(report.notes, 3 * TRACK_NOTES + 2 + 1);
  ASSERT_EQ(report.faults, REPORT_MAX_FAULTS);
  EXPECT_EQ(report.faults_omitted, report.errors + report.notes - REPORT_MAX_FAULTS);
  // The kept ones are track 0's first: statuses, and the run of repeats
  // from record 256 on, which goes on to the last record looked up.
  for (int32_t i = 0; i < report.faults; ++i) {
    const Fault& fault = report.fault[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(fault.track, 0);
    if (fault.code == FaultCode::DUPLICATE_ID) {
      EXPECT_EQ(fault.record, 256);
      EXPECT_EQ(fault.count, LOOKED_UP - 256);
    } else {
      ASSERT_EQ(fault.code, FaultCode::FDC_STATUS);
      EXPECT_EQ(fault.record, i <= 256 ? i : i - 1);
      EXPECT_EQ(fault.count, 1);
    }
  }
  EXPECT_EQ(Faults(FaultCode::DUPLICATE_ID).size(), 1U);

  // An error that the first track's listing keeps is counted once for each
  // track that shares the listing.
  Disk shared = TwoRecordDisk();
  shared.tracks[0][1].count = 0;
  shared.track_offsets[1] = HEADER;
  shared.track_offsets[2] = HEADER;
  Check(Image(shared));
  EXPECT_EQ(Faults(FaultCode::RECORD_COUNT_ZERO).size(), 3U) << Codes();
  EXPECT_EQ(report.errors, 3);
  EXPECT_EQ(report.notes, 3);  // record 0 is off tracks 1 and 2; record 1 an orphan
  EXPECT_EQ(report.faults_omitted, 0);
}

// zero_count.d88 of the fuzz seeds: record 4 of track 29 (R5) states a
// count of 0, so R5-8 of cluster 55 are missing.
TEST_F(DiskReportTest, ChainNamesTheCountOfZero) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.tracks[TRACK_29][4].count = 0;
  // After the count of 0, whatever its ID, R6 stands where no lookup goes.
  disk.tracks[TRACK_29][5].n = 3;
  Check(Image(disk));
  const std::vector<Fault> zero = Faults(FaultCode::RECORD_COUNT_ZERO);
  ASSERT_EQ(zero.size(), 1U);
  ASSERT_GE(report.chain.clusters, 1);
  const ChainCluster& cluster = report.chain.cluster[0];
  EXPECT_EQ(cluster.cluster, PROG_FIRST_CLUSTER);
  EXPECT_EQ(cluster.track, TRACK_29);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cluster.sector[i].fate, SectorFate::READ) << i;
    EXPECT_EQ(cluster.sector[i].why, SectorWhy::NONE) << i;
  }
  for (int32_t i = 4; i < SECTORS_PER_CLUSTER; ++i) {
    const ChainSector& sector = cluster.sector[i];
    EXPECT_EQ(sector.r, i + 1);
    EXPECT_EQ(sector.fate, i == 4 ? SectorFate::MISSING : SectorFate::SKIPPED_MISSING) << i;
    EXPECT_EQ(sector.ends_run, i == 4) << i;
    EXPECT_EQ(sector.bytes, 0);
    EXPECT_EQ(sector.why, SectorWhy::AFTER_COUNT_ZERO) << i;
    EXPECT_EQ(sector.record, 4);
    ASSERT_GE(sector.fault, 0);
    EXPECT_EQ(report.fault[sector.fault].code, FaultCode::RECORD_COUNT_ZERO);
    EXPECT_EQ(report.fault[sector.fault].track, TRACK_29);
  }
  EXPECT_EQ(cluster.zeros, 4 * 256);
  // Cluster 56, R9-16 of the same track, is lost whole: its link reads 0x00.
  ASSERT_EQ(report.chain.clusters, 2);
  EXPECT_EQ(report.chain.cluster[1].sector[0].why, SectorWhy::AFTER_COUNT_ZERO);
  EXPECT_EQ(report.chain.zeros, 4 * 256 + 2046);
}

// Without the chain the faults are the same, and no cluster is reported.
TEST_F(DiskReportTest, FaultsWithoutTheChain) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.tracks[TRACK_29][4].count = 0;
  disk.tracks[3][2].status = 0xB0;
  Check(Image(disk));
  const std::vector<Fault> with_chain(report.fault, report.fault + report.faults);
  ASSERT_EQ(with_chain.size(), 3U) << Codes();
  ASSERT_TRUE(reader_.Open(dir_.File("image.d88").c_str()));
  BuildReport(reader_, report, false);
  ASSERT_EQ(report.faults, 3) << Codes();
  for (size_t i = 0; i < with_chain.size(); ++i) {
    EXPECT_EQ(report.fault[i].code, with_chain[i].code);
    EXPECT_EQ(report.fault[i].offset, with_chain[i].offset);
  }
  EXPECT_EQ(report.chain.clusters, 0);
  EXPECT_EQ(report.chain.bytes, 0);
  EXPECT_EQ(reader_.GetCurrentDisk(), -1);
}

// 1024-byte sectors: R1 is there with N3, but the walk asks for N1.
TEST_F(DiskReportTest, ChainNamesTheOtherSizeCode) {
  Disk disk = d88test::ThreeClusterDisk();
  std::vector<Record>& track = disk.tracks[TRACK_29];
  track.clear();
  for (int32_t r = 1; r <= 8; ++r) {
    track.push_back(MakeRecord(14, 1, r, 3, 1024));
  }
  Check(Image(disk));
  EXPECT_EQ(report.faults, 0) << Codes();
  const ChainCluster& cluster = report.chain.cluster[0];
  EXPECT_EQ(report.chain.clusters, 1);  // the link reads 0x00
  EXPECT_EQ(cluster.kind, ChainLink::OUT_OF_RANGE);
  const ChainSector& first = cluster.sector[0];
  EXPECT_EQ(first.fate, SectorFate::MISSING);
  EXPECT_EQ(first.why, SectorWhy::OTHER_ID);
  EXPECT_EQ(first.record, 0);
  EXPECT_EQ(first.found_c, 14);
  EXPECT_EQ(first.found_h, 1);
  EXPECT_EQ(first.found_n, 3);
  EXPECT_EQ(first.fault, -1);
  EXPECT_FALSE(first.ends_run);  // the run starts after the first sector
  EXPECT_EQ(cluster.sector[1].fate, SectorFate::MISSING);
  EXPECT_TRUE(cluster.sector[1].ends_run);
  EXPECT_EQ(cluster.sector[2].fate, SectorFate::SKIPPED_MISSING);
  EXPECT_EQ(cluster.sector[2].why, SectorWhy::OTHER_ID);
  EXPECT_EQ(cluster.zeros, 2046);
}

// A short sector stops the run; the sectors after it are there in full, as
// the listing shows, though the walk never reads them.
TEST_F(DiskReportTest, ChainSkipsPresentSectorsAfterAShortOne) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.tracks[TRACK_29][2].data.resize(100);
  Check(Image(disk));
  const ChainCluster& cluster = report.chain.cluster[0];
  const ChainSector& shorter = cluster.sector[2];
  EXPECT_EQ(shorter.fate, SectorFate::SHORT);
  EXPECT_EQ(shorter.bytes, 100);
  EXPECT_TRUE(shorter.ends_run);
  EXPECT_EQ(shorter.why, SectorWhy::SHORT_DATA);
  ASSERT_GE(shorter.fault, 0);
  EXPECT_EQ(report.fault[shorter.fault].code, FaultCode::LENGTH_NOT_NOMINAL);
  for (int32_t i = 3; i < SECTORS_PER_CLUSTER; ++i) {
    EXPECT_EQ(cluster.sector[i].fate, SectorFate::SKIPPED_PRESENT) << i;
    EXPECT_EQ(cluster.sector[i].bytes, 256);
    EXPECT_EQ(cluster.sector[i].why, SectorWhy::NONE);
  }
  EXPECT_EQ(cluster.zeros, 156 + 5 * 256);
}

// A chain cluster on a track that is cut by the end of the file.
TEST_F(DiskReportTest, ChainNamesTheCut) {
  const Bytes bytes = Image(d88test::ThreeClusterDisk());
  Check(Cut(bytes, HEADER + (TRACK_29 * 16 + 3) * RECORD + 100));
  const ChainCluster& cluster = report.chain.cluster[0];
  EXPECT_EQ(cluster.sector[2].fate, SectorFate::READ);
  EXPECT_EQ(cluster.sector[3].fate, SectorFate::SHORT);
  EXPECT_EQ(cluster.sector[3].bytes, 100 - 16);
  EXPECT_EQ(cluster.sector[3].why, SectorWhy::CUT);
  EXPECT_EQ(cluster.sector[4].fate, SectorFate::SKIPPED_MISSING);
  EXPECT_EQ(cluster.sector[4].why, SectorWhy::CUT);
  ASSERT_GE(cluster.sector[4].fault, 0);
  EXPECT_EQ(report.fault[cluster.sector[4].fault].code, FaultCode::RECORD_CUT);
  // Cluster 56's R9 is past the end too: its link reads 0x00.
  ASSERT_EQ(report.chain.clusters, 2);
  EXPECT_EQ(report.chain.cluster[1].sector[0].why, SectorWhy::CUT);
}

TEST_F(DiskReportTest, ChainOnAnAbsentTrack) {
  Disk disk = d88test::ThreeClusterDisk();
  disk.tracks.erase(TRACK_29);
  Check(Image(disk));
  const ChainCluster& cluster = report.chain.cluster[0];
  for (const ChainSector& sector : cluster.sector) {
    EXPECT_EQ(sector.why, SectorWhy::TRACK_NOT_READ);
    EXPECT_EQ(sector.fault, -1);
  }
  EXPECT_EQ(report.chain.zeros, 2046);
  EXPECT_EQ(report.chain.bytes, 2046);
}

// Many tiny records: a track of 65536 16-byte records fills the walk to its
// bound, and five tracks of them fill the report's record store.
TEST_F(DiskReportTest, RecordAndFaultBoundsHold) {
  std::vector<Record> records(static_cast<size_t>(MAX_TRACK_RECORDS));
  for (size_t k = 0; k < records.size(); ++k) {
    records[k].count = 0xFFFF;
    records[k].r = 1;
    records[k].status = k % 2 == 0 ? 0xB0 : 0;  // one fault each: no run
  }
  Disk disk = OneTrackDisk(0, records);
  for (int32_t t = 1; t < 5; ++t) {
    disk.track_offsets[t] = HEADER;
  }
  Check(Image(disk));
  int64_t listed = 0;
  int64_t stored = 0;
  for (int32_t t = 0; t < 5; ++t) {
    const TrackFacts& track = report.disk[0].track[t];
    EXPECT_EQ(track.listed, 0xFFFF) << t;  // the count ends it one record short of the bound
    listed += track.listed;
    stored += track.stored;
  }
  EXPECT_EQ(stored, REPORT_MAX_RECORDS);
  EXPECT_EQ(report.records, REPORT_MAX_RECORDS);
  EXPECT_LT(stored, listed);
  EXPECT_EQ(report.faults, REPORT_MAX_FAULTS);
  EXPECT_GT(report.faults_omitted, 0);
  // Each track: 32768 statuses, one run of lengths, record 1 repeating
  // record 0's ID with another status, the records from 2 on exact copies of
  // 0 and 1 (one fault), and an ID off tracks 1-4; the disk: the last
  // record, after the walk's end, which no read reaches.
  EXPECT_EQ(report.errors, 0);
  EXPECT_EQ(report.notes, report.faults + report.faults_omitted);
  EXPECT_EQ(report.notes, 5 * (32768 + 3) + 4 + 1);

  // One more record than a walk can list, each stating a count of 0, which
  // ends no listing: the bound ends it at 65536, and record 0 ends what is
  // examined.
  std::vector<Record> zeros(size_t(MAX_TRACK_RECORDS) + 1);
  for (Record& record : zeros) {
    record.count = 0;
  }
  Check(Image(OneTrackDisk(0, zeros)));
  const TrackFacts& track = report.disk[0].track[0];
  EXPECT_EQ(track.listed, MAX_TRACK_RECORDS);
  EXPECT_EQ(track.end, D88WalkEnd::BOUND);
  EXPECT_EQ(track.examined, 1);
  EXPECT_EQ(report.faults, 1) << Codes();
}

}  // namespace

namespace {

// The budget's edge: 64 walks of 65535 records of 16 bytes fit the floor of
// 64 MiB; the 65th would pass it, so track 64 and every track after it are
// not examined, and the disk gets one note counting them.
TEST_F(DiskReportTest, BudgetEdgeOneTrackWithinAndTheNextPast) {
  ASSERT_EQ(TRACKS_IN_BUDGET, 64);
  ASSERT_LE(TRACKS_IN_BUDGET * ENDLESS_WALK, CHECK_BUDGET_FLOOR);
  ASSERT_GT((TRACKS_IN_BUDGET + 1) * ENDLESS_WALK, CHECK_BUDGET_FLOOR);
  Check(BudgetImage(TRACKS_IN_BUDGET + 3));
  EXPECT_EQ(report.budget, CHECK_BUDGET_FLOOR);
  EXPECT_EQ(report.walked, TRACKS_IN_BUDGET * ENDLESS_WALK);
  const DiskFacts& disk = report.disk[0];
  const TrackFacts& last_in = disk.track[TRACKS_IN_BUDGET - 1];
  EXPECT_EQ(last_in.state, TrackState::LISTED);
  EXPECT_EQ(last_in.listed, 0xFFFF);
  for (int32_t t = TRACKS_IN_BUDGET; t < TRACKS_IN_BUDGET + 3; ++t) {
    EXPECT_EQ(disk.track[t].state, TrackState::NOT_EXAMINED) << t;
    EXPECT_EQ(disk.track[t].listed, 0) << t;
  }
  const std::vector<Fault> budget = Faults(FaultCode::CHECK_BUDGET);
  ASSERT_EQ(budget.size(), 1U);
  EXPECT_EQ(budget[0].value, 3);
  EXPECT_EQ(budget[0].other, CHECK_BUDGET_FLOOR);
  for (int32_t i = 0; i < report.faults; ++i) {
    EXPECT_LT(report.fault[i].track, TRACKS_IN_BUDGET) << FaultName(report.fault[i].code);
  }

  // Exactly as many tracks as fit: all examined, no note.
  Check(BudgetImage(TRACKS_IN_BUDGET));
  EXPECT_EQ(report.walked, TRACKS_IN_BUDGET * ENDLESS_WALK);
  EXPECT_EQ(report.disk[0].track[TRACKS_IN_BUDGET - 1].state, TrackState::LISTED);
  EXPECT_TRUE(Faults(FaultCode::CHECK_BUDGET).empty()) << Codes();
}

// A larger file has a larger budget: 16 bytes of records for each of its
// bytes.
TEST_F(DiskReportTest, BudgetGrowsWithTheFile) {
  Bytes bytes = Image(TwoRecordDisk());
  const int64_t size = (CHECK_BUDGET_FLOOR / CHECK_BUDGET_PER_BYTE) + 4096;
  bytes.resize(size_t(size), 0xE5);
  Check(bytes);
  EXPECT_EQ(report.budget, size * CHECK_BUDGET_PER_BYTE);
  Check(Image(TwoRecordDisk()));
  EXPECT_EQ(report.budget, CHECK_BUDGET_FLOOR);
  EXPECT_EQ(report.walked, 2 * RECORD);
}

// The hostile table: 64 disks of 164 tracks 16 bytes apart in one run of
// records no count ends. Without a budget each of the 10,496 walks goes to
// the 1 MiB bound; with it the examination stops after 64 MiB, and every
// disk gets its one note.
TEST_F(DiskReportTest, HostileTableIsBounded) {
  Check(d88test::HostileTableImage(64, int32_t(1) << 20));
  EXPECT_LE(report.walked, report.budget);
  EXPECT_EQ(Faults(FaultCode::CHECK_BUDGET).size(), 64U) << Codes();
  int32_t listed = 0;
  for (int32_t d = 0; d < report.disk_count; ++d) {
    for (const TrackFacts& track : report.disk[d].track) {
      listed += track.state == TrackState::LISTED ? 1 : 0;
    }
  }
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, 164);
}

// The report lists tracks from the bytes it holds, by the reader's rules:
// each listing must be the reader's own, record for record, and end alike.
TEST_F(DiskReportTest, ListingsAreTheReaders) {
  static D88Record listing[MAX_TRACK_RECORDS + 1];
  std::vector<FaultCase> cases = FaultCases();
  cases.push_back({"Blank", d88test::BlankTracksImage, FaultCode::TRACK_UNFORMATTED, Severity::NOTE,
                   0, 80, -1, 0, 1, false});
  // 65536 records of 16 bytes: the walk reaches its bound exactly.
  cases.push_back({"ExactBound",
                   [] {
                     std::vector<Record> records(size_t(MAX_TRACK_RECORDS) + 1);
                     for (Record& record : records) {
                       record.count = 0;
                     }
                     return Image(OneTrackDisk(0, records));
                   },
                   FaultCode::RECORD_COUNT_ZERO, Severity::ERROR, 0, 0, 0, 0, 1, false});
  for (const FaultCase& row : cases) {
    SCOPED_TRACE(row.name);
    Check(row.image());
    for (int32_t d = 0; d < report.disk_count; ++d) {
      const DiskFacts& disk = report.disk[d];
      if (disk.repeat_of >= 0 || !reader_.SelectDisk(d)) {
        continue;
      }
      for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
        const TrackFacts& track = disk.track[t];
        if (track.state != TrackState::LISTED) {
          continue;
        }
        D88WalkEnd end = D88WalkEnd::NO_TRACK;
        const int32_t count = reader_.ReadSectorRecords(t, listing, MAX_TRACK_RECORDS + 1, &end);
        ASSERT_EQ(count, track.listed) << d << " " << t;
        EXPECT_EQ(end, track.end) << d << " " << t;
        for (int32_t k = 0; k < track.stored; ++k) {
          const D88Record& mine = report.record[track.first + k];
          const D88Record& theirs = listing[k];
          ASSERT_EQ(mine.offset, theirs.offset) << d << " " << t << " " << k;
          ASSERT_EQ(std::memcmp(&mine, &theirs, offsetof(D88Record, length)), 0) << k;
          ASSERT_EQ(mine.length, theirs.length) << k;
        }
      }
    }
  }
}

// Reading the image through a window a few MiB long: a file larger than it
// is read a window at a time, and gives the report a file read whole would.
TEST_F(DiskReportTest, LargeFileReadsAsASmallOne) {
  Disk disk = TwoRecordDisk();
  disk.tracks[0][1] = disk.tracks[0][0];  // a copy: data compared across the window
  Bytes small = Image(disk);
  Bytes large(size_t(6) << 20, 0xE5);
  // The same disk 5 MiB in, as the second disk of a file.
  Disk first;
  first.size_field = int32_t(5 << 20);
  const Bytes head = Image(first);
  std::copy(head.begin(), head.end(), large.begin());
  std::copy(small.begin(), small.end(), large.begin() + (5 << 20));
  Check(large);
  ASSERT_GE(report.disk_count, 2);
  EXPECT_EQ(report.disk[1].offset, 5 << 20);
  const std::vector<Fault> copies = Faults(FaultCode::DUPLICATE_RECORD);
  ASSERT_EQ(copies.size(), 1U) << Codes();
  EXPECT_EQ(copies[0].disk, 1);
  EXPECT_EQ(copies[0].related, 0);
  EXPECT_EQ(report.disk[1].track[0].listed, 2);
}

}  // namespace

namespace {

// One wrong size field on the sample is one fault, whatever it makes of the
// rest: the tracks no read finds and the disks the scan finds inside the
// header are its consequences, counted in its detail.
TEST_F(DiskReportTest, OneWrongSizeFieldIsOneFault) {
  const Bytes sample = d88test::ReadFile(SAMPLE_PATH);
  ASSERT_GT(sample.size(), size_t(HEADER));
  struct {
    int32_t size;
    FaultCode code;
    int64_t hidden;  // tracks no read finds
  } rows[] = {
      {100, FaultCode::DISK_SIZE_SHORT, 60},
      {0, FaultCode::DISK_SIZE_ZERO, 60},
      {-100, FaultCode::DISK_SIZE_NEGATIVE, 60},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    Bytes bytes = sample;
    for (int32_t i = 0; i < 4; ++i) {
      bytes[size_t(D88File::DISK_SIZE_OFFSET) + size_t(i)] = uint8_t(uint32_t(row.size) >> (8 * i));
    }
    Check(bytes);
    ASSERT_EQ(report.faults, 1) << Codes();
    EXPECT_EQ(report.fault[0].code, row.code);
    EXPECT_EQ(report.fault[0].other, row.hidden);
    for (int32_t d = 1; d < report.disk_count; ++d) {
      const DiskFacts& disk = report.disk[d];
      EXPECT_TRUE(disk.repeat_of >= 0 || disk.inside_of == 0) << d;
    }
    if (row.code == FaultCode::DISK_SIZE_SHORT) {
      EXPECT_EQ(report.fault[0].related, report.disk_count - 1);
      EXPECT_GT(report.disk_count, 1);
    }
  }
}

}  // namespace

namespace {

// A chain on a track the budget left: what the walk read stands, and a
// sector it did not find is explained as not examined, by the budget's note.
TEST_F(DiskReportTest, ChainSectorOnATrackPastTheBudget) {
  Check(d88test::BlankTracksImage());  // a report before, to clear
  Check(d88test::BudgetSpentBeforeChainImage());
  const DiskFacts& disk = report.disk[0];
  ASSERT_EQ(disk.track[29].state, TrackState::NOT_EXAMINED);
  EXPECT_EQ(disk.track[26].state, TrackState::LISTED);
  const std::vector<Fault> budget = Faults(FaultCode::CHECK_BUDGET);
  ASSERT_EQ(budget.size(), 1U) << Codes();
  EXPECT_LE(report.walked, report.budget);
  ASSERT_EQ(report.chain.clusters, 3);
  const ChainCluster& first = report.chain.cluster[0];
  for (const ChainSector& sector : first.sector) {
    EXPECT_EQ(sector.fate, SectorFate::READ) << sector.r;
    EXPECT_EQ(sector.why, SectorWhy::NONE) << sector.r;
    EXPECT_EQ(sector.listed_bytes, sector.bytes) << sector.r;
  }
  const ChainSector& lost = report.chain.cluster[1].sector[3];  // R12
  EXPECT_EQ(lost.r, 12);
  EXPECT_EQ(lost.fate, SectorFate::MISSING);
  EXPECT_TRUE(lost.ends_run);
  EXPECT_EQ(lost.why, SectorWhy::NOT_EXAMINED);
  ASSERT_GE(lost.fault, 0);
  EXPECT_EQ(report.fault[lost.fault].code, FaultCode::CHECK_BUDGET);
  // R13-16, after the run stopped: no listing says what a lookup finds.
  for (int32_t i = 4; i < SECTORS_PER_CLUSTER; ++i) {
    EXPECT_EQ(report.chain.cluster[1].sector[i].fate, SectorFate::SKIPPED_UNKNOWN) << i;
  }
}

}  // namespace
