// Once an image is open, the reader's operations allocate nothing: every
// table and buffer lives in the object. The C library's allocator is
// replaced in this binary so that each allocation is counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "d88_file.h"
#include "d88_writer.h"
#include "tool_run.h"

extern "C" {
// glibc's own allocator entry points, which the replacements below hand on to.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t nmemb, size_t size);
void* __libc_realloc(void* ptr, size_t size);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {
bool counting = false;
int allocations = 0;
}  // namespace

void* malloc(size_t size) {
  allocations += counting ? 1 : 0;
  return __libc_malloc(size);
}
// Parameters named as the C library's declarations name them.
void* calloc(size_t nmemb, size_t size) {
  allocations += counting ? 1 : 0;
  return __libc_calloc(nmemb, size);
}
void* realloc(void* ptr, size_t size) {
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
  static uint8_t buffer[16 * 256];
  int32_t delivered = 0;
  counting = true;
  allocations = 0;
  for (int32_t disk = -1; disk <= 2; ++disk) {
    reader.SelectDisk(disk);
    for (int32_t track = 0; track < D88File::MAX_TRACKS; ++track) {
      delivered += reader.ReadSector(track, track >> 1, track & 1, 16, 1, buffer, 256);
      delivered += reader.ReadSectors(track, track >> 1, track & 1, 1, 1, buffer, sizeof(buffer));
      delivered += reader.ReadSectorIds(track, buffer, 64);
    }
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(delivered, 2 * 60 * (256 + 16 * 256 + 64)) << "the reads did their work";

  // The counter does see an allocation where there is one.
  counting = true;
  FILE* file = std::fopen(path.c_str(), "rb");
  counting = false;
  ASSERT_NE(file, nullptr);
  (void)std::fclose(file);
  EXPECT_GT(allocations, 0);
}

}  // namespace
