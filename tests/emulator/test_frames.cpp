// Requests and replies on the byte level, over a pty.
#include <string>
#include <vector>

#include "fixture.h"

using namespace host;
using namespace std::string_literals;

// Pins the wire format as literal bytes, without the Request and ParseReply helpers, so a mistake
// shared by those helpers and the device would still show here.
TEST(Frames, GetInfoGoldenBytes) {
  PtyDevice d;
  // STX "KVTA" 0x20 "02" "2" FS ETX and the XOR of everything after STX.
  d.line.Send("\x02KVTA\x20" "022\x1C\x03" "07"s);
  // The reply has no password: id 0x20, code "02", error "00", then the fields "2" and "599", each
  // closed by FS. The XOR from the id through ETX is 0x26, sent as two hex digits. The literals
  // are split because a \x escape takes in every hex digit after it, so "\x20" joined to "0200"
  // would be read as one escape.
  EXPECT_EQ(d.line.ReadFrame(), "\x02\x20" "0200" "2\x1C" "599\x1C\x03" "26"s);
}

TEST(Frames, InfoNumberDecidesFramSize) {
  // The values on both sides of kSmallFramInfo matter most: the number just below it still means
  // the large FRAM, the number itself the small one.
  for (int info : {0, kSmallFramInfo - 1, kSmallFramInfo, 1000}) {
    regemu::Options o;
    o.infoNumber = info;
    PtyDevice d(o);
    auto r = d.line.Exchange(Request(0x20, 0x02, {"2"}));
    ASSERT_TRUE(r) << info;
    // The device echoes the request's parameter as the first field and puts the info number in the
    // second, in decimal.
    EXPECT_EQ(r->fields, (std::vector<std::string>{"2", std::to_string(info)}));
    EXPECT_EQ(d.dev.FramSize(), FramSizeOfInfo(info)) << info;
  }
}

TEST(Frames, ReadMemReturnsTheAreaInUpperCaseHex) {
  // Selector "3" reads the NVR (addresses from 0xF000), "2" the FRAM.
  enum class Area { Nvr, Fram };
  // addr is an address as the request carries it, not an offset into the area; count is in bytes.
  // The cases touch the first and last bytes of both areas with 64, the largest count accepted,
  // and add odd places and lengths in between.
  struct Case {
    Area area;
    int addr, count;
  };
  using enum Area;
  const Case cases[] = {
      {.area = Nvr, .addr = kNvrBase, .count = 64},
      {.area = Nvr, .addr = kNvrBase + kNvrSize - 64, .count = 64},
      {.area = Nvr, .addr = kNvrBase + kNvrSize - 1, .count = 1},
      {.area = Nvr, .addr = kNvrBase + 0x123, .count = 7},
      {.area = Fram, .addr = 0, .count = 64},
      {.area = Fram, .addr = kLargeFram - 64, .count = 64},
      {.area = Fram, .addr = 40000, .count = 13},
  };
  PtyDevice d;
  auto nvr = d.dev.Nvr();
  auto fram = d.dev.Fram();
  // Each request gets its own id, so a reply left over from an earlier case would fail the id
  // check.
  unsigned id = 0x20;
  for (const auto& c : cases) {
    const std::string sel = c.area == Nvr ? kNvrSel : kFramSel;
    auto r = d.line.Exchange(Request(id, 0x91, {sel, std::to_string(c.addr), std::to_string(c.count)}));
    ASSERT_TRUE(r) << c.addr;
    EXPECT_TRUE(r->checkOk);
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->code, 0x91u);
    EXPECT_EQ(r->err, 0u);
    // NVR addresses start at kNvrBase while the snapshot starts at 0, so address 0xF123 is offset
    // 0x123. An FRAM address is its own offset.
    size_t off = c.area == Nvr ? static_cast<size_t>(c.addr - kNvrBase) : static_cast<size_t>(c.addr);
    ASSERT_EQ(r->fields.size(), 1u);
    EXPECT_EQ(r->fields[0], HexOf(c.area == Nvr ? nvr : fram, off, static_cast<size_t>(c.count)))
        << sel << " " << c.addr;
    ++id;
  }
}

