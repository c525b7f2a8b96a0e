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
//   - the mended image (page_mend): the bytes `d88fix NAME OUTPUT` writes.
//   - one disk in another image format (page_convert): the bytes `d88conv
//     [--disk=N] [--lossy] NAME OUTPUT` writes, with what it prints of the
//     losses and its message.
//   - a fresh disk (page_format), files put onto a disk (page_put) and
//     removed from it (page_remove): the bytes `d88fs format`, `put` and
//     `rm` write, the image of IMAGE_DIR changed in place as d88fs changes
//     IMAGE.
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
#include <cstring>
#include <ctime>

#include "chain_walk.h"
#include "cp932.h"
#include "d88_file.h"
#include "disk_convert.h"
#include "disk_report.h"
#include "file_system.h"
#include "fs_image.h"
#include "fs_view.h"
#include "fs_write.h"
#include "image_mend.h"
#include "json_view.h"

namespace {

constexpr char IMAGE_DIR[] = "/image";
constexpr char OUTPUT_DIR[] = "/out";
constexpr char PROG_PATH[] = "/out/PROG";
constexpr char TRACE_PATH[] = "/out/trace.txt";
constexpr char JSON_PATH[] = "/out/report.json";
constexpr char FILES_PATH[] = "/out/files.json";
constexpr char FILE_PATH[] = "/out/file.bin";
constexpr char MENDED_PATH[] = "/out/mended.d88";
constexpr char CONVERTED_PATH[] = "/out/converted";
constexpr char LOSSES_PATH[] = "/out/losses.txt";
constexpr char MESSAGE_PATH[] = "/out/message.txt";
constexpr char FORMATTED_PATH[] = "/out/formatted.d88";
// The file page_put puts, as the page wrote it, and the image written anew
// before it takes the image's place.
constexpr char PUT_PATH[] = "/out/put.bin";
constexpr char WRITTEN_PATH[] = "/image/.written.d88";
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
  PAGE_REFUSED = 7,  // page_convert: nothing written, as d88conv exits 1 (a loss, a damaged input)
                     // page_format, page_put, page_remove: the image as it was, as d88fs exits 1
};

// What page_output_path names.
enum PageOutput : int32_t {
  OUTPUT_JSON = 0,
  OUTPUT_PROG = 1,
  OUTPUT_TRACE = 2,
  OUTPUT_FILES = 3,
  OUTPUT_FILE = 4,
  OUTPUT_MENDED = 5,
  OUTPUT_CONVERTED = 6,
  OUTPUT_LOSSES = 7,
  OUTPUT_MESSAGE = 8,
  OUTPUT_FORMATTED = 9,
  OUTPUT_PUT = 10,
};

// PROG is written through a buffer of this size, as d88extract writes it.
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;
// A line of d88conv's list of losses, at most.
constexpr int32_t LOSS_LINE_SIZE = 512;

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
char mended_buffer[OUTPUT_BUFFER_SIZE];
// One conversion, as d88conv holds it: the disk, its losses, the input's
// head for the content check.
DiskModel model;
FormatLosses losses;
uint8_t input_head[CHECK_HEAD_SIZE];
char converted_buffer[OUTPUT_BUFFER_SIZE];
// The writes, as d88fs holds them: the image's written sectors, one file's
// bytes. A file larger than PUT_MAX_BYTES fits on no disk the writers make
// (the largest holds 1.44 MB), and is refused before it is read.
FsImage image;
constexpr int32_t PUT_MAX_BYTES = int32_t(4) << 20;
uint8_t put_bytes[PUT_MAX_BYTES];
char written_buffer[OUTPUT_BUFFER_SIZE];

