#include "d88_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <limits>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "little_endian.h"

namespace {

constexpr int32_t TRACK_ENTRY_SIZE = 4;
// For IdMatches; D88File's own functions find the header field names in
// the class.
constexpr int32_t ID_C = D88File::ID_C;
constexpr int32_t ID_H = D88File::ID_H;
constexpr int32_t ID_R = D88File::ID_R;
constexpr int32_t ID_N = D88File::ID_N;

// Until SetSectorRange says otherwise, runs step through R 1..16, the
// numbering of a 16-sector track.
constexpr int32_t DEFAULT_FIRST_SECTOR = 1;
constexpr int32_t DEFAULT_LAST_SECTOR = 16;

// Record data up to this length (sectors of 128 to 2048 bytes) is skipped by
// reading it through the stream's buffer; longer data by a seek.
constexpr int32_t SKIP_BY_READING_LIMIT = 2048;

// Seeks to `position` from the file's start with the 64-bit calls: Windows'
// long, which fseek takes, has 32 bits, and disks and bytes past 2 GiB would
// be out of its reach.
bool SeekFrom0(FILE* file, int64_t position) {
  if (position < 0) {
    return false;
  }
#if defined(_WIN32)
  return _fseeki64(file, position, SEEK_SET) == 0;
#else
  if (uint64_t(position) > uint64_t(std::numeric_limits<off_t>::max())) {
    return false;
  }
  return fseeko(file, off_t(position), SEEK_SET) == 0;
#endif
}

bool IdMatches(const uint8_t* header, int32_t c, int32_t h, int32_t r, int32_t n) {
  return header[ID_C] == c && header[ID_H] == h && header[ID_R] == r && header[ID_N] == n;
}

// Opens `path` for binary reading if it is a regular file, else gives null.
// An ordinary open of a FIFO waits until a writer comes, for ever if none
// does, so the open does not wait; the type is then read from the opened
// file itself, so that whatever stands at the path at that moment is judged,
// not what a caller's earlier check saw there.
FILE* OpenRegularFile(const char* path) {
#if defined(_WIN32)
  // Windows keeps no FIFO in the file system, and opening a file never waits.
  FILE* file = std::fopen(path, "rb");
  struct _stat64 info = {};
  if (file != nullptr &&
      (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)) {
    (void)std::fclose(file);  // opened for reading only: nothing to lose
    return nullptr;
  }
  return file;
#else
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info = {};
  // Reads of a regular file never wait: the flag only served the open.
  const int flags = fcntl(fd, F_GETFL);
  FILE* file = nullptr;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 &&
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    file = fdopen(fd, "rb");
  }
  if (file == nullptr) {
    (void)close(fd);
  }
  return file;
#endif
}

}  // namespace

D88File::D88File() noexcept
    : file_(nullptr),
      current_disk_(-1),
      disk_count_(0),
      first_sector_(DEFAULT_FIRST_SECTOR),
      last_sector_(DEFAULT_LAST_SECTOR),
      disk_offsets_(),
      disk_size_(0),
      disk_base_(-1),
      track_table_(),
      media_type_(-1),
      name_() {}

D88File::~D88File() {
  Close();
}

void D88File::CloseStream() {
  if (file_ != nullptr) {
    // A stream opened for reading has nothing to flush: its close loses no data.
    (void)std::fclose(file_);
    file_ = nullptr;
  }
}

void D88File::Close() {
  CloseStream();
  disk_count_ = 0;
  current_disk_ = -1;
  media_type_ = -1;
}

bool D88File::Open(const char* path) {
  if (path == nullptr) {
    Close();
    return true;
  }
  // Only the stream goes: the disk count and the selection stay as they are
  // until a new scan replaces the count.
  CloseStream();
  file_ = OpenRegularFile(path);
  if (file_ == nullptr) {
    return false;
  }
  // Without the buffer the stream keeps its own: slower, but the same bytes.
  (void)std::setvbuf(file_, stream_buffer_, _IOFBF, sizeof(stream_buffer_));
  if (!ScanDisks()) {
    CloseStream();
    return false;
  }
  return true;
}

bool D88File::ScanDisks() {
  int32_t count = 0;
  int32_t offset = 0;
  while (count < MAX_DISKS) {
    uint8_t header[DISK_HEADER_SIZE];
    if (std::fseek(file_, offset, SEEK_SET) != 0) {
      // A stream that cannot seek at all (a pipe) is no image: read as one,
      // it would pass for an empty file.
      if (count == 0) {
        return false;
      }
      break;
    }
    disk_offsets_[count] = offset;
    if (std::fread(header, 1, DISK_HEADER_SIZE, file_) < size_t(DISK_HEADER_SIZE)) {
      // End of file ends the scan; a file that cannot be read at all (a
      // directory, say) is no image.
      if (count == 0 && std::ferror(file_) != 0) {
        return false;
      }
      break;
    }
    count += 1;
    // A size of 0 finds the same header again at every further step. One
    // that would step before the file or past the int32 range ends the scan
    // after this disk.
    const int64_t next = int64_t(offset) + ReadLe32(header + DISK_SIZE_OFFSET);
    if (next < 0 || next > INT32_MAX) {
      break;
    }
    offset = int32_t(next);
  }
  disk_count_ = count;
  return true;
}

