// d88fs: lists the files that the file systems of a D88 image's disks hold
// (FAT12, N88-BASIC, Hu-BASIC, F-BASIC, the X1's IPL record), and copies
// them out. This file parses the command line, opens the image, walks the
// disks and writes the copies; the layer (file_system/) reads the disks and
// the view (fs_view.h) prints. The commands that write an image (format,
// put, rm, mkdir, boot) are write_commands.cpp's; main only hands them on.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "command_names.h"
#include "d88_file.h"
#include "durable_output.h"
#include "file_system.h"
#include "file_time.h"
#include "fs_view.h"
#include "get_names.h"
#include "path_match.h"
#include "sha256.h"
#include "tool_startup.h"
#include "write_commands.h"

#ifndef D88_VERSION
#error "D88_VERSION must be defined by the build (the project's version)"
#endif

namespace {

constexpr char PROGRAM_NAME[] = "d88fs";
constexpr char USAGE[] =
    "Usage: d88fs ls [--json] [--disk=N] IMAGE...\n"
    "       d88fs get [--disk=N] [--cut] [--force] [--sync] IMAGE DIR [PATH...]\n"
    "       d88fs cat [--disk=N] [--cut] IMAGE PATH\n"
    "       d88fs format --fs=KIND [--name=TEXT] [--force] IMAGE\n"
    "       d88fs put [--disk=N] [--to=DIR] [--as=NAME] [--type=TYPE] [--load=ADDR]\n"
    "                 [--exec=ADDR] [--force] IMAGE FILE...\n"
    "       d88fs rm [--disk=N] IMAGE PATH...\n"
    "       d88fs mkdir [--disk=N] IMAGE PATH\n"
    "       d88fs boot [--disk=N] [--ipl=x1] [--name=TEXT] [--load=ADDR] [--exec=ADDR]\n"
    "                  IMAGE FILE\n";
constexpr char HELP[] =
    "\n"
    "Lists the files of the file systems on the disks of D88 floppy-disk images\n"
    "(FAT12, N88-BASIC, Hu-BASIC, F-BASIC, the X1's IPL record), copies them\n"
    "out, and writes them: ls, get and cat only read images.\n"
    "\n"
    "  ls           each disk's file system and files, with their faults\n"
    "  get          writes every file, or the PATHs named, under DIR/diskN/\n"
    "  cat          writes the one file PATH names to standard output\n"
    "  format       writes a new IMAGE of one disk of KIND (see d88fs(1)),\n"
    "               --name its name; --force replaces an IMAGE that exists\n"
    "  put          copies each FILE onto the disk, under its name or --as,\n"
    "               into the root or --to; --force replaces a file of the name;\n"
    "               --type is data, ascii, basic or machine (--load, --exec)\n"
    "  rm           removes the files and empty folders PATH names\n"
    "  mkdir        makes the folder PATH (FAT12)\n"
    "  boot         writes FILE as the disk's boot sector, or with --ipl=x1 as\n"
    "               an X1 IPL record and its program (--name, --load, --exec)\n"
    "  --json       with ls, one JSON object per disk per line\n"
    "  --disk=N     only disk N (0-based)\n"
    "  --cut        with get and cat, only as far as a file's content says it\n"
    "               ends\n"
    "  --force      with get, replace files that exist\n"
    "  --sync       with get, make each file durable before it is named\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "PATHs are as ls shows them; * and ? match within a name, a trailing /\n"
    "names a folder and all in it, and FAT12 names match regardless of case.\n"
    "\n"
    "Exit status: 0 when every file read whole, 1 when one did not, an entry\n"
    "was past the listing's bounds or an image cannot be read, 2 on a usage\n"
    "error. The commands that write: 0 written, 1 refused with IMAGE as it\n"
    "was, 2 a usage error or an image or FILE that cannot be read or written.\n";
constexpr ToolText TEXT = {PROGRAM_NAME, USAGE, HELP, D88_VERSION};

enum ExitStatus : int {
  EXIT_OK = 0,
  EXIT_INCOMPLETE = 1,
  EXIT_USAGE = 2,
};

struct Options {
  bool json = false;
  bool cut = false;
  bool force = false;
  bool sync = false;
  int32_t disk = -1;  // all
};

// One reader, one volume and one table of read results, in static storage:
// memory is the same for every image and every disk.
D88File reader;
FsVolume volume;
FsFileRead reads[FS_MAX_FILES];
FsFileRead boot_read;
constexpr int32_t STREAM_BUFFER_SIZE = 1 << 16;
char stdout_buffer[STREAM_BUFFER_SIZE];

int Usage() {
  (void)std::fputs(USAGE, stderr);
  return EXIT_USAGE;
}

bool ParseDisk(const char* text, int32_t* disk) {
  return ParseIndex(text, disk) && *disk < D88File::MAX_DISKS;
}

// Opens `image` for reading: a regular file only, so that nothing can block.
bool OpenImage(const char* image) {
  struct stat info = {};
  if (stat(image, &info) != 0) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, image,
                       std::strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, image,
                       S_ISDIR(info.st_mode) ? "Is a directory" : "Not a regular file");
    return false;
  }
  errno = 0;
  if (!reader.Open(image)) {
    (void)std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM_NAME, image,
                       errno != 0 ? std::strerror(errno) : "cannot be read");
    return false;
  }
  return true;
}

