// What the writers of the 8-bit BASICs' file systems share (nec_fat8_write.cpp,
// hu_basic_write.cpp, f_basic_write.cpp, x1_ipl_write.cpp, boot_write.cpp,
// basic_write.cpp): a fresh disk written track by track, names encoded by a
// file system's rules, and a FAT of one byte a cluster with its directory,
// held as a writer needs them.
//
// A write first opens the volume from the image (ByteFatVolume): every FAT
// copy, which must read whole and agree, every directory sector, and every
// listed file's chain, which must end at an end value and share no cluster
// with another file's. It then plans the change in that copy (FAT values,
// the directory entry, the clusters taken, every sector it will write
// checked writable), so that a refusal changes nothing, and only then
// writes: the data sectors, the FAT copies, the directory sector; a removal
// writes the directory sector before the FAT copies. Each FAT copy keeps its
// own bytes past the last cluster: the writer changes only cluster values.
//
// Fixed storage, no heap, nothing printed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "basic_common.h"
#include "file_system.h"
#include "fs_image.h"
#include "fs_write_parts.h"

// --- Results ---

// A result of `status` whose message is printf-formatted.
FsWriteResult WriteResultF(FsWriteStatus status, const char* format, ...)  // NOLINT(cert-dcl50-cpp)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The sector's ID as messages name it: "C18 H1 R14".
constexpr int32_t SECTOR_NAME_SIZE = 32;
struct SectorName {
  char text[SECTOR_NAME_SIZE];
};
SectorName NameSector(const FsSectorId& id);

// --- Fresh disks ---

// The geometry of a fresh disk: every track of it present at full size.
struct FreshGeometry {
  int32_t cylinders;
  int32_t heads;  // 1: the tracks sit at the even indices 2C
  int32_t sectors_per_track;
  int32_t size_code;
  // C0 H0 as N88-BASIC's 2HD disks hold it: the same number of sectors of
  // 128 bytes (N = 0), in FM.
  bool fm_track0;
  uint8_t media;
};

// Fills `sector` (`length` bytes) with the fresh content of the sector with
// ID C/H/R; `context` is the caller's.
using FreshSectorFunction = void (*)(const void* context, int32_t c, int32_t h, int32_t r,
                                     uint8_t* sector, int32_t length);

// Writes a D88 file of one disk of `geometry` to `out` with D88Writer: the
// name (at most 16 bytes, NUL-padded), the media byte, every record with
// density 0x00 (0x40 on an FM track), no deleted mark, status 0 and its
// nominal length, in R order, each sector's data from `fill`.
FsWriteResult WriteFreshDisk(const FreshGeometry& geometry, const uint8_t* name,
                             int32_t name_length, FreshSectorFunction fill, const void* context,
                             FILE* out);

// --- Names ---

// How a file system stores a name: `name_bytes` of name and `ext_bytes` of
// extension (0: none, the '.' is then part of the name), space padded.
struct NameRules {
  const char* kind;  // as messages name the file system ("n88-2d")
  int32_t name_bytes;
  int32_t ext_bytes;
};

constexpr int32_t MAX_RAW_NAME_BYTES = 16;  // name and extension, Hu-BASIC's 13 + 3

// Encodes the UTF-8 name `text` into code page 932, split at its last '.'
// when the file system has extensions, each part space padded into `raw`
// (name_bytes + ext_bytes bytes). A name that the file system cannot hold as
// typed is refused with the rule it breaks, never cut short: empty, no code
// page 932 form, a byte no file name may hold (controls, / \ : * ? " < > |),
// "." or "..", a part ending in a space, a '.' with no extension after it,
// or a part too long ("n88-2d names are at most 6 + 3 bytes").
bool EncodeName(const NameRules& rules, const char* text, uint8_t* raw, FsWriteResult* refusal);

// --- Files' bytes ---

// A file's bytes as its file system stores them: a head the writer adds
// (N88-BASIC's machine-language addresses), the data, and a tail (an F-BASIC
// trailer, the 0x1A of a text).
struct FileBytes {
  static constexpr int32_t MAX_EDGE = 8;
  uint8_t head[MAX_EDGE];
  int32_t head_length;
  const uint8_t* data;
  int64_t data_length;
  uint8_t tail[MAX_EDGE];
  int32_t tail_length;

  int64_t Total() const { return head_length + data_length + tail_length; }
  // Bytes [offset, offset + length) of the whole; zero past its end.
  void Copy(int64_t offset, uint8_t* out, int32_t length) const;
};

