// TCP and UDP serving on loopback.
#include <sys/socket.h>

#include "fixture.h"

using namespace host;
using regemu::FaultKind;

// Each round opens two connections in turn on the same server and device, one that makes a request
// and one that only sends ENQ.
TEST(Tcp, ExchangesAndServesOneConnectionAfterAnother) {
  regemu::Device dev{regemu::Options{}};
  auto server = regemu::Server::StartTcp(dev);
  ASSERT_GT(server->Port(), 0);
  EXPECT_EQ(server->SlavePath(), "");
  for (unsigned round = 0; round < 3; ++round) {
    {
      // The inner block closes this connection before the next one opens; the server would
      // otherwise leave the second waiting, and its silence would prove nothing.
      auto c = Channel::Net(SOCK_STREAM, server->Port());
      auto r = c.Exchange(Request(0x20 + round, 0x91, {kNvrSel, NvrAddress(), "32"}));
      ASSERT_TRUE(r) << round;
      EXPECT_EQ(r->id, 0x20 + round);
      EXPECT_EQ(r->fields.at(0), HexOf(dev.Nvr(), 0, 32));
    }
    // the next connection starts afresh: it is owed nothing
    auto fresh = Channel::Net(SOCK_STREAM, server->Port());
    fresh.Send(std::string(1, ENQ));
    EXPECT_EQ(fresh.ReadQuiet(), "") << round;
  }
  // One entry for each round's read; the ENQs add none.
  EXPECT_EQ(dev.Trace().size(), 3u);
}

TEST(Tcp, SecondConnectionWaitsUntilTheFirstCloses) {
  regemu::Device dev{regemu::Options{}};
  auto server = regemu::Server::StartTcp(dev);
  auto first = Channel::Net(SOCK_STREAM, server->Port());
  // A completed exchange proves that the server has taken the first connection before the second
  // one arrives.
  ASSERT_TRUE(first.Exchange(Request(0x20, 0x02, {"2"})));
  auto second = Channel::Net(SOCK_STREAM, server->Port());
  // The system completes the connection and buffers these bytes before the server accepts it, so
  // sending works although nobody is reading yet.
  second.Send(Request(0x21, 0x02, {"2"}));
  EXPECT_EQ(second.ReadQuiet(Ms(200)), "") << "not served while the first is open";
  { Channel gone = std::move(first); }
  // The request is not sent again: the reply answers the bytes that were waiting since before the
  // first connection closed.
  auto r = ParseReply(second.ReadFrame());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 0x21u);
}

TEST(Tcp, DropClosesTheConnection) {
  regemu::Device dev{regemu::Options{}};
  dev.AddFault({.kind = FaultKind::Drop, .command = 0x91});
  auto server = regemu::Server::StartTcp(dev);
  auto c = Channel::Net(SOCK_STREAM, server->Port());
  c.Send(Request(0x20, 0x91, {"2", "0", "8"}));
  // An empty chunk could also mean a timeout, so the flag is what tells a closed connection from a
  // silent one.
  bool closed = false;
  EXPECT_EQ(c.ReadChunk(Ms(1000), &closed), "");
  EXPECT_TRUE(closed);
  auto again = Channel::Net(SOCK_STREAM, server->Port());
  // The rule has been used up by the first read, so the same command is now answered, and the
  // server still accepts connections.
  auto r = again.Exchange(Request(0x21, 0x91, {"2", "0", "8"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields.at(0), HexOf(dev.Fram(), 0, 8));
}

TEST(Udp, RepliesToTheSenderAndSplitsIntoDatagrams) {
  regemu::Options o;
  o.splitPauseMs = 30;
  regemu::Device dev(o);
  // Occurrences are counted over the whole device, not per sender: a's read is the first and b's
  // is the second, so only b's reply is split.
  dev.AddFault({.kind = FaultKind::Split, .command = 0x91, .occurrence = 2});
  auto server = regemu::Server::StartUdp(dev);
  ASSERT_GT(server->Port(), 0);
  auto a = Channel::Net(SOCK_DGRAM, server->Port());
  auto b = Channel::Net(SOCK_DGRAM, server->Port());
  std::string want = HexOf(dev.Fram(), 64, 64);
  auto ra = a.Exchange(Request(0x20, 0x91, {"2", "64", "64"}));
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->fields.at(0), want);
  // the second read goes out in three datagrams, to b only
  b.Send(Request(0x21, 0x91, {"2", "64", "64"}));
  std::vector<std::string> grams;
  // Collects one datagram per call until 300 ms pass in silence, well above the 30 ms pause
  // between the parts.
  for (std::string g; !(g = b.ReadChunk(Ms(300))).empty();) grams.push_back(g);
  ASSERT_EQ(grams.size(), 3u);
  auto rb = ParseReply(grams[0] + grams[1] + grams[2]);
  ASSERT_TRUE(rb);
  EXPECT_TRUE(rb->checkOk);
  EXPECT_EQ(rb->id, 0x21u);
  EXPECT_EQ(rb->fields.at(0), want);
  EXPECT_EQ(a.ReadQuiet(Ms(100)), "");
  // ENQ in its own datagram gets the last reply again
  b.Send(std::string(1, ENQ));
  // The repeat arrives whole in a single datagram, although the original was split.
  EXPECT_EQ(b.ReadChunk(Ms(500)), rb->raw);
}

TEST(Servers, StopIsPromptAndRepeatable) {
  regemu::Device dev{regemu::Options{}};
  for (int i = 0; i < 3; ++i) {
    // The clock starts before the servers do, so the limit covers starting all three as well as
    // stopping them.
    auto t0 = Clock::now();
    auto pty = regemu::Server::StartPty(dev);
    auto tcp = regemu::Server::StartTcp(dev);
    auto udp = regemu::Server::StartUdp(dev);
    pty->Stop();
    // A second Stop must do no harm.
    pty->Stop();
    tcp->Stop();
    // Destroyed without a call to Stop, so the destructor has to end the serving by itself.
    udp.reset();
    // A stop that waited on its line would never end; 2 s leaves a loaded
    // machine room.
    EXPECT_LT(Clock::now() - t0, Ms(2000));
  }
  EXPECT_THROW(regemu::Server::StartTcp(dev, "not-an-address"), std::system_error);
}
