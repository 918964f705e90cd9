// Soak: many consecutive transfers against the emulator with seeded random
// faults. Every run must end either with exit 0 and the images equal to the
// device's memory, or with exit 1, the files as they were (a fully read NVR
// image excepted) and the device holding only acknowledged image chunks; and
// always within a time bound derived from the settings. One run in three
// also has line noise (bits flipped to and from the device); no run may end
// silent, with exit 0 and data that is not right.
//
// MEMXFR_SOAK_RUNS (default 6), MEMXFR_SOAK_SEED (default 1) and
// MEMXFR_SOAK_FIRST (index of the first run, to replay one) steer it;
// scripts/soak.sh runs it for long. A run depends only on the seed and its index.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ToolFixture.h"

namespace {

using K = regemu::FaultKind;

// Settings that keep a run short; the time bound is derived from them.
constexpr int kReadTimeoutMs = 40;
constexpr int kAnswerTimeoutS = 1;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

struct RunPlan {
  int via = 0;  // 0 pty, 1 tcp, 2 udp
  int info = 599;
  bool write = false;
  bool verify = false;
  int attempts = 10;
  regemu::Options opts;
  bool Noisy() const { return opts.berOut > 0 || opts.berIn > 0; }
  std::string Describe() const {
    std::ostringstream s;
    s << (write ? "W" : "R") << (verify ? "+verify" : "") << " via " << (via == 0 ? "pty" : via == 1 ? "tcp" : "udp")
      << " info " << info << " attempts " << attempts << " rate " << opts.faultRate << " error code "
      << opts.randomErrorCode << " kinds";
    for (K k : opts.faultKinds) s << " " << regemu::FaultKindName(k);
    if (Noisy()) s << " line noise out " << opts.berOut << " in " << opts.berIn;
    return s.str();
  }
};

RunPlan PlanFor(uint32_t seed, long index) {
  std::mt19937 rng(seed * 1000003u + static_cast<uint32_t>(index));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  RunPlan p;
  p.via = pick(3);
  p.info = pick(2) ? 599 : 600;
  p.write = pick(2) == 1;
  p.verify = p.write && pick(4) == 0;
  p.attempts = pick(2) ? 10 : 3;
  const double rates[] = {0.001, 0.005, 0.02, 0.05};
  p.opts.faultRate = rates[pick(4)];
  p.opts.faultSeed = static_cast<uint32_t>(rng());
  const int codes[] = {0xF0, 0xFE, 1, 3, 0x4B};
  p.opts.randomErrorCode = codes[pick(5)];
  p.opts.seed = static_cast<uint32_t>(rng());
  const K all[] = {K::Silent, K::Noise,  K::Enq,  K::AckFirst, K::ForeignId, K::BadBcc,    K::LowerBcc,
                   K::Error,  K::Split,  K::Drop, K::LowerHex, K::ShortData, K::BadHex};
  for (K k : all) {
    if (pick(3) == 0) p.opts.faultKinds.push_back(k);
  }
  if (p.opts.faultKinds.empty()) p.opts.faultKinds.push_back(all[pick(13)]);
  // Line noise in one run of three, drawn last so that the draws above stay
  // what they were before noise was added.
  if (pick(3) == 0) {
    const double levels[][2] = {{0.0001, 0.0001}, {0.001, 0.001}, {0.0001, 0}, {0, 0.001}};
    const int level = pick(4);
    p.opts.berOut = levels[level][0];
    p.opts.berIn = levels[level][1];
  }
  return p;
}

// Upper bound of one run, from the settings. One request waits at most
// AnswerTimeout + 1 s (the wait is counted in whole seconds) + one read
// time-out; a foreign reply before the real one doubles that; every chunk
// attempt may add an extended-error request; the TCP connect pauses 0.3 s.
double BoundSeconds(int chunks, int attempts) {
  const double perRequest = 2.0 * (kAnswerTimeoutS + 1 + kReadTimeoutMs / 1000.0);
  return 1.0 + perRequest * (1 + 2.0 * chunks * attempts);
}

struct Totals {
  long runs = 0, ok = 0, failed = 0, requests = 0;
  long noisyRuns = 0, noisyOk = 0, flipsIn = 0, flipsOut = 0;
  std::map<std::string, long> outcomes, faults;
  double slowest = 0;
};

class Soak : public ToolTest {
 protected:
  // Checks one run; returns what went wrong, "" when nothing did.
  std::string RunOnce(const RunPlan& p, Totals& totals);
  std::string NoisyWriteFaults(const RunPlan& p, const ProcessResult& r, const std::vector<regemu::TraceEntry>& trace,
                               const std::vector<WriteChunk>& writes, const std::string& nvrBefore,
                               const std::string& framBefore) const;
};

// Write mode on a noisy line. The line may garble a request (the device
// then refuses it, or, when the check characters still agree, carries out
// what arrived), so the device cannot be held to the acknowledged chunks
// of a failed run. What must hold: every request that crossed the line
// untouched is one of the image's chunks, and a run that ends with exit 0
// has left the whole image in the device, never anything else.
std::string Soak::NoisyWriteFaults(const RunPlan& p, const ProcessResult& r,
                                   const std::vector<regemu::TraceEntry>& trace, const std::vector<WriteChunk>& writes,
                                   const std::string& nvrBefore, const std::string& framBefore) const {
  std::ostringstream bad;
  // Address and data as the tool sends them; on a 64 KiB device the NVR
  // chunks share their addresses with the FRAM's top.
  std::set<std::pair<std::string, std::string>> image;
  for (const auto& w : writes) image.insert({std::to_string(w.address), UpperHex(w.data)});
  for (const auto& e : trace) {
    if (e.command != 0x97 || e.flipsIn != 0) continue;
    if (e.params.size() != 4 || image.count({e.params[1], e.params[3]}) == 0) {
      bad << "an untouched write request (id " << static_cast<int>(e.id) << ", address "
          << (e.params.size() > 1 ? e.params[1] : "?") << ") is not one of the image's chunks; ";
      break;
    }
  }
  if (r.exitCode == 0) {
    std::string nvrModel = nvrBefore, framModel = framBefore;
    ApplyWrites(writes, writes.size(), nvrModel, framModel);
    if (AsString(Dev->Nvr()) != nvrModel || AsString(Dev->Fram()) != framModel)
      bad << "silent: exit 0, but the device does not hold the image; ";
    if (!p.verify && r.out != WriteRunText(Dev->FramSize())) bad << "unexpected output; ";
    if (p.verify && r.out.find("Finished.\n") == std::string::npos) bad << "unexpected output; ";
  } else if (r.out.find("Error data exchange\n") == std::string::npos &&
             r.out.find("Error verifying") == std::string::npos) {
    bad << "unexpected output; ";
  } else if (r.out.find("Error data exchange\n") != std::string::npos &&
             r.err.find("run the same command again") == std::string::npos) {
    bad << "no word on where the device stands; ";
  }
  return bad.str();
}

std::string Soak::RunOnce(const RunPlan& p, Totals& totals) {
  if (Srv) Srv->Stop();
  Srv.reset();
  Start(p.info, static_cast<Via>(p.via), p.opts);
  TempDir dir;
  const int framSize = Dev->FramSize();
  const std::string nvrFile = dir.File("nvr.bin"), framFile = dir.File("fram.bin"), ini = dir.File("s.ini");
  std::mt19937 bytes(p.opts.seed);
  std::string nvrImage(4096, '\0'), framImage(static_cast<std::size_t>(framSize), '\0');
  for (char& c : nvrImage) c = static_cast<char>(bytes());
  for (char& c : framImage) c = static_cast<char>(bytes());
  if (p.write) {
    WriteFile(nvrFile, nvrImage);
    WriteFile(framFile, framImage);
  } else {
    WriteFile(nvrFile, "an older NVR backup");
  }
  WriteFile(ini, "ReadTimeout = " + std::to_string(kReadTimeoutMs) + "\nAnswerTimeout = " +
                     std::to_string(kAnswerTimeoutS) + "\nChunkAttempts = " + std::to_string(p.attempts) +
                     "\nVerify = " + (p.verify ? "yes" : "no") +
                     // The model below is of a restore's writes as they go
                     // without an undo pair.
                     "\nUndo = no\n");
  const std::string nvrBefore = AsString(Dev->Nvr()), framBefore = AsString(Dev->Fram());
  const std::string nvrFileBefore = ReadFile(nvrFile), framFileBefore = ReadFile(framFile);
  const bool framFileExisted = FileExists(framFile);

  const int chunks = (4096 + framSize) / 64 * (p.verify ? 2 : 1);
  const double bound = BoundSeconds(chunks, p.attempts);
  // A hang is a failure long before the formal bound, which runs to hours.
  const double cap = std::min(bound, 120.0);
  const ProcessResult r =
      RunProcess({MEMXFR_BINARY, Port, "115200", p.write ? "W" : "R", nvrFile, framFile}, {"MEMXFR_SETTINGS=" + ini},
                 std::chrono::milliseconds(static_cast<long>(cap * 1000)));
  Srv->Stop();

  const auto trace = Dev->Trace();
  const regemu::Flips flips = Dev->LineFlips();
  ++totals.runs;
  if (p.Noisy()) {
    ++totals.noisyRuns;
    totals.noisyOk += r.exitCode == 0;
    totals.flipsIn += flips.in;
    totals.flipsOut += flips.out;
  }
  totals.requests += static_cast<long>(trace.size());
  for (const auto& e : trace) {
    if (!e.fault.empty()) ++totals.faults[e.fault];
  }
  totals.slowest = std::max(totals.slowest, r.seconds);
  const std::string key = std::string(p.write ? "W" : "R") + (p.via == 0 ? " pty" : p.via == 1 ? " tcp" : " udp") +
                          (r.exitCode == 0 ? " exit 0" : " exit 1");
  ++totals.outcomes[key];

  std::ostringstream bad;
  if (r.timedOut) bad << "did not end within " << cap << " s; ";
  if (r.exitCode != 0 && r.exitCode != 1) bad << "exit status " << r.exitCode << "; ";
  // Each request waits at most twice the per-request bound. A request the
  // line garbled past recognition is not traced, but it took a flipped bit.
  const std::size_t requests = trace.size() + static_cast<std::size_t>(flips.in);
  if (r.seconds > 1.0 + 2.0 * (kAnswerTimeoutS + 1 + kReadTimeoutMs / 1000.0) * static_cast<double>(requests + 1))
    bad << "took " << r.seconds << " s for " << requests << " requests; ";
  if (r.exitCode == 0) ++totals.ok; else ++totals.failed;

  std::vector<std::string> strays;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    const std::string n = e.path().string();
    // A complete read also leaves the pair's digest beside the images.
    const bool digest = n == framFile + ".sha256" && !p.write && r.exitCode == 0;
    if (n != nvrFile && n != framFile && n != ini && !digest) strays.push_back(n);
  }
  if (!strays.empty()) bad << "stray file " << strays[0] << "; ";