// Removes what an earlier image left, so that a file the run does not write
// (PROG of an image that cannot be opened) is not taken for this one's.
void RemoveOutputs() {
  (void)std::remove(JSON_PATH);
  (void)std::remove(PROG_PATH);
  (void)std::remove(TRACE_PATH);
  (void)std::remove(MENDED_PATH);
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

// What d88fix NAME OUTPUT writes, into MENDED_PATH, with the page's own
// reader and report; nothing there when nothing is written.
PageResult Mend(const char* name) {
  FILE* output = std::fopen(MENDED_PATH, "wb");
  if (output == nullptr) {
    return PAGE_OUTPUT_FAILED;
  }
  (void)std::setvbuf(output, mended_buffer, _IOFBF, sizeof(mended_buffer));
  const MendResult result =
      MendImageWith(reader, report, name, output, MendOptions(), nullptr, nullptr);
  const bool closed = std::fclose(output) == 0;
  if (result.status == MendStatus::WRITTEN && closed) {
    return PAGE_OK;
  }
  (void)std::remove(MENDED_PATH);
  return result.status == MendStatus::WRITE_FAILED || !closed ? PAGE_OUTPUT_FAILED
                                                              : PAGE_CANNOT_OPEN;
}

// What d88conv prints of the losses on stdout: each as refused ("would
// lose:"), as done ("lost:"), or a note; then how many went unlisted.
bool WriteLosses(bool written) {
  FILE* out = std::fopen(LOSSES_PATH, "wb");
  if (out == nullptr) {
    return false;
  }
  for (int32_t i = 0; i < losses.count(); ++i) {
    const FormatLoss& loss = losses.at(i);
    char line[LOSS_LINE_SIZE];
    FormatLossLine(loss, line, int32_t(sizeof(line)));
    (void)std::fprintf(out, "%s: %s\n", loss.note ? "note" : (written ? "lost" : "would lose"),
                       line);
  }
  if (losses.dropped() > 0) {
    (void)std::fprintf(out, "... and %d more not listed\n", int(losses.dropped()));
  }
  const bool ok = std::ferror(out) == 0;
  return std::fclose(out) == 0 && ok;
}

// d88conv's message of a run that wrote nothing (what follows "d88conv:
// PATH: " on its stderr), and `result`.
PageResult Refuse(PageResult result, const char* message) {
  FILE* out = std::fopen(MESSAGE_PATH, "wb");
  if (out == nullptr) {
    return PAGE_OUTPUT_FAILED;
  }
  (void)std::fputs(message, out);
  const bool ok = std::ferror(out) == 0;
  return std::fclose(out) == 0 && ok ? result : PAGE_OUTPUT_FAILED;
}

// Disk `disk` of the image `name` as `to`, as d88conv converts it: the
// content check of the input, its reader, the target's losses, and unless
// one blocks (without `lossy`) the writer, into CONVERTED_PATH.
PageResult Convert(const char* name, int32_t disk, DiskFormat to, bool lossy, time_t modified) {
  losses.Clear();
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    return PAGE_NOT_FOUND;
  }
  struct stat info = {};
  const bool sized = fstat(fileno(file), &info) == 0;
  const int64_t size = sized ? int64_t(info.st_size) : 0;
  const int64_t wanted = size < CHECK_HEAD_SIZE ? size : CHECK_HEAD_SIZE;
  const size_t got = std::fread(input_head, 1, size_t(wanted), file);
  (void)std::fclose(file);
  if (!sized || int64_t(got) != wanted) {
    return PAGE_OUTPUT_FAILED;
  }
  FormatError error = {};
  if (!CheckDiskContent(DiskFormat::D88, input_head, wanted, size, error)) {
    return Refuse(PAGE_REFUSED, error.message);
  }
  if (!reader.Open(name)) {
    return PAGE_CANNOT_OPEN;
  }
  ConvertOptions options = {};
  options.disk = disk;
  options.date = ImdDateOf(int64_t(modified));
  const bool read =
      ReadDiskImage(DiskFormat::D88, reader, input_head, size, options, model, losses, error);
  (void)reader.Open(nullptr);
  if (!read) {
    return Refuse(PAGE_REFUSED, error.message);
  }
  ListTargetLosses(model, to, losses);
  if (losses.blocking() > 0 && !lossy) {
    char message[LOSS_LINE_SIZE];
    (void)std::snprintf(message, sizeof(message),
                        "not written: %s cannot hold %d thing%s INPUT holds (listed); --lossy "
                        "writes it all the same",
                        DiskFormatPhrase(to), int(losses.blocking()),
                        losses.blocking() == 1 ? "" : "s");
    return WriteLosses(false) ? Refuse(PAGE_REFUSED, message) : PAGE_OUTPUT_FAILED;
  }
  FILE* output = std::fopen(CONVERTED_PATH, "wb");
  if (output == nullptr) {
    return PAGE_OUTPUT_FAILED;
  }
  (void)std::setvbuf(output, converted_buffer, _IOFBF, sizeof(converted_buffer));
  const bool written = WriteDiskImage(model, to, options, output, error);
  const bool io = std::ferror(output) != 0;
  const bool closed = std::fclose(output) == 0;
  if (!written || io || !closed) {
    (void)std::remove(CONVERTED_PATH);
    if (!WriteLosses(false)) {
      return PAGE_OUTPUT_FAILED;
    }
    return io || !closed ? PAGE_OUTPUT_FAILED : Refuse(PAGE_REFUSED, error.message);
  }
  return WriteLosses(true) ? PAGE_OK : PAGE_OUTPUT_FAILED;
}

// ---- the writes: d88fs format, put and rm

// A write's refusal: the library's words, in MESSAGE_PATH.
PageResult RefuseWrite(const FsWriteResult& result) {
  return Refuse(result.status == FsWriteStatus::IO_ERROR ? PAGE_OUTPUT_FAILED : PAGE_REFUSED,
                result.message);
}

