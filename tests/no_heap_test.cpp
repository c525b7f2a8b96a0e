// Once an image is open, the reader's operations allocate nothing: every
// table and buffer lives in the object. The C library's allocator is
// replaced in this binary so that each allocation is counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basic_fs_images.h"
#include "d88_file.h"
#include "d88_image_writer.h"
#include "d88_writer.h"
#include "disk_convert.h"
#include "file_system.h"
#include "format_disks.h"
#include "fs_image.h"
#include "fs_images.h"
#include "fs_write.h"
#include "hfe_format.h"
#include "tool_run.h"

extern "C" {
// glibc's own allocator entry points, which the replacements below hand on to.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t nmemb, size_t size);
void* __libc_realloc(void* ptr, size_t size);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {
// Starts as a constant, so malloc calls made before main find it false. The tests raise it around
// the measured calls alone, which keeps the allocations of fixtures, strings and gtest's own work
// out of the count.
bool counting = false;
// Set to 0 by a test when it starts measuring and left as it is when counting stops, so that the
// total can be checked afterwards.
int allocations = 0;
}  // namespace

// A definition in the executable takes the place of the C library's, also for calls out of shared
// libraries, so operator new, which gets its memory from malloc, is counted too. free needs no
// replacement, since the memory still comes from glibc's own allocator.
void* malloc(size_t size) {
  allocations += counting ? 1 : 0;
  return __libc_malloc(size);
}
// Parameters named as the C library's declarations name them.
void* calloc(size_t nmemb, size_t size) {
  // Counted apart from malloc, because __libc_calloc does not come back through the replacement
  // above.
  allocations += counting ? 1 : 0;
  return __libc_calloc(nmemb, size);
}
void* realloc(void* ptr, size_t size) {
  // A resize counts even when the block shrinks or stays in place: the tests ask for no call at
  // all, not for no growth.
  allocations += counting ? 1 : 0;
  return __libc_realloc(ptr, size);
}
}

namespace {

TEST(NoHeap, ReaderOperationsAllocateNothing) {
  d88test::Disk first = d88test::ClusterDisk();
  d88test::Disk second = d88test::ClusterDisk();
  second.name = "SECOND";
  d88test::TempDir dir;
  const std::string path = dir.File("image.d88");
  ASSERT_TRUE(d88test::WriteFile(path, d88test::BuildImage({first, second})));

  D88File reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  // Room for one whole track, 16 x 256 = 4096 bytes, the largest read below.
  static uint8_t buffer[16 * 256];
  int32_t delivered = 0;
  counting = true;
  allocations = 0;
  // The image holds disks 0 and 1, so -1 and 2 are selections out of range. The total expected
  // below has no share for them, so reads after a refused selection must add nothing.
  for (int32_t disk = -1; disk <= 2; ++disk) {
    reader.SelectDisk(disk);
    // ClusterDisk fills track indices 0 to 59 only; the indices above them exercise reads of
    // absent tracks.
    for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
      // C and H follow from the index: track 37 has C 18, H 1. R 16 is the last sector of the
      // track.
      delivered += reader.ReadSector(track, track >> 1, track & 1, 16, 1, buffer, 256);
      delivered += reader.ReadSectors(track, track >> 1, track & 1, 1, 1, buffer, sizeof(buffer));
      // 64 bytes hold the track's 16 sector IDs of four bytes, C, H, R and N.
      delivered += reader.ReadSectorIds(track, buffer, 64);
    }
  }
  // Counting ends before the checks, as gtest may allocate while it reports a failure.
  counting = false;
  EXPECT_EQ(allocations, 0);
  // Each track gives 256 + 4096 + 64 = 4416 bytes, and two disks of 60 tracks make 529,920.
  // Without this check, reads that all failed at once would pass as free of allocations.
  EXPECT_EQ(delivered, 2 * 60 * (256 + 16 * 256 + 64)) << "the reads did their work";

  // The counter does see an allocation where there is one.
  counting = true;
  // fopen allocates its FILE object. Had the replacements not taken effect in this binary, the
  // counter would stay at 0 and the zero checks in these tests would prove nothing.
  FILE* file = std::fopen(path.c_str(), "rb");
  counting = false;
  ASSERT_NE(file, nullptr);
  (void)std::fclose(file);
  EXPECT_GT(allocations, 0);
}

// The file-system layer too: detecting, listing and reading every file of
// a FAT12 volume with subdirectories allocate nothing.
bool CountBytes(void* context, const uint8_t* /*bytes*/, int32_t length) {
  *static_cast<int64_t*>(context) += length;
  return true;
}

