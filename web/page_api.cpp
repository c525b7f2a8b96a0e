// The page's interface to the project's code, compiled to WebAssembly.
//
// The page writes the image it was given to IMAGE_DIR of Emscripten's
// in-memory file system under the file's own name and calls page_open, then
// page_extract, with that name. They make, as files of that file system, what
// the native tools make of the image:
//   - the report as JSON: the bytes `d88info --json NAME` prints when run in
//     the image's folder;
//   - PROG: the bytes `d88extract NAME` writes;
//   - the trace: what `d88extract NAME` prints on stdout.
// The page reads them back by the paths page_output_path gives. Nothing here
// allocates: the reader and the report are static objects, and every buffer
// has a fixed size. The work is bounded as the native tools' is: the report's
// examination by its budget (max(16 x the file's size, 64 MiB) of records),
// the chain by d88extract's own bounds. A file that is no D88 image gets a
// report whose one fault is not-d88, for the page to say so.
#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#else
// A native compile, as clang-tidy makes one, needs no export marks.
#define EMSCRIPTEN_KEEPALIVE
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "chain_walk.h"
#include "d88_file.h"
#include "disk_report.h"
#include "json_view.h"

namespace {

constexpr char IMAGE_DIR[] = "/image";
constexpr char OUTPUT_DIR[] = "/out";
constexpr char PROG_PATH[] = "/out/PROG";
constexpr char TRACE_PATH[] = "/out/trace.txt";
constexpr char JSON_PATH[] = "/out/report.json";
constexpr char OUTPUT_NAME[] = "PROG";

// Larger images are refused before anything reads them: the page holds the
// file in memory once for the file system, and real images are a few MiB.
constexpr int32_t MAX_IMAGE_BYTES = int32_t(64) << 20;

// What page_open says of its run.
enum PageResult : int32_t {
  PAGE_OK = 0,
  PAGE_NOT_FOUND = 1,    // no such file in IMAGE_DIR
  PAGE_TOO_LARGE = 2,    // over MAX_IMAGE_BYTES
  PAGE_CANNOT_OPEN = 3,  // the reader cannot open it: d88extract's open failure
  PAGE_OUTPUT_FAILED = 4,
};

// What page_output_path names.
enum PageOutput : int32_t {
  OUTPUT_JSON = 0,
  OUTPUT_PROG = 1,
  OUTPUT_TRACE = 2,
};

// PROG is written through a buffer of this size, as d88extract writes it.
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;

// Both runs take the one reader in turn; a Report is far too large for the
// stack.
D88File reader;
Report report;
char json_buffer[OUTPUT_BUFFER_SIZE];
char prog_buffer[OUTPUT_BUFFER_SIZE];
char trace_buffer[OUTPUT_BUFFER_SIZE];

// Removes what an earlier image left, so that a file the run does not write
// (PROG of an image that cannot be opened) is not taken for this one's.
void RemoveOutputs() {
  (void)std::remove(JSON_PATH);
  (void)std::remove(PROG_PATH);
  (void)std::remove(TRACE_PATH);
}

// Whether the image `name` of IMAGE_DIR is there to read, in the folder
// the tools run in.
PageResult CheckImage(const char* name) {
  if (chdir(IMAGE_DIR) != 0) {
    return PAGE_NOT_FOUND;
  }
  struct stat status = {};
  if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) {
    return PAGE_NOT_FOUND;
  }
  return status.st_size > MAX_IMAGE_BYTES ? PAGE_TOO_LARGE : PAGE_OK;
}

// What d88info --json NAME prints, into JSON_PATH.
PageResult WriteReport(const char* name) {
  FILE* json = std::fopen(JSON_PATH, "wb");
  if (json == nullptr) {
    return PAGE_OUTPUT_FAILED;
  }
  (void)std::setvbuf(json, json_buffer, _IOFBF, sizeof(json_buffer));
  PageResult result = PAGE_OK;
  if (reader.Open(name)) {
    BuildReport(reader, report);
    WriteJsonReport(json, name, report);
  } else {
    // As d88info says it of a regular file the reader cannot open.
    WriteJsonCannotOpen(json, name, "not a readable, seekable file");
    result = PAGE_CANNOT_OPEN;
  }
  (void)reader.Open(nullptr);
  const bool written = std::ferror(json) == 0;
  return std::fclose(json) == 0 && written ? result : PAGE_OUTPUT_FAILED;
}

// What d88extract NAME does, with PROG and stdout as files: PROG and the
// trace, or neither when the reader cannot open the image.
PageResult Extract(const char* name) {
  if (!reader.Open(name)) {
    return PAGE_CANNOT_OPEN;
  }
  reader.SelectDisk(0);
  reader.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);
  FILE* output = std::fopen(PROG_PATH, "wb");
  FILE* trace = std::fopen(TRACE_PATH, "wb");
  bool written = output != nullptr && trace != nullptr;
  if (written) {
    (void)std::setvbuf(output, prog_buffer, _IOFBF, sizeof(prog_buffer));
    (void)std::setvbuf(trace, trace_buffer, _IOFBF, sizeof(trace_buffer));
    written = std::fprintf(trace, "cutting ... %-s\n", OUTPUT_NAME) > 0;
    written = ExtractChain(reader, PROG_FIRST_CLUSTER, output, trace) && written;
  }
  if (output != nullptr) {
    written = std::fclose(output) == 0 && written;
  }
  if (trace != nullptr) {
    written = std::fclose(trace) == 0 && written;
  }
  (void)reader.Open(nullptr);
  return written ? PAGE_OK : PAGE_OUTPUT_FAILED;
}

}  // namespace

extern "C" {

// The largest image page_open reads, in bytes.
EMSCRIPTEN_KEEPALIVE int32_t page_max_image_bytes() {
  return MAX_IMAGE_BYTES;
}

// The file system path of output `which` (a PageOutput), "" for another.
EMSCRIPTEN_KEEPALIVE const char* page_output_path(int32_t which) {
  switch (which) {
    case OUTPUT_JSON:
      return JSON_PATH;
    case OUTPUT_PROG:
      return PROG_PATH;
    case OUTPUT_TRACE:
      return TRACE_PATH;
    default:
      return "";
  }
}

// Makes the folders of the image and the outputs; returns the image's, to
// which the page writes the image.
EMSCRIPTEN_KEEPALIVE const char* page_init() {
  (void)mkdir(IMAGE_DIR, S_IRWXU);
  (void)mkdir(OUTPUT_DIR, S_IRWXU);
  return IMAGE_DIR;
}

// Reads the image `name` of IMAGE_DIR and writes the JSON report; returns a
// PageResult.
EMSCRIPTEN_KEEPALIVE int32_t page_open(const char* name) {
  RemoveOutputs();
  // The tools are run in the image's folder, with the name as given.
  const PageResult found = CheckImage(name);
  return found == PAGE_OK ? WriteReport(name) : found;
}

// Writes PROG and the trace of the image `name` of IMAGE_DIR, after
// page_open: the page draws the report first. Returns a PageResult.
EMSCRIPTEN_KEEPALIVE int32_t page_extract(const char* name) {
  (void)std::remove(PROG_PATH);
  (void)std::remove(TRACE_PATH);
  const PageResult found = CheckImage(name);
  return found == PAGE_OK ? Extract(name) : found;
}

}  // extern "C"
