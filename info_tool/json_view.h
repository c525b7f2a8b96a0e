// The JSON view of a Report: one object per image on one line (JSON Lines),
// every string valid UTF-8, names decoded and escaped as text_codec says
// (escape.h). It only prints the report, to any FILE*, and uses nothing but
// standard C++, so that the browser page can link it with the report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disk_report.h"

// The whole report of `image`: disks with all their tracks and records, the
// chain, the faults.
void WriteJsonReport(FILE* out, const char* image, const Report& report);

// Only the image's totals and faults, for --check --json.
void WriteJsonCheck(FILE* out, const char* image, const Report& report);

// An image that could not be opened, with the reason.
void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason);
