// The place for the X1's IPL boot record at C0 H0 R1 ("x1-ipl" when it is
// all a disk holds, the boot program otherwise). Not written yet: no record
// is found.
#include "file_system_parts.h"

bool FindX1Ipl(D88File& /*file*/, FsVolume& /*volume*/) {
  return false;
}

void ReadX1Ipl(D88File& /*file*/, const FsVolume& /*volume*/, const FsFile& /*entry*/,
               FsOutput& /*out*/) {}
