// The 8-bit machines' file systems through the layer: NEC FAT8 (n88-2d,
// n88-2dd, n88-2hd, nec-1d), Hu-BASIC, F-BASIC and the X1 IPL record.
//
// Each scenario is a disk built in code and what the layer must make of it:
// the file system, every listed file (path, type, size, logical size,
// addresses, first cluster, faults) and the bytes a read gives, with the
// fault that ends a read that is not whole. The bytes expected come from the
// builder's own model of the disk, never from the layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "basic_fs_images.h"
#include "file_system.h"
#include "image_test.h"

namespace {

using d88test::BasicFs;
using d88test::BasicFsImage;
using d88test::Bytes;
using d88test::FBasicEntry;
using d88test::FBasicMachineCode;
using d88test::HuEntry;
using d88test::HuFields;
using d88test::NecEntry;
using d88test::SectorId;
using ByteVector = std::vector<uint8_t>;

constexpr int32_t SECTOR = BasicFsImage::SECTOR_BYTES;

struct ExpectedFault {
  FsFaultCode code;
  int32_t cluster;
  int32_t value;
  // A sector fault's ID; checked when `has_id`.
  bool has_id = false;
  SectorId id = {};
  int32_t copy = -1;  // a FAT copy's number, checked when not -1
};

ExpectedFault Fault(FsFaultCode code, int32_t cluster, int32_t value) {
  return ExpectedFault{code, cluster, value};
}

ExpectedFault SectorFault(FsFaultCode code, const BasicFsImage& image, int32_t cluster,
                          SectorId id) {
  return ExpectedFault{code, cluster, image.LogicalSector(id), true, id};
}

// No date: what a file system that keeps none gives.
constexpr FsDate NO_DATE = {-1, -1, -1, -1, -1, -1};
// The date HuEntry writes: 1986-04 (Wednesday) 23 12:34.
constexpr FsDate HU_DATE = {1986, 4, 23, 12, 34, -1};

struct ExpectedFile {
  std::string path;
  FsFileType type = FsFileType::PLAIN;
  int32_t raw_attribute = 0;
  FsDate date = NO_DATE;
  int64_t size = 0;
  int64_t logical_size = -1;
  int32_t load = -1;
  int32_t exec = -1;
  int32_t end = -1;
  uint32_t attributes = 0;
  int32_t first_cluster = -1;
  std::vector<ExpectedFault> faults;  // as listed, in order
  ByteVector bytes;                   // what reading the whole size gives
  bool whole = true;
  ExpectedFault read_fault = {};  // why a read that is not whole ended
};

struct Scenario {
  std::string name;
  ByteVector image;
  FsKind kind = FsKind::NONE;
  std::vector<ExpectedFile> files;
  int32_t deleted = 0;
  std::vector<ExpectedFault> volume_faults;
  bool has_boot = false;
  ExpectedFile boot;
  int64_t free_bytes = -1;
};

// GoogleTest prints a failing row by its name, not its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// Collects a read's bytes.
bool Append(void* context, const uint8_t* bytes, int32_t length) {
  auto& out = *static_cast<ByteVector*>(context);
  out.insert(out.end(), bytes, bytes + length);
  return true;
}

ByteVector Concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

ByteVector Image(const BasicFsImage& image) {
  return d88test::BuildImage({image.disk});
}

// The bytes the FAT copy `copy` of the builder marks free: its clusters whose
// value is the layout's free one.
int64_t FreeBytes(const BasicFsImage& image, size_t copy = 0) {
  const d88test::BasicLayout& layout = image.layout();
  if (layout.fats.empty()) {
    return -1;
  }
  const ByteVector& fat = image.Sector(layout.fats[copy]);
  int64_t free_clusters = 0;
  for (int32_t c = 0; c < layout.clusters; ++c) {
    free_clusters += fat[size_t(layout.fat_offset) + size_t(c)] == layout.free_value ? 1 : 0;
  }
  return free_clusters * layout.cluster_sectors * SECTOR;
}

// The scenario's image and what it has free, from the builder's disk.
void Finish(Scenario& s, const BasicFsImage& image, size_t fat_copy = 0) {
  s.image = Image(image);
  s.free_bytes = FreeBytes(image, fat_copy);
}

// Sets each listed file's raw attribute byte, by path.
void SetRawAttributes(Scenario& s, const std::vector<std::pair<std::string, int32_t>>& bytes) {
  for (const auto& [path, byte] : bytes) {
    bool found = false;
    for (ExpectedFile& file : s.files) {
      if (file.path == path) {
        file.raw_attribute = byte;
        found = true;
      }
    }
    EXPECT_TRUE(found) << path;
  }
}

// Every file of a Hu-BASIC scenario carries HuEntry's date.
void SetHuDates(Scenario& s) {
  for (ExpectedFile& file : s.files) {
    file.date = HU_DATE;
  }
}

// The bytes of sectors of one cluster only: the first `count`.
ByteVector FirstSectors(const BasicFsImage& image, int32_t cluster, int32_t count) {
  return image.ChainBytes({cluster}, count);
}

// --- NEC FAT8 ---

// The first 4 bytes of an N88 machine-language file: load and end address.
ByteVector NecMachineCode(uint16_t load, uint16_t end, int32_t body) {
  ByteVector code = {uint8_t(load), uint8_t(load >> 8), uint8_t(end), uint8_t(end >> 8)};
  const ByteVector rest = d88test::Pattern(0x31, body);
  code.insert(code.end(), rest.begin(), rest.end());
  return code;
}

Scenario NecFiles() {
  Scenario s;
  s.name = "N88TwoDFilesOfEachType";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  // A tokenised program over two clusters, the last using 3 sectors: the
  // size is the chain's whole sectors, (8 + 3) x 256.
  const ByteVector program = d88test::Pattern(0x10, 8 * SECTOR + 2 * SECTOR + 23);
  image.WriteChain({10, 12}, program);
  image.SetEntry(0, NecEntry("HELLO", "BAS", 0x80, 10));
  // ASCII text ending at its 0x1A; a second 0x1A later does not count.
  const ByteVector text = Concat({Bytes("10 PRINT \"HI\"\r\n20 END\r\n"), {0x1A, 'x', 0x1A}});
  image.WriteChain({20}, text);
  image.SetEntry(1, NecEntry("TEXT", "", 0x00, 20));
  // Machine language, write-protected, with its load and end address.
  image.WriteChain({30}, NecMachineCode(0xC000, 0xC1FF, 300));
  image.SetEntry(2, NecEntry("MCODE", "BIN", 0x01 | 0x10, 30));
  // A deleted entry is counted, not listed.
  image.SetEntry(3, NecEntry("", "", 0x80, 40));
  image.Put(image.layout().directory[0], 3 * 16, {0x00});
  // An encrypted program that asks for verify, named in code page 932:
  // 日本 (two double-byte characters) and the half-width katakana ｱ.
  image.WriteChain({41}, d88test::Pattern(0x50, 100));
  image.SetEntry(4, {0x93, 0xFA, 0x96, 0x7B, 0xB1, ' ', ' ', ' ', ' ', 0xA0 | 0x40, 41});
  // Each of those bits alone.
  image.WriteChain({43}, d88test::Pattern(0x51, 100));
  image.SetEntry(8, NecEntry("ENC", "", 0xA0, 43));
  image.WriteChain({44}, d88test::Pattern(0x52, 100));
  image.SetEntry(9, NecEntry("VERIFY", "", 0xC0, 44));
  // Entry 5 is unused; entry 6 is still listed, flagged.
  image.WriteChain({42}, Bytes("LATE\x1A"));
  image.SetEntry(6, NecEntry("LATE", "DAT", 0x00, 42));
  // Past the end, a formatter's fill of 0xE5 is no entry.
  image.SetEntry(7, ByteVector(16, 0xE5));
  Finish(s, image);
  s.deleted = 1;

  ExpectedFile hello;
  hello.path = "HELLO.BAS";
  hello.type = FsFileType::BASIC;
  hello.size = int64_t(11) * SECTOR;
  hello.first_cluster = 10;
  hello.bytes = image.ChainBytes({10, 12}, 3);
  ExpectedFile txt;
  txt.path = "TEXT";
  txt.type = FsFileType::ASCII;
  txt.size = SECTOR;
  txt.logical_size = int64_t(std::find(text.begin(), text.end(), 0x1A) - text.begin());
  txt.first_cluster = 20;
  txt.bytes = image.ChainBytes({20}, 1);
  ExpectedFile code;
  code.path = "MCODE.BIN";
  code.type = FsFileType::MACHINE;
  code.size = int64_t(2) * SECTOR;
  code.load = 0xC000;
  code.end = 0xC1FF;
  code.attributes = FS_WRITE_PROTECTED;
  code.first_cluster = 30;
  code.bytes = image.ChainBytes({30}, 2);
  ExpectedFile kanji;
  kanji.path = u8"日本ｱ";
  kanji.type = FsFileType::BASIC;
  kanji.size = SECTOR;
  kanji.attributes = FS_ENCRYPTED | FS_VERIFY;
  kanji.first_cluster = 41;
  kanji.bytes = image.ChainBytes({41}, 1);
  ExpectedFile late;
  late.path = "LATE.DAT";
  late.type = FsFileType::ASCII;
  late.size = SECTOR;
  late.logical_size = 4;
  late.first_cluster = 42;
  late.faults = {Fault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, 6)};
  late.bytes = image.ChainBytes({42}, 1);
  ExpectedFile encrypted = kanji;
  encrypted.path = "ENC";
  encrypted.attributes = FS_ENCRYPTED;
  encrypted.first_cluster = 43;
  encrypted.bytes = image.ChainBytes({43}, 1);
  encrypted.faults = {Fault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, 8)};
  ExpectedFile verify = encrypted;
  verify.path = "VERIFY";
  verify.attributes = FS_VERIFY;
  verify.first_cluster = 44;
  verify.bytes = image.ChainBytes({44}, 1);
  verify.faults = {Fault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, 9)};
  s.files = {hello, txt, code, kanji, late, encrypted, verify};
  SetRawAttributes(s, {{"ENC", 0xA0},
                       {"VERIFY", 0xC0},
                       {"HELLO.BAS", 0x80},
                       {"TEXT", 0x00},
                       {"MCODE.BIN", 0x11},
                       {u8"日本ｱ", 0xE0},
                       {"LATE.DAT", 0x00}});
  return s;
}

