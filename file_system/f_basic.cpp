// The place for the FM-7's F-BASIC 2D file system ("f-basic-2d"). Not
// written yet: no disk is taken for one.
#include "file_system_parts.h"

bool DetectFBasic(D88File& /*file*/, FsVolume& /*volume*/) {
  return false;
}

void ListFBasic(D88File& /*file*/, FsVolume& /*volume*/) {}

void ReadFBasic(D88File& /*file*/, const FsVolume& /*volume*/, const FsFile& /*entry*/,
                FsOutput& /*out*/) {}
