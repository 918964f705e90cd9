// Image files on POSIX: plain descriptors, so that errno is read right after
// the call that set it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "ImageFile.h"
#include "Sha256.h"
#include "TempFiles.h"

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int err) { return std::strerror(err); }

// The reason of a failed step whose name the system text does not give.
std::string StepFailed(int err, const char* step) { return ErrnoText(err) + " (" + step + ")"; }

// The mode a newly created file would get, or the target's own when it exists.
mode_t TargetMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Empty when all was written, else the reason.
std::string WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StepFailed(errno, "writing the temporary file");
    if (n == 0) return "the temporary file took no more bytes";
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Reads up to size bytes; got is what arrived before the end or an error.
// Empty when the file ended or size was reached, else the reason.
std::string ReadUpTo(int fd, uint8_t* dest, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = read(fd, dest + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoText(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Where a name is written: its folder resolved (links, "." and ".."), then
// the name itself, which a replacement by rename does not follow.
std::string Placement(const std::string& path) {
  const fs::path p(path);
  fs::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec) real = fs::absolute(folder, ec).lexically_normal();
  return (real / p.filename()).string();
}

// The placement of a name and, while it is a symbolic link, those of the
// names it leads to: a link whose target does not exist yet still leads
// there.
std::vector<std::string> Placements(std::string path) {
  std::vector<std::string> out;
  for (int depth = 0; depth < 8; ++depth) {
    out.push_back(Placement(path));
    char target[PATH_MAX];
    const ssize_t n = readlink(out.back().c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
    const fs::path next(std::string(target, static_cast<std::size_t>(n)));
    path = (next.is_absolute() ? next : fs::path(out.back()).parent_path() / next).string();
  }
  return out;
}

// A copy of a regular file where hard links are refused (FAT, some shares),
// flushed to disk. Empty, or the reason.
std::string CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return StepFailed(errno, "keeping a copy of the earlier file");
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    const int err = errno;
    close(in);
    return StepFailed(err, "keeping a copy of the earlier file");
  }
  std::string reason;
  uint8_t buffer[65536];
  while (reason.empty()) {
    std::size_t got = 0;
    reason = ReadUpTo(in, buffer, sizeof buffer, got);
    if (reason.empty() && got > 0) reason = WriteAll(out, buffer, got);
    if (got < sizeof buffer) break;
  }
  close(in);
  if (reason.empty() && fsync(out) != 0) reason = StepFailed(errno, "flushing the copy of the earlier file");
  if (close(out) != 0 && reason.empty()) reason = StepFailed(errno, "closing the copy of the earlier file");
  if (!reason.empty()) unlink(to.c_str());
  return reason;
}

std::string FolderText(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TFileResult LoadImageFile(const std::string& path, std::size_t least, std::size_t most, TImage& image) {
  // A FIFO without a writer would block a plain open for ever; opened
  // without blocking and then switched back, it reads as empty, while a FIFO
  // that is fed (a shell's <(...)) still works.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return TFileResult::Failure(ErrnoText(errno));
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    close(fd);
    return TFileResult::Failure(StepFailed(err, "making the file blocking"));
  }
  struct stat st {};
  image.FileSize = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  image.Bytes.assign(most, 0);
  std::size_t got = 0;
  std::string reason = ReadUpTo(fd, image.Bytes.data(), most, got);
  image.Bytes.resize(got);
  TSha256 hash;
  hash.Update(image.Bytes.data(), got);
  // The rest of a regular file feeds the hash only: a digest covers the file.
  uint8_t rest[65536];
  while (reason.empty() && image.FileSize >= 0 && got == most) {
    std::size_t n = 0;
    reason = ReadUpTo(fd, rest, sizeof rest, n);
    hash.Update(rest, n);
    if (n < sizeof rest) break;
  }
  image.Sha256 = Sha256Hex(hash.Final());
  close(fd);  // nothing was written, so closing cannot lose anything
  if (!reason.empty()) return TFileResult::Failure(reason);
  if (got < least) return TFileResult::Failure(ShortImageReason(got, least));
  return TFileResult::Success();
}

std::string WriteFlushed(const std::string& path, const uint8_t* data, std::size_t size, const std::string& modeOf) {
  // Never through what is already there: a file or link under this name
  // that this run did not make is left alone and named.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return InTheWay(path);
  if (fd < 0) return StepFailed(errno, "creating a temporary file beside it");
  std::string reason = WriteAll(fd, data, size);
  if (reason.empty() && fchmod(fd, TargetMode(modeOf)) != 0) reason = StepFailed(errno, "setting the temporary file's mode");
  if (reason.empty() && fsync(fd) != 0) reason = StepFailed(errno, "flushing the temporary file");
  if (close(fd) != 0 && reason.empty()) reason = StepFailed(errno, "closing the temporary file");
  if (!reason.empty()) unlink(path.c_str());
  return reason;
}

TFileResult CheckCanCreate(const std::string& path) {
  // lstat: a symbolic link in the file's place is replaced, as the move does.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return TFileResult::Failure(ErrnoText(EISDIR));
  if (std::string blocked = ReplaceBlockedReason(path); !blocked.empty()) return TFileResult::Failure(blocked);
  // A name of this process's own: runs beside it probe the same folder.
  const std::string probe = SideFileName(path, ("probe-" + std::to_string(getpid())).c_str());
  const THeldInterruptions held;  // the probe lives only between these lines
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return TFileResult::Failure(InTheWay(probe));
  if (fd < 0) return TFileResult::Failure(ErrnoText(errno));
  close(fd);
  unlink(probe.c_str());
  return TFileResult::Success();
}

std::string MoveOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return {};
  return StepFailed(errno, "renaming the temporary file over it");
}

