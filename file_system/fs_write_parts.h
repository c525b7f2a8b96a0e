// Inside the writers: what each family of file systems implements. Not
// installed; callers use fs_write.h.
//
// fs_write.cpp holds the names and the dispatch, a switch on the kind: the
// FAT12 kinds go to fat12_write.cpp, the others (the NEC FAT8 family,
// Hu-BASIC, F-BASIC, the X1 IPL record and the blank disks) to
// basic_write.cpp, which dispatches among them in turn. Each function has
// the contract of its public counterpart in fs_write.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "file_system.h"
#include "fs_image.h"
#include "fs_write.h"

// A result of `status` with `message` ("" for none), for the writers to
// return.
FsWriteResult MakeWriteResult(FsWriteStatus status, const char* message);

// Whether the selected disk of `image` can be written sector by sector
// without changing anything else: no record that a lookup finds shares a
// byte with another record, a record's header or a disk's header (a track
// whose walk runs into another track's bytes, a track table entry pointing
// into a header). The dispatch asks it before every write that changes an
// image; VOLUME_FAULT when the image fails it, BAD_ARGUMENT when it holds
// no disk.
FsWriteResult CheckWritableLayout(FsImage& image);

// FAT12 (fat12_write.cpp): the kinds FAT12_2HD ... FAT12_HUMAN68K, and the
// volumes of kinds FAT12, FAT12_HUMAN68K and FAT12_NOBPB.
FsWriteResult FormatFat12(FsFormatKind kind, const uint8_t* name, int32_t name_length, FILE* out);
FsWriteResult PutFat12(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                       const uint8_t* data, int64_t size);
FsWriteResult RemoveFat12(FsImage& image, const FsVolume& volume, const char* path);
FsWriteResult MakeFat12Directory(FsImage& image, const FsVolume& volume, const char* path,
                                 const FsDate& date);

// The others (basic_write.cpp and the files it dispatches to).
FsWriteResult FormatBasic(FsFormatKind kind, const uint8_t* name, int32_t name_length, FILE* out);
FsWriteResult PutBasic(FsImage& image, const FsVolume& volume, const FsPutRequest& request,
                       const uint8_t* data, int64_t size);
FsWriteResult RemoveBasic(FsImage& image, const FsVolume& volume, const char* path);

// Boot programs on any kind of disk (basic_write.cpp): the X1 IPL record,
// or the boot sector C0 H0 R1.
FsWriteResult WriteBoot(FsImage& image, const FsVolume& volume, const FsBootRequest& request,
                        const uint8_t* data, int64_t size);
