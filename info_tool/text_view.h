// The text views of a Report: d88info's description of one image (disks,
// tracks of one disk, the chain, then the faults) and the --check lines.
// They only print the report, to any FILE*, one fact per line, in a fixed
// order and with the same words every time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_report.h"

// How names are shown: `utf8` when the console's character set is UTF-8,
// so that a disk name is decoded from code page 932; otherwise its bytes go
// out as stored, for a console that decodes Shift-JIS. Either way `"`, `\`
// and control characters are escaped, so that no name can pass for an
// escape or move the cursor.
struct TextStyle {
  bool utf8;
};

// "disks: N", one line per disk, a run of repeats of a size-0 disk as one line.
void PrintDisks(FILE* out, const Report& report, const TextStyle& style);

// "tracks of disk N:", a line per track that holds records, the absent ones.
// `disk` must be below report.disk_count.
void PrintTracks(FILE* out, const Report& report, int32_t disk);

// The tracks part when `disk` is past the last one found.
void PrintNoSuchDisk(FILE* out, int32_t disk);

// The chain on disk 0 cluster by cluster, with why sectors come out as
// zeros, and PROG's totals. `chosen` is the disk whose tracks were listed.
void PrintChain(FILE* out, const Report& report, int32_t chosen);

// "faults: none", or the totals and one line per fault.
void PrintFaults(FILE* out, const Report& report);

// --check: "IMAGE: ok" or "IMAGE: E errors, N notes", then a line per fault.
void PrintCheck(FILE* out, const char* image, const Report& report, const TextStyle& style);

// A file that is no D88 image (IsNotD88): "IMAGE: not a D88 image", then
// its fault's line. --check prints it so, and so does the description in
// place of its four parts.
void PrintNotD88(FILE* out, const char* image, const Report& report, const TextStyle& style);

// --check for an image that cannot be opened: "IMAGE: cannot open: REASON".
void PrintCheckCannotOpen(FILE* out, const char* image, const char* reason, const TextStyle& style);

// A file name as given, its control bytes as \xNN, so that it stays on its
// line.
void PrintImageName(FILE* out, const char* image, const TextStyle& style);
