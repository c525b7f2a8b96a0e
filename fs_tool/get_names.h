// Where `get` writes each entry of a listed disk, below DIR/diskN: its path
// as `ls` shows it, one to one. The layer's names already differ byte for
// byte and hold nothing a file system refuses or rewrites (escaped as %XX);
// what is left is two entries whose paths differ in case only, which a
// case-blind file system (Windows', macOS's) takes for one, and a file and a
// folder of one name. The later of two such entries gets ~1 (~2, ... when
// that is taken too) before its extension, and what lies in a folder so
// renamed goes with it. Names compare regardless of case on every system,
// so that a copy lands on the same paths everywhere.
//
// The boot program is an entry of the disk's root, after the files, so
// that a file keeps its own name before it.
#pragma once

#include <cstdint>

#include "file_system.h"

// The room a landing path needs: the path and a suffix on each name.
constexpr int32_t LANDING_SUFFIX_SIZE = 8;  // "~16384"
constexpr int32_t LANDING_PATH_SIZE = FS_MAX_PATH_SIZE + (FS_MAX_DEPTH + 1) * LANDING_SUFFIX_SIZE;

class LandingNames {
 public:
  // The boot program's index.
  static constexpr int32_t BOOT = -1;

  // Names every file of `volume` and its boot program (when it has one).
  void Assign(const FsVolume& volume);

  // Entry `index`'s path below the disk's folder, '/' between names, in
  // `out`; its length, or -1 when it does not fit in `size` bytes or there
  // is no such entry.
  int32_t Path(int32_t index, char* out, int32_t size) const;

  // Whether entry `index` got a suffix.
  bool Renamed(int32_t index) const;

 private:
  // The entry's own name with its suffix into `out` (LANDING_NAME_SIZE).
  void Name(int32_t index, char* out) const;
  const FsFile* Entry(int32_t index) const;
  int32_t Parent(int32_t index) const;
  // The slot of the table that holds `index`'s landing name, or the empty
  // slot where it would go when no entry of that folder has it yet.
  int32_t Find(int32_t parent, const char* name, uint32_t hash) const;

  static constexpr int32_t LANDING_NAME_SIZE = FS_NAME_SIZE + LANDING_SUFFIX_SIZE;
  // Open addressing, at most half full: a power of two past twice the
  // entries.
  static constexpr int32_t TABLE_SIZE = 1 << 16;
  static_assert(TABLE_SIZE >= 2 * (FS_MAX_FILES + 1), "the table stays half empty");

  const FsVolume* volume_ = nullptr;
  int32_t count_ = 0;  // the volume's files and the boot program
  // The entry in each slot (its index + 1; 0 empty), and the slots taken,
  // which the next Assign empties (a disk of a few files touches a few).
  int32_t slots_[TABLE_SIZE] = {};
  int32_t taken_[FS_MAX_FILES + 1] = {};
  int32_t taken_count_ = 0;
  // Each entry's suffix (0 none), and for the entry that first took a name,
  // the suffix to try first for the next entry of that name.
  int32_t suffix_[FS_MAX_FILES + 1] = {};
  int32_t next_suffix_[FS_MAX_FILES + 1] = {};
};
