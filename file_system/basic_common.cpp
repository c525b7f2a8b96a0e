// The chain walk, the chain read and the content scan of the 8-bit BASICs'
// file systems; see basic_common.h.
#include "basic_common.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t EOF_MARK = 0x1A;  // CP/M's and the BASICs' end of text
constexpr uint8_t UNUSED_ENTRY = 0xFF;
constexpr uint8_t DELETED_ENTRY = 0x00;

// F-BASIC machine-language blocks, as the scan walks them.
constexpr uint8_t BLOCK_DATA = 0x00;
constexpr uint8_t BLOCK_END = 0xFF;
constexpr int32_t BLOCK_HEADER_BYTES = 4;  // u16 BE length or zero, u16 BE address or exec
// block_left changes meaning with the state: in IN_DATA_HEADER and IN_TRAILER it counts header
// bytes collected, in IN_DATA the data bytes still to come. DONE is left only through
// ClearContentScan.
enum BlockState : int32_t {
  EXPECT_MARKER = 0,
  IN_DATA_HEADER = 1,
  IN_TRAILER = 2,
  IN_DATA = 3,
  DONE = 4,
};

// BCD byte to its value, -1 when a digit is not 0..9 or the value not in
// [low, high].
int32_t Bcd(uint8_t byte, int32_t low, int32_t high) {
  // Each nibble is one decimal digit: 0x47 gives 4 * 10 + 7 = 47, while 0x4A gives -1 because its
  // low nibble is 10.
  constexpr int32_t DIGIT_LIMIT = 10;
  const int32_t tens = byte >> 4;
  const int32_t units = byte & 0x0F;
  if (tens >= DIGIT_LIMIT || units >= DIGIT_LIMIT) {
    return -1;
  }
  const int32_t value = tens * DIGIT_LIMIT + units;
  return value >= low && value <= high ? value : -1;
}

// Each array element holds one byte, high byte first: {0x12, 0x34} gives 0x1234.
int32_t Be16(const int32_t* bytes) {
  constexpr int32_t BYTE_BITS = 8;
  return (bytes[0] << BYTE_BITS) | bytes[1];
}

}  // namespace

// The order of the tests decides: the free and reserved values win even if they lie inside the end
// or link range. A value below link_limit is a link by form, and the disk's cluster count then
// tells whether it leads anywhere.
ByteFatValue ClassifyByteFat(const ByteFatRules& rules, const FsLayout& layout, int32_t value) {
  if (value == rules.free_value) {
    return ByteFatValue::FREE;
  }
  if (value == rules.reserved_value) {
    return ByteFatValue::RESERVED;
  }
  if (value >= rules.end_first && value <= rules.end_last) {
    return ByteFatValue::END;
  }
  if (value < rules.link_limit) {
    return value < layout.cluster_count ? ByteFatValue::LINK : ByteFatValue::OUT_OF_RANGE;
  }
  return ByteFatValue::BAD;
}

ByteFatChain::ByteFatChain(const FsVolume& volume, const ByteFatRules& rules, int32_t first)
    : volume_(volume),
      rules_(rules),
      visited_(),
      next_(first),
      previous_(-1),
      done_(false),
      has_fault_(false),
      fault_(MakeFault(FsFaultCode::CHAIN_BAD, -1, -1)) {
  ClearClusterSet(visited_);
}

// Setting done_ makes the fault final: later calls to Next return false without touching the table
// again, so the first fault is the one kept.
void ByteFatChain::Fail(FsFaultCode code, int32_t cluster, int32_t value) {
  done_ = true;
  has_fault_ = true;
  fault_ = MakeFault(code, cluster, value);
}