TEST(Frames, BadParametersGiveError3) {
  struct Case {
    unsigned code;
    std::vector<std::string> params;
    int info;  // the device's info number: below 600 a 64 KiB FRAM, else 32 KiB
  };
  // The reads cover a count of 0 or above 64, an address before the area, a range running past its
  // end, unknown selectors, malformed numbers and a wrong number of parameters. With info 600,
  // 32767 plus 2 bytes ends at 32769, one past the 32768 bytes of FRAM. The writes add data that
  // doesn't match the count, a digit that isn't hex, and selector "3", which only reads accept.
  // The 130 digits do match a count of 65, so there it is the count itself that is refused.
  const Case cases[] = {
      {.code = 0x91, .params = {"3", "61440", "0"}, .info = 599},
      {.code = 0x91, .params = {"3", "61440", "65"}, .info = 599},
      {.code = 0x91, .params = {"3", "61439", "1"}, .info = 599},
      {.code = 0x91, .params = {"3", "65535", "2"}, .info = 599},
      {.code = 0x91, .params = {"2", "65535", "2"}, .info = 599},
      {.code = 0x91, .params = {"2", "32767", "2"}, .info = 600},
      {.code = 0x91, .params = {"1", "0", "1"}, .info = 599},
      {.code = 0x91, .params = {"4", "0", "1"}, .info = 599},
      {.code = 0x91, .params = {"2", "12a", "1"}, .info = 599},
      {.code = 0x91, .params = {"2", "-1", "1"}, .info = 599},
      {.code = 0x91, .params = {"2", "", "1"}, .info = 599},
      {.code = 0x91, .params = {"2", "0"}, .info = 599},
      {.code = 0x91, .params = {"2", "0", "1", "1"}, .info = 599},
      {.code = 0x97, .params = {"2", "0", "2", "AB"}, .info = 599},
      {.code = 0x97, .params = {"2", "0", "1", "G0"}, .info = 599},
      {.code = 0x97, .params = {"3", "61440", "1", "00"}, .info = 600},
      {.code = 0x97, .params = {"2", "32767", "2", "0000"}, .info = 600},
      {.code = 0x97, .params = {"2", "61439", "2", "0000"}, .info = 600},
      {.code = 0x97, .params = {"2", "65535", "2", "0000"}, .info = 600},
      {.code = 0x97, .params = {"2", "0", "65", std::string(130, '0')}, .info = 599},
      {.code = 0x97, .params = {"2", "0", "1"}, .info = 599},
      {.code = 0x02, .params = {"1"}, .info = 599},
      {.code = 0x02, .params = {}, .info = 599},
      {.code = 0x06, .params = {"2"}, .info = 599},
  };
  for (const auto& c : cases) {
    regemu::Options o;
    o.infoNumber = c.info;
    // The info number is an option given at construction, so each case needs its own device.
    PtyDevice d(o);
    auto nvr = d.dev.Nvr();
    auto fram = d.dev.Fram();
    auto r = d.line.Exchange(Request(0x30, c.code, c.params));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err, 3u) << Hex(c.code) << " " << ::testing::PrintToString(c.params) << " info " << c.info;
    EXPECT_TRUE(r->fields.empty());
    // Some refused writes begin at a valid address, such as 32767 on the small FRAM, so comparing
    // both areas also shows that no first byte was stored before the refusal.
    EXPECT_EQ(d.dev.Nvr(), nvr);
    EXPECT_EQ(d.dev.Fram(), fram);
  }
}

