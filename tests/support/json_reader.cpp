/*
 * Parses JSON by recursive descent over one cursor, at_, that all the parsing methods share. Each
 * is entered with the cursor on its first character and leaves it just past what it accepted; on
 * failure it returns false and the callers pass that up. ParseJson clears the result and runs the
 * parser, which fills the Json tree as it goes, so a failed parse can leave a partly filled value.
 * Lookups in the finished tree return references, with one shared MISSING value for whatever isn't
 * there.
 */
#include "json_reader.h"

#include <cstdlib>

namespace d88test {
namespace {

// Static, so the returned reference stays valid. Looking something up in it gives it again, which
// lets a test chain keys and check just the end.
const Json& Missing() {
  static const Json missing;
  return missing;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool Parse(Json* value, std::string* error) {
    // Trailing space is skipped only after a good value. If the cursor then isn't at the end, no
    // problem has been recorded, hence the fallback message: "1 x" fails at byte 2.
    const bool done = Value(value, 0) && (SkipSpace(), at_ == text_.size());
    if (!done && error != nullptr) {
      *error = (problem_.empty() ? std::string("text after the value") : problem_) + " at byte " +
               std::to_string(at_);
    }
    return done;
  }

 private:
  // Bounds the recursion, and so the stack. The outermost value has depth 0, so 65 nested arrays
  // parse and a 66th is refused.
  static constexpr int MAX_DEPTH = 64;

  // The first message wins. A bad escape in a key is reported as such, although Object then calls
  // Fail with "key expected".
  bool Fail(const char* what) {
    if (problem_.empty()) {
      problem_ = what;
    }
    return false;
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Literal(const char* word) {
    const std::string expected(word);
    // compare() stops at the end of the text, so a cut-off word is a plain mismatch. What follows
    // the word is left to the caller: the x of "truex" is refused there.
    if (text_.compare(at_, expected.size(), expected) != 0) {
      return Fail("unknown literal");
    }
    at_ += expected.size();
    return true;
  }
  bool Value(Json* value, int depth) {
    if (depth > MAX_DEPTH) {
      return Fail("nested too deeply");
    }
    SkipSpace();
    if (at_ >= text_.size()) {
      return Fail("value expected");
    }
    const char c = text_[at_];
    if (c == '{') {
      return Object(value, depth);
    }
    if (c == '[') {
      return Array(value, depth);
    }
    if (c == '"') {
      value->type = Json::Type::STRING;
      return String(&value->text);
    }
    if (c == 't' || c == 'f') {
      value->type = Json::Type::BOOL;
      value->boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      value->type = Json::Type::NUL;
      return Literal("null");
    }
    // Anything unrecognised ends up here too and is refused as a bad number.
    return Number(value);
  }
  bool Object(Json* value, int depth) {
    value->type = Json::Type::OBJECT;
    ++at_;
    SkipSpace();
    // The empty object is accepted here, outside the loop, so a '}' after a comma meets the check
    // for a key and fails. Array does the same with ']'.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipSpace();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !String(&key)) {
        return Fail("key expected");
      }
      SkipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') {
        return Fail("':' expected");
      }
      ++at_;
      Json field;
      if (!Value(&field, depth + 1)) {
        return false;
      }
      // Duplicate keys are all kept: for {"a":1,"a":2}, Keys() lists both and ["a"] finds the
      // first.
      value->fields.emplace_back(std::move(key), std::move(field));
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      return Fail("',' or '}' expected");
    }
  }
  bool Array(Json* value, int depth) {
    value->type = Json::Type::ARRAY;
    ++at_;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Json item;
      if (!Value(&item, depth + 1)) {
        return false;
      }
      value->items.push_back(std::move(item));
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return Fail("',' or ']' expected");
    }
  }
  // Checks the grammar by hand because strtod alone would take more than JSON allows, such as
  // hexadecimal, "inf" or a leading '+'.
  bool Number(Json* value) {
    const size_t start = at_;
    bool integral = true;
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    const size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    // Needs at least one digit, and no leading zero before others: "0" and "-0" pass, "-" and "01"
    // don't.
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) {
      return Fail("bad number");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      integral = false;
      const size_t fraction = ++at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        ++at_;
      }
      if (at_ == fraction) {
        return Fail("bad number");
      }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integral = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
      }
      const size_t exponent = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        ++at_;
      }
      if (at_ == exponent) {
        return Fail("bad number");
      }
    }
    const std::string written = text_.substr(start, at_ - start);
    value->type = Json::Type::NUMBER;
    value->integral = integral;
    value->number = std::strtod(written.c_str(), nullptr);
    // strtoll clamps a value beyond 64 bits to the nearest limit, while `number` still holds its
    // approximate size. "1e2" isn't integral: it gives number 100 and integer 0.
    value->integer = integral ? std::strtoll(written.c_str(), nullptr, 10) : 0;
    return true;
  }
  bool Hex4(uint32_t* code) {
    if (at_ + 4 > text_.size()) {
      return Fail("short \\u escape");
    }
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) {
        return Fail("bad \\u escape");
      }
      *code = *code * 16 + uint32_t(digit);
    }
    return true;
  }
  static void PutUtf8(uint32_t code, std::string* out) {
    // The value's size picks one to four bytes; 0xE9 becomes C3 A9. The caller has already ruled
    // surrogates out.
    if (code < 0x80) {
      out->push_back(char(code));
    } else if (code < 0x800) {
      out->push_back(char(0xC0 | (code >> 6)));
      out->push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(char(0xE0 | (code >> 12)));
      out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(char(0x80 | (code & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (code >> 18)));
      out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(char(0x80 | (code & 0x3F)));
    }
  }
  // One UTF-8 character copied as it is; false if it is not well formed.
  bool Utf8(std::string* out) {
    // The cast through uint8_t matters where char is signed; otherwise bytes from 0x80 up would
    // turn into huge values.
    const auto byte = [this](size_t i) { return uint32_t(uint8_t(text_[i])); };
    const uint32_t lead = byte(at_);
    size_t length = 0;
    // Limits for the second byte, narrowed for four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 code points above U+10FFFF. Leads C0 and C1 are
    // refused outright since they could just begin overlong forms.
    uint32_t low = 0x80;
    uint32_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return Fail("invalid UTF-8");
    }
    if (at_ + length > text_.size()) {
      return Fail("invalid UTF-8");
    }
    for (size_t i = 1; i < length; ++i) {
      const uint32_t next = byte(at_ + i);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
        return Fail("invalid UTF-8");
      }
    }
    out->append(text_, at_, length);
    at_ += length;
    return true;
  }
  // Appends to `out` without clearing it, so callers pass an empty string. The cursor must be on
  // the opening quote.
  bool String(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) {
        return Fail("unterminated string");
      }
      // Unsigned, so that UTF-8 bytes don't fall under the control character test below.
      const uint8_t c = uint8_t(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) {
        return Fail("raw control character in a string");
      }
      if (c >= 0x80) {
        if (!Utf8(out)) {
          return false;
        }
        continue;
      }
      if (c != '\\') {
        out->push_back(char(c));
        ++at_;
        continue;
      }
      if (++at_ >= text_.size()) {
        return Fail("unterminated escape");
      }
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(&code)) {
            return false;
          }
          // A low surrogate is legal just as the second half of a pair, which the next branch
          // consumes itself.
          if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fail("lone low surrogate");
          }
          if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (text_.compare(at_, 2, "\\u") != 0 || (at_ += 2, !Hex4(&low)) || low < 0xDC00 ||
                low > 0xDFFF) {
              return Fail("lone high surrogate");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(code, out);
          break;
        }
        default:
          return Fail("unknown escape");
      }
    }
  }

  // Held by reference, so the text must outlive the parser; ParseJson uses a temporary one within
  // a single call.
  const std::string& text_;
  size_t at_ = 0;
  std::string problem_;
};

}  // namespace

// A linear search in written order. A value that isn't an object has no fields and so gives
// MISSING.
const Json& Json::operator[](const std::string& key) const {
  for (const auto& [name, field] : fields) {
    if (name == key) {
      return field;
    }
  }
  return Missing();
}

const Json& Json::operator[](size_t index) const {
  return index < items.size() ? items[index] : Missing();
}

std::vector<std::string> Json::Keys() const {
  std::vector<std::string> keys;
  for (const auto& field : fields) {
    keys.push_back(field.first);
  }
  return keys;
}

// The reset matters because parsing appends to text, items and fields. `text` must not be a string
// inside `*value`, or the reset would wipe it.
bool ParseJson(const std::string& text, Json* value, std::string* error) {
  *value = Json();
  return Parser(text).Parse(value, error);
}

}  // namespace d88test
