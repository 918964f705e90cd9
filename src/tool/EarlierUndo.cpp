// The undo pair of an earlier restore of the same images that did not
// finish.
#include "EarlierUndo.h"

#include <algorithm>
#include <filesystem>

#include "DeviceMemory.h"
#include "Digest.h"
#include "ImageFile.h"
#include "Sha256.h"

namespace {

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The digest files of undo pairs in folder, sorted by name.
std::vector<std::string> UndoDigests(const std::string& folder) {
  std::vector<std::string> found;
  const std::filesystem::path where(std::u8string(folder.begin(), folder.end()));
  for (const std::string& name : NamesInFolder(folder)) {
    const std::string tail = ".sha256";
    if (name.find(".undo-") == std::string::npos || name.size() <= tail.size() ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
      continue;
    }
    found.push_back(folder.empty() ? name : Utf8(where / std::u8string(name.begin(), name.end())));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The pair a digest file describes, when both its images are whole and
// are those the digest names.
std::optional<TKeptPair> LoadKeptPair(const std::string& digest, int32_t framSize) {
  std::string text, nvrHex, framHex, nvrName;
  if (!ReadSmallFile(digest, text).empty() || !ParseDigestText(text, nvrHex, framHex, &nvrName).empty()) return {};
  TKeptPair pair;
  pair.Names.Digest = digest;
  pair.Names.Fram = digest.substr(0, digest.size() - std::string(".sha256").size());
  pair.Names.Nvr = NvrFileFromDigestName(pair.Names.Fram, nvrName);
  pair.Names.Unfinished = UnfinishedRecordName(pair.Names.Fram);
  // Only the program's own plain files: a FIFO or a link planted under an
  // undo pair's name is neither waited on nor followed.
  for (const std::string* name : {&pair.Names.Nvr, &pair.Names.Fram}) {
    const TNameFacts facts = FactsOfName(*name);
    if (!facts.Exists || !facts.NotPlain.empty()) return {};
  }
  TImage nvr, fram;
  const int32_t nvrSize = TDeviceMemory::kNvrSize;
  if (!LoadImageFile(pair.Names.Nvr, nvrSize, nvr).Ok || nvr.Sha256 != nvrHex || nvr.FileSize != nvrSize) return {};
  const auto size = static_cast<std::size_t>(framSize);
  if (!LoadImageFile(pair.Names.Fram, size, fram).Ok || fram.Sha256 != framHex || fram.FileSize != framSize) return {};
  pair.Nvr = std::move(nvr.Bytes);
  pair.Fram = std::move(fram.Bytes);
  return pair;
}

// The chunks of held that are the pair's and not the image's; -1 when a
// chunk is neither's.
int PairChunks(const uint8_t* held, const uint8_t* image, const uint8_t* pair, int32_t size) {
  int count = 0;
  for (int32_t offs = 0; offs < size; offs += TDeviceMemory::kChunk) {
    const int32_t n = ChunkSize(size, offs);
    const bool isImage = std::equal(held + offs, held + offs + n, image + offs);
    const bool isPair = std::equal(held + offs, held + offs + n, pair + offs);
    if (!isImage && !isPair) return -1;
    if (isPair && !isImage) ++count;
  }
  return count;
}

}  // namespace

std::optional<TKeptPair> EarlierUndoPair(const std::string& folder, int32_t framSize, const TAreaBytes& held,
                                         const TAreaBytes& images) {
  std::optional<TKeptPair> best;
  int bestChunks = 0;
  const std::string nvrSha = Sha256Hex(images.Nvr, TDeviceMemory::kNvrSize);
  const std::string framSha = Sha256Hex(images.Fram, static_cast<std::size_t>(framSize));
  for (const std::string& digest : UndoDigests(folder)) {
    std::optional<TKeptPair> pair = LoadKeptPair(digest, framSize);
    // A pair whose restore finished (or was never of these images) is no
    // evidence of one that did not, whatever the memory holds: after a
    // restore and its undo the device holds that pair again.
    if (!pair || !RecordedUnfinished(pair->Names, nvrSha, framSha)) continue;
    const int nvr = PairChunks(held.Nvr, images.Nvr, pair->Nvr.data(), TDeviceMemory::kNvrSize);
    const int fram = PairChunks(held.Fram, images.Fram, pair->Fram.data(), framSize);
    if (nvr < 0 || fram < 0 || nvr + fram == 0 || nvr + fram < bestChunks) continue;
    bestChunks = nvr + fram;
    best = std::move(pair);
  }
  return best;
}