// Opens `image` and picks the disks to look at: all, or the one asked for
// when it exists. False, said, when it cannot be read or has no such disk.
bool OpenDisks(const char* image, const Options& options, int32_t* first, int32_t* last) {
  if (!OpenImage(image)) {
    return false;
  }
  *first = 0;
  *last = reader.GetDiskCount() - 1;
  if (reader.GetDiskCount() == 0) {
    // No disk header at all: not a D88 image, or one cut before its first.
    (void)std::fprintf(stderr, "%s: %s: no disk in it: not a D88 image\n", PROGRAM_NAME, image);
    return false;
  }
  if (options.disk < 0) {
    return true;
  }
  if (options.disk >= reader.GetDiskCount()) {
    (void)std::fprintf(stderr, "%s: %s: no disk %d (the image holds %d)\n", PROGRAM_NAME, image,
                       int(options.disk), int(reader.GetDiskCount()));
    return false;
  }
  *first = *last = options.disk;
  return true;
}

// Detects and lists disk `disk`.
void LoadDisk(int32_t disk) {
  (void)reader.SelectDisk(disk);
  DetectFileSystem(reader, volume);
  ListFileSystem(reader, volume);
}

// ---- ls ---------------------------------------------------------------------

int ListImage(const char* image, const Options& options) {
  int32_t first = 0;
  int32_t last = 0;
  if (!OpenDisks(image, options, &first, &last)) {
    return EXIT_INCOMPLETE;
  }
  int status = EXIT_OK;
  for (int32_t disk = first; disk <= last; ++disk) {
    LoadDisk(disk);
    if (!ListedWhole(volume)) {
      status = EXIT_INCOMPLETE;
    }
    for (int32_t i = 0; i < volume.file_count; ++i) {
      ReadAndHash(reader, volume, volume.files[i], false, reads[i], options.json);
      if (!reads[i].result.whole) {
        status = EXIT_INCOMPLETE;
      }
    }
    if (volume.has_boot) {
      ReadAndHash(reader, volume, volume.boot, false, boot_read, options.json);
    }
    if (options.json) {
      PrintDiskJson(stdout, image, disk, volume, reads, volume.has_boot ? &boot_read : nullptr);
    } else {
      PrintDiskText(stdout, image, disk, volume, reads, volume.has_boot ? &boot_read : nullptr);
    }
  }
  return status;
}

// ---- get --------------------------------------------------------------------

// PATHs named on the command line that are told apart when none matches.
constexpr int32_t MAX_NAMED_PATHS = 256;
// "diskN" with its NUL.
constexpr size_t DISK_FOLDER_SIZE = 16;

// Every file goes below DIR through the durable output: relative to DIR's
// descriptor, no link inside it followed.
OutputTree tree;
char target[OutputTree::PATH_SIZE];  // DIR/diskN/PATH, as the messages name it
char below[OutputTree::PATH_SIZE];   // diskN/PATH, below DIR
char folder[OutputTree::PATH_SIZE];
char relative[LANDING_PATH_SIZE];    // where the entry lands, below diskN
char listed_path[FS_MAX_PATH_SIZE];  // the entry's path as ls shows it
struct CopySink {
  FILE* file;
  bool failed;
  bool interrupted;
};

bool CopyPiece(void* context, const uint8_t* bytes, int32_t length) {
  CopySink& sink = *static_cast<CopySink*>(context);
  if (InterruptingSignal() != 0) {
    sink.interrupted = true;
    return false;
  }
  if (std::fwrite(bytes, 1, size_t(length), sink.file) != size_t(length)) {
    sink.failed = true;
    return false;
  }
  return true;
}

