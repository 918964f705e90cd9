// The digest file of a backup: written as GNU sha256sum writes its lines,
// read back line by line.
#include "Digest.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Hex.h"
#include "Platform.h"
#include "Sha256.h"
#include "StagedFile.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHexDigits = 64;
// A digest of two images is a couple of hundred bytes; anything much longer
// is some other file.
constexpr std::size_t kLongestDigestFile = 16384;

// Names are UTF-8 on every platform.
fs::path PathOf(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::string TextOf(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The folder a name is in, resolved as far as it exists, so that ".." and
// symbolic links lead where the system takes them.
fs::path FolderOf(const std::string& name) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(PathOf(name), ec);
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  return ec ? absolute.parent_path().lexically_normal() : folder;
}

std::string BaseName(const std::string& name) { return TextOf(PathOf(name).filename()); }

// The NVR image's name as seen from the FRAM image's folder.
std::string NvrNameFrom(const fs::path& framFolder, const std::string& nvrFile) {
  const fs::path nvrFolder = FolderOf(nvrFile);
  const fs::path base = PathOf(nvrFile).filename();
  if (nvrFolder == framFolder) return TextOf(base);
  const fs::path relative = nvrFolder.lexically_relative(framFolder);
  return TextOf(relative.empty() ? nvrFolder / base : relative / base);
}

// One line as sha256sum writes it: a name with a backslash or a line end is
// escaped, and the line then starts with a backslash.
std::string DigestLine(const std::string& hex, const std::string& name) {
  if (name.find_first_of("\\\n") == std::string::npos) return hex + "  " + name + "\n";
  std::string escaped;
  for (const char c : name) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return "\\" + hex + "  " + escaped + "\n";
}

bool IsHexDigest(const std::string& text) {
  if (text.size() != kHexDigits) return false;
  for (const char c : text) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

// A name as a line escaped it (see DigestLine); false when an escape is
// not one sha256sum writes.
bool Unescape(const std::string& escaped, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      name += escaped[i];
      continue;
    }
    if (++i == escaped.size()) return false;
    if (escaped[i] == '\\') name += '\\';
    else if (escaped[i] == 'n') name += '\n';
    else return false;
  }
  return true;
}

// The hex digest of a line "[\]<64 hex> <space or *><name>", lower case, and
// its name; false when the line is not one.
bool ParseDigestLine(std::string line, std::string& hex, std::string& name) {
  if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.erase(0, 1);
  if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ') return false;
  if (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*') return false;
  hex = line.substr(0, kHexDigits);
  if (!IsHexDigest(hex)) return false;
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  name = line.substr(kHexDigits + 2);
  return !escaped || Unescape(std::string(name), name);
}

// Empty, or the reason the file could not be read whole.
std::string ReadWhole(const std::string& path, std::string& text) {
  std::string whyNot;
  std::FILE* f = OpenPlainFile(path, "rb", whyNot);
  if (!f) return whyNot;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kLongestDigestFile) {
    text.append(buffer, n);
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return std::strerror(err);
  return {};
}

TDigestCheck Result(TDigestCheck::TState state, std::string reason, const std::string& digestFile) {
  return {state, std::move(reason), digestFile};
}

// The digest file's two lines, or the check's outcome when there is no
// usable digest (Absent or Unusable); State Match stands for "read".
TDigestCheck ReadDigest(const std::string& digestFile, std::string& nvrWanted, std::string& framWanted) {
  using enum TDigestCheck::TState;
  const TFileKind kind = FileKindOf(digestFile);
  if (kind == TFileKind::Absent) return Result(Absent, {}, digestFile);
  std::string text, why;
  if (kind == TFileKind::Unreachable) why = std::strerror(errno);
  else if (kind == TFileKind::Other) why = "it is not a file";
  else why = ReadSmallFile(digestFile, text);
  if (why.empty()) why = ParseDigestText(text, nvrWanted, framWanted);
  if (!why.empty()) return Result(Unusable, digestFile + " cannot be used: " + why, digestFile);
  return Result(Match, {}, digestFile);
}

}  // namespace