Scenario NecChainFaults() {
  Scenario s;
  s.name = "N88TwoDChainFaultsEndTheWalk";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  // 10 -> 11 -> 10: a loop, named at 11, whose link closes it.
  image.SetFat(10, 11);
  image.SetFat(11, 10);
  image.SetEntry(0, NecEntry("LOOP", "", 0x80, 10));
  // A first cluster past the 160 the disk has.
  image.SetEntry(1, NecEntry("RANGE", "", 0x80, 0xA5));
  // 30 -> 31, which is free.
  image.SetFat(30, 31);
  image.SetEntry(2, NecEntry("FREE", "", 0x80, 30));
  // 40 -> 74, the system track's reserved cluster.
  image.SetFat(40, 74);
  image.SetEntry(3, NecEntry("RESERV", "", 0x80, 40));
  // 50 -> 51, whose 0xC9 claims 9 sectors of an 8-sector cluster.
  image.SetFat(50, 51);
  image.SetFat(51, 0xC9);
  image.SetEntry(4, NecEntry("BAD", "", 0x80, 50));
  Finish(s, image);

  auto broken = [&](const std::string& path, std::vector<int32_t> clusters, ExpectedFault fault) {
    ExpectedFile file;
    file.path = path;
    file.type = FsFileType::BASIC;
    file.raw_attribute = 0x80;
    file.first_cluster = clusters.empty() ? 0xA5 : clusters[0];
    file.size = int64_t(clusters.size()) * 8 * SECTOR;
    file.bytes = clusters.empty() ? ByteVector() : image.ChainBytes(clusters, 8);
    file.faults = {fault};
    file.whole = false;
    file.read_fault = fault;
    return file;
  };
  s.files = {
      broken("LOOP", {10, 11}, Fault(FsFaultCode::CHAIN_LOOP, 11, 10)),
      broken("RANGE", {}, Fault(FsFaultCode::CHAIN_OUT_OF_RANGE, -1, 0xA5)),
      broken("FREE", {30}, Fault(FsFaultCode::CHAIN_FREE, 31, 0xFF)),
      broken("RESERV", {40}, Fault(FsFaultCode::CHAIN_RESERVED, 74, 0xFE)),
      broken("BAD", {50}, Fault(FsFaultCode::CHAIN_BAD, 51, 0xC9)),
  };
  // The out-of-range file has no bytes, and its chain's fault is why: it does
  // not read whole, so that get says so.
  return s;
}

Scenario NecSectorFaults() {
  Scenario s;
  s.name = "N88TwoDMissingShortAndCutSectorsEndTheFile";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  // The second sector of cluster 20 is gone.
  image.WriteChain({20}, d88test::Pattern(1, 3 * SECTOR));
  const SectorId gone = image.ClusterSectors(20)[1];
  image.RemoveSector(gone);
  image.SetEntry(0, NecEntry("GONE", "", 0x80, 20));
  // The third sector of cluster 30 holds 100 bytes.
  image.WriteChain({30}, d88test::Pattern(2, 4 * SECTOR));
  const SectorId shortened = image.ClusterSectors(30)[2];
  image.ShortenSector(shortened, 100);
  image.SetEntry(1, NecEntry("SHORT", "", 0x80, 30));
  // Cluster 159 ends the image: its last sector, the image's last record, is
  // cut by the file's end.
  image.WriteChain({159}, d88test::Pattern(3, 8 * SECTOR));
  image.SetEntry(2, NecEntry("CUT", "", 0x80, 159));
  Finish(s, image);
  s.image.resize(s.image.size() - 56);

  ExpectedFile file_gone;
  file_gone.path = "GONE";
  file_gone.type = FsFileType::BASIC;
  file_gone.raw_attribute = 0x80;
  file_gone.size = int64_t(3) * SECTOR;
  file_gone.first_cluster = 20;
  file_gone.bytes = FirstSectors(image, 20, 1);
  file_gone.read_fault = SectorFault(FsFaultCode::SECTOR_MISSING, image, 20, gone);
  file_gone.faults = {file_gone.read_fault};
  file_gone.whole = false;
  ExpectedFile file_short = file_gone;
  file_short.path = "SHORT";
  file_short.size = int64_t(4) * SECTOR;
  file_short.first_cluster = 30;
  file_short.bytes = FirstSectors(image, 30, 2);
  file_short.read_fault = SectorFault(FsFaultCode::SECTOR_SHORT, image, 30, shortened);
  file_short.faults = {file_short.read_fault};
  ExpectedFile file_cut = file_gone;
  file_cut.path = "CUT";
  file_cut.size = int64_t(8) * SECTOR;
  file_cut.first_cluster = 159;
  file_cut.bytes = FirstSectors(image, 159, 7);
  file_cut.read_fault =
      SectorFault(FsFaultCode::SECTOR_SHORT, image, 159, image.ClusterSectors(159)[7]);
  file_cut.faults = {file_cut.read_fault};
  s.files = {file_gone, file_short, file_cut};
  return s;
}

Scenario NecFatCopiesDisagree() {
  Scenario s;
  s.name = "N88TwoDFatCopiesDisagreeFirstUsed";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  image.WriteChain({12, 13}, d88test::Pattern(4, 9 * SECTOR));
  image.SetEntry(0, NecEntry("TWO", "", 0x80, 12));
  // The second copy says cluster 12 is the whole file and 13 free; the
  // third that 13 uses 2 sectors. The first is used.
  image.SetFatCopy(1, 12, 0xC8);
  image.SetFatCopy(1, 13, 0xFF);
  image.SetFatCopy(2, 13, 0xC2);
  Finish(s, image);
  ExpectedFault second = Fault(FsFaultCode::FAT_COPIES_DIFFER, 12, 2);
  second.copy = 1;
  ExpectedFault third = Fault(FsFaultCode::FAT_COPIES_DIFFER, 13, 1);
  third.copy = 2;
  s.volume_faults = {second, third};
  ExpectedFile file;
  file.path = "TWO";
  file.type = FsFileType::BASIC;
  file.raw_attribute = 0x80;
  file.size = int64_t(9) * SECTOR;
  file.first_cluster = 12;
  file.bytes = image.ChainBytes({12, 13}, 1);
  s.files = {file};
  return s;
}

Scenario NecFirstCopyLost() {
  Scenario s;
  s.name = "N88TwoDFirstFatCopyLostSecondUsed";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  image.WriteChain({12}, d88test::Pattern(4, 2 * SECTOR));
  image.SetEntry(0, NecEntry("ONE", "", 0x80, 12));
  const SectorId first_copy = image.layout().fats[0];
  image.RemoveSector(first_copy);
  Finish(s, image, 1);
  s.volume_faults = {SectorFault(FsFaultCode::SECTOR_MISSING, image, -1, first_copy)};
  ExpectedFile file;
  file.path = "ONE";
  file.type = FsFileType::BASIC;
  file.raw_attribute = 0x80;
  file.size = int64_t(2) * SECTOR;
  file.first_cluster = 12;
  file.bytes = image.ChainBytes({12}, 2);
  s.files = {file};
  return s;
}

Scenario NecDirectorySectorLost() {
  Scenario s;
  s.name = "N88TwoDLostDirectorySectorLosesOnlyItsEntries";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  image.WriteChain({12}, d88test::Pattern(5, SECTOR));
  image.SetEntry(0, NecEntry("LOST", "", 0x80, 12));
  image.SetEntry(16, NecEntry("KEPT", "", 0x80, 12));
  const SectorId lost = image.layout().directory[0];
  image.RemoveSector(lost);
  Finish(s, image);
  s.volume_faults = {SectorFault(FsFaultCode::SECTOR_MISSING, image, -1, lost)};
  ExpectedFile file;
  file.path = "KEPT";
  file.type = FsFileType::BASIC;
  file.raw_attribute = 0x80;
  file.size = SECTOR;
  file.first_cluster = 12;
  file.bytes = image.ChainBytes({12}, 1);
  s.files = {file};
  return s;
}

