#include "same_file.h"

#include "windows_api.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
// Windows' stat() gives every file st_ino 0, which would make any file on the
// image's drive look like the image; the volume serial number and the file
// index tell files apart there.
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

}  // namespace

bool SameFile(const char* a, const char* b) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION ia;
  BY_HANDLE_FILE_INFORMATION ib;
  return ReadFileId(a, &ia) && ReadFileId(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
#else
  struct stat sa = {};
  struct stat sb = {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}
