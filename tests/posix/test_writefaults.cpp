// Write mode under faults: a passing fault costs a repeat of the same write,
// never a later chunk first; a run that fails leaves the device holding
// exactly the image chunks that were sent in order up to the failure (plus,
// when the failing write was carried out but its answer lost, that one
// chunk), and its old contents everywhere else, and says so. Checked chunk
// by chunk against a model of the device.
#include "ToolFixture.h"

namespace {

// How a write fault ends for a correct host, and whether the device
// performed the write the fault hit.
enum class Ends { Survived, Failed };
enum class FaultyWrite { Refused, CarriedOut };
using Via = ToolTest::Via;

struct WriteFault {
  const char* name;
  int info;  // 599: 64 KiB FRAM (NVR writes land in its top), 600: 32 KiB
  Via via;
  regemu::FaultKind kind;
  int code = 0;        // for error
  int nth;             // the chunk whose writes get the fault (1-based, NVR first)
  int count = 1;       // how many attempts at it get it (0: every one, however
                       // often the host asks again, so that a run meant to
                       // fail there fails whatever the timing)
  Ends run;            // Survived: a correct host gets the whole image through
  FaultyWrite faulty;  // what the device did with the write that got the fault
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const WriteFault& row, std::ostream* os) { *os << row.name; }

using K = regemu::FaultKind;
const WriteFault kCases[] = {
    {.name = "refused_in_nvr", .info = 600, .via = Via::Pty, .kind = K::Error,
     .code = 3, .nth = 11, .count = 0, .run = Ends::Failed, .faulty = FaultyWrite::Refused},
    {.name = "code_240_asked_again", .info = 600, .via = Via::Pty, .kind = K::Error,
     .code = 0xF0, .nth = 64 + 37, .run = Ends::Survived, .faulty = FaultyWrite::Refused},
    {.name = "code_7_asked_again_then_read_back", .info = 600, .via = Via::Pty, .kind = K::Error,
     .code = 7, .nth = 12, .run = Ends::Survived, .faulty = FaultyWrite::Refused},
    {.name = "code_1_with_extended_error_64k", .info = 599, .via = Via::Pty, .kind = K::Error,
     .code = 1, .nth = 64 + 200, .count = 0, .run = Ends::Failed, .faulty = FaultyWrite::Refused},
    {.name = "answer_lost_in_nvr", .info = 600, .via = Via::Pty, .kind = K::Silent,
     .nth = 30, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "answers_lost_for_good_in_nvr", .info = 600, .via = Via::Pty, .kind = K::Silent,
     .nth = 30, .count = 0, .run = Ends::Failed, .faulty = FaultyWrite::CarriedOut},
    {.name = "wrong_check_characters_first_fram_chunk", .info = 600, .via = Via::Pty, .kind = K::BadBcc,
     .nth = 65, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "split_answer_longer_than_read_timeout", .info = 600, .via = Via::Pty, .kind = K::Split,
     .nth = 5, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "tcp_connection_dropped_64k", .info = 599, .via = Via::Tcp, .kind = K::Drop,
     .nth = 64 + 500, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "udp_answer_lost_last_fram_chunk", .info = 600, .via = Via::Udp, .kind = K::Silent,
     .nth = 64 + 512, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "noise_survived", .info = 600, .via = Via::Pty, .kind = K::Noise,
     .nth = 7, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "foreign_reply_survived_64k", .info = 599, .via = Via::Pty, .kind = K::ForeignId,
     .nth = 64 + 1, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
    {.name = "device_enq_survived", .info = 600, .via = Via::Udp, .kind = K::Enq,
     .nth = 64 + 3, .run = Ends::Survived, .faulty = FaultyWrite::CarriedOut},
};

// One letter per 64-byte chunk, run-length coded: n = the NVR image's chunk,
// f = the FRAM image's chunk, o = the old contents, ? = anything else.
std::string Regions(const std::string& mem, const std::string& old, const std::string& nvrImage,
                    const std::string& framImage, bool isNvr) {
  std::string out;
  char last = 0;
  int run = 0;
  auto flush = [&] {
    if (run) out += std::string(1, last) + std::to_string(run) + " ";
  };
  for (std::size_t at = 0; at < mem.size(); at += 64) {
    const std::string c = mem.substr(at, 64);
    // The NVR image reaches the FRAM's top on a 64 KiB device.
    const std::size_t nvrAt = isNvr ? at : at - (regemu::kNvrBase);
    char k = '?';
    if (!isNvr && c == framImage.substr(at, 64)) k = 'f';
    else if ((isNvr || at >= static_cast<std::size_t>(regemu::kNvrBase)) && c == nvrImage.substr(nvrAt, 64)) k = 'n';
    else if (c == old.substr(at, 64)) k = 'o';
    if (k != last) {
      flush();
      last = k;
      run = 0;
    }
    ++run;
  }
  flush();
  return out;
}

class WriteFaultTest : public ToolTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFaultTest, DeviceHoldsTheAcknowledgedImageAndNothingElse) {
  const WriteFault& w = GetParam();
  Start(w.info, w.via);
  const int framSize = Dev->FramSize();
  std::string nvrImage(4096, '\0'), framImage(static_cast<std::size_t>(framSize), '\0');
  for (std::size_t i = 0; i < nvrImage.size(); ++i) nvrImage[i] = static_cast<char>((i * 7 + 100) ^ (i >> 6));
  for (std::size_t i = 0; i < framImage.size(); ++i) framImage[i] = static_cast<char>((i * 13 + 1) ^ (i >> 7));
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvrImage));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), framImage));
  const std::string nvrOld = AsString(Dev->Nvr()), framOld = AsString(Dev->Fram());
  const std::vector<WriteChunk> writes = ImageWrites(nvrImage, framImage, framSize);
  // By the chunk's address, not by the request's number: a write resent
  // because its answer was slow to come cannot move the fault to another chunk.
  Dev->AddFault({.kind = w.kind, .command = 0x97, .occurrence = 1, .count = w.count, .code = w.code,
                 .address = writes[static_cast<std::size_t>(w.nth - 1)].address});

  // The faults count write requests as a restore without an undo pair sends
  // them; the undo read before them has tests of its own.
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), "Undo = no\n");
  const std::size_t acked = w.run == Ends::Survived ? writes.size() : static_cast<std::size_t>(w.nth - 1);

  // What the tool claims: its progress stops at the last acknowledged chunk,
  // and standard error says what the device now holds.
  if (w.run == Ends::Survived) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, WriteRunText(framSize));
  } else {
    EXPECT_EQ(r.exitCode, 1);
    const std::string progress =
        acked < 64 ? "Writing NVR ...\n" + ProgressText("Writed", 4096, static_cast<int>(acked) * 64)
                   : AreaText("Writing NVR", "Writed", 4096) + "Writing FRAM ...\n" +
                         ProgressText("Writed", framSize, static_cast<int>(acked - 64) * 64);
    EXPECT_EQ(r.out, progress + "Error data exchange\n");
    EXPECT_NE(r.err.find("run the same command again to complete the restore"), std::string::npos) << r.err;
  }

  // What was sent: the image's chunks in order, a chunk repeated only right
  // after itself, nothing after the failure.
  std::vector<regemu::TraceEntry> sent;
  for (const regemu::TraceEntry& e : Requests(0x97)) {
    if (sent.empty() || sent.back().params != e.params) sent.push_back(e);
  }
  ASSERT_EQ(sent.size(), w.run == Ends::Survived ? writes.size() : static_cast<std::size_t>(w.nth));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].params.size(), 4u);
    EXPECT_EQ(sent[i].params[1], std::to_string(writes[i].address)) << "write " << i;
    EXPECT_TRUE(sent[i].params[3] == UpperHex(writes[i].data)) << "write " << i << " does not carry the image's bytes";
  }

  // What the device holds, region by region, against the model.
  const std::size_t applied =
      w.run == Ends::Survived ? writes.size() : acked + (w.faulty == FaultyWrite::CarriedOut ? 1 : 0);
  std::string nvrModel = nvrOld, framModel = framOld;
  ApplyWrites(writes, applied, nvrModel, framModel);
  const std::string nvrNow = AsString(Dev->Nvr()), framNow = AsString(Dev->Fram());
  EXPECT_EQ(Regions(nvrNow, nvrOld, nvrImage, framImage, true), Regions(nvrModel, nvrOld, nvrImage, framImage, true));
  EXPECT_EQ(Regions(framNow, framOld, nvrImage, framImage, false),
            Regions(framModel, framOld, nvrImage, framImage, false));
  EXPECT_TRUE(nvrNow == nvrModel && framNow == framModel) << "memory differs from the model";
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.name); });

// The model itself: on a 32 KiB device after 10 NVR writes the regions read
// "n10 o54"; on a 64 KiB device the NVR image shows in the FRAM's top.
TEST(WriteFaultModel, RegionsNameWhatLandedWhere) {
  const std::string nvrOld(4096, 'a'), nvrImage(4096, 'N'), framImage(65536, 'F');
  std::vector<WriteChunk> writes;
  for (int k = 0; k < 4096; k += 64) writes.push_back({regemu::kNvrBase + k, nvrImage.substr(0, 64)});
  std::string nvr = nvrOld, fram32(32768, 'b'), fram64(65536, 'c');
  ApplyWrites(writes, 10, nvr, fram32);
  EXPECT_EQ(Regions(nvr, nvrOld, nvrImage, framImage, true), "n10 o54 ");
  std::string nvr2 = nvrOld;
  ApplyWrites(writes, 3, nvr2, fram64);
  EXPECT_EQ(Regions(fram64, std::string(65536, 'c'), nvrImage, framImage, false), "o960 n3 o61 ");
  EXPECT_EQ(nvr2, nvrOld);
}

}  // namespace