// The other NEC layouts: an ASCII file over two clusters, and a link past
// the disk's clusters where the layout has room for one.
Scenario NecLayout(BasicFs fs, FsKind kind, const std::string& name, int32_t out_of_range) {
  Scenario s;
  s.name = name;
  s.kind = kind;
  BasicFsImage image(fs);
  const int32_t spc = image.layout().cluster_sectors;
  const ByteVector text =
      Concat({d88test::Pattern(0x20, spc * SECTOR), Bytes("tail"), {0x1A}, Bytes("old")});
  image.WriteChain({3, 9}, text);
  image.SetEntry(0, NecEntry("TEXT", "TXT", 0x00, 3));
  ExpectedFile file;
  file.path = "TEXT.TXT";
  file.type = FsFileType::ASCII;
  file.size = int64_t(spc + 1) * SECTOR;
  file.first_cluster = 3;
  file.bytes = image.ChainBytes({3, 9}, 1);
  // The pattern itself holds 0x1A bytes: the first one is where text ends.
  file.logical_size = int64_t(std::find(text.begin(), text.end(), 0x1A) - text.begin());
  s.files = {file};
  if (out_of_range >= 0) {
    image.SetFat(20, uint8_t(out_of_range));
    image.SetEntry(1, NecEntry("RANGE", "", 0x01, 20));
    ExpectedFile range;
    range.path = "RANGE";
    range.type = FsFileType::MACHINE;
    range.raw_attribute = 0x01;
    range.size = int64_t(spc) * SECTOR;
    range.first_cluster = 20;
    range.bytes = image.ChainBytes({20}, spc);
    const ByteVector& head = range.bytes;
    range.load = head[0] | (head[1] << 8);
    range.end = head[2] | (head[3] << 8);
    range.faults = {Fault(FsFaultCode::CHAIN_OUT_OF_RANGE, 20, out_of_range)};
    range.whole = false;
    range.read_fault = range.faults[0];
    s.files.push_back(range);
  }
  Finish(s, image);
  return s;
}

HuFields Hu(uint8_t attribute, const std::string& name, const std::string& ext, uint16_t size,
            uint32_t first) {
  HuFields fields;
  fields.attribute = attribute;
  fields.name = name;
  fields.extension = ext;
  fields.size = size;
  fields.first = first;
  return fields;
}

// A boot program of a disk with a file system, as listed: the sector C0
// H0 R1 "boot" of the record's size, its bytes as the disk holds them.
ExpectedFile BootSector(const BasicFsImage& image) {
  ExpectedFile boot;
  boot.path = "boot";
  boot.type = FsFileType::BOOT;
  boot.first_cluster = 0;
  for (const d88test::Record& record : image.disk.tracks.at(0)) {
    if (record.c == 0 && record.h == 0 && record.r == 1) {
      boot.bytes = record.data;
      break;
    }
  }
  boot.size = int64_t(boot.bytes.size());
  return boot;
}

// A system disk (DISK BASIC in clusters 0..7, marked reserved) boots from
// the code in C0 H0 R1: listed as its boot program.
Scenario NecSystemDiskBoot() {
  Scenario s;
  s.name = "N88TwoDSystemDiskListsItsBootSector";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  for (int32_t cluster = 0; cluster < 8; ++cluster) {
    image.SetFat(cluster, 0xFE);
  }
  image.WriteChain({10}, d88test::Pattern(0x12, SECTOR));
  image.SetEntry(0, NecEntry("HELLO", "BAS", 0x80, 10));
  Finish(s, image);
  ExpectedFile hello;
  hello.path = "HELLO.BAS";
  hello.type = FsFileType::BASIC;
  hello.raw_attribute = 0x80;
  hello.size = SECTOR;
  hello.first_cluster = 10;
  hello.bytes = image.ChainBytes({10}, 1);
  s.files = {hello};
  s.has_boot = true;
  s.boot = BootSector(image);
  return s;
}

// 2HD: track 0 of 128-byte sectors, as N88-BASIC formats it; cluster 0
// (track 0) reserved.
Scenario NecTwoHDBootOf128Bytes() {
  Scenario s;
  s.name = "N88TwoHDBootSectorOfItsOwnSize";
  s.kind = FsKind::N88_2HD;
  BasicFsImage image(BasicFs::N88_2HD);
  image.SetFat(0, 0xFE);
  for (d88test::Record& record : image.disk.tracks[0]) {
    record = d88test::MakeRecord(0, 0, record.r, 0, 128, 0x70 + record.r);
  }
  Finish(s, image);
  s.has_boot = true;
  s.boot = BootSector(image);
  return s;
}

// Where cluster 0 is free, C0 H0 R1 is a file's: never a boot program. Nor
// is a boot sector of one fill byte on a system disk.
Scenario NecNoBootSector(bool system) {
  Scenario s;
  s.name = system ? "N88TwoDSystemDiskBootSectorOfFillIsNone" : "N88TwoDDataDiskHasNoBootSector";
  s.kind = FsKind::N88_2D;
  BasicFsImage image(BasicFs::N88_2D);
  if (system) {
    image.SetFat(0, 0xFE);
    image.Sector(SectorId{0, 0, 1}).assign(SECTOR, 0xE5);
  } else {
    // The disk's first cluster holds a file, C0 H0 R1 its first sector.
    image.WriteChain({0}, d88test::Pattern(0x13, 2 * SECTOR));
    image.SetEntry(0, NecEntry("FIRST", "", 0x00, 0));
  }
  Finish(s, image);
  if (!system) {
    ExpectedFile first;
    first.path = "FIRST";
    first.type = FsFileType::ASCII;
    first.size = int64_t(2) * SECTOR;
    first.first_cluster = 0;
    first.bytes = image.ChainBytes({0}, 2);
    // The pattern holds a 0x1A: the text ends there.
    first.logical_size =
        int64_t(std::find(first.bytes.begin(), first.bytes.end(), 0x1A) - first.bytes.begin());
    s.files = {first};
  }
  return s;
}

// Files whose chains meet: each of a pair is named cross-linked with the
// other, at the first cluster they share. `a` runs 10 -> 11 -> 12, `b`
// from its own 20 into 11, `c` starts at 10 itself.
Scenario CrossLinked(BasicFs fs, FsKind kind, const std::string& name) {
  Scenario s;
  s.name = name;
  s.kind = kind;
  BasicFsImage image(fs);
  const int32_t spc = image.layout().cluster_sectors;
  const bool hu = fs == BasicFs::HU_BASIC_2D;
  auto entry = [&](const std::string& file, int32_t first) {
    return hu                          ? HuEntry(Hu(0x04, file, "", 0, uint32_t(first)))
           : fs == BasicFs::F_BASIC_2D ? FBasicEntry(file, 1, false, false, uint8_t(first))
                                       : NecEntry(file, "", 0x01, uint8_t(first));
  };
  image.WriteChain({10, 11, 12}, d88test::Pattern(0x14, (2 * spc + 1) * SECTOR));
  image.SetEntry(0, entry("A", 10));
  image.WriteChain({20}, d88test::Pattern(0x15, spc * SECTOR));
  image.SetFat(20, 11);
  image.SetEntry(1, entry("B", 20));
  image.SetEntry(2, entry("C", 10));
  Finish(s, image);
  auto file = [&](const std::string& path, std::vector<int32_t> clusters,
                  std::vector<ExpectedFault> faults) {
    ExpectedFile f;
    f.path = path;
    f.type = hu                          ? FsFileType::ASCII
             : fs == BasicFs::F_BASIC_2D ? FsFileType::DATA
                                         : FsFileType::MACHINE;
    // The attribute byte: Hu-BASIC's ASC; F-BASIC's data type and N88's
    // machine language are both 1.
    f.raw_attribute = hu ? 0x04 : 0x01;
    f.date = hu ? HU_DATE : NO_DATE;
    f.first_cluster = clusters[0];
    f.size = int64_t(clusters.size() - 1) * spc * SECTOR + SECTOR;
    f.bytes = image.ChainBytes(clusters, 1);
    if (hu) {
      f.logical_size = int64_t(std::find(f.bytes.begin(), f.bytes.end(), 0x1A) - f.bytes.begin());
    }
    if (kind != FsKind::HU_BASIC_2D && kind != FsKind::F_BASIC_2D) {
      f.load = f.bytes[0] | (f.bytes[1] << 8);
      f.end = f.bytes[2] | (f.bytes[3] << 8);
    }
    f.faults = std::move(faults);
    return f;
  };
  s.files = {
      file("A", {10, 11, 12},
           {Fault(FsFaultCode::CROSS_LINKED, 11, 1), Fault(FsFaultCode::CROSS_LINKED, 10, 2)}),
      file("B", {20, 11, 12}, {Fault(FsFaultCode::CROSS_LINKED, 11, 0)}),
      file("C", {10, 11, 12}, {Fault(FsFaultCode::CROSS_LINKED, 10, 0)}),
  };
  return s;
}

// --- Hu-BASIC ---

