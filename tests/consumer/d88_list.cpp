// Lists the first disk's name and the sector IDs recorded on one track.
#include <d88_file.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int32_t ID_BYTES = 4;  // C, H, R, N
constexpr int32_t MAX_IDS = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: d88_list IMAGE TRACK\n");
    return 1;
  }
  const int32_t track = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  D88File disk;
  // An empty file opens successfully with no disks, so selecting disk 0 is what rejects it; it
  // also loads the name and media type printed below.
  if (!disk.Open(argv[1]) || !disk.SelectDisk(0)) {
    (void)std::fprintf(stderr, "%s: no disk 0\n", argv[1]);
    return 1;
  }
  std::printf("disk 0: \"%s\", media type 0x%02x\n", disk.GetDiskName(),
              static_cast<unsigned>(disk.GetMediaType()));
  uint8_t ids[ID_BYTES * MAX_IDS];
  // The result counts bytes, not IDs: three sectors give 12, printed as 3. An absent or
  // out-of-range track gives 0, so the loop prints nothing.
  const int32_t listed = disk.ReadSectorIds(track, ids, sizeof(ids));
  std::printf("track %d: %d sector IDs\n", track, listed / ID_BYTES);
  for (int32_t i = 0; i < listed; i += ID_BYTES) {
    std::printf("  C=%u H=%u R=%u N=%u\n", ids[i], ids[i + 1], ids[i + 2], ids[i + 3]);
  }
  return 0;
}
