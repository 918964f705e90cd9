// Reasons for the operator: what a failed command or an unusable reply
// means, in English, beside the link's Russian descriptions.
#include "Reasons.h"

#include <cstdio>
#include <cstring>

#include "Hex.h"
#include "Miscell.h"
#include "PortList.h"
#include "TextParse.h"
#include "Regist.h"
#include "SettingsValues.h"

namespace {

std::string HexCode(uint8_t code) { return HexByte(code) + "h"; }

// The descriptions hold carriage returns between their parts; on a console
// they would overwrite the line.
std::string ConsoleLines(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  return text;
}

std::string LinkFailureMeaning(uint8_t code, int answerTimeout) {
  switch (code) {
    case kErrBreak:
      return "no complete answer within the answer time-out of " + std::to_string(answerTimeout) +
             " s (AnswerTimeout); nobody interrupted the wait";
    case kErrWrite:
      return "the request could not be sent in full";
    case kErrRead:
      return "nothing received, or the answer broke off";
    case kErrBadAnswer:
      return "a broken reply: not a valid reply frame, or its check characters are wrong";
    default:
      return "";
  }
}

std::string LinkFailureCauses(uint8_t code) {
  switch (code) {
    case kErrBreak:
      // A silent line ends sooner, after one ENQ, with 254, unless a single
      // read waits longer than the whole answer wait.
      return "Unless ReadTimeout is longer than that, the line was not silent (silence ends sooner, with code "
             "254): something kept arriving that was not the reply to this request, such as the device's "
             "acknowledgements while it works. Likely causes: the device is busy or hung; noise on the cable or "
             "a wrong baud rate garbling what the device sends; another program or device talking on the same "
             "line; an AnswerTimeout too short for this device.";
    case kErrWrite:
      return "Likely causes: the port has gone (a USB adapter unplugged) or the cable is broken; on a network "
             "link, the device closed or refused the connection.";
    case kErrRead:
      return "The device did not answer, not even after ENQ, or fell silent in the middle of its reply, or the "
             "port reported a read error. Likely causes: the device is off or not connected; a wrong port or a "
             "bad cable; a wrong baud rate; a wrong password (the device may ignore such a request); a "
             "ReadTimeout shorter than the device's pauses.";
    case kErrBadAnswer:
      return "Likely causes: a wrong baud rate; noise on the cable (too long, unshielded, a loose connector); "
             "another device answering on the same line.";
    default:
      return "";
  }
}

// What to do about the device's codes an operator meets with memxfr's few
// commands: the device's state (1), a device that is not one memxfr can
// copy (2, 3), a line that loses or garbles the request (4, 5, 7) and the
// password (6). The printer, shift and fiscal-storage codes do not come
// from memory commands.
std::string DeviceCodeAdviceText(uint8_t code, const std::string& settingsFile) {
  switch (code) {
    case 1:
      return "the device cannot do this in its present state (the details above say why): finish or cancel what "
             "is open on it, such as a document or a shift, or restart it, and run memxfr again.";
    case 2:
      return "the device does not know this command: it is not a model whose memory memxfr can copy, or its "
             "firmware lacks the memory commands.";
    // One refusal may be a request the line garbled under check characters
    // that still agree; the same refusal again is the device's layout.
    case 3:
      return "the device refused the command's addresses or size. Run the same command again: if the device "
             "refuses the same chunk again, its memory is not laid out as memxfr expects (another model, or a "
             "firmware memxfr does not know), and memxfr cannot copy it.";
    case 4:
      return "the device's receive buffer overflowed: lower the baud rate, here and on the device, and make sure "
             "no other program writes to the port.";
    case 5:
      return "the request stalled half-way and the device gave up waiting: a USB adapter or a network bridge holds "
             "bytes back; try a lower baud rate, another adapter or a direct cable.";
    case 6:
      return "the device refused the password. Set the device's password (at most 4 characters) as Password in "
             "the settings file " + settingsFile + ", or name another settings file with -fFILE.";
    case 7:
      return "the device received the request with wrong check characters: the line garbles what memxfr sends. "
             "Check the cable and its connectors, keep it away from power cables, or try a lower baud rate or "
             "another adapter.";
    default:
      return "";
  }
}

}  // namespace

std::string LinkFailureText(uint8_t code, int answerTimeout, const std::string& lineTrouble) {
  const std::string meaning = LinkFailureMeaning(code, answerTimeout);
  if (meaning.empty()) return meaning;
  // What the line itself saw is the cause; the likely ones follow for the
  // cases it cannot see.
  const std::string seen = lineTrouble.empty() ? "" : ": " + lineTrouble;
  return meaning + seen + ". " + LinkFailureCauses(code);
}

std::string DeviceCodeAdvice(uint8_t code, const std::string& settingsFile) {
  const std::string advice = DeviceCodeAdviceText(code, settingsFile);
  return advice.empty() ? advice : "What to do: " + advice;
}

namespace {

bool HeldOnReopening(const TRegistrator& link, const std::string& lineTrouble) {
  return link.IsCOMPort() && !lineTrouble.empty() && PortIsHeld(lineTrouble);
}

std::string HolderLines(const TRegistrator& link, const std::string& lineTrouble) {
  std::string lines;
  for (const std::string& line : HeldPortHints(link.Device(), lineTrouble)) lines += (lines.empty() ? "" : "\n") + line;
  return lines;
}

}  // namespace

