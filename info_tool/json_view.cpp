#include "json_view.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
// Only the code page calls: without GDI's ERROR macro and RPC's `byte`.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
#elif __has_include(<iconv.h>)
#include <iconv.h>
#define D88_HAVE_ICONV 1
#endif

namespace {

// Code page 932: 0xA1-0xDF are half-width katakana, U+FF61 on; a double-byte
// character opens with 0x81-0x9F or 0xE0-0xFC and goes on with 0x40-0x7E or
// 0x80-0xFC.
constexpr uint32_t KANA_FIRST = 0xA1;
constexpr uint32_t KANA_LAST = 0xDF;
constexpr uint32_t KANA_CODE = 0xFF61;
constexpr uint32_t ASCII_END = 0x80;

struct ByteRange {
  uint32_t first;
  uint32_t last;
};
constexpr ByteRange LEAD_BYTES[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
constexpr ByteRange TRAIL_BYTES[] = {{0x40, 0x7E}, {0x80, 0xFC}};

template <size_t N>
bool InRanges(uint32_t byte, const ByteRange (&ranges)[N]) {
  return std::any_of(std::begin(ranges), std::end(ranges), [byte](const ByteRange& range) {
    return byte >= range.first && byte <= range.last;
  });
}

// Control characters a terminal acts on: C0 below the space, DEL, and C1.
constexpr uint32_t SPACE = 0x20;
constexpr uint32_t DEL = 0x7F;
constexpr uint32_t C1_END = 0xA0;

// UTF-8: each form by its lead bytes, with its length, the lead's payload
// bits and the range of its second byte (no overlong form, no surrogate,
// nothing past U+10FFFF).
struct Utf8Form {
  uint32_t lead_first;
  uint32_t lead_last;
  int32_t length;
  uint32_t payload;
  uint32_t second_low;
  uint32_t second_high;
};
constexpr Utf8Form UTF8_FORMS[] = {
    {0xC2, 0xDF, 2, 0x1F, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0x0F, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x0F, 0x80, 0xBF}, {0xED, 0xED, 3, 0x0F, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x0F, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x07, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x07, 0x80, 0x8F},
};
constexpr ByteRange CONTINUATION = {0x80, 0xBF};
constexpr uint32_t CONTINUATION_PAYLOAD = 0x3F;
constexpr uint32_t CONTINUATION_MARK = 0x80;
constexpr int32_t CONTINUATION_BITS = 6;
// Encoding: the code points below `limit` take this many bytes after a lead
// byte marked `mark`.
struct Utf8Length {
  uint32_t limit;
  uint32_t mark;
};
constexpr Utf8Length UTF8_LENGTHS[] = {
    {0x80, 0x00}, {0x800, 0xC0}, {0x10000, 0xE0}, {0x110000, 0xF0}};
constexpr int32_t BITS_PER_BYTE = 8;

#if defined(D88_HAVE_ICONV)
// Opened on first use and kept: one converter serves every name of a run.
// CP932 where the C library has it (glibc), else Shift-JIS (musl, as in
// Emscripten), which lacks only the NEC and IBM extensions.
struct Converter {
  bool tried;
  iconv_t handle;
  const char* name;
};
// iconv_open's failure value, (iconv_t)-1 by its definition.
const iconv_t NO_CONVERTER =
    reinterpret_cast<iconv_t>(intptr_t(-1));  // NOLINT(performance-no-int-to-ptr)
Converter converter = {false, NO_CONVERTER, "none"};

iconv_t OpenConverter() {
  if (!converter.tried) {
    converter.tried = true;
    static const char* const SOURCES[] = {"CP932", "SHIFT_JIS"};
    static const char* const NAMES[] = {"iconv CP932", "iconv SHIFT_JIS"};
    for (int32_t i = 0; i < 2 && converter.handle == NO_CONVERTER; ++i) {
      converter.handle = iconv_open("UTF-32BE", SOURCES[i]);
      converter.name = converter.handle != NO_CONVERTER ? NAMES[i] : converter.name;
    }
  }
  return converter.handle;
}
#endif

// The code point of one well-formed double-byte character, or false when
// the decoder does not map it.
bool DecodePair(const char* pair, uint32_t* code) {
#if defined(_WIN32)
  wchar_t wide[2] = {};
  if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) != 1) {
    return false;
  }
  *code = uint32_t(wide[0]);
  return true;
#elif defined(D88_HAVE_ICONV)
  const iconv_t handle = OpenConverter();
  if (handle == NO_CONVERTER) {
    return false;
  }
  char in_bytes[2] = {pair[0], pair[1]};
  unsigned char out_bytes[4] = {};
  char* in = in_bytes;
  size_t in_left = sizeof(in_bytes);
  char* out = reinterpret_cast<char*>(out_bytes);
  size_t out_left = sizeof(out_bytes);
  const size_t done = iconv(handle, &in, &in_left, &out, &out_left);
  (void)iconv(handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  if (done == size_t(-1) || in_left != 0 || out_left != 0) {
    return false;
  }
  *code = 0;
  for (const unsigned char byte : out_bytes) {
    *code = (*code << BITS_PER_BYTE) | uint32_t(byte);
  }
  return true;
#else
  (void)pair;
  (void)code;
  return false;
#endif
}

constexpr uint32_t REPLACEMENT = 0xFFFD;

// The media type byte's usual names.
struct MediaType {
  int32_t byte;
  const char* name;
};
constexpr MediaType MEDIA_TYPES[] = {
    {0x00, "2D"}, {0x10, "2DD"}, {0x20, "2HD"}, {0x30, "1D"}, {0x40, "1DD"},
};

// ---- JSON output ------------------------------------------------------------

void PutCode(FILE* out, uint32_t code) {
  if (code == '"' || code == '\\') {
    (void)std::fputc('\\', out);
    (void)std::fputc(int(code), out);
    return;
  }
  // C0, DEL and C1 controls are escaped, so that no terminal acts on them.
  if (code < SPACE || (code >= DEL && code < C1_END)) {
    (void)std::fprintf(out, "\\u%04x", unsigned(code));
    return;
  }
  PutUtf8(out, code);
}

// `text` as a JSON string: its UTF-8 as it is, each byte of an invalid
// sequence as U+FFFD.
void PutString(FILE* out, const char* text) {
  (void)std::fputc('"', out);
  const char* end = text + std::strlen(text);
  for (const char* at = text; at < end;) {
    uint32_t code = REPLACEMENT;
    const int32_t length = NextUtf8(at, end, &code);
    PutCode(out, length > 0 ? code : REPLACEMENT);
    at += length > 0 ? length : 1;
  }
  (void)std::fputc('"', out);
}

void PutName(FILE* out, const char* name) {
  (void)std::fputc('"', out);
  const char* end = name + std::strlen(name);
  for (const char* at = name; at < end;) {
    const NameChar got = NextNameChar(at, end);
    const bool decoded = got.kind == NameCharKind::ASCII || got.kind == NameCharKind::KANA ||
                         got.kind == NameCharKind::DOUBLE;
    PutCode(out, decoded ? got.code : REPLACEMENT);
    at += got.bytes;
  }
  (void)std::fputc('"', out);
}

void PutHex(FILE* out, const char* bytes) {
  (void)std::fputc('"', out);
  for (const char* at = bytes; *at != '\0'; ++at) {
    (void)std::fprintf(out, "%02x", unsigned(static_cast<unsigned char>(*at)));
  }
  (void)std::fputc('"', out);
}

void PutInt(FILE* out, int64_t value) {
  (void)std::fprintf(out, "%lld", static_cast<long long>(value));
}

// A count or index where a negative value means none: null.
void PutIndex(FILE* out, int64_t value) {
  if (value < 0) {
    (void)std::fputs("null", out);
  } else {
    PutInt(out, value);
  }
}

void PutBool(FILE* out, bool value) {
  (void)std::fputs(value ? "true" : "false", out);
}

// A key with its colon; `first` leaves out the comma.
void Key(FILE* out, const char* key, bool first = false) {
  (void)std::fprintf(out, first ? "\"%s\":" : ",\"%s\":", key);
}

const char* StateName(TrackState state) {
  switch (state) {
    case TrackState::ABSENT:
      return "absent";
    case TrackState::NEGATIVE:
      return "negative";
    case TrackState::PAST_DISK:
      return "past-disk";
    case TrackState::LISTED:
      return "listed";
    case TrackState::NOT_EXAMINED:
      return "not-examined";
  }
  return "absent";
}

const char* EndName(D88WalkEnd end) {
  switch (end) {
    case D88WalkEnd::NO_TRACK:
      return nullptr;
    case D88WalkEnd::COUNT:
      return "count";
    case D88WalkEnd::BOUND:
      return "bound";
    case D88WalkEnd::FULL:
      return "full";
    case D88WalkEnd::CUT:
      return "cut";
  }
  return nullptr;
}

const char* KindName(ChainLink kind) {
  switch (kind) {
    case ChainLink::NEXT:
      return "next";
    case ChainLink::END:
      return "end";
    case ChainLink::OUT_OF_RANGE:
      return "out-of-range";
    case ChainLink::BACK_INTO_CHAIN:
      return "back-into-chain";
  }
  return "out-of-range";
}

const char* FateName(SectorFate fate) {
  switch (fate) {
    case SectorFate::READ:
      return "read";
    case SectorFate::MISSING:
      return "missing";
    case SectorFate::SHORT:
      return "short";
    case SectorFate::SKIPPED_PRESENT:
      return "skipped-present";
    case SectorFate::SKIPPED_MISSING:
      return "skipped-missing";
    case SectorFate::SKIPPED_SHORT:
      return "skipped-short";
    case SectorFate::SKIPPED_UNKNOWN:
      return "skipped-unknown";
  }
  return "read";
}

const char* WhyName(SectorWhy why) {
  switch (why) {
    case SectorWhy::NONE:
      return nullptr;
    case SectorWhy::TRACK_NOT_READ:
      return "track-not-read";
    case SectorWhy::NOT_ON_TRACK:
      return "not-on-track";
    case SectorWhy::OTHER_ID:
      return "other-id";
    case SectorWhy::AFTER_COUNT_ZERO:
      return "after-count-zero";
    case SectorWhy::SHORT_DATA:
      return "short-data";
    case SectorWhy::CUT:
      return "cut";
    case SectorWhy::PAST_BOUND:
      return "past-bound";
    case SectorWhy::NOT_EXAMINED:
      return "not-examined";
  }
  return nullptr;
}

// A name from the tables above, or null.
void PutNameOrNull(FILE* out, const char* name) {
  if (name == nullptr) {
    (void)std::fputs("null", out);
  } else {
    (void)std::fprintf(out, "\"%s\"", name);
  }
}

void PutRecord(FILE* out, const D88Record& record) {
  Key(out, "c", true);
  PutInt(out, record.c);
  Key(out, "h");
  PutInt(out, record.h);
  Key(out, "r");
  PutInt(out, record.r);
  Key(out, "n");
  PutInt(out, record.n);
  Key(out, "count");
  PutInt(out, record.count);
  Key(out, "density");
  PutInt(out, record.density);
  Key(out, "deleted");
  PutInt(out, record.deleted);
  Key(out, "status");
  PutInt(out, record.status);
  Key(out, "length");
  PutInt(out, record.length);
  Key(out, "offset");
  PutInt(out, record.offset);
}

void PutTrack(FILE* out, const Report& report, int32_t index, const TrackFacts& track) {
  Key(out, "track", true);
  PutInt(out, index);
  Key(out, "offset");
  PutInt(out, track.offset_field);
  Key(out, "state");
  PutNameOrNull(out, StateName(track.state));
  Key(out, "end");
  PutNameOrNull(out, track.state == TrackState::LISTED ? EndName(track.end) : nullptr);
  Key(out, "listed");
  PutInt(out, track.listed);
  Key(out, "examined");
  PutInt(out, track.examined);
  Key(out, "records");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < track.stored; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutRecord(out, report.record[track.first + i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  Key(out, "records_omitted");
  PutInt(out, int64_t(track.listed) - track.stored);
}

void PutDisk(FILE* out, const Report& report, int32_t index) {
  const DiskFacts& disk = report.disk[index];
  Key(out, "index", true);
  PutInt(out, index);
  Key(out, "offset");
  PutInt(out, disk.offset);
  Key(out, "size");
  PutInt(out, disk.size_field);
  Key(out, "repeat_of");
  PutIndex(out, disk.repeat_of);
  Key(out, "selected");
  PutBool(out, disk.selected);
  Key(out, "inside_of");
  PutIndex(out, disk.inside_of);
  Key(out, "name");
  PutName(out, disk.name);
  Key(out, "name_hex");
  PutHex(out, disk.name);
  Key(out, "media");
  PutInt(out, disk.media_type);
  Key(out, "media_name");
  PutNameOrNull(out, MediaName(disk.media_type));
  Key(out, "write_protect");
  PutIndex(out, disk.write_protect);
  Key(out, "tracks_with_records");
  PutInt(out, disk.tracks_with_records);
  Key(out, "tracks");
  (void)std::fputc('[', out);
  for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
    (void)std::fputs(track == 0 ? "{" : ",{", out);
    PutTrack(out, report, track, disk.track[track]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

void PutSector(FILE* out, const ChainSector& sector) {
  Key(out, "r", true);
  PutInt(out, sector.r);
  Key(out, "fate");
  PutNameOrNull(out, FateName(sector.fate));
  Key(out, "bytes");
  PutInt(out, sector.bytes);
  Key(out, "ends_run");
  PutBool(out, sector.ends_run);
  Key(out, "why");
  PutNameOrNull(out, WhyName(sector.why));
  Key(out, "record");
  PutIndex(out, sector.record);
  Key(out, "fault");
  PutIndex(out, sector.fault);
}

void PutCluster(FILE* out, const ChainCluster& cluster) {
  Key(out, "cluster", true);
  PutInt(out, cluster.cluster);
  Key(out, "track");
  PutInt(out, cluster.track);
  Key(out, "first_sector");
  PutInt(out, cluster.first_sector);
  Key(out, "link");
  PutInt(out, cluster.link);
  Key(out, "kind");
  PutNameOrNull(out, KindName(cluster.kind));
  Key(out, "bytes");
  PutInt(out, cluster.data_bytes);
  Key(out, "zeros");
  PutInt(out, cluster.zeros);
  Key(out, "sectors");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < cluster.sectors && i < SECTORS_PER_CLUSTER; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutSector(out, cluster.sector[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

void PutChain(FILE* out, const ChainFacts& chain) {
  Key(out, "disk", true);
  PutInt(out, 0);
  Key(out, "first_cluster");
  PutInt(out, PROG_FIRST_CLUSTER);
  Key(out, "selected");
  PutBool(out, chain.disk_selected);
  Key(out, "clusters");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < chain.clusters && i < MAX_CLUSTER; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutCluster(out, chain.cluster[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  Key(out, "bytes");
  PutInt(out, chain.bytes);
  Key(out, "zeros");
  PutInt(out, chain.zeros);
}

// The detail's room: FormatFaultDetail's texts are short.
constexpr int32_t DETAIL_SIZE = 256;

void PutFault(FILE* out, const Fault& fault) {
  Key(out, "code", true);
  PutNameOrNull(out, FaultName(fault.code));
  Key(out, "severity");
  PutNameOrNull(out, FaultSeverity(fault.code) == Severity::ERROR ? "error" : "note");
  Key(out, "disk");
  PutIndex(out, fault.disk);
  Key(out, "track");
  PutIndex(out, fault.track);
  if (fault.record >= 0) {
    Key(out, "record");
    PutInt(out, fault.record);
  }
  if (fault.offset >= 0) {
    Key(out, "offset");
    PutInt(out, fault.offset);
  }
  Key(out, "count");
  PutInt(out, fault.count);
  char detail[DETAIL_SIZE];
  Key(out, "detail");
  PutString(out, FormatFaultDetail(fault, detail, DETAIL_SIZE));
}

// "faults":[...],"errors":E,"notes":N,"faults_omitted":K, or for --check
// the totals first.
void PutFaults(FILE* out, const Report& report) {
  Key(out, "faults");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < report.faults && i < REPORT_MAX_FAULTS; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutFault(out, report.fault[i]);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
}

}  // namespace

NameChar NextNameChar(const char* at, const char* end) {
  const uint32_t byte = static_cast<unsigned char>(at[0]);
  if (byte < ASCII_END) {
    return {NameCharKind::ASCII, 1, byte};
  }
  if (byte >= KANA_FIRST && byte <= KANA_LAST) {
    return {NameCharKind::KANA, 1, KANA_CODE + (byte - KANA_FIRST)};
  }
  if (!InRanges(byte, LEAD_BYTES) || end - at < 2 ||
      !InRanges(static_cast<unsigned char>(at[1]), TRAIL_BYTES)) {
    return {NameCharKind::BAD_BYTE, 1, 0};
  }
  uint32_t code = 0;
  if (!DecodePair(at, &code)) {
    return {NameCharKind::UNMAPPED, 2, 0};
  }
  return {NameCharKind::DOUBLE, 2, code};
}

const char* MediaName(int32_t media_type) {
  for (const MediaType& known : MEDIA_TYPES) {
    if (known.byte == media_type) {
      return known.name;
    }
  }
  return "unknown";
}

const char* NameDecoder() {
#if defined(_WIN32)
  return "Windows code page 932";
#elif defined(D88_HAVE_ICONV)
  (void)OpenConverter();
  return converter.name;
#else
  return "none";
#endif
}

int32_t NextUtf8(const char* at, const char* end, uint32_t* code) {
  const auto byte = [at](int32_t i) { return uint32_t(static_cast<unsigned char>(at[i])); };
  const uint32_t lead = byte(0);
  if (lead < ASCII_END) {
    *code = lead;
    return 1;
  }
  for (const Utf8Form& form : UTF8_FORMS) {
    if (lead < form.lead_first || lead > form.lead_last) {
      continue;
    }
    if (end - at < form.length) {
      return 0;
    }
    uint32_t value = lead & form.payload;
    for (int32_t i = 1; i < form.length; ++i) {
      const uint32_t next = byte(i);
      const uint32_t low = i == 1 ? form.second_low : CONTINUATION.first;
      const uint32_t high = i == 1 ? form.second_high : CONTINUATION.last;
      if (next < low || next > high) {
        return 0;
      }
      value = (value << CONTINUATION_BITS) | (next & CONTINUATION_PAYLOAD);
    }
    *code = value;
    return form.length;
  }
  return 0;
}

void PutUtf8(FILE* out, uint32_t code) {
  int32_t more = 0;  // continuation bytes after the lead byte
  while (more < 3 && code >= UTF8_LENGTHS[more].limit) {
    more += 1;
  }
  (void)std::fputc(int(UTF8_LENGTHS[more].mark | (code >> (CONTINUATION_BITS * more))), out);
  for (int32_t i = more - 1; i >= 0; --i) {
    (void)std::fputc(
        int(CONTINUATION_MARK | ((code >> (CONTINUATION_BITS * i)) & CONTINUATION_PAYLOAD)), out);
  }
}

void WriteJsonReport(FILE* out, const char* image, const Report& report) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutString(out, image);
  Key(out, "file_size");
  PutInt(out, report.file_size);
  Key(out, "disk_count");
  PutInt(out, report.disk_count);
  Key(out, "disks");
  (void)std::fputc('[', out);
  for (int32_t i = 0; i < report.disk_count && i < D88File::MAX_DISKS; ++i) {
    (void)std::fputs(i == 0 ? "{" : ",{", out);
    PutDisk(out, report, i);
    (void)std::fputc('}', out);
  }
  (void)std::fputc(']', out);
  Key(out, "chain");
  (void)std::fputc('{', out);
  PutChain(out, report.chain);
  (void)std::fputc('}', out);
  PutFaults(out, report);
  Key(out, "errors");
  PutInt(out, report.errors);
  Key(out, "notes");
  PutInt(out, report.notes);
  Key(out, "faults_omitted");
  PutInt(out, report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCheck(FILE* out, const char* image, const Report& report) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutString(out, image);
  Key(out, "errors");
  PutInt(out, report.errors);
  Key(out, "notes");
  PutInt(out, report.notes);
  PutFaults(out, report);
  Key(out, "faults_omitted");
  PutInt(out, report.faults_omitted);
  (void)std::fputs("}\n", out);
}

void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason) {
  (void)std::fputc('{', out);
  Key(out, "image", true);
  PutString(out, image);
  Key(out, "error");
  (void)std::fputs("\"cannot open: ", out);
  // The reason's own quotes, without the outer ones.
  const char* end = reason + std::strlen(reason);
  for (const char* at = reason; at < end;) {
    uint32_t code = REPLACEMENT;
    const int32_t length = NextUtf8(at, end, &code);
    PutCode(out, length > 0 ? code : REPLACEMENT);
    at += length > 0 ? length : 1;
  }
  (void)std::fputs("\"}\n", out);
}
