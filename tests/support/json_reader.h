// A small JSON reader for the tests, so that a test can read back what a
// tool printed and check it field by field without any other package. It
// keeps an object's keys in the order they were written, and refuses what
// RFC 8259 refuses: invalid UTF-8, raw control characters in strings, lone
// surrogates, trailing commas, anything after the value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace d88test {

struct Json {
  enum class Type { MISSING, NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };
  Type type = Type::MISSING;
  bool boolean = false;
  bool integral = false;  // a number written without fraction or exponent
  int64_t integer = 0;    // its value, when integral
  double number = 0;
  std::string text;                                  // a string, as UTF-8
  std::vector<Json> items;                           // an array
  std::vector<std::pair<std::string, Json>> fields;  // an object, in order

  // The field `key` of an object, or a MISSING value.
  const Json& operator[](const std::string& key) const;
  // Item `index` of an array, or a MISSING value.
  const Json& operator[](size_t index) const;
  bool Has(const std::string& key) const { return (*this)[key].type != Type::MISSING; }
  bool IsNull() const { return type == Type::NUL; }
  // An object's keys in order.
  std::vector<std::string> Keys() const;
};

// Parses the whole of `text` as one JSON value. On failure returns false
// and says where in `error`.
bool ParseJson(const std::string& text, Json* value, std::string* error);

}  // namespace d88test
