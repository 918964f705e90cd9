/*
 * Makes a uniquely named folder under the system's temporary path and deletes it with the object,
 * beside small helpers that read, write and look for files by path.
 */
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "memxfr-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then holds the real name; on failure Dir stays
  // empty and the destructor has nothing to remove.
  if (mkdtemp(pattern.data())) Dir = pattern;
}

TempDir::~TempDir() {
  if (Dir.empty()) return;
  std::error_code ec;
  // Read-only folders made by a test must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(Dir, ec)) {
    // A folder is yielded before the iterator enters it, so it gains its rights just in time to be
    // listed.
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(Dir, ec);
}

// A file that cannot be opened reads as empty, the same as one with no bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// True for a folder too; a symbolic link counts only if its target exists.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}
