// SHA-256 (FIPS 180-4), for the digest that travels with a backup: fed in
// pieces of any size, or over one buffer at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class TSha256 {
 public:
  using TDigest = std::array<uint8_t, 32>;

  TSha256();
  void Update(const uint8_t* data, std::size_t size);
  // The digest of everything given so far. The object is then spent: Update
  // and Final after it hash nothing meaningful until it is assigned afresh.
  TDigest Final();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> State;
  std::array<uint8_t, 64> Block {};
  std::size_t Filled = 0;  // bytes waiting in Block
  uint64_t Length = 0;     // bytes given in all
};

// 64 lower-case hex digits, as sha256sum writes them.
std::string Sha256Hex(const TSha256::TDigest& digest);
std::string Sha256Hex(const uint8_t* data, std::size_t size);
