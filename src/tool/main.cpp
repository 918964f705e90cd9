// memxfr: back up and restore the NVR and FRAM memory of a registrator.
#include <string>
#include <vector>

#include "Memxfr.h"
#include "Miscell.h"
#include "Regist.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

std::string ExecutablePathOf(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return WideToUtf8(std::wstring(buf, n));
#else
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "memxfr");
#endif
}

int Main(const std::vector<std::string>& args, const char* argv0) {
  // Start-up: the link module, then the shared module; shut-down reversed.
  RegistStartup();
  MiscellStartup(args, ExecutablePathOf(argv0));
  const uint8_t code = RunMemxfr(args, SystemConsole());
  MiscellShutdown();
  RegistShutdown();
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  return Main(args, nullptr);
}
#else
int main(int argc, char** argv) {
  return Main(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
}
#endif