Scenario HuFiles() {
  Scenario s;
  s.name = "HuBasicFilesOfEachType";
  s.kind = FsKind::HU_BASIC_2D;
  BasicFsImage image(BasicFs::HU_BASIC_2D);
  // A BIN file over two tracks: 16 sectors, then 1 of the next (0x80). Its
  // size, 4196, is the directory's, not the chain's 4352.
  image.WriteChain({5, 6}, d88test::Pattern(0x40, 16 * SECTOR + 100));
  HuFields bin = Hu(0x01, "GAME", "BIN", 16 * SECTOR + 100, 5);
  bin.load = 0x3000;
  bin.exec = 0x3010;
  image.SetEntry(0, HuEntry(bin));
  // A tokenised program, hidden and read-only.
  image.WriteChain({7}, d88test::Pattern(0x41, 300));
  image.SetEntry(1, HuEntry(Hu(0x02 | 0x10 | 0x40, "PROG", "BAS", 300, 7)));
  // ASCII: the chain's sectors, whatever the size says; ends at its 0x1A.
  image.WriteChain({8}, Concat({Bytes("10 CLS\r\n"), {0x1A}}));
  image.SetEntry(2, HuEntry(Hu(0x04, "TEXT", "ASC", 2, 8)));
  // A subdirectory: listed, not followed.
  image.SetEntry(3, HuEntry(Hu(0x80, "SUB", "", 0, 9)));
  // A deleted entry.
  image.SetEntry(4, HuEntry(Hu(0x00, "OLD", "BIN", 10, 10)));
  // A name in code page 932, ﾃｽﾄ漢字, with a password.
  image.WriteChain({11}, d88test::Pattern(0x42, 20));
  HuFields kanji = Hu(0x01, "\xC3\xBD\xC4\x8A\xBF\x8E\x9A", "", 20, 11);
  std::vector<uint8_t> kanji_entry = HuEntry(kanji);
  kanji_entry[17] = 'P';
  image.SetEntry(5, kanji_entry);
  // Entry 6 unused; entry 7 listed, flagged.
  image.WriteChain({12}, d88test::Pattern(0x43, 10));
  image.SetEntry(7, HuEntry(Hu(0x02, "LATE", "BAS", 10, 12)));
  image.SetEntry(8, ByteVector(32, 0x20));
  Finish(s, image);
  s.deleted = 1;

  ExpectedFile game;
  game.path = "GAME.BIN";
  game.type = FsFileType::MACHINE;
  game.size = int64_t(16) * SECTOR + 100;
  game.load = 0x3000;
  game.exec = 0x3010;
  game.first_cluster = 5;
  game.bytes = image.ChainBytes({5, 6}, 1);
  game.bytes.resize(size_t(game.size));
  ExpectedFile prog;
  prog.path = "PROG.BAS";
  prog.type = FsFileType::BASIC;
  prog.size = 300;
  prog.attributes = FS_HIDDEN | FS_READ_ONLY;
  prog.first_cluster = 7;
  prog.bytes = image.ChainBytes({7}, 2);
  prog.bytes.resize(300);
  ExpectedFile text;
  text.path = "TEXT.ASC";
  text.type = FsFileType::ASCII;
  text.size = SECTOR;
  text.logical_size = 8;
  text.first_cluster = 8;
  text.bytes = image.ChainBytes({8}, 1);
  ExpectedFile sub;
  sub.path = "SUB";
  sub.type = FsFileType::DIRECTORY;
  sub.first_cluster = 9;
  ExpectedFile named;
  named.path = u8"ﾃｽﾄ漢字";
  named.type = FsFileType::MACHINE;
  named.size = 20;
  named.load = 0;
  named.exec = 0;
  named.attributes = FS_PASSWORD;
  named.first_cluster = 11;
  named.bytes = image.ChainBytes({11}, 1);
  named.bytes.resize(20);
  ExpectedFile late;
  late.path = "LATE.BAS";
  late.type = FsFileType::BASIC;
  late.size = 10;
  late.first_cluster = 12;
  late.bytes = image.ChainBytes({12}, 1);
  late.bytes.resize(10);
  late.faults = {Fault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, 7)};
  s.files = {game, prog, text, sub, named, late};
  SetRawAttributes(s, {{"GAME.BIN", 0x01},
                       {"PROG.BAS", 0x52},
                       {"TEXT.ASC", 0x04},
                       {"SUB", 0x80},
                       {u8"ﾃｽﾄ漢字", 0x01},
                       {"LATE.BAS", 0x02}});
  SetHuDates(s);
  return s;
}

Scenario HuSizeRule() {
  Scenario s;
  s.name = "HuBasicSizeIsTheDirectorysAndChecked";
  s.kind = FsKind::HU_BASIC_2D;
  BasicFsImage image(BasicFs::HU_BASIC_2D);
  // The size asks for 1000 bytes; the chain holds 2 sectors.
  image.WriteChain({5}, d88test::Pattern(0x44, 2 * SECTOR));
  image.SetEntry(0, HuEntry(Hu(0x01, "LONG", "BIN", 1000, 5)));
  // The size needs 1 sector; the chain holds 3.
  image.WriteChain({6}, d88test::Pattern(0x45, 3 * SECTOR));
  image.SetEntry(1, HuEntry(Hu(0x02, "SHORT", "BAS", 100, 6)));
  // The size is covered before the chain breaks: read whole, fault listed.
  image.SetFat(7, 8);
  image.SetEntry(2, HuEntry(Hu(0x01, "EARLY", "BIN", 200, 7)));
  Finish(s, image);

  ExpectedFile past;
  past.path = "LONG.BIN";
  past.type = FsFileType::MACHINE;
  past.size = 1000;
  past.load = 0;
  past.exec = 0;
  past.first_cluster = 5;
  past.bytes = image.ChainBytes({5}, 2);
  past.faults = {Fault(FsFaultCode::SIZE_PAST_CHAIN, -1, 1000)};
  past.whole = false;
  past.read_fault = past.faults[0];
  ExpectedFile longer;
  longer.path = "SHORT.BAS";
  longer.type = FsFileType::BASIC;
  longer.size = 100;
  longer.first_cluster = 6;
  longer.bytes = image.ChainBytes({6}, 1);
  longer.bytes.resize(100);
  longer.faults = {Fault(FsFaultCode::CHAIN_PAST_SIZE, -1, 100)};
  ExpectedFile early;
  early.path = "EARLY.BIN";
  early.type = FsFileType::MACHINE;
  early.size = 200;
  early.load = 0;
  early.exec = 0;
  early.first_cluster = 7;
  early.bytes = image.ChainBytes({7}, 1);
  early.bytes.resize(200);
  early.faults = {Fault(FsFaultCode::CHAIN_FREE, 8, 0x00)};
  s.files = {past, longer, early};
  SetRawAttributes(s, {{"LONG.BIN", 0x01}, {"SHORT.BAS", 0x02}, {"EARLY.BIN", 0x01}});
  SetHuDates(s);
  return s;
}

Scenario HuChainFaults() {
  Scenario s;
  s.name = "HuBasicChainFaultsEndTheWalk";
  s.kind = FsKind::HU_BASIC_2D;
  BasicFsImage image(BasicFs::HU_BASIC_2D);
  image.SetFat(10, 11);
  image.SetFat(11, 10);
  image.SetEntry(0, HuEntry(Hu(0x04, "LOOP", "ASC", 0, 10)));
  // 0x60 has a link's form, but the disk has 80 clusters.
  image.SetFat(20, 0x60);
  image.SetEntry(1, HuEntry(Hu(0x04, "RANGE", "ASC", 0, 20)));
  image.SetFat(30, 31);
  image.SetEntry(2, HuEntry(Hu(0x04, "FREE", "ASC", 0, 30)));
  // 40 -> 1: into the system's track (the directory), which no file holds.
  image.SetFat(40, 1);
  image.SetEntry(3, HuEntry(Hu(0x04, "RESERVED", "ASC", 0, 40)));
  image.SetFat(50, 51);
  image.SetFat(51, 0x90);
  image.SetEntry(4, HuEntry(Hu(0x04, "BAD", "ASC", 0, 50)));
  Finish(s, image);
  auto broken = [&](const std::string& path, std::vector<int32_t> clusters, ExpectedFault fault) {
    ExpectedFile file;
    file.path = path;
    file.type = FsFileType::ASCII;
    file.first_cluster = clusters[0];
    file.size = int64_t(clusters.size()) * 16 * SECTOR;
    file.bytes = image.ChainBytes(clusters, 16);
    // The pattern holds a 0x1A in every sector.
    file.logical_size =
        int64_t(std::find(file.bytes.begin(), file.bytes.end(), 0x1A) - file.bytes.begin());
    file.faults = {fault};
    file.whole = false;
    file.read_fault = fault;
    return file;
  };
  s.files = {
      broken("LOOP.ASC", {10, 11}, Fault(FsFaultCode::CHAIN_LOOP, 11, 10)),
      broken("RANGE.ASC", {20}, Fault(FsFaultCode::CHAIN_OUT_OF_RANGE, 20, 0x60)),
      broken("FREE.ASC", {30}, Fault(FsFaultCode::CHAIN_FREE, 31, 0x00)),
      broken("RESERVED.ASC", {40}, Fault(FsFaultCode::CHAIN_RESERVED, 1, 0x8F)),
      broken("BAD.ASC", {50}, Fault(FsFaultCode::CHAIN_BAD, 51, 0x90)),
  };
  for (ExpectedFile& file : s.files) {
    file.raw_attribute = 0x04;
  }
  SetHuDates(s);
  return s;
}