// Hands out one cluster per call with the number of its sectors in use. The outputs are written
// only when it returns true; after false, has_fault() tells a broken chain from one that ended
// properly.
bool ByteFatChain::Next(int32_t* cluster, int32_t* sectors) {
  if (done_) {
    return false;
  }
  const int32_t at = next_;
  // The smaller of the two counts bounds `at`, so that the reads of volume_.fat[at] below stay
  // inside the entries the volume holds.
  const int32_t count = volume_.layout.cluster_count < volume_.fat_entries
                            ? volume_.layout.cluster_count
                            : volume_.fat_entries;
  if (at < 0 || at >= count) {
    // Named by the entry that holds the link: the previous cluster's, or the
    // directory entry's (-1) for a first cluster out of range.
    Fail(FsFaultCode::CHAIN_OUT_OF_RANGE, previous_, at);
    return false;
  }
  if (at < rules_.first_data_cluster) {
    Fail(FsFaultCode::CHAIN_RESERVED, at, volume_.fat[at]);
    return false;
  }
  // A cluster enters the set once, so a chain that turns back on itself stops here instead of
  // running for ever. The fault names the cluster whose link led back.
  if (!InsertCluster(visited_, at)) {
    Fail(FsFaultCode::CHAIN_LOOP, previous_, at);
    return false;
  }
  const int32_t value = volume_.fat[at];
  switch (ClassifyByteFat(rules_, volume_.layout, value)) {
    case ByteFatValue::FREE:
      Fail(FsFaultCode::CHAIN_FREE, at, value);
      return false;
    case ByteFatValue::RESERVED:
      Fail(FsFaultCode::CHAIN_RESERVED, at, value);
      return false;
    case ByteFatValue::BAD:
      Fail(FsFaultCode::CHAIN_BAD, at, value);
      return false;
    // The end value also carries the length: end_first itself means 1 sector in use, end_first + 2
    // means 3. done_ is set without a fault, so the next call returns false as a normal end.
    case ByteFatValue::END:
      done_ = true;
      *cluster = at;
      *sectors = value - rules_.end_first + 1;
      return true;
    case ByteFatValue::LINK:
    case ByteFatValue::OUT_OF_RANGE:
      // The cluster is the file's whole; where it leads is checked on the
      // next step, so that an out-of-range link names this cluster.
      previous_ = at;
      next_ = value;
      *cluster = at;
      *sectors = volume_.layout.sectors_per_cluster;
      return true;
  }
  return false;
}

// On a fault the total still covers the clusters handed out before it. With 8 sectors per cluster,
// a chain 5 -> 6 where the entry of 6 is free gives 8 and a fault naming cluster 6.
int32_t ChainSectors(const FsVolume& volume, const ByteFatRules& rules, int32_t first,
                     FsFile& entry) {
  ByteFatChain chain(volume, rules, first);
  int32_t total = 0;
  int32_t cluster = 0;
  int32_t sectors = 0;
  while (chain.Next(&cluster, &sectors)) {
    total += sectors;
  }
  if (chain.has_fault()) {
    AddFileFault(entry, chain.fault());
  }
  return total;
}

// A fault in the chain just ends the visits; it is not reported to the caller.
void WalkByteFatChain(const FsVolume& volume, const ByteFatRules& rules, int32_t first,
                      FsClusterVisit visit, void* context) {
  ByteFatChain chain(volume, rules, first);
  int32_t cluster = 0;
  int32_t sectors = 0;
  while (chain.Next(&cluster, &sectors) && visit(context, cluster)) {
  }
}

void ReadByteFatChain(D88File& file, const FsVolume& volume, const ByteFatRules& rules,
                      int32_t first, bool fault_ends_file, FsOutput& out) {
  // Static, so all calls share this one buffer: a second read begun before the first is finished
  // would overwrite its sector.
  static uint8_t sector[FS_MAX_SECTOR_SIZE];
  const FsLayout& layout = volume.layout;
  ByteFatChain chain(volume, rules, first);
  int32_t cluster = 0;
  int32_t sectors = 0;
  bool full = false;  // the limit was reached with a cluster's last sector
  while (!full && chain.Next(&cluster, &sectors)) {
    for (int32_t i = 0; i < sectors; ++i) {
      // At most 160 clusters of 26 sectors: no overflow.
      const int32_t logical = layout.first_data_sector + cluster * layout.sectors_per_cluster + i;
      const FsSectorId id = LogicalSectorId(layout, logical);
      const FsSectorRead how = ReadFsSector(file, id, sector);
      // Nothing of a sector that did not come whole is delivered; the read ends with a fault that
      // tells the cluster, logical sector and ID.
      if (how != FsSectorRead::WHOLE) {
        SetReadFault(out, MakeSectorFault(how, cluster, logical, id));
        return;
      }
      if (!Deliver(out, sector, layout.sector_size)) {
        // A refusal in mid-cluster ends the read at once. At a cluster's last sector the loop is
        // left instead, because only another step of the chain can tell whether the file ends
        // there too.
        if (out.stopped || i + 1 < sectors) {
          return;
        }
        full = true;
        break;
      }
    }
  }
  // This extra step delivers nothing. It either finds a further cluster, or leaves in `chain` the
  // fault or normal end that the test below looks at.
  if (full && chain.Next(&cluster, &sectors)) {
    return;  // the limit falls before the chain's end
  }
  // When the limit was met in full, a fault beyond it matters only if the caller asked for that
  // with fault_ends_file; when bytes are still wanted, it is the reason they are lacking.
  if (chain.has_fault() && (fault_ends_file || out.written < out.limit)) {
    SetReadFault(out, chain.fault());
  }
}

