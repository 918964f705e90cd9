// memxfr-fleet on this machine (an inventory of `local` registers, no ssh),
// run with GNU parallel against eight emulated registers on TCP loopback,
// one of which refuses its reads: the gathered report (each line naming
// its register and this machine), the folders, the digests, the lines that
// say which register did not finish and why, and the exit status; the
// inventory's refusals with their line numbers; a machine without memxfr.
// The same across machines of their own: tests/fleet/lab.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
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

const std::string kFleet = std::string(MEMXFR_SOURCE_DIR) + "/src/fleet/memxfr-fleet";

bool HaveParallel() { return std::system("parallel --version 2>/dev/null | grep -q '^GNU parallel'") == 0; }

std::string ThisMachine() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The fleet in dir, with bin first on PATH.
ProcessResult Fleet(const TempDir& dir, const std::string& args) {
  const std::string command =
      "cd '" + dir.Path() + "' && PATH=\"$PWD/bin:$PATH\" /bin/bash '" + kFleet + "' " + args + " </dev/null";
  return RunProcess({"/bin/bash", "-c", command}, {}, std::chrono::seconds(120));
}

struct Register {
  std::string name;
  std::unique_ptr<regemu::Device> device;
  std::unique_ptr<regemu::Server> server;
  std::string port;
};

TEST(Fleet, BacksUpEachRegisterIntoItsFolderAndGathersTheRecords) {
  if (!HaveParallel()) GTEST_SKIP() << "GNU parallel is not installed: memxfr-fleet's engine";
  TempDir dir;
  constexpr int kRegisters = 8;
  constexpr int kFailing = 5;  // refuses its reads from the tenth on
  std::vector<Register> registers(kRegisters);
  std::string inventory = "# name   machine   port\n\n";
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
    inventory += r.name + "   local   " + r.port + (i % 2 ? "   115200\n" : "\n");
  }
  ASSERT_TRUE(WriteFile(dir.File("registers.txt"), inventory));
  ASSERT_TRUE(WriteFile(dir.File("memxfr.ini"), "ReadTimeout = 100\n"));
  fs::create_directories(dir.File("bin"));
  fs::create_symlink(MEMXFR_BINARY, dir.File("bin/memxfr"));
  const ProcessResult run = Fleet(dir, "R registers.txt --settings memxfr.ini --jobs 4");
  for (Register& r : registers) r.server->Stop();
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("registers done: 7 of 8\n"), std::string::npos) << run.out << run.err;
  // Which did not finish and why: its name, its machine, memxfr's reason.
  const std::string notDone = "NOT DONE reg-" + std::to_string(kFailing) +
                              " on local: memxfr failed (failed, exit status 1): The read of 64 bytes of NVR at "
                              "offset 576 failed: the device answered with error code 3 (03h)";
  EXPECT_NE(run.out.find(notDone), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("\nNOT DONE"), run.out.rfind("\nNOT DONE")) << "not one: " << run.out;
  for (const Register& r : registers) {
    if (r.name != "reg-" + std::to_string(kFailing)) {
      EXPECT_NE(run.out.find(r.name + " on local: done\n"), std::string::npos) << r.name << "\n" << run.out;
    }
  }

  // The report: a line a register run, each parsed, keyed by its label.
  const std::string report = ReadFile(dir.File("backups/report.jsonl"));
  std::map<std::string, json::Value> byLabel;
  std::istringstream lines(report);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto v = json::Parse(line);
    ASSERT_TRUE(v) << line;
    byLabel[(*v)["label"].text] = *v;
  }
  EXPECT_EQ(count, kRegisters) << report;
  ASSERT_EQ(byLabel.size(), static_cast<std::size_t>(kRegisters)) << report;

  for (const Register& r : registers) {
    SCOPED_TRACE(r.name);
    const json::Value& line = byLabel[r.name];
    const std::string folder = dir.File("backups/" + r.name);
    EXPECT_TRUE(fs::exists(folder + "/console.txt"));
    EXPECT_TRUE(fs::exists(folder + "/errors.txt"));
    EXPECT_EQ(line["port"].text, r.port);
    EXPECT_EQ(line["host"].text, ThisMachine());
    if (r.name == "reg-" + std::to_string(kFailing)) {
      EXPECT_EQ(line["outcome"].text, "failed");
      EXPECT_EQ(line["exit_status"].number, 1);
      EXPECT_FALSE(fs::exists(folder + "/fram.bin"));
      continue;
    }
    EXPECT_EQ(line["outcome"].text, "done");
    EXPECT_EQ(line["images"]["fram"]["path"].text, "backups/" + r.name + "/fram.bin");
    // Each folder holds its own register's memory, as the record says.
    const std::string nvr = ReadFile(folder + "/nvr.bin"), fram = ReadFile(folder + "/fram.bin");
    EXPECT_EQ(nvr, Bytes(r.device->Nvr()));
    EXPECT_EQ(fram, Bytes(r.device->Fram()));
    EXPECT_EQ(line["images"]["nvr"]["sha256"].text, Sha256Of(nvr));
    EXPECT_EQ(line["images"]["fram"]["sha256"].text, Sha256Of(fram));
    EXPECT_NE(ReadFile(folder + "/fram.bin.sha256").find(Sha256Of(fram) + "  fram.bin"), std::string::npos);
  }
}