// Sets `bytes` to `data` with no head and no tail.
void SetFileData(FileBytes& bytes, const uint8_t* data, int64_t size);

// A text's end: with no 0x1A, one is appended; with one followed only by
// 0x1A and 0x00 bytes (a file copied out whole, its padding included), the
// text is kept up to and with that mark. A 0x1A followed by other bytes is
// refused: the file system would read the text as ending there.
bool EndText(const char* kind, FileBytes& bytes, FsWriteResult* refusal);

// The date bytes of a Hu-BASIC entry or an X1 IPL record: BCD year (of the
// 1900s), month << 4 | weekday (0 Sunday), BCD day, BCD hour, BCD minute;
// zeros where the date is unknown (-1), and all five zero (no date) for a
// year outside 1900-1999, which two digits read as the 1900s cannot hold.
// False for a field out of its range.
bool EncodeHuDate(const FsDate& date, uint8_t* out);

// An address from a request: `value` when given (0..0xFFFF), else `fallback`;
// false for a value out of range.
bool TakeAddress(int32_t value, int32_t fallback, int32_t* address);

// The load address (0 when not given) and the exec address (the load
// address when not given) from a request's values; false, with the refusal
// in *result, when one is out of range.
bool TakeLoadAndExec(int32_t load_value, int32_t exec_value, int32_t* load, int32_t* exec,
                     FsWriteResult* result);

// --- A FAT of one byte a cluster and its directory ---

// A file system as its writer sees it, beside the layout the volume was
// detected with (cluster count, sectors a cluster, where the FAT and the
// directory are).
struct ByteFatFormat {
  NameRules names;
  ByteFatRules rules;  // as the reader takes the FAT values
  int32_t fat_copies;  // in consecutive sectors from the layout's fat_sector
  int32_t fat_offset;  // byte of cluster 0 in a FAT sector
  uint8_t free_value;
  int32_t end_base;  // a last cluster using s sectors holds end_base + s
  int32_t entry_bytes;
  int32_t directory_sectors;  // from the layout's root_sector
  int32_t name_offset;
  int32_t ext_offset;
  int32_t cluster_offset;       // the first cluster: a byte, or u16 LE when cluster_bytes is 2
  int32_t cluster_bytes;        // 1 or 2
  int32_t cluster_high_offset;  // a byte above them; -1 when none
  // Bits of an entry's first byte that make it a subdirectory, which holds
  // no chain of a file (Hu-BASIC); 0 when none.
  uint8_t folder_bits;
};

constexpr int32_t BYTE_FAT_SECTOR_BYTES = 256;
constexpr int32_t MAX_BYTE_FAT_COPIES = 3;
constexpr int32_t MAX_DIRECTORY_SECTORS = 29;  // F-BASIC's
constexpr int32_t MAX_BYTE_FAT_CLUSTERS = 256;
constexpr int32_t MAX_ENTRY_BYTES = 32;
constexpr int32_t MIN_ENTRY_BYTES = 16;  // NEC FAT8's
constexpr int32_t MAX_DIRECTORY_ENTRIES =
    MAX_DIRECTORY_SECTORS * BYTE_FAT_SECTOR_BYTES / MIN_ENTRY_BYTES;
constexpr uint8_t ENTRY_UNUSED = 0xFF;
constexpr uint8_t ENTRY_DELETED = 0x00;
constexpr uint8_t TEXT_END = 0x1A;

// The volume as a write holds it: the FAT copies as read, the FAT values it
// plans, the directory, and which entry holds each cluster.
struct ByteFatVolume {
  const ByteFatFormat* format;
  FsLayout layout;
  uint8_t copies[MAX_BYTE_FAT_COPIES][BYTE_FAT_SECTOR_BYTES];
  uint8_t fat[MAX_BYTE_FAT_CLUSTERS];
  uint8_t directory[MAX_DIRECTORY_SECTORS * BYTE_FAT_SECTOR_BYTES];
  int32_t entries;
  bool listed[MAX_DIRECTORY_ENTRIES];    // an entry the reader lists, file or folder
  int16_t owner[MAX_BYTE_FAT_CLUSTERS];  // the entry whose chain holds the cluster; -1 none
};

// Opens the volume from the image, as the header says: OK, or the refusal
// when it reads with a fault a write would make worse, or a FAT or
// directory sector cannot be written.
FsWriteResult OpenByteFatVolume(FsImage& image, const FsVolume& volume, const ByteFatFormat& format,
                                ByteFatVolume& held);

