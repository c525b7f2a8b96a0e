// HFE v1 (HxC, the image Gotek drives with FlashFloppy read): each track as
// the bit cells a drive head sees, clock cells included.
//
// Header, block 0 (512 bytes):
//   0x00   8  "HXCPICFE" (v3: "HXCHFEV3", not read here)
//   0x08   1  format revision: 0
//   0x09   1  cylinders
//   0x0A   1  sides: 1 or 2
//   0x0B   1  track encoding: 0 IBM MFM, 2 IBM FM (1 Amiga MFM, 3 EMU FM, 0xFF unknown)
//   0x0C   2  bit rate, kbit/s: the data rate (cells are at twice it)
//   0x0E   2  RPM
//   0x10   1  interface mode: 0x07 generic Shugart DD
//   0x11   1  0x00
//   0x12   2  track list, in 512-byte blocks: 1
//   0x14   1  write allowed: 0xFF, or 0x00 when write-protected
//   0x15   1  single step: 0xFF (0x00: a 40-track image stepped twice in an 80-track drive)
//   0x16   1  track 0 side 0: 0x00 when it takes the encoding at 0x17, 0xFF when the file's
//   0x17   1  track 0 side 0 encoding
//   0x18   2  the same for track 0 side 1
//   0x1A 486  0xFF
// Track list: for each cylinder, u16 first block of its track and u16 bytes
// of the track, both sides; 0xFF to the end of its last block. Tracks
// follow in 512-byte blocks, each block's bytes 0..255 side 0's and
// 256..511 side 1's; side s is the s-th halves of its blocks, cut at half
// the track's bytes. A byte holds 8 cells, the first in bit 0. A track is
// one revolution: 2 x bit rate x 60 / RPM cells a side.
//
// Nothing printed, no heap; the work is bounded by the input's size and the
// model's tracks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_format.h"
#include "disk_model.h"

// The HFE image in `bytes` (`size` bytes, a whole file) into `model`: each
// track decoded as a floppy controller reads it (track_decoder.h). Records
// take their density, deleted mark and status from what the cells show;
// the media byte comes from the data rate and the cylinder count, the
// write-protect flag from the header. False with `error` set for HFE v3,
// a file that is not HFE, a cut header or track list, a track past the end
// of the file, or a bitstream with no sector marks.
bool ReadHfe(const uint8_t* bytes, int64_t size, DiskModel& model, FormatError& error);

// `model` as an HFE v1 image to `out`: each track built as a floppy
// controller formats it (track_cells.h), at the data rate and RPM of the
// disk's media and geometry, one revolution a track. What HFE cannot hold
// (ListHfeLosses) is left out as listed there. False with `error` set when
// the model has no track or a write fails.
bool WriteHfe(const DiskModel& model, FILE* out, FormatError& error);

// What of `model` an HFE image cannot hold, each by track and C/H/R/N, and
// notes for the media byte and the name, which it has no room for.
void ListHfeLosses(const DiskModel& model, FormatLosses& losses);
