// The UUCP lock's staging file LTMP.<pid> is created, never found: a link
// planted under that name is not written through (and the port is refused
// rather than used without its lock), and a plain file left by an earlier
// process with the same number is replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TempDir.h"
#include "portlock_posix.h"

namespace {

namespace fs = std::filesystem;

TEST(UucpStagingFile, ALinkPlantedUnderItsNameIsNeverWrittenThrough) {
  TempDir locks;
  const std::string staging = locks.File("LTMP." + std::to_string(getpid()));
  ASSERT_TRUE(WriteFile(locks.File("victim"), "a neighbour's file"));
  fs::create_symlink(locks.File("victim"), staging);
  TUucpLock lock;
  std::string reason;
  // The port is refused, not used without its lock.
  EXPECT_FALSE(lock.Take("/dev/ttyMEMXFRTEST0", {locks.Path()}, reason));
  EXPECT_EQ(reason.rfind("cannot be locked: " + staging + ": ", 0), 0u) << reason;
  EXPECT_EQ(lock.File(), "") << "no lock made through the link";
  EXPECT_EQ(ReadFile(locks.File("victim")), "a neighbour's file");
  EXPECT_TRUE(fs::is_symlink(staging));
}

TEST(UucpStagingFile, APlainFileLeftByAnEarlierProcessIsReplaced) {
  TempDir locks;
  const std::string staging = locks.File("LTMP." + std::to_string(getpid()));
  ASSERT_TRUE(WriteFile(staging, "left by a killed process with this number"));
  TUucpLock lock;
  std::string reason;
  ASSERT_TRUE(lock.Take("/dev/ttyMEMXFRTEST0", {locks.Path()}, reason)) << reason;
  ASSERT_NE(lock.File(), "");
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(ReadFile(lock.File()), text);
  EXPECT_FALSE(fs::exists(staging));
  lock.Release();
  EXPECT_TRUE(fs::is_empty(locks.Path()));
}

}  // namespace
