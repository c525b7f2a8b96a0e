// X68000 DIM (DIFC), a 256-byte header, then the stored tracks raw:
//   0x00    1  media type: 0x00 2HD 8 x 1024, 0x01 2HS 9 x 1024 (R 10..18;
//              on cylinder 0 R 1, 11..18), 0x02 2HC 15 x 512, 0x03 2HDE
//              9 x 1024, 0x09 2HQ 18 x 512 (0x11, N88-BASIC, is not read)
//   0x01  160  track-present flags, one a track index 2C + H: 1 stored,
//              0 absent and not stored
//   0xA1   10  0
//   0xAB   13  "DIFC HEADER  " (two trailing spaces)
//   0xB8   70  0
//   0xFE    2  0 (a word seen set on some images, meaning unknown)
//   0x100   -  each stored track in index order, its sectors in ascending R
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_format.h"
#include "disk_model.h"
#include "raw_format.h"

constexpr int32_t DIM_HEADER_SIZE = 0x100;
constexpr int32_t DIM_SIGNATURE_OFFSET = 0xAB;
constexpr char DIM_SIGNATURE[] = "DIFC HEADER  ";
constexpr int32_t DIM_SIGNATURE_SIZE = 13;

// Whether `bytes` (`size` of them) carry the DIFC signature at 0xAB.
bool LooksLikeDim(const uint8_t* bytes, int64_t size);

// A DIM image into `model`: the tracks its flags name, with the IDs of its
// type's numbering, density MFM, status 0, media 0x20. A file shorter than
// the flags say is refused; bytes past them are listed in `losses`.
bool ReadDim(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error);

// `model` as a DIM image of the type its sectors fit, every track of its
// cylinders (80 at most) flagged and stored. False when no type fits.
bool WriteDim(const DiskModel& model, FILE* out, FormatError& error);

void ListDimLosses(const DiskModel& model, FormatLosses& losses);