// A bad inventory is refused with the line that is wrong, before anything
// runs.
TEST(Fleet, ABadInventoryLineIsRefusedWithItsNumber) {
  if (!HaveParallel()) GTEST_SKIP() << "GNU parallel is not installed: memxfr-fleet's engine";
  struct Row {
    const char* name;
    const char* inventory;
    const char* said;
  } rows[] = {
      {"too_few_fields", "# c\nreg-1 local\n", "registers.txt, line 2: expected NAME MACHINE PORT [BAUD], found 2"},
      {"too_many_fields", "reg-1 local /dev/ttyS0 115200 x\n", "line 1: expected NAME MACHINE PORT [BAUD], found 5"},
      {"unsafe_name", "\nok-1 local /dev/ttyS0\n../x local /dev/ttyS1\n", "line 3: the name '../x' is not a safe folder name"},
      {"name_twice", "a local /dev/ttyS0\n\na local /dev/ttyS1\n", "line 3: the name a is given twice (first on line 1)"},
      {"port_twice", "a bench-1 /dev/ttyS0\nb bench-1 /dev/ttyS0\n",
       "line 2: port /dev/ttyS0 on bench-1 is given twice (first on line 1)"},
      {"baud_not_a_number", "a local /dev/ttyS0 fast\n", "line 1: the baud rate 'fast' is not a number"},
      {"no_register", "# nothing\n\n", "names no register"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("registers.txt"), row.inventory));
    const ProcessResult run = Fleet(dir, "R registers.txt");
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.File("backups"))) << "something ran";
  }
}

// A machine without memxfr: its registers are named as not done, with why,
// and nothing is run there.
TEST(Fleet, AMachineWithoutMemxfrIsNamed) {
  if (!HaveParallel()) GTEST_SKIP() << "GNU parallel is not installed: memxfr-fleet's engine";
  if (std::system("command -v memxfr >/dev/null 2>&1") == 0) {
    GTEST_SKIP() << "memxfr is installed on this machine's PATH: a machine without it cannot be shown here";
  }
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("registers.txt"), "reg-1 local tcp://127.0.0.1:9\nreg-2 local tcp://127.0.0.1:10\n"));
  const ProcessResult run = Fleet(dir, "R registers.txt");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  for (const char* name : {"reg-1", "reg-2"}) {
    EXPECT_NE(run.out.find(std::string("NOT DONE ") + name + " on local: memxfr is missing there"), std::string::npos)
        << run.out;
  }
  EXPECT_NE(run.out.find("registers done: 0 of 2\n"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir.File("backups/reg-1"))) << "a run was started";
}

}  // namespace