Scenario HuSectorFaults() {
  Scenario s;
  s.name = "HuBasicMissingShortAndCutSectorsEndTheFile";
  s.kind = FsKind::HU_BASIC_2D;
  BasicFsImage image(BasicFs::HU_BASIC_2D);
  image.WriteChain({20}, d88test::Pattern(1, 3 * SECTOR));
  const SectorId gone = image.ClusterSectors(20)[1];
  image.RemoveSector(gone);
  image.SetEntry(0, HuEntry(Hu(0x01, "GONE", "BIN", 3 * SECTOR, 20)));
  image.WriteChain({30}, d88test::Pattern(2, 4 * SECTOR));
  const SectorId shortened = image.ClusterSectors(30)[2];
  image.ShortenSector(shortened, 100);
  image.SetEntry(1, HuEntry(Hu(0x01, "SHORT", "BIN", 4 * SECTOR, 30)));
  // Cluster 79 is the image's last track.
  image.WriteChain({79}, d88test::Pattern(3, 16 * SECTOR));
  image.SetEntry(2, HuEntry(Hu(0x02, "CUT", "BAS", 16 * SECTOR, 79)));
  Finish(s, image);
  s.image.resize(s.image.size() - 1);
  ExpectedFile file_gone;
  file_gone.path = "GONE.BIN";
  file_gone.type = FsFileType::MACHINE;
  file_gone.size = int64_t(3) * SECTOR;
  file_gone.load = 0;
  file_gone.exec = 0;
  file_gone.first_cluster = 20;
  file_gone.bytes = FirstSectors(image, 20, 1);
  file_gone.read_fault = SectorFault(FsFaultCode::SECTOR_MISSING, image, 20, gone);
  file_gone.faults = {file_gone.read_fault};
  file_gone.whole = false;
  ExpectedFile file_short = file_gone;
  file_short.path = "SHORT.BIN";
  file_short.size = int64_t(4) * SECTOR;
  file_short.first_cluster = 30;
  file_short.bytes = FirstSectors(image, 30, 2);
  file_short.read_fault = SectorFault(FsFaultCode::SECTOR_SHORT, image, 30, shortened);
  file_short.faults = {file_short.read_fault};
  ExpectedFile file_cut = file_gone;
  file_cut.path = "CUT.BAS";
  file_cut.type = FsFileType::BASIC;
  file_cut.load = -1;
  file_cut.exec = -1;
  file_cut.size = int64_t(16) * SECTOR;
  file_cut.first_cluster = 79;
  file_cut.bytes = FirstSectors(image, 79, 15);
  file_cut.read_fault =
      SectorFault(FsFaultCode::SECTOR_SHORT, image, 79, image.ClusterSectors(79)[15]);
  file_cut.faults = {file_cut.read_fault};
  s.files = {file_gone, file_short, file_cut};
  SetRawAttributes(s, {{"GONE.BIN", 0x01}, {"SHORT.BIN", 0x01}, {"CUT.BAS", 0x02}});
  SetHuDates(s);
  return s;
}

// Dates as Hu-BASIC writes them: BCD, the year in the 1900s; fields out of
// range are not kept, and five zero bytes are no date. A file in cluster 2,
// the first that files may take, reads from there.
Scenario HuDates() {
  Scenario s;
  s.name = "HuBasicDatesAndTheFirstDataCluster";
  s.kind = FsKind::HU_BASIC_2D;
  BasicFsImage image(BasicFs::HU_BASIC_2D);
  struct Row {
    const char* name;
    ByteVector date;  // bytes 24..28
    FsDate want;
  };
  const std::vector<Row> rows = {
      {"LATE", {0x99, 0xC5, 0x31, 0x23, 0x59}, {1999, 12, 31, 23, 59, -1}},
      {"EARLY", {0x00, 0x10, 0x01, 0x00, 0x01}, {1900, 1, 1, 0, 1, -1}},
      {"NONE", {0x00, 0x00, 0x00, 0x00, 0x00}, NO_DATE},
      {"ODD", {0x8A, 0xD0, 0x32, 0x24, 0x60}, {-1, -1, -1, -1, -1, -1}},
      {"NOTIME", {0x86, 0x61, 0x15, 0x99, 0x07}, {1986, 6, 15, -1, 7, -1}},
      {"NODAY", {0x86, 0x60, 0x00, 0x12, 0x00}, {1986, 6, -1, 12, 0, -1}},
      {"NOMONTH", {0x86, 0x03, 0x15, 0x12, 0x00}, {1986, -1, 15, 12, 0, -1}},
      {"MINUTE", {0x00, 0x00, 0x00, 0x00, 0x05}, {1900, -1, -1, 0, 5, -1}},
  };
  image.WriteChain({2}, d88test::Pattern(0x47, 100));
  for (size_t i = 0; i < rows.size(); ++i) {
    ByteVector entry = HuEntry(Hu(0x01, rows[i].name, "BIN", 100, 2));
    std::copy(rows[i].date.begin(), rows[i].date.end(), entry.begin() + 24);
    image.SetEntry(int32_t(i), entry);
  }
  Finish(s, image);
  for (size_t i = 0; i < rows.size(); ++i) {
    ExpectedFile file;
    file.path = std::string(rows[i].name) + ".BIN";
    file.type = FsFileType::MACHINE;
    file.raw_attribute = 0x01;
    file.date = rows[i].want;
    file.size = 100;
    file.load = 0;
    file.exec = 0;
    file.first_cluster = 2;
    file.bytes = image.ChainBytes({2}, 1);
    file.bytes.resize(100);
    // All of them one chain: each is cross-linked with the first, and it
    // with each.
    if (i == 0) {
      for (size_t other = 1; other < rows.size(); ++other) {
        file.faults.push_back(Fault(FsFaultCode::CROSS_LINKED, 2, int32_t(other)));
      }
    } else {
      file.faults = {Fault(FsFaultCode::CROSS_LINKED, 2, 0)};
    }
    s.files.push_back(file);
  }
  return s;
}

// --- F-BASIC ---

Scenario FBasicFiles() {
  Scenario s;
  s.name = "FBasicFilesOfEachType";
  s.kind = FsKind::F_BASIC_2D;
  BasicFsImage image(BasicFs::F_BASIC_2D);
  // A tokenised program over two clusters: 8 sectors and 2.
  image.WriteChain({0, 1}, d88test::Pattern(0x60, 9 * SECTOR + 10));
  image.SetEntry(0, FBasicEntry("PROG", 0, false, false, 0));
  // A program saved as ASCII: its text and the 0x1A fill 2 sectors.
  const ByteVector text =
      Concat({ByteVector(SECTOR, 'A'), Bytes("10 END\r\n"), {0x1A}, ByteVector(20, 0)});
  image.WriteChain({4}, text);
  image.SetEntry(1, FBasicEntry("LIST", 0, true, false, 4));
  // Random-access ASCII data.
  image.WriteChain({5}, Concat({Bytes("1,2,3\r\n"), {0x1A}}));
  image.SetEntry(2, FBasicEntry("DATA", 1, true, true, 5));
  // Machine language: two blocks and the trailer, 0x1A after it.
  const ByteVector code = FBasicMachineCode(
      {{0x6000, d88test::Pattern(0x61, 300)}, {0x7000, d88test::Pattern(0x62, 40)}}, 0x6010);
  image.WriteChain({6}, Concat({code, {0x1A}}));
  image.SetEntry(3, FBasicEntry("GAME", 2, false, false, 6));
  // Deleted.
  image.SetEntry(4, FBasicEntry("OLD", 0, false, false, 7));
  image.Put(image.layout().directory[0], 4 * 32, {0x00});
  // ｹﾞｰﾑ and 漢 in code page 932, binary data.
  image.WriteChain({8}, d88test::Pattern(0x63, 10));
  image.SetEntry(5, FBasicEntry("\xB9\xDE\xB0\xD1\x8A\xBF", 1, false, false, 8));
  // Entry 6 unused; entry 9, in the directory's next sector, listed, flagged.
  image.WriteChain({9}, d88test::Pattern(0x64, 10));
  image.SetEntry(9, FBasicEntry("LATE", 0, false, false, 9));
  Finish(s, image);
  s.deleted = 1;

  ExpectedFile prog;
  prog.path = "PROG";
  prog.type = FsFileType::BASIC;
  prog.size = int64_t(10) * SECTOR;
  prog.first_cluster = 0;
  prog.bytes = image.ChainBytes({0, 1}, 2);
  ExpectedFile list;
  list.path = "LIST";
  list.type = FsFileType::ASCII;
  list.size = int64_t(2) * SECTOR;
  list.logical_size = SECTOR + 8;
  list.first_cluster = 4;
  list.bytes = image.ChainBytes({4}, 2);
  ExpectedFile data;
  data.path = "DATA";
  data.type = FsFileType::ASCII;
  data.size = SECTOR;
  data.logical_size = 7;
  data.attributes = FS_RANDOM_ACCESS;
  data.first_cluster = 5;
  data.bytes = image.ChainBytes({5}, 1);
  ExpectedFile game;
  game.path = "GAME";
  game.type = FsFileType::MACHINE;
  game.size = int64_t(2) * SECTOR;
  game.logical_size = int64_t(code.size());
  game.load = 0x6000;
  game.exec = 0x6010;
  game.first_cluster = 6;
  game.bytes = image.ChainBytes({6}, 2);
  ExpectedFile named;
  named.path = u8"ｹﾞｰﾑ漢";
  named.type = FsFileType::DATA;
  named.size = SECTOR;
  named.first_cluster = 8;
  named.bytes = image.ChainBytes({8}, 1);
  ExpectedFile late;
  late.path = "LATE";
  late.type = FsFileType::BASIC;
  late.size = SECTOR;
  late.first_cluster = 9;
  late.bytes = image.ChainBytes({9}, 1);
  late.faults = {Fault(FsFaultCode::AFTER_UNUSED_ENTRY, -1, 9)};
  s.files = {prog, list, data, game, named, late};
  SetRawAttributes(
      s, {{"PROG", 0}, {"LIST", 0}, {"DATA", 1}, {"GAME", 2}, {u8"ｹﾞｰﾑ漢", 1}, {"LATE", 0}});
  return s;
}

