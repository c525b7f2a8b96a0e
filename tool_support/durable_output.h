// Writing a user's file so that it is never seen half written and no
// temporary outlives the run, for every tool that writes one: each file
// goes through a temporary beside its target, named after it and the tool
// (".TARGET.TOOL-XXXXXX", such as ".out.d88.d88fix-Ab12Cd"), is flushed,
// synced where it must be durable, and then renamed over the target, or put
// in place only where nothing is (EEXIST when the target appeared
// meanwhile); the folder is synced after an image is named. A replaced
// file's permission bits are kept; a new file's come from the umask. The
// input is never a target (device and inode), nor is anything but a
// regular file, nor on Windows a device name. Signals remove every live
// temporary (CatchOutputSignals).
//
// OutputFile writes one file by its path: an image that d88fix, d88conv or
// a d88fs command that changes IMAGE writes, always synced. OutputTree
// writes many below one folder for d88fs get, every name relative to the
// folder's open descriptor and no link inside it followed, synced only when
// asked.
//
// Paths are UTF-8; on Windows they go to the wide calls (a path that is not
// UTF-8 is taken in the ANSI code page, as the narrow calls take it).
// Failures return false with errno set: the system's reason, or one of the
// OUTPUT_ codes below, which OutputErrorText words. Fixed storage, no heap.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

// Reasons past any errno value.
constexpr int OUTPUT_IS_INPUT = 0x10001;           // the target is the file being read
constexpr int OUTPUT_NOT_REGULAR = 0x10002;        // not a regular file is there
constexpr int OUTPUT_DEVICE_NAME = 0x10003;        // a Windows device name (CON, NUL, ...)
constexpr int OUTPUT_SHARING_VIOLATION = 0x10004;  // on Windows, another program holds it open

// strerror's text, or the words for an OUTPUT_ reason.
const char* OutputErrorText(int error);

// What a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE) does while temporaries
// live.
enum class SignalEnd {
  // Every live temporary is removed, and the process ends as the signal
  // would have ended it.
  AT_ONCE,
  // The first signal but SIGPIPE is noted (InterruptingSignal) and the tool
  // stops at its next check, removes its temporaries, says what was not
  // written and ends with its own status; a second ends the run at once.
  AT_NEXT_CHECK,
};

// Catches the signals, with the handler for `end`; a signal ignored when the
// process started (nohup's SIGHUP) stays ignored. A file-size limit is
// ignored too (SIGXFSZ), so that a write past it fails with EFBIG and the
// temporary is removed as after any failed write.
void CatchOutputSignals(SignalEnd end);

// The signal noted under SignalEnd::AT_NEXT_CHECK, or 0.
int InterruptingSignal();

// What is at a target before anything is written.
struct OutputTarget {
  int error;      // 0 when it may be written; else errno or an OUTPUT_ reason
  bool exists;    // something is there
  unsigned type;  // what it is (st_mode & S_IFMT), when it exists
  unsigned mode;  // its permission bits, kept when it is replaced
};

// Looks at `target`: refused (OUTPUT_DEVICE_NAME) on Windows when its name
// is a device's, then when it is `input` (OUTPUT_IS_INPUT; null: no input),
// when it cannot be looked at (errno), when what is there is not a regular
// file (OUTPUT_NOT_REGULAR, its type given; a link is looked through), when
// it exists and `replace` is false (EEXIST), and on Windows when another
// program holds it so that it cannot be replaced (OUTPUT_SHARING_VIOLATION).
OutputTarget CheckOutputTarget(const char* target, const char* input, bool replace);

// One file written through its temporary: Open, write to stream(), Commit;
// Discard, or the object's end, removes a temporary not committed.
class OutputFile {
 public:
  static constexpr int32_t PATH_SIZE = 4096;

  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks `target` as CheckOutputTarget does and opens its temporary,
  // named after it and `tool`, in its folder.
  bool Open(const char* target, const char* tool, const char* input, bool replace);
  FILE* stream() const { return stream_; }
  // Flushes, syncs and closes the temporary, which stays. False (errno):
  // it is gone.
  bool Close();
  // Closes the temporary if it is open and puts it in the target's place:
  // over what is there when replacing, else only where nothing is (EEXIST);
  // then syncs the folder. False (errno): the temporary is gone, the target
  // as it was.
  bool Commit();
  // Removes the temporary, if there is one.
  void Discard();

 private:
  bool replace_ = false;
  FILE* stream_ = nullptr;
  int32_t slot_ = -1;  // in the table of live temporaries
  int folder_fd_ = -1;
  char name_[PATH_SIZE] = {};    // the target's name, in its folder
  char folder_[PATH_SIZE] = {};  // the folder with its separator, or ""
  char temp_[PATH_SIZE] = {};    // the temporary's name (Windows: its path)
};

// Files written below one folder, DIR: for each, Begin, write to stream(),
// Close; then Sync, and Place each. Without `sync` a file can be placed as
// soon as it is closed; with it, Sync makes the data of every closed file
// durable first, on Linux with one syncfs for DIR's file system (the
// journal flushed once, not once a file), and a batch holds up to MAX_FILES
// files. A file's path is relative to DIR, its parts separated by '/'.
// Every folder is opened relative to its parent's descriptor with
// O_NOFOLLOW and every file made relative to its folder's, so that no path
// is checked and then used; DIR itself is opened following links. The
// batch removes every temporary it still holds when it is cleared or goes.
class OutputTree {
 public:
  static constexpr int32_t MAX_FILES = 512;
  static constexpr int32_t PATH_BYTES = 1 << 18;
  static constexpr int32_t PATH_SIZE = 8192;
  // Folders below DIR, one inside the other.
  static constexpr int32_t MAX_DEPTH = 40;
  // Folders whose files wait in one batch.
  static constexpr int32_t MAX_FOLDERS = 64;

