// regemu: run the register emulator on a pseudo-terminal, TCP or UDP until
// asked to stop (SIGINT/SIGTERM/SIGHUP; on Windows Ctrl-C, Ctrl-Break or the
// console closed).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BuildVersion.h"
#include "regemu.h"
#include "runtime.h"

namespace {

// The HELP delimiter is needed because the text contains "(no letter)", whose closing parenthesis
// and quote would end a plain raw string. Being raw, it also prints \xHH as it stands.
const char kHelp[] = R"HELP(Usage: regemu [OPTIONS]

Emulates the cash register for memxfr: answers COMM_GetInfo (02),
COMM_GetExtError (06), COMM_ReadMem (91) and COMM_WriteMem (97); any other
command gets error 02, COMM_Reset (9C) gets no answer.

Transport (one of):
  --pty                 serve on a new pseudo-terminal (default; POSIX only:
                        on Windows use --tcp or --udp)
  --tcp [ADDR:]PORT     serve TCP, one connection at a time (ADDR 127.0.0.1,
                        PORT 0 picks a free port)
  --udp [ADDR:]PORT     serve UDP; replies go to the sender of the request

Readiness: once serving, one line is printed on stdout and flushed:
  regemu: serving on /dev/pts/N        (pty)
  regemu: serving on tcp 127.0.0.1:P   (tcp; udp likewise)
  --print-path          print only the bare pty path or port number; on
                        Windows the address memxfr takes, tcp://127.0.0.1:P
  --pid-file FILE       write the process id into FILE before that line
  --detach              Windows: start in the background, sharing the
                        console, pass on the readiness line and end (a POSIX
                        shell uses &)

Stopping: SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C, Ctrl-Break or the
console closed. The memory is then saved where --save* ask for it.

Device:
  --password P          device password, 1..4 characters (KVTA); Cyrillic ones
                        are counted as characters and sent in Windows-1251
  --info N              information number (599); below 600 the FRAM holds
                        65536 bytes, otherwise 32768
  --seed N              seed of the fill pattern of NVR and FRAM (1)
  --nvr FILE            load NVR from FILE (4096 bytes) instead of the pattern
  --fram FILE           load FRAM from FILE (65536 or 32768 bytes)
  --save                on exit write the areas back to the --nvr/--fram files
  --save-nvr FILE       on exit write NVR to FILE
  --save-fram FILE      on exit write FRAM to FILE
  --ext-error N         number given by COMM_GetExtError "1" (1)
  --ext-text TEXT       text given by COMM_GetExtError "3", UTF-8, sent as
                        Windows-1251 ("Реквизит 1008 не задан")
  --lower-hex           answer every read in lower-case hex digits

Memory map: read selector 3 is NVR at 0xF000..0xFFFF, read selector 2 is FRAM
at 0..size-1. Writes use selector 2 only: an address inside the FRAM writes
FRAM; 0xF000..0xFFFF writes NVR only when the FRAM is 32 KiB (on a 64 KiB
device those addresses are the top of the FRAM, and NVR cannot be written).
Bad parameters or ranges give error 03.

Timing:
  --baud N              each exchange lasts at least the wire time of request
                        and reply at N baud, 10 bits a byte (0 = off); ENQ
                        meanwhile gets ACK
  --latency-ms L        adapter latency per direction
  --split-pause-ms P    pause between the pieces of a split reply (150)
  --enq-wait-ms W       enq fault: longest wait for the host's NAK (200)

Numbers, in options and in fault rules alike, are decimal digits only: 0600
is six hundred, and a sign, blanks, 0x or an exponent are refused.
--fault-rate, --ber and --ber-in are decimal fractions (0.05). ADDR is
dotted decimal (127.0.0.1).

Faults (--fault may be repeated; the first rule that fires wins):
  --fault CMD:OCC:KIND
      CMD   two hex digits (91) or any; CMD@ADDR: only the reads and
            writes of that address (decimal, as in the request), so that
            91@61504:every:error=3 meets every attempt at that chunk
      OCC   N    the N-th request matching CMD
            N+C  C requests from the N-th on
            N+   the N-th and all later ones
            every  all of them
      KIND  error=CODE  reply with that error code (1..255), no data;
                        the command is not carried out
            silent      no reply; ENQ gets nothing either (command carried out)
            noise       garbage bytes (never STX, ENQ or ACK) before the reply
            enq         ENQ first; the reply follows the host's NAK (or the
                        --enq-wait-ms time-out)
            ackfirst    ACK only; the reply follows the host's ENQ
            badbcc      wrong check characters
            lowerbcc    check characters in lower case (the final FS is left
                        out when that gives a letter; trace says "(no letter)"
                        when neither form has one)
            foreignid   first a reply with the previous identifier and wrong
                        contents, then the real reply
            split       reply in 3 pieces: mid-frame and before the check
                        characters (separate datagrams on UDP)
            drop        TCP: close the connection instead of replying (else
                        like silent)
            lowerhex    read data in lower-case hex
            shortdata   read data one byte short
            badhex      read data whose last pair is not hex
            late=MS     the reply starts MS ms (1..60000) later than usual
                        (300 when drawn at random)
      Requests count only when their check characters and password are right.
  --fault-rate P        random faults: probability per request (0..1)
  --fault-seed N        seed of the random faults (0); same seed, same faults
  --fault-kinds K,K..   kinds to draw from (noise,enq,ackfirst,foreignid,lowerhex)

