// The modification time `get` gives each file it writes: its directory
// entry's date, as mcopy -m keeps it, in local time (the time DOS and the
// 8-bit machines kept was their clock's, with no zone). A file system that
// keeps no date leaves the time of writing.
#pragma once

#include <cstdio>
#include <ctime>

#include "file_system.h"

// The entry's date as a time: false when it keeps none, or no whole one (a
// year, month or day missing or out of range). A time of day not kept is
// midnight, seconds not kept are 0.
bool EntryTime(const FsDate& date, time_t* out);

// Sets the modification time (and the access time) of the file open as
// `stream`, whose bytes are all written: flushed first, so that no write
// comes after. False (errno) when it could not be set.
bool SetStreamTime(FILE* stream, time_t when);
