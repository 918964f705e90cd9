// Memory contents: fill pattern, image files, setters, option checks.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "TempDir.h"
#include "fixture.h"

namespace {

// A file that cannot be opened gives an empty vector rather than an exception, so a missing image
// shows up as a failed comparison in the caller.
std::vector<uint8_t> Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream is flushed and closed on return, so a Device built right afterwards reads the
// complete file.
void Spit(const std::string& p, const std::vector<uint8_t>& v) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

// The i >> 8 term keeps the pattern from repeating every 256 bytes: with salt 1, byte 0 is 1 and
// byte 256 is 1792 + 1 + 1, which wraps to 2. Data shifted by a whole 256-byte block therefore
// still compares unequal.
std::vector<uint8_t> Ramp(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + salt + (i >> 8));
  return v;
}

}  // namespace

TEST(Memory, PatternDependsOnTheSeedAndDiffersBetweenAreas) {
  regemu::Options a, b, c;
  a.seed = b.seed = 5;
  c.seed = 6;
  regemu::Device da(a), db(b), dc(c);
  EXPECT_EQ(da.Nvr(), db.Nvr());
  EXPECT_EQ(da.Fram(), db.Fram());
  EXPECT_NE(da.Nvr(), dc.Nvr());
  EXPECT_NE(da.Fram(), dc.Fram());
  auto nvr = da.Nvr();
  auto fram = da.Fram();
  ASSERT_EQ(nvr.size(), static_cast<size_t>(kNvrSize));
  ASSERT_EQ(fram.size(), static_cast<size_t>(kLargeFram));
  // This form of std::equal reads nvr.size() bytes from fram without checking its length, so the
  // size assertions above have to come first.
  EXPECT_FALSE(std::equal(nvr.begin(), nvr.end(), fram.begin()));
  // every 64-byte chunk distinct, so a chunk in the wrong place shows
  std::set<std::string> chunks;
  for (size_t i = 0; i < fram.size(); i += 64) chunks.insert(HexOf(fram, i, 64));
  for (size_t i = 0; i < nvr.size(); i += 64) chunks.insert(HexOf(nvr, i, 64));
  // The set drops duplicates, so the count is reached only if no chunk repeats within an area or
  // across the two: 1024 FRAM chunks plus 64 NVR chunks make 1088.
  EXPECT_EQ(chunks.size(), static_cast<size_t>(kLargeFram + kNvrSize) / 64);
}

