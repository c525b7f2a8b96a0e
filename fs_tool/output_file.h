// Writing the files d88fs copies out: each through a temporary file beside
// it, flushed, synced and then put in its place, so that a file is never
// seen half written; the temporary goes on every failure. Paths are UTF-8
// (wide calls on Windows). Failures set errno.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t OUTPUT_PATH_SIZE = 8192;
// What a temporary file's name adds to its file's: ".d88fs-PID-N".
constexpr int32_t TEMP_SUFFIX_SIZE = 32;

// Whether `path` is a directory now, made when it did not exist. A symbolic
// link or any other file in its place is refused (errno ENOTDIR), so that a
// copy never leaves the folder it is written to.
bool EnsureDirectory(const char* path);

// Whether `path` exists (as anything, a dangling link included).
bool PathExists(const char* path);

// Whether `a` and `b` are one file (device and inode, not names).
bool SameFile(const char* a, const char* b);

// A file written through a temporary one: Begin, write to stream(), Close,
// then Place. Between Close and Place the data is on its way to the disk:
// Place syncs it first, so that a program that closes many files and then
// places them all pays for one flush of the file system's journal, not one
// a file.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abort(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens a temporary file in the folder of `path`.
  bool Begin(const char* path);
  FILE* stream() const { return file_; }
  // Flushes and closes the stream; the temporary file stays.
  bool Close();
  // Syncs the temporary file (unless `synced_already`) and puts it at the
  // path: without `force` never over a file that exists there (errno
  // EEXIST).
  bool Place(bool force, bool synced_already);
  // Syncs every file of this one's file system, where the system can (Linux
  // syncfs): then every file closed before needs no sync of its own.
  bool SyncFileSystem() const;
  // Removes the temporary file, if any.
  void Abort();
  const char* path() const { return path_; }

 private:
  FILE* file_ = nullptr;
  // A second descriptor of the temporary file, for the sync, plus one (0:
  // none): an object of zeros, so that a static array of them takes no room
  // in the program file.
  int sync_fd_ = 0;
  bool temp_exists_ = false;
  char path_[OUTPUT_PATH_SIZE] = {};
  char temp_path_[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE] = {};
};
