// The place for the NEC FAT8 family: N88-BASIC 2D ("n88-2d"), 2DD
// ("n88-2dd"), 2HD ("n88-2hd") and the single-sided layout of N-BASIC
// ("nec-1d"). Not written yet: no disk is taken for one of them.
#include "file_system_parts.h"

bool DetectNecFat8(D88File& /*file*/, FsKind /*kind*/, FsVolume& /*volume*/) {
  return false;
}

void ListNecFat8(D88File& /*file*/, FsVolume& /*volume*/) {}

void ReadNecFat8(D88File& /*file*/, const FsVolume& /*volume*/, const FsFile& /*entry*/,
                 FsOutput& /*out*/) {}
