// memxfr: back up and restore the NVR and FRAM memory of a registrator.
#include "Main.h"

#include <cstdlib>

#include "CommandLine.h"
#include "Interrupt.h"
#include "Miscell.h"
#include "Platform.h"
#include "Regist.h"
#include "Run.h"
#include "ShellWords.h"
#include "TempFiles.h"
#include "ToolConsole.h"

int MemxfrMain(const std::vector<std::string>& args, const char* argv0) {
  TProgram program;
  program.Path = ExecutablePathOf(argv0);
  program.Name = ProgramForCommands(argv0 ? argv0 : "", program.Path);
  // Tests and scripts choose a settings file without copying the program.
  const char* environment = std::getenv("MEMXFR_SETTINGS");
  const TCommandLine line = ParseCommandLine(args, environment ? environment : "", program.Path);
  // Ctrl-C and the like stop the run between exchanges, so that it can say
  // where the files and the device stand.
  InstallInterruptHandlers();
  // The one link object of the run.
  TRegistrator link;
  const uint8_t code = RunMemxfr(link, line, SystemConsole(), InterruptSignal, program);
  // Every way out the program controls leaves none of its temporary files.
  RemoveTemporaryFiles();
  InterruptHandled();
  return code;
}
