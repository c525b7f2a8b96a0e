// Raw sector images (.hdm .xdf .2hd .2dd .2d .img .ima .dsk): every sector's
// data and nothing else, cylinder by cylinder, head 0 then head 1, sectors in
// ascending R from 1. The file's size gives the geometry where one geometry
// has that size:
//   1,261,568  77 x 2 x  8 x 1024  PC-98 2HD (.hdm, .2hd), X68000 (.xdf)
//   1,474,560  80 x 2 x 18 x  512  1.44 MB
//   1,228,800  80 x 2 x 15 x  512  1.2 MB (2HC)
//     737,280  80 x 2 x  9 x  512  720 KB (MSX, LSX-Dodgers .dsk)
//     655,360  80 x 2 x  8 x  512  PC-98 640 KB 2DD, or
//              80 x 2 x 16 x  256  N88 2DD: one size, two geometries
//     327,680  40 x 2 x 16 x  256  2D (.2d)
// Elsewhere the caller names it (--geometry=CYLxHEADSxSECTORSxSIZE).
//
// FDI and DIM hold the same tracks behind a header; the uniform layout below
// (one sector count and size on every track, IDs from the position) is
// shared by the three.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_format.h"
#include "disk_model.h"

struct RawGeometry {
  int32_t cylinders;  // 1..82
  int32_t heads;      // 1 or 2
  int32_t sectors;    // sectors a track, 1..255
  int32_t size;       // bytes a sector: 128 << N, N 0..6
};

// A single-sided image's tracks sit at the even indices 2C, as in D88.
int32_t RawTrackIndex(int32_t cylinder, int32_t head);

// The size code of `size` bytes (128 << N); -1 when it is no such size.
int32_t SizeCodeOf(int32_t size);

// Bytes of an image of `geometry`, sectors only.
int64_t RawImageBytes(const RawGeometry& geometry);

// A geometry in the limits above (a model of it fits in a DiskModel).
bool RawGeometryValid(const RawGeometry& geometry);

// "CYLxHEADSxSECTORSxSIZE" ("77x2x8x1024") into `geometry`; false, with
// `error` saying why, on anything else.
bool ParseRawGeometry(const char* text, RawGeometry* geometry, FormatError& error);

// Writes "77 x 2 x 8 x 1024" into `text`.
void FormatRawGeometry(const RawGeometry& geometry, char* text, int32_t size);

// The geometries of the table above whose image has `bytes` bytes, at most
// `capacity` of them; returns how many there are.
int32_t RawGeometriesOfSize(int64_t bytes, RawGeometry* geometries, int32_t capacity);

// The D88 media byte a disk of `geometry` carries: 0x20 2HD where a track
// holds more than a 250 kbit/s track can, else 0x10 2DD past 42 cylinders,
// else 0x00 2D.
uint8_t MediaOfGeometry(const RawGeometry& geometry);

// A raw image into `model`: the geometry is `geometry` when given (the
// file's size must match it), else the one the table gives for the size
// (refused, naming the candidates, where two share it). C/H/R/N from the
// position, density MFM, status 0, the media byte from the geometry.
bool ReadRaw(const uint8_t* bytes, int64_t size, const RawGeometry* geometry, DiskModel& model,
             FormatError& error);

// `model` as a raw image of the geometry ChooseRawGeometry gives.
bool WriteRaw(const DiskModel& model, FILE* out, FormatError& error);

void ListRawLosses(const DiskModel& model, FormatLosses& losses);

// --- The uniform layout, shared with FDI and DIM ---

// How a layout numbers the sectors of a track.
enum class SectorNumbering : int32_t {
  FROM_ONE = 0,  // R 1..sectors
  DIM_2HS = 1,   // R 10..18; on cylinder 0 R 1, 11..18 (X68000 2HS)
};

struct UniformLayout {
  RawGeometry geometry;
  SectorNumbering numbering;
};

// The R of the sector at `position` (0-based) of a track on `cylinder`.
int32_t LayoutSectorR(const UniformLayout& layout, int32_t cylinder, int32_t position);

// The geometry a uniform image of `model` takes: its cylinders and heads,
// the size most of its sectors have and the sector count most of its tracks
// have of that size. False when the model holds no sector of a size such an
// image holds, or the geometry is past RawGeometryValid's limits (a few
// sectors far out would make an image of hundreds of MiB).
bool ChooseRawGeometry(const DiskModel& model, RawGeometry* geometry);

// What a uniform image of `layout` does not carry of `model`, in the words
// of `target` ("raw images", "FDI images", "DIM images").
void ListUniformLosses(const DiskModel& model, const UniformLayout& layout, const char* target,
                       FormatLosses& losses);

// The sectors of `layout` as they are laid out in such an image, each track
// of cylinder 0..cylinders - 1 and head 0..heads - 1 in turn for which
// `stored` is null or true at its index: each sector's data from the record
// ListUniformLosses places there, zeros where none is.
bool WriteUniformTracks(const DiskModel& model, const UniformLayout& layout, const bool* stored,
                        FILE* out, FormatError& error);

// `bytes` as the tracks of `layout` (those for which `stored` is null or
// true) into `model`, which is cleared first; `bytes` holds exactly their
// sectors. The media byte is set from the geometry.
bool ReadUniformTracks(const uint8_t* bytes, int64_t size, const UniformLayout& layout,
                       const bool* stored, DiskModel& model, FormatError& error);
