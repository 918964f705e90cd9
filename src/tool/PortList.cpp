/*
 * Builds the lines of advice shown for a serial port argument: which ports are present, why a
 * device denies access, what a mistyped name may have meant, and which processes hold a port. The
 * Linux lines come from questions put to the TDeviceTree passed in, the Windows ones from a list
 * the caller has already gathered, so both can run on made-up data. Both listings order names
 * through NaturalLess. The functions return text, print nothing and keep no state between calls,
 * so they can be called in any order.
 */
#include "PortList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <regex>

#include "Regist.h"

namespace {

// "ttyUSB10" after "ttyUSB2": the name's digits compared as a number.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Cuts a name into its stem and trailing number: ttyUSB10 gives (ttyUSB, 10) and ttyUSB2 gives
  // (ttyUSB, 2). Pairs compare stem first, so 2 comes before 10, where plain text order would put
  // 10 first.
  const auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    const std::string digits = s.substr(i);
    // A name without trailing digits counts as -1 and sorts ahead of its numbered siblings. More
    // than nine digits also count as -1, because std::stol throws when the value does not fit, and
    // a long may have only 32 bits.
    return std::make_pair(s.substr(0, i), digits.empty() || digits.size() > 9 ? -1L : std::stol(digits));
  };
  return split(a) < split(b);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// never scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The serial devices present: the by-id links with what they lead to, then
// the USB and ACM devices and the ttyS ports with a UART.
std::vector<std::string> LinuxPorts(const TDeviceTree& tree) {
  std::vector<std::string> lines;
  for (const std::string& link : Sorted(tree.Names("/dev/serial/by-id"))) {
    const std::string path = "/dev/serial/by-id/" + link;
    const std::string target = tree.Resolved(path);
    // A link whose target comes back empty is still listed, without the arrow.
    lines.push_back("  " + path + (target.empty() ? "" : " -> " + target));
  }
  // Names are gathered by kind first, so that the listing shows USB, then ACM, then UART ports,
  // each group sorted on its own.
  std::vector<std::string> usb, acm, uart;
  for (const std::string& name : tree.Names("/dev")) {
    if (StartsWith(name, "ttyUSB")) {
      usb.push_back(name);
    } else if (StartsWith(name, "ttyACM")) {
      acm.push_back(name);
    } else if (StartsWith(name, "ttyS") && tree.HasUart(name)) {
      uart.push_back(name);
    }
  }
  for (const auto* group : {&usb, &acm, &uart}) {
    for (const std::string& name : Sorted(*group)) lines.push_back("  /dev/" + name);
  }
  return lines;
}

std::string OctalMode(unsigned mode) {
  std::string digits;
  // Shifts of 9, 6, 3 and 0 take three bits each, so the result has four digits with leading zeros
  // kept: mode 0660 gives "0660". Bits above the lowest twelve are dropped.
  for (int shift = 9; shift >= 0; shift -= 3) digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// Joining the device's group helps only where that group may read and
// write it, and is no remedy for the group root.
std::string AccessAdvice(const std::string& device, const TDeviceOwner& owner) {
  const std::string denied = device + ": permission denied";
  if (owner.User.empty() || owner.Group.empty()) {
    return denied + "; ask the administrator for read and write access to it";
  }
  // Both group bits must be set: 0660 & 060 is 060 and passes, while 0640 & 060 is 040 and does
  // not.
  const bool groupMay = (owner.Mode & 060) == 060;
  if (groupMay && owner.Group != "root") {
    return denied + "; it belongs to the group " + owner.Group + ". Join it with \"sudo usermod -aG " + owner.Group +
           " $USER\", then log out and in again (or run \"newgrp " + owner.Group + "\" in this shell)";
  }
  std::string text = denied + "; it belongs to the user " + owner.User + " and the group " + owner.Group + " (mode " +
                     OctalMode(owner.Mode) + ")";
  if (!groupMay) text += ", whose members may not both read and write it, so joining " + owner.Group + " would not help";
  return text + ". Access comes with a udev rule that gives a group of yours read and write access to it (such as "
                "MODE=\"0660\", GROUP=\"dialout\"), or by running as " + owner.User;
}

}  // namespace

std::vector<std::string> LinuxPortHints(const std::string& portArg, const TDeviceTree& tree) {
  std::vector<std::string> lines;
  const std::string device = PosixPortName(portArg);
  if (device != portArg) lines.push_back(portArg + " stands for " + device + " here (COM1 is /dev/ttyS0)");
  // Only EACCES leads to advice on permissions; any other error adds no line, and the port list
  // follows either way.
  if (tree.AccessError(device) == EACCES) lines.push_back(AccessAdvice(device, tree.Owner(device)));
  const std::vector<std::string> ports = LinuxPorts(tree);
  if (ports.empty()) {
    lines.push_back(
        "No serial ports found on this machine (no /dev/serial/by-id links, ttyUSB*, ttyACM* or ttyS* with a "
        "UART): is the adapter plugged in?");
  } else {
    lines.push_back("Serial ports on this machine (a USB adapter is a ttyUSB or ttyACM device):");
    lines.insert(lines.end(), ports.begin(), ports.end());
  }
  return lines;
}

