// memxfr: back up and restore the NVR and FRAM memory of a registrator.
#include <string>
#include <vector>

#include "Memxfr.h"
#include "Miscell.h"
#include "Platform.h"
#include "Regist.h"

namespace {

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
