// Read access to D88 floppy-disk image files.
//
// A D88 file is a sequence of disk images laid end to end. All multi-byte
// fields are little-endian.
//
// Disk header, 0x2B0 bytes:
//   0x00  16  disk name, text padded with NUL bytes
//   0x10  10  (reserved)
//   0x1A   1  write protect: 0x00 off, 0x10 on
//   0x1B   1  media type: 0x00 2D, 0x10 2DD, 0x20 2HD, 0x30 1D, 0x40 1DD
//   0x1C   4  disk size: bytes from this header to the next disk's header
//   0x20 656  track table: 164 x int32 offsets of each track's first sector
//             record, counted from this header; 0 = track absent
//
// A track is a run of sector records, one straight after another. Record:
//   0x00   1  C, cylinder as recorded in the sector ID
//   0x01   1  H, head as recorded in the ID
//   0x02   1  R, sector number as recorded in the ID
//   0x03   1  N, size code (nominal data length 128 << N)
//   0x04   2  number of sector records in this track
//   0x06   1  density: 0x00 double (MFM), 0x40 single (FM)
//   0x07   1  deleted-data mark: 0x00 normal, 0x10 deleted
//   0x08   1  FDC status of the read that made the image: 0x00 no error
//   0x09   5  (reserved)
//   0x0E   2  length of the data that follows this header
//   0x10   -  the sector's data
//
// Sectors are found by their ID bytes, never by position: a track may hold
// its sectors in any order and numbering, and C and H need not match the
// track's place in the table.
#pragma once

#include <cstdint>
#include <cstdio>

// The shared library exports the public member functions of D88File that
// are defined out of line, each marked D88FILE_API, and nothing else: the
// private helpers stay inside it, so that they can change without touching
// the library's ABI. Windows builds are static only, so they need no
// dllexport.
#if defined(_WIN32)
#define D88FILE_API
#else
#define D88FILE_API __attribute__((visibility("default")))
#endif

// One sector record's 16-byte header as the image stores it, and where it
// stands in the file.
struct D88Record {
  uint8_t c;
  uint8_t h;
  uint8_t r;
  uint8_t n;
  uint16_t count;  // the track's record count, as this record states it
  uint8_t density;
  uint8_t deleted;
  uint8_t status;
  static constexpr int32_t RESERVED_SIZE = 5;
  uint8_t reserved[RESERVED_SIZE];
  uint16_t length;  // data bytes after the header
  int64_t offset;   // file offset of the header
};

// Why a record listing ended.
enum class D88WalkEnd : int32_t {
  NO_TRACK,  // no stream, a track index outside 0..163, or an offset no read finds
  COUNT,     // the record whose position is its own count less one
  BOUND,     // the next record would start MAX_TRACK_WALK_BYTES or more into the track
  FULL,      // the caller's array is full
  CUT,       // the file ends inside a header or the data to skip before the next one
};

class D88File {
 public:
  static constexpr int32_t MAX_DISKS = 64;
  static constexpr int32_t MAX_TRACKS = 164;
  static constexpr int32_t DISK_HEADER_SIZE = 0x2B0;
  static constexpr int32_t SECTOR_HEADER_SIZE = 16;
  static constexpr int32_t DISK_NAME_SIZE = 16;
  static constexpr int32_t WRITE_PROTECT_OFFSET = 0x1A;
  static constexpr int32_t MEDIA_TYPE_OFFSET = 0x1B;
  static constexpr int32_t DISK_SIZE_OFFSET = 0x1C;
  static constexpr int32_t TRACK_TABLE_OFFSET = 0x20;
  // Sector record header fields.
  static constexpr int32_t ID_C = 0;
  static constexpr int32_t ID_H = 1;
  static constexpr int32_t ID_R = 2;
  static constexpr int32_t ID_N = 3;
  static constexpr int32_t ID_SIZE = 4;
  static constexpr int32_t RECORD_COUNT_OFFSET = 4;
  static constexpr int32_t DENSITY_OFFSET = 6;
  static constexpr int32_t DELETED_OFFSET = 7;
  static constexpr int32_t STATUS_OFFSET = 8;
  static constexpr int32_t RESERVED_OFFSET = 9;
  static constexpr int32_t RESERVED_SIZE = D88Record::RESERVED_SIZE;
  static constexpr int32_t DATA_LENGTH_OFFSET = 14;
  // The nominal data length of size code N is SECTOR_LENGTH_BASE << N, an
  // int32 only up to MAX_SIZE_CODE.
  static constexpr int32_t SECTOR_LENGTH_BASE = 128;
  static constexpr int32_t MAX_SIZE_CODE = 23;
  // A walk over a track's records looks at no record that starts this many
  // bytes or more past the track's start. Real tracks hold a few KiB; the
  // bound keeps records whose counts never end the walk from dragging every
  // lookup through the rest of the file.
  static constexpr int32_t MAX_TRACK_WALK_BYTES = 0x100000;
  // The stream's buffer, kept in the object. Every lookup seeks back to its
  // track's start; 64 KiB holds about fifteen ordinary tracks, so that seek
  // mostly lands inside the buffer and costs no read. A larger buffer saves
  // little more there, and every seek outside it refills all of it (the disk
  // scan makes one such seek for each disk).
  static constexpr int32_t STREAM_BUFFER_SIZE = 65536;

