// The tool over TCP and UDP ports named by host name and by IPv6 address,
// and over a TCP connection that the server drops in the middle of a run:
// the emulator on loopback only.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "ToolFixture.h"

namespace {

using regemu::FaultKind;

class NetNamesTest : public ToolTest {
 protected:
  // The emulator on a loopback address, the port argument naming it by host.
  void StartOn(bool tcp, const std::string& bindTo, const std::string& host) {
    regemu::Options options;
    options.infoNumber = 600;  // a 32 KiB FRAM keeps the runs short
    Dev = std::make_unique<regemu::Device>(options);
    Srv = tcp ? regemu::Server::StartTcp(*Dev, bindTo) : regemu::Server::StartUdp(*Dev, bindTo);
    Port = std::string(tcp ? "tcp://" : "udp://") + host + ":" + std::to_string(Srv->Port());
  }

  void ExpectFullReadGivesTheImages(const std::string& settings = "") {
    const ProcessResult r = RunTool("R", Dir.File("nvr.bin"), Dir.File("fram.bin"), settings);
    ASSERT_EQ(r.exitCode, 0) << Port << ": " << r.err;
    EXPECT_EQ(r.out, ReadRunText(32768)) << Port;
    EXPECT_EQ(ReadFile(Dir.File("nvr.bin")), AsString(Dev->Nvr())) << Port;
    EXPECT_EQ(ReadFile(Dir.File("fram.bin")), AsString(Dev->Fram())) << Port;
  }
};

TEST_F(NetNamesTest, FullReadByHostNameOverTcpAndUdp) {
  for (const bool tcp : {true, false}) {
    StartOn(tcp, "127.0.0.1", "localhost");
    ExpectFullReadGivesTheImages();
    Srv->Stop();
  }
}

TEST_F(NetNamesTest, FullReadOverIPv6LoopbackInBrackets) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  for (const bool tcp : {true, false}) {
    StartOn(tcp, "::1", "[::1]");
    ExpectFullReadGivesTheImages();
    Srv->Stop();
  }
}

// The server closes the connection instead of answering, three times in the
// middle of the FRAM: each chunk is asked again on a new connection and the
// images come out whole.
TEST_F(NetNamesTest, ReadSurvivesConnectionsDroppedMidRun) {
  Start(600, Via::Tcp);
  const std::string settings = CountsStandLoad();
  Dev->AddFault({.kind = FaultKind::Drop, .command = 0x91, .occurrence = 100, .count = 1});
  Dev->AddFault({.kind = FaultKind::Drop, .command = 0x91, .occurrence = 300, .count = 2});
  ExpectFullReadGivesTheImages(settings);
  // A connection made again is evidence: the 99 chunks before request 100
  // once; chunk 99 asked again and confirmed (3); every later chunk
  // confirmed (2 x 476) and the two dropped requests asked again (2); at the
  // end the 198 chunks read before the last connection that answered (the
  // one after request 301: the one after request 300 was closed at once)
  // read afresh.
  EXPECT_EQ(Requests(0x91).size(), 99u + 3u + 2u * 476u + 2u + 198u);
}

// A write whose connection drops is asked again on a new connection: the
// same bytes to the same address, never a later chunk first, and the image
// gets through whole.
TEST_F(NetNamesTest, WriteWhoseConnectionDropsRepeatsTheSameChunk) {
  Start(600, Via::Tcp);
  const std::string settings = CountsStandLoad();
  Dev->AddFault({.kind = FaultKind::Drop, .command = 0x97, .occurrence = 10, .count = 1});
  std::string nvr(4096, '\x5A'), fram(32768, '\xA5');
  ASSERT_TRUE(WriteFile(Dir.File("n.bin"), nvr));
  ASSERT_TRUE(WriteFile(Dir.File("f.bin"), fram));
  const ProcessResult r = RunTool("W", Dir.File("n.bin"), Dir.File("f.bin"), settings);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto writes = Requests(0x97);
  ASSERT_EQ(writes.size(), 64u + 512u + 1u);
  EXPECT_EQ(writes[9].params, writes[10].params) << "the dropped write is the one repeated";
  std::set<std::string> distinct;
  for (const auto& w : writes) distinct.insert(w.params.size() > 1 ? w.params[1] : "");
  EXPECT_EQ(distinct.size(), writes.size() - 1);
  EXPECT_EQ(AsString(Dev->Nvr()), nvr);
  EXPECT_EQ(AsString(Dev->Fram()), fram);
}

}  // namespace