bool D88File::SelectDisk(int32_t index) {
  if (file_ == nullptr) {
    return false;
  }
  disk_base_ = -1;
  current_disk_ = -1;
  media_type_ = -1;
  disk_size_ = 0;
  std::memset(name_, 0, sizeof(name_));
  if (index < 0 || index >= disk_count_) {
    return false;
  }

  uint8_t header[DISK_HEADER_SIZE];
  if (std::fseek(file_, disk_offsets_[index], SEEK_SET) != 0 ||
      std::fread(header, 1, DISK_HEADER_SIZE, file_) < size_t(DISK_HEADER_SIZE)) {
    // The header was there when the file was opened; a read error now
    // leaves no disk selected rather than a half-loaded one.
    return false;
  }
  for (int32_t i = 0; i < MAX_TRACKS; ++i) {
    const int32_t entry = TRACK_TABLE_OFFSET + TRACK_ENTRY_SIZE * i;
    track_table_[i] = ReadLe32(header + entry);
  }
  for (int32_t i = 0; i < DISK_NAME_SIZE && header[i] != 0; ++i) {
    name_[i] = char(header[i]);
  }
  disk_base_ = disk_offsets_[index];
  disk_size_ = ReadLe32(header + DISK_SIZE_OFFSET);
  media_type_ = header[MEDIA_TYPE_OFFSET];
  current_disk_ = index;
  return true;
}

void D88File::SetSectorRange(int32_t first, int32_t last) {
  first_sector_ = first;
  last_sector_ = last;
}

bool D88File::SeekTrack(int32_t track) {
  if (file_ == nullptr || track < 0 || track >= MAX_TRACKS) {
    return false;
  }
  // 0 marks an absent track. A negative offset (top bit set) would land
  // before the disk; one past the disk size lies outside it.
  const int32_t offset = track_table_[track];
  if (offset <= 0 || offset > disk_size_) {
    return false;
  }
  const int64_t position = int64_t(disk_base_) + offset;
  return SeekFrom0(file_, position);
}

bool D88File::ReadRecordHeader(uint8_t* header) {
  // A header cut short by the end of the file ends the walk.
  return std::fread(header, 1, SECTOR_HEADER_SIZE, file_) == size_t(SECTOR_HEADER_SIZE);
}

bool D88File::NextRecord(int32_t length, uint8_t* header) {
  // Every fseek costs a system call, even inside the stream's buffer, so
  // short data is read through together with the next header: one fread a
  // record.
  if (length > SKIP_BY_READING_LIMIT) {
    return std::fseek(file_, length, SEEK_CUR) == 0 && ReadRecordHeader(header);
  }
  uint8_t scratch[SKIP_BY_READING_LIMIT + SECTOR_HEADER_SIZE];
  const size_t want = size_t(length) + SECTOR_HEADER_SIZE;
  if (std::fread(scratch, 1, want, file_) != want) {
    return false;
  }
  std::memcpy(header, scratch + length, SECTOR_HEADER_SIZE);
  return true;
}

int32_t D88File::ReadSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                            uint8_t* buffer, int32_t length) {
  uint8_t header[SECTOR_HEADER_SIZE];
  if (buffer == nullptr || length <= 0 || !SeekTrack(track) || !ReadRecordHeader(header)) {
    return 0;
  }
  for (int32_t i = 0, walked = 0;; ++i) {
    const int32_t count = ReadLe16(header + RECORD_COUNT_OFFSET);
    if (count == 0) {
      return 0;
    }
    const int32_t data_length = ReadLe16(header + DATA_LENGTH_OFFSET);
    if (IdMatches(header, c, h, r, n)) {
      // Count only the bytes that arrived: the file may end inside the data.
      const int32_t size = data_length < length ? data_length : length;
      return int32_t(std::fread(buffer, 1, size_t(size), file_));
    }
    walked += SECTOR_HEADER_SIZE + data_length;
    if (i == count - 1 || walked >= MAX_TRACK_WALK_BYTES || !NextRecord(data_length, header)) {
      return 0;
    }
  }
}

int32_t D88File::ReadSectors(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                             uint8_t* buffer, int32_t length) {
  // Past MAX_SIZE_CODE, 128 << n is no positive int32.
  if (buffer == nullptr || n < 0 || n > MAX_SIZE_CODE) {
    return 0;
  }
  const int32_t sector_bytes = SECTOR_LENGTH_BASE << n;
  int32_t total = 0;
  while (total < length) {
    const int32_t chunk = length - total < sector_bytes ? length - total : sector_bytes;
    if (ReadSector(track, c, h, r, n, buffer + total, chunk) < chunk) {
      return total;
    }
    total += chunk;
    // A sector was found, so c, h and r are ID bytes (0..255) and track is at
    // most 163: none of the steps below can overflow.
    if (r == last_sector_) {
      track += 1;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        c += 1;
      }
      r = first_sector_;
    } else {
      r += 1;
    }
  }
  return total;
}