  // Touches no file; noexcept, so that a reader can be a static object.
  D88FILE_API D88File() noexcept;
  D88FILE_API ~D88File();

  // The reader owns its stream, so it cannot be copied.
  D88File(const D88File&) = delete;
  D88File& operator=(const D88File&) = delete;

  // Opens `path` for binary reading and finds the disks in it. A null path
  // closes the reader: no stream, no disks, no disk selected. With a path,
  // only an open stream is closed first; an earlier selection stays as it
  // was, and a successful open replaces the disk count. Returns false when
  // the file cannot be opened, read or seeked at all (a directory, a pipe):
  // the reader then holds no stream, and its disk count and selection are
  // left as they were.
  D88FILE_API bool Open(const char* path);

  int32_t GetDiskCount() const { return disk_count_; }

  // Selects disk `index` (0-based). A bad index leaves no disk selected.
  D88FILE_API bool SelectDisk(int32_t index);

  int32_t GetCurrentDisk() const { return current_disk_; }
  const char* GetDiskName() const { return name_; }
  int32_t GetMediaType() const { return media_type_; }

  // Sector numbers that ReadSectors steps through on each track; it wraps
  // from `last` back to `first`.
  D88FILE_API void SetSectorRange(int32_t first, int32_t last);

  // Finds the sector with ID (c, h, r, n) on `track` of the selected disk
  // and copies at most `length` bytes of its data into `buffer`. Returns the
  // number of bytes delivered, 0 when the sector cannot be found or reached.
  D88FILE_API int32_t ReadSector(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                                 uint8_t* buffer, int32_t length);

  // Reads consecutive sectors of size code `n` from (track, c, h, r) on,
  // moving to the next head or cylinder after the last sector number. A
  // sector counts only when it delivers its whole share; returns the bytes
  // counted.
  D88FILE_API int32_t ReadSectors(int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                                  uint8_t* buffer, int32_t length);

  // Lists the IDs of the records on `track` in file order, 4 bytes each
  // (C, H, R, N), as many as fit in `length`. Returns the bytes stored.
  D88FILE_API int32_t ReadSectorIds(int32_t track, uint8_t* buffer, int32_t length);

  // Lists the records on `track` as ReadSectorIds does, walking the same
  // records under the same bounds, but each with its whole header and its
  // header's file offset: at most `capacity` of them. Returns the number
  // stored; `end`, when not null, says why the listing ended (where two
  // reasons hold at once, the first of COUNT, BOUND, FULL).
  D88FILE_API int32_t ReadSectorRecords(int32_t track, D88Record* records, int32_t capacity,
                                        D88WalkEnd* end);

  // File offset of disk `index`'s header as the scan found it; -1 for an
  // index outside 0..disk count - 1.
  D88FILE_API int32_t GetDiskOffset(int32_t index) const;

  // The selected disk's size field (0 when none) and track table entry for
  // `track` (0 when none or outside 0..163), as stored. A failed SelectDisk
  // or Open(nullptr) leaves the last table in the object, unused: these
  // calls do not show it.
  int32_t GetDiskSize() const { return current_disk_ >= 0 ? disk_size_ : 0; }
  D88FILE_API int32_t GetTrackOffset(int32_t track) const;

  // The selected disk's write-protect byte, read from its header: 0..255,
  // -1 when no disk is selected or the byte cannot be read.
  D88FILE_API int32_t ReadWriteProtect();

  // The size of the open file in bytes; -1 without a stream or when it
  // cannot be told.
  D88FILE_API int64_t ReadFileSize();

  // Copies up to `length` bytes of the open file, from file offset `offset`
  // on, into `buffer`, as stored: the raw bytes, whatever they mean. Returns
  // the number copied, fewer where the file ends; 0 without a stream, for a
  // negative `length` or an offset the stream cannot seek to. The selection
  // stays as it is.
  D88FILE_API int32_t ReadBytes(int64_t offset, uint8_t* buffer, int32_t length);

 private:
  void Close();
  void CloseStream();
  bool ScanDisks();
  bool SeekTrack(int32_t track);
  bool ReadRecordHeader(uint8_t* header);
  bool NextRecord(int32_t length, uint8_t* header);

  FILE* file_;
  int32_t current_disk_;
  int32_t disk_count_;
  int32_t first_sector_;
  int32_t last_sector_;
  int32_t disk_offsets_[MAX_DISKS];
  int32_t disk_size_;
  int32_t disk_base_;
  int32_t track_table_[MAX_TRACKS];
  int32_t media_type_;
  char name_[DISK_NAME_SIZE + 1];
  char stream_buffer_[STREAM_BUFFER_SIZE];
};
