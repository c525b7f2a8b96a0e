// PC-98 FDI (Anex86): a raw image (raw_format.h) behind a header of
// little-endian u32 fields:
//   0x00  4  0
//   0x04  4  FDD type: 0x90 2HD 1.2/1.25 MB, 0x30 1.44 MB, 0x10 2DD 640 KB/1 MB,
//            0x70 2DD 640 KB, 0x50 2D 320 KB (0xB0, 0xF0, 0xD0 also seen)
//   0x08  4  header size: 4096 (other sizes are read)
//   0x0C  4  data size, the bytes after the header: cylinders x heads x
//            sectors x sector size
//   0x10  4  sector size
//   0x14  4  sectors a track
//   0x18  4  heads
//   0x1C  4  cylinders
//   0x20  -  zeros to the header's end, then the sectors
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_format.h"
#include "disk_model.h"
#include "raw_format.h"

constexpr int32_t FDI_HEADER_SIZE = 4096;
constexpr int32_t FDI_FIELDS_SIZE = 0x20;

// Whether `bytes` (`size` of them, the start of a file of `file_size`
// bytes) open with an FDI header whose fields agree with one another; a file
// too short for them is still an FDI, which the reader finds cut.
bool LooksLikeFdi(const uint8_t* bytes, int64_t size, int64_t file_size);

// The FDD type an FDI of `geometry` is written with.
uint32_t FdiTypeOfGeometry(const RawGeometry& geometry);

// An FDI image into `model`: the geometry from the header, C/H/R/N from the
// position, density MFM, status 0, the media byte from the geometry. Bytes
// past the data size are listed in `losses`.
bool ReadFdi(const uint8_t* bytes, int64_t size, DiskModel& model, FormatLosses& losses,
             FormatError& error);

// `model` as an FDI image of the geometry ChooseRawGeometry gives, with a
// 4096-byte header.
bool WriteFdi(const DiskModel& model, FILE* out, FormatError& error);

void ListFdiLosses(const DiskModel& model, FormatLosses& losses);
