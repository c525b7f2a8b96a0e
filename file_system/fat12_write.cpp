// FAT12 writers: not written yet (every call is refused as NOT_SUPPORTED).
#include "fs_write_parts.h"

namespace {

FsWriteResult NotYet() {
  return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, "FAT12 disks are not written yet");
}

}  // namespace

FsWriteResult FormatFat12(FsFormatKind, const uint8_t*, int32_t, FILE*) {
  return NotYet();
}
FsWriteResult PutFat12(FsImage&, const FsVolume&, const FsPutRequest&, const uint8_t*, int64_t) {
  return NotYet();
}
FsWriteResult RemoveFat12(FsImage&, const FsVolume&, const char*) {
  return NotYet();
}
FsWriteResult MakeFat12Directory(FsImage&, const FsVolume&, const char*, const FsDate&) {
  return NotYet();
}