Line noise (from --seed, apart from the fill pattern and the random faults):
  --ber P               flip each bit the device sends with probability P
                        (0..1, such as 0.0001): replies, ACK, ENQ, resends;
                        without it no bit is flipped
  --ber-in P            flip each bit the device receives with probability P,
                        before it parses the request; without it no bit is
                        flipped

Handshake: ENQ from the host is answered with the last reply (again), with
ACK while a reply is pending, or not at all before any reply or after a
silent one. NAK is counted and otherwise ignored (except after the device's
own ENQ).
  --ignore-idle-enq     give the last reply again only until bytes of another
                        request come: an ENQ after a request the device could
                        not parse (the line spoiled it) gets nothing

Trace:
  --trace FILE          one line per request as it arrives:
                        id=HH cmd=HH err=HH|-- fault=NAME|none params=P,P,..
                        (non-printable bytes as \xHH); on exit a last line
                        "# enq=N nak=M". With line noise every line also
                        gives the bits flipped, before params:
                        flips-in=N (in the request and what came before it)
                        flips-out=M (in its answer); the last line gives the
                        totals, flips-in=N flips-out=M after nak=M

Other:
  --version             print the version and exit
  --help, -h            print this text and exit

Examples:
  regemu --print-path --fault 91:3:silent --fault any:every:noise
  regemu --tcp 0 --info 600 --nvr nvr.bin --fram fram.bin --save
  regemu --baud 9600 --fault 97:2+5:error=1 --trace trace.txt
  regemu.exe --tcp 0 --print-path --detach --pid-file emu.pid   (Windows)
)HELP";

enum Transport { Pty, Tcp, Udp };

// Ends the process with status 2, while failures inside Serve give 1. Being noreturn, it lets
// callers use a value straight after the check that guards it.
[[noreturn]] void Usage(const std::string& msg) {
  std::cerr << "regemu: " << msg << "\n(see regemu --help)\n";
  std::exit(2);
}

// Every number on the command line goes through regemu::Decimal, so that
// "0600" is six hundred and "0x10", "+5" or " 5" are refused.
int Int(const std::string& opt, const std::string& v, long max = 999999999) {
  auto n = regemu::Decimal(v);
  if (!n || *n > max) Usage("bad number for " + opt + ": '" + v + "' (decimal 0.." + std::to_string(max) + ")");
  // The cast loses nothing: the default limit of 999999999 fits a 32-bit int, and the only other
  // limit in use is 65535 for ports.
  return static_cast<int>(*n);
}

// A probability in decimal: whole digits, optionally a point and more digits
// ("0", "1", "0.05"), each part read by Decimal; no sign, exponent or blanks.
double Probability(const std::string& opt, const std::string& v) {
  const std::string_view text(v);
  auto dot = text.find('.');
  // Without a point dot is npos, and substr then takes the whole text.
  auto whole = regemu::Decimal(text.substr(0, dot));
  // Starts as 0 rather than empty, so that a number without a point passes the test below.
  std::optional<long> fraction = 0;
  double scale = 1;
  if (dot != std::string_view::npos) {
    // "0.05" reads as fraction 5 with scale 100, giving 0 + 5 / 100. The scale grows with the
    // number of digits, not with their value, which is what keeps the leading zero significant.
    fraction = regemu::Decimal(text.substr(dot + 1));
    for (size_t i = dot + 1; i < text.size(); ++i) scale *= 10;
  }
  // -1 stands for a part that could not be read, so the range test below refuses it together with
  // numbers above 1.
  double p = whole && fraction ? static_cast<double>(*whole) + static_cast<double>(*fraction) / scale : -1;
  if (!(p >= 0 && p <= 1)) Usage("bad number for " + opt + ": '" + v + "' (decimal 0..1, such as 0.05)");
  return p;
}

