// How the views write names, so that no name can pass for another, for an
// escape, or act on the terminal. Disk names are code page 932 (cp932.h);
// image names are the file names as given, UTF-8 on most systems.
//
// Escaped everywhere: C0 controls, DEL, the C1 controls U+0080-U+009F, and
// U+00A0, the no-break space, which looks like a space. Each view escapes
// its own quote and escape characters.
#pragma once

#include <cstdint>
#include <cstdio>

// Whether `code` is one of the characters escaped everywhere.
bool IsEscapedCode(uint32_t code);

// ---- JSON -------------------------------------------------------------------

// One code point inside a JSON string: `"` and `\` after a backslash, the
// escaped characters as \u00XX, anything else as UTF-8.
void PutJsonCode(FILE* out, uint32_t code);

// `text` (NUL-terminated) inside a JSON string, without the quotes: its
// well-formed UTF-8 as PutJsonCode writes it, each byte of an ill-formed
// sequence as U+FFFD.
void PutJsonText(FILE* out, const char* text);

// `text` as a JSON string, quotes included.
void PutJsonString(FILE* out, const char* text);

// A disk name (code page 932, NUL-terminated) as a JSON string, decoded;
// what does not decode is U+FFFD.
void PutJsonName(FILE* out, const char* name);

// ---- Text -------------------------------------------------------------------

// A disk name (code page 932, NUL-terminated) in quotes. With `utf8` (the
// console decodes UTF-8) its characters decoded; without, its characters as
// their stored bytes, for a console that decodes Shift-JIS. Either way `"`
// and `\` after a backslash, controls and bytes that start no character as
// \xNN, and with `utf8` a pair the table maps to nothing as its two \xNN.
void PutTextName(FILE* out, const char* name, bool utf8);

// An image's file name as given, without quotes: `\` as `\\`, C0 controls
// and DEL as \xNN; with `utf8` well-formed UTF-8 as it is but the escaped
// characters as \u00XX, and bytes that start no UTF-8 character as \xNN.
// Without `utf8` the bytes from 0x80 up are written as they are.
void PutTextFileName(FILE* out, const char* name, bool utf8);
