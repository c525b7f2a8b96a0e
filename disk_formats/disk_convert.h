// One conversion, X -> DiskModel -> Y, as d88conv and the page make it: the
// input's bytes checked against the format its name or the caller says,
// read into the model, the target's losses listed, the model written. Each
// format's own file does the work; this one only picks the format, as a
// switch.
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88_file.h"
#include "disk_format.h"
#include "disk_model.h"
#include "imd_format.h"
#include "raw_format.h"

// The bytes of an input the content check looks at (a D88 disk header, the
// FDI fields, the DIM header): a file's first CHECK_HEAD_SIZE bytes, or all
// of a shorter one.
constexpr int32_t CHECK_HEAD_SIZE = 4096;

// What a reader or writer takes besides the model.
struct ConvertOptions {
  int32_t disk;          // D88 input: the disk of the file
  bool has_geometry;     // raw input: `geometry` given, not taken from the size
  RawGeometry geometry;  //
  ImdDate date;          // IMD output: the date of its first line
};

// "a D88 image", "an FDI image": the format in a sentence.
const char* DiskFormatPhrase(DiskFormat format);

// The format `head` (the first `head_size` bytes of a file of `file_size`)
// looks like, by signature, then by header, then by size; false when none.
bool GuessDiskFormat(const uint8_t* head, int64_t head_size, int64_t file_size, DiskFormat* format);

// Whether the file is what `format` says: false, with `error` naming what it
// looks like ("not an FDI image: it looks like a D88 image"), when not.
bool CheckDiskContent(DiskFormat format, const uint8_t* head, int64_t head_size, int64_t file_size,
                      FormatError& error);

// The input into `model`: a D88 through `d88`, which has `path` open; any
// other format from `bytes`, the whole file. What reading leaves out goes
// into `losses`.
bool ReadDiskImage(DiskFormat format, D88File& d88, const uint8_t* bytes, int64_t size,
                   const ConvertOptions& options, DiskModel& model, FormatLosses& losses,
                   FormatError& error);

// What `format` cannot hold of `model`, added to `losses`.
void ListTargetLosses(const DiskModel& model, DiskFormat format, FormatLosses& losses);

// `model` as `format` to `out` (which must seek, for D88).
bool WriteDiskImage(const DiskModel& model, DiskFormat format, const ConvertOptions& options,
                    FILE* out, FormatError& error);

// One loss in the words d88conv prints: "track 0 (C0 H0): 2 sectors of 256
// bytes among 512-byte ones; raw images hold one size", with the sector's
// ID after the track where one sector is meant.
void FormatLossLine(const FormatLoss& loss, char* text, int32_t size);
