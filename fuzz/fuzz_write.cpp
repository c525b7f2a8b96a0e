// Fuzzes the file-system writers: a script of puts, removals and folders
// run on one disk, through the public interface (fs_write.h), the way d88fs
// runs them. The input is an image followed by its script:
//
//   [image][script: N bytes][N]
//
// The last byte N gives the script's length. An image part shorter than a
// disk header stands for a fresh disk instead: FormatFsImage of the kind its
// first byte picks (every kind format makes), so that each writer starts
// from its own layout as well as from fuzzed ones.
//
// After each step, read back afresh from the saved bytes:
// - a refused write left every byte of the image as it was;
// - no file or disk reads with a fault it did not have before;
// - every file but the one written or removed reads the same bytes, with the
//   same result; a removed one is gone, a folder made is there;
// - on FAT12, the file put reads back as exactly the bytes put.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d88_file.h"
#include "file_system.h"
#include "fs_write.h"
#include "temp_image.h"

namespace {

constexpr int32_t OP_BYTES = 5;
constexpr int32_t MAX_OPS = 16;
constexpr size_t DISK_HEADER_SIZE = 0x2B0;
constexpr int32_t MAX_DATA = 2 << 20;

// Names and folders the script picks from: a few that meet, taken, invalid
// on one file system or another, or not there.
constexpr const char* NAMES[] = {
    "A",
    "B.TXT",
    "C.BIN",
    "DIR",
    "SUB",
    "a.txt",
    "LONGERNAME17CHARS.X",
    "\xE6\xBC\xA2\xE5\xAD\x97.TXT",
    "HELLO",
    "BAS",
    "X.Y",
    "a.b.c",
    "",
    "sp ace",
    "NAME.TOOLONG",
    "\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84",
};
constexpr int32_t NAME_COUNT = int32_t(sizeof NAMES / sizeof NAMES[0]);
constexpr const char* FOLDERS[] = {"", "DIR", "SUB", "DIR/SUB", "DIR/DIR", "NOPE", "A", "SUB/DIR"};
constexpr int32_t FOLDER_COUNT = int32_t(sizeof FOLDERS / sizeof FOLDERS[0]);

enum class OpKind { PUT, REPLACE, REMOVE, MAKE_DIRECTORY };

// What a disk reads as: each listed entry's path, bytes and faults.
struct Listed {
  uint64_t path_hash;
  int32_t occurrence;  // entries of the same path before it
  bool directory;
  int64_t bytes;
  uint64_t bytes_hash;
  bool whole;
  uint32_t fault_codes;  // a bit a code
};

struct Snapshot {
  Listed files[FS_MAX_FILES];
  int32_t file_count;
  bool complete;  // no entry dropped
  uint32_t volume_fault_codes;
  FsKind kind;
};

// Large: static.
D88File reader;
D88File check;
FsVolume volume;
FsVolume checked;
FsImage image;
uint8_t before_bytes[FsImage::MAX_BYTES];
uint8_t after_bytes[FsImage::MAX_BYTES];
Snapshot snapshots[2];
uint8_t data[MAX_DATA];
char saved_path[4096];

void Require(bool holds, const char* rule) {
  if (!holds) {
    (void)std::fprintf(stderr, "fuzz_write: broken rule: %s\n", rule);
    __builtin_trap();
  }
}

constexpr uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr uint64_t FNV_PRIME = 1099511628211ULL;

uint64_t Hash(uint64_t hash, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash = (hash ^ bytes[i]) * FNV_PRIME;
  }
  return hash;
}

bool HashPiece(void* context, const uint8_t* bytes, int32_t length) {
  auto* hash = static_cast<uint64_t*>(context);
  *hash = Hash(*hash, bytes, size_t(length));
  return true;
}

uint32_t FaultBits(const FsFault* faults, int32_t count) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < count; ++i) {
    bits |= 1U << uint32_t(faults[i].code);
  }
  return bits;
}

// Reads what `file` holds on its selected disk into `out`.
void Take(D88File& file, FsVolume& vol, Snapshot& out) {
  DetectFileSystem(file, vol);
  ListFileSystem(file, vol);
  out.kind = vol.kind;
  out.file_count = vol.file_count;
  out.complete = vol.files_dropped == 0;
  out.volume_fault_codes = FaultBits(vol.faults, vol.fault_count);
  char path[FS_MAX_PATH_SIZE];
  for (int32_t i = 0; i < vol.file_count; ++i) {
    const FsFile& entry = vol.files[i];
    Listed& listed = out.files[i];
    const int32_t length = FormatFsPath(vol, i, path, int32_t(sizeof path));
    Require(length > 0, "every path fits");
    listed.path_hash = Hash(FNV_OFFSET, reinterpret_cast<const uint8_t*>(path), size_t(length));
    // Entries of one path told apart by their order.
    listed.occurrence = 0;
    for (int32_t j = 0; j < i; ++j) {
      listed.occurrence += out.files[j].path_hash == listed.path_hash ? 1 : 0;
    }
    listed.directory = entry.type == FsFileType::DIRECTORY;
    listed.fault_codes = FaultBits(entry.faults, entry.fault_count);
    listed.bytes_hash = FNV_OFFSET;
    listed.bytes = 0;
    listed.whole = true;
    if (!listed.directory) {
      const FsReadResult read =
          ReadFsFile(file, vol, entry, entry.size, HashPiece, &listed.bytes_hash);
      listed.bytes = read.bytes;
      listed.whole = read.whole;
    }
  }
}

