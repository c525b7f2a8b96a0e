// Fuzzes the views: the input is the image file; its report is printed by
// every view of d88info (the description of each disk, the check lines, the
// JSON of the whole report and of the check) in both name styles, into a
// file that is thrown away. Whatever the report holds, the views must stay
// inside it and inside their own buffers, under the sanitizers; the tests
// check what they write.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "disk_report.h"
#include "json_view.h"
#include "temp_image.h"
#include "text_view.h"

namespace {

Report report;
D88File reader;
FILE* sink = nullptr;

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_views: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sink == nullptr) {
    sink = std::fopen("/dev/null", "w");
    Require(sink != nullptr, "/dev/null opens");
  }
  const char* path = d88fuzz::WriteTempImage("fuzz_views", data, size);
  Require(reader.Open(path), "a readable file opens");
  BuildReport(reader, report);
  for (const bool utf8 : {false, true}) {
    const TextStyle style = {utf8};
    PrintDisks(sink, report, style);
    // Every disk's tracks, and one past the last.
    for (int32_t disk = 0; disk < report.disk_count; ++disk) {
      PrintTracks(sink, report, disk);
      PrintChain(sink, report, disk);
    }
    PrintNoSuchDisk(sink, report.disk_count);
    PrintChain(sink, report, 0);
    PrintFaults(sink, report);
    PrintCheck(sink, path, report, style);
    // The image's own bytes as a file name: any bytes at all.
    char name[64];
    const size_t length = size < sizeof(name) - 1 ? size : sizeof(name) - 1;
    for (size_t i = 0; i < length; ++i) {
      name[i] = data[i] == 0 ? '?' : char(data[i]);
    }
    name[length] = '\0';
    PrintCheckCannotOpen(sink, name, "reason", style);
    WriteJsonCannotOpen(sink, name, "reason");
  }
  WriteJsonReport(sink, path, report);
  WriteJsonCheck(sink, path, report);
  Require(std::ferror(sink) == 0, "the views' writes succeed");
  return 0;
}