Scenario FBasicEofSectors() {
  Scenario s;
  s.name = "FBasicEofSectorsMismatchFlagged";
  s.kind = FsKind::F_BASIC_2D;
  BasicFsImage image(BasicFs::F_BASIC_2D);
  // The text and its 0x1A need 1 sector; the FAT gives 3.
  image.WriteChain({10}, Concat({Bytes("ABC"), {0x1A}, ByteVector(3 * SECTOR - 4, 0)}));
  image.SetEntry(0, FBasicEntry("TEXT", 1, true, false, 10));
  // Machine code whose blocks claim more than the file holds: no logical
  // size, nothing to compare.
  image.WriteChain({11}, Concat({{0x00, 0x20, 0x00, 0x60, 0x00}, ByteVector(100, 0x55)}));
  image.SetEntry(1, FBasicEntry("TORN", 2, false, false, 11));
  Finish(s, image);
  ExpectedFile text;
  text.path = "TEXT";
  text.type = FsFileType::ASCII;
  text.size = int64_t(3) * SECTOR;
  text.logical_size = 3;
  text.first_cluster = 10;
  text.bytes = image.ChainBytes({10}, 3);
  text.faults = {Fault(FsFaultCode::EOF_SECTORS_MISMATCH, -1, 1)};
  ExpectedFile torn;
  torn.path = "TORN";
  torn.type = FsFileType::MACHINE;
  torn.size = SECTOR;
  torn.first_cluster = 11;
  torn.bytes = image.ChainBytes({11}, 1);
  s.files = {text, torn};
  SetRawAttributes(s, {{"TEXT", 1}, {"TORN", 2}});
  return s;
}

// F-BASIC's boot sector lies before its clusters: code there is the disk's
// boot program.
Scenario FBasicBootSector() {
  Scenario s;
  s.name = "FBasicBootSectorOfCodeIsListed";
  s.kind = FsKind::F_BASIC_2D;
  BasicFsImage image(BasicFs::F_BASIC_2D);
  image.Put(SectorId{0, 0, 1}, 0, d88test::Pattern(0x16, SECTOR));
  Finish(s, image);
  s.has_boot = true;
  s.boot = BootSector(image);
  return s;
}

Scenario FBasicChainFaults() {
  Scenario s;
  s.name = "FBasicChainFaultsEndTheWalk";
  s.kind = FsKind::F_BASIC_2D;
  BasicFsImage image(BasicFs::F_BASIC_2D);
  image.SetFat(10, 11);
  image.SetFat(11, 10);
  image.SetEntry(0, FBasicEntry("LOOP", 0, false, false, 10));
  // 0xA0 = 160 has a link's form, past the 152 clusters.
  image.SetFat(20, 0xA0);
  image.SetEntry(1, FBasicEntry("RANGE", 0, false, false, 20));
  image.SetFat(30, 31);
  image.SetEntry(2, FBasicEntry("FREE", 0, false, false, 30));
  image.SetFat(40, 41);
  image.SetFat(41, 0xFE);
  image.SetEntry(3, FBasicEntry("RESERVED", 0, false, false, 40));
  image.SetFat(50, 51);
  image.SetFat(51, 0xC8);
  image.SetEntry(4, FBasicEntry("BAD", 0, false, false, 50));
  Finish(s, image);
  auto broken = [&](const std::string& path, std::vector<int32_t> clusters, ExpectedFault fault) {
    ExpectedFile file;
    file.path = path;
    file.type = FsFileType::BASIC;
    file.first_cluster = clusters[0];
    file.size = int64_t(clusters.size()) * 8 * SECTOR;
    file.bytes = image.ChainBytes(clusters, 8);
    file.faults = {fault};
    file.whole = false;
    file.read_fault = fault;
    return file;
  };
  s.files = {
      broken("LOOP", {10, 11}, Fault(FsFaultCode::CHAIN_LOOP, 11, 10)),
      broken("RANGE", {20}, Fault(FsFaultCode::CHAIN_OUT_OF_RANGE, 20, 0xA0)),
      broken("FREE", {30}, Fault(FsFaultCode::CHAIN_FREE, 31, 0xFF)),
      broken("RESERVED", {40}, Fault(FsFaultCode::CHAIN_RESERVED, 41, 0xFE)),
      broken("BAD", {50}, Fault(FsFaultCode::CHAIN_BAD, 51, 0xC8)),
  };
  return s;
}

Scenario FBasicSectorFaults() {
  Scenario s;
  s.name = "FBasicMissingShortAndCutSectorsEndTheFile";
  s.kind = FsKind::F_BASIC_2D;
  BasicFsImage image(BasicFs::F_BASIC_2D);
  image.WriteChain({20}, d88test::Pattern(1, 3 * SECTOR));
  const SectorId gone = image.ClusterSectors(20)[1];
  image.RemoveSector(gone);
  image.SetEntry(0, FBasicEntry("GONE", 0, false, false, 20));
  image.WriteChain({30}, d88test::Pattern(2, 4 * SECTOR));
  const SectorId shortened = image.ClusterSectors(30)[2];
  image.ShortenSector(shortened, 100);
  image.SetEntry(1, FBasicEntry("SHORT", 0, false, false, 30));
  // Cluster 151, the last, ends the image.
  image.WriteChain({151}, d88test::Pattern(3, 8 * SECTOR));
  image.SetEntry(2, FBasicEntry("CUT", 0, false, false, 151));
  Finish(s, image);
  s.image.resize(s.image.size() - 200);
  ExpectedFile file_gone;
  file_gone.path = "GONE";
  file_gone.type = FsFileType::BASIC;
  file_gone.size = int64_t(3) * SECTOR;
  file_gone.first_cluster = 20;
  file_gone.bytes = FirstSectors(image, 20, 1);
  file_gone.read_fault = SectorFault(FsFaultCode::SECTOR_MISSING, image, 20, gone);
  file_gone.faults = {file_gone.read_fault};
  file_gone.whole = false;
  ExpectedFile file_short = file_gone;
  file_short.path = "SHORT";
  file_short.size = int64_t(4) * SECTOR;
  file_short.first_cluster = 30;
  file_short.bytes = FirstSectors(image, 30, 2);
  file_short.read_fault = SectorFault(FsFaultCode::SECTOR_SHORT, image, 30, shortened);
  file_short.faults = {file_short.read_fault};
  ExpectedFile file_cut = file_gone;
  file_cut.path = "CUT";
  file_cut.size = int64_t(8) * SECTOR;
  file_cut.first_cluster = 151;
  file_cut.bytes = FirstSectors(image, 151, 7);
  file_cut.read_fault =
      SectorFault(FsFaultCode::SECTOR_SHORT, image, 151, image.ClusterSectors(151)[7]);
  file_cut.faults = {file_cut.read_fault};
  s.files = {file_gone, file_short, file_cut};
  return s;
}

// --- X1 IPL ---

// An IPL record whose program is `size` bytes from logical sector `first`.
ByteVector IplRecord(const std::string& name, uint16_t size, uint16_t first) {
  HuFields fields;
  fields.attribute = 0x01;
  fields.name = name;
  fields.extension = "Sys";
  fields.size = size;
  fields.load = 0x0000;
  fields.exec = 0x0100;
  fields.first = first;
  return HuEntry(fields);
}

ExpectedFile IplFile(const BasicFsImage& image, const std::string& path, int32_t size,
                     int32_t first) {
  ExpectedFile boot;
  boot.path = path;
  boot.type = FsFileType::BOOT;
  boot.size = size;
  boot.load = 0x0000;
  boot.exec = 0x0100;
  boot.raw_attribute = 0x01;
  boot.date = HU_DATE;
  boot.first_cluster = first;
  for (int32_t l = first; int64_t(boot.bytes.size()) < size; ++l) {
    const ByteVector& data = image.Sector(image.SectorAt(l));
    boot.bytes.insert(boot.bytes.end(), data.begin(), data.end());
  }
  boot.bytes.resize(size_t(size));
  return boot;
}

Scenario X1IplAlone(BasicFs fs, const std::string& name, int32_t first) {
  Scenario s;
  s.name = name;
  s.kind = FsKind::X1_IPL;
  BasicFsImage image(fs);
  // 1000 bytes from `first` on: across a track's end, in logical order.
  image.Put(SectorId{0, 0, 1}, 0, IplRecord("GAME", 1000, uint16_t(first)));
  Finish(s, image);
  s.files = {IplFile(image, "GAME.Sys", 1000, first)};
  return s;
}

Scenario X1IplBesideHuBasic() {
  Scenario s;
  s.name = "X1IplIsTheBootProgramOfAHuBasicDisk";
  s.kind = FsKind::HU_BASIC_2D;
  BasicFsImage image(BasicFs::HU_BASIC_2D);
  image.Put(SectorId{0, 0, 1}, 0, IplRecord("Hu-BASIC", 600, 1));
  image.WriteChain({5}, d88test::Pattern(0x70, 50));
  image.SetEntry(0, HuEntry(Hu(0x02, "PROG", "BAS", 50, 5)));
  Finish(s, image);
  s.has_boot = true;
  s.boot = IplFile(image, "Hu-BASIC.Sys", 600, 1);
  ExpectedFile prog;
  prog.path = "PROG.BAS";
  prog.type = FsFileType::BASIC;
  prog.raw_attribute = 0x02;
  prog.date = HU_DATE;
  prog.size = 50;
  prog.first_cluster = 5;
  prog.bytes = image.ChainBytes({5}, 1);
  prog.bytes.resize(50);
  s.files = {prog};
  return s;
}

