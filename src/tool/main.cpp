// memxfr: back up and restore the NVR and FRAM memory of a registrator.
#include "Main.h"

#include "Console.h"
#include "Interrupt.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "Platform.h"
#include "Regist.h"
#include "ShellWords.h"
#include "TempFiles.h"

int MemxfrMain(const std::vector<std::string>& args, const char* argv0) {
  // Start-up of the shared module; shut-down at the end.
  MiscellStartup(args, ExecutablePathOf(argv0));
  // Ctrl-C and the like stop the run between exchanges, so that it can say
  // where the files and the device stand.
  InstallInterruptHandlers();
  const std::string program = ProgramForCommands(argv0 ? argv0 : "", ExecutablePath);
  // The one link object of the run.
  TRegistrator link;
  const uint8_t code = RunMemxfr(link, args, SystemConsole(), InterruptSignal, program);
  // Every way out the program controls leaves none of its temporary files.
  RemoveTemporaryFiles();
  InterruptHandled();
  MiscellShutdown();
  return code;
}