// The image `name` and its disk `disk` held for a write, as d88fs holds
// IMAGE: the reader open on it, every byte in `image`, the file system
// found. PAGE_OK, or why not (said in MESSAGE_PATH where d88fs says it).
PageResult LoadForWrite(const char* name, int32_t disk) {
  if (!reader.Open(name)) {
    return PAGE_CANNOT_OPEN;
  }
  if (reader.GetDiskCount() == 0) {
    return Refuse(PAGE_REFUSED, "no disk in it: not a D88 image");
  }
  if (disk < 0 || disk >= reader.GetDiskCount() || !reader.SelectDisk(disk)) {
    return Refuse(PAGE_NO_FILE, "no such disk");
  }
  if (reader.ReadFileSize() > FsImage::MAX_BYTES) {
    return Refuse(PAGE_REFUSED, "larger than the 16 MiB an image may hold to be written");
  }
  if (!image.Load(reader)) {
    return PAGE_OUTPUT_FAILED;
  }
  DetectFileSystem(reader, volume);
  return PAGE_OK;
}

// Ends a write: on `result` PAGE_OK the image written anew (its bytes
// streamed from `name` through the reader, with the sectors written in
// their places) and put in the place of `name`, as d88fs replaces IMAGE;
// then the image held dropped and the reader closed.
PageResult EndWrite(const char* name, PageResult result) {
  bool saved = result != PAGE_OK;
  if (result == PAGE_OK) {
    FILE* out = std::fopen(WRITTEN_PATH, "wb");
    saved = out != nullptr;
    if (saved) {
      (void)std::setvbuf(out, written_buffer, _IOFBF, sizeof(written_buffer));
      saved = image.Save(out) && std::ferror(out) == 0;
      saved = std::fclose(out) == 0 && saved;
    }
  }
  image.Clear();
  (void)reader.Open(nullptr);
  if (result == PAGE_OK && (!saved || std::rename(WRITTEN_PATH, name) != 0)) {
    (void)std::remove(WRITTEN_PATH);
    result = PAGE_OUTPUT_FAILED;
  }
  return result;
}

// What d88fs format --fs=KIND [--name=TEXT] writes, into FORMATTED_PATH.
PageResult Format(FsFormatKind kind, const char* name_text) {
  uint8_t name[D88File::DISK_NAME_SIZE + 1] = {};
  int32_t length = 0;
  if (name_text[0] != '\0') {
    length = EncodeCp932(name_text, int32_t(std::strlen(name_text)), name, int32_t(sizeof(name)));
    if (length < 0 || length > D88File::DISK_NAME_SIZE) {
      return Refuse(PAGE_REFUSED, "disk names are at most 16 bytes of code page 932");
    }
  }
  FILE* out = std::fopen(FORMATTED_PATH, "wb");
  if (out == nullptr) {
    return PAGE_OUTPUT_FAILED;
  }
  (void)std::setvbuf(out, written_buffer, _IOFBF, sizeof(written_buffer));
  const FsWriteResult result = FormatFsImage(kind, name, length, out);
  const bool closed = std::fclose(out) == 0;
  if (result.status != FsWriteStatus::OK || !closed) {
    (void)std::remove(FORMATTED_PATH);
    return closed ? RefuseWrite(result) : PAGE_OUTPUT_FAILED;
  }
  return PAGE_OK;
}

