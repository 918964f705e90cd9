// The session log: its lines, its code page, and a password never in the clear.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CodePage.h"
#include "LinkFixture.h"

namespace {

// True when text matches shape, where '9' in shape stands for any digit.
bool Shaped(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = shape[i] == '9' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The part of a log line after its time of day ("hh:mm:ss").
std::string AfterTime(const std::string& line) {
  EXPECT_TRUE(line.size() >= 8 && Shaped(line.substr(0, 8), "99:99:99")) << line;
  return line.size() >= 8 ? line.substr(8) : line;
}

std::vector<std::string> LogLines(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::vector<std::string> lines;
  std::string all = s.str(), line;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(pos, end - pos));
    pos = end + 2;
  }
  EXPECT_EQ(pos, all.size()) << "every line ends with CR LF";
  return lines;
}

class SessionLog : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // Tests run in parallel processes: a random name keeps their logs apart.
    Dir = std::filesystem::temp_directory_path() / ("memxfr-log-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(Dir);
    LogPath = (Dir / "memxfr.log").string();
    Reg->Close();
  }
  void TearDown() override {
    Reg->Close();
    std::filesystem::remove_all(Dir);
    LinkTest::TearDown();
  }
  // The fake serial port with the session log on, in the file the tool names.
  TLinkConfig Logged() const {
    TLinkConfig config = ConfigFor("fake");
    config.Log = true;
    config.LogFile = LogPath;
    return config;
  }
  std::filesystem::path Dir;
  std::string LogPath;
};

TEST_F(SessionLog, RecordsTheExchangeWithThePasswordMasked) {
  ASSERT_TRUE(Reg->Open(Logged()));
  Line->Stale = "zz";  // drained quietly
  Line->Silence();
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "599"}));
  std::vector<std::string> p;
  p.push_back("2");
  ASSERT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p));
  const uint8_t data[] = {'a', 'b', 'c'};
  Reg->SendBuffer(data, 3);
  Line->Say("\xE9");
  uint8_t b = 0;
  ASSERT_TRUE(Reg->GetByte(b));
  Reg->Close();

  const auto lines = LogLines(LogPath);
  ASSERT_EQ(lines.size(), 5u);
  const std::string start = codepage::Utf8ToAnsi("------ Запуск версия 2.1.38 ---- ");
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
  const std::string stamp = lines[0].substr(start.size());
  // The time is left out at exactly midnight.
  EXPECT_TRUE(Shaped(stamp, "99.99.9999 99:99:99 ----------------") || Shaped(stamp, "99.99.9999 ----------------"))
      << stamp;
  EXPECT_EQ(AfterTime(lines[1]), "->\x02****" + std::string(" 022\x1C\x03") + "07");
  EXPECT_EQ(AfterTime(lines[2]), "<-" + ReplyFrame(' ', "02", "00", {"2", "599"}));
  EXPECT_EQ(AfterTime(lines[3]), "-> " + codepage::Utf8ToAnsi("Записано 3 байт"));
  EXPECT_EQ(AfterTime(lines[4]), "<-?");  // the byte as the character U+00E9, which Windows-1251 lacks
  for (const auto& l : lines) EXPECT_EQ(l.find("KVTA"), std::string::npos) << l;
}

TEST_F(SessionLog, NothingIsWrittenWithoutLogging) {
  ASSERT_TRUE(Reg->Open(ConfigFor("fake")));
  Line->Say(ReplyFrame(' ', "02", "00", {}));
  std::vector<std::string> p;
  Reg->SendCommandPrim(COMM_GetInfo, "", p);
  // A second Open with logging on is refused: the open link keeps the
  // configuration it was opened with, and opens no log file.
  EXPECT_FALSE(Reg->Open(Logged()));
  EXPECT_EQ(Reg->OpenError(), "the link is open with another configuration; it must be closed first");
  Reg->SendString("x");
  Reg->Close();
  EXPECT_FALSE(std::filesystem::exists(LogPath));
}

// A file-size limit of no bytes for as long as it lives, its signal
// ignored (a write past it then fails with EFBIG); nothing where asked not
// to, or where the system has no such limit.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(bool on) {
#ifndef _WIN32
    if (!on || getrlimit(RLIMIT_FSIZE, &Before) != 0) return;
    rlimit none = Before;
    none.rlim_cur = 0;
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    Set = setrlimit(RLIMIT_FSIZE, &none) == 0;
#else
    (void)on;
#endif
  }
  ~TFileSizeLimit() {
#ifndef _WIN32
    if (Set) setrlimit(RLIMIT_FSIZE, &Before);
    if (Set) std::signal(SIGXFSZ, OldHandler);
#endif
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
#ifndef _WIN32
  rlimit Before {};
  void (*OldHandler)(int) = SIG_DFL;
  bool Set = false;
#endif
};

// The link has no console: trouble with the log reaches the tool once, with
// the file's name and the system's reason, and the exchange goes on.
TEST_F(SessionLog, TroubleIsReportedOnceAndTheExchangeGoesOn) {
  // FolderInPlace: the log's name is taken by a folder, it cannot be opened.
  // Device: a device under the name (/dev/full) is never written. PastLimit:
  // a plain file that takes no byte more (the file-size limit), as a full
  // disk refuses the write.
  enum class Trouble { FolderInPlace, Device, PastLimit };
  struct Row {
    const char* what;
    Trouble trouble;
    const char* reason;  // how the reason begins
  };
  const Row rows[] = {
      {.what = "a folder in the log's place", .trouble = Trouble::FolderInPlace, .reason = "cannot be opened: "},
#ifndef _WIN32
      {.what = "a device in the log's place", .trouble = Trouble::Device,
       .reason = "cannot be opened: it is a device, not a plain file"},
      {.what = "a log that takes no more bytes", .trouble = Trouble::PastLimit,
       .reason = "cannot be written: File too large"},
#endif
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(LogPath);
    if (row.trouble == Trouble::FolderInPlace) {
      std::filesystem::create_directory(LogPath);
    } else if (row.trouble == Trouble::Device) {
      std::filesystem::create_symlink("/dev/full", LogPath);
    }
    const TFileSizeLimit limit(row.trouble == Trouble::PastLimit);
    NewLink();  // a fresh link object, as each run has
    int calls = 0;
    std::string name, reason;
    TLinkConfig logged = Logged();
    logged.OnLogTrouble = [&](const std::string& n, const std::string& r) {
      ++calls;
      name = n;
      reason = r;
    };
    ASSERT_TRUE(Reg->Open(logged)) << row.what;
    Line->Say(ReplyFrame(' ', "02", "00", {"2", "599"}));
    std::vector<std::string> p;
    p.push_back("2");
    EXPECT_TRUE(Reg->SendCommandPrim(COMM_GetInfo, "", p)) << row.what;
    EXPECT_EQ(p.at(1), "599") << row.what;
    // Opened again, the log fails again, and stays quiet.
    Reg->Close();
    ASSERT_TRUE(Reg->Open(logged)) << row.what;
    const uint8_t data[] = {'a'};
    EXPECT_TRUE(Reg->SendBuffer(data, 1)) << row.what;
    Reg->Close();
    EXPECT_EQ(calls, 1) << row.what;
    EXPECT_EQ(name, LogPath) << row.what;
    EXPECT_EQ(reason.rfind(row.reason, 0), 0u) << row.what << ": " << reason;
    EXPECT_GT(reason.size(), reason.find(": ") + 2) << row.what << ": the system's reason is missing";
    EXPECT_EQ(Reg->LogTrouble(), reason) << row.what;
  }
}

}  // namespace
