// Advice that leads somewhere, from the built tool: a port another program
// holds names its holder and what to do (as the README shows it), a port
// name that is probably something else gets a "did you mean", images given
// in the wrong order or of the other model are named as such before
// anything is written, and the texts of one run agree with each other.
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "PosixPeers.h"
#include "ToolFixture.h"

namespace {

std::string Replaced(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

// The README's example of a held port: the fenced block that starts with
// the refusal of /dev/ttyUSB0.
std::string ReadmeHeldPortExample() {
  const std::string readme = ReadFile(std::string(MEMXFR_SOURCE_DIR) + "/README.md");
  const std::string first = "```\nError port </dev/ttyUSB0>opening.\n";
  const std::size_t start = readme.find(first);
  if (start == std::string::npos) return {};
  const std::size_t end = readme.find("```", start + 4);
  return readme.substr(start + 4, end - start - 4);
}

// A pseudo-terminal whose device end nobody has open: what the tool opens.
class HeldPort : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_TRUE(OpenRawPty(Master, slave, Device));
    close(slave);
  }
  void TearDown() override {
    if (Child > 0) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
    close(Master);
  }
  ProcessResult RunOn(const std::vector<std::string>& env) {
    std::vector<std::string> all = {"MEMXFR_SETTINGS=" + Dir.File("none.ini"), "MEMXFR_LOCK_DIRS=" + Locks.Path()};
    all.insert(all.end(), env.begin(), env.end());
    EXPECT_TRUE(WriteFile(Dir.File("none.ini"), "ReadTimeout = 100\n"));
    return RunProcess({MEMXFR_BINARY, Device, "115200", "R", Dir.File("n.bin"), Dir.File("f.bin")}, all);
  }
  int Master = -1;
  std::string Device;
  pid_t Child = -1;
  TempDir Dir, Locks;
};

