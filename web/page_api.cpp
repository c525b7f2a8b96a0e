// The page's interface to the project's code, compiled to WebAssembly.
//
// The page writes the image it was given to IMAGE_DIR of Emscripten's
// in-memory file system under the file's own name and calls page_open, then
// page_extract, with that name. They make, as files of that file system, what
// the native tools make of the image:
//   - the report as JSON: the bytes `d88info --json NAME` prints when run in
//     the image's folder;
//   - PROG: the bytes `d88extract NAME` writes;
//   - the trace: what `d88extract NAME` prints on stdout;
//   - the files of each disk's file system as JSON: the bytes
//     `d88fs ls --json NAME` prints (page_files);
//   - one file's bytes: what `d88fs get [--cut] NAME` writes of it
//     (page_file).
// The page reads them back by the paths page_output_path gives. Nothing here
// allocates: the reader and the report are static objects, and every buffer
// has a fixed size. The work is bounded as the native tools' is.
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
#include "file_system.h"
#include "fs_view.h"
#include "json_view.h"

namespace {

constexpr char IMAGE_DIR[] = "/image";
constexpr char OUTPUT_DIR[] = "/out";
constexpr char PROG_PATH[] = "/out/PROG";
constexpr char TRACE_PATH[] = "/out/trace.txt";
constexpr char JSON_PATH[] = "/out/report.json";
constexpr char FILES_PATH[] = "/out/files.json";
constexpr char FILE_PATH[] = "/out/file.bin";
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
  PAGE_FILE_NOT_WHOLE = 5,  // page_file: written as far as it reads, as d88fs get does
  PAGE_NO_FILE = 6,         // page_file: no such disk, or no such file on it
};

// What page_output_path names.
enum PageOutput : int32_t {
  OUTPUT_JSON = 0,
  OUTPUT_PROG = 1,
  OUTPUT_TRACE = 2,
  OUTPUT_FILES = 3,
  OUTPUT_FILE = 4,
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
// The file systems' listing, one disk at a time, as d88fs keeps it.
FsVolume volume;
FsFileRead reads[FS_MAX_FILES];
FsFileRead boot_read;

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

// What d88fs ls --json NAME prints, into FILES_PATH.
PageResult WriteFiles(const char* name) {
  if (!reader.Open(name)) {
    return PAGE_CANNOT_OPEN;
  }
  FILE* json = std::fopen(FILES_PATH, "wb");
  if (json == nullptr) {
    (void)reader.Open(nullptr);
    return PAGE_OUTPUT_FAILED;
  }
  (void)std::setvbuf(json, json_buffer, _IOFBF, sizeof(json_buffer));
  for (int32_t disk = 0; disk < reader.GetDiskCount(); ++disk) {
    (void)reader.SelectDisk(disk);
    DetectFileSystem(reader, volume);
    ListFileSystem(reader, volume);
    for (int32_t i = 0; i < volume.file_count; ++i) {
      ReadAndHash(reader, volume, volume.files[i], false, reads[i]);
    }
    if (volume.has_boot) {
      ReadAndHash(reader, volume, volume.boot, false, boot_read);
    }
    PrintDiskJson(json, name, disk, volume, reads, volume.has_boot ? &boot_read : nullptr);
  }
  (void)reader.Open(nullptr);
  const bool written = std::ferror(json) == 0;
  return std::fclose(json) == 0 && written ? PAGE_OK : PAGE_OUTPUT_FAILED;
}

bool WritePiece(void* context, const uint8_t* bytes, int32_t length) {
  return std::fwrite(bytes, 1, size_t(length), static_cast<FILE*>(context)) == size_t(length);
}

// The bytes d88fs get writes of file `index` of disk `disk` (-1: the boot
// program), into FILE_PATH.
PageResult WriteOneFile(const char* name, int32_t disk, int32_t index, bool cut) {
  if (!reader.Open(name)) {
    return PAGE_CANNOT_OPEN;
  }
  PageResult result = PAGE_NO_FILE;
  if (reader.SelectDisk(disk)) {
    DetectFileSystem(reader, volume);
    ListFileSystem(reader, volume);
    const FsFile* entry = nullptr;
    if (index == -1 && volume.has_boot) {
      entry = &volume.boot;
    } else if (index >= 0 && index < volume.file_count &&
               volume.files[index].type != FsFileType::DIRECTORY) {
      entry = &volume.files[index];
    }
    FILE* file = entry != nullptr ? std::fopen(FILE_PATH, "wb") : nullptr;
    if (entry != nullptr && file == nullptr) {
      result = PAGE_OUTPUT_FAILED;
    } else if (file != nullptr) {
      (void)std::setvbuf(file, prog_buffer, _IOFBF, sizeof(prog_buffer));
      const FsReadResult read =
          ReadFsFile(reader, volume, *entry, WrittenSize(*entry, cut), WritePiece, file);
      const bool written = !read.stopped && std::ferror(file) == 0;
      result = read.whole ? PAGE_OK : PAGE_FILE_NOT_WHOLE;
      result = std::fclose(file) == 0 && written ? result : PAGE_OUTPUT_FAILED;
    }
  }
  (void)reader.Open(nullptr);
  return result;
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
    case OUTPUT_FILES:
      return FILES_PATH;
    case OUTPUT_FILE:
      return FILE_PATH;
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

// Writes the files of every disk's file system as JSON (FILES_PATH), as
// `d88fs ls --json NAME` prints them. Returns a PageResult.
EMSCRIPTEN_KEEPALIVE int32_t page_files(const char* name) {
  (void)std::remove(FILES_PATH);
  const PageResult found = CheckImage(name);
  return found == PAGE_OK ? WriteFiles(name) : found;
}

// Writes file `index` of disk `disk` (its place in page_files' "files"; -1
// for the disk's boot program) to FILE_PATH, the bytes `d88fs get` writes,
// only as far as its logical size when `cut` is not 0. Returns a
// PageResult: PAGE_FILE_NOT_WHOLE when it did not read whole (written as far
// as it reads), PAGE_NO_FILE for a disk or file that is not there or a
// directory.
EMSCRIPTEN_KEEPALIVE int32_t page_file(const char* name, int32_t disk, int32_t index, int32_t cut) {
  (void)std::remove(FILE_PATH);
  const PageResult found = CheckImage(name);
  return found == PAGE_OK ? WriteOneFile(name, disk, index, cut != 0) : found;
}

}  // extern "C"
