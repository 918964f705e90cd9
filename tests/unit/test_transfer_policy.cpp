// The transfer's policy over the fake line, with a small device behind it
// that answers every request from its memory unless the row's fault says
// otherwise: which reads are asked again, which failures end the transfer,
// how many attempts a chunk gets, that writes are never repeated and that
// the images are checked before anything is written. The same rows then run
// the whole run, to see each outcome reach its line and result code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "Help.h"
#include "LinkFixture.h"
#include "Memxfr.h"

namespace {

namespace fs = std::filesystem;

enum class TMode { Read, Write };

// The commands the device sees, by their codes on the wire.
enum class TCmd { GetInfo, ReadMem, WriteMem, GetExtError };

const char* WireCode(TCmd c) {
  switch (c) {
    case TCmd::GetInfo: return "02";
    case TCmd::ReadMem: return "91";
    case TCmd::WriteMem: return "97";
    case TCmd::GetExtError: return "06";
  }
  return "";
}

enum class TFault {
  None,
  Silent,       // no answer, not even after ENQ: the link's own 254
  Code,         // the reply carries the row's error code
  ExtAnswered,  // the row's code; the extended-error request is answered
  ExtSilent,    // the row's code; the extended-error request gets no answer
  Unusable,     // answered without an error code, but a data field too short
};

enum class TImages {
  Good,         // write mode: both images whole
  NoNvr,        // write mode: no NVR image
  ShortFram,    // write mode: a FRAM image of 1000 bytes
  NvrIsFolder,  // read mode: the NVR file's name is a folder's
};

struct PolicyRow {
  const char* name;
  TMode mode = TMode::Read;
  // The fault: the requests of one command, from its `from`th (from 0) on,
  // `times` of them in a row.
  TCmd at = TCmd::ReadMem;
  int from = 10;
  int times = 1;
  TFault fault = TFault::None;
  int code = 0;
  const char* info = "600";  // the information reply's second field
  int attempts = 10;         // ChunkAttempts
  bool verify = false;       // Verify
  TImages images = TImages::Good;
  // What is expected.
  TTransferOutcome outcome = TTransferOutcome::Done;
  int reads = 0;   // memory read requests sent
  int writes = 0;  // memory write requests sent
  int ext = 0;     // extended-error requests sent
  // Standard output exactly, "{NVR}" and "{FRAM}" standing for the files.
  std::string out = "";
  const char* reason = "";  // a part of what standard error says
};

void PrintTo(const PolicyRow& row, std::ostream* os) { *os << row.name; }

// "\rReaded 64 bytes of 4096 " and on, up to upTo bytes.
std::string Steps(const char* verb, int size, int upTo) {
  std::string s;
  for (int k = 64; k <= upTo; k += 64) s += "\r" + std::string(verb) + " " + std::to_string(k) + " bytes of " +
                                          std::to_string(size) + " ";
  return s;
}

// The whole output of one area moved (or read back).
std::string Area(const char* heading, const char* verb, const char* name, int size) {
  return std::string(heading) + " " + name + " ...\n" + Steps(verb, size, size) + "\r" + verb + " " +
         std::to_string(size) + " bytes of " + std::to_string(size) + " \n";
}
std::string Area(TMode mode, const char* name, int size) {
  return mode == TMode::Read ? Area("Reading", "Readed", name, size) : Area("Writing", "Writed", name, size);
}

const std::string kReadAll = Area(TMode::Read, "NVR", 4096) + Area(TMode::Read, "FRAM", 32768);
const std::string kWriteAll = Area(TMode::Write, "NVR", 4096) + Area(TMode::Write, "FRAM", 32768);
const std::string kReadStops = "Reading NVR ...\n" + Steps("Readed", 4096, 640);
const std::string kWriteStops = "Writing NVR ...\n" + Steps("Writed", 4096, 640);

// Reads of a whole transfer at 32 KiB of FRAM; one more for a chunk asked again.
constexpr int kReads = 64 + 512;
constexpr int kWrites = 64 + 512;

const PolicyRow kRows[] = {
    // The size query.
    {.name = "info_600_gives_32k", .reads = kReads, .out = kReadAll},
    {.name = "info_599_gives_64k", .info = "599", .reads = 64 + 1024,
     .out = Area(TMode::Read, "NVR", 4096) + Area(TMode::Read, "FRAM", 65536)},
    {.name = "info_silent_not_repeated", .at = TCmd::GetInfo, .from = 0, .fault = TFault::Silent,
     .outcome = TTransferOutcome::LinkFailed, .reason = "The size query (information request) failed: code 254"},
    {.name = "info_without_size", .info = "lots", .outcome = TTransferOutcome::LinkFailed,
     .reason = "The device's information reply holds no memory size"},

    // Reads: asked again at 240 and up, ended below.
    {.name = "read_silent_asked_again", .fault = TFault::Silent, .reads = kReads + 1, .out = kReadAll},
    {.name = "read_code_240_asked_again", .fault = TFault::Code, .code = 240, .reads = kReads + 1, .out = kReadAll},
    {.name = "read_code_239_ends", .fault = TFault::Code, .code = 239, .outcome = TTransferOutcome::LinkFailed,
     .reads = 11, .out = kReadStops,
     .reason = "The read of 64 bytes of NVR at offset 640 failed: the device answered with error code 239 (EFh)"},
    {.name = "read_code_5_ends", .fault = TFault::Code, .code = 5, .outcome = TTransferOutcome::LinkFailed,
     .reads = 11, .out = kReadStops, .reason = "error code 5 (05h)"},

    // Codes that call for the extended error: its outcome decides.
    {.name = "code_1_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 1,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 1 (01h)"},
    {.name = "code_1_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 1, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},
    {.name = "code_75_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 75,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 75 (4Bh)"},
    {.name = "code_75_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 75, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},
    {.name = "code_76_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 76,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 76 (4Ch)"},
    {.name = "code_76_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 76, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},
    {.name = "code_88_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 88,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 88 (58h)"},
    {.name = "code_88_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 88, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},

    // Unusable data is asked again; every chunk's attempts are bounded.
    {.name = "unusable_data_asked_again", .fault = TFault::Unusable, .reads = kReads + 1, .out = kReadAll},
    {.name = "unusable_data_bounded", .times = 100, .fault = TFault::Unusable, .attempts = 3,
     .outcome = TTransferOutcome::LinkFailed, .reads = 10 + 3, .out = kReadStops,
     .reason = "The read of 64 bytes of NVR at offset 640 gave no usable answer in 3 attempts (ChunkAttempts); the "
               "last: the device answered without an error code, but its data field holds 2 characters"},
    {.name = "silence_bounded", .times = 100, .fault = TFault::Silent, .outcome = TTransferOutcome::LinkFailed,
     .reads = 10 + 10, .out = kReadStops, .reason = "no usable answer in 10 attempts (ChunkAttempts); the last: code 254"},
    {.name = "nine_silences_then_an_answer", .times = 9, .fault = TFault::Silent, .reads = kReads + 9,
     .out = kReadAll},

    // An image that cannot be saved does not stop the other area.
    {.name = "nvr_image_unsaved", .images = TImages::NvrIsFolder, .outcome = TTransferOutcome::OutputImage,
     .reads = kReads,
     .out = Area(TMode::Read, "NVR", 4096) + "Error file <{NVR}> writing ...\n" + Area(TMode::Read, "FRAM", 32768),
     .reason = "Cannot write {NVR}: "},

    // Writes: never repeated.
    {.name = "write_all", .mode = TMode::Write, .writes = kWrites, .out = kWriteAll},
    {.name = "write_silent_not_repeated", .mode = TMode::Write, .at = TCmd::WriteMem, .fault = TFault::Silent,
     .outcome = TTransferOutcome::LinkFailed, .writes = 11, .out = kWriteStops,
     .reason = "The write of 64 bytes of NVR at offset 640 failed: code 254"},
    {.name = "write_code_240_not_repeated", .mode = TMode::Write, .at = TCmd::WriteMem, .fault = TFault::Code,
     .code = 240, .outcome = TTransferOutcome::LinkFailed, .writes = 11, .out = kWriteStops},
    {.name = "write_code_1_ext_silent_not_repeated", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::ExtSilent, .code = 1, .outcome = TTransferOutcome::LinkFailed, .writes = 11, .ext = 1,
     .out = kWriteStops},

    // The NVR read back differs: the device kept its own.
    {.name = "verify_differs", .mode = TMode::Write, .verify = true, .outcome = TTransferOutcome::Verify,
     .reads = 64, .writes = 64,
     .out = Area(TMode::Write, "NVR", 4096) + Area("Verifying", "Verified", "NVR", 4096) +
            "Error verifying NVR: differs at offset 0\n"},

    // Images checked before the first write.
    {.name = "bad_fram_image_nothing_written", .mode = TMode::Write, .images = TImages::ShortFram,
     .outcome = TTransferOutcome::InputImage, .out = "Error file <{FRAM}> reading ...\n",
     .reason = "Cannot read {FRAM}: holds 1000 of 32768 bytes"},
    {.name = "no_nvr_image_nothing_written", .mode = TMode::Write, .images = TImages::NoNvr,
     .outcome = TTransferOutcome::InputImage, .out = "Error file <{NVR}> reading ...\n", .reason = "Cannot read {NVR}: "},
};

// What the run adds after the transfer's output, and its result code.
struct RunEnd {
  TTransferOutcome outcome;
  const char* line;
  uint8_t code;
};
const RunEnd kRunEnds[] = {
    {.outcome = TTransferOutcome::Done, .line = "Finished.\n", .code = 0},
    {.outcome = TTransferOutcome::LinkFailed, .line = "Error data exchange\n", .code = 1},
    {.outcome = TTransferOutcome::InputImage, .line = "Error data exchange\n", .code = 1},
    {.outcome = TTransferOutcome::OutputImage, .line = "", .code = 1},
    {.outcome = TTransferOutcome::Verify, .line = "", .code = 1},
};

uint8_t NvrByte(int k) { return static_cast<uint8_t>(k * 7 + 1); }
uint8_t FramByte(int k) { return static_cast<uint8_t>(k * 13 + 5); }
uint8_t ImageByte(int k) { return static_cast<uint8_t>(k * 3 + 2); }

std::string Hex(const uint8_t* data, int count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int k = 0; k < count; ++k) {
    s += kHex[data[k] >> 4];
    s += kHex[data[k] & 0x0F];
  }
  return s;
}

std::string HexCode(int code) {
  const uint8_t byte = static_cast<uint8_t>(code);
  return Hex(&byte, 1);
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

class TransferPolicy : public LinkTest, public ::testing::WithParamInterface<PolicyRow> {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // Tests run in parallel processes: a random name keeps them apart.
    Dir = fs::temp_directory_path() / ("memxfr-policy-" + std::to_string(std::random_device {}()));
    fs::create_directories(Dir);
    for (int k = 0; k < 4096; ++k) Nvr[static_cast<std::size_t>(k)] = NvrByte(k);
    for (int k = 0; k < 65536; ++k) Fram[static_cast<std::size_t>(k)] = FramByte(k);
    Line->OnRead = [this] { Serve(); };
    Run.IsWrite = Row().mode == TMode::Write;
    Run.S = Run.IsWrite ? "W" : "R";
    Run.NFName = (Dir / "nvr.bin").string();
    Run.FFName = (Dir / "fram.bin").string();
    PutImages();
    Settings.ChunkAttempts = Row().attempts;
    Settings.Verify = Row().verify;
  }
  void TearDown() override {
    ReadTO = kDefaultReadTO;  // the run applied its settings to the process-wide value
    fs::remove_all(Dir);
    LinkTest::TearDown();
  }

  const PolicyRow& Row() const { return GetParam(); }

  void PutImages() {
    if (Row().images == TImages::NvrIsFolder) fs::create_directories(Run.NFName);
    if (Row().mode != TMode::Write) return;
    if (Row().images != TImages::NoNvr) Put(Run.NFName, 4096, ImageByte);
    Put(Run.FFName, Row().images == TImages::ShortFram ? 1000 : 32768, ImageByte);
  }

  static void Put(const std::string& name, int size, uint8_t (*byte)(int)) {
    std::ofstream f(name, std::ios::binary);
    for (int k = 0; k < size; ++k) f.put(static_cast<char>(byte(k)));
  }

  static std::string Contents(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Answers each request the host has written since the last read.
  void Serve() {
    for (; Seen < Line->Written.size(); ++Seen) {
      SeenRequest r;
      if (ParseRequest(Line->Written[Seen], r)) Answer(r);
    }
  }

  void Answer(const SeenRequest& r) {
    const int nth = Sent[r.Code]++;
    if (r.Code == WireCode(TCmd::GetExtError)) {
      if (Row().fault == TFault::ExtSilent) {
        Line->Silence(2);
      } else {
        Line->Say(ReplyFrame(r.Id, r.Code, "00", {r.Params.at(0), "6"}));
      }
      return;
    }
    const bool hit = r.Code == WireCode(Row().at) && nth >= Row().from && nth < Row().from + Row().times;
    switch (hit ? Row().fault : TFault::None) {
      case TFault::None:
        return AnswerWell(r);
      case TFault::Silent:
        return Line->Silence(2);
      case TFault::Code:
      case TFault::ExtAnswered:
      case TFault::ExtSilent:
        return Line->Say(ReplyFrame(r.Id, r.Code, HexCode(Row().code), {}));
      case TFault::Unusable:
        return Line->Say(ReplyFrame(r.Id, r.Code, "00", {"AB"}));
    }
  }

  // The device's memory: selector 3 reads the NVR (at 0xF000 on), selector
  // 2 reads and writes the FRAM's address space, as on a device whose NVR
  // cannot be written.
  void AnswerWell(const SeenRequest& r) {
    if (r.Code == WireCode(TCmd::GetInfo)) return Line->Say(ReplyFrame(r.Id, r.Code, "00", {"2", Row().info}));
    const int addr = std::stoi(r.Params.at(1));
    const int count = std::stoi(r.Params.at(2));
    if (r.Code == WireCode(TCmd::ReadMem)) {
      const uint8_t* from = r.Params.at(0) == "3" ? &Nvr[static_cast<std::size_t>(addr - 0xF000)]
                                                  : &Fram[static_cast<std::size_t>(addr)];
      return Line->Say(ReplyFrame(r.Id, r.Code, "00", {Hex(from, count)}));
    }
    Stored[addr] = r.Params.at(3);
    for (int k = 0; k < count; ++k) {
      Fram[static_cast<std::size_t>(addr + k)] = static_cast<uint8_t>(std::stoi(r.Params.at(3).substr(2 * k, 2), nullptr, 16));
    }
    Line->Say(ReplyFrame(r.Id, r.Code, "00", {}));
  }

  std::string Files(const std::string& text) const {
    return Replace(Replace(text, "{NVR}", Run.NFName), "{FRAM}", Run.FFName);
  }

  std::string Reasons() const {
    std::string all;
    for (const std::string& line : Errs) all += line + "\n";
    return all;
  }

  // What was moved matches the memory or the images, chunk by chunk.
  void ExpectMovedWhole() const {
    if (Row().mode == TMode::Read) {
      ASSERT_EQ(Contents(Run.NFName).size(), 4096u);
      EXPECT_EQ(Contents(Run.NFName), std::string(Nvr.begin(), Nvr.begin() + 4096));
      const std::size_t framSize = std::string(Row().info) == "599" ? 65536 : 32768;
      ASSERT_EQ(Contents(Run.FFName).size(), framSize);
      EXPECT_EQ(Contents(Run.FFName), std::string(Fram.begin(), Fram.begin() + static_cast<std::ptrdiff_t>(framSize)));
      return;
    }
    std::vector<uint8_t> image(4096);
    for (int k = 0; k < 4096; ++k) image[static_cast<std::size_t>(k)] = ImageByte(k);
    for (int k = 0; k < 4096; k += 64) EXPECT_EQ(Stored.at(0xF000 + k), Hex(&image[static_cast<std::size_t>(k)], 64));
    for (int k = 0; k < 32768; k += 64) EXPECT_EQ(Stored.at(k), Hex(&image[static_cast<std::size_t>(k % 4096)], 64));
  }

  void ExpectRequests() {
    EXPECT_EQ(Sent[WireCode(TCmd::GetInfo)], 1) << "the size query is asked once";
    EXPECT_EQ(Sent[WireCode(TCmd::ReadMem)], Row().reads);
    EXPECT_EQ(Sent[WireCode(TCmd::WriteMem)], Row().writes);
    EXPECT_EQ(Sent[WireCode(TCmd::GetExtError)], Row().ext);
  }

  TToolConsole Console() {
    return {.Out = [this](std::string_view text) { Out += text; },
            .Reason = [this](std::string_view line) { Errs.emplace_back(line); }};
  }

  fs::path Dir;
  TRunState Run;
  TSettings Settings;
  std::vector<uint8_t> Nvr = std::vector<uint8_t>(4096), Fram = std::vector<uint8_t>(65536);
  std::map<int, std::string> Stored;  // written chunks by address, as hex
  std::size_t Seen = 0;
  std::map<std::string, int> Sent;  // requests by command code
  std::string Out;
  std::vector<std::string> Errs;
};

TEST_P(TransferPolicy, Transfer) {
  TParamList params;
  const TTransferOutcome outcome = RunTransfer(*Reg, params, Run, Settings, Console());
  EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(Row().outcome));
  ExpectRequests();
  EXPECT_EQ(Out, Files(Row().out));
  EXPECT_NE(Reasons().find(Files(Row().reason)), std::string::npos) << Reasons();
  if (outcome == TTransferOutcome::Done) {
    EXPECT_EQ(Errs, std::vector<std::string>{}) << "a chunk asked again is not reported";
    ExpectMovedWhole();
  }
}

// The run on the process-wide link and list: the transfer's output, then
// the run's own line for the outcome, and the result code.
TEST_P(TransferPolicy, Run) {
  const fs::path ini = Dir / "memxfr.ini";
  std::ofstream(ini) << "ChunkAttempts = " << Row().attempts << "\nVerify = " << (Row().verify ? "yes" : "no") << "\n";
  SettingsFile = std::make_unique<TSettingsFile>(ini.string(), TSettingsSource::Argument);
  const uint8_t code = RunMemxfr({"COM1", "9600", Run.S, Run.NFName, Run.FFName}, Console());
  for (const RunEnd& end : kRunEnds) {
    if (end.outcome != Row().outcome) continue;
    EXPECT_EQ(Out, Files(Row().out) + end.line);
    EXPECT_EQ(code, end.code);
  }
  ExpectRequests();
}

// The settings reach the link before it opens: the line is opened with the
// read time-out, and the first frame carries the password.
TEST_F(LinkTest, OpenLinkAppliesTheSettingsBeforeTheOpen) {
  Reg->Close();
  const TSettings settings {.Password = "AB", .ReadTimeout = 250, .AnswerTimeout = 3};
  std::string reasons;
  const TToolConsole console {.Out = [](std::string_view) {},
                              .Reason = [&reasons](std::string_view line) { reasons += line; }};
  ASSERT_TRUE(OpenLink(*Reg, "COM2", 19200, settings, console));
  EXPECT_EQ(Line->OpenedWith.ReadTO, 250);
  EXPECT_EQ(Line->OpenedWith.Baud, 19200);
  EXPECT_EQ(Reg->AskTO, 3);
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "600"}));
  TParamList p;
  p.Add("2");
  EXPECT_TRUE(Reg->SendCommand(COMM_GetInfo, "", p));
  SeenRequest r;
  ASSERT_TRUE(ParseRequest(Line->Written.at(0), r, 2));
  EXPECT_EQ(r.Password, "AB");
  EXPECT_EQ(reasons, "");
  ReadTO = kDefaultReadTO;  // process-wide: the next test starts from the default
}

// A run refused at the command line speaks only through the console it is
// handed: the usage text as the tool's output, the help and the version as
// reasons, and nothing asked of the line.
TEST_F(LinkTest, UsageGoesThroughTheHandedInConsole) {
  std::string out;
  std::vector<std::string> reasons;
  const TToolConsole console {.Out = [&out](std::string_view text) { out += text; },
                              .Reason = [&reasons](std::string_view line) { reasons.emplace_back(line); }};
  EXPECT_EQ(RunMemxfr({"COM1", "9600", "R", "n.bin"}, console), 1);
  EXPECT_EQ(out,
            "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
            "      where Port = COM1,COM2 ...\n"
            "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
            "            Mode = R to read and W to write\n");
  ASSERT_EQ(reasons.size(), PlatformHelpLines("").size() + 1);
  EXPECT_EQ(reasons.back().rfind("memxfr ", 0), 0u) << reasons.back();
  EXPECT_TRUE(Line->Written.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TransferPolicy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PolicyRow>& info) { return std::string(info.param.name); });

}  // namespace