// Where each entry of the loaded disk lands.
LandingNames landing;

// The entry `index` of the loaded disk: a file, or LandingNames::BOOT.
const FsFile& EntryAt(int32_t index) {
  return index == LandingNames::BOOT ? volume.boot : volume.files[index];
}

// The loaded disk's entries in the order get takes them: its files in
// listing order, then its boot program.
int32_t EntryCount() {
  return volume.file_count + (volume.has_boot ? 1 : 0);
}

int32_t EntryIndex(int32_t n) {
  return n < volume.file_count ? n : LandingNames::BOOT;
}

// Makes the folders of `path` (the whole of it when `whole_path`) below
// disk `disk`'s folder; `target` gets base/path and `below` diskN/path.
bool MakeParents(const char* base, int32_t disk, const char* path, bool whole_path) {
  const int written = std::snprintf(target, sizeof target, "%s/%s", base, path);
  const int inside = std::snprintf(below, sizeof below, "disk%d/%s", int(disk), path);
  if (written < 0 || size_t(written) >= sizeof target || inside < 0 ||
      size_t(inside) >= sizeof below) {
    errno = ENAMETOOLONG;
    return false;
  }
  const char* slash = std::strrchr(below, '/');
  const size_t length = whole_path ? size_t(inside) : size_t(slash - below);
  std::memcpy(folder, below, length);
  folder[length] = '\0';
  return tree.MakeFolder(folder);
}

// Files written and closed, waiting to be put in place. Without --sync each
// is placed once closed; with it, one sync serves a batch of them, and only
// then are they renamed.
struct PendingRead {
  FsReadResult result;
  int64_t wanted;
};
PendingRead pending_reads[OutputTree::MAX_FILES];
// The files that a signal kept from being named.
int32_t files_interrupted = 0;

// Removes the pending files from `first` on, each named as not written.
void DropPending(int32_t first) {
  for (int32_t i = first; i < tree.count(); ++i) {
    (void)std::fprintf(stderr, "%s: %s: not written: interrupted\n", PROGRAM_NAME, tree.path(i));
    ++files_interrupted;
  }
  tree.Clear();
}

// Says how pending file `index`, placed, fell short of reading whole.
void SayPartialRead(int32_t index) {
  const PendingRead& read = pending_reads[index];
  char text[FAULT_TEXT_SIZE] = "";
  if (read.result.has_fault) {
    DescribeFault(read.result.fault, text, int32_t(sizeof text));
  }
  if (read.result.bytes < read.wanted) {
    (void)std::fprintf(stderr, "%s: %s: read %lld of %lld bytes%s%s\n", PROGRAM_NAME,
                       tree.path(index), static_cast<long long>(read.result.bytes),
                       static_cast<long long>(read.wanted), text[0] != '\0' ? ": " : "", text);
    return;
  }
  // Every byte of its size, but its chain broke: it may have held more.
  (void)std::fprintf(stderr, "%s: %s: read %lld bytes, then %s\n", PROGRAM_NAME, tree.path(index),
                     static_cast<long long>(read.result.bytes), text[0] != '\0' ? text : "a fault");
}

// Puts the pending files in place; false when one of them did not get
// there, or did not read whole.
bool PlacePending() {
  bool all = true;
  tree.Sync();
  for (int32_t i = 0; i < tree.count(); ++i) {
    if (InterruptingSignal() != 0) {
      // The rest are not named: the files before them stay.
      DropPending(i);
      return false;
    }
    if (!tree.Place(i)) {
      (void)std::fprintf(stderr, "%s: %s: %s\n", PROGRAM_NAME, tree.path(i),
                         errno == EEXIST ? "exists; not overwritten (--force replaces it)"
                                         : OutputErrorText(errno));
      all = false;
      continue;
    }
    if (!pending_reads[i].result.whole) {
      SayPartialRead(i);
      all = false;
    }
  }
  tree.Clear();
  return all;
}

