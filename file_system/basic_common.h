// What the file systems of the 8-bit BASICs share (nec_fat8.cpp,
// hu_basic.cpp, f_basic.cpp, x1_ipl.cpp): a walk over a chain in a FAT of
// one byte a cluster, the read of a chain, a directory walk, a scan of a
// file's bytes for where its content ends, and the Hu-BASIC date.
//
// In each of these file systems a cluster is a run of whole sectors, cluster
// c starting at logical sector first_data_sector + c * sectors_per_cluster,
// and the FAT value of a file's last cluster says how many of its sectors
// the file uses. The walk visits each cluster once, so a chain ends after at
// most cluster_count steps whatever the FAT holds.
#pragma once

#include <cstdint>

#include "d88_file.h"
#include "file_system.h"
#include "file_system_parts.h"

// How one file system's FAT values read. Checked in this order: free,
// reserved, end, link; anything else is bad.
struct ByteFatRules {
  int32_t free_value;
  int32_t reserved_value;      // -1 when the file system has none
  int32_t end_first;           // the end values: end_first uses 1 sector,
  int32_t end_last;            // end_last sectors_per_cluster
  int32_t link_limit;          // a value below it is a link by its form...
  int32_t first_data_cluster;  // ...into a cluster this or later; below is the system's
};

// The kinds of FAT value, as a disk's detection counts them.
enum class ByteFatValue : int32_t {
  FREE,
  RESERVED,
  END,
  LINK,          // to a cluster below the cluster count
  OUT_OF_RANGE,  // a link at or past the cluster count
  BAD,
};

ByteFatValue ClassifyByteFat(const ByteFatRules& rules, const FsLayout& layout, int32_t value);

// A file's chain from `first` over the volume's FAT, cluster by cluster.
class ByteFatChain {
 public:
  ByteFatChain(const FsVolume& volume, const ByteFatRules& rules, int32_t first);

  // The next cluster of the chain and how many of its sectors the file
  // uses; false when the chain has ended, with has_fault() telling whether
  // it ended at a fault rather than at an end value.
  bool Next(int32_t* cluster, int32_t* sectors);
  bool has_fault() const { return has_fault_; }
  const FsFault& fault() const { return fault_; }

 private:
  void Fail(FsFaultCode code, int32_t cluster, int32_t value);

  const FsVolume& volume_;
  const ByteFatRules& rules_;
  FsClusterSet visited_;
  int32_t next_;
  int32_t previous_;  // the cluster whose FAT entry holds next_; -1 for the first
  bool done_;
  bool has_fault_;
  FsFault fault_;
};

// The chain's size in sectors; its fault, when it ends at one, is added to
// `entry`.
int32_t ChainSectors(const FsVolume& volume, const ByteFatRules& rules, int32_t first,
                     FsFile& entry);

// Hands the chain's clusters from `first` to `visit`, as ByteFatChain
// gives them.
void WalkByteFatChain(const FsVolume& volume, const ByteFatRules& rules, int32_t first,
                      FsClusterVisit visit, void* context);

// Reads the chain from `first`, sector by sector, into `out`, as far as its
// limit. A missing or short sector ends the read with its fault; so does the
// chain's own fault, once every byte before it has been handed on and
// `fault_ends_file` says that the file's bytes would have gone on past it.
void ReadByteFatChain(D88File& file, const FsVolume& volume, const ByteFatRules& rules,
                      int32_t first, bool fault_ends_file, FsOutput& out);

// The directories of NEC FAT8, Hu-BASIC and F-BASIC: a run of logical
// sectors of fixed-size entries whose first byte is 0xFF in an entry never
// used and 0x00 in a deleted one.
class DirectoryWalk {
 public:
  // Every directory here is of 256-byte sectors.
  static constexpr int32_t DIRECTORY_SECTOR_BYTES = 256;

  DirectoryWalk(D88File& file, FsVolume& volume, int32_t first_sector, int32_t sectors,
                int32_t entry_bytes);

  // The next entry in use, with its place in the directory and whether an
  // unused entry came before it; null at the end. Deleted entries are
  // counted in the volume's deleted_count; after the first unused entry,
  // one whose bytes are all one value is a formatter's fill and skipped. A
  // directory sector that does not read whole is a volume fault, and its
  // entries are lost, not the rest.
  const uint8_t* Next(int32_t* index, bool* after_unused);

 private:
  D88File& file_;
  FsVolume& volume_;
  int32_t first_sector_;
  int32_t sectors_;
  int32_t entry_bytes_;
  int32_t sector_index_;  // the sector in sector_, -1 before the first
  int32_t entry_;         // the next entry of that sector
  bool sector_whole_;
  bool seen_unused_;
  uint8_t sector_[DIRECTORY_SECTOR_BYTES];
};

// A listed entry after the directory's first unused one is flagged.
void FlagAfterUnused(FsFile& entry, bool after_unused);

// What a pass over a file's bytes finds out about where its content ends.
struct ContentScan {
  int64_t offset;     // bytes seen
  int64_t first_eof;  // offset of the first 0x1A; -1 when none
  uint8_t head[4];    // the first bytes (an N88 machine-language header)
  int32_t head_length;
  // F-BASIC machine language: blocks of 00, u16 BE length, u16 BE address,
  // data; closed by FF 00 00 and the u16 BE exec address.
  int32_t block_state;  // where in a block header or the trailer the scan is
  int32_t block_header[4];
  int64_t block_left;     // data bytes of the current block still to come
  int64_t blocks_end;     // offset just past the trailer; -1 until it is seen
  bool blocks_broken;     // a block marker other than 00 or FF
  int32_t first_address;  // the first block's address; -1 when none
  int32_t exec_address;   // the trailer's; -1 when none
};

void ClearContentScan(ContentScan& scan);

// An FsWriteFunction over a ContentScan: never stops the read.
bool ScanContent(void* context, const uint8_t* bytes, int32_t length);

// Reads `entry` with the file system's own Read...() into a ContentScan,
// as far as its size, and adds the read's sector fault, if any, to the
// entry: what listing learns from a file's bytes.
void ScanFsFile(D88File& file, const FsVolume& volume, FsFile& entry, ContentScan& scan);

// Whether every one of `length` bytes is the first one: a blank sector.
bool IsUniform(const uint8_t* bytes, int32_t length);

// The Hu-BASIC date (also the X1 IPL record's): BCD year (19xx), month << 4
// | weekday, BCD day, BCD hour, BCD minute. A field out of its range is -1,
// and five zero bytes are no date at all.
FsDate ReadHuDate(const uint8_t* bytes);
