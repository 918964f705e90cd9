// The memory transfer: the size query, then NVR, then FRAM, in 64-byte
// chunks, between the device and the two image files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodePage.h"
#include "Hex.h"
#include "ImageFile.h"
#include "Memxfr.h"
#include "Miscell.h"
#include "Reasons.h"
#include "Regist.h"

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
  TImage* Image;         // the area's own image, read or to be written
};

const char* const kWriteSel = "2";

std::string ChunkRequest(const char* action, const char* area, int32_t offs, int32_t count) {
  return std::string(action) + " of " + std::to_string(count) + " bytes of " + area + " at offset " +
         std::to_string(offs);
}

int32_t ChunkSize(int32_t areaSize, int32_t offs) { return std::min(areaSize - offs, kChunk); }

}  // namespace

bool DecodeChunk(const TParamList& fields, int32_t count, uint8_t* dest) {
  if (fields.Count() < 1) return false;
  std::string s = codepage::Utf8ToAnsi(fields.Get(0));
  if (s.size() < static_cast<std::size_t>(count) * 2) return false;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    if (!ReadHexByte(s, 2 * static_cast<std::size_t>(k), bytes[static_cast<std::size_t>(k)])) return false;
  }
  std::memcpy(dest, bytes.data(), bytes.size());
  return true;
}

namespace {

class TTransfer {
 public:
  TTransfer(TRegistrator& link, TParamList& params, const TRunState& run, const TSettings& settings,
            const TToolConsole& console)
      : Link(link), Params(params), Run(run), Settings(settings), Console(console) {}

  TTransferOutcome Execute() {
    if (!QuerySize()) return TTransferOutcome::LinkFailed;
    const TArea nvr {"NVR", NSize, kNvrBase, "3", &Run.NFName, &NvrImage};
    const TArea fram {"FRAM", FRSize, 0, "2", &Run.FFName, &FramImage};
    // Both images are loaded and checked before the first memory command:
    // a bad FRAM image must not leave a device with a new NVR and an old FRAM.
    if (Run.IsWrite && !(LoadAreaImage(nvr) && LoadAreaImage(fram))) return TTransferOutcome::InputImage;
    TTransferOutcome outcome = TTransferOutcome::Done;
    for (const TArea* area : {&nvr, &fram}) {
      const TTransferOutcome r = Run.IsWrite ? WriteArea(*area) : ReadArea(*area);
      // An output file that cannot be written does not stop the other area.
      if (r == TTransferOutcome::OutputImage) {
        outcome = r;
      } else if (r != TTransferOutcome::Done) {
        return r;
      }
    }
    return outcome;
  }

 private:
  // request names the command that failed, as a sentence's subject.
  void ExplainDeviceError(const std::string& request) const {
    Console.Reason(request + " failed: " + CommandFailureText(Link));
  }

  void Progress(const char* verb, int32_t offs, int32_t size, bool final) const {
    Console.Out("\r" + std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size) + " " +
                (final ? "\n" : ""));
  }

  bool QuerySize() {
    Params.Clear();
    Params.Add("2");
    if (!Link.SendCommand(COMM_GetInfo, "", Params)) {
      ExplainDeviceError("The size query (information request)");
      return false;
    }
    int32_t info = 0;
    if (Params.Count() < 2 || !ParseInteger(Params.Get(1), info)) {
      Console.Reason("The device's information reply holds no memory size");
      return false;
    }
    FRSize = info < 600 ? 65536 : 32768;
    return true;
  }