Scenario X1IplSectorMissing() {
  Scenario s;
  s.name = "X1IplProgramSectorMissing";
  s.kind = FsKind::X1_IPL;
  BasicFsImage image(BasicFs::PLAIN_2D);
  image.Put(SectorId{0, 0, 1}, 0, IplRecord("GAME", 3 * SECTOR, 16));
  ExpectedFile boot = IplFile(image, "GAME.Sys", 3 * SECTOR, 16);
  boot.bytes.resize(SECTOR);
  const SectorId gone = image.SectorAt(17);
  image.RemoveSector(gone);
  Finish(s, image);
  boot.read_fault = SectorFault(FsFaultCode::SECTOR_MISSING, image, -1, gone);
  boot.faults = {boot.read_fault};
  boot.whole = false;
  s.files = {boot};
  return s;
}

// An X1 IPL record in C0 H0 R1 is the disk's boot program before the
// sector itself, whatever the file system.
Scenario FBasicIplRecord() {
  Scenario s;
  s.name = "FBasicIplRecordIsTheBootProgram";
  s.kind = FsKind::F_BASIC_2D;
  BasicFsImage image(BasicFs::F_BASIC_2D);
  image.Put(SectorId{0, 0, 1}, 0, IplRecord("GAME", 300, 64));
  Finish(s, image);
  s.has_boot = true;
  s.boot = IplFile(image, "GAME.Sys", 300, 64);
  return s;
}

std::vector<Scenario> AllScenarios() {
  return {
      NecFiles(),
      NecChainFaults(),
      NecSectorFaults(),
      NecFatCopiesDisagree(),
      NecFirstCopyLost(),
      NecDirectorySectorLost(),
      NecLayout(BasicFs::N88_2DD, FsKind::N88_2DD, "N88TwoDDClusterATrack", -1),
      NecLayout(BasicFs::N88_2HD, FsKind::N88_2HD, "N88TwoHDTwentySixSectors", 156),
      NecLayout(BasicFs::NEC_1D, FsKind::NEC_1D, "NecOneDOneSide", 0x60),
      HuFiles(),
      HuSizeRule(),
      HuChainFaults(),
      HuSectorFaults(),
      FBasicFiles(),
      FBasicEofSectors(),
      FBasicChainFaults(),
      FBasicSectorFaults(),
      X1IplAlone(BasicFs::PLAIN_2D, "X1IplAloneIsTheDisksFile", 14),
      X1IplAlone(BasicFs::PLAIN_2HD, "X1IplOnTwoHDCountsTwentySixSectors", 25),
      X1IplBesideHuBasic(),
      X1IplSectorMissing(),
      NecSystemDiskBoot(),
      NecTwoHDBootOf128Bytes(),
      NecNoBootSector(true),
      NecNoBootSector(false),
      FBasicBootSector(),
      FBasicIplRecord(),
      CrossLinked(BasicFs::N88_2D, FsKind::N88_2D, "N88TwoDCrossLinkedFilesNameEachOther"),
      CrossLinked(BasicFs::HU_BASIC_2D, FsKind::HU_BASIC_2D,
                  "HuBasicCrossLinkedFilesNameEachOther"),
      CrossLinked(BasicFs::F_BASIC_2D, FsKind::F_BASIC_2D, "FBasicCrossLinkedFilesNameEachOther"),
      HuDates(),
  };
}

void ExpectFaults(const FsFault* faults, int32_t count, const std::vector<ExpectedFault>& expected,
                  const std::string& where) {
  ASSERT_EQ(count, int32_t(expected.size())) << where;
  for (int32_t i = 0; i < count; ++i) {
    const FsFault& got = faults[i];
    const ExpectedFault& want = expected[size_t(i)];
    EXPECT_EQ(FsFaultName(got.code), std::string(FsFaultName(want.code))) << where << " #" << i;
    EXPECT_EQ(got.cluster, want.cluster) << where << " #" << i;
    EXPECT_EQ(got.value, want.value) << where << " #" << i;
    if (want.copy >= 0) {
      EXPECT_EQ(got.c, want.copy) << where << " #" << i;
    }
    if (want.has_id) {
      EXPECT_EQ(got.c, want.id.c) << where << " #" << i;
      EXPECT_EQ(got.h, want.id.h) << where << " #" << i;
      EXPECT_EQ(got.r, want.id.r) << where << " #" << i;
      EXPECT_EQ(got.n, 1) << where << " #" << i;
    }
  }
}

class BasicFsTest : public ImageTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  // Reads `entry` whole into `bytes`.
  FsReadResult Read(const FsFile& entry, ByteVector& bytes) {
    return ReadFsFile(reader_, volume_, entry, entry.size, Append, &bytes);
  }

  void ExpectFile(const FsFile& got, const ExpectedFile& want, const std::string& path) {
    EXPECT_EQ(path, want.path);
    EXPECT_EQ(FsFileTypeName(got.type), std::string(FsFileTypeName(want.type))) << want.path;
    EXPECT_EQ(got.size, want.size) << want.path;
    EXPECT_EQ(got.logical_size, want.logical_size) << want.path;
    EXPECT_EQ(got.load_address, want.load) << want.path;
    EXPECT_EQ(got.exec_address, want.exec) << want.path;
    EXPECT_EQ(got.end_address, want.end) << want.path;
    EXPECT_EQ(got.attributes, want.attributes) << want.path;
    EXPECT_EQ(got.raw_attribute, want.raw_attribute) << want.path;
    EXPECT_EQ(got.first_cluster, want.first_cluster) << want.path;
    EXPECT_EQ(got.date.year, want.date.year) << want.path;
    EXPECT_EQ(got.date.month, want.date.month) << want.path;
    EXPECT_EQ(got.date.day, want.date.day) << want.path;
    EXPECT_EQ(got.date.hour, want.date.hour) << want.path;
    EXPECT_EQ(got.date.minute, want.date.minute) << want.path;
    EXPECT_EQ(got.date.second, want.date.second) << want.path;
    ExpectFaults(got.faults, got.fault_count, want.faults, want.path + " listed");
    ByteVector bytes;
    const FsReadResult result = Read(got, bytes);
    EXPECT_EQ(bytes, want.bytes) << want.path;
    EXPECT_EQ(result.bytes, int64_t(want.bytes.size())) << want.path;
    EXPECT_EQ(result.whole, want.whole) << want.path;
    EXPECT_EQ(result.has_fault, !want.whole) << want.path;
    if (!want.whole && result.has_fault) {
      ExpectFaults(&result.fault, 1, {want.read_fault}, want.path + " read");
    }
    if (got.logical_size >= 0) {
      // A cut copy ends where the content does.
      ByteVector cut;
      const FsReadResult cut_result =
          ReadFsFile(reader_, volume_, got, got.logical_size, Append, &cut);
      EXPECT_TRUE(cut_result.whole) << want.path;
      EXPECT_EQ(cut, ByteVector(want.bytes.begin(), want.bytes.begin() + got.logical_size))
          << want.path;
    }
  }

  static FsVolume volume_;
};

FsVolume BasicFsTest::volume_;