void HostPort(const std::string& opt, const std::string& v, std::string* addr, int* port) {
  auto colon = v.rfind(':');
  if (colon != std::string::npos) {
    *addr = v.substr(0, colon);
    // Dotted decimal only: no octal or hex parts.
    if (!regemu::host::IsDottedAddress(*addr))
      Usage("bad address for " + opt + ": '" + *addr + "' (dotted decimal, such as 127.0.0.1)");
  }
  *port = Int(opt + " port", colon == std::string::npos ? v : v.substr(colon + 1), 65535);
}

// What main has read from the command line, for Serve.
struct Plan {
  regemu::Options options;
  Transport transport;
  std::string addr;
  // The port as asked for, possibly 0; Announce prints the server's own number instead.
  int port;
  bool printPath;
  // An empty name means that the file is not wanted.
  std::string saveNvr, saveFram, pidFile;
  std::vector<regemu::Fault> faults;
};

// The readiness line, after the process id where it is asked for.
void Announce(const Plan& p, const regemu::Server& server) {
  // The process id is written and flushed before the readiness line, so a script that waits for
  // that line can read the file at once.
  if (!p.pidFile.empty()) {
    std::ofstream f(p.pidFile, std::ios::trunc);
    f << regemu::host::ProcessId() << '\n';
    // A stream that could not be opened is already in a failed state, so this one test covers
    // opening as well as writing.
    if (!f.flush()) throw std::runtime_error("cannot write the process id into " + p.pidFile);
  }
  // Also yields "udp" for a pty, but both uses below are reached only for the socket transports.
  const std::string scheme = p.transport == Tcp ? "tcp" : "udp";
  if (p.printPath) {
    // Takes the port from the server because the one in the plan may be 0. std::endl flushes,
    // without which a reader on a pipe could wait for the line indefinitely.
    std::cout << (p.transport == Pty ? server.SlavePath() : regemu::host::SocketPath(scheme, p.addr, server.Port()))
              << std::endl;
    return;
  }
  const std::string where =
      p.transport == Pty ? server.SlavePath() : scheme + " " + p.addr + ":" + std::to_string(server.Port());
  std::cout << "regemu: serving on " << where << std::endl;
}

// Appends the totals after the request lines, so it belongs after the server has stopped, when the
// counters no longer move. The flip totals appear when either rate is above 0, the same condition
// under which Device adds flips to its request lines.
void WriteTraceEnd(const regemu::Device& dev, const regemu::Options& o) {
  if (o.traceFile.empty()) return;
  std::ofstream t(o.traceFile, std::ios::app);
  t << "# enq=" << dev.EnqCount() << " nak=" << dev.NakCount();
  if (o.berIn > 0 || o.berOut > 0) t << " flips-in=" << dev.LineFlips().in << " flips-out=" << dev.LineFlips().out;
  t << '\n';
}

// Serves until asked to stop, then saves the memory where asked.
int Serve(const Plan& p) {
  // Before the serving thread starts, so that only Wait sees the requests.
  regemu::host::StopRequests stop;
  try {
    // Declared before the server, so it is destroyed after it; the server works on this device,
    // and that order also holds when Announce throws.
    regemu::Device dev(p.options);
    // Keeps the order of the command line, which matters because the first rule that fires wins.
    for (const auto& f : p.faults) dev.AddFault(f);
    std::unique_ptr<regemu::Server> server =
        p.transport == Pty   ? regemu::Server::StartPty(dev)
        : p.transport == Tcp ? regemu::Server::StartTcp(dev, p.addr, p.port)
                             : regemu::Server::StartUdp(dev, p.addr, p.port);
    Announce(p, *server);
    stop.Wait();
    // Stopping comes before saving, so that no request can change the memory between the two
    // images or after them.
    server->Stop();
    int rc = 0;
    // Save is called only if at least one file is wanted. A failure sets the exit status to 1 but
    // does not skip the last trace line.
    if ((!p.saveNvr.empty() || !p.saveFram.empty()) && !dev.Save(p.saveNvr, p.saveFram)) {
      std::cerr << "regemu: cannot save the memory images\n";
      rc = 1;
    }
    WriteTraceEnd(dev, p.options);
    // On both paths Done comes last: here after the images and the trace are written, below after
    // the error has been printed.
    stop.Done();
    return rc;
  } catch (const std::exception& e) {
    std::cerr << "regemu: " << e.what() << '\n';
    stop.Done();
    return 1;
  }
}

}  // namespace

