// The digest file as sha256sum sees it, and output folders that refuse new
// files: the parts of the backup's files that need POSIX tools or rights.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "Digest.h"
#include "ImageFile.h"
#include "ImagePair.h"
#include "Process.h"
#include "TempDir.h"

namespace {

std::vector<uint8_t> Image(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  return v;
}

bool Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// sha256sum -c run in the FRAM image's folder; the names go as arguments,
// never through the shell's parsing.
ProcessResult CheckWithSha256sum(const std::string& framFile) {
  const std::filesystem::path fram(framFile);
  return RunProcess({"/bin/sh", "-c", "cd \"$1\" && exec sha256sum -c -- \"$2\"", "sh", fram.parent_path().string(),
                     DigestFileName(fram.filename().string())});
}

struct PairCase {
  const char* name;
  const char* nvr;   // in the test's folder
  const char* fram;
};

// Folders "a/b" and "link" (a symbolic link to "a/b") exist.
const PairCase kPairs[] = {
    {"same_folder", "n.bin", "f.bin"},
    {"nvr_in_a_subfolder", "a/n.bin", "f.bin"},
    {"nvr_in_a_parent_folder", "n.bin", "a/b/f.bin"},
    {"fram_folder_through_a_link", "a/n.bin", "link/f.bin"},
    {"names_with_a_backslash_and_a_line_end", "a/n\\1.bin", "f\n2.bin"},
};

TEST(DigestWithSha256sum, AWrittenDigestPassesInTheFramFolderAndAChangedImageFails) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "sha256sum is not installed";
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::filesystem::create_directories(d.File("a/b"));
    std::filesystem::create_directory_symlink(d.File("a/b"), d.File("link"));
    const std::string nvr = d.File(c.nvr), fram = d.File(c.fram);
    const std::vector<uint8_t> nvrBytes = Image(4096, 1), framBytes = Image(32768, 2);
    ASSERT_TRUE(Put(nvr, nvrBytes));
    ASSERT_TRUE(Put(fram, framBytes));
    const TFileResult w = WriteDigestFile(nvr, nvrBytes, fram, framBytes);
    ASSERT_TRUE(w.Ok) << w.Reason;
    ProcessResult r = CheckWithSha256sum(fram);
    EXPECT_EQ(r.exitCode, 0) << "digest:\n" << ReadFile(DigestFileName(fram)) << "out:\n" << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // sha256sum reads it as a pair: a changed NVR image fails the check.
    std::vector<uint8_t> changed = nvrBytes;
    changed[100] ^= 0x80;
    ASSERT_TRUE(Put(nvr, changed));
    r = CheckWithSha256sum(fram);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  }
}

bool SetImmutable(const std::string& path, bool on) {
  const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// A folder without write permission; for root, whom permissions do not
// stop, the immutable flag where the file system has it.
TEST(CheckCanCreate, ARefusingFolderIsFoundWithTheSystemsReason) {
  TempDir d;
  const std::string folder = d.File("ro");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(folder + "/old.bin", "earlier"));
  chmod(folder.c_str(), 0555);
  const bool privileged = geteuid() == 0;
  if (privileged && !SetImmutable(folder, true)) GTEST_SKIP() << "running as root without chattr";
  for (const char* name : {"new.bin", "old.bin"}) {
    SCOPED_TRACE(name);
    const TFileResult r = CheckCanCreate(folder + "/" + name);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Reason == std::strerror(EACCES) || r.Reason == std::strerror(EPERM)) << r.Reason;
  }
  if (privileged) SetImmutable(folder, false);
  EXPECT_EQ(ReadFile(folder + "/old.bin"), "earlier");
}

}  // namespace
