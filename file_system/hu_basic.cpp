// The place for the X1's Hu-BASIC 2D file system ("hu-basic-2d"). Not
// written yet: no disk is taken for one.
#include "file_system_parts.h"

bool DetectHuBasic(D88File& /*file*/, FsVolume& /*volume*/) {
  return false;
}

void ListHuBasic(D88File& /*file*/, FsVolume& /*volume*/) {}

void ReadHuBasic(D88File& /*file*/, const FsVolume& /*volume*/, const FsFile& /*entry*/,
                 FsOutput& /*out*/) {}
