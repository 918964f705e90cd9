// SHA-256 against the published test vectors, whole and fed in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sha256.h"

namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* hex;
};

const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> v = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896_bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"million_a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the length word just fits, just does not, and
      // a whole block of padding follows.
      {"55_bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56_bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"64_bytes", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  return v;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Sha256, PublishedVectorsInOneBuffer) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Sha256Hex(Bytes(v.message), v.message.size()), v.hex);
  }
}

// Pieces that end inside a block, exactly on one, and span several, so that
// every path through the buffering is taken.
TEST(Sha256, PublishedVectorsFedInAwkwardPieces) {
  const std::size_t pieceSizes[] = {1, 3, 55, 63, 64, 65, 127, 1000};
  for (const Vector& v : Vectors()) {
    // The million bytes take the next test's pieces; here they would only cost time.
    if (v.message.size() > 1000) continue;
    for (const std::size_t piece : pieceSizes) {
      SCOPED_TRACE(std::string(v.name) + " in pieces of " + std::to_string(piece));
      TSha256 hash;
      for (std::size_t at = 0; at < v.message.size(); at += piece) {
        hash.Update(Bytes(v.message) + at, std::min(piece, v.message.size() - at));
      }
      EXPECT_EQ(Sha256Hex(hash.Final()), v.hex);
    }
  }
}

TEST(Sha256, PiecesOfChangingSizeAndEmptyUpdates) {
  const std::string& message = Vectors()[4].message;  // a million 'a'
  TSha256 hash;
  std::size_t at = 0;
  for (std::size_t piece = 0; at < message.size(); piece = (piece * 7 + 13) % 301) {
    const std::size_t n = std::min(piece, message.size() - at);
    hash.Update(Bytes(message) + at, n);
    at += n;
  }
  EXPECT_EQ(Sha256Hex(hash.Final()), Vectors()[4].hex);
}

}  // namespace
