// A relay that serves one connection at a time lets a second client in and
// never answers it: the run's reason names another client holding the
// relay among the likely causes, and a serial port's reason does not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Process.h"
#include "TempDir.h"
#include "regemu.h"

namespace {

TEST(RelayHeld, SilenceOnANetworkPortNamesAnotherClientHoldingTheRelay) {
  regemu::Options o;
  o.infoNumber = 600;
  regemu::Device device(o);
  auto server = regemu::Server::StartTcp(device);
  // Another client takes the relay's one connection first and keeps it.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Connections are taken from the queue in the order they came: the
  // holder's is the one served.
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("memxfr.ini"), "ReadTimeout = 50\nChunkAttempts = 2\n"));
  const std::string port = "tcp://127.0.0.1:" + std::to_string(server->Port());
  const ProcessResult r = RunProcess({MEMXFR_BINARY, port, "115200", "R", dir.File("n.bin"), dir.File("f.bin")},
                                     {"MEMXFR_SETTINGS=" + dir.File("memxfr.ini")}, std::chrono::seconds(60));
  close(holder);
  server->Stop();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("gave no usable answer"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("another client holds the relay"), std::string::npos) << r.err;
}

TEST(RelayHeld, ASerialPortsSilenceDoesNotNameARelay) {
  regemu::Options o;
  o.infoNumber = 600;
  regemu::Device device(o);
  device.AddFault({.kind = regemu::FaultKind::Silent, .command = 0x02, .occurrence = 1, .count = 0});
  auto server = regemu::Server::StartPty(device);
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("memxfr.ini"), "ReadTimeout = 50\nChunkAttempts = 2\n"));
  const ProcessResult r =
      RunProcess({MEMXFR_BINARY, server->SlavePath(), "115200", "R", dir.File("n.bin"), dir.File("f.bin")},
                 {"MEMXFR_SETTINGS=" + dir.File("memxfr.ini")}, std::chrono::seconds(60));
  server->Stop();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("gave no usable answer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("relay"), std::string::npos) << r.err;
}

}  // namespace
