/*
 * Makes images and files that BuildImage alone wouldn't give: a shorter track table, zeroed
 * tracks, non-disk data, and tables whose tracks overlap or share data. Most start from a normal
 * image and patch its bytes, so the table entries and the size field have to be brought back in
 * line with every move or growth. The contents are fixed by the arguments, with no outside
 * randomness.
 */
#include "odd_images.h"

#include <cstddef>

namespace d88test {
namespace {

constexpr int32_t DISK_HEADER_SIZE = 0x2B0;
constexpr int32_t TABLE_OFFSET = 0x20;
constexpr int32_t SIZE_OFFSET = 0x1C;
constexpr int32_t TRACK_COUNT = 164;
constexpr int32_t TABLE_160_HEADER = TABLE_OFFSET + 4 * 160;
constexpr int32_t RECORD_HEADER_SIZE = 16;
constexpr uint16_t ENDLESS = 0xFFFF;  // a count no walk of records reaches

uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int32_t i = 0; i < 4; ++i) {
    bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
  }
}

}  // namespace

std::vector<uint8_t> Table160Image(const Disk& disk) {
  // Laid out with the usual header, then the 16 bytes between the two
  // header sizes taken out: every track moves 16 bytes closer.
  std::vector<uint8_t> bytes = BuildImage({disk});
  // 0x2B0 - 0x2A0 = 16, exactly the table entries 160 to 163 that are erased below. The disk
  // should therefore have no track from 160 up.
  constexpr int32_t SHIFT = DISK_HEADER_SIZE - TABLE_160_HEADER;
  for (int32_t t = 0; t < 160; ++t) {
    const size_t at = size_t(TABLE_OFFSET) + 4 * size_t(t);
    const uint32_t entry = GetLe32(bytes, at);
    // Zero marks an absent track and must stay zero.
    if (entry != 0) {
      PutLe32(bytes, at, entry - SHIFT);
    }
  }
  PutLe32(bytes, SIZE_OFFSET, GetLe32(bytes, SIZE_OFFSET) - SHIFT);
  bytes.erase(bytes.begin() + TABLE_160_HEADER, bytes.begin() + DISK_HEADER_SIZE);
  return bytes;
}

std::vector<uint8_t> BlankTracksImage() {
  constexpr int32_t FORMATTED = 80;
  constexpr int32_t TRACK_BYTES = 16 * (RECORD_HEADER_SIZE + 256);
  Disk disk;
  disk.name = "BLANK";
  for (int32_t t = 0; t < FORMATTED; ++t) {
    disk.tracks[t] = FormattedTrack(t);
  }
  std::vector<uint8_t> bytes = BuildImage({disk});
  for (int32_t t = FORMATTED; t < TRACK_COUNT && t < FORMATTED + 4; ++t) {
    // The size before growing is where the new track starts. With a single disk, file offsets and
    // disk offsets are the same.
    PutLe32(bytes, size_t(TABLE_OFFSET) + 4 * size_t(t), uint32_t(bytes.size()));
    bytes.resize(bytes.size() + TRACK_BYTES, 0);
  }
  // BuildImage counted just the formatted tracks, so the size is written again.
  PutLe32(bytes, SIZE_OFFSET, uint32_t(bytes.size()));
  return bytes;
}

std::vector<uint8_t> PngLikeFile(int32_t size) {
  static const uint8_t START[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1A, '\n', 0x00, 0x00, 0x00,
                                  0x0D, 'I',  'H',  'D',  'R',  0x00, 0x00, 0x01, 0x40, 0x00, 0x00,
                                  0x00, 0xC8, 0x08, 0x06, 0x00, 0x00, 0x00, 0x5B, 0x8C, 0x2D, 0x1E,
                                  0x00, 0x00, 0x20, 0x00, 'I',  'D',  'A',  'T',  0x78, 0x9C};
  std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0), 0);
  // Must not be zero, since xorshift would then stay at zero. The state also advances under the
  // START bytes, so a shorter file is a prefix of a longer one.
  uint32_t state = 0x2545F491U;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // xorshift32: the same bytes on every run.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = i < sizeof(START) ? START[i] : uint8_t(state);
  }
  return bytes;
}

