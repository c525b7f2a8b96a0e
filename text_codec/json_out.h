// The pieces of JSON the views write besides strings (escape.h): numbers,
// null for none, booleans and keys. Written by hand, not with fprintf: a
// report has tens of thousands of numbers, and printf's parsing of its
// format costs far more than they do, in WebAssembly (the page) most of all.
// Each piece is put together first and written with one stdio call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t JSON_INT64_DIGITS = 20;  // "-9223372036854775808" has 19 and a sign
// The longest key the helpers write whole; keys are the views' own short
// names.
constexpr size_t JSON_KEY_BYTES = 48;
// Room for `,"key":` and a number.
constexpr size_t JSON_FIELD_BYTES = JSON_KEY_BYTES + JSON_INT64_DIGITS + 4;

// Puts `value` in decimal at `at` (room for JSON_INT64_DIGITS) and returns
// the end.
char* PutJsonDigitsAt(char* at, int64_t value);
// Puts `,"key":` at `at` (room for JSON_KEY_BYTES + 4), without the comma
// when `first`, and returns the end.
char* PutJsonKeyAt(char* at, const char* key, bool first);

void PutJsonInt(FILE* out, int64_t value);
// A count or index where a negative value means none: null.
void PutJsonIndex(FILE* out, int64_t value);
void PutJsonBool(FILE* out, bool value);
// `,"key":`; `first` leaves out the comma.
void PutJsonKey(FILE* out, const char* key, bool first = false);
// A key and its number, `,"key":value`, in one write.
void PutJsonIntField(FILE* out, const char* key, int64_t value, bool first = false);
