// Writers of the NEC FAT8 family, Hu-BASIC, F-BASIC, the X1 IPL record and
// the blank disks: not written yet (every call is refused as NOT_SUPPORTED).
#include "fs_write_parts.h"

namespace {

FsWriteResult NotYet() {
  return MakeWriteResult(FsWriteStatus::NOT_SUPPORTED, "this kind of disk is not written yet");
}

}  // namespace

FsWriteResult FormatBasic(FsFormatKind, const uint8_t*, int32_t, FILE*) {
  return NotYet();
}
FsWriteResult PutBasic(FsImage&, const FsVolume&, const FsPutRequest&, const uint8_t*, int64_t) {
  return NotYet();
}
FsWriteResult RemoveBasic(FsImage&, const FsVolume&, const char*) {
  return NotYet();
}
FsWriteResult WriteBoot(FsImage&, const FsVolume&, const FsBootRequest&, const uint8_t*, int64_t) {
  return NotYet();
}
