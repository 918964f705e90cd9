// The entry point on Windows: wide arguments, so that every name the
// operator types reaches the tool (built with -municode).
#include <windows.h>

#include <cstdio>

#include "Main.h"
#include "Platform.h"

namespace {

// A process started with a standard handle closed (a service, a scheduler)
// could have that handle's number reused by the port; each one missing is
// opened on NUL before anything else is opened, for the system and for the
// C library's stream alike.
void OpenMissingStandardHandles() {
  const struct {
    DWORD Which;
    std::FILE* Stream;
    const char* Mode;
  } standard[] = {{STD_INPUT_HANDLE, stdin, "r"}, {STD_OUTPUT_HANDLE, stdout, "w"}, {STD_ERROR_HANDLE, stderr, "w"}};
  for (const auto& s : standard) {
    const HANDLE h = GetStdHandle(s.Which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN) continue;
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(s.Which, null);
    [[maybe_unused]] std::FILE* reopened = std::freopen("NUL", s.Mode, s.Stream);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  OpenMissingStandardHandles();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  // The name as typed, for the commands the run suggests.
  const std::string typed = argc > 0 ? WideToUtf8(argv[0]) : std::string();
  return MemxfrMain(args, typed.c_str());
}