int32_t D88File::ReadSectorIds(int32_t track, uint8_t* buffer, int32_t length) {
  uint8_t header[SECTOR_HEADER_SIZE];
  if (buffer == nullptr || length < ID_SIZE || !SeekTrack(track) || !ReadRecordHeader(header)) {
    return 0;
  }
  int32_t stored = 0;
  for (int32_t i = 0, walked = 0;; ++i) {
    // Unlike a lookup, the listing shows a record whose count is 0 and goes
    // on past it.
    std::memcpy(buffer + stored, header, ID_SIZE);
    stored += ID_SIZE;
    const int32_t count = ReadLe16(header + RECORD_COUNT_OFFSET);
    const int32_t data_length = ReadLe16(header + DATA_LENGTH_OFFSET);
    walked += SECTOR_HEADER_SIZE + data_length;
    if (i == count - 1 || length - stored < ID_SIZE || walked >= MAX_TRACK_WALK_BYTES ||
        !NextRecord(data_length, header)) {
      return stored;
    }
  }
}

int32_t D88File::ReadSectorRecords(int32_t track, D88Record* records, int32_t capacity,
                                   D88WalkEnd* end) {
  D88WalkEnd ended = D88WalkEnd::NO_TRACK;
  int32_t stored = 0;
  uint8_t header[SECTOR_HEADER_SIZE];
  // A null array has room for no record, like one of capacity 0.
  if (records == nullptr || capacity <= 0) {
    ended = D88WalkEnd::FULL;
  } else if (SeekTrack(track)) {
    // The same walk as ReadSectorIds: a count of 0 does not end it.
    int64_t offset = int64_t(disk_base_) + track_table_[track];
    bool more = ReadRecordHeader(header);
    ended = D88WalkEnd::CUT;
    for (int32_t i = 0, walked = 0; more; ++i) {
      D88Record& record = records[stored];
      record.c = header[ID_C];
      record.h = header[ID_H];
      record.r = header[ID_R];
      record.n = header[ID_N];
      record.count = ReadLe16(header + RECORD_COUNT_OFFSET);
      record.density = header[DENSITY_OFFSET];
      record.deleted = header[DELETED_OFFSET];
      record.status = header[STATUS_OFFSET];
      std::memcpy(record.reserved, header + RESERVED_OFFSET, sizeof(record.reserved));
      record.length = ReadLe16(header + DATA_LENGTH_OFFSET);
      record.offset = offset;
      stored += 1;
      const int32_t record_bytes = SECTOR_HEADER_SIZE + record.length;
      walked += record_bytes;
      offset += record_bytes;
      if (i == int32_t(record.count) - 1) {
        ended = D88WalkEnd::COUNT;
      } else if (walked >= MAX_TRACK_WALK_BYTES) {
        ended = D88WalkEnd::BOUND;
      } else if (stored == capacity) {
        ended = D88WalkEnd::FULL;
      } else {
        more = NextRecord(record.length, header);
        continue;
      }
      break;
    }
  }
  if (end != nullptr) {
    *end = ended;
  }
  return stored;
}

int32_t D88File::GetDiskOffset(int32_t index) const {
  return index >= 0 && index < disk_count_ ? disk_offsets_[index] : -1;
}

int32_t D88File::GetTrackOffset(int32_t track) const {
  return current_disk_ >= 0 && track >= 0 && track < MAX_TRACKS ? track_table_[track] : 0;
}

int32_t D88File::ReadWriteProtect() {
  if (file_ == nullptr || current_disk_ < 0) {
    return -1;
  }
  const int64_t position = int64_t(disk_base_) + WRITE_PROTECT_OFFSET;
  uint8_t byte = 0;
  if (!SeekFrom0(file_, position) || std::fread(&byte, 1, 1, file_) != 1) {
    return -1;
  }
  return byte;
}

int64_t D88File::ReadFileSize() {
  if (file_ == nullptr) {
    return -1;
  }
  // The 64-bit calls: Windows' long, which fseek and ftell take, has 32 bits,
  // and a file past 2 GiB would have no size there.
#if defined(_WIN32)
  const int64_t size = _fseeki64(file_, 0, SEEK_END) == 0 ? int64_t(_ftelli64(file_)) : -1;
#else
  const int64_t size = fseeko(file_, 0, SEEK_END) == 0 ? int64_t(ftello(file_)) : -1;
#endif
  return size < 0 ? -1 : size;
}

int32_t D88File::ReadBytes(int64_t offset, uint8_t* buffer, int32_t length) {
  if (file_ == nullptr || buffer == nullptr || length <= 0 || !SeekFrom0(file_, offset)) {
    return 0;
  }
  return int32_t(std::fread(buffer, 1, size_t(length), file_));
}
