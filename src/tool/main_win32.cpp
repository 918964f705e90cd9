// The entry point on Windows: wide arguments, so that every name the
// operator types reaches the tool (built with -municode).
#include "Main.h"
#include "Platform.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  // The name as typed, for the commands the run suggests.
  const std::string typed = argc > 0 ? WideToUtf8(argv[0]) : std::string();
  return MemxfrMain(args, typed.c_str());
}
