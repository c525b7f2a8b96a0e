// What every image format of disk_formats/ shares: the formats' names, why a
// read or a write failed, and the list of what a conversion would lose.
//
// Each format lives in a file of its own (d88_format.cpp, raw_format.cpp,
// fdi_format.cpp, dim_format.cpp, imd_format.cpp, hfe_format.cpp) and gives
// plain functions over one DiskModel (disk_model.h):
//   Read...(bytes, size, ..., model, error): the image in `bytes` (a whole
//     file held in memory) into `model`; false with `error` set when it is
//     not such an image or is damaged. Every record it adds lies within the
//     input, and its work is bounded by the input's size.
//   Write...(model, ..., out, error): `model` as such an image to `out`;
//     false with `error` set when a write fails or the model cannot be
//     written at all.
//   List...Losses(model, ..., losses): what of `model` the format cannot
//     hold, each loss by track and C/H/R/N, before anything is written.
// Nothing printed, no heap.
#pragma once

#include <cstdint>

enum class DiskFormat : int32_t {
  D88 = 0,  // "d88": .d88 .d77 .88d .d68 .1dd
  RAW = 1,  // "raw": .hdm .xdf .2hd .2dd .2d .img .ima .dsk
  FDI = 2,  // "fdi": PC-98 Anex86 FDI
  DIM = 3,  // "dim": X68000 DIM (DIFC)
  IMD = 4,  // "imd": ImageDisk
  HFE = 5,  // "hfe": HxC HFE v1
};
constexpr int32_t DISK_FORMAT_COUNT = 6;

constexpr int32_t FORMAT_MESSAGE_SIZE = 256;

// Why a read or a write failed, in words for the user ("a cut header: 112
// of 4096 bytes"), without the file's name.
struct FormatError {
  char message[FORMAT_MESSAGE_SIZE];
};

// Sets `error`'s message (printf-style) and returns false, for a reader or
// writer to end with.
bool FailFormat(FormatError& error, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// One thing a conversion would not carry over: `note` for metadata only (a
// media byte, a disk name the target has no room for), which never blocks
// a conversion; otherwise a loss of what a read finds.
struct FormatLoss {
  bool note;
  int32_t track;  // track index 2C + H, -1 for the whole disk
  int32_t c;      // the sector's ID where one sector is meant, else -1
  int32_t h;
  int32_t r;
  int32_t n;
  int32_t sectors;                 // how many sectors the loss covers (0 when none is meant)
  int64_t bytes;                   // how many data bytes it covers
  char text[FORMAT_MESSAGE_SIZE];  // "2 sectors of 256 bytes among 512-byte ones; raw images hold
                                   // one size"
};

// The losses of one conversion, in the order found; more than MAX_LOSSES are
// counted, not kept.
class FormatLosses {
 public:
  static constexpr int32_t MAX_LOSSES = 1024;

  void Clear() {
    count_ = 0;
    dropped_ = 0;
    blocking_ = 0;
  }
  // Adds a loss (printf-style text); returns it, or null when the list is
  // full (then only counted).
  FormatLoss* Add(bool note, int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                  int32_t sectors, int64_t bytes, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 10, 11)))
#endif
      ;

  int32_t count() const {
    return count_;
  }
  const FormatLoss& at(int32_t index) const {
    return losses_[index];
  }
  // Losses past MAX_LOSSES, counted only.
  int32_t dropped() const {
    return dropped_;
  }
  // Losses that are not notes, kept or dropped: a conversion with any is
  // refused without --lossy.
  int32_t blocking() const {
    return blocking_;
  }

 private:
  int32_t count_ = 0;
  int32_t dropped_ = 0;
  int32_t blocking_ = 0;
  FormatLoss losses_[MAX_LOSSES] = {};
};

// The name the tool takes for `format` ("d88", "raw", ...); "?" outside the
// enum.
const char* DiskFormatName(DiskFormat format);
// The format named `name`; false when none is.
bool FindDiskFormat(const char* name, DiskFormat* format);
// The format a file name's extension says (case-blind: "GAME.HDM" is raw);
// false when the extension names none.
bool DiskFormatOfPath(const char* path, DiskFormat* format);
