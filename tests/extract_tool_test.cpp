// The extraction tool, run as a process in a fresh directory: stdout,
// stderr, PROG's bytes and the exit status are checked separately.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "d88_writer.h"
#include "tool_run.h"

namespace {

using d88test::BuildImage;
using d88test::ClusterDisk;
using d88test::Disk;
using d88test::GetCluster;
using d88test::ReadFile;
using d88test::RunTool;
using d88test::SetLink;
using d88test::ThreeClusterDisk;
using Bytes = std::vector<uint8_t>;

const char* const TOOL = D88EXTRACT_PATH;

const char OPEN_FAILED[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

// Bytes `from`..`to`-1 of cluster `crs` as the disk holds it.
Bytes Part(const Disk& disk, int crs, size_t from, size_t to) {
  const Bytes cluster = GetCluster(disk, crs);
  return Bytes(cluster.begin() + long(from), cluster.begin() + long(to));
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::string Line(int crs, int trk, int sec, const char* count) {
  char text[64];
  (void)std::snprintf(text, sizeof(text), "\tcrs=0x%02x trk=%02d sec=%02d secnum=%s\n", crs, trk,
                      sec, count);
  return text;
}

constexpr char CUTTING[] = "cutting ... PROG\n";

class ToolTest : public ::testing::Test {
 protected:
  std::string WriteImage(const Bytes& bytes, const std::string& name = "image.d88") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(d88test::WriteFile(path, bytes));
    return path;
  }
  d88test::ToolResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(TOOL, argv, dir_.path());
  }
  Bytes Prog(bool* exists = nullptr) { return ReadFile(dir_.File("PROG"), exists); }
  bool ProgExists() {
    struct stat info;
    return lstat(dir_.File("PROG").c_str(), &info) == 0;
  }

  d88test::TempDir dir_;
};

TEST_F(ToolTest, ThreeClusterExample) {
  const Disk disk = ThreeClusterDisk();
  const d88test::ToolResult result = Run({WriteImage(BuildImage({disk}))});
  EXPECT_EQ(result.out,
            "cutting ... PROG\n"
            "\tcrs=0x37 trk=29 sec=01 secnum=08+\n"
            "\tcrs=0x38 trk=29 sec=09 secnum=08+\n"
            "\tcrs=0x39 trk=30 sec=01 secnum=03\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const Bytes prog = Prog();
  ASSERT_EQ(prog.size(), 2046U + 2046U + 766U);
  EXPECT_EQ(prog, Join({Part(disk, 55, 2, 2048), Part(disk, 56, 2, 2048), Part(disk, 57, 2, 768)}));
}

struct ChainCase {
  const char* label;
  std::function<Bytes(Disk&)> image;  // edits the cluster disk, or returns other bytes
  std::string trace;                  // after the "cutting" line
  std::function<Bytes(const Disk&)> prog;
};

void PrintTo(const ChainCase& row, std::ostream* out) {
  *out << row.label;
}

class ChainTest : public ToolTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainTest, TraceAndProg) {
  const ChainCase& row = GetParam();
  Disk disk = ClusterDisk();
  const Bytes image = row.image(disk);
  const d88test::ToolResult result = Run({WriteImage(image.empty() ? BuildImage({disk}) : image)});
  EXPECT_EQ(result.out, CUTTING + row.trace);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Prog(), row.prog(disk));
}

Bytes Zeros(size_t count) {
  return Bytes(count, 0);
}

// An image edit that only sets links: (cluster, link) pairs.
std::function<Bytes(Disk&)> Links(const std::vector<std::pair<int, int>>& links) {
  return [links](Disk& disk) {
    for (const auto& [crs, link] : links) {
      SetLink(disk, crs, uint8_t(link));
    }
    return Bytes();
  };
}