  // Reads one chunk, asking again after failures of the link, within the
  // configured number of attempts.
  bool ReadChunk(const TArea& area, int32_t offs, int32_t count, uint8_t* dest) {
    const std::string request = ChunkRequest("The read", area.Name, offs, count);
    for (int attempt = 1;; ++attempt) {
      Params.Clear();
      Params.Add(area.ReadSel);
      Params.Add(std::to_string(area.Base + offs));
      Params.Add(std::to_string(count));
      const bool answered = Link.SendCommand(COMM_ReadMem, "", Params);
      if (answered) {
        if (DecodeChunk(Params, count, dest)) return true;
      } else if (Link.ErrNo < 240) {
        ExplainDeviceError(request);
        return false;
      }
      if (attempt >= Settings.ChunkAttempts) {
        // Only the last attempt's reply is still at hand to say what went wrong.
        Console.Reason(request + " gave no usable answer in " + std::to_string(attempt) + " attempts (ChunkAttempts); " +
                       "the last: " + (answered ? UnusableDataText(Params, count) : CommandFailureText(Link)));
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

  TTransferOutcome ReadArea(const TArea& area) {
    Console.Line(std::string("Reading ") + area.Name + " ...");
    std::vector<uint8_t>& bytes = area.Image->Bytes;
    bytes.assign(static_cast<std::size_t>(area.Size), 0);
    if (!ReadInto(area, "Readed", bytes.data())) return TTransferOutcome::LinkFailed;
    const TFileResult saved = WriteImageAtomically(*area.File, bytes.data(), bytes.size());
    if (!saved.Ok) {
      Console.Line("Error file <" + *area.File + "> writing ...");
      Console.Reason("Cannot write " + *area.File + ": " + saved.Reason);
      return TTransferOutcome::OutputImage;
    }
    return TTransferOutcome::Done;
  }

  bool LoadAreaImage(const TArea& area) {
    const TFileResult loaded = LoadImageFile(*area.File, static_cast<std::size_t>(area.Size), *area.Image);
    if (!loaded.Ok) {
      Console.Line("Error file <" + *area.File + "> reading ...");
      Console.Reason("Cannot read " + *area.File + ": " + loaded.Reason);
      return false;
    }
    // Only the area's first bytes are sent; a longer image is almost always
    // the wrong file (a 64 KiB FRAM image for a 32 KiB device).
    if (area.Image->FileSize > area.Size) {
      Console.Reason("Warning: " + *area.File + " holds " + std::to_string(area.Image->FileSize) +
                     " bytes, more than the " + std::to_string(area.Size) + " bytes of the device's " + area.Name +
                     "; only its first " + std::to_string(area.Size) + " bytes are sent");
    }
    return true;
  }

  TTransferOutcome WriteArea(const TArea& area) {
    const uint8_t* image = area.Image->Bytes.data();
    Console.Line(std::string("Writing ") + area.Name + " ...");
    for (int32_t offs = 0; offs < area.Size;) {
      const int32_t count = ChunkSize(area.Size, offs);
      Params.Clear();
      Params.Add(kWriteSel);
      Params.Add(std::to_string(area.Base + offs));
      Params.Add(std::to_string(count));
      Params.Add(HexText(image + offs, static_cast<std::size_t>(count)));
      if (!Link.SendCommand(COMM_WriteMem, "", Params)) {
        ExplainDeviceError(ChunkRequest("The write", area.Name, offs, count));
        return TTransferOutcome::LinkFailed;
      }
      offs += count;
      Progress("Writed", offs, area.Size, false);
    }
    Progress("Writed", area.Size, area.Size, true);
    return Settings.Verify ? VerifyArea(area) : TTransferOutcome::Done;
  }

  TTransferOutcome VerifyArea(const TArea& area) {
    Console.Line(std::string("Verifying ") + area.Name + " ...");
    std::vector<uint8_t> device(static_cast<std::size_t>(area.Size));
    if (!ReadInto(area, "Verified", device.data())) return TTransferOutcome::LinkFailed;
    const std::vector<uint8_t>& image = area.Image->Bytes;
    for (int32_t k = 0; k < area.Size; ++k) {
      if (device[static_cast<std::size_t>(k)] != image[static_cast<std::size_t>(k)]) {
        Console.Line("Error verifying " + std::string(area.Name) + ": differs at offset " + std::to_string(k));
        if (area.Base == kNvrBase && NvrWritesReachFram()) ExplainNvrInFram();
        return TTransferOutcome::Verify;
      }
    }
    return TTransferOutcome::Done;
  }

  // The write addresses of the NVR (selector "2", 0xF000 and up) are FRAM
  // addresses wherever the FRAM reaches them: on a 64 KiB device.
  bool NvrWritesReachFram() const { return FRSize > kNvrBase; }

  void ExplainNvrInFram() const {
    Console.Reason(
        "This device has 64 KiB of FRAM: the NVR's write addresses 0xF000-0xFFFF are the top 4 KiB of the FRAM, "
        "so the NVR image went there and the NVR kept its contents (it cannot be written on such a device). "
        "The FRAM image has not been written; a run with Verify = no writes it whole, over those 4 KiB, and "
        "leaves the NVR as it is.");
  }

  TRegistrator& Link;
  TParamList& Params;
  const TRunState& Run;
  const TSettings& Settings;
  const TToolConsole& Console;
  int32_t FRSize = 32768;
  TImage NvrImage, FramImage;
};

}  // namespace

TTransferOutcome RunTransfer(TRegistrator& link, TParamList& params, const TRunState& run, const TSettings& settings,
                             const TToolConsole& console) {
  return TTransfer(link, params, run, settings, console).Execute();
}
