// memxfr: back up and restore the NVR and FRAM memory of a registrator.
#include "Main.h"

#include "Console.h"
#include "Interrupt.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "Platform.h"
#include "Regist.h"
#include "TempFiles.h"

int MemxfrMain(const std::vector<std::string>& args, const char* argv0) {
  // Start-up: the link module, then the shared module; shut-down reversed.
  RegistStartup();
  MiscellStartup(args, ExecutablePathOf(argv0));
  // Ctrl-C and the like stop the run between exchanges, so that it can say
  // where the files and the device stand.
  InstallInterruptHandlers();
  uint8_t code = RunMemxfr(args, SystemConsole(), InterruptSignal);
  // Every way out the program controls leaves none of its temporary files.
  RemoveTemporaryFiles();
  // A closed pipe on standard output stopped nothing (the run finished its
  // commit or its statement), but the status must not say all went well.
  if (ConsoleOutputLost() && code == 0) {
    ConsoleWriteLine(TConsoleStream::Err, "Standard output could not be written (its reader went away, or the disk "
                                          "is full): the run is complete, but its output is not");
    code = Exit_Code = 1;
  }
  InterruptHandled();
  MiscellShutdown();
  RegistShutdown();
  return code;
}
