// Fuzzes the D88 reader. The whole input is the image file; its bytes, read
// again from the end, also choose the arguments of every call. Whatever the
// image says, each call must stay inside its buffer, return a count within
// its length, find nothing on a track or ID that cannot exist, agree with the
// track's full listing, and give the same result when repeated. A broken
// rule traps, which libFuzzer reports.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88_file.h"
#include "temp_image.h"

namespace {

constexpr int32_t BUFFER_SIZE = 65536;
constexpr int32_t GUARD_SIZE = 64;
constexpr uint8_t FILL = 0xA5;
constexpr int32_t ID_SIZE = 4;
constexpr int32_t MAX_ID_BYTE = 255;
constexpr int32_t MAX_SIZE_CODE = 23;  // the largest n whose 128 << n is an int32
constexpr int32_t FIRST_TRACK = -2;
constexpr int32_t LAST_TRACK = D88File::MAX_TRACKS + 1;

// Each track is listed first, up to this many IDs; the listing tells how far
// a walk over the track goes and supplies IDs that lookups can find. A short
// listing comes first: most tracks are absent or hold a few records, and
// every byte of a listing's buffer is filled and compared twice.
constexpr int32_t SHORT_PROBE_BYTES = 64 * ID_SIZE;
constexpr int32_t PROBE_IDS = 1024;
constexpr int32_t PROBE_BYTES = PROBE_IDS * ID_SIZE;

// Work is counted in records walked, plus a cost for each lookup's seek (a
// stream buffer refill at worst, next to nothing on an absent track) and for
// the buffer bytes the checks go through. The reader bounds every walk, but a
// megabyte of tiny records under every track would still take minutes per
// input. A unit costs 50 to 250 ns; the worst images tried take about 200 ms.
constexpr int64_t WALK_BOUND = D88File::MAX_TRACK_WALK_BYTES / D88File::SECTOR_HEADER_SIZE + 1;
constexpr int64_t LOOKUP_COST = 64;
constexpr int64_t EMPTY_LOOKUP_COST = 4;
constexpr int64_t WORK_BUDGET = int64_t(2) << 20;

enum class Call { SECTOR, SECTORS, IDS };

struct Request {
  Call call;
  int32_t track;
  int32_t c;
  int32_t h;
  int32_t r;
  int32_t n;
  int32_t length;
};

// The buffer handed to the reader ends where the trailing guard starts, so a
// write past `length` lands in the guard at once.
uint8_t arena[GUARD_SIZE + BUFFER_SIZE + GUARD_SIZE];
uint8_t first_result[BUFFER_SIZE];
uint8_t guard[GUARD_SIZE];  // what both guards must still hold
uint8_t probe_ids[D88File::MAX_TRACKS][PROBE_BYTES];
int32_t probe_bytes[D88File::MAX_TRACKS];
int32_t probe_length[D88File::MAX_TRACKS];  // a listing shorter than this is complete
// The name and media type of each disk as first selected.
char disk_names[D88File::MAX_DISKS][D88File::DISK_NAME_SIZE + 1];
int32_t disk_media[D88File::MAX_DISKS];
// The reader holds its stream buffer: static rather than on the stack.
D88File reader;
int64_t budget;

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_reader: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

// Hands out argument bytes from the input's end backwards, wrapping round
// with a changed offset, so that even a short input drives every call.
class Arguments {
 public:
  Arguments(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() {
    if (size_ == 0) {
      return 0;
    }
    const uint8_t value = uint8_t(data_[size_ - 1 - next_] + lap_);
    if (++next_ == size_) {
      next_ = 0;
      lap_ = uint8_t(lap_ + 1);
    }
    return value;
  }

  uint32_t Word() {
    uint32_t value = 0;
    for (int32_t i = 0; i < 4; ++i) {
      value = (value << 8) | Byte();
    }
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint8_t lap_ = 0;
};

// Mostly the byte found in a listing, so that lookups hit sectors; otherwise
// any byte, or a value no ID byte can equal.
int32_t IdArgument(Arguments& args, uint8_t listed) {
  const int32_t impossible[] = {-1,         256, 257, -256, INT32_MIN, INT32_MAX, 0x100 + listed,
                                -1 - listed};
  switch (args.Byte() % 8) {
    case 0:
      return args.Byte();
    case 1:
      return impossible[args.Byte() % 8];
    case 2:
      return int32_t(args.Word());
    default:
      return listed;
  }
}

int32_t SizeCodeArgument(Arguments& args, uint8_t listed) {
  const int32_t odd[] = {INT32_MIN, INT32_MAX, -1, MAX_SIZE_CODE, MAX_SIZE_CODE + 1, 31, 32, 255};
  switch (args.Byte() % 8) {
    case 0:
      return int32_t(args.Byte() % 43) - 2;  // -2..40
    case 1:
      return odd[args.Byte() % 8];
    case 2:
      return int32_t(args.Word());
    default:
      return listed;
  }
}

// A length from INT32_MIN to BUFFER_SIZE, mostly short: long ones cost a
// lot of filling and comparing for little extra reach.
int32_t LengthArgument(Arguments& args) {
  const int32_t negative[] = {INT32_MIN, -1, -4, -65536};
  const int32_t sizes[] = {3,   4,   5,    127,  128,  129,  255,  256,
                           257, 512, 1024, 2046, 2048, 4096, 8192, BUFFER_SIZE};
  switch (args.Byte() % 32) {
    case 0:
      return negative[args.Byte() % 4];
    case 1:
      return -int32_t(args.Byte()) - 1;
    case 2:
      return 0;
    case 3:
      return int32_t(args.Word() % uint32_t(BUFFER_SIZE + 1));
    case 4:
    case 5:
    case 6:
      return sizes[args.Byte() % 16];
    case 7:
    case 8:
    case 9:
      return 1 + args.Byte() % 16;
    case 10:
    case 11:
    case 12:
    case 13:
      return int32_t(args.Word() % 4097);
    default: {
      const uint32_t high = args.Byte();
      return int32_t((high << 8 | args.Byte()) % 1025);
    }
  }
}

void PickSectorRange(Arguments& args) {
  const int32_t odd[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 8, 9, 16, 17, 255, 256, INT32_MIN + 1};
  const uint8_t choice = args.Byte();
  // Drawn one by one: the compiler may evaluate a call's arguments in any order.
  const uint8_t first = args.Byte();
  const uint8_t last = args.Byte();
  switch (choice % 4) {
    case 0:
      reader.SetSectorRange(odd[first % 12], odd[last % 12]);
      break;
    case 1:
      reader.SetSectorRange(first, last);
      break;
    default:
      reader.SetSectorRange(1, 16);
      break;
  }
}

bool IsTrack(int32_t track) {
  return track >= 0 && track < D88File::MAX_TRACKS;
}

bool IsIdByte(int32_t value) {
  return value >= 0 && value <= MAX_ID_BYTE;
}

int32_t Invoke(const Request& q, uint8_t* buffer) {
  switch (q.call) {
    case Call::SECTOR:
      return reader.ReadSector(q.track, q.c, q.h, q.r, q.n, buffer, q.length);
    case Call::SECTORS:
      return reader.ReadSectors(q.track, q.c, q.h, q.r, q.n, buffer, q.length);
    case Call::IDS:
      return reader.ReadSectorIds(q.track, buffer, q.length);
  }
  return 0;
}

// What a result must satisfy whatever the image holds.
void CheckResult(const Request& q, int32_t result, bool selected) {
  Require(result >= 0 && result <= (q.length > 0 ? q.length : 0), "result within 0..length");
  Require(result == 0 || IsTrack(q.track), "nothing read from a track outside the table");
  Require(result == 0 || selected, "nothing read with no disk selected");
  switch (q.call) {
    case Call::SECTOR:
      Require(result == 0 || (IsIdByte(q.c) && IsIdByte(q.h) && IsIdByte(q.r) && IsIdByte(q.n)),
              "no sector found for an ID outside 0..255");
      Require(result <= 0xFFFF, "no more than a 16-bit data length delivered");
      break;
    case Call::SECTORS:
      Require(result == 0 || (IsIdByte(q.c) && IsIdByte(q.h) && IsIdByte(q.r)),
              "no first sector found for an ID outside 0..255");
      Require(result == 0 || (q.n >= 0 && q.n <= MAX_SIZE_CODE),
              "nothing read for a bad size code");
      Require(result == 0 || result == q.length || result % (int32_t(128) << q.n) == 0,
              "only whole sector shares counted");
      break;
    case Call::IDS:
      Require(result % ID_SIZE == 0, "a listing is whole IDs");
      break;
  }
}

void CheckGuards(const uint8_t* start) {
  Require(std::memcmp(start - GUARD_SIZE, guard, GUARD_SIZE) == 0,
          "nothing written before the buffer");
  Require(std::memcmp(arena + GUARD_SIZE + BUFFER_SIZE, guard, GUARD_SIZE) == 0,
          "nothing written past length");
}

// Runs a call twice from the same buffer contents, checking each result and
// that both calls agree. Returns the result; the bytes are left at `*bytes`.
int32_t Run(const Request& q, bool selected, const uint8_t** bytes = nullptr) {
  const int32_t span = q.length > 0 ? q.length : 0;
  Require(span <= BUFFER_SIZE, "harness: length fits the buffer");
  uint8_t* const start = arena + GUARD_SIZE + BUFFER_SIZE - span;

  std::memset(start - GUARD_SIZE, FILL, size_t(GUARD_SIZE) + size_t(span));
  const int32_t first = Invoke(q, start);
  CheckGuards(start);
  CheckResult(q, first, selected);
  std::memcpy(first_result, start, size_t(span));

  std::memset(start - GUARD_SIZE, FILL, size_t(GUARD_SIZE) + size_t(span));
  const int32_t second = Invoke(q, start);
  CheckGuards(start);
  Require(second == first, "a repeated call returns the same count");
  Require(std::memcmp(first_result, start, size_t(span)) == 0,
          "a repeated call leaves the same bytes");
  if (bytes != nullptr) {
    *bytes = start;
  }
  return first;
}

// Charges the budget for a call made twice, each costing `units`, with the
// filling, copying and comparing of `length` bytes of buffer. False, with
// nothing charged, when the budget cannot pay.
bool Afford(int64_t units, int32_t length) {
  const int64_t cost = 2 * units + (length > 0 ? length : 0) / 64;
  if (cost > budget) {
    return false;
  }
  budget -= cost;
  return true;
}

// Records a walk over `track` may visit: the listing's count, or the
// reader's bound when the listing filled its buffer or was not made.
int64_t WalkCost(int32_t track) {
  if (!IsTrack(track)) {
    return 0;
  }
  const int32_t listed = probe_bytes[track];
  return listed >= 0 && listed < probe_length[track] ? listed / ID_SIZE : WALK_BOUND;
}

int64_t LookupCost(int32_t track) {
  if (!IsTrack(track)) {
    return 1;
  }
  return WalkCost(track) + (probe_bytes[track] == 0 ? EMPTY_LOOKUP_COST : LOOKUP_COST);
}

void CheckSelection(int32_t index, bool selected) {
  const char* name = reader.GetDiskName();
  if (selected) {
    Require(reader.GetCurrentDisk() == index, "the selected disk is current");
    Require(reader.GetMediaType() >= 0 && reader.GetMediaType() <= 255, "media type is a byte");
    Require(name[D88File::DISK_NAME_SIZE] == '\0', "the name ends within 16 bytes");
  } else {
    Require(reader.GetCurrentDisk() == -1, "no disk current after a failed select");
    Require(reader.GetMediaType() == -1, "no media type after a failed select");
    Require(name[0] == '\0', "no name after a failed select");
  }
}

// With no disk selected, every track reads as absent, whatever the disk
// selected before held there. Short lengths, one call a track, alternating:
// nothing is read, so more would only cost time.
void CheckNothingSelected(Arguments& args) {
  for (int32_t track = FIRST_TRACK; track <= LAST_TRACK; ++track) {
    const int32_t length = int32_t(args.Byte()) - 16;
    if ((track & 1) == 0) {
      Run({Call::IDS, track, 0, 0, 0, 0, length}, false);
    } else {
      Run({Call::SECTOR, track, track >> 1, track & 1, 1, 1, length}, false);
    }
  }
}

// Lists every track of the selected disk, checking each listing.
void ProbeTracks(int64_t& widest) {
  widest = 0;
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    probe_bytes[track] = -1;
    const int32_t lengths[] = {SHORT_PROBE_BYTES, PROBE_BYTES};
    for (const int32_t length : lengths) {
      if (!Afford(LOOKUP_COST + length / ID_SIZE, length)) {
        break;
      }
      const uint8_t* ids = nullptr;
      const int32_t listed = Run({Call::IDS, track, 0, 0, 0, 0, length}, true, &ids);
      std::memcpy(probe_ids[track], ids, size_t(listed));
      probe_bytes[track] = listed;
      probe_length[track] = length;
      // The listing walked only the records it holds.
      budget += 2 * (length - listed) / ID_SIZE;
      if (listed < length) {
        break;
      }
    }
    const int64_t cost = WalkCost(track);
    widest = cost > widest ? cost : widest;
  }
}

// A listing with any length is the start of the full listing.
void CheckListing(int32_t track, int32_t length) {
  const uint8_t* ids = nullptr;
  const int32_t result = Run({Call::IDS, track, 0, 0, 0, 0, length}, true, &ids);
  if (!IsTrack(track) || probe_bytes[track] < 0) {
    return;
  }
  const int32_t probed = probe_bytes[track];
  const int32_t fit = length >= ID_SIZE ? length / ID_SIZE * ID_SIZE : 0;
  if (probed < probe_length[track]) {
    Require(result == (fit < probed ? fit : probed), "a listing holds every ID that fits");
  } else {
    Require(result >= (fit < probed ? fit : probed), "a long listing fills its buffer");
  }
  const int32_t common = result < probed ? result : probed;
  Require(std::memcmp(ids, probe_ids[track], size_t(common)) == 0,
          "listings of one track agree on their common start");
}

// Runs a ReadSectors request: one lookup per sector, each on its track or a
// later one, whose walks may be as wide as `widest`; a length the budget
// cannot pay for is cut to the sectors it can.
void RunSectors(Request q, int64_t widest) {
  if (q.n >= 0 && q.n <= MAX_SIZE_CODE && q.length > 0) {
    const int64_t sector_bytes = int64_t(128) << q.n;
    const int64_t sectors = (q.length + sector_bytes - 1) / sector_bytes;
    const int64_t per_sector = LOOKUP_COST + widest;
    const int64_t affordable = budget / (2 * per_sector);
    if (sectors > affordable) {
      q.length = int32_t(affordable * sector_bytes);
    }
    const int64_t lookups = (q.length + sector_bytes - 1) / sector_bytes;
    if (q.length > 0 && Afford(lookups * per_sector, q.length)) {
      Run(q, true);
    }
  } else if (Afford(LookupCost(q.track), q.length)) {
    Run(q, true);
  }
}

// A length of -8..31: enough to take every early exit, and to read or list
// at least one record where there is one.
int32_t ShortLength(Arguments& args) {
  return int32_t(args.Byte() % 40) - 8;
}

// A track outside the table, or whose listing found no record, reads nothing
// whatever the call: one call of each kind with a short length takes every
// path the reader has for it. Most tracks of most images are such tracks, and
// the full set of calls on each cost most of each run's time.
void ExerciseEmptyTrack(Arguments& args, int32_t track) {
  const uint8_t c = uint8_t(track >> 1);
  const uint8_t h = uint8_t(track & 1);
  const Request requests[] = {
      {Call::IDS, track, 0, 0, 0, 0, ShortLength(args)},
      {Call::SECTOR, track, IdArgument(args, c), IdArgument(args, h), IdArgument(args, 1),
       SizeCodeArgument(args, 1), ShortLength(args)},
      {Call::SECTORS, track, IdArgument(args, c), IdArgument(args, h), IdArgument(args, 1),
       SizeCodeArgument(args, 1), ShortLength(args)},
  };
  for (const Request& q : requests) {
    if (Afford(LookupCost(track), q.length)) {
      Require(Run(q, true) == 0, "a track with no record listed reads nothing");
    }
  }
}

void ExerciseTrack(Arguments& args, int32_t track, int64_t widest) {
  if (args.Byte() % 32 == 0) {
    PickSectorRange(args);
  }
  if (!IsTrack(track) || probe_bytes[track] == 0) {
    ExerciseEmptyTrack(args, track);
    return;
  }
  // An ID to aim at: one from the track's listing when there is one.
  uint8_t id[ID_SIZE] = {uint8_t(track >> 1), uint8_t(track & 1), 1, 1};
  const auto pick = [&]() {
    if (IsTrack(track) && probe_bytes[track] > 0) {
      const uint32_t count = uint32_t(probe_bytes[track] / ID_SIZE);
      const size_t at = size_t(ID_SIZE) * (args.Word() % count);
      std::memcpy(id, probe_ids[track] + at, ID_SIZE);
    }
  };

  const int32_t list_length = LengthArgument(args);
  if (Afford(LookupCost(track), list_length)) {
    CheckListing(track, list_length);
  }

  // A second lookup is worth its time only where there are sectors to find.
  const int32_t rounds = IsTrack(track) && probe_bytes[track] != 0 ? 2 : 1;
  for (int32_t round = 0; round < rounds; ++round) {
    pick();
    Request q = {Call::SECTOR,
                 track,
                 IdArgument(args, id[0]),
                 IdArgument(args, id[1]),
                 IdArgument(args, id[2]),
                 SizeCodeArgument(args, id[3]),
                 LengthArgument(args)};
    if (Afford(LookupCost(track), q.length)) {
      Run(q, true);
    }
  }

  // A run of 1 to 18 sectors from a listed one, so that every track with
  // records has runs that go on past their first sector and often past the
  // range's last; then one from any ID.
  pick();
  const int32_t run_sectors = 1 + args.Byte() % 18;
  const int32_t run_length =
      id[3] <= MAX_SIZE_CODE && (int32_t(128) << id[3]) <= BUFFER_SIZE / run_sectors
          ? run_sectors * (int32_t(128) << id[3])
          : LengthArgument(args);
  RunSectors({Call::SECTORS, track, id[0], id[1], id[2], id[3], run_length}, widest);
  pick();
  RunSectors({Call::SECTORS, track, IdArgument(args, id[0]), IdArgument(args, id[1]),
              IdArgument(args, id[2]), SizeCodeArgument(args, id[3]), LengthArgument(args)},
             widest);
}

// The file offsets of the disks that the scan must find: each header whole
// in the file, the next one where its size field says, at most 64, and none
// once a step leaves 0..INT32_MAX. Returns the count.
// Read here on its own rather than with the reader's ReadLe32, whose
// instrumented copy the harness would otherwise share.
int32_t DiskOffsets(const uint8_t* data, size_t size, int64_t* offsets) {
  constexpr int32_t SIZE_FIELD = 0x1C;
  int32_t count = 0;
  for (int64_t offset = 0; count < D88File::MAX_DISKS;) {
    if (offset + D88File::DISK_HEADER_SIZE > int64_t(size)) {
      break;
    }
    offsets[count++] = offset;
    // The size field: a little-endian int32, negative with the top bit set.
    const uint8_t* field = data + offset + SIZE_FIELD;
    const int64_t bits = int64_t(field[0]) | int64_t(field[1]) << 8 | int64_t(field[2]) << 16 |
                         int64_t(field[3]) << 24;
    offset += bits > INT32_MAX ? bits - (int64_t(1) << 32) : bits;
    if (offset < 0 || offset > INT32_MAX) {
      break;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (guard[0] != FILL) {
    std::memset(guard, FILL, sizeof(guard));
    std::memset(arena, FILL, sizeof(arena));
  }
  budget = WORK_BUDGET;
  Arguments args(data, size);

  Require(reader.Open(d88fuzz::WriteTempImage("fuzz_reader", data, size)), "a readable file opens");
  const int32_t count = reader.GetDiskCount();
  Require(count >= 0 && count <= D88File::MAX_DISKS, "disk count within 0..64");
  Require((count == 0) == (size < size_t(D88File::DISK_HEADER_SIZE)),
          "a file holding a whole header has a disk");
  int64_t offsets[D88File::MAX_DISKS];
  Require(count == DiskOffsets(data, size, offsets), "the scan follows the disks' size fields");
  // Opening keeps the earlier selection, which the last input's failed
  // SelectDisk(count) below cleared.
  Require(reader.GetCurrentDisk() == -1 && reader.GetMediaType() == -1, "opening selects no disk");
  reader.SetSectorRange(1, 16);

  for (int32_t index = -1; index <= count; ++index) {
    const bool selected = reader.SelectDisk(index);
    // The file does not change under the reader, so every disk found by Open
    // can be selected and nothing else can.
    Require(selected == (index >= 0 && index < count), "exactly the disks found can be selected");
    CheckSelection(index, selected);
    if (!selected) {
      CheckNothingSelected(args);
      continue;
    }
    // A disk found again at the same offset (after a size field of 0) is
    // the same disk: the same name and media type, and tracks that were
    // exercised already.
    int32_t same = 0;
    while (offsets[same] != offsets[index]) {
      same += 1;
    }
    if (same < index) {
      Require(std::strcmp(reader.GetDiskName(), disk_names[same]) == 0 &&
                  reader.GetMediaType() == disk_media[same],
              "a disk found again reads as it did");
      continue;
    }
    std::memcpy(disk_names[index], reader.GetDiskName(), sizeof(disk_names[index]));
    disk_media[index] = reader.GetMediaType();
    PickSectorRange(args);
    int64_t widest = 0;
    ProbeTracks(widest);
    for (int32_t track = FIRST_TRACK; track <= LAST_TRACK; ++track) {
      ExerciseTrack(args, track, widest);
    }
  }
  return 0;
}
