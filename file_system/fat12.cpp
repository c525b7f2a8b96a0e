// FAT12 (written next).
#include "file_system_parts.h"

bool DetectFat12(D88File& /*file*/, FsVolume& /*volume*/) {
  return false;
}

void ListFat12(D88File& /*file*/, FsVolume& /*volume*/) {}

void ReadFat12(D88File& /*file*/, const FsVolume& /*volume*/, const FsFile& /*entry*/,
               FsOutput& /*out*/) {}
