// Stands in for info_tool/json_view.h in a tree that does not have it yet:
// the two calls of the JSON view the page makes.
#pragma once

#include <cstdio>

#include "disk_report.h"

void WriteJsonReport(FILE* out, const char* image, const Report& report);
void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason);
