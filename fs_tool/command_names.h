// Names on a disk as the command line gives them: --as, --to and --name,
// the PATHs of put, rm, mkdir, get and cat, a FILE's own name. They are
// UTF-8. On Windows the C runtime's argv holds the ANSI code page's bytes,
// where a character that page lacks is already a '?': the names are taken
// from the wide command line instead, split as the runtime splits it. The
// paths of IMAGE, DIR and FILE stay as the runtime gave them, for the narrow
// calls that open them.
#pragma once

#include <cstdint>

// The most arguments whose names are kept; past it a name stays as argv
// gives it.
constexpr int32_t MAX_ARGUMENTS = 16384;

// Notes argv's strings before getopt reorders them, and on Windows their
// UTF-8 forms. Call it once, before getopt.
void KeepArguments(int argc, char** argv);

// `text`, a name from the command line (an argument or the part of one
// after "--option="), in UTF-8. Elsewhere than on Windows, `text` itself.
const char* NameText(const char* text);