// sector_index_ starts at -1, before the first sector, so nothing is read until Next is called.
DirectoryWalk::DirectoryWalk(D88File& file, FsVolume& volume, int32_t first_sector, int32_t sectors,
                             int32_t entry_bytes)
    : file_(file),
      volume_(volume),
      first_sector_(first_sector),
      sectors_(sectors),
      entry_bytes_(entry_bytes),
      sector_index_(-1),
      entry_(0),
      sector_whole_(false),
      seen_unused_(false),
      sector_() {}

// The pointer returned leads into sector_ and is overwritten once a later call loads another
// sector. *index counts slots, skipped ones included: with 8 entries per sector, entry 3 of sector
// 2 has index 2 * 8 + 3 = 19.
const uint8_t* DirectoryWalk::Next(int32_t* index, bool* after_unused) {
  if (volume_.layout.sector_size != DIRECTORY_SECTOR_BYTES || entry_bytes_ <= 0) {
    return nullptr;
  }
  const int32_t per_sector = DIRECTORY_SECTOR_BYTES / entry_bytes_;
  while (sector_index_ < sectors_) {
    // Moves on when no sector is loaded yet, when its entries are used up, or when it did not come
    // whole. An unreadable sector costs its own entries and a volume fault, but the walk goes on,
    // and later indexes do not shift.
    if (sector_index_ < 0 || entry_ >= per_sector || !sector_whole_) {
      ++sector_index_;
      entry_ = 0;
      if (sector_index_ >= sectors_) {
        break;
      }
      const int32_t logical = first_sector_ + sector_index_;
      const FsSectorId id = LogicalSectorId(volume_.layout, logical);
      const FsSectorRead how = ReadFsSector(file_, id, sector_);
      sector_whole_ = how == FsSectorRead::WHOLE;
      if (!sector_whole_) {
        AddVolumeFault(volume_, MakeSectorFault(how, -1, logical, id));
      }
      continue;
    }
    const int32_t at = entry_++;
    const uint8_t* raw = sector_ + std::ptrdiff_t(at) * entry_bytes_;
    // An unused slot does not end the walk: entries found behind it are still returned, marked
    // through *after_unused.
    if (raw[0] == UNUSED_ENTRY) {
      seen_unused_ = true;
      continue;
    }
    if (raw[0] == DELETED_ENTRY) {
      ++volume_.deleted_count;
      continue;
    }
    // Before any unused slot, an entry of one repeated byte is returned like others, as it could
    // be a real one.
    if (seen_unused_ && IsUniform(raw, entry_bytes_)) {
      continue;  // a formatter's fill past the directory's end, not an entry
    }
    *index = sector_index_ * per_sector + at;
    *after_unused = seen_unused_;
    return raw;
  }
  return nullptr;
}

// The fault carries entry.entry_index, so that field must be set before this call.
void FlagAfterUnused(FsFile& entry, bool after_unused) {
  if (after_unused) {
    AddFileFault(entry, MakeFault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, entry.entry_index));
  }
}

void ClearContentScan(ContentScan& scan) {
  std::memset(&scan, 0, sizeof scan);
  // Offsets and addresses use -1 for "not found", since 0 is a valid value for them.
  scan.first_eof = -1;
  scan.blocks_end = -1;
  scan.first_address = -1;
  scan.exec_address = -1;
  scan.block_state = EXPECT_MARKER;
}

