// Inside the file-system layer: what each file system implements, and the
// helpers they share. Not installed; callers use file_system.h.
//
// Each file system lives in a file of its own (fat12.cpp, nec_fat8.cpp,
// hu_basic.cpp, f_basic.cpp, x1_ipl.cpp) and gives three plain functions:
//   Detect...: true when the selected disk holds it; then `volume.kind`,
//     `volume.layout`, `volume.fat` (the first copy, with FAT_COPIES_DIFFER
//     where the copies disagree) are set. False leaves the volume as
//     DetectFileSystem handed it over (kind NONE, layout, FAT and faults
//     clear, the boot program kept), whatever it had to look at.
//   List...: adds the entries with AddFsFile and SetFsFileName, counts
//     deleted ones in `volume.deleted_count`, and sets each entry's size,
//     logical size and the faults that the FAT and the directory show
//     (chain faults with the cluster and the kind).
//   Read...: hands the entry's bytes to Deliver, in order, up to the
//     output's limit, and stops at the first fault with SetReadFault (a chain
//     fault, a missing or short sector), keeping what came before it.
// file_system.cpp holds the detection table's walk and the dispatch: a
// switch on the kind, no table of function pointers.
#pragma once

#include <climits>
#include <cstdint>

#include "d88_file.h"
#include "file_system.h"

// FAT12: fat12, fat12-human68k, fat12-nobpb (fat12.cpp). Sets which.
bool DetectFat12(D88File& file, FsVolume& volume);
void ListFat12(D88File& file, FsVolume& volume);

// The NEC FAT8 family (nec_fat8.cpp): `kind` is the layout to try, one of
// N88_2D, N88_2DD, N88_2HD, NEC_1D.
bool DetectNecFat8(D88File& file, FsKind kind, FsVolume& volume);
void ListNecFat8(D88File& file, FsVolume& volume);
// Whether the FAT marks `cluster` reserved (0xFE), as the system's.
bool NecClusterReserved(const FsVolume& volume, int32_t cluster);

// Hu-BASIC 2D (hu_basic.cpp).
bool DetectHuBasic(D88File& file, FsVolume& volume);
void ListHuBasic(D88File& file, FsVolume& volume);

// F-BASIC 2D (f_basic.cpp).
bool DetectFBasic(D88File& file, FsVolume& volume);
void ListFBasic(D88File& file, FsVolume& volume);

// The X1 IPL record at C0 H0 R1 (x1_ipl.cpp): fills `volume.boot` (reader
// X1_IPL, type BOOT) and sets `volume.has_boot` when there is one; false
// and nothing changed otherwise. Tried on every disk before detection.
bool FindX1Ipl(D88File& file, FsVolume& volume);

// Where a read's bytes go: at most `limit` of them are handed to `write`.
struct FsOutput {
  FsWriteFunction write;
  void* context;
  int64_t limit;
  int64_t written;
  bool stopped;  // the callback asked to stop
  bool has_fault;
  FsFault fault;
};

// Receives the clusters of a chain in order; returns false to stop the walk.
using FsClusterVisit = bool (*)(void* context, int32_t cluster);

// The chain from `first` of each file system, cluster by cluster, up to its
// end or its first fault (the clusters a read would take, a last one whose
// FAT value is free, reserved or bad not among them).
void WalkFat12Chain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context);
void WalkNecFat8Chain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context);
void WalkHuBasicChain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context);
void WalkFBasicChain(const FsVolume& volume, int32_t first, FsClusterVisit visit, void* context);

// The bytes of the clusters from `first_cluster` up to the cluster count
// whose FAT value is `free_value`: what the disk has free.
int64_t FreeClusterBytes(const FsVolume& volume, int32_t free_value, int32_t first_cluster);

// Reads of one file system; `entry.reader` says which is called.
void ReadFat12(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out);
void ReadNecFat8(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out);
void ReadHuBasic(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out);
void ReadFBasic(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out);
void ReadX1Ipl(D88File& file, const FsVolume& volume, const FsFile& entry, FsOutput& out);

// Hands on as much of `bytes` as the limit leaves. False when the read
// should end: the limit is reached or the callback stopped.
bool Deliver(FsOutput& out, const uint8_t* bytes, int64_t length);

// Ends a read at `fault` (the first one set is kept).
void SetReadFault(FsOutput& out, const FsFault& fault);

// Reads the sector with ID `id` from track index 2C+H of the selected disk
// into `buffer`, which holds at least 128 << N bytes (N at most 6: larger
// is MISSING). The bytes not delivered are zero. The answer is ReadSector's,
// served from a copy of the track last read, which every call into the
// layer (DetectFileSystem, ListFileSystem, ReadFsFile) drops as it begins.
FsSectorRead ReadFsSector(D88File& file, const FsSectorId& id, uint8_t* buffer);

// Logical sector `sector` of a layout: track sector / spt, C = track / heads,
// H = track % heads, R = sector % spt + 1, N = the layout's.
FsSectorId LogicalSectorId(const FsLayout& layout, int32_t sector);

// Faults.
FsFault MakeFault(FsFaultCode code, int32_t cluster, int32_t value);
// A size fault: `value` holds the size's 32 bits, read back unsigned
// (FsFaultSize).
FsFault MakeSizeFault(FsFaultCode code, int64_t size);
FsFault MakeSectorFault(FsSectorRead how, int32_t cluster, int32_t sector, const FsSectorId& id);
void AddFileFault(FsFile& entry, const FsFault& fault);
void AddVolumeFault(FsVolume& volume, const FsFault& fault);
// The same for a fault that says entries were not listed: kept in place of
// another when the table is full, so that the listing always says so.
void AddBoundFault(FsVolume& volume, const FsFault& fault);

// A cleared entry read by `reader`: no name, -1 where nothing is known
// (logical size, addresses, first cluster, date fields), depth 0, parent -1.
void ClearFsFile(FsFile& entry, FsKind reader);

// A new cleared entry at the end of `volume.files`, read by the volume's
// kind; null when the table is full (counted in `files_dropped`).
FsFile* AddFsFile(FsVolume& volume);

// Sets the entry's raw name (name bytes, then extension bytes, as stored)
// and its path component by the path rule: trailing spaces stripped from
// each part, joined by "." when the extension is not empty, decoded from
// code page 932 to UTF-8, and written as %XX, which sets `escaped`: an empty
// name (its first raw byte), the bytes no file name may hold (/ \ NUL,
// control bytes, : * ? " < > |) and '%' itself, the trailing dots and
// spaces (so "." and ".." whole), and the first byte of a Windows device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
// Parts longer than the raw name's room are cut.
void SetFsFileName(FsFile& entry, const uint8_t* name, int32_t name_length, const uint8_t* ext,
                   int32_t ext_length);

// A set of clusters, for a chain's visited set: a bit a cluster.
constexpr int32_t FS_CLUSTER_SET_BYTES = FS_MAX_CLUSTERS / CHAR_BIT;
struct FsClusterSet {
  uint8_t bits[FS_CLUSTER_SET_BYTES];
};
void ClearClusterSet(FsClusterSet& set);
// Adds `cluster` (0..FS_MAX_CLUSTERS-1); false when it was in already or
// is outside that range.
bool InsertCluster(FsClusterSet& set, int32_t cluster);