// Writes file `index` of the volume at `below` and leaves it pending (or,
// without --sync, puts it in place); false when it, or a pending file
// placed to make room, did not get there.
bool WriteOne(int32_t index, const Options& options) {
  const FsFile& entry = EntryAt(index);
  const bool placed = tree.HasRoom(below) || PlacePending();
  if (InterruptingSignal() != 0) {
    (void)std::fprintf(stderr, "%s: %s: not written: interrupted\n", PROGRAM_NAME, target);
    ++files_interrupted;
    return false;
  }
  if (!tree.Begin(below, options.force)) {
    const int error = errno;
    if (error == EEXIST) {
      (void)std::fprintf(stderr, "%s: %s: exists; not overwritten (--force replaces it)\n",
                         PROGRAM_NAME, target);
    } else if (error == OUTPUT_IS_INPUT) {
      (void)std::fprintf(stderr, "%s: %s: is the image being read; not overwritten\n", PROGRAM_NAME,
                         target);
    } else {
      (void)std::fprintf(stderr, "%s: %s: cannot write: %s\n", PROGRAM_NAME, target,
                         OutputErrorText(error));
    }
    return false;
  }
  static char file_buffer[STREAM_BUFFER_SIZE];
  (void)std::setvbuf(tree.stream(), file_buffer, _IOFBF, sizeof file_buffer);
  CopySink sink = {tree.stream(), false, false};
  const int64_t wanted = WrittenSize(entry, options.cut);
  const FsReadResult result = ReadFsFile(reader, volume, entry, wanted, CopyPiece, &sink);
  if (sink.interrupted) {
    (void)std::fprintf(stderr, "%s: %s: not written: interrupted\n", PROGRAM_NAME, target);
    ++files_interrupted;
    tree.DiscardLast();
    return false;
  }
  // The entry's date as the file's time, set once every byte is written.
  time_t when = 0;
  if (!sink.failed && EntryTime(entry.date, &when) && !SetStreamTime(tree.stream(), when)) {
    sink.failed = true;
  }
  if (sink.failed) {
    const int saved = errno;
    tree.DiscardLast();
    (void)std::fprintf(stderr, "%s: %s: cannot write: %s\n", PROGRAM_NAME, target,
                       OutputErrorText(saved));
    return false;
  }
  if (!tree.Close()) {
    (void)std::fprintf(stderr, "%s: %s: cannot write: %s\n", PROGRAM_NAME, target,
                       OutputErrorText(errno));
    return false;
  }
  pending_reads[tree.count() - 1] = {result, wanted};
  if (!options.sync) {
    return PlacePending() && placed;
  }
  return placed;
}

// The PATHs named on get's command line, and which of them named a file.
struct Selection {
  int32_t count;
  const char* const* paths;
  bool found[MAX_NAMED_PATHS];
};

// Entry `index`'s path as ls shows it (the boot program's is its name).
bool ListedPath(int32_t index, char* out, int32_t size) {
  if (index == LandingNames::BOOT) {
    return std::snprintf(out, size_t(size), "%s", volume.boot.name) < size;
  }
  return FormatFsPath(volume, index, out, size) >= 0;
}

// Whether entry `index` of the loaded disk is one to write: every one when
// no PATH is named, else one a PATH names (noted as found when `note`).
bool Selected(int32_t index, Selection& selection, bool note) {
  if (!ListedPath(index, listed_path, int32_t(sizeof listed_path))) {
    return false;
  }
  if (selection.count == 0) {
    return true;
  }
  const bool is_folder = EntryAt(index).type == FsFileType::DIRECTORY;
  const bool fold = FoldsCase(volume.kind);
  bool selected = false;
  for (int32_t p = 0; p < selection.count; ++p) {
    if (MatchTypedPath(selection.paths[p], listed_path, is_folder, fold) != PathMatch::NONE) {
      selected = true;
      if (note && p < MAX_NAMED_PATHS) {
        selection.found[p] = true;
      }
    }
  }
  return selected;
}

// Copies entry `index` of the loaded disk below `base` (DIR/diskN), selected
// and its `listed_path` set; false when it did not get there whole.
bool GetEntry(const char* base, int32_t disk, int32_t index, const Options& options) {
  if (landing.Path(index, relative, int32_t(sizeof relative)) < 0) {
    (void)std::fprintf(stderr, "%s: %s/%s: path too long; not written\n", PROGRAM_NAME, base,
                       listed_path);
    return false;
  }
  const bool is_directory = EntryAt(index).type == FsFileType::DIRECTORY;
  if (!MakeParents(base, disk, relative, is_directory)) {
    (void)std::fprintf(stderr, "%s: %s: cannot make the folder: %s\n", PROGRAM_NAME, target,
                       OutputErrorText(errno));
    return false;
  }
  if (landing.Renamed(index)) {
    // One line of get's log for each entry written under another name.
    (void)std::printf("%s/%s%s: another entry lands on this path; written as %s%s\n", base,
                      listed_path, is_directory ? "/" : "", target, is_directory ? "/" : "");
  }
  if (is_directory) {
    return true;
  }
  return WriteOne(index, options);
}

