// Windows' map of COM ports: the registry's SERIALCOMM key, one value per
// port present, the device as its name and "COMn" as its data.
#include <windows.h>

#include "Platform.h"
#include "PortList.h"

namespace {

std::vector<TComPort> ComPortMap() {
  std::vector<TComPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD nameLen = 256;
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataBytes / sizeof(wchar_t)] = L'\0';
    ports.push_back({.Name = WideToUtf8(data), .Device = WideToUtf8(std::wstring(name, nameLen))});
  }
  RegCloseKey(key);
  return ports;
}

}  // namespace

std::vector<std::string> SerialPortHints(const std::string& portArg) {
  return WindowsPortHints(portArg, ComPortMap());
}

// Windows does not tell which program holds a COM port.
std::vector<std::string> HeldPortHints(const std::string& portArg, const std::string& openError) {
  return HeldPortAdvice(portArg, openError, {});
}