std::string ParseDigestText(const std::string& text, std::string& nvrHex, std::string& framHex, std::string* nvrName) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && (lines.back().empty() || lines.back() == "\r")) lines.pop_back();
  if (lines.size() != 2) {
    return "it holds " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") +
           ", not the 2 of an NVR and a FRAM image";
  }
  std::string* hexes[2] = {&nvrHex, &framHex};
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    if (!ParseDigestLine(lines[static_cast<std::size_t>(i)], *hexes[i], names[i])) {
      hexes[i]->clear();
      return "line " + std::to_string(i + 1) + " is not \"<64 hex digits>  <file name>\"";
    }
  }
  if (nvrName) *nvrName = names[0];
  return {};
}

std::string ReadSmallFile(const std::string& path, std::string& text) {
  text.clear();
  std::string why = ReadWhole(path, text);
  if (why.empty() && text.size() > kLongestDigestFile) why = "it is too long to be a digest file";
  return why;
}

std::string DigestFileName(const std::string& framFile) { return framFile + ".sha256"; }

std::string DigestText(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                       const std::vector<uint8_t>& fram) {
  return DigestTextOfHashes(nvrFile, Sha256Hex(nvr.data(), nvr.size()), framFile, Sha256Hex(fram.data(), fram.size()));
}

std::string DigestTextOfHashes(const std::string& nvrFile, const std::string& nvrHex, const std::string& framFile,
                               const std::string& framHex) {
  return DigestLine(nvrHex, NvrNameFrom(FolderOf(framFile), nvrFile)) + DigestLine(framHex, BaseName(framFile));
}

std::string NvrFileFromDigestName(const std::string& framFile, const std::string& nvrName) {
  const fs::path name = PathOf(nvrName);
  if (name.is_absolute()) return nvrName;
  const fs::path folder = PathOf(framFile).parent_path();
  // In the system's own spelling, as the operator's names are.
  fs::path path = folder.empty() ? name : folder / name;
  const std::u8string text = path.make_preferred().u8string();
  return std::string(text.begin(), text.end());
}

TFileResult WriteDigestFile(const std::string& nvrFile, const std::vector<uint8_t>& nvr, const std::string& framFile,
                            const std::vector<uint8_t>& fram) {
  const std::string text = DigestText(nvrFile, nvr, framFile, fram);
  return WriteImageAtomically(DigestFileName(framFile), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TDigestCheck CheckAgainstDigest(const std::string& nvrFile, const TImage& nvr, const std::string& framFile,
                                const TImage& fram) {
  using enum TDigestCheck::TState;
  std::string nvrWanted, framWanted;
  const std::string digestFile = DigestFileName(framFile);
  if (TDigestCheck read = ReadDigest(digestFile, nvrWanted, framWanted); read.State != Match) return read;
  const bool nvrOk = nvr.Sha256 == nvrWanted, framOk = fram.Sha256 == framWanted;
  if (nvrOk && framOk) return Result(Match, {}, digestFile);
  if (!nvrOk && !framOk) {
    return Result(Mismatch,
                  "neither " + nvrFile + " nor " + framFile + " matches " + digestFile +
                      ": the digest belongs to another backup, or both images were changed after it",
                  digestFile);
  }
  if (!framOk) {
    return Result(Mismatch, framFile + " does not match " + digestFile + ": it was changed or truncated after the backup",
                  digestFile);
  }
  return Result(Mismatch,
                nvrFile + " does not match the NVR line of " + digestFile + ": it is not the NVR image of this backup",
                digestFile);
}

TDigestCheck CheckAgainstDigest(const std::string& nvrFile, const std::string& framFile) {
  using enum TDigestCheck::TState;
  std::string nvrWanted, framWanted;
  const std::string digestFile = DigestFileName(framFile);
  if (TDigestCheck read = ReadDigest(digestFile, nvrWanted, framWanted); read.State != Match) return read;
  TImage images[2];
  const std::string* names[2] = {&nvrFile, &framFile};
  for (int i = 0; i < 2; ++i) {
    const TFileResult loaded = LoadImageFile(*names[i], 0, 0, images[i]);
    if (!loaded.Ok) {
      return Result(Mismatch, *names[i] + " cannot be read to check it against " + digestFile + ": " + loaded.Reason,
                    digestFile);
    }
  }
  return CheckAgainstDigest(nvrFile, images[0], framFile, images[1]);
}
