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

// Files written through temporary files beside them and put in place
// together: for each, Begin, write to stream(), Close; then Sync once for
// them all, and Place each. A file's data is on the disk before its name
// is: Sync makes the data of every closed file durable, on Linux with one
// syncfs for each file system they lie on (the journal flushed once, not
// once a file), elsewhere Close has synced each. The batch removes every
// temporary it still holds when it is cleared or goes.
class OutputBatch {
 public:
  static constexpr int32_t MAX_FILES = 512;
  static constexpr int32_t PATH_BYTES = 1 << 18;
  // File systems told apart in one batch, each with a descriptor for its
  // syncfs; a file on yet another is synced on its own.
  static constexpr int32_t MAX_FILE_SYSTEMS = 8;

  OutputBatch() = default;
  ~OutputBatch() { Clear(); }
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Whether a file of `path` can join the batch now (Place and Clear make
  // room).
  bool HasRoom(const char* path) const;
  // Opens the temporary file of a new last file of the batch, in the folder
  // of `path`; false (errno) adds none.
  bool Begin(const char* path);
  FILE* stream() const { return stream_; }
  // Flushes and closes the last file's stream; the temporary stays. False
  // (errno) removes it and the file from the batch.
  bool Close();
  // Removes the last file of the batch and its temporary.
  void DiscardLast();

  int32_t count() const { return count_; }
  const char* path(int32_t index) const { return paths_ + files_[index].path_at; }

  // Makes the data of every closed file durable; a file whose data could
  // not be synced fails its Place.
  void Sync();
  // Puts file `index` at its path, synced before: without `force` never
  // over a file that exists there (errno EEXIST). False (errno) when it did
  // not get there; its temporary is gone either way.
  bool Place(int32_t index, bool force);
  // Removes every temporary still there and empties the batch.
  void Clear();

 private:
  struct Member {
    int32_t path_at;      // in paths_
    int32_t serial;       // the temporary's number
    int32_t file_system;  // in sync_fds_, -1: synced on its own
    int32_t sync_error;   // errno of a failed sync, 0
    bool synced;
    bool temp_exists;
  };
  // The temporary of file `index` in temp_path_.
  bool TempPath(int32_t index);
  void RemoveTemp(int32_t index);
  // Which file system the newly opened `member` lies on, for Sync.
  void NoteFileSystem(Member& member);

  FILE* stream_ = nullptr;
  int32_t count_ = 0;
  int32_t paths_used_ = 0;
  int32_t next_serial_ = 0;
  int32_t file_system_count_ = 0;
  Member files_[MAX_FILES] = {};
  char paths_[PATH_BYTES] = {};
  // A descriptor of the first file of each file system, opened before any
  // of its data was written, so that its syncfs sees every write error since.
  int sync_fds_[MAX_FILE_SYSTEMS] = {};
  uint64_t devices_[MAX_FILE_SYSTEMS] = {};
  char temp_path_[OUTPUT_PATH_SIZE + TEMP_SUFFIX_SIZE] = {};
};
