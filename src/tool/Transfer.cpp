// The memory transfer: the size query, then NVR, then FRAM, in 64-byte
// chunks, between the device and the two image files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodePage.h"
#include "Console.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "Regist.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int32_t NSize = 4096;
constexpr int32_t kNvrBase = 61440;  // device address of NVR offset 0
constexpr int32_t kChunk = 64;

struct TArea {
  const char* Name;      // "NVR" or "FRAM"
  int32_t Size;
  int32_t Base;          // device address of offset 0
  const char* ReadSel;   // area selector when reading
  const std::string* File;
};

const char* const kWriteSel = "2";

void Print(const std::string& text) { ConsoleWrite(TConsoleStream::Out, text); }

void Progress(const char* verb, int32_t offs, int32_t size, bool final) {
  Print("\r" + std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size) + " " +
        (final ? "\n" : ""));
}

// The reason for the operator, on standard error; standard output keeps
// exactly the tool's own lines.
void Explain(const std::string& text) { ConsoleWriteLine(TConsoleStream::Err, text); }

void ExplainDeviceError() {
  std::string desc = Registrator->LastErrorDesc;
  for (char& c : desc) {
    if (c == '\r') c = '\n';
  }
  Explain("Exchange failed with code " + std::to_string(Registrator->ErrNo) + ": " + desc);
}

int32_t ChunkSize(int32_t areaSize, int32_t offs) { return std::min(areaSize - offs, kChunk); }

bool HexDigit(char c, int& v) {
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else return false;
  return true;
}

}  // namespace

bool DecodeChunk(const TParamList& fields, int32_t count, uint8_t* dest) {
  if (fields.Count() < 1) return false;
  std::string s = codepage::Utf8ToAnsi(fields.Get(0));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() < static_cast<std::size_t>(count) * 2) return false;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    int hi = 0, lo = 0;
    if (!HexDigit(s[2 * k], hi) || !HexDigit(s[2 * k + 1], lo)) return false;
    bytes[static_cast<std::size_t>(k)] = static_cast<uint8_t>(hi * 16 + lo);
  }
  std::memcpy(dest, bytes.data(), bytes.size());
  return true;
}

namespace {

std::string HexText(const uint8_t* data, int32_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int32_t k = 0; k < count; ++k) {
    s += kHex[data[k] >> 4];
    s += kHex[data[k] & 0x0F];
  }
  return s;
}

// Opens an image for reading. A FIFO without a writer would block a plain
// open for ever; opened without blocking and then switched back, it reads as
// empty, while a FIFO that is fed (a shell's <(...)) still works.
std::FILE* OpenImage(const std::string& path) {
#ifdef _WIN32
  return OpenFileUtf8(path, "rb");
#else
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* f = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) close(fd);
  return f;
#endif
}

class TTransfer {
 public:
  TTransfer(const TRunState& run, const TSettings& settings) : Run(run), Settings(settings) {}

  TTransferResult Execute() {
    if (!QuerySize()) return TTransferResult::ExchangeFailed;
    const TArea nvr {"NVR", NSize, kNvrBase, "3", &Run.NFName};
    const TArea fram {"FRAM", FRSize, 0, "2", &Run.FFName};
    for (const TArea* area : {&nvr, &fram}) {
      const TTransferResult r = Run.IsWrite ? WriteArea(*area) : ReadArea(*area);
      // An output file that cannot be written does not stop the other area.
      if (r == TTransferResult::FileFailed) {
        Result = r;
      } else if (r != TTransferResult::Ok) {
        return r;
      }
    }
    return Result;
  }

 private:
  bool QuerySize() {
    SParams->Clear();
    SParams->Add("2");
    if (!Registrator->SendCommand(COMM_GetInfo, "", *SParams)) {
      ExplainDeviceError();
      return false;
    }
    int32_t info = 0;
    if (SParams->Count() < 2 || !ParseInteger(SParams->Get(1), info)) {
      Explain("The device's information reply holds no memory size");
      return false;
    }
    FRSize = info < 600 ? 65536 : 32768;
    return true;
  }