const Listed* FindListed(const Snapshot& snapshot, const Listed& wanted) {
  for (int32_t i = 0; i < snapshot.file_count; ++i) {
    if (snapshot.files[i].path_hash == wanted.path_hash &&
        snapshot.files[i].occurrence == wanted.occurrence) {
      return &snapshot.files[i];
    }
  }
  return nullptr;
}

bool SameFile(const Listed& a, const Listed& b) {
  return a.directory == b.directory && a.bytes == b.bytes && a.bytes_hash == b.bytes_hash &&
         a.whole == b.whole;
}

bool IsFat12(FsKind kind) {
  return kind == FsKind::FAT12 || kind == FsKind::FAT12_HUMAN68K || kind == FsKind::FAT12_NOBPB;
}

// The checks after a write that succeeded: `before` as the disk read
// before it, `after` now.
void CheckWrite(OpKind op, const Snapshot& before, const Snapshot& after, int64_t size,
                uint64_t data_hash) {
  Require(after.kind == before.kind, "a write keeps the file system");
  Require((after.volume_fault_codes & ~before.volume_fault_codes) == 0,
          "a write adds no fault to the disk");
  if (!before.complete || !after.complete) {
    return;
  }
  int32_t changed = 0;
  int32_t gone = 0;
  for (int32_t i = 0; i < before.file_count; ++i) {
    const Listed& old = before.files[i];
    const Listed* now = FindListed(after, old);
    if (now == nullptr) {
      ++gone;
      continue;
    }
    if (!SameFile(old, *now)) {
      ++changed;
      Require(op == OpKind::REPLACE && !now->directory, "only a replaced file reads otherwise");
      Require(now->fault_codes == 0, "a file put reads without a fault");
      Require(!IsFat12(after.kind) || (now->bytes == size && now->bytes_hash == data_hash),
              "a FAT12 file put reads back as its bytes");
      continue;
    }
    Require((now->fault_codes & ~old.fault_codes) == 0, "a file keeps its faults and gets none");
  }
  int32_t added = 0;
  for (int32_t i = 0; i < after.file_count; ++i) {
    const Listed& now = after.files[i];
    if (FindListed(before, now) != nullptr) {
      continue;
    }
    ++added;
    Require(now.fault_codes == 0, "an entry made reads without a fault");
    Require(now.directory == (op == OpKind::MAKE_DIRECTORY), "mkdir makes a folder, put a file");
    Require(
        now.directory || !IsFat12(after.kind) || (now.bytes == size && now.bytes_hash == data_hash),
        "a FAT12 file put reads back as its bytes");
  }
  switch (op) {
    case OpKind::PUT:
    case OpKind::MAKE_DIRECTORY:
      Require(added == 1 && changed == 0 && gone == 0, "a put or mkdir adds one entry");
      break;
    case OpKind::REPLACE:
      // None when the file replaced held the same bytes.
      Require(added + changed <= 1 && gone == 0, "a replace writes one file");
      break;
    case OpKind::REMOVE:
      Require(gone == 1 && added == 0 && changed == 0, "rm takes one entry away");
      break;
  }
}

// Loads the disk: a fresh one of the kind `image_part[0]` picks when the
// part is shorter than a disk header, else the image itself. False when
// there is nothing to write on.
bool LoadDisk(const uint8_t* bytes, size_t image_size, uint8_t disk_pick) {
  const char* path = nullptr;
  if (image_size < DISK_HEADER_SIZE) {
    const int32_t kind = image_size > 0 ? bytes[0] % FS_FORMAT_KIND_COUNT : 0;
    path = d88fuzz::WriteTempImage("fuzz_write", nullptr, 0);
    FILE* out = std::fopen(path, "wb");
    Require(out != nullptr, "the temporary image can be written");
    const FsWriteResult made = FormatFsImage(FsFormatKind(kind), nullptr, 0, out);
    Require(std::fclose(out) == 0, "the temporary image can be written");
    if (made.status == FsWriteStatus::NOT_SUPPORTED) {
      return false;  // a kind whose writer is not there yet
    }
    Require(made.status == FsWriteStatus::OK, "every kind can be formatted");
  } else {
    path = d88fuzz::WriteTempImage("fuzz_write", bytes, image_size);
  }
  if (!reader.Open(path) || reader.GetDiskCount() == 0) {
    return false;
  }
  if (!reader.SelectDisk(disk_pick % reader.GetDiskCount()) || !image.Load(reader)) {
    return false;
  }
  return true;
}

