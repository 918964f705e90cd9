// The list of temporary files and the last words: fixed storage, so that a
// signal handler may walk it.
#include "TempFiles.h"

#include "SuddenRecord.h"

#include <atomic>
#include <cstring>

namespace {

// The only process-wide variables of the tool besides the interruption's
// flag (interrupt_posix.cpp, interrupt_win32.cpp) and the second
// interruption's record (SuddenRecord.cpp): a signal handler cannot
// be handed anything, so what it must reach lives here, in this file only.

constexpr int kSlots = 16;
constexpr std::size_t kLongestPath = 4096;
constexpr std::size_t kLongestWords = 1024;

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads these flags");

struct TSlot {
  char Path[kLongestPath];
  std::atomic<int> Used {0};
};

TSlot Slots[kSlots];

// Two buffers: the run fills the one not shown, then shows it, so the
// handler never reads a line half written.
char Words[2][kLongestWords];
std::size_t WordsSize[2];
std::atomic<int> Shown {-1};

// How deep THeldInterruptions are nested: what they hold back is the
// process's own signal mask (the Windows handler's lock), so their count is
// the process's too.
int HoldDepth = 0;

}  // namespace

int RememberTemporaryFile(const std::string& path) {
  if (path.size() >= kLongestPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (Slots[i].Used.load() != 0) continue;
    std::memcpy(Slots[i].Path, path.c_str(), path.size() + 1);
    Slots[i].Used.store(1);
    return i;
  }
  return -1;
}

void ForgetTemporaryFile(int slot) {
  if (slot >= 0 && slot < kSlots) Slots[slot].Used.store(0);
}

void RemoveTemporaryFiles() {
  for (TSlot& slot : Slots) {
    if (slot.Used.exchange(0) != 0) RemoveFileNow(slot.Path);
  }
}

void SetLastWords(std::string_view line) {
  if (line.empty()) {
    Shown.store(-1);
    return;
  }
  const int next = Shown.load() == 0 ? 1 : 0;
  const std::size_t size = line.size() < kLongestWords - 1 ? line.size() : kLongestWords - 1;
  std::memcpy(Words[next], line.data(), size);
  Words[next][size] = '\n';
  WordsSize[next] = size + 1;
  Shown.store(next);
}

void WriteLastWords() {
  const int shown = Shown.load();
  if (shown >= 0) WriteErrorNow(Words[shown], WordsSize[shown]);
}

const char* LastWords(std::size_t& size) {
  const int shown = Shown.load();
  if (shown < 0) return nullptr;
  size = WordsSize[shown] - 1;
  return Words[shown];
}

THeldInterruptions::THeldInterruptions() {
  if (HoldDepth++ == 0) HoldInterruptions();
}

THeldInterruptions::~THeldInterruptions() {
  if (--HoldDepth == 0) ReleaseInterruptions();
}

void CleanUpForSuddenExit(int exitStatus) {
  HoldInterruptions();
  RemoveTemporaryFiles();
  std::size_t wordsSize = 0;
  const char* words = LastWords(wordsSize);
  AppendSuddenRecord(exitStatus, words, wordsSize);
  WriteLastWords();
}
