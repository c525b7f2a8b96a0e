// The main of every test binary, in place of GoogleTest's own: it bounds
// what a test can do to the machine before any test runs. Every file the
// process writes stays within TEST_FILE_BYTES, so a walk that writes without
// end fails its test within a second instead of filling the disk; a test
// that runs past TEST_SECONDS is stopped before CTest kills the process; and
// a process that dies of a signal or a sanitizer report first removes the
// test directories that its destructors would have removed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_main.h"
#include "tool_run.h"

#if D88_SANITIZED
#include <sanitizer/common_interface_defs.h>

// UBSan's report ends the process by _exit unless told to abort, and with
// GCC its runtime keeps a death callback of its own that the one set below
// does not reach: abort, so that the SIGABRT handler removes the test
// directories. UBSAN_OPTIONS still overrides it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char* __ubsan_default_options() {
  return "abort_on_error=1";
}
#endif

namespace {

// Signals that end the process, whose handlers remove the test directories
// first. SIGKILL cannot be caught: the per-test alarm comes before the kill
// at CTest's timeout.
constexpr int FATAL_SIGNALS[] = {SIGABRT, SIGALRM, SIGBUS,  SIGFPE,  SIGHUP,  SIGILL,
                                 SIGINT,  SIGPIPE, SIGQUIT, SIGSEGV, SIGTERM, SIGXCPU};
constexpr int SIGNAL_SLOTS = 65;
struct sigaction previous[SIGNAL_SLOTS];

void Say(const char* text) {
  // Nothing is left to do about a message that cannot be written.
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

void OnFatalSignal(int number, siginfo_t* info, void* /*context*/) {
  if (number == SIGALRM) {
    Say("\ntest_main: the test ran past its time bound; stopped\n");
  }
  d88test::RemoveLiveTempDirs();
  // The handler before ours (the default, or a sanitizer's report) takes the
  // signal again: a fault as the faulting instruction runs again, with its
  // own context; a signal that was sent, at once.
  (void)sigaction(number, &previous[number], nullptr);
  const bool fault =
      (number == SIGSEGV || number == SIGBUS || number == SIGFPE || number == SIGILL) &&
      info != nullptr && info->si_code > 0;
  if (!fault) {
    (void)raise(number);
  }
}

bool BoundFileSize() {
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    return false;
  }
  // Only the soft limit: RunTool sets the tools' own, which may be higher.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > d88test::TEST_FILE_BYTES) {
    limit.rlim_cur = rlim_t(d88test::TEST_FILE_BYTES);
  }
  return setrlimit(RLIMIT_FSIZE, &limit) == 0 && signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

bool CatchFatalSignals() {
  struct sigaction action = {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO;
  (void)sigemptyset(&action.sa_mask);
  for (const int number : FATAL_SIGNALS) {
    if (sigaction(number, &action, &previous[number]) != 0) {
      return false;
    }
  }
  return true;
}

// Arms the alarm for each test and disarms it after.
class TimeBound : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& /*info*/) override { alarm(d88test::TEST_SECONDS); }
  void OnTestEnd(const ::testing::TestInfo& /*info*/) override { alarm(0); }
};

}  // namespace

int main(int argc, char** argv) {
  if (!BoundFileSize() || !CatchFatalSignals()) {
    std::perror("test_main: cannot bound the test process");
    return 1;
  }
#if D88_SANITIZED
  // A sanitizer report ends the process by _exit or abort, past every
  // destructor.
  __sanitizer_set_death_callback(d88test::RemoveLiveTempDirs);
#endif
  (void)std::atexit(d88test::RemoveLiveTempDirs);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TimeBound);
  return RUN_ALL_TESTS();
}
