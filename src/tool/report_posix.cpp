// The report file on POSIX: O_APPEND puts each write at the file's end as
// one step, so lines of runs in parallel never interleave. A line is whole
// or absent: a short write (a full disk, a file-size limit) is cut back off.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform.h"
#include "Report.h"

namespace {

constexpr int kLockWaits = 100;  // of 50 ms: a few seconds
constexpr auto kLockPause = std::chrono::milliseconds(50);

// The process that holds a lock on the file st describes, as the system
// lists it ("process 1234 (collector)"); empty when it cannot be told.
std::string LockHolderOf(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
  const std::string wanted = device + std::to_string(st.st_ino);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, kind, advisory, access, pid, where;
    fields >> id >> kind;
    if (kind == "->") fields >> kind;  // a process waiting for the lock, not holding it
    if (!(fields >> advisory >> access >> pid >> where) || where != wanted || line.find("->") != std::string::npos) {
      continue;
    }
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return {};
}

// Takes the file's lock, waiting a few seconds at most for a holder, and
// less when the run is asked to stop. Empty, or why not, naming the holder.
std::string TakeLock(int fd, const std::function<bool()>& stopped) {
  for (int wait = 0; wait <= kLockWaits; ++wait) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::strerror(errno);
    if (wait == kLockWaits || (stopped && stopped())) break;
    std::this_thread::sleep_for(kLockPause);
  }
  struct stat st {};
  const std::string holder = fstat(fd, &st) == 0 ? LockHolderOf(st) : "";
  return "its lock is held by " + (holder.empty() ? std::string("another program") : holder) +
         ", which did not let go of it within a few seconds";
}

// Writes line at the file's end, or cuts the file back to its size before.
// Runs of this program hold the file's lock meanwhile, so that the size
// cut back to is not another run's line.
TFileResult WriteAtEnd(int fd, const std::string& line, const std::function<bool()>& stopped) {
  if (std::string why = TakeLock(fd, stopped); !why.empty()) return TFileResult::Failure(why);
  struct stat st {};
  if (fstat(fd, &st) != 0) return TFileResult::Failure(std::strerror(errno));
  const off_t before = st.st_size;
  // One write: what it leaves out the file system did not take (a second
  // write past a file-size limit would end the process).
  ssize_t n = 0;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return TFileResult::Failure(std::strerror(errno));
  const auto done = static_cast<std::size_t>(n);
  if (done == line.size()) return TFileResult::Success();
  if (done == 0) return TFileResult::Failure("the file system took none of the line");
  const std::string written = "only " + std::to_string(done) + " of " + std::to_string(line.size()) +
                              " bytes were written (the file system took no more)";
  if (ftruncate(fd, before) != 0) {
    return TFileResult::Failure(written + ", and cutting them off failed: " + std::strerror(errno) +
                                "; the file ends in a torn line");
  }
  return TFileResult::Failure(written + "; they were cut off again, so the file holds no torn line");
}

}  // namespace

TFileResult AppendReportLine(const std::string& path, const std::string& line, const std::function<bool()>& stopped) {
  // Only a plain file is written: the open never waits on a FIFO.
  std::string whyNot;
  std::FILE* f = OpenPlainFile(path, "ab", whyNot);
  if (!f) return TFileResult::Failure(whyNot);
  const TFileResult written = WriteAtEnd(fileno(f), line, stopped);
  if (std::fclose(f) != 0 && written.Ok) return TFileResult::Failure(std::strerror(errno));
  return written;
}