// Says on stderr which entries of the loaded disk `disk` were past the
// listing's bounds, and so not written; false when there were any.
bool SayUnlisted(const char* image, int32_t disk) {
  if (ListedWhole(volume)) {
    return true;
  }
  char text[FAULT_TEXT_SIZE];
  DescribeUnlisted(volume, text, int32_t(sizeof text));
  (void)std::fprintf(stderr, "%s: %s: disk %d: %s; not written\n", PROGRAM_NAME, image, int(disk),
                     text);
  return false;
}

// The selected files of the loaded disk from entry `from` on (in get's
// order), which a signal kept from being begun.
int32_t FilesFrom(int32_t from, Selection& selection) {
  int32_t count = 0;
  for (int32_t n = from; n < EntryCount(); ++n) {
    const int32_t index = EntryIndex(n);
    if (EntryAt(index).type != FsFileType::DIRECTORY && Selected(index, selection, false)) {
      ++count;
    }
  }
  return count;
}

// Copies the selected entries of disk `disk` under DIR/diskN, made when the
// disk has one to copy: its files in listing order, then its boot program.
// EXIT_OK, or EXIT_INCOMPLETE; `fatal` when the folder cannot be made at
// all, or a signal stopped the copy.
int GetDisk(const char* image, const char* dir, int32_t disk, Selection& selection,
            const Options& options, bool* fatal) {
  LoadDisk(disk);
  landing.Assign(volume);
  char base[OutputTree::PATH_SIZE];
  const int written = std::snprintf(base, sizeof base, "%s/disk%d", dir, int(disk));
  if (written < 0 || size_t(written) >= sizeof base) {
    (void)std::fprintf(stderr, "%s: %s: name too long\n", PROGRAM_NAME, dir);
    *fatal = true;
    return EXIT_INCOMPLETE;
  }
  int status = SayUnlisted(image, disk) ? EXIT_OK : EXIT_INCOMPLETE;
  bool base_made = false;
  for (int32_t n = 0; n < EntryCount(); ++n) {
    if (InterruptingSignal() != 0) {
      files_interrupted += FilesFrom(n, selection);
      *fatal = true;
      return EXIT_INCOMPLETE;
    }
    const int32_t index = EntryIndex(n);
    if (!Selected(index, selection, true)) {
      continue;
    }
    if (!base_made) {
      char disk_folder[DISK_FOLDER_SIZE];
      (void)std::snprintf(disk_folder, sizeof disk_folder, "disk%d", int(disk));
      if ((!tree.is_open() && !tree.Open(dir, PROGRAM_NAME, image, options.sync)) ||
          !tree.MakeFolder(disk_folder)) {
        (void)std::fprintf(stderr, "%s: %s: cannot make the folder: %s\n", PROGRAM_NAME, base,
                           OutputErrorText(errno));
        *fatal = true;
        return EXIT_INCOMPLETE;
      }
    }
    base_made = true;
    if (!GetEntry(base, disk, index, options)) {
      status = EXIT_INCOMPLETE;
    }
  }
  return status;
}

// The name of a signal that stops get.
const char* SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#if defined(SIGHUP)
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "a signal";
  }
}

