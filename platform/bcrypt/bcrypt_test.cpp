/*
 * Tests the system's CNG-style key derivation and random-number calls. It checks PBKDF2 with an
 * HMAC-SHA256 provider against fixed expected keys, and that a range of invalid providers and
 * arguments is refused. It also checks that the system-preferred generator fills buffers.
 */
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Renders n bytes as lowercase hex, two digits per byte with the high nibble first, so keys
// compare as plain strings.
std::string Hex(const UCHAR* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Owns an HMAC-SHA256 algorithm handle for one test and closes it on scope exit; the HMAC flag is
// what makes it usable as the PBKDF2 pseudo-random function.
struct Hmac {
  BCRYPT_ALG_HANDLE h = nullptr;
  Hmac() {
    EXPECT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                           BCRYPT_ALG_HANDLE_HMAC_FLAG)));
  }
  ~Hmac() { BCryptCloseAlgorithmProvider(h, 0); }
};

// PBKDF2-HMAC-SHA256 against published vectors ("password", "salt").
TEST(BCryptTest, Pbkdf2Sha256Vectors) {
  struct Case {
    ULONGLONG iterations;
    const char* key;
  };
  const Case cases[] = {
      {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  Hmac prf;
  for (const Case& c : cases) {
    std::array<UCHAR, 32> key{};
    // The lengths passed below (8 and 4) leave out each array's terminating NUL, so only the text
    // bytes are hashed.
    UCHAR password[] = "password";
    UCHAR salt[] = "salt";
    ASSERT_TRUE(BCRYPT_SUCCESS(
        BCryptDeriveKeyPBKDF2(prf.h, password, 8, salt, 4, c.iterations, key.data(), 32, 0)));
    EXPECT_EQ(Hex(key.data(), key.size()), c.key) << c.iterations;
  }
}

TEST(BCryptTest, RefusesWhatItCannotDo) {
  BCRYPT_ALG_HANDLE h = nullptr;
  // An unknown algorithm name must fail and leave the handle untouched at null.
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, u"NOSUCH", nullptr, 0)));
  EXPECT_EQ(h, nullptr);
  // A plain hash provider is no pseudo-random function for PBKDF2.
  ASSERT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
  UCHAR key[16];
  UCHAR pw[] = "x";
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(h, pw, 1, pw, 1, 1, key, 16, 0)));
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptCloseAlgorithmProvider(h, 0)));
  Hmac prf;
  // Zero iterations is refused even with a proper HMAC provider.
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(prf.h, pw, 1, pw, 1, 0, key, 16, 0)));
  int notAProvider = 0;
  // A pointer to something that is not a provider handle must be detected and refused.
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(&notAProvider, pw, 1, pw, 1, 1, key, 16, 0)));
}

TEST(BCryptTest, SystemRandomFillsTheBuffer) {
  std::array<UCHAR, 32> a{}, b{};
  ASSERT_TRUE(BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, a.data(), ULONG(a.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  ASSERT_TRUE(BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, b.data(), ULONG(b.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  // Two independent 32-byte fills matching would be astronomically unlikely, so equality means the
  // buffer was not really filled.
  EXPECT_NE(a, b);
  // With a null algorithm handle the system-preferred flag is required; without it the call fails.
  EXPECT_FALSE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, a.data(), 4, 0)));
}

}  // namespace