  const std::string nvrNow = AsString(Dev->Nvr()), framNow = AsString(Dev->Fram());
  if (!p.write) {
    if (nvrNow != nvrBefore || framNow != framBefore) bad << "a read changed the device; ";
    if (r.exitCode == 0) {
      if (r.out != ReadRunText(framSize)) bad << "unexpected output; ";
      if (ReadFile(nvrFile) != nvrNow || ReadFile(framFile) != framNow)
        bad << (p.Noisy() ? "silent: exit 0, but " : "") << "images differ from the device; ";
    } else {
      // Both images or neither: the earlier pair stays as it was.
      if (ReadFile(nvrFile) != nvrFileBefore) bad << "NVR image touched; ";
      if (FileExists(framFile) != framFileExisted || ReadFile(framFile) != framFileBefore) bad << "FRAM image touched; ";
      if (r.out.size() < 20 || r.out.substr(r.out.size() - 20) != "Error data exchange\n") bad << "unexpected output; ";
    }
    return bad.str();
  }

  // Write mode: the input files stay; every write is the image's next chunk
  // or the same one again (a passing failure is asked again, never a later
  // chunk first); the device holds the image chunks up to the last one
  // acknowledged, perhaps the one in flight, and its old contents elsewhere.
  if (ReadFile(nvrFile) != nvrImage || ReadFile(framFile) != framImage) bad << "an input image changed; ";
  const std::vector<WriteChunk> writes = ImageWrites(nvrImage, framImage, framSize);
  if (p.Noisy()) return bad.str() + NoisyWriteFaults(p, r, trace, writes, nvrBefore, framBefore);
  std::size_t reached = 0;  // chunks whose write was sent
  for (const auto& e : trace) {
    if (e.command != 0x97) continue;
    auto is = [&](std::size_t k) {
      return k < writes.size() && e.params.size() == 4 && e.params[1] == std::to_string(writes[k].address) &&
             e.params[3] == UpperHex(writes[k].data);
    };
    if (reached > 0 && is(reached - 1)) continue;
    if (!is(reached)) {
      bad << "write request after chunk " << reached << " is neither that chunk again nor the next; ";
      break;
    }
    ++reached;
  }
  auto modelWith = [&](std::size_t chunks) {
    std::string nvrModel = nvrBefore, framModel = framBefore;
    ApplyWrites(writes, chunks, nvrModel, framModel);
    return nvrNow == nvrModel && framNow == framModel;
  };
  if (r.exitCode == 0) {
    if (reached != writes.size() || !modelWith(writes.size())) bad << "success without the whole image; ";
    if (!p.verify && r.out != WriteRunText(framSize)) bad << "unexpected output; ";
    if (p.verify && r.out.find("Finished.\n") == std::string::npos) bad << "unexpected output; ";
  } else {
    // Acknowledged = what the progress shows.
    std::size_t acked = 0;
    const std::size_t fram = r.out.find("Writing FRAM ...\n");
    const std::string area = fram == std::string::npos ? r.out : r.out.substr(fram);
    const std::size_t last = area.rfind("\rWrited ");
    if (last != std::string::npos) acked = static_cast<std::size_t>(std::atoi(area.c_str() + last + 8)) / 64;
    if (fram != std::string::npos) acked += 64;
    if (!modelWith(acked) && !(acked < writes.size() && modelWith(acked + 1)))
      bad << "device memory is not the " << acked << " acknowledged chunks; ";
    if (r.out.find("Error data exchange\n") == std::string::npos && r.out.find("Error verifying") == std::string::npos)
      bad << "unexpected output; ";
    if (r.out.find("Error data exchange\n") != std::string::npos &&
        r.err.find("run the same command again") == std::string::npos)
      bad << "no word on where the device stands; ";
    // Verify may rightly find a difference: on a 64 KiB device the NVR
    // writes land in the FRAM's top and the NVR keeps its old contents. It
    // must name the first offset where the device differs from the image.
    for (const char* area : {"NVR", "FRAM"}) {
      const std::string said = std::string("Error verifying ") + area + ": differs at offset ";
      const std::size_t at = r.out.find(said);
      if (at == std::string::npos) continue;
      const std::size_t k = static_cast<std::size_t>(std::atol(r.out.c_str() + at + said.size()));
      const std::string& mem = area[0] == 'N' ? nvrNow : framNow;
      const std::string& image = area[0] == 'N' ? nvrImage : framImage;
      if (k >= mem.size() || mem[k] == image[k] || mem.compare(0, k, image, 0, k) != 0)
        bad << "verify named offset " << k << " of " << area << " wrongly; ";
    }
  }
  return bad.str();
}