// Another run's lock file, held by a live process: the refusal names it,
// says what to do, lists no ports, and reads as the README shows it.
TEST_F(HeldPort, ALockFileNamesItsProcessAsTheReadmeShows) {
  Child = fork();
  if (Child == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(Child, 0);
  const std::string lockName = "LCK.." + Device.substr(Device.rfind('/') + 1);
  char pidText[16];
  std::snprintf(pidText, sizeof pidText, "%10d\n", static_cast<int>(Child));
  ASSERT_TRUE(WriteFile(Locks.File(lockName), pidText));
  // The child is sleep once it has exec'd: its name is what the tool reads.
  // A minute only guards against a hang: a loaded machine may be slow to exec.
  for (int i = 0; i < 6000 && ReadFile("/proc/" + std::to_string(Child) + "/comm") != "sleep\n"; ++i) usleep(10000);

  const ProcessResult r = RunOn({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error port <" + Device + ">opening.\n");
  std::string example = ReadmeHeldPortExample();
  ASSERT_FALSE(example.empty()) << "README.md has no example of a held port";
  example = Replaced(example, "/var/lock/LCK..ttyUSB0", Locks.File(lockName));
  example = Replaced(example, "/dev/ttyUSB0", Device);
  example = Replaced(example, "4242", std::to_string(Child));
  example = Replaced(example, "(memxfr)", "(sleep)");
  EXPECT_EQ(r.out + r.err, example);
  EXPECT_EQ(r.err.find("Serial ports"), std::string::npos) << r.err;
}

// No lock file, but the port locked by a program that has it open (this
// test): the holder is found among the processes.
TEST_F(HeldPort, AnExclusiveOpenNamesTheProcessThatHasThePortOpen) {
  const int fd = open(Device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProcessResult r = RunOn({});
  close(fd);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Error port <" + Device + ">opening.\n");
  EXPECT_NE(r.err.find(Device + ": in use by another program"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("It is held by process " + std::to_string(getpid()) + " ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("then run this command again"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Serial ports"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No serial ports found"), std::string::npos) << r.err;
}

// What a port name that does not open was probably meant to be.
TEST(PortNames, ThatLookLikeSomethingElseGetADidYouMean) {
  struct Row {
    const char* port;
    const char* says;  // "" for no guess
  };
  const Row rows[] = {
      {"127.0.0.1:4001", "Did you mean tcp://127.0.0.1:4001? A network port is written with its scheme: "
                         "tcp://127.0.0.1:4001 (a raw TCP server), rfc2217://127.0.0.1:4001 (a server that sets the "
                         "line itself) or udp://127.0.0.1:4001; without one, 127.0.0.1:4001 is taken as the name of a "
                         "serial device.\n"},
      {"bridge-7.example:4001", "Did you mean tcp://bridge-7.example:4001?"},
      {"[::1]:4001", "Did you mean tcp://[::1]:4001?"},
      {"COM5:", "Did you mean COM5? A COM port is written without a blank or a colon.\n"},
      {"COM 5", "Did you mean COM5?"},
      {"com12:", "Did you mean COM12?"},
      {"/nonexistent/ttyX", ""},
      {"/nonexistent/host:4001", ""},
  };
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("none.ini"), ""));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    const ProcessResult r = RunProcess({MEMXFR_BINARY, row.port, "9600", "R", dir.File("n.bin"), dir.File("f.bin")},
                                       {"MEMXFR_SETTINGS=" + dir.File("none.ini")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error port <" + std::string(row.port) + ">opening.\n");
    if (*row.says) {
      EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("Did you mean"), std::string::npos) << r.err;
    }
  }
}

class ImageAdvice : public ToolTest {
 protected:
  std::string Nvr() const { return Dir.File("nvr.bin"); }
  std::string Fram() const { return Dir.File("fram.bin"); }
  void Images(std::size_t nvr, std::size_t fram) {
    ASSERT_TRUE(WriteFile(Nvr(), std::string(nvr, 'n')));
    ASSERT_TRUE(WriteFile(Fram(), std::string(fram, 'f')));
  }
};

// Modes W and V refuse a bad image before the port opens, say that nothing
// was sent, and name images given the wrong way round.
TEST_F(ImageAdvice, SwappedImagesAreNamedAndNothingIsSent) {
  Start(600);
  for (const char* mode : {"W", "V"}) {
    SCOPED_TRACE(mode);
    Images(32768, 4096);  // a FRAM image where the NVR goes, and the reverse
    const ProcessResult r = RunTool(mode, Nvr(), Fram());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error file <" + Fram() + "> reading ...\n");
    EXPECT_EQ(r.err, "Cannot read " + Fram() + ": holds 4096 of 32768 bytes; nothing was sent to the device\n"
                     "The images are given in swapped order: " + Nvr() + " holds 32768 bytes, a FRAM image, and " +
                     Fram() + " holds 4096, an NVR image. Name the NVR image first, then the FRAM image.\n");
    // A missing image: nothing sent either, and no talk of swapping.
    std::remove(Nvr().c_str());
    const ProcessResult missing = RunTool(mode, Nvr(), Fram());
    EXPECT_EQ(missing.out, "Error file <" + Nvr() + "> reading ...\n");
    EXPECT_EQ(missing.err, "Cannot read " + Nvr() + ": No such file or directory; nothing was sent to the device\n");
  }
  EXPECT_TRUE(Dev->Trace().empty()) << "a command reached the device";
}

// The other model's FRAM image, either way round: refused after the size
// query and before any memory command, naming the other model and saying
// that nothing was written, without "Error data exchange".
TEST_F(ImageAdvice, TheOtherModelsImageIsRefusedBothWaysBeforeAnyWrite) {
  struct Row {
    int info;            // 599: 64 KiB of FRAM, 600: 32 KiB
    std::size_t fram;    // the image's size
    std::string out;     // standard output, with {F} for the FRAM image's name
    const char* says;
  };
  const Row rows[] = {
      {599, 32768, "Error file <{F}> reading ...\n",
       " holds 32768 bytes, the FRAM of the other model (32 KiB), and this register's FRAM holds 65536: it is "
       "another register's backup, too short to fill this one. Nothing was written to the device."},
      {600, 65536, "",
       " holds 65536 bytes, the FRAM of the other model, and this register's FRAM holds 32768: it is another "
       "register's backup. Nothing was written to the device."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info);
    if (Srv) Srv->Stop();
    Start(row.info);
    Images(4096, row.fram);
    const ProcessResult r = RunTool("W", Nvr(), Fram());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Replaced(row.out, "{F}", Fram()));
    EXPECT_NE(r.err.find("Refused: " + Fram() + row.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Error data exchange"), std::string::npos);
    EXPECT_TRUE(Requests(0x97).empty()) << "a write reached the device";
    EXPECT_TRUE(Requests(0x91).empty()) << "the undo read began";
  }
}

// Mode V with the other model's (longer) backup: the advice names what
// mode W would need, not a bare "run mode W", which W refuses.
TEST_F(ImageAdvice, ComparingTheOtherModelsBackupNamesWhatARestoreWouldNeed) {
  Start(600);
  Images(4096, 65536);
  const ProcessResult r = RunTool("V", Nvr(), Fram());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("The device does not hold this backup, which is another register's: " + Fram() +
                       " holds 65536 bytes, the FRAM of the other model (64 KiB), and this register's FRAM holds "
                       "32768. Mode W refuses it unless the settings file says ForceOtherModel = yes"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("run mode W to restore it"), std::string::npos) << r.err;
  EXPECT_TRUE(Requests(0x97).empty());
  // What it says W needs, W does: forced, the first 32768 bytes are written.
  const ProcessResult forced = RunTool("W", Nvr(), Fram(), "ForceOtherModel = yes\n");
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(AsString(Dev->Fram()) == std::string(32768, 'f'));
}

// A device that refuses a write's address (code 3): the advice for the code
// and what the restore says of the device agree on running the command
// again, and neither rules it out.
TEST_F(ImageAdvice, ARefusedAddressGetsAdviceThatAgreesWithTheRestoreState) {
  Start(600);
  Images(4096, 32768);
  // The eleventh chunk, at every attempt.
  Dev->AddFault({.kind = regemu::FaultKind::Error, .command = 0x97, .count = 0, .code = 3,
                 .address = regemu::kNvrBase + 640});
  const ProcessResult r = RunTool("W", Nvr(), Fram(), "Undo = no\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("What to do: the device refused the command's addresses or size. Run the same command again: "
                       "if the device refuses the same chunk again, its memory is not laid out as memxfr expects"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("run the same command again to complete the restore"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("so memxfr cannot copy"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The session log records what the README says it does: every request
// frame once (password masked) and every reply from its STX, and none of
// the handshake's ENQs, though the run sent some into a silence and the
// device asked with ENQ of its own.
TEST_F(ToolTest, TheSessionLogRecordsWhatTheReadmeSays) {
  Start(600);
  Dev->AddFault({.kind = regemu::FaultKind::AckFirst, .command = 0x91, .occurrence = 3, .count = 2});
  Dev->AddFault({.kind = regemu::FaultKind::Enq, .command = 0x91, .occurrence = 20, .count = 2});
  const std::string log = Dir.File("s.log");
  const ProcessResult r =
      RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "Log = yes\nLogFile = " + log + "\nPassword = KVTA\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GT(Dev->EnqCount(), 0) << "the run sent no ENQ: the case is not the one meant";
  ASSERT_GT(Dev->NakCount(), 0) << "the run answered no ENQ of the device's: the case is not the one meant";
  const std::string text = ReadFile(log);
  int sent = 0, received = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.size() < 10 || (line.compare(8, 2, "->") != 0 && line.compare(8, 2, "<-") != 0)) continue;
    const std::string bytes = line.substr(10);
    ASSERT_FALSE(bytes.empty()) << line;
    if (line.compare(8, 2, "->") == 0) {
      EXPECT_NE(bytes, "\x05") << "an ENQ was logged";
      EXPECT_NE(bytes, "\x15") << "a NAK was logged: no ENQ was left waiting before a request in this run";
      ASSERT_EQ(bytes[0], '\x02') << line;
      EXPECT_EQ(bytes.compare(1, 4, "****"), 0) << "the password is shown: " << line;
      ++sent;
    } else {
      EXPECT_EQ(bytes[0], '\x02') << "a reply not from its STX: " << line;
      ++received;
    }
  }
  EXPECT_EQ(sent, static_cast<int>(Dev->Trace().size()));
  EXPECT_EQ(received, sent) << "each request got its reply";
}

}  // namespace

namespace {

// A password shorter than the device's: every request is refused, arrives
// damaged or goes unanswered from the first on, and the password, with
// its setting, its length and the file, is named; not the cable alone.
// The emulator takes a Cyrillic password as its characters.
TEST_F(ToolTest, AShortPasswordIsNamedAsTheLikelyCause) {
  struct Row {
    const char* device;
    const char* set;
    const char* length;
  };
  const Row rows[] = {{"KVTA", "KV", "has 2 characters"},
                      {"KVTA", "KVT", "has 3 characters"},
                      {"ПАРЛ", "ПА", "has 2 characters"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set);
    regemu::Options o;
    o.password = row.device;
    Start(600, Via::Pty, o);
    const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"),
                                    std::string("ChunkAttempts = 3\nPassword = ") + row.set + "\n");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const bool named = r.err.find("the likely cause is the password") != std::string::npos ||
                       r.err.find("check the password: ") != std::string::npos;
    EXPECT_TRUE(named) << r.err;
    EXPECT_NE(r.err.find("Password in the settings file " + Dir.File("memxfr.ini") + " " + row.length),
              std::string::npos)
        << r.err;
    Srv->Stop();
  }
  // The right one, Cyrillic, reads.
  regemu::Options o;
  o.password = "ПАРЛ";
  Start(600, Via::Pty, o);
  const ProcessResult r = RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "Password = ПАРЛ\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("password"), std::string::npos) << r.err;
}

// A device that never answers: standard error says so within the first
// seconds, long before the attempts run out (presence only: no timing).
TEST_F(ToolTest, ADeviceThatDoesNotAnswerIsToldOfWhileWaiting) {
  Start(600);
  Dev->AddFault({.kind = regemu::FaultKind::Silent, .command = 0x02, .occurrence = 1, .count = 0});
  const ProcessResult r =
      RunTool("R", Dir.File("n.bin"), Dir.File("f.bin"), "ChunkAttempts = 25\n");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::size_t told = r.err.find("no answer yet from " + Port + " after 3 s");
  EXPECT_NE(told, std::string::npos) << r.err;
  EXPECT_LT(told, r.err.find("gave no usable answer")) << "said while waiting, before the reason";
}

}  // namespace