std::string FlushFolderOf(const std::string& path) {
  const int fd = open(FolderText(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StepFailed(errno, "opening the folder to flush it");
  // Some file systems cannot flush a folder (EINVAL): their moves are as
  // durable as they get.
  const bool flushed = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int err = errno;
  close(fd);
  return flushed ? std::string() : StepFailed(err, "flushing the folder");
}

bool NameExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string KeepEarlier(const std::string& target, const std::string& keep, bool& exists) {
  struct stat st {};
  exists = lstat(target.c_str(), &st) == 0;
  if (!exists) return {};
  if (S_ISDIR(st.st_mode)) return ErrnoText(EISDIR);
  // The name itself is kept, not what a symbolic link leads to: it is the
  // name that the move replaces.
  if (linkat(AT_FDCWD, target.c_str(), AT_FDCWD, keep.c_str(), 0) == 0) return {};
  const int err = errno;
  if (err == EEXIST) return InTheWay(keep);
  if (!S_ISREG(st.st_mode) || (err != EPERM && err != EOPNOTSUPP && err != EMLINK && err != EXDEV)) {
    return StepFailed(err, "keeping the earlier file");
  }
  return CopyFile(target, keep, st.st_mode & 07777);
}

std::string ForeignFileReason(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_uid != geteuid()) return "it belongs to another user";
  return {};
}

std::string ReplaceBlockedReason(const std::string& path) {
  struct stat target {}, folder {};
  if (lstat(path.c_str(), &target) != 0 || stat(FolderText(path).c_str(), &folder) != 0) return {};
  const uid_t me = geteuid();
  // A sticky folder (/tmp, a shared drop folder) lets only the file's or
  // the folder's owner rename over a file or remove it.
  if (!(folder.st_mode & S_ISVTX) || me == 0 || target.st_uid == me || folder.st_uid == me) return {};
  return "it belongs to another user, and its folder lets only a file's owner replace or remove it";
}

std::string RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return StepFailed(errno, "removing a file");
}

TFileResult CheckTwoFiles(const std::string& a, const std::string& b) {
  const std::vector<std::string> pa = Placements(a), pb = Placements(b);
  if (pa.front() == pb.front()) return TFileResult::Failure("both name " + pa.front());
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
    return TFileResult::Failure(IsSymbolicLink(a) || IsSymbolicLink(b) ? "one file under two names, a symbolic link"
                                                                        : "one file under two names, hard links");
  }
  for (const std::string& x : pa) {
    for (const std::string& y : pb) {
      if (x == y) return TFileResult::Failure("a symbolic link leads to the other name, " + x);
    }
  }
  return TFileResult::Success();
}

namespace {

const char* NotPlainReason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file (a device or a socket)";
  if (st.st_uid != geteuid()) return "it belongs to another user";
  return "";
}

// Hashes the plain file found by lstat as st, keeping its first bytes when
// there are no more than textUpTo. Opened without following a link and
// without blocking; a file swapped in the meantime is not read.
void HashPlainFile(const std::string& path, const struct stat& st, std::size_t textUpTo, TNameFacts& facts) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    close(fd);
    facts.NotPlain = "it changed while it was looked at";
    return;
  }
  TSha256 hash;
  std::string text;
  uint8_t buffer[65536];
  std::size_t got = 0;
  std::string reason;
  do {
    reason = ReadUpTo(fd, buffer, sizeof buffer, got);
    hash.Update(buffer, got);
    if (text.size() <= textUpTo) text.append(reinterpret_cast<const char*>(buffer), std::min(got, textUpTo + 1));
  } while (reason.empty() && got == sizeof buffer);
  close(fd);
  if (!reason.empty()) return;
  facts.Sha256 = Sha256Hex(hash.Final());
  if (text.size() <= textUpTo) facts.Text = std::move(text);
}

}  // namespace

TNameFacts FactsOfName(const std::string& path, std::size_t textUpTo) {
  TNameFacts facts;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return facts;
  facts.Exists = true;
  facts.Links = static_cast<uint64_t>(st.st_nlink);
  facts.Identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  facts.NotPlain = NotPlainReason(st);
  // Another user's plain file is read too: a pair of theirs can be judged.
  if (S_ISREG(st.st_mode)) HashPlainFile(path, st, textUpTo, facts);
  return facts;
}