// The entry's bytes.
const uint8_t* EntryAt(const ByteFatVolume& held, int32_t index);
// Whether the entry is a file or folder that the reader lists.
bool EntryListed(const ByteFatVolume& held, int32_t index);
// The entry's first cluster.
int32_t EntryCluster(const ByteFatVolume& held, const uint8_t* entry);
// The listed entry whose name, as `d88fs ls` shows it, is `path`; -1 none.
int32_t FindEntryByPath(const ByteFatVolume& held, const char* path);
// The listed entry whose stored name and extension are `raw`; -1 none.
int32_t FindEntryByRaw(const ByteFatVolume& held, const uint8_t* raw);
// The entry as `d88fs ls` names it.
void EntryName(const ByteFatVolume& held, int32_t index, char* out, int32_t size);

// A file to put: its name as stored, its entry (the first cluster is filled
// in), its bytes, and the order in which clusters are taken.
struct BytePut {
  uint8_t raw_name[MAX_RAW_NAME_BYTES];
  const uint8_t* entry;
  FileBytes bytes;
  const int32_t* order;
  int32_t order_count;
  bool replace;
};

// A put's first step: `put` holds the request's name as the file system
// stores it, `entry`, the request's replace and `data` (`size` bytes) with
// no head and no tail. False, with `refusal` set, for a name the file
// system cannot hold (EncodeName).
bool StartBytePut(const NameRules& names, const FsPutRequest& request, const uint8_t* data,
                  int64_t size, const uint8_t* entry, BytePut& put, FsWriteResult* refusal);

// Refuses a load or exec address for a file that is not machine code:
// false, with `refusal` set.
bool AddressesOnlyForMachine(const FsPutRequest& request, FsWriteResult* refusal);

// Has the put take clusters `first` to `end` - 1, the lowest free one
// first.
void TakeAscending(BytePut& put, int32_t first, int32_t end);

// Puts the file: refused when its name is taken (unless replace: the old
// file's entry is reused and its clusters count as free), the directory is
// full, or the free clusters that the image holds whole are too few.
FsWriteResult PutByteFatFile(FsImage& image, ByteFatVolume& held, const BytePut& put);

// Removes the listed file named `path`.
FsWriteResult RemoveByteFatFile(FsImage& image, ByteFatVolume& held, const char* path);

// Writes the planned FAT values into every copy whose values changed.
void WriteByteFats(FsImage& image, ByteFatVolume& held);

// --- Each file system's writer, dispatched to from basic_write.cpp ---

// The NEC FAT8 family (nec_fat8_write.cpp): formats of kinds N88_2D,
// N88_2DD, N88_2HD and NEC_1D; volumes of the four kinds.
FsWriteResult FormatNecFat8(FsFormatKind kind, const uint8_t* name, int32_t name_length, FILE* out);
FsWriteResult PutNecFat8(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                         const uint8_t* data, int64_t size);
FsWriteResult RemoveNecFat8(FsImage& image, const FsVolume& volume, const char* path);
// A boot sector written over C0 H0 R1, which is cluster 0's first sector:
// refused while a file holds the cluster; otherwise, with `write`, the
// cluster is marked reserved in every FAT copy, so that no file is later
// put over the boot program. Without `write` only the check is made.
FsWriteResult ClaimNecBootCluster(FsImage& image, const FsVolume& volume, bool write);

// Hu-BASIC 2D (hu_basic_write.cpp).
FsWriteResult FormatHuBasic(const uint8_t* name, int32_t name_length, FILE* out);
FsWriteResult PutHuBasic(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                         const uint8_t* data, int64_t size);
FsWriteResult RemoveHuBasic(FsImage& image, const FsVolume& volume, const char* path);

// F-BASIC 2D (f_basic_write.cpp).
FsWriteResult FormatFBasic(const uint8_t* name, int32_t name_length, FILE* out);
FsWriteResult PutFBasic(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                        const uint8_t* data, int64_t size);
FsWriteResult RemoveFBasic(FsImage& image, const FsVolume& volume, const char* path);

// The X1 IPL record and its program, on a blank or x1-ipl disk
// (x1_ipl_write.cpp).
FsWriteResult WriteX1Ipl(FsImage& image, const FsVolume& volume, const FsBootRequest& request,
                         const uint8_t* data, int64_t size);

// A file as the boot sector C0 H0 R1 of any kind of disk (boot_write.cpp).
FsWriteResult WriteBootSector(FsImage& image, const FsVolume& volume, const uint8_t* data,
                              int64_t size);