// PUT_PATH's bytes into put_bytes; their count, or -1 (said).
int64_t ReadPutFile() {
  FILE* in = std::fopen(PUT_PATH, "rb");
  if (in == nullptr) {
    return -1;
  }
  // One byte more than the room shows a file past it.
  const size_t got = std::fread(put_bytes, 1, sizeof(put_bytes), in);
  const bool failed = std::ferror(in) != 0;
  (void)std::fclose(in);
  if (failed) {
    return -1;
  }
  if (got == sizeof(put_bytes)) {
    (void)Refuse(PAGE_REFUSED, "larger than any disk holds");
    return -1;
  }
  return int64_t(got);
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
    case OUTPUT_MENDED:
      return MENDED_PATH;
    case OUTPUT_CONVERTED:
      return CONVERTED_PATH;
    case OUTPUT_LOSSES:
      return LOSSES_PATH;
    case OUTPUT_MESSAGE:
      return MESSAGE_PATH;
    case OUTPUT_FORMATTED:
      return FORMATTED_PATH;
    case OUTPUT_PUT:
      return PUT_PATH;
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

// Writes the mended image of `name` of IMAGE_DIR, the bytes of `d88fix NAME
// OUTPUT`, to the path page_output_path(5) gives; PAGE_CANNOT_OPEN when
// d88fix would write nothing (no disk header, not a D88 image). Returns a
// PageResult. The page's report then holds the mend's check of the image.
EMSCRIPTEN_KEEPALIVE int32_t page_mend(const char* name) {
  (void)std::remove(MENDED_PATH);
  const PageResult found = CheckImage(name);
  return found == PAGE_OK ? Mend(name) : found;
}

// Writes disk `disk` of the image `name` of IMAGE_DIR as `format` (a
// DiskFormat other than D88), the bytes of `d88conv --disk=DISK [--lossy]
// NAME OUTPUT` for an image modified at `modified` (seconds since 1970, as
// its file's time: an IMD output's date), to the path page_output_path(6)
// gives; what d88conv prints of the losses to page_output_path(7), and its
// message when it writes nothing to page_output_path(8). Returns a
// PageResult: PAGE_REFUSED where d88conv exits 1 (a loss and no `lossy`,
// or an input it refuses).
EMSCRIPTEN_KEEPALIVE int32_t page_convert(const char* name, int32_t disk, int32_t format,
                                          int32_t lossy, double modified) {
  (void)std::remove(CONVERTED_PATH);
  (void)std::remove(LOSSES_PATH);
  (void)std::remove(MESSAGE_PATH);
  if (format <= int32_t(DiskFormat::D88) || format >= DISK_FORMAT_COUNT || disk < 0) {
    return PAGE_NO_FILE;
  }
  const PageResult found = CheckImage(name);
  return found == PAGE_OK ? Convert(name, disk, DiskFormat(format), lossy != 0, time_t(modified))
                          : found;
}

// Writes a fresh disk of kind `kind` (an FsFormatKind) named `name` (UTF-8;
// "" for none), the bytes `d88fs format --fs=KIND [--name=NAME] IMAGE`
// writes, to the path page_output_path(9) gives. Returns a PageResult:
// PAGE_REFUSED, with the words in page_output_path(8), where d88fs refuses.
EMSCRIPTEN_KEEPALIVE int32_t page_format(int32_t kind, const char* name) {
  (void)std::remove(FORMATTED_PATH);
  (void)std::remove(MESSAGE_PATH);
  if (kind < 0 || kind >= FS_FORMAT_KIND_COUNT) {
    return PAGE_NO_FILE;
  }
  return Format(FsFormatKind(kind), name);
}

// Puts the bytes at page_output_path(10) onto disk `disk` of the image
// `name` of IMAGE_DIR as the file `as` (UTF-8) of the root, dated by the
// six fields (the file's time, as d88fs takes it: its local time), as
// `d88fs put --disk=DISK IMAGE FILE` puts FILE, and writes the image anew
// in its place. Returns a PageResult: PAGE_REFUSED, the image as it was and
// the words in page_output_path(8), where d88fs refuses.
EMSCRIPTEN_KEEPALIVE int32_t page_put(const char* name, int32_t disk, const char* as, int32_t year,
                                      int32_t month, int32_t day, int32_t hour, int32_t minute,
                                      int32_t second) {
  (void)std::remove(MESSAGE_PATH);
  const PageResult found = CheckImage(name);
  if (found != PAGE_OK) {
    return found;
  }
  const int64_t size = ReadPutFile();
  if (size < 0) {
    return PAGE_REFUSED;
  }
  PageResult result = LoadForWrite(name, disk);
  if (result == PAGE_OK) {
    FsPutRequest request = {};
    request.directory = "";
    request.name = as;
    request.type = FsPutType::DATA;
    request.load_address = -1;
    request.exec_address = -1;
    request.date = FsDate{int16_t(year), int8_t(month),  int8_t(day),
                          int8_t(hour),  int8_t(minute), int8_t(second)};
    request.replace = false;
    const FsWriteResult written = PutFsFile(image, volume, request, put_bytes, size);
    result = written.status == FsWriteStatus::OK ? PAGE_OK : RefuseWrite(written);
  }
  return EndWrite(name, result);
}

// Removes the file or empty folder `path` (as page_files lists it) from disk
// `disk` of the image `name` of IMAGE_DIR, as `d88fs rm --disk=DISK IMAGE
// PATH`, and writes the image anew in its place. Returns a PageResult, as
// page_put.
EMSCRIPTEN_KEEPALIVE int32_t page_remove(const char* name, int32_t disk, const char* path) {
  (void)std::remove(MESSAGE_PATH);
  const PageResult found = CheckImage(name);
  if (found != PAGE_OK) {
    return found;
  }
  PageResult result = LoadForWrite(name, disk);
  if (result == PAGE_OK) {
    const FsWriteResult removed = RemoveFsFile(image, volume, path);
    result = removed.status == FsWriteStatus::OK ? PAGE_OK : RefuseWrite(removed);
  }
  return EndWrite(name, result);
}

}  // extern "C"
