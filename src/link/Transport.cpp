#include "Transport.h"

std::unique_ptr<TTransport> CreateTransport(TLineKind kind) {
  switch (kind) {
    case TLineKind::Serial: return CreateSerialPort();
    case TLineKind::Udp: return CreateUdpLine();
    case TLineKind::Tcp: return CreateTcpLine();
    case TLineKind::Rfc2217: return CreateRfc2217Line(CreateTcpLine());
  }
  return nullptr;
}
