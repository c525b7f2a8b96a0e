// The JSON view of a Report: one object per image on one line (JSON Lines),
// every string valid UTF-8. It only prints the report, to any FILE*, and
// uses nothing but standard C++ and the platform's name decoder, so that the
// browser page can link it with the report.
//
// The disk names are read here too, for the text views as well: a name is
// bytes in code page 932 (Shift-JIS as Windows extends it), read one
// character at a time with NextNameChar.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cp932.h"
#include "disk_report.h"
#include "utf8.h"

// The media type byte's usual name ("2D", "2DD", "2HD", "1D", "1DD"), or
// "unknown".
const char* MediaName(int32_t media_type);

// The whole report of `image`: disks with all their tracks and records, the
// chain, the faults.
void WriteJsonReport(FILE* out, const char* image, const Report& report);

// Only the image's totals and faults, for --check --json.
void WriteJsonCheck(FILE* out, const char* image, const Report& report);

// An image that could not be opened, with the reason.
void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason);
