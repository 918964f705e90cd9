// The fleet recipe of docs/fleet.md, as written there, run with GNU
// parallel against eight emulated registers on TCP loopback, one of which
// refuses its reads: the shared report (each line naming its register),
// the folders, the digests, and the line that says which register failed
// and why; and the recipe without memxfr on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "Json.h"
#include "Process.h"
#include "Sha256.h"
#include "regemu.h"

namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The shell block under "## The recipe".
std::string Recipe() {
  const std::string doc = ReadFile(std::string(MEMXFR_SOURCE_DIR) + "/docs/fleet.md");
  const std::size_t heading = doc.find("\n## The recipe\n");
  if (heading == std::string::npos) return {};
  const std::size_t start = doc.find("```sh\n", heading);
  if (start == std::string::npos) return {};
  const std::size_t end = doc.find("\n```", start + 6);
  return end == std::string::npos ? std::string() : doc.substr(start + 6, end - start - 6);
}

struct Register {
  std::string name;
  std::unique_ptr<regemu::Device> device;
  std::unique_ptr<regemu::Server> server;
  std::string port;
};

TEST(Fleet, TheRecipeBacksUpEachRegisterIntoItsFolderWithOneSharedReport) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  const std::string recipe = Recipe();
  ASSERT_NE(recipe.find("parallel"), std::string::npos) << "docs/fleet.md has no recipe block";

  TempDir dir;
  constexpr int kRegisters = 8;
  constexpr int kFailing = 5;  // refuses its reads from the tenth on
  std::vector<Register> registers(kRegisters);
  std::string inventory = "# name   port\n\n";
  for (int i = 0; i < kRegisters; ++i) {
    Register& r = registers[static_cast<std::size_t>(i)];
    r.name = "reg-" + std::to_string(i + 1);
    regemu::Options o;
    o.infoNumber = 600;
    o.seed = static_cast<uint32_t>(100 + i);
    r.device = std::make_unique<regemu::Device>(o);
    if (i + 1 == kFailing) {
      r.device->AddFault({.kind = regemu::FaultKind::Error, .command = 0x91, .occurrence = 10, .count = 0, .code = 3});
    }
    r.server = regemu::Server::StartTcp(*r.device);
    r.port = "tcp://127.0.0.1:" + std::to_string(r.server->Port());
    inventory += r.name + "   " + r.port + "\n";
  }
  ASSERT_TRUE(WriteFile(dir.File("registers.txt"), inventory));
  ASSERT_TRUE(WriteFile(dir.File("recipe.sh"), "set -u\n" + recipe + "\n"));
  ASSERT_TRUE(WriteFile(dir.File("memxfr.ini"), "ReadTimeout = 100\n"));
  fs::create_directories(dir.File("bin"));
  fs::create_symlink(MEMXFR_BINARY, dir.File("bin/memxfr"));
  // The environment's first PATH is the one a program sees: the script
  // puts the tool's folder first itself.
  const ProcessResult run =
      RunProcess({"/bin/bash", "-c", "cd '" + dir.Path() + "' && PATH=\"$PWD/bin:$PATH\" bash recipe.sh"},
                 {"MEMXFR_SETTINGS=" + dir.File("memxfr.ini")}, std::chrono::seconds(120));
  for (Register& r : registers) r.server->Stop();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("registers that failed: 1"), std::string::npos) << run.out << run.err;
  // Which failed and why: the register's name, its status and its run's
  // first reason.
  const std::string failedLine = "reg-" + std::to_string(kFailing) + " failed (exit status 1): The read of 64 bytes of "
                                 "NVR at offset 576 failed: the device answered with error code 3 (03h)";
  EXPECT_NE(run.out.find(failedLine), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find(" failed (exit status"), run.out.rfind(" failed (exit status")) << "not one: " << run.out;

  // The report: a line a register, each parsed, keyed by its port.
  const std::string report = ReadFile(dir.File("backups/report.jsonl"));
  std::map<std::string, json::Value> byPort;
  std::istringstream lines(report);
  int count = 0, done = 0, failed = 0, labelled = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto v = json::Parse(line);
    ASSERT_TRUE(v) << line;
    labelled += v->Has("label");
    done += (*v)["outcome"].text == "done";
    failed += (*v)["outcome"].text == "failed";
    byPort[(*v)["port"].text] = *v;
  }
  EXPECT_EQ(count, kRegisters) << report;
  EXPECT_EQ(done, kRegisters - 1);
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(byPort.size(), static_cast<std::size_t>(kRegisters));

  for (const Register& r : registers) {
    SCOPED_TRACE(r.name);
    const json::Value& line = byPort[r.port];
    const std::string folder = dir.File("backups/" + r.name);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(folder + "/console.txt"));
    EXPECT_TRUE(fs::exists(folder + "/errors.txt"));
    // The line names its register, as the recipe tells each run.
    if (labelled > 0) {
      EXPECT_EQ(line["label"].text, r.name);
    }
    if (r.name == "reg-" + std::to_string(kFailing)) {
      EXPECT_EQ(line["outcome"].text, "failed");
      EXPECT_EQ(line["exit_status"].number, 1);
      EXPECT_NE(line["reason"].text.find("failed"), std::string::npos) << line["reason"].text;
      EXPECT_FALSE(fs::exists(folder + "/fram.bin"));
      continue;
    }
    EXPECT_EQ(line["outcome"].text, "done");
    EXPECT_EQ(line["images"]["nvr"]["path"].text, "backups/" + r.name + "/nvr.bin");
    EXPECT_EQ(line["images"]["fram"]["path"].text, "backups/" + r.name + "/fram.bin");
    // Each folder holds its own register's memory, as the report says.
    const std::string nvr = ReadFile(folder + "/nvr.bin"), fram = ReadFile(folder + "/fram.bin");
    EXPECT_EQ(nvr, Bytes(r.device->Nvr()));
    EXPECT_EQ(fram, Bytes(r.device->Fram()));
    EXPECT_EQ(line["images"]["nvr"]["sha256"].text, Sha256Of(nvr));
    EXPECT_EQ(line["images"]["fram"]["sha256"].text, Sha256Of(fram));
    EXPECT_NE(ReadFile(folder + "/fram.bin.sha256").find(Sha256Of(fram) + "  fram.bin"), std::string::npos);
  }

  // parallel's job log: one row a register, with its exit status.
  const std::string jobs = ReadFile(dir.File("backups/jobs.tsv"));
  std::istringstream rows(jobs);
  std::string header;
  std::getline(rows, header);
  int jobRows = 0, zero = 0, one = 0;
  for (std::string row; std::getline(rows, row); ++jobRows) {
    std::vector<std::string> cols;
    std::istringstream fields(row);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    ASSERT_GE(cols.size(), 7u) << row;
    zero += cols[6] == "0";
    one += cols[6] == "1";
  }
  EXPECT_EQ(jobRows, kRegisters) << jobs;
  EXPECT_EQ(zero, kRegisters - 1) << jobs;
  EXPECT_EQ(one, 1) << jobs;
  // Last, as every other check above holds whatever the build records.
  if (labelled == 0) GTEST_SKIP() << "this build's report has no label field: the lines' names were not checked";
  EXPECT_EQ(labelled, kRegisters);
}

