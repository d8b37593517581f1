// The platform's cryptographic primitives (the module "bcrypt.dll") over
// OpenSSL's libcrypto: hash
// providers by the platform's algorithm names, the system's random generator
// and PBKDF2. Providers are heap objects marked at their start, so that a
// stray handle is refused instead of used. The module exports exactly the
// functions its header declares.
#pragma GCC visibility push(default)
#include <bcrypt.h>
#pragma GCC visibility pop
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000225);

constexpr uint32_t kProviderMark = 0x50524F56;  // "PROV"

// ProviderOf accepts a handle only while its first field holds kProviderMark.
// BCryptCloseAlgorithmProvider zeroes the mark before deleting the provider.
struct Provider {
  uint32_t mark = kProviderMark;
  // The digest also selects the kind of provider: a null digest means the random generator, which
  // may not be opened for HMAC.
  const EVP_MD* digest = nullptr;  // null for the random generator
  bool hmac = false;
};

Provider* ProviderOf(BCRYPT_ALG_HANDLE handle) {
  auto* p = static_cast<Provider*>(handle);
  return p != nullptr && p->mark == kProviderMark ? p : nullptr;
}

// Only the given id is upper-cased, for ASCII a to z, so name must already be in capitals. For
// example, "sha256" matches u"SHA256", while a name of another length fails at once.
bool Named(LPCWSTR id, std::u16string_view name) {
  std::u16string_view given(id);
  if (given.size() != name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t a = given[i] >= 'a' && given[i] <= 'z' ? char16_t(given[i] - 32) : given[i];
    if (a != name[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm,
                                                       LPCWSTR pszAlgId,
                                                       LPCWSTR /*pszImplementation*/,
                                                       ULONG dwFlags) {
  // The implementation name is ignored. Any flag besides the HMAC flag is refused before anything
  // is allocated.
  if (phAlgorithm == nullptr || pszAlgId == nullptr ||
      (dwFlags & ~ULONG(BCRYPT_ALG_HANDLE_HMAC_FLAG)) != 0) {
    return kInvalidParameter;
  }
  *phAlgorithm = nullptr;
  auto provider = new Provider;
  if (Named(pszAlgId, u"SHA256")) {
    provider->digest = EVP_sha256();
  } else if (Named(pszAlgId, u"SHA1")) {
    provider->digest = EVP_sha1();
  } else if (!Named(pszAlgId, u"RNG")) {
    delete provider;
    return kNotFound;
  }
  provider->hmac = (dwFlags & BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0;
  if (provider->hmac && provider->digest == nullptr) {
    delete provider;
    return kInvalidParameter;
  }
  *phAlgorithm = provider;
  return kSuccess;
}

extern "C" NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm,
                                                        ULONG /*dwFlags*/) {
  Provider* p = ProviderOf(hAlgorithm);
  if (p == nullptr) {
    return kInvalidHandle;
  }
  p->mark = 0;
  delete p;
  return kSuccess;
}

extern "C" NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm,
                                           PUCHAR pbBuffer,
                                           ULONG cbBuffer,
                                           ULONG dwFlags) {
  // The generator is chosen either by the system-preferred flag with a null handle or by an RNG
  // provider handle. A hash provider handle is refused as an invalid handle.
  if (dwFlags & BCRYPT_USE_SYSTEM_PREFERRED_RNG) {
    if (hAlgorithm != nullptr) {
      return kInvalidParameter;
    }
  } else {
    Provider* p = ProviderOf(hAlgorithm);
    if (p == nullptr || p->digest != nullptr) {
      return kInvalidHandle;
    }
  }
  if (pbBuffer == nullptr && cbBuffer != 0) {
    return kInvalidParameter;
  }
  // A null buffer is refused only with a nonzero length, so a null, zero-length request succeeds
  // without calling RAND_bytes.
  if (cbBuffer == 0) {
    return kSuccess;
  }
  // RAND_bytes takes an int length, so a larger request is refused rather than truncated.
  if (cbBuffer > ULONG(std::numeric_limits<int>::max())) {
    return kInvalidParameter;
  }
  return RAND_bytes(pbBuffer, int(cbBuffer)) == 1 ? kSuccess : kUnsuccessful;
}

extern "C" NTSTATUS WINAPI BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf,
                                                 PUCHAR pbPassword,
                                                 ULONG cbPassword,
                                                 PUCHAR pbSalt,
                                                 ULONG cbSalt,
                                                 ULONGLONG cIterations,
                                                 PUCHAR pbDerivedKey,
                                                 ULONG cbDerivedKey,
                                                 ULONG dwFlags) {
  Provider* p = ProviderOf(hPrf);
  if (p == nullptr) {
    return kInvalidHandle;
  }
  constexpr ULONG kIntMax = ULONG(std::numeric_limits<int>::max());
  // PKCS5_PBKDF2_HMAC takes ints for the counts and lengths, so each is capped at INT_MAX. It also
  // needs a provider opened with the HMAC flag, no flags, at least one iteration and a non-empty
  // output.
  if (!p->hmac || dwFlags != 0 || cIterations == 0 || cIterations > kIntMax ||
      pbDerivedKey == nullptr || cbDerivedKey == 0 || cbDerivedKey > kIntMax ||
      cbPassword > kIntMax || cbSalt > kIntMax || (pbPassword == nullptr && cbPassword != 0) ||
      (pbSalt == nullptr && cbSalt != 0)) {
    return kInvalidParameter;
  }
  // An empty password or salt given as null is passed as a pointer to an empty value with length
  // 0, so libcrypto never receives a null input. It returns 1 on success.
  static const unsigned char kEmpty = 0;
  const int done =
      PKCS5_PBKDF2_HMAC(pbPassword != nullptr ? reinterpret_cast<const char*>(pbPassword) : "",
                        int(cbPassword), pbSalt != nullptr ? pbSalt : &kEmpty, int(cbSalt),
                        int(cIterations), p->digest, int(cbDerivedKey), pbDerivedKey);
  return done == 1 ? kSuccess : kUnsuccessful;
}
