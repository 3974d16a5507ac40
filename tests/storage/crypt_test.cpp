// The table cipher is a file format: the fixed vectors below must never
// change, or existing enciphered tables become unreadable.
#include "storage/crypt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two hex digits per byte; a trailing odd digit is dropped because the loop needs i + 1 <
// size, and an empty text gives an empty vector.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Builds a repeatable 300-byte record from i * 37 + 11 cut to 8 bits, e.g. byte 7 is 270, stored
// as 14, so two tests can rebuild the same input.
Bytes record300() {
  Bytes r(300);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 37 + 11);
  return r;
}

// One fixed case: plain enciphered with key must equal the bytes fromHex makes of cipherHex; name
// labels failures through SCOPED_TRACE.
struct Vector {
  const char* name;
  Bytes plain;
  int32_t key;
  const char* cipherHex;
};

std::vector<Vector> fixedVectors() {
  return {
      {"one byte", fromHex("41"), 0x12345678, "9e"},
      {"key 0 still runs the passes", fromHex("00"), 0, "a2"},
      {"key -1", fromHex("566f726c616e65"), -1, "e7a134e1cebcca"},
      {"key 0, text", fromHex("48656c6c6f2c20776f726c6421"), 0, "aab902095549af302157f17a4c"},
      {"largest key", fromHex("000102030405060708090a0b0c0d0e0f"), 0x7FFFFFFF,
       "7da37b5c8b80d126f28c51723f63c867"},
      {"negative key, 1252 text", fromHex("4dfc6c6c65722053747261df65"), -2023406815,
       "efe3312155dc0dce1585329779"},
      {"300-byte record", record300(), 19660809,
       "fb80b146e1bf236e74bc8830a0bc07a4487c54cd97825accdc878a5d2fedb1887e996c579810ae4e79ac92ebcaa1fc26"
       "b6836e8c7fc5b9e06303dfc5c3f813101ee6cbb5ce10b68e6f06eee6792dc421944576e496d895366fd779073e50cdb7"
       "332f832664826c2f853cb11dfc9ed242d906bece4c5321268d23362ee7cb0c4edadb6cfc5d3871bed3455de7c74dac83"
       "f3d6cf8a00653348097ffc8fa90a54900b6ff6f52993df93b1b758575b637ada434d0a9b8289e6d855adaad20d721182"
       "5ba408ec9fe6b2e0461321a3877e344349a140394e386cefa999c59e8d163598ed297daec4bd4a8290a58cfa33a08701"
       "84b80cf790df757d60e1f72108c842171dc50e66922323e88d48e01ddaf30342fe4a71eb25fea780d343c88a6b1bcade"
       "55c77c3c9b95bd5af5294c03"},
  };
}

// Each vector is checked in both directions on one buffer, so a cipher that still round-trips but
// yields other bytes fails here.
TEST(CryptTest, FixedVectors) {
  for (const Vector& v : fixedVectors()) {
    SCOPED_TRACE(v.name);
    Bytes buf = v.plain;
    vln::crypt::encipher(buf.data(), buf.size(), v.key);
    EXPECT_EQ(buf, fromHex(v.cipherHex));
    vln::crypt::decipher(buf.data(), buf.size(), v.key);
    EXPECT_EQ(buf, v.plain);
  }
}

// A zero length must leave the byte untouched; a null buffer with a nonzero length only has to
// return.
TEST(CryptTest, LengthZeroAndNullBufferAreNoOps) {
  uint8_t b = 0x5A;
  vln::crypt::encipher(&b, 0, 1234);
  vln::crypt::decipher(&b, 0, 1234);
  EXPECT_EQ(b, 0x5A);
  vln::crypt::encipher(nullptr, 10, 1234);  // must not crash
  vln::crypt::decipher(nullptr, 10, 1234);
}

// The fixed seed makes the random lengths and keys the same on every run; the fixed lengths cover
// 1 to 3, the 255/256 edge and 65535.
TEST(CryptTest, RoundTripRandomLengthsAndKeys) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<size_t> lengths = {1, 2, 3, 255, 256, 4096, 65535};
  std::uniform_int_distribution<size_t> len(1, 65535);
  for (int i = 0; i < 12; ++i) lengths.push_back(len(rng));
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const int32_t key = static_cast<int32_t>(rng());
    Bytes plain(n);
    for (auto& b : plain) b = static_cast<uint8_t>(byte(rng));
    Bytes buf = plain;
    vln::crypt::encipher(buf.data(), n, key);
    // Only buffers of eight bytes or more are required to look different after enciphering;
    // shorter ones are checked just for the round trip.
    if (n >= 8) { EXPECT_NE(buf, plain); }
    Bytes other = buf;
    vln::crypt::decipher(buf.data(), n, key);
    EXPECT_EQ(buf, plain);
    if (n >= 8) {
      // other still holds the ciphertext; flipping the lowest key bit must already give a
      // different result.
      vln::crypt::decipher(other.data(), n, key ^ 1);
      EXPECT_NE(other, plain) << "another key must not decipher";
    }
  }
}

// The backward pass carries a change at any position to every byte of the
// unit, including the bytes before it.
TEST(CryptTest, OneChangedByteChangesBytesBeforeAndAfterIt) {
  const int32_t key = 0x0BADF00D;
  const Bytes plain = record300();
  Bytes a = plain;
  vln::crypt::encipher(a.data(), a.size(), key);
  // Flips the lowest bit of the first, the middle and the last byte in turn and compares against
  // the unchanged record's ciphertext.
  for (size_t pos : {size_t{0}, size_t{150}, size_t{299}}) {
    SCOPED_TRACE(pos);
    Bytes b = plain;
    b[pos] ^= 0x01;
    vln::crypt::encipher(b.data(), b.size(), key);
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    // With 300 bytes, 300 * 9 / 10 is 270, so at least 271 bytes must differ.
    EXPECT_GT(differing, a.size() * 9 / 10);
    EXPECT_NE(a[0], b[0]);
    if (pos > 0) { EXPECT_NE(a[pos - 1], b[pos - 1]); }
    EXPECT_NE(a[299], b[299]);
  }
}

// Short inputs have fixed outputs; for longer texts scrambling twice must restore the input, so
// scramble is its own inverse.
TEST(CryptTest, Scramble) {
  struct Case {
    std::string in;
    std::string once;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"A", std::string(1, static_cast<char>(0xBE))},
      {"ab", std::string{static_cast<char>(0x9D), static_cast<char>(0x9E)}},
  };
  for (const Case& c : cases) EXPECT_EQ(vln::crypt::scramble(c.in), c.once) << c.in;

  for (const std::string s : {"secret", "0123456789", "M\xFCller", "\xFF\x01x"}) {
    const std::string once = vln::crypt::scramble(s);
    EXPECT_NE(once, s);
    EXPECT_EQ(vln::crypt::scramble(once), s);
  }
  // Longer texts are cut to their first 10 characters.
  const std::string longText = "ABCDEFGHIJKLMNOP";
  EXPECT_EQ(vln::crypt::scramble(longText).size(), 10u);
  // The double scramble yields only the first ten characters, since the first call already cut the
  // text.
  EXPECT_EQ(vln::crypt::scramble(vln::crypt::scramble(longText)), "ABCDEFGHIJ");
}

}  // namespace
