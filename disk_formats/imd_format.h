// ImageDisk (IMD): an ASCII line "IMD v.vv: dd/mm/yyyy hh:mm:ss", a free
// ASCII comment, a 0x1A byte, then track records to the end of the file:
//   1  mode: 0 500 kbps FM, 1 300 kbps FM, 2 250 kbps FM, 3 500 kbps MFM,
//      4 300 kbps MFM, 5 250 kbps MFM
//   1  cylinder
//   1  head: bit 0 the head; bit 7 a cylinder map follows, bit 6 a head map
//   1  sector count
//   1  size code 0..6, 128 << code bytes a sector, one size a track (0xFF,
//      a table of sizes in some descriptions, is not read)
//   count  R of each sector in track order (the numbering map)
//   count  C of each sector's ID (with head bit 7)
//   count  H of each sector's ID (with head bit 6)
//   then a data record a sector, in map order: a type byte, then
//     0x00 nothing (the data could not be read), 0x01 the sector's bytes,
//     0x02 one byte every data byte equals; 0x03/0x04 the same with a
//     deleted-data mark; 0x05/0x06 read with a data error; 0x07/0x08 both.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_format.h"
#include "disk_model.h"

constexpr char IMD_SIGNATURE[] = "IMD ";
constexpr int32_t IMD_SIGNATURE_SIZE = 4;

// The date an IMD file's first line carries (the dump's date): the caller's,
// so that the same disk gives the same bytes.
struct ImdDate {
  int32_t year;
  int32_t month;  // 1..12
  int32_t day;    // 1..31
  int32_t hour;
  int32_t minute;
  int32_t second;
};

// The date of `when` (seconds since 1970) in UTC, which every platform
// reads alike: what d88conv gives an IMD output from its input's
// modification time, and the page from the picked file's.
ImdDate ImdDateOf(int64_t when);

bool LooksLikeImd(const uint8_t* bytes, int64_t size);

// An IMD image into `model`: track placement from the cylinder and head,
// IDs from the maps, density from the mode (FM for modes 0..2), the deleted
// mark and status 0xB0 from the record type, status 0xF0 and 128 << N zero
// bytes for a sector whose data could not be read; the media byte from the
// modes and the cylinder count. The comment is listed in `losses` as a
// note: D88 has no room for it.
bool ReadImd(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error);

// `model` as an IMD image dated `date`: every track that is present, in
// index order, with maps wherever an ID's C or H differs from the track's
// place. A track keeps its records of the size most of them have, in the
// mode most of those have; records with status 0xA0 or 0xE0, which IMD
// cannot express, are left out.
bool WriteImd(const DiskModel& model, const ImdDate& date, FILE* out, FormatError& error);

void ListImdLosses(const DiskModel& model, FormatLosses& losses);
