// d88extract: cuts the file that starts at cluster 55 out of disk 0 of a D88
// image and writes it to PROG in the current directory, tracing each cluster.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdio>

#include "chain_walk.h"
#include "d88_file.h"

namespace {

// First clusters of the files to cut, ended by 0.
constexpr int32_t START_CLUSTERS[] = {PROG_FIRST_CLUSTER, 0};
constexpr char OUTPUT_NAME[] = "PROG";
constexpr char PROGRAM_NAME[] = "d88extract";
// PROG is written through a buffer of this size: a whole chain (at most
// 116 x 2046 bytes) leaves in a handful of writes.
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;

// "ファイルをオープンできません.\n" in Shift-JIS, as the console expects it.
constexpr char OPEN_FAILED_MESSAGE[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

#ifdef _WIN32
// Windows' stat() gives every file st_ino 0, which would make any PROG on the
// image's drive look like the image; the volume serial number and the file
// index tell files apart there, through links and differences of case.
bool ReadFileId(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  // No access rights asked and every kind of sharing allowed, so that the
  // image, already open for reading, can be opened again; directories need
  // FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool read = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return read;
}
#endif

// True when both paths name one existing file, so that writing the output
// would truncate the image being read.
bool SameFile(const char* a, const char* b) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION ia;
  BY_HANDLE_FILE_INFORMATION ib;
  return ReadFileId(a, &ia) && ReadFileId(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
#else
  struct stat sa;
  struct stat sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  D88File disk;
  char output_buffer[OUTPUT_BUFFER_SIZE];
  if (argc != 2) {
    // With an empty argument list (argc 0, or argv[0] "" as newer kernels
    // supply instead) there is no name of our own to show.
    const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    const char* name = named ? argv[0] : PROGRAM_NAME;
    (void)std::fprintf(stderr, "Usage: %s [d88file]\n", name);
    return 1;
  }
  if (!disk.Open(argv[1])) {
    (void)std::fputs(OPEN_FAILED_MESSAGE, stderr);
    return 1;
  }
  disk.SelectDisk(0);
  disk.SetSectorRange(TRACK_FIRST_SECTOR, TRACK_LAST_SECTOR);

  for (const int32_t* first = START_CLUSTERS; *first != 0; ++first) {
    if (*first < 1 || *first > MAX_CLUSTER) {
      break;
    }
    if (SameFile(argv[1], OUTPUT_NAME)) {
      (void)std::fprintf(stderr, "%s is the image being read; not overwritten.\n", OUTPUT_NAME);
      return 1;
    }
    FILE* output = std::fopen(OUTPUT_NAME, "wb");
    if (output == nullptr) {
      (void)std::fprintf(stderr, "Cannot create %s.\n", OUTPUT_NAME);
      return 1;
    }
    // Without the buffer the stream keeps its own: more writes, the same bytes.
    (void)std::setvbuf(output, output_buffer, _IOFBF, sizeof(output_buffer));
    std::printf("cutting ... %-s\n", OUTPUT_NAME);
    bool written = ExtractChain(disk, *first, output, stdout);
    written = std::fclose(output) == 0 && written;
    if (!written) {
      (void)std::fprintf(stderr, "Cannot write %s.\n", OUTPUT_NAME);
      return 1;
    }
  }
  // A trace that did not reach its reader (a full disk, a closed stdout) is
  // a failure too; PROG is written all the same.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    (void)std::fputs("Cannot write standard output.\n", stderr);
    return 1;
  }
  return 0;
}