  OutputTree() = default;
  ~OutputTree() { Finish(); }
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Opens DIR, made when it does not exist. `input` (null: none) is never
  // replaced.
  bool Open(const char* dir, const char* tool, const char* input, bool sync);
  bool is_open() const { return open_; }
  // Makes the folder `relative` and every folder above it that is missing
  // below DIR. A part that is a link, or anything but a folder, is refused
  // (ENOTDIR).
  bool MakeFolder(const char* relative);
  // Whether a file `relative` can join the batch now (Place and Clear make
  // room).
  bool HasRoom(const char* relative) const;
  // Opens the temporary of a new last file of the batch, `relative`, whose
  // folder exists. Refused as CheckOutputTarget refuses: EEXIST when
  // something is there and `replace` is false, OUTPUT_IS_INPUT,
  // OUTPUT_NOT_REGULAR (EISDIR for a folder), OUTPUT_DEVICE_NAME on
  // Windows. False (errno) adds none.
  bool Begin(const char* relative, bool replace);
  FILE* stream() const { return stream_; }
  // Flushes and closes the last file's stream (synced first where Sync
  // cannot sync it); the temporary stays. False (errno) removes it and the
  // file from the batch.
  bool Close();
  // Removes the last file of the batch and its temporary.
  void DiscardLast();

  int32_t count() const { return count_; }
  // File `index`'s path as DIR/relative.
  const char* path(int32_t index) const { return paths_ + files_[index].path_at; }

  // With `sync`, makes the data of every closed file durable; a file whose
  // data could not be synced fails its Place. Without, does nothing.
  void Sync();
  // Puts file `index` at its path: over what is there when it was begun to
  // replace, else only where nothing is (EEXIST). False (errno) when it did
  // not get there; its temporary is gone either way.
  bool Place(int32_t index);
  // Removes every temporary still there and empties the batch.
  void Clear();
  // Clears the batch and closes DIR.
  void Finish();

 private:
  struct Member {
    int32_t path_at;  // in paths_: DIR/relative
    int32_t name_at;  // in paths_: the file's own name
    int32_t temp_at;  // in paths_: its temporary's name
    int32_t folder;   // in folders_
    int32_t slot;     // in the table of live temporaries
    int32_t sync_error;
    bool replace;
    bool synced;
    bool temp_exists;
    bool on_dir_device;  // on DIR's file system, which one syncfs serves
  };
  // A folder that files of the batch lie in.
  struct HeldFolder {
    int fd;           // its descriptor (POSIX), -1 once closed
    bool owned;       // closed by the batch: the walk has let it go
    int32_t path_at;  // in paths_: DIR/relative/, where Windows' calls find it
    int32_t members;
  };
  // The folder `relative` (its first `length` bytes) below DIR, opened part
  // by part from the walk's last folders: its descriptor (0 on Windows), or
  // -1 (errno). `make` makes the parts that are missing.
  int ReachFolder(const char* relative, int32_t length, bool make);
  // Closes the walk's folders from `depth` on, or hands each that a member
  // of the batch lies in over to the batch.
  void CloseWalk(int32_t depth);
  // The held folder for a new member in folder `relative` (`length` bytes),
  // whose descriptor is `fd`: the last one when it is the same, or a new one;
  // -1 when there is no room.
  int32_t HoldFolder(const char* relative, int32_t length, int fd);
  void ReleaseFolder(int32_t folder);
  // Closes a descriptor the batch holds, for every folder that has it.
  void CloseHeld(int fd);
  // Bytes a new member of `length` bytes may take in paths_.
  int32_t BytesFor(int32_t length) const;
  void RemoveTemp(int32_t index);

  bool open_ = false;
  bool sync_ = false;
  bool has_input_ = false;
  const char* tool_ = "";
  int dir_fd_ = -1;
  uint64_t dir_device_ = 0;
  uint64_t input_device_ = 0;
  uint64_t input_inode_ = 0;
  FILE* stream_ = nullptr;
  int32_t count_ = 0;
  int32_t paths_used_ = 0;
  int32_t folder_count_ = 0;
  Member files_[MAX_FILES] = {};
  HeldFolder folders_[MAX_FOLDERS] = {};
  char paths_[PATH_BYTES] = {};
  char dir_[PATH_SIZE] = {};
#if defined(_WIN32)
  char input_[PATH_SIZE] = {};  // compared by path there, as no inode is kept
#endif
  // The folders of the last walk: a descriptor for each part of walk_path_
  // (its first walk_ends_[i] bytes), so that the files of one folder do not
  // open its parts again.
  int walk_fds_[MAX_DEPTH] = {};
  int32_t walk_ends_[MAX_DEPTH] = {};
  int32_t walk_depth_ = 0;
  char walk_path_[PATH_SIZE] = {};
  char part_[PATH_SIZE] = {};
};
