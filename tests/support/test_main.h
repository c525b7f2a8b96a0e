// The bounds that test_main, the main of every test binary, sets on its
// process before any test runs.
#pragma once

#include <cstdint>

namespace d88test {

// RLIMIT_FSIZE: no file the test process writes grows past this. A write
// past it fails with EFBIG (SIGXFSZ is ignored), so code under test that
// writes without end reports a failed write and its test fails at once.
constexpr uint64_t TEST_FILE_BYTES = uint64_t(16) << 20;

// Seconds each test may run before the process reports it, removes the test
// directories and dies: sooner than CTest's timeout, whose kill would leave
// them behind.
constexpr unsigned TEST_SECONDS = 50;

}  // namespace d88test