namespace {

// One byte of an F-BASIC machine-language file, at offset `at`.
void ScanBlockByte(ContentScan& scan, uint8_t byte, int64_t at) {
  // Example: 00 00 02 20 00 AA BB FF 00 00 20 00 is a block of 2 bytes at 0x2000, then the
  // trailer. first_address and exec_address become 0x2000, and blocks_end 12, the offset just past
  // the trailer.
  switch (scan.block_state) {
    case EXPECT_MARKER:
      if (byte == BLOCK_DATA) {
        scan.block_state = IN_DATA_HEADER;
      } else if (byte == BLOCK_END) {
        scan.block_state = IN_TRAILER;
      } else {
        scan.blocks_broken = true;
        scan.block_state = DONE;
      }
      scan.block_left = 0;  // counts header bytes until the header is whole
      return;
    case IN_DATA_HEADER:
    case IN_TRAILER:
      scan.block_header[scan.block_left++] = byte;
      if (scan.block_left < BLOCK_HEADER_BYTES) {
        return;
      }
      if (scan.block_state == IN_TRAILER) {
        // FF 00 00 and the exec address.
        scan.blocks_broken = Be16(scan.block_header) != 0;
        if (!scan.blocks_broken) {
          scan.exec_address = Be16(scan.block_header + 2);
          scan.blocks_end = at + 1;
        }
        scan.block_state = DONE;
        return;
      }
      // Later blocks keep the address of the first one.
      if (scan.first_address < 0) {
        scan.first_address = Be16(scan.block_header + 2);
      }
      scan.block_left = Be16(scan.block_header);
      // An empty block goes straight back to the marker. In IN_DATA its count would drop from 0 to
      // -1 and miss the test for zero.
      scan.block_state = scan.block_left > 0 ? IN_DATA : EXPECT_MARKER;
      return;
    case IN_DATA:
      if (--scan.block_left == 0) {
        scan.block_state = EXPECT_MARKER;
      }
      return;
    default:
      return;
  }
}

}  // namespace

// A file may arrive in pieces of any length: the state lives in `scan`, so a block header split
// between two calls is still put together. It returns true throughout, so the scan itself does not
// cut the read short.
bool ScanContent(void* context, const uint8_t* bytes, int32_t length) {
  ContentScan& scan = *static_cast<ContentScan*>(context);
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    const int64_t at = scan.offset + i;
    // Only the first mark is noted and the scan goes on past it, since in binary data the same
    // byte may be ordinary content.
    if (scan.first_eof < 0 && byte == EOF_MARK) {
      scan.first_eof = at;
    }
    if (scan.head_length < int32_t(sizeof scan.head)) {
      scan.head[scan.head_length++] = byte;
    }
    if (scan.block_state != DONE) {
      ScanBlockByte(scan, byte, at);
    }
  }
  scan.offset += length;
  return true;
}

void ScanFsFile(D88File& file, const FsVolume& volume, FsFile& entry, ContentScan& scan) {
  ClearContentScan(scan);
  const FsReadResult result = ReadFsFile(file, volume, entry, entry.size, ScanContent, &scan);
  // Only missing and short sectors are added here; ChainSectors is what puts chain faults on an
  // entry.
  if (result.has_fault && (result.fault.code == FsFaultCode::SECTOR_MISSING ||
                           result.fault.code == FsFaultCode::SECTOR_SHORT)) {
    AddFileFault(entry, result.fault);
  }
}

// A length of 0 or 1 counts as uniform.
bool IsUniform(const uint8_t* bytes, int32_t length) {
  for (int32_t i = 1; i < length; ++i) {
    if (bytes[i] != bytes[0]) {
      return false;
    }
  }
  return true;
}

// Reads five bytes: year, month in the high nibble, day, hour, minute. 85 C0 24 13 05 gives
// 1985-12-24 13:05. A field out of range becomes -1 by itself and the others stand.
FsDate ReadHuDate(const uint8_t* bytes) {
  constexpr int32_t MAX_YEAR = 99;
  constexpr int32_t MAX_MONTH = 12;
  constexpr int32_t MAX_DAY = 31;
  constexpr int32_t MAX_HOUR = 23;
  constexpr int32_t MAX_MINUTE = 59;
  constexpr int32_t CENTURY = 1900;  // Hu-BASIC's two digits are the 1900s
  constexpr int32_t DATE_BYTES = 5;
  // The month is a plain binary nibble, not BCD: 0xC is December, which Bcd would refuse.
  const int32_t month = bytes[1] >> 4;
  FsDate date = {-1, -1, -1, -1, -1, -1};
  // Without this test five zero bytes would come out as the year 1900 at 0:00, with month and day
  // -1.
  if (IsUniform(bytes, DATE_BYTES) && bytes[0] == 0) {
    return date;  // never set: no date
  }
  const int32_t year = Bcd(bytes[0], 0, MAX_YEAR);
  date.year = int16_t(year < 0 ? -1 : CENTURY + year);
  date.month = int8_t(month >= 1 && month <= MAX_MONTH ? month : -1);
  date.day = int8_t(Bcd(bytes[2], 1, MAX_DAY));
  date.hour = int8_t(Bcd(bytes[3], 0, MAX_HOUR));
  date.minute = int8_t(Bcd(bytes[4], 0, MAX_MINUTE));
  date.second = -1;
  return date;
}