TEST(Memory, ImagesLoadAndSave) {
  TempDir t;
  // These two info numbers lie on either side of the point where the FRAM size changes, so both
  // sizes are loaded and saved.
  for (int info : {kSmallFramInfo - 1, kSmallFramInfo}) {
    const auto framSize = static_cast<size_t>(FramSizeOfInfo(info));
    std::string nvrIn = t.File("nvr-in" + std::to_string(info)), framIn = t.File("fram-in" + std::to_string(info));
    std::string nvrOut = t.File("nvr-out" + std::to_string(info)), framOut = t.File("fram-out" + std::to_string(info));
    Spit(nvrIn, Ramp(kNvrSize, 1));
    Spit(framIn, Ramp(framSize, 2));
    regemu::Options o;
    o.infoNumber = info;
    o.nvrFile = nvrIn;
    o.framFile = framIn;
    PtyDevice d(o);
    EXPECT_EQ(d.dev.Nvr(), Ramp(kNvrSize, 1));
    EXPECT_EQ(d.dev.Fram(), Ramp(framSize, 2));
    // Writes two bytes at FRAM address 100, so the saved image must differ from the loaded one in
    // exactly bytes 100 and 101.
    auto r = d.line.Exchange(host::Request(0x20, 0x97, {"2", "100", "2", "BEEF"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err, 0u);
    ASSERT_TRUE(d.dev.Save(nvrOut, framOut));
    auto want = Ramp(framSize, 2);
    want[100] = 0xBE;
    want[101] = 0xEF;
    EXPECT_EQ(Slurp(framOut), want);
    EXPECT_EQ(Slurp(nvrOut), Ramp(kNvrSize, 1));
  }
  regemu::Device plain{regemu::Options{}};
  // A path that cannot be written is reported by the return value, not by an exception.
  EXPECT_FALSE(plain.Save(t.Path() + "/no/such/dir/nvr", ""));
}

TEST(Memory, BadImagesAndOptionsAreRejected) {
  TempDir t;
  std::string shortNvr = t.File("short"), fram32 = t.File("fram32");
  Spit(shortNvr, Ramp(4095, 0));
  Spit(fram32, Ramp(kSmallFram, 0));
  // Each call starts from default options and changes only what the case is about. The Device is
  // built inside the lambda, so an exception from its constructor reaches the EXPECT macro.
  auto make = [](auto edit) {
    regemu::Options o;
    edit(o);
    regemu::Device d(o);
  };
  // Unusable image files give runtime_error and bad option values give invalid_argument. Neither
  // type derives from the other, so mixing them up fails the test.
  EXPECT_THROW(make([&](regemu::Options& o) { o.nvrFile = shortNvr; }), std::runtime_error);
  EXPECT_THROW(make([&](regemu::Options& o) { o.nvrFile = t.Path() + "/missing"; }), std::runtime_error);
  EXPECT_THROW(make([&](regemu::Options& o) { o.framFile = fram32; }), std::runtime_error) << "64 KiB device";
  // The same file that was refused above is accepted once the info number selects the 32 KiB FRAM.
  EXPECT_NO_THROW(make([&](regemu::Options& o) { o.framFile = fram32; o.infoNumber = kSmallFramInfo; }));
  EXPECT_THROW(make([](regemu::Options& o) { o.password = ""; }), std::invalid_argument);
  EXPECT_THROW(make([](regemu::Options& o) { o.password = "12345"; }), std::invalid_argument);
  // Characters, not UTF-8 bytes: four Cyrillic letters are 8 bytes.
  EXPECT_NO_THROW(make([](regemu::Options& o) { o.password = "ПАРЛ"; }));
  // Five letters, one over the four accepted above.
  EXPECT_THROW(make([](regemu::Options& o) { o.password = "ПАРЛЬ"; }), std::invalid_argument);
  EXPECT_THROW(make([](regemu::Options& o) { o.password = "€"; }), std::invalid_argument) << "not in 1251";
  EXPECT_THROW(make([](regemu::Options& o) { o.faultRate = 1.5; }), std::invalid_argument);
  EXPECT_THROW(make([](regemu::Options& o) { o.baud = -1; }), std::invalid_argument);
}

TEST(Memory, SettersReplaceTheAreas) {
  PtyDevice d;
  // Sizes must match exactly: one byte too few is refused, and so is a 32 KiB image on this 64 KiB
  // device.
  EXPECT_THROW(d.dev.SetNvr(std::vector<uint8_t>(kNvrSize - 1)), std::invalid_argument);
  EXPECT_THROW(d.dev.SetFram(std::vector<uint8_t>(kSmallFram)), std::invalid_argument);
  d.dev.SetNvr(Ramp(kNvrSize, 9));
  d.dev.SetFram(Ramp(kLargeFram, 8));
  // Reading the last 64 bytes shows that the new contents reach the end of the area. The first
  // byte expected is at offset 4032: 4032 * 7 + 9 + 15 wraps to 0x58.
  auto r = d.line.Exchange(host::Request(0x20, 0x91, {kNvrSel, NvrAddress(kNvrSize - 64), "64"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(0), HexOf(Ramp(kNvrSize, 9), kNvrSize - 64, 64));
  r = d.line.Exchange(host::Request(0x21, 0x91, {kFramSel, std::to_string(kLargeFram - 64), "64"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(0), HexOf(Ramp(kLargeFram, 8), kLargeFram - 64, 64));
}