int GetImage(const char* image, const char* dir, int32_t path_count, const char* const* paths,
             const Options& options) {
  // A signal stops the copy at the next file or piece: the files named
  // stay, the rest are said, and no temporary is left.
  CatchOutputSignals(SignalEnd::AT_NEXT_CHECK);
  int32_t first = 0;
  int32_t last = 0;
  if (!OpenDisks(image, options, &first, &last)) {
    return EXIT_INCOMPLETE;
  }
  static Selection selection;
  selection.count = path_count;
  selection.paths = paths;
  for (bool& found : selection.found) {
    found = false;
  }
  int status = EXIT_OK;
  bool fatal = false;
  int32_t disk = first;
  for (; disk <= last && !fatal; ++disk) {
    if (GetDisk(image, dir, disk, selection, options, &fatal) != EXIT_OK) {
      status = EXIT_INCOMPLETE;
    }
  }
  // The files of every disk written so far, synced together and put in
  // place.
  if (!PlacePending()) {
    status = EXIT_INCOMPLETE;
  }
  const int signal_number = InterruptingSignal();
  if (signal_number != 0) {
    DropPending(0);
    // The disks that were not begun.
    for (; disk <= last; ++disk) {
      LoadDisk(disk);
      files_interrupted += FilesFrom(0, selection);
    }
    (void)std::fprintf(stderr, "%s: interrupted by %s: %d file%s not written\n", PROGRAM_NAME,
                       SignalName(signal_number), int(files_interrupted),
                       files_interrupted == 1 ? "" : "s");
    tree.Finish();
    return EXIT_INCOMPLETE;
  }
  tree.Finish();
  if (fatal) {
    return status;
  }
  for (int32_t p = 0; p < path_count && p < MAX_NAMED_PATHS; ++p) {
    if (!selection.found[p]) {
      (void)std::fprintf(stderr, "%s: %s: no file %s\n", PROGRAM_NAME, image, paths[p]);
      status = EXIT_INCOMPLETE;
    }
  }
  return status;
}

// ---- cat --------------------------------------------------------------------

// Where `cat`'s PATH was found: the disk and the entry.
struct Found {
  int32_t count;  // files it names
  int32_t disk;
  int32_t index;
  bool folder;  // it names a folder
};

// Looks for the files `typed` names on disks first..last; `whole` says
// whether every disk was listed whole.
Found FindOneFile(const char* typed, int32_t first, int32_t last, bool* whole) {
  Found found = {0, -1, 0, false};
  *whole = true;
  for (int32_t disk = first; disk <= last; ++disk) {
    LoadDisk(disk);
    *whole = ListedWhole(volume) && *whole;
    for (int32_t n = 0; n < EntryCount(); ++n) {
      const int32_t index = EntryIndex(n);
      const bool is_folder = EntryAt(index).type == FsFileType::DIRECTORY;
      if (!ListedPath(index, listed_path, int32_t(sizeof listed_path)) ||
          MatchTypedPath(typed, listed_path, is_folder, FoldsCase(volume.kind)) !=
              PathMatch::ENTRY) {
        continue;
      }
      if (is_folder) {
        found.folder = true;
        continue;
      }
      if (found.count++ == 0) {
        found.disk = disk;
        found.index = index;
      }
    }
  }
  return found;
}

// Writes the one file `typed` names to stdout, as get would write it.
int CatImage(const char* image, const char* typed, const Options& options) {
  int32_t first = 0;
  int32_t last = 0;
  if (!OpenDisks(image, options, &first, &last)) {
    return EXIT_INCOMPLETE;
  }
  bool whole = true;
  const Found found = FindOneFile(typed, first, last, &whole);
  if (found.count != 1) {
    if (found.count > 1) {
      (void)std::fprintf(stderr,
                         "%s: %s: %s names %d files; cat writes one (--disk=N picks a disk)\n",
                         PROGRAM_NAME, image, typed, int(found.count));
    } else if (found.folder) {
      (void)std::fprintf(stderr, "%s: %s: %s is a folder\n", PROGRAM_NAME, image, typed);
    } else {
      (void)std::fprintf(stderr, "%s: %s: no file %s%s\n", PROGRAM_NAME, image, typed,
                         whole ? "" : " among the entries listed");
    }
    return EXIT_INCOMPLETE;
  }
  LoadDisk(found.disk);
  const FsFile& entry = EntryAt(found.index);
  (void)ListedPath(found.index, listed_path, int32_t(sizeof listed_path));
#if defined(_WIN32)
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  CopySink sink = {stdout, false, false};
  const int64_t wanted = WrittenSize(entry, options.cut);
  const FsReadResult result = ReadFsFile(reader, volume, entry, wanted, CopyPiece, &sink);
  if (sink.failed) {
    (void)std::fprintf(stderr, "%s: cannot write the output: %s\n", PROGRAM_NAME,
                       std::strerror(errno));
    return EXIT_INCOMPLETE;
  }
  if (!result.whole) {
    char text[FAULT_TEXT_SIZE] = "";
    if (result.has_fault) {
      DescribeFault(result.fault, text, int32_t(sizeof text), &volume);
    }
    (void)std::fprintf(stderr, "%s: %s: disk %d: %s: read %lld of %lld bytes%s%s\n", PROGRAM_NAME,
                       image, int(found.disk), listed_path, static_cast<long long>(result.bytes),
                       static_cast<long long>(wanted), text[0] != '\0' ? ": " : "", text);
    return EXIT_INCOMPLETE;
  }
  return EXIT_OK;
}

