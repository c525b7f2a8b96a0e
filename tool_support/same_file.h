// Whether two paths name one file, for the tools that must never write over
// the image they read (d88extract's PROG, d88fix's OUTPUT).
#pragma once

// True when both paths name one existing file, by device and inode (on
// Windows the volume serial number and file index), through links and
// differences of case; false when either cannot be looked at.
bool SameFile(const char* a, const char* b);