TEST_F(Soak, RandomFaultsNeverLoseDataOrHang) {
  const long runs = EnvNumber("MEMXFR_SOAK_RUNS", 6);
  const auto seed = static_cast<uint32_t>(EnvNumber("MEMXFR_SOAK_SEED", 1));
  const long first = EnvNumber("MEMXFR_SOAK_FIRST", 0);
  Totals totals;
  for (long i = first; i < first + runs; ++i) {
    const RunPlan p = PlanFor(seed, i);
    const std::string bad = RunOnce(p, totals);
    if (runs >= 100 && (i - first + 1) % 100 == 0) {
      long injected = 0;
      for (const auto& [k, n] : totals.faults) injected += n;
      std::cout << "soak: " << totals.runs << " runs (exit 0: " << totals.ok << ", exit 1: " << totals.failed
                << "), requests " << totals.requests << ", faults injected " << injected << ", slowest run "
                << totals.slowest << " s" << std::endl;
    }
    EXPECT_EQ(bad, "") << "run " << i << " of seed " << seed << " (" << p.Describe()
                       << "); replay with MEMXFR_SOAK_SEED=" << seed << " MEMXFR_SOAK_FIRST=" << i
                       << " MEMXFR_SOAK_RUNS=1";
  }
  long injected = 0;
  for (const auto& [k, n] : totals.faults) injected += n;
  std::cout << "soak: seed " << seed << ", runs " << totals.runs << " (exit 0: " << totals.ok
            << ", exit 1: " << totals.failed << "), requests " << totals.requests << ", faults injected "
            << injected << ", slowest run " << totals.slowest << " s\n";
  for (const auto& [k, n] : totals.faults) std::cout << "  fault " << k << ": " << n << "\n";
  for (const auto& [k, n] : totals.outcomes) std::cout << "  " << k << ": " << n << "\n";
  std::cout << "  line noise: " << totals.noisyRuns << " runs (exit 0: " << totals.noisyOk << "), bits flipped in "
            << totals.flipsIn << ", out " << totals.flipsOut << "\n";
  EXPECT_GT(injected, 0);
}

}  // namespace