// --help and --version, with their exit status; -1 for any other command.
int HelpOrVersion(const char* command) {
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    (void)ShowHelp(TEXT);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_INCOMPLETE;
  }
  if (std::strcmp(command, "--version") == 0) {
    (void)ShowVersion(TEXT);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_INCOMPLETE;
  }
  return -1;
}

// get IMAGE DIR PATH... from argv[first] on. The PATHs name files on the
// disk: UTF-8, as the listing's paths are.
int GetTyped(int argc, char** argv, int first, const Options& options) {
  static const char* typed[MAX_ARGUMENTS];
  const int32_t typed_count = int32_t(argc - first - 2);
  if (typed_count > MAX_ARGUMENTS) {
    (void)std::fprintf(stderr, "%s: get takes at most %d PATHs\n", PROGRAM_NAME,
                       int(MAX_ARGUMENTS));
    return Usage();
  }
  for (int32_t p = 0; p < typed_count; ++p) {
    typed[p] = NameText(argv[first + 2 + p]);
  }
  return GetImage(argv[first], argv[first + 1], typed_count, typed, options);
}

// Reads the options after the command; false on a usage error (said).
bool ParseOptions(int argc, char** argv, Options& options) {
  enum { OPTION_DISK = 256, OPTION_JSON, OPTION_CUT, OPTION_FORCE, OPTION_SYNC };
  static const option LONG_OPTIONS[] = {
      {"disk", required_argument, nullptr, OPTION_DISK},
      {"json", no_argument, nullptr, OPTION_JSON},
      {"cut", no_argument, nullptr, OPTION_CUT},
      {"force", no_argument, nullptr, OPTION_FORCE},
      {"sync", no_argument, nullptr, OPTION_SYNC},
      {nullptr, 0, nullptr, 0},
  };
  // Options after the command: getopt sees argv[1] as the program's name.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc - 1, argv + 1, "", LONG_OPTIONS, nullptr);
    switch (c) {
      case -1:
        return true;
      case OPTION_DISK:
        if (!ParseDisk(optarg, &options.disk)) {
          (void)std::fprintf(stderr, "%s: --disk takes a disk number, 0 to %d\n", PROGRAM_NAME,
                             int(D88File::MAX_DISKS - 1));
          return false;
        }
        break;
      case OPTION_JSON:
        options.json = true;
        break;
      case OPTION_CUT:
        options.cut = true;
        break;
      case OPTION_FORCE:
        options.force = true;
        break;
      case OPTION_SYNC:
        options.sync = true;
        break;
      default:
        return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)ClaimStandardStreams();
  (void)std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  if (argc < 2) {
    return Usage();
  }
  const char* command = argv[1];
  const int shown = HelpOrVersion(command);
  if (shown >= 0) {
    return shown;
  }
  const int written = RunWriteCommand(TEXT, argc, argv);
  if (written >= 0) {
    return written;
  }
  const bool list = std::strcmp(command, "ls") == 0;
  const bool get = std::strcmp(command, "get") == 0;
  const bool cat = std::strcmp(command, "cat") == 0;
  if (!list && !get && !cat) {
    (void)std::fprintf(stderr, "%s: unknown command '%s'\n", PROGRAM_NAME, command);
    return Usage();
  }
  KeepArguments(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    return Usage();
  }
  const int first = optind + 1;  // back to argv's own numbering
  const int operands = argc - first;
  if (list && (operands < 1 || options.cut || options.force || options.sync)) {
    return Usage();
  }
  if (get && (operands < 2 || options.json)) {
    return Usage();
  }
  if (cat && (operands != 2 || options.json || options.force || options.sync)) {
    return Usage();
  }
  int status = EXIT_OK;
  if (list) {
    for (int i = first; i < argc; ++i) {
      const int one = ListImage(argv[i], options);
      status = one > status ? one : status;
    }
  } else if (get) {
    status = GetTyped(argc, argv, first, options);
  } else {
    status = CatImage(argv[first], NameText(argv[first + 1]), options);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    (void)std::fprintf(stderr, "%s: cannot write the output: %s\n", PROGRAM_NAME,
                       std::strerror(errno));
    return EXIT_INCOMPLETE;
  }
  return status;
}