std::vector<uint8_t> TextLikeFile(int32_t size) {
  static const char TEXT[] =
      "# A collection of disks\n\nThese images were read from the disks of a club's library, "
      "one file a disk, and checked with d88info before they were put here.\n";
  std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0), 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The - 1 leaves out the literal's closing NUL, so no zero byte gets into the text.
    bytes[i] = uint8_t(TEXT[i % (sizeof(TEXT) - 1)]);
  }
  return bytes;
}

std::vector<uint8_t> HostileTableImage(int32_t disks, int32_t run_bytes) {
  // Each disk: its header, then 164 records of 16 bytes, one where each of
  // its tracks starts.
  constexpr int32_t DISK_BYTES = DISK_HEADER_SIZE + TRACK_COUNT * RECORD_HEADER_SIZE;
  std::vector<uint8_t> bytes;
  // Appends bare 16-byte headers. Their length field stays 0, so the next header follows directly,
  // and the huge count lets a walk from any of them run on through those behind it.
  const auto junk = [&bytes](int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      const size_t at = bytes.size();
      bytes.resize(at + RECORD_HEADER_SIZE, 0);
      bytes[at] = 0xEE;  // C: no chain sector
      bytes[at + 2] = uint8_t(k);
      bytes[at + 4] = uint8_t(ENDLESS);
      bytes[at + 5] = uint8_t(ENDLESS >> 8);
    }
  };
  for (int32_t d = 0; d < disks; ++d) {
    const size_t base = bytes.size();
    bytes.resize(base + DISK_HEADER_SIZE, 0);
    PutLe32(bytes, base + SIZE_OFFSET, DISK_BYTES);
    for (int32_t t = 0; t < TRACK_COUNT; ++t) {
      // Track t starts at record t, so track 2 is at 688 + 32 = 720 and the walks overlap.
      PutLe32(bytes, base + size_t(TABLE_OFFSET + 4 * t),
              uint32_t(DISK_HEADER_SIZE + RECORD_HEADER_SIZE * t));
    }
    junk(TRACK_COUNT);
  }
  // Lies after the last disk, outside the sizes the headers state; a remainder under 16 bytes is
  // dropped.
  junk(run_bytes / RECORD_HEADER_SIZE);
  return bytes;
}

std::vector<uint8_t> BudgetSpentBeforeChainImage() {
  constexpr int32_t ZERO_BYTES = 7 << 19;  // 3.5 MiB
  constexpr int32_t CHAIN_TRACK = 29;
  Disk disk = ThreeClusterDisk();
  std::vector<Record>& track = disk.tracks[CHAIN_TRACK];
  // Track 29 holds clusters 55 and 56, so this takes the fourth sector of 56, in the middle of the
  // chain.
  track.erase(track.begin() + 11);  // R12
  std::vector<uint8_t> bytes = BuildImage({disk});
  const uint32_t chain_track = GetLe32(bytes, size_t(TABLE_OFFSET) + 4 * size_t(CHAIN_TRACK));
  const uint32_t zeros_at = uint32_t(bytes.size());
  // Points the 29 tracks before the chain's own elsewhere: the 15 even ones at the zeros appended
  // below, the 14 odd ones at track 29's records. Their former records stay in the file without a
  // table entry.
  for (int32_t t = 0; t < CHAIN_TRACK; ++t) {
    PutLe32(bytes, size_t(TABLE_OFFSET) + 4 * size_t(t), t % 2 == 0 ? zeros_at : chain_track);
  }
  bytes.resize(bytes.size() + size_t(ZERO_BYTES), 0);
  PutLe32(bytes, SIZE_OFFSET, uint32_t(bytes.size()));
  return bytes;
}

}  // namespace d88test
