// Image files on Windows: Win32 file calls, so that each failure is told in
// the system's own text for the call that failed.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "ImageFile.h"
#include "Platform.h"
#include "Sha256.h"

namespace {

std::string LastErrorText() { return SystemErrorText(GetLastError(), "Windows error"); }

// The reason of a failed step whose name the system text does not give.
std::string StepFailed(const char* step) { return LastErrorText() + " (" + step + ")"; }

// Closes a handle when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE h) : H(h) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  bool Valid() const { return H != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return H; }
  bool Close() {
    const bool ok = !Valid() || CloseHandle(H);
    H = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE H;
};

// At most one DWORD's worth per call.
DWORD Portion(std::size_t left) { return static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30)); }

// Empty when size bytes were read or the file ended, else the reason.
std::string ReadUpTo(HANDLE h, uint8_t* dest, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(h, dest + got, Portion(size - got), &n, nullptr)) {
      // A pipe whose writer has gone has simply ended.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return LastErrorText();
    }
    if (n == 0) break;
    got += n;
  }
  return {};
}

std::string WriteAll(HANDLE h, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(h, data, Portion(size), &n, nullptr)) return StepFailed("writing the temporary file");
    if (n == 0) return "the temporary file took no more bytes";
    data += n;
    size -= n;
  }
  return {};
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return path;
  full.resize(n);
  return full;
}

// Volume and file index of an existing file or folder (links followed).
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  THandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h.Valid() && GetFileInformationByHandle(h.Get(), &info);
}

}  // namespace

TFileResult LoadImageFile(const std::string& path, std::size_t least, std::size_t most, TImage& image) {
  THandle h(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return TFileResult::Failure(LastErrorText());
  LARGE_INTEGER length {};
  image.FileSize = GetFileType(h.Get()) == FILE_TYPE_DISK && GetFileSizeEx(h.Get(), &length)
                       ? static_cast<int64_t>(length.QuadPart)
                       : -1;
  image.Bytes.assign(most, 0);
  std::size_t got = 0;
  std::string reason = ReadUpTo(h.Get(), image.Bytes.data(), most, got);
  image.Bytes.resize(got);
  TSha256 hash;
  hash.Update(image.Bytes.data(), got);
  // The rest of a disk file feeds the hash only: a digest covers the file.
  std::vector<uint8_t> rest(65536);
  while (reason.empty() && image.FileSize >= 0 && got == most) {
    std::size_t n = 0;
    reason = ReadUpTo(h.Get(), rest.data(), rest.size(), n);
    hash.Update(rest.data(), n);
    if (n < rest.size()) break;
  }
  image.Sha256 = Sha256Hex(hash.Final());
  if (!reason.empty()) return TFileResult::Failure(reason);
  if (got < least) return TFileResult::Failure(ShortImageReason(got, least));
  return TFileResult::Success();
}

std::string WriteFlushed(const std::string& path, const uint8_t* data, std::size_t size, const std::string&) {
  const std::wstring name = Utf8ToWide(path);
  // CREATE_NEW: never through what is already there, a link included.
  THandle h(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid() && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    return InTheWay(path);
  }
  if (!h.Valid()) return StepFailed("creating a temporary file beside it");
  std::string reason = WriteAll(h.Get(), data, size);
  if (reason.empty() && !FlushFileBuffers(h.Get())) reason = StepFailed("flushing the temporary file");
  if (!h.Close() && reason.empty()) reason = StepFailed("closing the temporary file");
  if (!reason.empty()) DeleteFileW(name.c_str());
  return reason;
}

TFileResult CheckCanCreate(const std::string& path) {
  const std::wstring target = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return TFileResult::Failure("it is a folder");
  }
  // A name of this process's own: runs beside it probe the same folder.
  const std::string probeName = SideFileName(path, ("probe-" + std::to_string(GetCurrentProcessId())).c_str());
  const std::wstring probe = Utf8ToWide(probeName);
  THandle h(CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!h.Valid() && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    return TFileResult::Failure(InTheWay(probeName));
  }
  if (!h.Valid()) return TFileResult::Failure(LastErrorText());
  return TFileResult::Success();
}

std::string MoveOver(const std::string& from, const std::string& to) {
  if (MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return StepFailed("renaming the temporary file over it");
}

// Each move is written through (MOVEFILE_WRITE_THROUGH); a folder cannot be
// flushed as such without rights an operator does not have.
std::string FlushFolderOf(const std::string&) { return {}; }

bool NameExists(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string KeepEarlier(const std::string& target, const std::string& keep, bool& exists) {
  const std::wstring from = Utf8ToWide(target), to = Utf8ToWide(keep);
  const DWORD attributes = GetFileAttributesW(from.c_str());
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
  if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS || GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return InTheWay(keep);
  }
  // FAT and some shares have no hard links: a copy, written past the cache.
  if (CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr,
                  COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_NO_BUFFERING)) {
    return {};
  }
  return StepFailed("keeping the earlier file");
}

std::string ForeignFileReason(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link (a reparse point)";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
  return {};
}

// Who may replace a file is the folder's access list's business on Windows:
// the move itself fails with the system's reason.
std::string ReplaceBlockedReason(const std::string&) { return {}; }

std::string RemoveFile(const std::string& path) {
  if (DeleteFileW(Utf8ToWide(path).c_str())) return {};
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
  return StepFailed("removing a file");
}

TFileResult CheckTwoFiles(const std::string& a, const std::string& b) {
  // Windows names are compared without regard to case.
  const std::wstring fa = FullPath(Utf8ToWide(a)), fb = FullPath(Utf8ToWide(b));
  if (CompareStringOrdinal(fa.c_str(), -1, fb.c_str(), -1, TRUE) == CSTR_EQUAL) {
    return TFileResult::Failure("both name " + WideToUtf8(fa));
  }
  BY_HANDLE_FILE_INFORMATION ia {}, ib {};
  if (FileIdentity(fa, ia) && FileIdentity(fb, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
      ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow) {
    return TFileResult::Failure("one file under two names, a link or a short name");
  }
  return TFileResult::Success();
}

TNameFacts FactsOfName(const std::string& path, std::size_t textUpTo) {
  TNameFacts facts;
  const std::wstring name = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
  facts.Exists = true;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) facts.NotPlain = "it is a link (a reparse point)";
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY) facts.NotPlain = "it is a folder";
  if (!facts.NotPlain.empty()) return facts;
  // The link itself, never what it leads to; shared, so a reader beside it is not disturbed.
  THandle h(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info {};
  if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info)) return facts;
  if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
    facts.NotPlain = "it is not a plain file";
    return facts;
  }
  facts.Links = info.nNumberOfLinks;
  facts.Identity = std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
                   std::to_string(info.nFileIndexLow);
  TSha256 hash;
  std::string text;
  std::vector<uint8_t> buffer(65536);
  std::size_t got = 0;
  std::string reason;
  do {
    reason = ReadUpTo(h.Get(), buffer.data(), buffer.size(), got);
    hash.Update(buffer.data(), got);
    if (text.size() <= textUpTo) text.append(reinterpret_cast<const char*>(buffer.data()), std::min(got, textUpTo + 1));
  } while (reason.empty() && got == buffer.size());
  if (!reason.empty()) return facts;
  facts.Sha256 = Sha256Hex(hash.Final());
  if (text.size() <= textUpTo) facts.Text = std::move(text);
  return facts;
}
