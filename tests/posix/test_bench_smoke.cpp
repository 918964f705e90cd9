// The noisy-line benchmark (bench/noisy_line_bench.py) in its smoke form:
// one unpaced backup on a clean line and one at 1e-4 both ways for each
// of the emulator's answers to an ENQ after a spoiled request, so that the
// script keeps working and no run ends silent. Its figures come from the
// long runs by hand, not from here.
#include <gtest/gtest.h>

#include <filesystem>

#include "Process.h"

namespace {

namespace fs = std::filesystem;

TEST(NoisyLineBench, SmokeRunEndsWithoutSilentRuns) {
  // The build folder holds src/tool/memxfr and emulator/regemu.
  const fs::path build = fs::path(MEMXFR_BINARY).parent_path().parent_path().parent_path();
  const std::string script = std::string(MEMXFR_SOURCE_DIR) + "/bench/noisy_line_bench.py";
  const ProcessResult r = RunProcess({"/usr/bin/env", "python3", script, "--build", build.string(), "--runs", "1", "--baud", "0",
                                      "--levels", "clean,1e-4", "--modes", "R", "--limit", "60", "--smoke"},
                                     {}, std::chrono::seconds(150));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("| clean | R | 1 | 1 | 0 | 0 |"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| 1e-4 | R | 1 | "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| 1e-4, idle ENQ ignored | R | 1 | "), std::string::npos) << r.out;
}

}  // namespace
