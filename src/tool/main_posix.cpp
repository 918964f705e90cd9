// The entry point on POSIX: the arguments are bytes, taken as UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Main.h"

namespace {

// Cron jobs and supervisors may start the program with descriptor 0, 1 or
// 2 closed. The first port, socket or file opened would then take that
// number, and the console's text would be sent to the register. Each one
// closed is opened on /dev/null before anything else is opened.
bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, since the ones below are open.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return false;
    if (null != fd) {
      const bool moved = dup2(null, fd) == fd;
      close(null);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenClosedStandardDescriptors()) return 1;
  return MemxfrMain(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
}