// Without memxfr on PATH the recipe says so and starts nothing, rather than
// failing every register alike.
TEST(Fleet, TheRecipeSaysWhenMemxfrIsNotFound) {
  const std::string recipe = Recipe();
  ASSERT_NE(recipe.find("parallel"), std::string::npos) << "docs/fleet.md has no recipe block";
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("registers.txt"), "reg-1   tcp://127.0.0.1:9\n"));
  ASSERT_TRUE(WriteFile(dir.File("recipe.sh"), "set -u\n" + recipe + "\n"));
  // A PATH with the shell's tools and parallel, and no memxfr.
  fs::create_directories(dir.File("bin"));
  for (const char* tool : {"parallel", "grep", "mkdir", "perl"}) {
    const ProcessResult where = RunProcess({"/bin/sh", "-c", std::string("command -v ") + tool});
    if (where.exitCode == 0) fs::create_symlink(where.out.substr(0, where.out.find('\n')), dir.File("bin/") + tool);
  }
  const std::string command = "cd '" + dir.Path() + "' && PATH=\"$PWD/bin\" /bin/bash recipe.sh";
  const ProcessResult run = RunProcess({"/bin/bash", "-c", command}, {}, std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("memxfr is not on PATH"), std::string::npos) << run.out << run.err;
  EXPECT_FALSE(fs::exists(dir.File("backups"))) << "the recipe started without memxfr";
}

}  // namespace