std::string CommandFailureText(const TRegistrator& link, const TCommandResult& result, const std::string& settingsFile) {
  const uint8_t code = result.Code;
  const std::string desc = result.Description.empty() ? link.GetErrorDesc(code) : result.Description;
  // A datagram line (UDP) speaks only when the device's system answered
  // that nothing listens: the cause is known, and cables are beside the point.
  if (link.Scheme().Network && !link.Scheme().Stream && !result.LineTrouble.empty() &&
      !LinkFailureMeaning(code, link.AskTO()).empty()) {
    return "code " + std::to_string(code) + " (" + ConsoleLines(desc) + "): " + result.LineTrouble;
  }
  const std::string explained = LinkFailureText(code, link.AskTO(), result.LineTrouble);
  if (!explained.empty() && HeldOnReopening(link, result.LineTrouble)) {
    // A port another program took while it was away: who holds it, as the
    // first open says, rather than the causes of a broken line.
    return "code " + std::to_string(code) + " (" + ConsoleLines(desc) + "): " +
           LinkFailureMeaning(code, link.AskTO()) + ": " + result.LineTrouble + ".\n" +
           HolderLines(link, result.LineTrouble);
  }
  if (!explained.empty()) return "code " + std::to_string(code) + " (" + ConsoleLines(desc) + "): " + explained;

  std::string text = "the device answered with error code " + std::to_string(code) + " (" + HexCode(code) +
                     "): " + ConsoleLines(desc);
  if (result.ExtendedAsked && result.ExtendedCode != 0) {
    const uint8_t ext = result.ExtendedCode;
    const std::string meaning = LinkFailureMeaning(ext, link.AskTO());
    text += "\nThe request for the extended error details failed too, with code " + std::to_string(ext) + " (" +
            (meaning.empty() ? link.GetErrorDesc(ext) : meaning) + ")";
  }
  const std::string advice = DeviceCodeAdvice(code, settingsFile);
  return advice.empty() ? text : text + "\n" + advice;
}

std::string UnusableDataText(const std::vector<std::string>& fields, int32_t count) {
  std::string why;
  if (fields.empty()) {
    why = "it has no data field";
  } else {
    // Quoted bytes are shown escaped (Shown), so the line is ASCII.
    const std::string& data = fields[0];
    const std::size_t need = static_cast<std::size_t>(count) * 2;
    if (data.size() < need) {
      why = "its data field holds " + std::to_string(data.size()) + " characters where the " +
            std::to_string(count) + " bytes asked for need " + std::to_string(need) + " hex digits";
    } else {
      for (std::size_t k = 0; k < need; k += 2) {
        if (HexValue(data[k]) < 0 || HexValue(data[k + 1]) < 0) {
          why = "its data field holds \"" + ShownText(data.substr(k, 2), TShownBytes::PrintableAscii) + "\" for byte " + std::to_string(k / 2) +
                ", not two hex digits";
          break;
        }
      }
    }
  }
  if (why.empty()) why = "its data field could not be decoded";
  // The check characters were right, so the line carried what the device
  // sent: the fault lies with the device's answer, not with the cable.
  return "the device answered without an error code, but " + why +
         ". The frame's check characters were right, so the device itself sent this data.";
}

bool DecodeChunk(const std::vector<std::string>& fields, int32_t count, uint8_t* dest) {
  if (fields.empty()) return false;
  const std::string& s = fields[0];
  if (s.size() < static_cast<std::size_t>(count) * 2) return false;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    if (!ReadHexByte(s, 2 * static_cast<std::size_t>(k), bytes[static_cast<std::size_t>(k)])) return false;
  }
  std::memcpy(dest, bytes.data(), bytes.size());
  return true;
}

std::string PasswordCauseText(const TSettings& settings, bool silent) {
  std::size_t characters = 0;
  for (const char c : settings.Password) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const std::string set = settings.FileRead ? "Password in the settings file " + settings.File + " has "
                                            : "Password is not set in a settings file (" + settings.File +
                                                  " is not there), so memxfr's default is used, of ";
  const std::string length = set + std::to_string(characters) + (characters == 1 ? " character" : " characters");
  if (silent) {
    return "Nothing of this run was answered, from the first request on. If the device is on and connected at "
           "this baud rate, check the password: " + length + "; set it to the device's password (at most 4).";
  }
  return "Every request of this run was refused or arrived damaged, from the first on: the likely cause is the "
         "password. A device whose password is longer than the one sent takes the request's first bytes for the "
         "rest of its password, and the rest arrives damaged. " + length +
         "; set it to the device's password (at most 4).";
}

// Silence on a network connection that was let in: a relay that serves one
// connection at a time lets the next one in and never answers it.
std::string RelayCauseText(const TRegistrator& link, const TCommandResult& result) {
  if (result.Ok || result.Code != kErrRead || !link.Scheme().Network || !link.Scheme().Stream) return "";
  return " On a network port, another likely cause: another client holds the relay (a serial-device server "
         "serves one connection at a time, and lets another one in without answering it), such as a run "
         "elsewhere on the same port.";
}
