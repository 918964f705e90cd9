// memxfr: back up and restore the NVR and FRAM memory of a registrator.
#include "Main.h"

#include "Memxfr.h"
#include "Miscell.h"
#include "Platform.h"
#include "Regist.h"

int MemxfrMain(const std::vector<std::string>& args, const char* argv0) {
  // Start-up: the link module, then the shared module; shut-down reversed.
  RegistStartup();
  MiscellStartup(args, ExecutablePathOf(argv0));
  const uint8_t code = RunMemxfr(args, SystemConsole());
  MiscellShutdown();
  RegistShutdown();
  return code;
}