// Reads the options from left to right. A repeated option replaces the earlier value, except that
// --fault and --fault-kinds add to their lists. --help and --version end the program as soon as
// they are reached, so a bad option before them is still reported.
int main(int argc, char** argv) {
  regemu::Options o;
  Transport transport = Pty;
  std::string addr = "127.0.0.1";
  int port = 0;
  bool printPath = false, saveBack = false, detach = false;
  std::string saveNvr, saveFram, pidFile;
  std::vector<regemu::Fault> faults;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, whatever it looks like: in "--trace --save" the
    // file name is "--save". The references to arguments stay valid because args does not change
    // during the loop, so a still names the option after i has moved.
    auto val = [&]() -> const std::string& {
      if (i + 1 >= args.size()) Usage(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--version") {
      std::cout << "regemu " << BuildVersionText() << '\n';
      return 0;
    } else if (a == "--pty") {
      transport = Pty;
    } else if (a == "--tcp") {
      transport = Tcp;
      HostPort(a, val(), &addr, &port);
    } else if (a == "--udp") {
      transport = Udp;
      HostPort(a, val(), &addr, &port);
    } else if (a == "--print-path") {
      printPath = true;
    } else if (a == "--pid-file") {
      pidFile = val();
    } else if (a == "--detach") {
      detach = true;
    } else if (a == "--password") {
      o.password = val();
    } else if (a == "--info") {
      o.infoNumber = Int(a, val());
    } else if (a == "--seed") {
      o.seed = static_cast<uint32_t>(Int(a, val()));
    } else if (a == "--nvr") {
      o.nvrFile = val();
    } else if (a == "--fram") {
      o.framFile = val();
    } else if (a == "--save") {
      saveBack = true;
    } else if (a == "--save-nvr") {
      saveNvr = val();
    } else if (a == "--save-fram") {
      saveFram = val();
    } else if (a == "--ext-error") {
      o.extError = Int(a, val());
    } else if (a == "--ext-text") {
      o.extText = val();
    } else if (a == "--lower-hex") {
      o.lowerHex = true;
    } else if (a == "--ignore-idle-enq") {
      o.idleEnqIgnored = true;
    } else if (a == "--baud") {
      o.baud = Int(a, val());
    } else if (a == "--latency-ms") {
      o.latencyMs = Int(a, val());
    } else if (a == "--split-pause-ms") {
      o.splitPauseMs = Int(a, val());
    } else if (a == "--enq-wait-ms") {
      o.enqWaitMs = Int(a, val());
    } else if (a == "--fault") {
      std::string err;
      auto f = regemu::ParseFault(val(), &err);
      // err carries the parser's reason into the message; on success the rule is copied into the
      // list.
      if (!f) Usage("bad --fault: " + err);
      faults.push_back(*f);
    } else if (a == "--fault-rate") {
      o.faultRate = Probability(a, val());
    } else if (a == "--ber") {
      o.berOut = Probability(a, val());
    } else if (a == "--ber-in") {
      o.berIn = Probability(a, val());
    } else if (a == "--fault-seed") {
      o.faultSeed = static_cast<uint32_t>(Int(a, val()));
    } else if (a == "--fault-kinds") {
      // The added comma ends the last item like the others. "noise,enq" becomes "noise,enq,",
      // which yields the items at 0 and 6; the search from 10 then finds nothing and the loop
      // ends. An unknown kind stops the program.
      std::string v = val() + ",";
      for (size_t p = 0, c; (c = v.find(',', p)) != std::string::npos; p = c + 1) {
        auto k = regemu::ParseFaultKind(v.substr(p, c - p));
        if (!k) Usage("bad fault kind in --fault-kinds: " + v.substr(p, c - p));
        o.faultKinds.push_back(*k);
      }
    } else if (a == "--trace") {
      o.traceFile = val();
    } else {
      Usage("unknown option " + a);
    }
  }
  // Done after the loop so that the place of --save among the options does not matter. Names given
  // by --save-nvr or --save-fram are kept. With --nvr alone, saveFram stays empty and only NVR is
  // written back.
  if (saveBack) {
    if (o.nvrFile.empty() && o.framFile.empty()) Usage("--save needs --nvr and/or --fram");
    if (saveNvr.empty()) saveNvr = o.nvrFile;
    if (saveFram.empty()) saveFram = o.framFile;
  }

  // Comes after parsing, so usage errors are reported by the process the user started, and before
  // Serve, so that this process neither opens a transport nor loads an image.
  if (detach) return regemu::host::Detach();
  Plan plan{o, transport, addr, port, printPath, saveNvr, saveFram, pidFile, faults};
  return Serve(plan);
}
