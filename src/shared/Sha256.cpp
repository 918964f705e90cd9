// SHA-256, written out from FIPS 180-4: big-endian words, 64 rounds per
// 64-byte block, the message padded with 0x80, zeros and its bit length.
#include "Sha256.h"

#include <algorithm>

namespace {

// Hashes a message into a 32-byte digest and spells digests as hex. Update passes 64-byte blocks
// to Compress, which folds them into State; a shorter piece waits in Block, with Filled counting
// its bytes, until later input completes it. Final sends the padding through Update as well, then
// reads the digest out of State. An object serves one message, because Final leaves the padding
// mixed into State and Length.
constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must stay within 1 to 31, since a shift by 32 is undefined for a 32-bit value; the calls here
// use 2 to 25.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

TSha256::TSha256() : State(kInitial) {}

void TSha256::Compress(const uint8_t* block) {
  std::array<uint32_t, 64> w {};
  for (int i = 0; i < 16; ++i) w[i] = BigEndian32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
  uint32_t e = State[4], f = State[5], g = State[6], h = State[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Moved from h down to a, so that each variable takes its neighbour's value before that
    // neighbour is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  State[4] += e;
  State[5] += f;
  State[6] += g;
  State[7] += h;
}

void TSha256::Update(const uint8_t* data, std::size_t size) {
  Length += size;
  while (size > 0) {
    if (Filled == 0 && size >= Block.size()) {  // whole blocks straight from the input
      Compress(data);
      data += Block.size();
      size -= Block.size();
      continue;
    }
    // Take no more than Block has room for: with Filled at 60 and 10 bytes given, 4 complete the
    // block and 6 start the next.
    const std::size_t take = std::min(size, Block.size() - Filled);
    std::copy(data, data + take, Block.begin() + static_cast<std::ptrdiff_t>(Filled));
    Filled += take;
    data += take;
    size -= take;
    if (Filled == Block.size()) {
      Compress(Block.data());
      Filled = 0;
    }
  }
}

TSha256::TDigest TSha256::Final() {
  // Taken before the padding goes through Update, which adds the padding's own size to Length.
  const uint64_t bits = Length * 8;
  // 0x80, then zeros up to 56 bytes into a block, then the length: the
  // length word does not count as message.
  std::array<uint8_t, 72> tail {};
  tail[0] = 0x80;
  // The padding must end on a block boundary. With 3 bytes waiting, 52 zeros make 3 + 1 + 52 + 8 =
  // 64; with 60 waiting the length no longer fits, so 59 zeros carry it to 128. The longest case,
  // 56 waiting, takes 63 zeros and fills tail's 72 bytes exactly.
  const std::size_t zeros = (Filled < 56 ? 56 : 120) - Filled - 1;
  for (int i = 0; i < 8; ++i) tail[1 + zeros + static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(tail.data(), 1 + zeros + 8);
  TDigest out {};
  for (std::size_t i = 0; i < State.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(State[i] >> (24 - 8 * k));
  }
  return out;
}

std::string Sha256Hex(const TSha256::TDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (const uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string Sha256Hex(const uint8_t* data, std::size_t size) {
  TSha256 hash;
  hash.Update(data, size);
  return Sha256Hex(hash.Final());
}