std::vector<std::string> WindowsPortHints(const std::string& portArg, std::vector<TComPort> ports) {
  if (ports.empty()) {
    return {"No COM ports found on this computer: is the adapter plugged in and its driver installed "
            "(Device Manager, \"Ports (COM & LPT)\")?"};
  }
  // The list was taken by value, so sorting it leaves the caller's copy alone.
  std::sort(ports.begin(), ports.end(), [](const TComPort& a, const TComPort& b) { return NaturalLess(a.Name, b.Name); });
  std::vector<std::string> lines = {
      "COM ports on this computer (Device Manager, under \"Ports (COM & LPT)\", tells which is the USB adapter):"};
  std::string typed = Upper(portArg);
  // Drops the four-character Windows device prefix, so that \\.\com10 is compared as COM10.
  if (StartsWith(typed, "\\\\.\\")) typed = typed.substr(4);
  bool listed = false;
  for (const TComPort& port : ports) {
    lines.push_back("  " + port.Name + "  " + port.Device);
    listed = listed || Upper(port.Name) == typed;
  }
  if (!listed) lines.push_back(portArg + " is not among them");
  return lines;
}

std::string PortNameGuess(const std::string& portArg) {
  // The pattern also matches a well-formed COM5, so the whole match is compared with its two
  // captured parts: equal means there is nothing to correct, while "com 5:" differs and yields
  // COM5.
  std::smatch m;
  // COM5: (as a DOS device name is sometimes written) and COM 5.
  if (std::regex_match(portArg, m, std::regex("[ \t]*([Cc][Oo][Mm])[ \t]*([0-9]+)[ \t]*:?[ \t]*")) &&
      m[0].str() != m[1].str() + m[2].str()) {
    return "Did you mean " + Upper(m[1].str()) + m[2].str() + "? A COM port is written without a blank or a colon.";
  }
  // An address and a port, as a serial-device server is named: IPv4, a
  // host name, or IPv6 in brackets; never a path.
  if (portArg.find('/') == std::string::npos && portArg.find('\\') == std::string::npos &&
      std::regex_match(portArg, std::regex("(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9][A-Za-z0-9.-]*):[0-9]{1,5}"))) {
    return "Did you mean tcp://" + portArg + "? A network port is written with its scheme: tcp://" + portArg +
           " (a raw TCP server), rfc2217://" + portArg + " (a server that sets the line itself) or udp://" + portArg +
           "; without one, " + portArg + " is taken as the name of a serial device.";
  }
  // Empty means no guess.
  return "";
}

bool PortIsHeld(const std::string& openError) {
  // The decision rests on the wording of the error, so whoever changes those messages must change
  // these phrases too, or HeldPortAdvice falls silent.
  return openError.rfind("is locked by", 0) == 0 || openError.find("in use by another program") != std::string::npos;
}

namespace {

// "17 (minicom)", or "17" when its name cannot be told.
std::string Named(const TPortHolder& holder) {
  return std::to_string(holder.Pid) + (holder.Name.empty() ? "" : " (" + holder.Name + ")");
}

}  // namespace

std::vector<std::string> HeldPortAdvice(const std::string& portArg, const std::string& openError,
                                        const std::vector<TPortHolder>& holders) {
  if (!PortIsHeld(openError)) return {};
  // Starts in lower case because both kinds of advice append it after a comma.
  const std::string again = "then run this command again; two programs on one port garble each other's exchanges.";
  if (holders.empty()) {
    return {"Another program has " + portArg + " open (a terminal program, another memxfr run, a modem or GPS "
            "service): close it, or wait until it has finished, " + again};
  }
  // Holders 17 (minicom) and 42 without a name give "17 (minicom), 42" here and "kill 17 42" in
  // ends.
  std::string who;
  std::string ends;
  for (const TPortHolder& holder : holders) {
    who += (who.empty() ? "" : ", ") + Named(holder);
    ends += (ends.empty() ? "kill " : " ") + std::to_string(holder.Pid);
  }
  const bool one = holders.size() == 1;
  return {(one ? "It is held by process " : "It is held by processes ") + who + ": wait until " +
          (one ? "it has" : "they have") + " finished, or close " + (one ? "it" : "them") + " (" + ends +
          " ends a run that hangs), " + again};
}