  // Reads one chunk, asking again after failures of the link, within the
  // configured number of attempts.
  bool ReadChunk(const TArea& area, int32_t offs, int32_t count, uint8_t* dest) {
    for (int attempt = 1;; ++attempt) {
      SParams->Clear();
      SParams->Add(area.ReadSel);
      SParams->Add(std::to_string(area.Base + offs));
      SParams->Add(std::to_string(count));
      if (Registrator->SendCommand(COMM_ReadMem, "", *SParams)) {
        if (DecodeChunk(*SParams, count, dest)) return true;
      } else if (Registrator->ErrNo < 240) {
        ExplainDeviceError();
        return false;
      }
      if (attempt >= Settings.ChunkAttempts) {
        Explain("No valid answer to the read of " + std::string(area.Name) + " offset " + std::to_string(offs) +
                " after " + std::to_string(attempt) + " attempts (last result " +
                std::to_string(Registrator->ErrNo) + ": " + Registrator->GetErrorDesc(Registrator->ErrNo) + ")");
        return false;
      }
    }
  }

  bool ReadInto(const TArea& area, const char* verb, uint8_t* image) {
    for (int32_t offs = 0; offs < area.Size;) {
      const int32_t count = ChunkSize(area.Size, offs);
      if (!ReadChunk(area, offs, count, image + offs)) return false;
      offs += count;
      Progress(verb, offs, area.Size, false);
    }
    Progress(verb, area.Size, area.Size, true);
    return true;
  }

  TTransferResult ReadArea(const TArea& area) {
    Print(std::string("Reading ") + area.Name + " ...\n");
    if (!ReadInto(area, "Readed", Buff.data())) return TTransferResult::ExchangeFailed;
    if (!WriteFileAtomically(*area.File, Buff.data(), static_cast<std::size_t>(area.Size))) {
      const int err = errno;
      Print("Error file <" + *area.File + "> writing ...\n");
      Explain("Cannot write " + *area.File + ": " + std::strerror(err));
      return TTransferResult::FileFailed;
    }
    return TTransferResult::Ok;
  }

  bool LoadImage(const TArea& area) {
    std::FILE* f = OpenImage(*area.File);
    const std::size_t got = f ? std::fread(Buff.data(), 1, static_cast<std::size_t>(area.Size), f) : 0;
    const int err = errno;
    if (f) std::fclose(f);
    if (got == static_cast<std::size_t>(area.Size)) return true;
    Print("Error file <" + *area.File + "> reading ...\n");
    Explain(f ? "Cannot read " + *area.File + ": holds " + std::to_string(got) + " of " + std::to_string(area.Size) +
                    " bytes" + (err ? std::string(" (") + std::strerror(err) + ")" : "")
              : "Cannot open " + *area.File + ": " + std::strerror(err));
    return false;
  }

  TTransferResult WriteArea(const TArea& area) {
    if (!LoadImage(area)) return TTransferResult::ExchangeFailed;
    Print(std::string("Writing ") + area.Name + " ...\n");
    for (int32_t offs = 0; offs < area.Size;) {
      const int32_t count = ChunkSize(area.Size, offs);
      SParams->Clear();
      SParams->Add(kWriteSel);
      SParams->Add(std::to_string(area.Base + offs));
      SParams->Add(std::to_string(count));
      SParams->Add(HexText(Buff.data() + offs, count));
      if (!Registrator->SendCommand(COMM_WriteMem, "", *SParams)) {
        ExplainDeviceError();
        return TTransferResult::ExchangeFailed;
      }
      offs += count;
      Progress("Writed", offs, area.Size, false);
    }
    Progress("Writed", area.Size, area.Size, true);
    return Settings.Verify ? VerifyArea(area) : TTransferResult::Ok;
  }

  TTransferResult VerifyArea(const TArea& area) {
    Print(std::string("Verifying ") + area.Name + " ...\n");
    std::vector<uint8_t> device(static_cast<std::size_t>(area.Size));
    if (!ReadInto(area, "Verified", device.data())) return TTransferResult::ExchangeFailed;
    for (int32_t k = 0; k < area.Size; ++k) {
      if (device[static_cast<std::size_t>(k)] != Buff[static_cast<std::size_t>(k)]) {
        Print("Error verifying " + std::string(area.Name) + ": differs at offset " + std::to_string(k) + "\n");
        return TTransferResult::VerifyFailed;
      }
    }
    return TTransferResult::Ok;
  }

  const TRunState& Run;
  const TSettings& Settings;
  int32_t FRSize = 32768;
  TTransferResult Result = TTransferResult::Ok;
  std::vector<uint8_t> Buff = std::vector<uint8_t>(65537);
};

}  // namespace

TTransferResult RunTransfer(const TRunState& run, const TSettings& settings) {
  return TTransfer(run, settings).Execute();
}
