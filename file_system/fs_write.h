// Writing the file systems that file_system.h reads: a fresh disk of each
// kind, and files put onto a disk, removed from it, folders made (FAT12),
// and boot programs written.
//
// Format writes a new D88 file of one disk with D88Writer. The other writes
// change an FsImage (fs_image.h): the whole file in memory, of which they
// write only the sectors the change needs (the data, the allocation table's
// copies, the directory, the boot record), in the order that leaves a disk
// readable at every step: data first, then the tables, then the directory
// entry; on removal the directory entry first. Each write reads the
// tables and directories it needs from the image afresh, so several writes
// in a row see each other; `volume` only gives the kind and the layout, as
// DetectFileSystem found them on the disk before the first write.
//
// A write that is refused changes nothing in the image and says why in
// `message`, in the words of the rule it breaks ("n88-2d names are at most
// 6 + 3 bytes"). Fixed storage, no heap, nothing printed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "file_system.h"
#include "fs_image.h"

// The disks `format` makes, with the names the tools take. The values are
// fixed: they are part of the library's ABI.
enum class FsFormatKind : int32_t {
  FAT12_2HD = 0,       // "fat12-2hd": 1.25 MB, 77 x 2 x 8 x 1024 (PC-98, FM Towns)
  FAT12_2HD_1440 = 1,  // "fat12-2hd-1440": 1.44 MB, 80 x 2 x 18 x 512
  FAT12_2DD_720 = 2,   // "fat12-2dd-720": 80 x 2 x 9 x 512
  FAT12_2DD_640 = 3,   // "fat12-2dd-640": 80 x 2 x 8 x 512 (PC-98)
  FAT12_2D = 4,        // "fat12-2d": 360 KB, 40 x 2 x 9 x 512 (LSX-Dodgers)
  FAT12_HUMAN68K = 5,  // "fat12-human68k": the 1.25 MB layout with an X68000 boot sector
  N88_2D = 6,          // "n88-2d"
  N88_2DD = 7,         // "n88-2dd"
  N88_2HD = 8,         // "n88-2hd"
  NEC_1D = 9,          // "nec-1d"
  HU_BASIC_2D = 10,    // "hu-basic-2d"
  F_BASIC_2D = 11,     // "f-basic-2d"
  BLANK_2D = 12,       // "blank-2d": every sector 0x00, no file system
  BLANK_2HD = 13,      // "blank-2hd"
};
constexpr int32_t FS_FORMAT_KIND_COUNT = 14;

// What a file's directory entry says it is, where the file system keeps a
// type (FAT12 keeps none and ignores it).
enum class FsPutType : int32_t {
  DATA = 0,     // "data": binary data
  ASCII = 1,    // "ascii": text, ended as the file system ends text
  BASIC = 2,    // "basic": a tokenised BASIC program
  MACHINE = 3,  // "machine": machine code, with its load and exec addresses
};

enum class FsWriteStatus : int32_t {
  OK = 0,
  NAME_TAKEN = 1,    // a file of that name is there (put without replace, mkdir)
  NO_ROOM = 2,       // no free clusters, or no free directory entry
  NAME_INVALID = 3,  // the name breaks a rule of the file system (or has no code page 932 form)
  NOT_FOUND = 4,     // a path that is not there
  NOT_EMPTY = 5,     // a folder that still holds entries
  NOT_SUPPORTED =
      6,  // the disk's file system has no such write (mkdir on n88-2d), or none is written
  VOLUME_FAULT = 7,       // the volume reads with a fault that a write would make worse
  SECTOR_UNWRITABLE = 8,  // a sector the change needs is missing or not whole in its record
  IN_USE = 9,             // a boot program would overwrite sectors a file uses
  TOO_LARGE = 10,     // the file is larger than the file system's size field or the space it has
  BAD_ARGUMENT = 11,  // an address or option the kind cannot take
  IO_ERROR = 12,      // format: the stream `out` took the image's bytes short
};

constexpr int32_t FS_WRITE_MESSAGE_SIZE = 256;

struct FsWriteResult {
  FsWriteStatus status;
  char message[FS_WRITE_MESSAGE_SIZE];  // why, when not OK; "" on OK
};

// A file to put: its name in the folder `directory` ("" or null: the root;
// a '/'-separated path of folders on FAT12, as `d88fs ls` shows it), in
// UTF-8 as a user types it, stored in code page 932 (FAT12 names in upper
// case, as DOS stores them).
struct FsPutRequest {
  const char* directory;
  const char* name;
  FsPutType type;
  int32_t load_address;  // 0..0xFFFF, -1 when not given
  int32_t exec_address;  // 0..0xFFFF, -1 when not given
  FsDate date;           // the entry's date; fields -1 where unknown
  bool replace;          // a file of that name is replaced instead of refused
};

// A boot program: an X1 IPL record with the program in the logical sectors
// after it, or the disk's boot sector (C0 H0 R1) itself.
struct FsBootRequest {
  bool x1_ipl;
  const char* name;      // the IPL record's name (UTF-8); null: the file's base name
  int32_t load_address;  // -1 when not given
  int32_t exec_address;  // -1 when not given
};

// The name the tools take for `kind` ("fat12-2hd"...); "?" outside the enum.
D88FILE_API const char* FsFormatKindName(FsFormatKind kind);
// The kind named `name`; false when none is.
D88FILE_API bool FindFsFormatKind(const char* name, FsFormatKind* kind);
// The name the tools take for `type` ("data"...); "?" outside the enum.
D88FILE_API const char* FsPutTypeName(FsPutType type);

// Writes a new D88 file of one disk, formatted as `kind`, to `out`: the
// whole geometry, every track at full size, the media byte of the kind, and
// the disk name `name` (`name_length` bytes, at most 16; none: all NUL).
D88FILE_API FsWriteResult FormatFsImage(FsFormatKind kind, const uint8_t* name, int32_t name_length,
                                        FILE* out);

// The writes that take the volume as DetectFileSystem filled it, in its
// namespace (see file_system.h).
inline namespace d88file_1_3 {

// Puts `size` bytes of `data` onto the disk as `request` says.
D88FILE_API FsWriteResult PutFsFile(FsImage& image, const FsVolume& volume,
                                    const FsPutRequest& request, const uint8_t* data, int64_t size);

// Removes the file or empty folder at `path` ('/'-separated, as `d88fs ls`
// shows it), giving its clusters back.
D88FILE_API FsWriteResult RemoveFsFile(FsImage& image, const FsVolume& volume, const char* path);

// Makes the folder `path` (FAT12 only), dated `date`.
D88FILE_API FsWriteResult MakeFsDirectory(FsImage& image, const FsVolume& volume, const char* path,
                                          const FsDate& date);

// Writes `size` bytes of `data` as the disk's boot program. Refused when it
// would overwrite sectors that a file uses.
D88FILE_API FsWriteResult WriteFsBoot(FsImage& image, const FsVolume& volume,
                                      const FsBootRequest& request, const uint8_t* data,
                                      int64_t size);

}  // namespace d88file_1_3