// PROG made of whole clusters, each less its 2-byte header.
std::function<Bytes(const Disk&)> WholeClusters(const std::vector<int>& clusters) {
  return [clusters](const Disk& disk) {
    Bytes all;
    for (int crs : clusters) {
      const Bytes part = Part(disk, crs, 2, 2048);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
}

// The full chain's clusters in order: 55..116, then 1..54.
std::vector<int> FullChainOrder() {
  std::vector<int> order;
  order.reserve(116);
  for (int i = 0; i < 116; ++i) {
    order.push_back((55 - 1 + i) % 116 + 1);
  }
  return order;
}

std::string FullChainTrace() {
  std::string trace;
  for (int crs : FullChainOrder()) {
    trace +=
        Line(crs, (crs >> 1) + (crs & 1) + 1, (crs & 1) != 0 ? 1 : 9, crs == 54 ? "08" : "08+");
  }
  return trace;
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainTest,
    ::testing::Values(
        ChainCase{"OneSectorEnd", Links({{55, 0xF1}}), Line(55, 29, 1, "01"),
                  [](const Disk& d) { return Part(d, 55, 2, 256); }},
        ChainCase{"EmptyEnd", Links({{55, 0xF0}}), Line(55, 29, 1, "00"),
                  [](const Disk&) { return Bytes(); }},
        ChainCase{"LinkZeroEndsAfterCluster", Links({{55, 0x00}}), Line(55, 29, 1, "08+"),
                  WholeClusters({55})},
        ChainCase{"LinkPastLastClusterEndsAfterCluster", Links({{55, 117}}),
                  Line(55, 29, 1, "08+"), WholeClusters({55})},
        ChainCase{"EvenClusterReadsUpperSectors", Links({{55, 56}, {56, 0xF8}}),
                  Line(55, 29, 1, "08+") + Line(56, 29, 9, "08"), WholeClusters({55, 56})},
        // A link back into the chain ends the file as an out-of-range one does.
        ChainCase{"CycleEndsChain", Links({{55, 56}, {56, 55}}),
                  Line(55, 29, 1, "08+") + Line(56, 29, 9, "08+"), WholeClusters({55, 56})},
        ChainCase{"SelfLinkEndsChain", Links({{55, 55}}), Line(55, 29, 1, "08+"),
                  WholeClusters({55})},
        // End links counting more than 8 sectors are traced as they stand and
        // capped at the cluster.
        ChainCase{"EndLinkFifteenCapped", Links({{55, 0xFF}}), Line(55, 29, 1, "0f"),
                  WholeClusters({55})},
        ChainCase{"EndLinkNineCapped", Links({{55, 0xF9}}), Line(55, 29, 1, "09"),
                  WholeClusters({55})},
        ChainCase{"FullChainVisitsEveryCluster",
                  [](Disk& d) {
                    d = d88test::FullChainDisk();
                    return Bytes();
                  },
                  FullChainTrace(), WholeClusters(FullChainOrder())},
        // Whatever cannot be read is written as zeros.
        ChainCase{"NoCompleteDiskHeader", [](Disk&) { return Bytes(100, 0x55); },
                  Line(55, 29, 1, "08+"), [](const Disk&) { return Zeros(2046); }},
        ChainCase{"OnlyZeroBytes", [](Disk&) { return Bytes(size_t(64) * 1024, 0); },
                  Line(55, 29, 1, "08+"), [](const Disk&) { return Zeros(2046); }},
        ChainCase{"MissingClusterTrack",
                  [](Disk& d) {
                    SetLink(d, 55, 57);
                    d.tracks.erase(30);
                    return Bytes();
                  },
                  Line(55, 29, 1, "08+") + Line(57, 30, 1, "08+"),
                  [](const Disk& d) { return Join({Part(d, 55, 2, 2048), Zeros(2046)}); }},
        // The file ends 100 bytes into cluster 56's first sector: what arrived
        // is kept, the rest of the cluster is zeros, and cluster 57 is gone.
        ChainCase{"TruncatedImage",
                  [](Disk& d) {
                    d = ThreeClusterDisk();
                    Bytes image = BuildImage({d});
                    image.resize(0x2B0 + 29 * 16 * 272 + 8 * 272 + 16 + 100);
                    return image;
                  },
                  Line(55, 29, 1, "08+") + Line(56, 29, 9, "08+") + Line(57, 30, 1, "08+"),
                  [](const Disk& d) {
                    return Join({Part(d, 55, 2, 2048), Part(d, 56, 2, 100), Zeros(2048 - 100),
                                 Zeros(2046)});
                  }}),
    [](const auto& row) { return std::string(row.param.label); });

// ---- Usage and open failures: no PROG, status 1 ----------------------------------

TEST_F(ToolTest, UsageErrors) {
  const std::string image = WriteImage(BuildImage({ThreeClusterDisk()}));
  struct {
    const char* label;
    std::vector<std::string> argv;
    std::string err;
  } rows[] = {
      {"NoArgument", {"d88extract"}, "Usage: d88extract [d88file]\n"},
      // The name shown is argv[0] as given, with no argument as with two.
      {"NoArgumentShowsArgvZero", {"./tool-name"}, "Usage: ./tool-name [d88file]\n"},
      {"TwoArguments", {"./tool-name", image, image}, "Usage: ./tool-name [d88file]\n"},
      // A name may begin with any byte but NUL: here the UTF-8 of a katakana.
      {"ArgvZeroOfHighBytes", {"\xE3\x83\x84tool"}, "Usage: \xE3\x83\x84tool [d88file]\n"},
      {"EmptyArgvZero", {"", image, image}, "Usage: d88extract [d88file]\n"},
      {"NoArgvAtAll", {}, "Usage: d88extract [d88file]\n"},
  };
  for (const auto& row : rows) {
    const d88test::ToolResult result = RunTool(TOOL, row.argv, dir_.path());
    EXPECT_EQ(result.err, row.err) << row.label;
    EXPECT_EQ(result.out, "") << row.label;
    EXPECT_EQ(result.status, 1) << row.label;
    EXPECT_FALSE(ProgExists()) << row.label;
  }
}

TEST_F(ToolTest, ImagesThatCannotBeOpened) {
  const Bytes image = BuildImage({ThreeClusterDisk()});
  const std::string file = WriteImage(image);
  ASSERT_EQ(symlink(dir_.File("nowhere").c_str(), dir_.File("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  // A pipe and a FIFO holding the start of a good image: neither can seek,
  // so neither is an image. A FIFO that no one writes would block an
  // ordinary open for ever: it is refused at once, as is a device.
  const d88test::UnseekableImages unseekable(dir_.path(), image);
  ASSERT_TRUE(unseekable.ready());
  ASSERT_EQ(mkfifo(dir_.File("no-writer").c_str(), 0600), 0);
  for (const std::string& path : {dir_.File("missing.d88"), dir_.File("dangling"), file + "/inside",
                                  dir_.File("folder"), unseekable.PipePath(), unseekable.FifoPath(),
                                  dir_.File("no-writer"), std::string("/dev/null")}) {
    const d88test::ToolResult result = Run({path});
    EXPECT_FALSE(result.timed_out) << path;
    EXPECT_EQ(result.err, OPEN_FAILED) << path;
    EXPECT_EQ(result.out, "") << path;
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_FALSE(ProgExists()) << path;
  }
}

// ---- The output file --------------------------------------------------------

TEST_F(ToolTest, ExistingProgIsReplaced) {
  ASSERT_TRUE(d88test::WriteFile(dir_.File("PROG"), Bytes(10000, 0x77)));
  Disk disk = ClusterDisk();
  SetLink(disk, 55, 0xF1);
  EXPECT_EQ(Run({WriteImage(BuildImage({disk}))}).status, 0);
  EXPECT_EQ(Prog(), Part(disk, 55, 2, 256));
}

// The guard against overwriting the image asks whether PROG is the image's
// file, not how the two inode numbers compare: the same files are named
// both ways round, so that PROG holds the lower number once and the higher
// once.
TEST_F(ToolTest, ExistingProgIsReplacedWhateverTheInodeOrder) {
  Disk disk = ClusterDisk();
  SetLink(disk, 55, 0xF1);
  const Bytes image = BuildImage({disk});
  for (const bool prog_lower : {true, false}) {
    ASSERT_TRUE(d88test::WriteFile(dir_.File("first"), {}));
    ASSERT_TRUE(d88test::WriteFile(dir_.File("second"), {}));
    struct stat first = {};
    struct stat second = {};
    ASSERT_EQ(stat(dir_.File("first").c_str(), &first), 0);
    ASSERT_EQ(stat(dir_.File("second").c_str(), &second), 0);
    ASSERT_NE(first.st_ino, second.st_ino);
    const bool first_lower = first.st_ino < second.st_ino;
    const std::string lower = dir_.File(first_lower ? "first" : "second");
    const std::string higher = dir_.File(first_lower ? "second" : "first");
    ASSERT_EQ(rename((prog_lower ? lower : higher).c_str(), dir_.File("PROG").c_str()), 0);
    ASSERT_EQ(rename((prog_lower ? higher : lower).c_str(), dir_.File("image.d88").c_str()), 0);
    // Written in place, so each keeps its inode.
    ASSERT_TRUE(d88test::WriteFile(dir_.File("PROG"), Bytes(10000, 0x77)));
    ASSERT_TRUE(d88test::WriteFile(dir_.File("image.d88"), image));
    struct stat prog = {};
    struct stat read = {};
    ASSERT_EQ(stat(dir_.File("PROG").c_str(), &prog), 0);
    ASSERT_EQ(stat(dir_.File("image.d88").c_str(), &read), 0);
    ASSERT_EQ(prog.st_ino < read.st_ino, prog_lower);

    const d88test::ToolResult result = Run({dir_.File("image.d88")});
    EXPECT_EQ(result.err, "") << "PROG's inode lower: " << prog_lower;
    EXPECT_EQ(result.status, 0) << "PROG's inode lower: " << prog_lower;
    EXPECT_EQ(Prog(), Part(disk, 55, 2, 256)) << "PROG's inode lower: " << prog_lower;
    ASSERT_EQ(unlink(dir_.File("PROG").c_str()), 0);
    ASSERT_EQ(unlink(dir_.File("image.d88").c_str()), 0);
  }
}

TEST_F(ToolTest, ProgThatCannotBeCreated) {
  ASSERT_EQ(mkdir(dir_.File("PROG").c_str(), 0755), 0);
  const d88test::ToolResult result = Run({WriteImage(BuildImage({ThreeClusterDisk()}))});
  EXPECT_EQ(result.err, "Cannot create PROG.\n");
  EXPECT_EQ(result.out, "") << "no cutting line without an output file";
  EXPECT_EQ(result.status, 1);
}

TEST_F(ToolTest, ProgThatCannotBeWritten) {
  // A full disk: a large file fails in a write, a small one when closed.
  Disk small = ClusterDisk();
  SetLink(small, 55, 0xF1);
  const Bytes images[] = {BuildImage({ThreeClusterDisk()}), BuildImage({small})};
  ASSERT_EQ(symlink("/dev/full", dir_.File("PROG").c_str()), 0);
  for (const Bytes& image : images) {
    const d88test::ToolResult result = Run({WriteImage(image)});
    EXPECT_EQ(result.err, "Cannot write PROG.\n") << image.size();
    EXPECT_EQ(result.status, 1) << image.size();
  }
}

TEST_F(ToolTest, WriteThatFailsMidChainStopsTheWalk) {
  // The full chain is far longer than PROG's 64 KiB buffer, so a write fails
  // long before the chain ends; nothing more can be written, so the walk
  // stops at that cluster and its trace ends there.
  ASSERT_EQ(symlink("/dev/full", dir_.File("PROG").c_str()), 0);
  const d88test::ToolResult result = Run({WriteImage(BuildImage({d88test::FullChainDisk()}))});
  EXPECT_EQ(result.err, "Cannot write PROG.\n");
  EXPECT_EQ(result.status, 1);
  const std::string full = FullChainTrace();
  const size_t traced = result.out.size() - std::min(result.out.size(), sizeof(CUTTING) - 1);
  ASSERT_GT(traced, 0U);
  EXPECT_EQ(result.out, CUTTING + full.substr(0, traced)) << "a start of the chain's trace";
  const size_t lines = size_t(std::count(result.out.begin(), result.out.end(), '\n')) - 1;
  // No more clusters than fill the buffer, plus the one whose write failed.
  EXPECT_LE(lines, size_t(65536 / 2046 + 1));
}

// A trace that cannot be written fails the run with one message, after PROG
// is written whole as it would be otherwise: a short trace fails when stdout
// is flushed at the end, a long one in a write on the way.
TEST_F(ToolTest, TraceThatCannotBeWrittenFails) {
  const Bytes images[] = {BuildImage({ThreeClusterDisk()}), BuildImage({d88test::FullChainDisk()})};
  for (const Bytes& image : images) {
    const std::string path = WriteImage(image);
    ASSERT_EQ(Run({path}).status, 0);
    const Bytes expected = Prog();
    ASSERT_EQ(unlink(dir_.File("PROG").c_str()), 0);

    d88test::RunLimits limits;
    limits.stdout_path = "/dev/full";
    const d88test::ToolResult result = RunTool(TOOL, {TOOL, path}, dir_.path(), limits);
    EXPECT_EQ(result.err, "Cannot write standard output.\n") << image.size();
    EXPECT_EQ(result.status, 1) << image.size();
    EXPECT_EQ(Prog(), expected) << image.size();
  }
}

TEST_F(ToolTest, ImageThatIsProgIsNotOverwritten) {
  const Bytes image = BuildImage({ThreeClusterDisk()});
  const std::string prog = WriteImage(image, "PROG");
  ASSERT_EQ(mkdir(dir_.File("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink(prog.c_str(), dir_.File("elsewhere/soft.d88").c_str()), 0);
  ASSERT_EQ(link(prog.c_str(), dir_.File("elsewhere/hard.d88").c_str()), 0);
  for (const std::string& path : {std::string("PROG"), prog, dir_.File("elsewhere/soft.d88"),
                                  dir_.File("elsewhere/hard.d88")}) {
    const d88test::ToolResult result = Run({path});
    EXPECT_EQ(result.err, "PROG is the image being read; not overwritten.\n") << path;
    EXPECT_EQ(result.out, "") << path;
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(Prog(), image) << "the image is unchanged, " << path;
  }
}

// valgrind cannot run a sanitized binary; the sanitizer build checks memory
// its own way.
#if !D88_SANITIZED
TEST_F(ToolTest, RunsCleanUnderValgrind) {
  if (access("/usr/bin/valgrind", X_OK) != 0) {
    GTEST_SKIP() << "valgrind is not installed";
  }
  const std::string image = WriteImage(BuildImage({ThreeClusterDisk()}));
  // valgrind is slow to start: more time than a plain run needs.
  d88test::RunLimits limits;
  limits.wall_seconds = 30;
  limits.cpu_seconds = 30;
  const d88test::ToolResult result =
      RunTool("/usr/bin/valgrind",
              {"valgrind", "-q", "--error-exitcode=1", "--leak-check=full", TOOL, image},
              dir_.path(), limits);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Prog().size(), 2046U + 2046U + 766U);
}
#endif

}  // namespace