TEST(Frames, WriteMemMapping) {
  enum class Area { Nvr, Fram };
  struct Case {
    int info;
    int addr;
    Area lands;  // where the written bytes must appear
  };
  using enum Area;
  // 0xF000.. is the NVR only above a 32 KiB FRAM; on 64 KiB it is FRAM.
  const Case cases[] = {
      {.info = kSmallFramInfo, .addr = 0, .lands = Fram},
      {.info = kSmallFramInfo, .addr = kSmallFram - 64, .lands = Fram},
      {.info = kSmallFramInfo, .addr = kNvrBase, .lands = Nvr},
      {.info = kSmallFramInfo, .addr = kNvrBase + kNvrSize - 64, .lands = Nvr},
      {.info = kSmallFramInfo - 1, .addr = 0, .lands = Fram},
      {.info = kSmallFramInfo - 1, .addr = kNvrBase, .lands = Fram},
      {.info = kSmallFramInfo - 1, .addr = kNvrBase + kNvrSize - 64, .lands = Fram},
  };
  for (const auto& c : cases) {
    regemu::Options o;
    o.infoNumber = c.info;
    PtyDevice d(o);
    // These become the expected contents: the written bytes are patched into one of them below,
    // and the device is compared with both.
    auto nvr = d.dev.Nvr();
    auto fram = d.dev.Fram();
    std::string hex;
    std::vector<uint8_t> data;
    for (int i = 0; i < 64; ++i) {
      // XOR with i gives 64 different bytes, from 0xA5 and 0xA4 up to 0x9A for i = 63, so data
      // that is shifted or partly written can't match by chance.
      data.push_back(static_cast<uint8_t>(0xA5 ^ i));
      hex += Hex(data.back());
    }
    // Lower-case digits are accepted too.
    for (size_t i = 0; i < hex.size() / 2; ++i) hex[i] = static_cast<char>(std::tolower(hex[i]));
    // One selector serves both areas on a write, and the address alone decides where the bytes
    // land. The data mixes cases: the first 64 of its 128 digits are lower case, the rest upper
    // case.
    auto r = d.line.Exchange(Request(0x21, 0x97, {kWriteSel, std::to_string(c.addr), "64", hex}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err, 0u) << c.addr;
    EXPECT_TRUE(r->fields.empty());
    // Only the area that should receive the bytes is changed. Both are compared afterwards, so a
    // byte that also landed in the other area fails the test.
    auto& area = c.lands == Nvr ? nvr : fram;
    size_t off = static_cast<size_t>(c.lands == Nvr ? c.addr - kNvrBase : c.addr);
    std::copy(data.begin(), data.end(), area.begin() + static_cast<long>(off));
    EXPECT_EQ(d.dev.Nvr(), nvr) << "info " << c.info << " addr " << c.addr;
    EXPECT_EQ(d.dev.Fram(), fram) << "info " << c.info << " addr " << c.addr;
    // and a read of the same place gives the bytes back
    const std::string sel = c.lands == Nvr ? kNvrSel : kFramSel;
    // Unlike the write, a read names its area by selector. Address 0xF000 is therefore read back
    // with the NVR selector on the small FRAM and the FRAM selector on the large one.
    auto back = d.line.Exchange(Request(0x22, 0x91, {sel, std::to_string(c.addr), "64"}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fields.at(0), HexOf(data, 0, 64));
  }
}

TEST(Frames, ExtendedErrorRequests) {
  regemu::Options o;
  o.extError = 76;
  PtyDevice d(o);
  // Parameter "1" asks for the number of the extended error and "3", further down, for its text.
  // Both answers come in the second field.
  auto r1 = d.line.Exchange(Request(0x20, 0x06, {"1"}));
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->err, 0u);
  ASSERT_EQ(r1->fields.size(), 2u);
  EXPECT_EQ(r1->fields[1], "76");
  auto r3 = d.line.Exchange(Request(0x21, 0x06, {"3"}));
  ASSERT_TRUE(r3);
  ASSERT_EQ(r3->fields.size(), 2u);
  // "Реквизит 1008 не задан" in Windows-1251
  EXPECT_EQ(r3->fields[1], "\xD0\xE5\xEA\xE2\xE8\xE7\xE8\xF2 1008 \xED\xE5 \xE7\xE0\xE4\xE0\xED");
}

TEST(Frames, Utf8To1251) {
  EXPECT_EQ(regemu::Utf8To1251("abc 123"), "abc 123");
  // The letters from А to я fill 0xC0 to 0xFF in order, but Ё, ё and № lie outside that run and
  // need mappings of their own.
  EXPECT_EQ(regemu::Utf8To1251("АЯаяЁё№"), "\xC0\xDF\xE0\xFF\xA8\xB8\xB9");
  // The three bytes of one unmappable character give a single "?", not three.
  EXPECT_EQ(regemu::Utf8To1251("\xE4\xB8\xAD"), "?");      // not in the code page
  EXPECT_EQ(regemu::Utf8To1251("\xD0"), "?");              // cut short
  // Only the bad byte is replaced, and conversion goes on with the next one. The literal is split
  // because A is a hex digit and would join the escape.
  EXPECT_EQ(regemu::Utf8To1251("\xFF" "A"), "?A");         // not UTF-8
}

// A refusal is still a full reply: it repeats the id and code of the request, carries the error
// and has no fields. Error 6 is the password, 7 the check characters, 2 an unknown command.
TEST(Frames, RefusedRequests) {
  struct Case {
    std::string name;
    std::string frame;
    unsigned id, code, err;  // what the refusal carries
  };
  std::string badCheck = Request(0x41, 0x91, {"3", "61440", "8"});
  // Swaps the last check digit for another valid one, so the frame keeps its shape and only the
  // check value is wrong.
  badCheck[badCheck.size() - 1] = badCheck.back() == '0' ? '1' : '0';
  std::string lowerCheck = Request(0x2A, 0x02, {"2"});  // check "0D"
  // Id 0x2A is chosen because its check has a letter in it; with id 0x20 the check is "07" and
  // lower case would change nothing. If the request layout changes, this assertion stops the test
  // from passing for no reason.
  ASSERT_EQ(lowerCheck.substr(lowerCheck.size() - 2), "0D");
  lowerCheck.back() = 'd';
  const Case cases[] = {
      {.name = "wrong password", .frame = Request(0x25, 0x02, {"2"}, "KVTB"), .id = 0x25, .code = 0x02, .err = 6},
      {.name = "wrong check characters", .frame = badCheck, .id = 0x41, .code = 0x91, .err = 7},
      {.name = "lower-case check characters", .frame = lowerCheck, .id = 0x2A, .code = 0x02, .err = 7},
      {.name = "unknown command", .frame = Request(0x26, 0x00, {}), .id = 0x26, .code = 0x00, .err = 2},
      {.name = "unknown command with params", .frame = Request(0x27, 0x45, {"1", "2"}),
       .id = 0x27, .code = 0x45, .err = 2},
  };
  // One device takes all the cases in turn, so a refusal must not disturb the request after it.
  PtyDevice d;
  for (const auto& c : cases) {
    auto r = d.line.Exchange(c.frame);
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(r->checkOk) << c.name;
    EXPECT_EQ(r->id, c.id) << c.name;
    EXPECT_EQ(r->code, c.code) << c.name;
    EXPECT_EQ(r->err, c.err) << c.name;
    EXPECT_TRUE(r->fields.empty()) << c.name;
  }
}

TEST(Frames, ResetAndGarbageGetNoAnswer) {
  PtyDevice d;
  const std::string silent[] = {
      Request(0x20, 0x9C, {}),
      "garbage\x01\x03zz"s,
      "\x02KV\x03" "00"s,                   // too short for a request
      "\x02KVTA xy\x1C\x03" "00"s,          // command code not hex
  };
  for (const auto& s : silent) {
    d.line.Send(s);
    // ReadQuiet serves where silence is the expected result, since there is no frame to wait for.
    EXPECT_EQ(d.line.ReadQuiet(), "") << ::testing::PrintToString(s);
  }
  // and the device still answers afterwards
  auto r = d.line.Exchange(Request(0x21, 0x02, {"2"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 0u);
  auto t = d.dev.Trace();
  ASSERT_EQ(t.size(), 2u);  // COMM_Reset and the info request; garbage is not a request
  EXPECT_EQ(t[0].command, 0x9C);
  // An error of -1 in the trace marks a request that was carried out without a reply.
  EXPECT_EQ(t[0].error, -1);
}

TEST(Frames, RequestsSplitAcrossReadsAndBatchedInOne) {
  PtyDevice d;
  std::string a = Request(0x20, 0x02, {"2"});
  std::string b = Request(0x21, 0x91, {"2", "0", "4"});
  std::string c = Request(0x22, 0x91, {"3", "61440", "4"});
  // byte by byte, with pauses long enough for separate reads
  for (char ch : a) {
    // The request is 13 bytes long, so it takes at least 26 ms to arrive and the device has to
    // gather it over many reads.
    d.line.Send(std::string(1, ch));
    usleep(2000);
  }
  auto ra = ParseReply(d.line.ReadFrame());
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->id, 0x20u);
  // two complete requests and a leading part of a third in one write
  d.line.Send("noise" + b + c + a.substr(0, 5));
  // Both replies are taken as one string, as they may arrive together. The third request is
  // incomplete at this point: its first five bytes are STX and the password.
  std::string both = d.line.ReadQuiet();
  auto rb = ParseReply(both);
  ASSERT_TRUE(rb);
  // Skips whatever came before the first reply and the reply itself, so parsing resumes right
  // behind it.
  auto rc = ParseReply(both.substr(rb->prefix.size() + rb->raw.size()));
  ASSERT_TRUE(rc);
  EXPECT_EQ(rb->id, 0x21u);
  EXPECT_EQ(rc->id, 0x22u);
  EXPECT_EQ(rb->fields.at(0), HexOf(d.dev.Fram(), 0, 4));
  EXPECT_EQ(rc->fields.at(0), HexOf(d.dev.Nvr(), 0, 4));
  // The remaining eight bytes complete the request only if the device kept the first five while it
  // answered the other two.
  d.line.Send(a.substr(5));
  auto rest = ParseReply(d.line.ReadFrame());
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->id, 0x20u);
}

TEST(Frames, AnyPasswordAndIdByteWork) {
  regemu::Options o;
  // Two characters instead of four: the place of the id in a request depends on the length of the
  // configured password.
  o.password = "12";
  PtyDevice d(o);
  for (unsigned id : {0x20u, 0x55u, 0x70u}) {
    auto r = d.line.Exchange(Request(id, 0x02, {"2"}, "12"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->err, 0u);
  }
  auto bad = d.line.Exchange(Request(0x20, 0x02, {"2"}, "13"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->err, 6u);
}

// A Cyrillic password is given in UTF-8 and travels in Windows-1251.
TEST(Frames, CyrillicPasswordTravelsInWindows1251) {
  regemu::Options o;
  o.password = "ПАРЛ";
  PtyDevice d(o);
  // The four letters are four bytes here and eight in UTF-8.
  auto r = d.line.Exchange(Request(0x20, 0x02, {"2"}, "\xCF\xC0\xD0\xCB"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, 0u);
  // Taken apart at the wrong place, the frame may get no answer at all.
  auto utf8 = d.line.Exchange(Request(0x21, 0x02, {"2"}, "ПАРЛ"));
  EXPECT_TRUE(!utf8 || utf8->err != 0) << "the UTF-8 bytes are not the password";
}

TEST(Handshake, EnqIsAnsweredWithTheOwedReplyOrNothing) {
  PtyDevice d;
  d.line.Send(std::string(1, ENQ));
  EXPECT_EQ(d.line.ReadQuiet(), "") << "nothing owed before the first request";
  d.line.Send(Request(0x20, 0x91, {"2", "100", "16"}));
  std::string reply = d.line.ReadFrame();
  ASSERT_TRUE(ParseReply(reply));
  // Asking twice shows that a resend doesn't use up the owed reply.
  for (int i = 0; i < 2; ++i) {
    d.line.Send(std::string(1, ENQ));
    EXPECT_EQ(d.line.ReadFrame(), reply) << "resend " << i;
  }
  d.line.Send(std::string(1, NAK));
  EXPECT_EQ(d.line.ReadQuiet(), "") << "NAK is not answered";
  // a reset owes nothing: ENQ after it stays unanswered
  d.line.Send(Request(0x21, 0x9C, {}));
  d.line.Send(std::string(1, ENQ));
  EXPECT_EQ(d.line.ReadQuiet(), "");
  // One ENQ before the first request, two resends and one after the reset. The trace below holds
  // just the read and the reset, since resends are not new requests.
  EXPECT_EQ(d.dev.EnqCount(), 4);
  EXPECT_EQ(d.dev.NakCount(), 1);
  auto t = d.dev.Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].id, 0x20);
  EXPECT_EQ(t[0].command, 0x91);
  EXPECT_EQ(t[0].params, (std::vector<std::string>{"2", "100", "16"}));
  EXPECT_EQ(t[0].error, 0);
  d.dev.ClearTrace();
  EXPECT_TRUE(d.dev.Trace().empty());
  // Clearing the trace also sets the ENQ count back to zero.
  EXPECT_EQ(d.dev.EnqCount(), 0);
}

// A request the line spoiled past recognition (its STX lost, or a frame
// that is not one) is nothing the device can answer. By default an ENQ
// after it still gets the last reply again; with idleEnqIgnored it gets
// nothing, while an ENQ straight after the reply still gets it again.
TEST(Handshake, IgnoringIdleEnqLeavesAnEnqAfterASpoiledRequestUnanswered) {
  // The first has lost its STX, the second has "zz" where the command code's hex digits belong.
  const std::string spoiledRequests[] = {Request(0x21, 0x91, {"2", "0", "16"}).substr(1),
                                         std::string(1, STX) + "KVTA!zz" + ETX + "00"};
  for (const bool ignore : {false, true}) {
    for (const std::string& spoiled : spoiledRequests) {
      SCOPED_TRACE(std::string(ignore ? "ignored" : "default") + ", spoiled request of " +
                   std::to_string(spoiled.size()) + " bytes");
      regemu::Options o;
      o.idleEnqIgnored = ignore;
      PtyDevice d(o);
      d.line.Send(Request(0x20, 0x91, {"2", "100", "16"}));
      const std::string reply = d.line.ReadFrame();
      ASSERT_TRUE(ParseReply(reply));
      // This ENQ follows the reply directly, so it must be answered under both settings; only the
      // one after the spoiled bytes may differ.
      d.line.Send(std::string(1, ENQ));
      EXPECT_EQ(d.line.ReadFrame(), reply) << "the reply is still owed";
      d.line.Send(spoiled);
      d.line.Send(std::string(1, ENQ));
      EXPECT_EQ(d.line.ReadQuiet(), ignore ? "" : reply);
      // Whatever the setting, the spoiled bytes must not hold up the next good request. The trace
      // then has two entries, ids 0x20 and 0x22.
      auto next = d.line.Exchange(Request(0x22, 0x91, {"2", "0", "16"}));
      ASSERT_TRUE(next);
      EXPECT_EQ(next->id, 0x22);
      EXPECT_EQ(d.dev.Trace().size(), 2u) << "the spoiled request was not taken for one";
    }
  }
}

TEST(Handshake, HostClosingAndReopeningThePortKeepsTheDeviceAlive) {
  PtyDevice d;
  std::string path = d.server->SlavePath();
  for (int i = 0; i < 3; ++i) {
    // The channel lives for one pass of the loop, so each pass opens the same path anew while the
    // device stays the same.
    auto line = Channel::Pty(path);
    auto r = line.Exchange(Request(0x20 + static_cast<unsigned>(i), 0x02, {"2"}));
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->id, 0x20u + static_cast<unsigned>(i));
  }
}

TEST(Handshake, ControlBytesPassThroughThePtyUntouched) {
  // Parameters holding bytes a cooked terminal would act on (CR, XON/XOFF,
  // the interrupt, kill and erase characters) reach the device as sent.
  PtyDevice d;
  // The last two bytes are NAK and ENQ, which alone on the line belong to the handshake. Inside a
  // frame they must count as parameter data.
  std::string odd = "\r\n\x11\x13\x7F\x08\x04\x1A\x15\x05";
  auto r = d.line.Exchange(Request(0x20, 0x02, {odd}));
  ASSERT_TRUE(r);
  // The parameter is not one the command knows, so it is refused, but the trace records refused
  // requests too and shows the bytes as they arrived.
  EXPECT_EQ(r->err, 3u);
  auto t = d.dev.Trace();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].params, std::vector<std::string>{odd});
}