TEST(NoHeap, FileSystemOperationsAllocateNothing) {
  d88test::Fat12Volume v(d88test::Geometry360K());
  v.WriteBootSector();
  v.WriteChain({2, 3}, d88test::Pattern(1, 1500));
  v.PutEntry({}, 0, d88test::DirEntry("README", "TXT", 0x20, 2, 1500));
  // With no content, only the FAT entry is written, as the end of a chain. The cluster keeps its
  // zeros, which read as unused directory entries.
  v.WriteChain({4}, {});
  v.PutEntry({}, 1, d88test::DirEntry("GAMES", "", 0x10, 4, 0));
  v.WriteChain({5, 6}, d88test::Pattern(2, 2000));
  // Goes into slot 0 of cluster 4, the GAMES folder. The name has bytes above 0x7F, so that
  // listing it and formatting its path go beyond plain ASCII.
  v.PutEntry({4}, 0, d88test::DirEntry("\x83\x51\x81\x5B", "EXE", 0x20, 5, 2000));
  d88test::TempDir dir;
  const std::string path = dir.File("fat12.d88");
  ASSERT_TRUE(d88test::WriteFile(path, d88test::BuildImage({v.ToDisk()})));
  D88File reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  ASSERT_TRUE(reader.SelectDisk(0));
  static FsVolume volume;
  static char file_path[FS_MAX_PATH_SIZE];
  int64_t bytes = 0;
  counting = true;
  allocations = 0;
  const FsKind kind = DetectFileSystem(reader, volume);
  ListFileSystem(reader, volume);
  for (int32_t i = 0; i < volume.file_count; ++i) {
    (void)ReadFsFile(reader, volume, volume.files[i], -1, CountBytes, &bytes);
    (void)FormatFsPath(volume, i, file_path, int32_t(sizeof file_path));
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(kind, FsKind::FAT12);
  // README, GAMES and the file inside it: a folder takes a place in the list as well.
  EXPECT_EQ(volume.file_count, 3);
  // The two files' sizes and nothing more, so reading the GAMES entry must hand no bytes to
  // CountBytes.
  EXPECT_EQ(bytes, 1500 + 2000) << "the reads did their work";
}

// The writer keeps its track table in the object: writing a disk, with its
// seek back to the table, allocates nothing beyond the stream's own buffer,
// which the test provides.
TEST(NoHeap, WriterAllocatesNothing) {
  d88test::TempDir dir;
  const std::string path = dir.File("written.d88");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  static char stream_buffer[4096];
  // Has to come before the first write: a stream without a buffer gets one from malloc when it is
  // first used, and that would be counted. Being static, the buffer stays valid while the stream
  // is open, even if an assertion leaves the test early.
  ASSERT_EQ(std::setvbuf(out, stream_buffer, _IOFBF, sizeof(stream_buffer)), 0);
  static const uint8_t prefix[D88Writer::HEADER_PREFIX_SIZE] = {'N', 'O', 'H', 'E', 'A', 'P'};
  static const uint8_t data[256] = {};
  D88Writer writer;
  counting = true;
  allocations = 0;
  // The writer is driven in a fixed order: Start, BeginDisk, then BeginTrack with its records for
  // each track, then EndDisk and Finish. The first failure leaves ok false and skips the rest.
  bool ok = writer.Start(out) && writer.BeginDisk(prefix);
  for (int32_t track = 0; track < 40 && ok; ++track) {
    ok = writer.BeginTrack(track);
    for (int32_t r = 1; r <= 16 && ok; ++r) {
      // N 1 stands for 128 << 1 = 256 bytes, the length given here and the size of data; 16 is the
      // number of records the inner loop writes to the track.
      const D88Record record = {
          uint8_t(track >> 1), uint8_t(track & 1), uint8_t(r), 1, 16, 0, 0, 0, {}, 256, 0};
      ok = writer.WriteRecord(record, data);
    }
  }
  ok = ok && writer.EndDisk() && writer.Finish();
  counting = false;
  EXPECT_TRUE(ok);
  EXPECT_EQ(allocations, 0);
  // Closing flushes what is still in stream_buffer, so it must precede the reader's Open.
  ASSERT_EQ(std::fclose(out), 0);
  D88File reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  ASSERT_TRUE(reader.SelectDisk(0));
  static uint8_t ids[64];
  // Track 39 is the last one written; its 16 IDs of four bytes can only be found if its entry in
  // the track table is right.
  EXPECT_EQ(reader.ReadSectorIds(39, ids, sizeof(ids)), 64) << "the disk was written";
}

// The FAT12 writers: a format, puts, a folder, a replace, a removal and the
// save of the image, each into a stream whose buffer the test provides.
TEST(NoHeap, Fat12WritesAllocateNothing) {
  d88test::TempDir dir;
  const std::string path = dir.File("fresh.d88");
  const std::string saved = dir.File("saved.d88");
  FILE* out = std::fopen(path.c_str(), "wb");
  FILE* save = std::fopen(saved.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(save, nullptr);
  static char out_buffer[4096];
  static char save_buffer[4096];
  // Both streams are open at the same time, so each needs a buffer of its own.
  ASSERT_EQ(std::setvbuf(out, out_buffer, _IOFBF, sizeof(out_buffer)), 0);
  ASSERT_EQ(std::setvbuf(save, save_buffer, _IOFBF, sizeof(save_buffer)), 0);
  counting = true;
  allocations = 0;
  const FsWriteResult format = FormatFsImage(FsFormatKind::FAT12_2DD_720, nullptr, 0, out);
  counting = false;
  EXPECT_EQ(allocations, 0);
  ASSERT_EQ(format.status, FsWriteStatus::OK);
  ASSERT_EQ(std::fclose(out), 0);

  static D88File reader;
  static FsImage image;
  static FsVolume volume;
  static uint8_t data[20000];
  ASSERT_TRUE(reader.Open(path.c_str()));
  ASSERT_TRUE(reader.SelectDisk(0));
  FsPutRequest request = {nullptr, "README.TXT", FsPutType::DATA, -1, -1, {2024, 1, 2, 3, 4, 5},
                          false};
  const FsDate date = {2024, 1, 2, 3, 4, 5};
  counting = true;
  allocations = 0;
  // The reader serves loading and detection; the steps after that work on the image and volume in
  // memory until Save. The && chain stops at the first failure, so one check of ok covers the
  // whole sequence.
  bool ok = image.Load(reader) && DetectFileSystem(reader, volume) == FsKind::FAT12;
  ok = ok && PutFsFile(image, volume, request, data, 1500).status == FsWriteStatus::OK;
  ok = ok && MakeFsDirectory(image, volume, "GAMES", date).status == FsWriteStatus::OK;
  // The folder was made as GAMES, so this put succeeds only if the lookup ignores case.
  request.directory = "games";
  request.name = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.dat";  // ゲーム.dat
  ok = ok && PutFsFile(image, volume, request, data, sizeof data).status == FsWriteStatus::OK;
  // Stays set for the two puts that follow. The first cuts the file from 20000 bytes to 10; the
  // second replaces it again once README.TXT is gone.
  request.replace = true;
  ok = ok && PutFsFile(image, volume, request, data, 10).status == FsWriteStatus::OK;
  ok = ok && RemoveFsFile(image, volume, "README.TXT").status == FsWriteStatus::OK;
  ok = ok && PutFsFile(image, volume, request, data, 10).status == FsWriteStatus::OK;
  ok = ok && image.Save(save);
  counting = false;
  EXPECT_TRUE(ok) << "the writes did their work";
  EXPECT_EQ(allocations, 0);
  ASSERT_EQ(std::fclose(save), 0);
}

// d88conv's formats: a D88 read into the model, every target's losses
// listed, each written, and each read back from memory.
TEST(NoHeap, ImageFormatsAllocateNothing) {
  // The index is 2C + H, so the marks below fall on cylinder 1: a deleted mark on R 1 and a status
  // on R 2 of head 0, and on head 1 an ID that says C 9.
  d88test::Disk disk = d88test::UniformDisk(40, 2, 16, 256, 0x00);
  disk.tracks[2][0].deleted = 0x10;
  disk.tracks[2][1].status = 0xB0;
  disk.tracks[3][0].c = 9;
  d88test::TempDir dir;
  const std::string path = dir.File("image.d88");
  ASSERT_TRUE(d88test::WriteFile(path, d88test::BuildImage({disk})));
  D88File reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  // Opened for update, because each image is read back through the stream that wrote it.
  FILE* out = std::fopen(dir.File("out").c_str(), "wb+");
  ASSERT_NE(out, nullptr);
  static char stream_buffer[4096];
  ASSERT_EQ(std::setvbuf(out, stream_buffer, _IOFBF, sizeof(stream_buffer)), 0);
  static DiskModel model;
  static DiskModel back;
  static FormatLosses losses;
  // The disk holds 40 x 2 x 16 x 256 = 327,680 bytes of sector data, so 1 MiB leaves ample room
  // for a format's headers.
  static uint8_t written[1 << 20];
  const DiskFormat formats[] = {DiskFormat::RAW, DiskFormat::FDI, DiskFormat::IMD, DiskFormat::D88};
  ConvertOptions options = {};
  options.date = ImdDate{2024, 1, 1, 0, 0, 0};
  FormatError error = {};
  counting = true;
  allocations = 0;
  // This assertion and those in the loop run while counting is on, so a check that passes must not
  // allocate either.
  ASSERT_TRUE(ReadDiskImage(DiskFormat::D88, reader, nullptr, 0, options, model, losses, error));
  int32_t read_back = 0;
  for (DiskFormat format : formats) {
    ListTargetLosses(model, format, losses);
    std::rewind(out);
    EXPECT_TRUE(WriteDiskImage(model, format, options, out, error)) << error.message;
    // The file is never truncated between formats, so a shorter image may be followed by the tail
    // of a longer one. The position where the writer stopped gives the length, not the end of the
    // file.
    const long size = std::ftell(out);
    // C requires a reposition between writing and reading an update stream; the rewind at the top
    // of the loop does the same for the way back.
    std::rewind(out);
    const size_t held = std::fread(written, 1, size_t(size), out);
    EXPECT_EQ(int64_t(held), int64_t(size));
    if (format != DiskFormat::D88) {
      // A raw image is sector data with no header to tell its shape, so the geometry is given for
      // it alone; it is the shape of the disk built above.
      options.has_geometry = format == DiskFormat::RAW;
      options.geometry = RawGeometry{40, 2, 16, 256};
      read_back +=
          ReadDiskImage(format, reader, written, int64_t(held), options, back, losses, error) ? 1
                                                                                              : 0;
    }
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  // RAW, FDI and IMD. D88 is left out of the reading back, as the loop skips it.
  EXPECT_EQ(read_back, 3) << error.message;
  EXPECT_GT(losses.blocking(), 0) << "the marks are losses for raw and FDI";
  ASSERT_EQ(std::fclose(out), 0);
}

TEST(NoHeap, EightBitFileSystemsAllocateNothing) {
  // NEC FAT8 in its four layouts, Hu-BASIC with its IPL record, F-BASIC and
  // an IPL record alone, with their faults.
  d88test::TempDir dir;
  // Paths and images are made before any counting, since strings, vectors and the builders
  // allocate freely.
  std::vector<std::string> paths;
  for (const d88test::SampleDisk& sample : d88test::BasicFsSampleDisks()) {
    paths.push_back(dir.File(sample.file));
    ASSERT_TRUE(d88test::WriteFile(paths.back(), d88test::BuildImage({sample.disk})));
  }
  static D88File reader;
  static FsVolume volume;
  int64_t bytes = 0;
  int32_t files = 0;
  // One reader and one volume serve all the images in turn, so opening and listing are also tried
  // on objects that held another disk.
  for (const std::string& path : paths) {
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    counting = true;
    allocations = 0;
    (void)DetectFileSystem(reader, volume);
    ListFileSystem(reader, volume);
    for (int32_t i = 0; i < volume.file_count; ++i) {
      (void)ReadFsFile(reader, volume, volume.files[i], -1, CountBytes, &bytes);
    }
    // The boot entry is kept outside volume.files, so the loop above does not reach it.
    if (volume.has_boot) {
      (void)ReadFsFile(reader, volume, volume.boot, -1, CountBytes, &bytes);
    }
    counting = false;
    EXPECT_EQ(allocations, 0) << path;
    files += volume.file_count;
  }
  // More files than disks: the listings must average above one file an image.
  EXPECT_GT(files, int32_t(paths.size())) << "the listings did their work";
  EXPECT_GT(bytes, 0) << "the reads did their work";
}

// The writers of the 8-bit BASICs' file systems keep their tables and
// buffers in static storage: a format (into a stream whose buffer the test
// provides), puts, a removal and the boot writes allocate nothing.
TEST(NoHeap, EightBitWritersAllocateNothing) {
  d88test::TempDir dir;
  static FsImage image;
  static D88File reader;
  static FsVolume volume;
  static char stream_buffer[4096];
  static const uint8_t data[5000] = {1, 2, 3};
  const FsFormatKind kinds[] = {FsFormatKind::N88_2D,      FsFormatKind::N88_2DD,
                                FsFormatKind::N88_2HD,     FsFormatKind::NEC_1D,
                                FsFormatKind::HU_BASIC_2D, FsFormatKind::F_BASIC_2D,
                                FsFormatKind::BLANK_2D,    FsFormatKind::BLANK_2HD};
  for (const FsFormatKind kind : kinds) {
    const std::string path = dir.File(std::string(FsFormatKindName(kind)) + ".d88");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::setvbuf(out, stream_buffer, _IOFBF, sizeof(stream_buffer)), 0);
    counting = true;
    allocations = 0;
    const FsWriteResult formatted = FormatFsImage(kind, nullptr, 0, out);
    counting = false;
    EXPECT_EQ(allocations, 0) << path;
    ASSERT_EQ(std::fclose(out), 0);
    ASSERT_EQ(formatted.status, FsWriteStatus::OK);
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    ASSERT_TRUE(image.Load(reader));
    (void)DetectFileSystem(reader, volume);
    // A blank disk has no directory to put files in. The puts and the removal are skipped for it,
    // and their statuses keep the OK they start with.
    const bool blank = volume.kind == FsKind::BLANK;
    FsPutRequest request = {nullptr, "file", FsPutType::ASCII, -1, -1, {86, 6, 1, 7, 51, 0}, false};
    counting = true;
    allocations = 0;
    FsWriteStatus put = FsWriteStatus::OK;
    FsWriteStatus removed = FsWriteStatus::OK;
    if (!blank) {
      // 2000 bytes as ASCII; the put after it replaces the file with 5000 bytes of another type.
      // That second status is not checked, but the removal still has to find a file of this name.
      put = PutFsFile(image, volume, request, data + 1, 2000).status;
      request.replace = true;
      request.type = FsPutType::MACHINE;
      (void)PutFsFile(image, volume, request, data, int64_t(sizeof data));
      removed = RemoveFsFile(image, volume, "file").status;
    }
    // The first field is set for blank disks only; the other kinds get the same request without
    // it.
    const FsBootRequest boot = {blank, "IPL", -1, -1};
    const FsWriteStatus booted = WriteFsBoot(image, volume, boot, data, 100).status;
    counting = false;
    EXPECT_EQ(allocations, 0) << path;
    EXPECT_EQ(put, FsWriteStatus::OK) << path;
    EXPECT_EQ(removed, FsWriteStatus::OK) << path;
    EXPECT_EQ(booted, FsWriteStatus::OK) << path;
    image.Clear();
  }
}

// HFE: listing the losses, writing (beyond the stream's own buffer, which
// the test provides) and reading a disk allocate nothing.
TEST(NoHeap, HfeAllocatesNothing) {
  static DiskModel model;
  static DiskModel back;
  model.media = 0x20;
  static uint8_t data[1024];
  for (int32_t track = 0; track < 6; ++track) {
    ASSERT_TRUE(model.BeginTrack(track));
    for (int32_t r = 1; r <= 8; ++r) {
      ModelRecord record{};
      record.c = uint8_t(track >> 1);
      record.h = uint8_t(track & 1);
      record.r = uint8_t(r);
      record.n = 3;
      // One record on each of the six tracks carries a data CRC error, so the writer and the
      // reader meet bad sectors as well as good ones.
      record.status = r == 2 ? MODEL_STATUS_DATA_CRC : MODEL_STATUS_OK;
      ASSERT_TRUE(model.AddRecord(record, data, sizeof(data)));
    }
  }
  d88test::TempDir dir;
  const std::string path = dir.File("written.hfe");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  static char stream_buffer[4096];
  ASSERT_EQ(std::setvbuf(out, stream_buffer, _IOFBF, sizeof(stream_buffer)), 0);
  static FormatLosses losses;
  FormatError error{};
  counting = true;
  allocations = 0;
  ListHfeLosses(model, losses);
  const bool written = WriteHfe(model, out, error);
  counting = false;
  EXPECT_TRUE(written) << error.message;
  EXPECT_EQ(allocations, 0);
  ASSERT_EQ(std::fclose(out), 0);
  // Reading the file into a vector allocates, so it sits between the two counted stretches. The
  // counter is not reset after it: the last check covers both.
  const std::vector<uint8_t> file = d88test::ReadFile(path);
  counting = true;
  const bool read = ReadHfe(file.data(), int64_t(file.size()), back, error);
  counting = false;
  EXPECT_TRUE(read) << error.message;
  EXPECT_EQ(allocations, 0);
  // 6 tracks of 8 records, those with the CRC error included.
  EXPECT_EQ(back.TotalRecords(), 48) << "the read did its work";
}

}  // namespace
