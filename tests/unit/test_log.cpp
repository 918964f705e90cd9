// The session log: its lines, its code page, and a password never in the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CodePage.h"
#include "LinkFixture.h"

namespace {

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
    Dir = std::filesystem::temp_directory_path() / ("memxfr-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(Dir);
    ExecutablePath = (Dir / "memxfr.exe").string();
    LogPath = (Dir / "memxfr.log").string();
    Reg->Close();
  }
  void TearDown() override {
    Reg->Close();
    std::filesystem::remove_all(Dir);
    LinkTest::TearDown();
  }
  std::filesystem::path Dir;
  std::string LogPath;
};

TEST_F(SessionLog, RecordsTheExchangeWithThePasswordMasked) {
  ASSERT_TRUE(Reg->Open("fake", 9600, false, true));
  Line->Stale = "zz";  // drained quietly
  Line->Silence();
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "599"}));
  TParamList p;
  p.Add("2");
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
  EXPECT_TRUE(std::regex_match(lines[0].substr(start.size()),
                               std::regex(R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? ----------------)")))
      << lines[0];
  const std::regex timed(R"(\d\d:\d\d:\d\d(.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, timed));
  EXPECT_EQ(m[1].str(), "->\x02****" + std::string(" 022\x1C\x03") + CalcBCC("KVTA 022\x1C\x03"));
  ASSERT_TRUE(std::regex_match(lines[2], m, timed));
  EXPECT_EQ(m[1].str(), "<-" + ReplyFrame(' ', "02", "00", {"2", "599"}));
  ASSERT_TRUE(std::regex_match(lines[3], m, timed));
  EXPECT_EQ(m[1].str(), "-> " + codepage::Utf8ToAnsi("Записано 3 байт"));
  ASSERT_TRUE(std::regex_match(lines[4], m, timed));
  EXPECT_EQ(m[1].str(), "<-?");  // the byte as the character U+00E9, which Windows-1251 lacks
  for (const auto& l : lines) EXPECT_EQ(l.find("KVTA"), std::string::npos) << l;
}

TEST_F(SessionLog, NothingIsWrittenWithoutLogging) {
  ASSERT_TRUE(Reg->Open("fake", 9600, false, false));
  Line->Say(ReplyFrame(' ', "02", "00", {}));
  TParamList p;
  Reg->SendCommandPrim(COMM_GetInfo, "", p);
  // A second Open with logging on changes the flag but opens no log file.
  ASSERT_TRUE(Reg->Open("fake", 9600, false, true));
  Reg->SendString("x");
  Reg->Close();
  EXPECT_FALSE(std::filesystem::exists(LogPath));
}

}  // namespace
