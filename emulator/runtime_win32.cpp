// The regemu program on Windows: console control events stop it, and
// --detach starts it again in the background.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <string>

#include "runtime.h"

namespace regemu::host {

namespace {

// The system ends the process about 5 s after a close event, whatever the
// handler does: the save has that long.
constexpr DWORD kCloseWaitMs = 4500;

// The handler the system calls takes no context, so the two events it
// needs live here; StopRequests makes them once, before any event can come.
struct StopEvents {
  HANDLE stop = nullptr;   // a stop was asked for
  HANDLE saved = nullptr;  // the memory is saved; a closing console may go
};

StopEvents& Events() {
  static StopEvents events;
  return events;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  SetEvent(Events().stop);
  // Ctrl-C and Ctrl-Break end the wait in main; the others end the process
  // once the handler returns, so the handler waits for the save.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) WaitForSingleObject(Events().saved, kCloseWaitMs);
  return TRUE;
}

// One argument quoted as the C runtime splits a command line: backslashes
// count only before a quote.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// This program's own command line with --detach left out.
std::wstring CommandWithoutDetach() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring exe(32768, L'\0');  // the longest path Windows has
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  std::wstring command = Quoted(exe);
  for (int i = 1; argv && i < argc; ++i) {
    if (std::wstring(argv[i]) != L"--detach") command += L" " + Quoted(argv[i]);
  }
  LocalFree(argv);
  return command;
}

// Reads from h up to the first line end or the end; the line without it.
bool ReadLine(HANDLE h, std::string& line) {
  char c;
  DWORD got = 0;
  while (ReadFile(h, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return false;
}

std::string ReadAll(HANDLE h) {
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  return text;
}

struct Child {
  PROCESS_INFORMATION pi{};
  HANDLE out = nullptr;  // its standard output, read here
  HANDLE err = nullptr;  // its standard error, read here
};

// Starts the program again with only the three given handles inherited: an
// inherited copy of the caller's own output (a pipe a script reads to its
// end) would keep that script waiting as long as the emulator runs.
bool StartChild(Child& child) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outW = nullptr, errW = nullptr;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (!CreatePipe(&child.out, &outW, &sa, 0) || !CreatePipe(&child.err, &errW, &sa, 0)) return false;
  SetHandleInformation(child.out, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(child.err, HANDLE_FLAG_INHERIT, 0);
  HANDLE inherited[3] = {nul, outW, errW};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = outW;
  si.StartupInfo.hStdError = errW;
  si.lpAttributeList = listed ? list : nullptr;
  std::wstring command = CommandWithoutDetach();
  const DWORD flags = listed ? EXTENDED_STARTUPINFO_PRESENT : 0;
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                      &si.StartupInfo, &child.pi);
  if (listed) DeleteProcThreadAttributeList(list);
  for (HANDLE h : inherited) CloseHandle(h);
  return started;
}

}  // namespace

StopRequests::StopRequests() {
  Events().stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Events().saved = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Started in a new process group, a program has Ctrl-C ignored: take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

void StopRequests::Wait() { WaitForSingleObject(Events().stop, INFINITE); }

void StopRequests::Done() { SetEvent(Events().saved); }

bool IsDottedAddress(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// The address as memxfr.exe takes it, ready to paste: tcp://127.0.0.1:PORT.
std::string SocketPath(const std::string& scheme, const std::string& addr, int port) {
  return scheme + "://" + addr + ":" + std::to_string(port);
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

int Detach() {
  Child child;
  if (!StartChild(child)) {
    std::cerr << "regemu: cannot start regemu in the background (Windows error " << GetLastError() << ")\n";
    return 1;
  }
  std::string line;
  const bool ready = ReadLine(child.out, line);
  CloseHandle(child.out);
  int status = 0;
  if (ready) {
    std::cout << line << std::endl;
  } else {
    std::cerr << ReadAll(child.err);
    DWORD code = 1;
    WaitForSingleObject(child.pi.hProcess, INFINITE);
    GetExitCodeProcess(child.pi.hProcess, &code);
    status = code == 0 ? 1 : static_cast<int>(code);
  }
  CloseHandle(child.err);
  CloseHandle(child.pi.hProcess);
  CloseHandle(child.pi.hThread);
  return status;
}

}  // namespace regemu::host