TEST_P(BasicFsTest, ListsAndReads) {
  const Scenario& s = GetParam();
  OpenAndSelect(s.image);
  ASSERT_EQ(FsKindName(DetectFileSystem(reader_, volume_)), std::string(FsKindName(s.kind)));
  ListFileSystem(reader_, volume_);
  ExpectFaults(volume_.faults, volume_.fault_count, s.volume_faults, "volume");
  EXPECT_EQ(volume_.deleted_count, s.deleted);
  EXPECT_EQ(volume_.free_bytes, s.free_bytes);
  EXPECT_FALSE(volume_.has_label);
  ASSERT_EQ(volume_.file_count, int32_t(s.files.size()));
  for (int32_t i = 0; i < volume_.file_count; ++i) {
    char path[FS_MAX_PATH_SIZE];
    ASSERT_GT(FormatFsPath(volume_, i, path, int32_t(sizeof path)), 0);
    ExpectFile(volume_.files[i], s.files[size_t(i)], path);
  }
  ASSERT_EQ(volume_.has_boot, s.has_boot);
  if (s.has_boot) {
    ExpectFile(volume_.boot, s.boot, volume_.boot.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, BasicFsTest, ::testing::ValuesIn(AllScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& row) {
                           return row.param.name;
                         });

}  // namespace

// --- Detection: what is taken for a file system and what is not ---

struct DetectionRow {
  std::string name;
  ByteVector image;
  bool taken;  // detected as `kind`
  FsKind kind;
};

void PrintTo(const DetectionRow& row, std::ostream* out) {
  *out << row.name;
}

std::vector<DetectionRow> DetectionRows() {
  std::vector<DetectionRow> rows;
  auto add = [&](const std::string& name, const BasicFsImage& image, bool taken, FsKind kind) {
    rows.push_back(DetectionRow{name, Image(image), taken, kind});
  };
  {
    BasicFsImage image(BasicFs::N88_2D);
    add("N88FreshDisk", image, true, FsKind::N88_2D);
    image.SetFat(75, 0xFF);
    add("N88OneSystemClusterUnmarked", image, false, FsKind::N88_2D);
  }
  {
    // Three copies of one fill byte: a blank system track, not a FAT.
    BasicFsImage image(BasicFs::N88_2D);
    for (const SectorId& id : image.layout().fats) {
      image.Sector(id).assign(SECTOR, 0xFE);
    }
    add("N88FatOfOneFillByte", image, false, FsKind::N88_2D);
  }
  {
    BasicFsImage image(BasicFs::HU_BASIC_2D);
    add("HuBasicFreshDisk", image, true, FsKind::HU_BASIC_2D);
    image.SetFat(1, 0x80);
    add("HuBasicFat1Not8F", image, false, FsKind::HU_BASIC_2D);
  }
  {
    BasicFsImage image(BasicFs::F_BASIC_2D);
    add("FBasicFreshDisk", image, true, FsKind::F_BASIC_2D);
    image.RemoveSector(SectorId{0, 0, 3});
    add("FBasicEmptyWithoutIdSector", image, false, FsKind::F_BASIC_2D);
    image.SetEntry(0, FBasicEntry("PROG", 0, false, false, 3));
    image.SetFat(3, 0xC1);
    add("FBasicWithFilesNeedsNoIdSector", image, true, FsKind::F_BASIC_2D);
    image.SetEntry(1, FBasicEntry("ODD", 3, false, false, 4));
    add("FBasicEntryOfUnknownType", image, false, FsKind::F_BASIC_2D);
  }
  {
    BasicFsImage image(BasicFs::F_BASIC_2D);
    for (int32_t cluster = 100; cluster < 104; ++cluster) {
      image.SetFat(cluster, 0xD0);
    }
    add("FBasicFourBadFatValues", image, true, FsKind::F_BASIC_2D);
    image.SetFat(104, 0xD0);
    add("FBasicFiveBadFatValues", image, false, FsKind::F_BASIC_2D);
  }
  {
    // A disk of one fill byte 0xFF is blank: its FAT sector would read as
    // all free and its directory as empty.
    BasicFsImage image(BasicFs::F_BASIC_2D);
    for (auto& [track, records] : image.disk.tracks) {
      for (d88test::Record& record : records) {
        record.data.assign(SECTOR, 0xFF);
      }
    }
    add("FBasicBlankDiskIsBlank", image, true, FsKind::BLANK);
  }
  {
    BasicFsImage image(BasicFs::PLAIN_2D);
    add("PlainDiskIsNoneOfThem", image, false, FsKind::X1_IPL);
    ByteVector record = IplRecord("GAME", 100, 1);
    image.Put(SectorId{0, 0, 1}, 0, record);
    add("IplRecordAlone", image, true, FsKind::X1_IPL);
    // Machine code that starts with 0x01 (LD BC,nn) holds control bytes
    // where the name would be.
    record[5] = 0x0D;
    image.Put(SectorId{0, 0, 1}, 0, record);
    add("IplNameWithControlByte", image, false, FsKind::X1_IPL);
    record = IplRecord("GAME", 0, 1);
    image.Put(SectorId{0, 0, 1}, 0, record);
    add("IplOfNoBytes", image, false, FsKind::X1_IPL);
  }
  return rows;
}

class BasicFsDetectionTest : public ImageTest, public ::testing::WithParamInterface<DetectionRow> {
 protected:
  static FsVolume volume_;
};

FsVolume BasicFsDetectionTest::volume_;

TEST_P(BasicFsDetectionTest, TakesOnlyWhatCarriesTheMarks) {
  const DetectionRow& row = GetParam();
  OpenAndSelect(row.image);
  const std::string kind = FsKindName(DetectFileSystem(reader_, volume_));
  if (row.taken) {
    EXPECT_EQ(kind, FsKindName(row.kind));
  } else {
    EXPECT_NE(kind, FsKindName(row.kind));
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, BasicFsDetectionTest, ::testing::ValuesIn(DetectionRows()),
                         [](const ::testing::TestParamInfo<DetectionRow>& row) {
                           return row.param.name;
                         });

// --- Bounded on any input ---

// A small deterministic generator, so that a failure can be replayed.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint8_t Byte() {
    state_ = state_ * 1103515245U + 12345U;
    return uint8_t(state_ >> 16);
  }

 private:
  uint32_t state_;
};

// Lists and reads every file of `image`: whatever the disk holds, each read
// ends, gives no more than the size, and gives all of it when it says whole.
void ListAndReadAll(D88File& reader, FsVolume& volume, const std::string& where) {
  DetectFileSystem(reader, volume);
  ListFileSystem(reader, volume);
  ASSERT_LE(volume.file_count, FS_MAX_FILES) << where;
  for (int32_t i = 0; i <= volume.file_count; ++i) {
    const FsFile& entry = i < volume.file_count ? volume.files[i] : volume.boot;
    if (i == volume.file_count && !volume.has_boot) {
      break;
    }
    ByteVector bytes;
    const FsReadResult result = ReadFsFile(reader, volume, entry, entry.size, Append, &bytes);
    EXPECT_LE(int64_t(bytes.size()), entry.size) << where << " " << entry.name;
    EXPECT_EQ(result.bytes, int64_t(bytes.size())) << where << " " << entry.name;
    if (result.whole) {
      EXPECT_EQ(int64_t(bytes.size()), entry.size) << where << " " << entry.name;
    }
    EXPECT_LE(entry.logical_size, entry.size) << where << " " << entry.name;
  }
}

class BasicFsBoundsTest : public ImageTest {
 protected:
  static FsVolume volume_;
};

FsVolume BasicFsBoundsTest::volume_;

TEST_F(BasicFsBoundsTest, RandomFatsAndDirectoriesEndEveryWalk) {
  // Every FAT value and every first cluster at random: loops, links out of
  // range and into the system's clusters, in every layout.
  const BasicFs layouts[] = {BasicFs::N88_2D, BasicFs::N88_2DD,     BasicFs::N88_2HD,
                             BasicFs::NEC_1D, BasicFs::HU_BASIC_2D, BasicFs::F_BASIC_2D};
  Lcg random(22);
  for (const BasicFs fs : layouts) {
    for (int32_t round = 0; round < 8; ++round) {
      BasicFsImage image(fs);
      const d88test::BasicLayout& layout = image.layout();
      for (int32_t cluster = 0; cluster < layout.clusters; ++cluster) {
        // Keep the marks detection needs; Hu-BASIC's are clusters 0 and 1.
        const bool system = std::find(layout.system_clusters.begin(), layout.system_clusters.end(),
                                      cluster) != layout.system_clusters.end();
        if (system) {
          continue;
        }
        uint8_t value = random.Byte();
        if (fs == BasicFs::F_BASIC_2D) {
          // F-BASIC is only known by a FAT of few bad values: links (loops
          // among them), end values, free and reserved.
          value = value < 0xC0    ? uint8_t(value % 152)
                  : value >= 0xFE ? value
                                  : uint8_t(0xC0 | (value & 7));
        }
        image.SetFat(cluster, value);
      }
      for (int32_t e = 0; e < 8; ++e) {
        ByteVector entry(size_t(layout.entry_size));
        for (uint8_t& byte : entry) {
          byte = random.Byte();
        }
        entry[0] = uint8_t('A' + e);
        if (fs == BasicFs::F_BASIC_2D) {
          entry[11] = uint8_t(e % 3);  // a type F-BASIC writes
        }
        image.SetEntry(e, entry);
      }
      const std::string where = std::to_string(int(fs)) + "/" + std::to_string(round);
      OpenAndSelect(Image(image));
      ListAndReadAll(reader_, volume_, where);
      EXPECT_EQ(volume_.file_count, 8) << where;
    }
  }
}

TEST_F(BasicFsBoundsTest, ImageCutAnywhereStaysSane) {
  // Each file system's image cut short at many lengths: headers, the
  // directory, the FAT and the files all lose their ends in turn.
  const std::vector<Scenario> scenarios = {NecFiles(), HuFiles(), FBasicFiles(),
                                           X1IplBesideHuBasic()};
  for (const Scenario& s : scenarios) {
    for (size_t length = 0; length < s.image.size(); length += 4099) {
      const ByteVector cut(s.image.begin(), s.image.begin() + long(length));
      const std::string where = s.name + " cut at " + std::to_string(length);
      ASSERT_TRUE(d88test::WriteFile(dir_.File("cut.d88"), cut));
      if (!reader_.Open(dir_.File("cut.d88").c_str()) || !reader_.SelectDisk(0)) {
        continue;
      }
      ListAndReadAll(reader_, volume_, where);
    }
  }
}

TEST_F(BasicFsBoundsTest, SampleDisksForTheToolsHoldWhatTheySay) {
  // The images the tools' cross-check and seeds may take: each is the file
  // system it is named for, lists files, and every read keeps the bounds.
  for (const d88test::SampleDisk& sample : d88test::BasicFsSampleDisks()) {
    OpenAndSelect(d88test::BuildImage({sample.disk}));
    EXPECT_EQ(FsKindName(DetectFileSystem(reader_, volume_)), sample.fs) << sample.file;
    ListAndReadAll(reader_, volume_, sample.file);
    EXPECT_GE(volume_.file_count, 1) << sample.file;
  }
}
