// Images in the shapes real writers and hostile files take, beyond what one
// Disk describes: shared by the tests, the fuzz seed corpus and the
// benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "d88_writer.h"

namespace d88test {

// `disk` laid out as older writers do, with a 160-entry track table: a
// 672-byte header, the first track at 0x2A0, whose first record's header
// fills what would be entries 160-163.
std::vector<uint8_t> Table160Image(const Disk& disk);

// A blank disk as an FM-7 tool writes it: tracks 0-79 formatted (16 records
// of 256 bytes each), and tracks 80-83 allocated as 4352 zero bytes each, up
// to the disk's end.
std::vector<uint8_t> BlankTracksImage();

// `size` bytes that start as a PNG file does and go on as pseudo-random
// bytes: no D88 image, whatever the reader makes of it.
std::vector<uint8_t> PngLikeFile(int32_t size);

// `size` bytes of plain English text, as a README renamed .d88 holds: no D88
// image either, and its first 16 bytes, read as a disk name, are ASCII.
std::vector<uint8_t> TextLikeFile(int32_t size);

// The slowest image known for the check: `disks` disks, each a header whose
// 164 track entries point 16 bytes apart into one run of `run_bytes` of
// 16-byte records that no count ends, which follows the last disk: every
// track's walk starts at another offset and goes on to the walk's bound.
std::vector<uint8_t> HostileTableImage(int32_t disks, int32_t run_bytes);

// The three-cluster chain whose tracks the check's budget never reaches:
// tracks 0-28 point in turn at a run of 3.5 MiB of zeros to the disk's end
// and at track 29, so that every other one walks 1 MiB of zero records and
// counts the zeros again. Track 29 lacks R12, of cluster 56.
std::vector<uint8_t> BudgetSpentBeforeChainImage();

}  // namespace d88test