// The bytes of a put: a pattern of the op's own.
void FillData(int64_t size, uint32_t seed) {
  for (int64_t i = 0; i < size; ++i) {
    data[i] = uint8_t((seed * 31U + uint32_t(i) * 7U + uint32_t(i >> 8)) & 0xFFU);
  }
}

// Runs step `n` of the script, `op`, through the public interface.
FsWriteResult RunStep(const uint8_t* op, int32_t n, OpKind kind, const char* name,
                      const char* folder, int64_t put_size, uint64_t* data_hash) {
  char path[256];
  (void)std::snprintf(path, sizeof path, "%s%s%s", folder, folder[0] != '\0' ? "/" : "", name);
  if (kind == OpKind::PUT || kind == OpKind::REPLACE) {
    FillData(put_size, uint32_t(n));
    *data_hash = Hash(FNV_OFFSET, data, size_t(put_size));
    FsPutRequest request = {};
    request.directory = folder;
    request.name = name;
    request.type = FsPutType((op[0] >> 2) & 3);
    request.load_address = (op[0] & 0x10) != 0 ? op[3] << 8 : -1;
    request.exec_address = (op[0] & 0x10) != 0 ? op[4] << 8 : -1;
    request.date = {int16_t(1975 + op[3] % 140), int8_t(op[4] % 14), int8_t(op[3] % 33),
                    int8_t(op[4] % 25),          int8_t(op[3] % 61), int8_t(op[4] % 61)};
    request.replace = kind == OpKind::REPLACE;
    return PutFsFile(image, volume, request, data, put_size);
  }
  if (kind == OpKind::REMOVE) {
    return RemoveFsFile(image, volume, path);
  }
  const FsDate date = {2001, 2, 3, 4, 5, 6};
  return MakeFsDirectory(image, volume, path, date);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t script_length = input[size - 1] < size ? input[size - 1] : size - 1;
  const size_t image_size = size - 1 - script_length;
  const uint8_t* script = input + image_size;
  if (!LoadDisk(input, image_size, script_length > 0 ? script[0] : 0)) {
    return 0;
  }
  if (saved_path[0] == '\0') {
    const char* dir = std::getenv("TMPDIR");
    (void)std::snprintf(saved_path, sizeof saved_path, "%s/fuzz_write_saved.%d",
                        dir != nullptr && dir[0] != '\0' ? dir : "/tmp", int(getpid()));
  }
  Snapshot* before = &snapshots[0];
  Snapshot* after = &snapshots[1];
  // The detection is what the writes are given, as d88fs gives it.
  Take(reader, volume, *before);
  const int32_t disk = reader.GetCurrentDisk();
  const int32_t ops =
      int32_t(script_length / OP_BYTES) < MAX_OPS ? int32_t(script_length / OP_BYTES) : MAX_OPS;
  for (int32_t n = 0; n < ops; ++n) {
    const uint8_t* op = script + size_t(n) * OP_BYTES;
    const auto kind = OpKind(op[0] & 3);
    const char* name = NAMES[op[1] % NAME_COUNT];
    const char* folder = FOLDERS[op[2] % FOLDER_COUNT];
    const int64_t put_size = int64_t(op[3] | (op[4] << 8)) * (1 + int64_t((op[0] >> 5) & 7) * 4);
    uint64_t data_hash = FNV_OFFSET;
    Require(image.CopyBytes(0, before_bytes, image.size()) == image.size(), "the image reads");
    const FsWriteResult result = RunStep(op, n, kind, name, folder, put_size, &data_hash);
    Require(std::memchr(result.message, '\0', sizeof result.message) != nullptr,
            "a message is terminated");
    if (result.status != FsWriteStatus::OK) {
      Require(result.message[0] != '\0', "a refusal says why");
      Require(image.CopyBytes(0, after_bytes, image.size()) == image.size() &&
                  std::memcmp(before_bytes, after_bytes, size_t(image.size())) == 0,
              "a refused write changes nothing");
      continue;
    }
    FILE* out = std::fopen(saved_path, "wb");
    Require(out != nullptr && image.Save(out), "the image can be saved");
    Require(std::fclose(out) == 0, "the image can be saved");
    Require(check.Open(saved_path) && check.SelectDisk(disk), "the saved image opens");
    Take(check, checked, *after);
    CheckWrite(kind, *before, *after, put_size, data_hash);
    Snapshot* swap = before;
    before = after;
    after = swap;
  }
  return 0;
}
