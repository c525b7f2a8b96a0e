// Stands in for info_tool/json_view.cpp in a tree that does not have it yet:
// the report in the JSON form the page reads.
#include "json_view.h"

#include <iconv.h>

#include <cstdint>
#include <cstring>

namespace {

// Writes `length` bytes of `text` as a quoted JSON string. The length is passed in, so the text
// needs no terminator and a zero byte inside it comes out as an escape. Bytes from 0x80 up go out
// unchanged, so the output is UTF-8 only where the input is.
void PutString(FILE* out, const char* text, size_t length) {
  std::fputc('"', out);
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xE3 would be negative, pass the
    // `< 0x20` test and be escaped as a control character.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      std::fprintf(out, "\\%c", c);
    } else if (c < 0x20 || c == 0x7F) {
      std::fprintf(out, "\\u%04x", c);
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

// Writes a disk name, converted from Shift_JIS to UTF-8, as a JSON string. The result is all or
// nothing: when the converter is unavailable, a byte sequence is invalid or the result outgrows
// `decoded`, the string is empty and nothing of a partial conversion is shown.
void PutName(FILE* out, const char* name) {
  // A half-width katakana grows from one byte to three, so 64 bytes hold 21 of them.
  char decoded[64];
  char* in = const_cast<char*>(name);
  size_t in_left = std::strlen(name);
  char* to = decoded;
  size_t to_left = sizeof(decoded);
  iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
  if (cd != reinterpret_cast<iconv_t>(-1) &&
      iconv(cd, &in, &in_left, &to, &to_left) != size_t(-1)) {
    // iconv moves `to` on and counts `to_left` down but adds no terminator, so the length is what
    // was used: 64 - 58 = 6 bytes for two kana.
    PutString(out, decoded, sizeof(decoded) - to_left);
  } else {
    PutString(out, "", 0);
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    iconv_close(cd);
  }
}

// Returns the bare word; the caller's format supplies the quotes.
const char* StateName(TrackState s) {
  switch (s) {
    case TrackState::ABSENT:
      return "absent";
    case TrackState::NEGATIVE:
      return "negative";
    case TrackState::PAST_DISK:
      return "past-disk";
    default:
      return "listed";
  }
}

// The quotes are part of the returned text, since the default is a JSON null, which must stand
// unquoted. The caller therefore prints it with a plain %s.
const char* EndName(D88WalkEnd e) {
  switch (e) {
    case D88WalkEnd::COUNT:
      return "\"count\"";
    case D88WalkEnd::BOUND:
      return "\"bound\"";
    case D88WalkEnd::FULL:
      return "\"full\"";
    case D88WalkEnd::CUT:
      return "\"cut\"";
    default:
      return "null";
  }
}

const char* KindName(ChainLink k) {
  switch (k) {
    case ChainLink::NEXT:
      return "next";
    case ChainLink::END:
      return "end";
    case ChainLink::OUT_OF_RANGE:
      return "out-of-range";
    default:
      return "back-into-chain";
  }
}

const char* FateName(SectorFate f) {
  switch (f) {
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
    default:
      return "skipped-short";
  }
}

// Carries its own quotes, as EndName does, so that a sector with no reason gives null and not the
// string "null".
const char* WhyName(SectorWhy w) {
  switch (w) {
    case SectorWhy::TRACK_NOT_READ:
      return "\"track-not-read\"";
    case SectorWhy::NOT_ON_TRACK:
      return "\"not-on-track\"";
    case SectorWhy::OTHER_ID:
      return "\"other-id\"";
    case SectorWhy::AFTER_COUNT_ZERO:
      return "\"after-count-zero\"";
    case SectorWhy::SHORT_DATA:
      return "\"short-data\"";
    case SectorWhy::CUT:
      return "\"cut\"";
    default:
      return "null";
  }
}

void PutIndex(FILE* out, int64_t value) {
  if (value < 0) {
    std::fputs("null", out);
  } else {
    std::fprintf(out, "%lld", static_cast<long long>(value));
  }
}

}  // namespace

// Writes the report in one pass, so each bracket opened in one format string is closed by a later
// one. A change to a piece has to keep that balance, and the separators: an element puts its comma
// in front of itself unless its index is 0.
void WriteJsonReport(FILE* out, const char* image, const Report& report) {
  std::fputs("{\"image\":", out);
  PutString(out, image, std::strlen(image));
  std::fprintf(out, ",\"file_size\":%lld,\"disk_count\":%d,\"disks\":[",
               static_cast<long long>(report.file_size), report.disk_count);
  for (int32_t d = 0; d < report.disk_count; ++d) {
    const DiskFacts& disk = report.disk[d];
    std::fprintf(out, "%s{\"index\":%d,\"offset\":%d,\"size\":%d,\"repeat_of\":", d ? "," : "", d,
                 disk.offset, disk.size_field);
    PutIndex(out, disk.repeat_of);
    std::fprintf(out, ",\"selected\":%s,\"name\":", disk.selected ? "true" : "false");
    PutName(out, disk.name);
    // The name's raw bytes up to its terminator, which keep it readable when PutName gives an
    // empty string: 0x83 0x65 becomes "8365".
    std::fputs(",\"name_hex\":\"", out);
    for (const char* c = disk.name; *c; ++c) {
      std::fprintf(out, "%02x", static_cast<unsigned char>(*c));
    }
    std::fprintf(out,
                 "\",\"media\":%d,\"media_name\":\"%s\",\"write_protect\":%d,"
                 "\"tracks_with_records\":%d,\"tracks\":[",
                 disk.media_type, disk.media_type == 0 ? "2D" : "other", disk.write_protect,
                 disk.tracks_with_records);
    // Every track slot is written, absent ones too, so a position in the array equals the track
    // number.
    for (int32_t t = 0; t < D88File::MAX_TRACKS; ++t) {
      const TrackFacts& track = disk.track[t];
      std::fprintf(out,
                   "%s{\"track\":%d,\"offset\":%d,\"state\":\"%s\",\"end\":%s,\"listed\":%d,"
                   "\"examined\":%d,\"records\":[",
                   t ? "," : "", t, track.offset_field, StateName(track.state), EndName(track.end),
                   track.listed, track.examined);
      // All tracks share the one `report.record` array; a track's own records start at `first` and
      // run for `stored`. With 20 listed and 16 stored, records_omitted below is 4.
      for (int32_t i = 0; i < track.stored; ++i) {
        const D88Record& r = report.record[track.first + i];
        std::fprintf(out,
                     "%s{\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,\"count\":%d,\"density\":%d,"
                     "\"deleted\":%d,\"status\":%d,\"length\":%d,\"offset\":%lld}",
                     i ? "," : "", r.c, r.h, r.r, r.n, r.count, r.density, r.deleted, r.status,
                     r.length, static_cast<long long>(r.offset));
      }
      std::fprintf(out, "],\"records_omitted\":%d}", track.listed - track.stored);
    }
    std::fputs("]}", out);
  }
  const ChainFacts& chain = report.chain;
  std::fprintf(out, "],\"chain\":{\"disk\":0,\"first_cluster\":%d,\"selected\":%s,\"clusters\":[",
               PROG_FIRST_CLUSTER, chain.disk_selected ? "true" : "false");
  for (int32_t c = 0; c < chain.clusters; ++c) {
    const ChainCluster& cl = chain.cluster[c];
    std::fprintf(out,
                 "%s{\"cluster\":%d,\"track\":%d,\"first_sector\":%d,\"link\":%d,"
                 "\"kind\":\"%s\",\"bytes\":%d,\"zeros\":%lld,\"sectors\":[",
                 c ? "," : "", cl.cluster, cl.track, cl.first_sector, cl.link, KindName(cl.kind),
                 cl.data_bytes, static_cast<long long>(cl.zeros));
    for (int32_t s = 0; s < SECTORS_PER_CLUSTER; ++s) {
      const ChainSector& sec = cl.sector[s];
      std::fprintf(out,
                   "%s{\"r\":%d,\"fate\":\"%s\",\"bytes\":%d,\"ends_run\":%s,\"why\":%s,"
                   "\"record\":",
                   s ? "," : "", sec.r, FateName(sec.fate), sec.bytes,
                   sec.ends_run ? "true" : "false", WhyName(sec.why));
      PutIndex(out, sec.record);
      std::fputs(",\"fault\":", out);
      PutIndex(out, sec.fault);
      std::fputs("}", out);
    }
    std::fputs("]}", out);
  }
  std::fprintf(out, "],\"bytes\":%lld,\"zeros\":%lld},\"faults\":[",
               static_cast<long long>(chain.bytes), static_cast<long long>(chain.zeros));
  for (int32_t f = 0; f < report.faults; ++f) {
    const Fault& fault = report.fault[f];
    std::fprintf(out, "%s{\"code\":\"%s\",\"severity\":\"%s\",\"disk\":", f ? "," : "",
                 FaultName(fault.code),
                 FaultSeverity(fault.code) == Severity::ERROR ? "error" : "note");
    PutIndex(out, fault.disk);
    std::fputs(",\"track\":", out);
    PutIndex(out, fault.track);
    // A negative record or offset leaves its key out altogether, whereas disk and track keep
    // theirs with null. A reader of the JSON has to allow for both forms.
    if (fault.record >= 0) {
      std::fprintf(out, ",\"record\":%d", fault.record);
    }
    if (fault.offset >= 0) {
      std::fprintf(out, ",\"offset\":%lld", static_cast<long long>(fault.offset));
    }
    std::fprintf(out, ",\"count\":%d,\"detail\":", fault.count);
    char detail[256];
    FormatFaultDetail(fault, detail, sizeof(detail));
    // The detail is free text, so it goes through PutString for its escapes; the codes and state
    // words are fixed and are printed directly.
    PutString(out, detail, std::strlen(detail));
    std::fputs("}", out);
  }
  std::fprintf(out, "],\"errors\":%lld,\"notes\":%lld,\"faults_omitted\":%lld}\n",
               static_cast<long long>(report.errors), static_cast<long long>(report.notes),
               static_cast<long long>(report.faults_omitted));
}

// Gives an object with `image` and `error` alone, so a reader can tell it from a report by the
// `error` key. `reason` is copied into the string unescaped and must hold no quote, backslash or
// control character.
void WriteJsonCannotOpen(FILE* out, const char* image, const char* reason) {
  std::fputs("{\"image\":", out);
  PutString(out, image, std::strlen(image));
  std::fputs(",\"error\":\"cannot open: ", out);
  std::fputs(reason, out);
  std::fputs("\"}\n", out);
}
