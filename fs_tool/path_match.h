// How a PATH typed on d88fs's command line names the entries of a listing.
//
// A typed path is names joined by '/', matched name by name against an
// entry's path as `ls` shows it (its folders' names and its own). Within one
// name, '*' stands for any run of characters and '?' for one character; no
// name of a listing holds either (they are written %2A and %3F), so both are
// always patterns. A path names the entries it matches and everything below
// a folder it matches; with a trailing '/' it names folders only (and what
// they hold). Leading and doubled slashes are ignored; "" and "/" name the
// whole disk. FAT12 names compare regardless of ASCII case, as DOS compares
// them; other file systems keep the case their names are written in.
#pragma once

#include <cstdint>

#include "file_system.h"

enum class PathMatch : int32_t {
  NONE,   // the path does not name the entry
  ENTRY,  // it names the entry itself
  BELOW,  // it names a folder the entry lies in
};

// Whether `typed` names the entry whose path is `path` (NUL-terminated UTF-8,
// as FormatFsPath gives it), a folder when `is_folder`; `fold_case` compares
// ASCII letters regardless of case.
PathMatch MatchTypedPath(const char* typed, const char* path, bool is_folder, bool fold_case);

// Whether the names of the file system `kind` compare regardless of case
// (the FAT12 kinds).
bool FoldsCase(FsKind kind);
