// The platform's string helpers: lstr* and CharUpper/CharLower.
//
// lstrcmpW and lstrcmpiW compare as the platform's word sort does, not by code
// value: punctuation and symbols before digits before letters, letters by
// their base letter first (e < é < f), then by accent, then (lstrcmpW only)
// lower case before upper case; hyphens and apostrophes only count when the
// strings are otherwise equal ("coop" and "co-op" sort together, "coop" first).
#include <stringapiset.h>
#include <winerror.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/codepage_internal.h"

namespace plat {
namespace {

#include "base/codepages/casemap.inc"

char16_t MapCase(std::span<const CodePair> table, char16_t c) {
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const CodePair& p, char16_t v) { return p.from < v; });
  return it != table.end() && it->from == c ? static_cast<char16_t>(it->to) : c;
}

char16_t ToUpper(char16_t c) {
  return c < 0x80 ? (c >= u'a' && c <= u'z' ? c - 0x20 : c) : MapCase(kToUpper, c);
}

char16_t ToLower(char16_t c) {
  return c < 0x80 ? (c >= u'A' && c <= u'Z' ? c + 0x20 : c) : MapCase(kToLower, c);
}

// Precomposed character -> its base character, for the primary sort weight.
char16_t BaseLetter(char16_t c) {
  static std::once_flag once;
  static std::vector<CodePair> bases;
  std::call_once(once, [] {
    for (const auto& comp : Compositions()) {
      bases.push_back({comp.composed, comp.base});
    }
    std::sort(bases.begin(), bases.end(),
              [](const CodePair& a, const CodePair& b) { return a.from < b.from; });
  });
  for (char16_t prev = 0; prev != c;) {
    prev = c;
    c = MapCase(bases, c);
  }
  return c;
}

struct SortKey {
  std::vector<uint32_t> primary;
  std::u16string secondary;         // folded characters (accents)
  std::u16string tertiary;          // 0 lower or uncased, 1 upper
  std::vector<uint32_t> ignorable;  // position << 16 | character of each hyphen and apostrophe
};

bool IsLetter(char16_t c) {
  if (c < 0x80) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  }
  if (c >= 0x2000 && c <= 0x2BFF) {  // punctuation, symbols, arrows, box drawing
    return false;
  }
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

SortKey MakeKey(const WCHAR* s) {
  SortKey key;
  for (uint32_t pos = 0; s[pos]; ++pos) {
    char16_t c = s[pos];
    if (c == u'-' || c == u'\'') {
      key.ignorable.push_back((pos << 16) | c);
      continue;
    }
    char16_t lower = ToLower(c);
    uint32_t cls = IsLetter(c) ? 3 : (c >= u'0' && c <= u'9') ? 2 : 1;
    char16_t base = cls == 3 ? ToLower(BaseLetter(lower)) : c;
    key.primary.push_back((cls << 16) | base);
    key.secondary.push_back(lower);
    key.tertiary.push_back(lower != c ? 1 : 0);
  }
  return key;
}

template <class A>
int Order(const A& a, const A& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Levels in order: base letters, accents, case (unless ignored), and last the
// hyphens and apostrophes (a string without them first).
int Compare(const WCHAR* a, const WCHAR* b, bool ignoreCase) {
  if (!a || !b) {
    return a ? 1 : (b ? -1 : 0);
  }
  SortKey ka = MakeKey(a), kb = MakeKey(b);
  if (int r = Order(ka.primary, kb.primary)) {
    return r;
  }
  if (int r = Order(ka.secondary, kb.secondary)) {
    return r;
  }
  if (!ignoreCase) {
    if (int r = Order(ka.tertiary, kb.tertiary)) {
      return r;
    }
  }
  return Order(ka.ignorable, kb.ignorable);
}

std::u16string Widen(const CHAR* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  std::u16string out(n > 0 ? n : 1, u'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
  }
  return out;
}

bool IsSingleCharacter(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) >> 16) == 0;
}

}  // namespace
}  // namespace plat

using namespace plat;

extern "C" int WINAPI lstrlenW(LPCWSTR lpString) {
  return static_cast<int>(WideLength(lpString));
}

extern "C" int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString ? static_cast<int>(std::char_traits<char>::length(lpString)) : 0;
}

extern "C" LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) {
    return nullptr;
  }
  std::copy_n(lpString2, WideLength(lpString2) + 1, lpString1);
  return lpString1;
}

extern "C" LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) {
    return nullptr;
  }
  std::copy_n(lpString2, std::char_traits<char>::length(lpString2) + 1, lpString1);
  return lpString1;
}

// Copies at most iMaxLength - 1 characters and always ends the copy with a
// NUL, unless iMaxLength is 0, when nothing is written.
template <class C>
static C* CopyN(C* dst, const C* src, int max) {
  if (!dst || !src) {
    return nullptr;
  }
  C* d = dst;
  for (int left = max; left > 1 && *src; --left) {
    *d++ = *src++;
  }
  if (max > 0) {
    *d = 0;
  }
  return dst;
}

extern "C" LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  return CopyN(lpString1, lpString2, iMaxLength);
}

extern "C" LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  return CopyN(lpString1, lpString2, iMaxLength);
}

extern "C" LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) {
    return nullptr;
  }
  lstrcpyW(lpString1 + WideLength(lpString1), lpString2);
  return lpString1;
}

extern "C" LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) {
    return nullptr;
  }
  lstrcpyA(lpString1 + std::char_traits<char>::length(lpString1), lpString2);
  return lpString1;
}

extern "C" int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return Compare(lpString1, lpString2, false);
}

extern "C" int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return Compare(lpString1, lpString2, true);
}

extern "C" int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) {
    return Compare(lpString1 ? u"" : nullptr, lpString2 ? u"" : nullptr, false);
  }
  return Compare(Widen(lpString1).c_str(), Widen(lpString2).c_str(), false);
}

extern "C" int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) {
    return Compare(lpString1 ? u"" : nullptr, lpString2 ? u"" : nullptr, true);
  }
  return Compare(Widen(lpString1).c_str(), Widen(lpString2).c_str(), true);
}

extern "C" LPWSTR WINAPI CharUpperW(LPWSTR lpsz) {
  if (IsSingleCharacter(lpsz)) {
    return reinterpret_cast<LPWSTR>(
        static_cast<uintptr_t>(ToUpper(static_cast<char16_t>(reinterpret_cast<uintptr_t>(lpsz)))));
  }
  for (WCHAR* p = lpsz; *p; ++p) {
    *p = ToUpper(*p);
  }
  return lpsz;
}

extern "C" LPWSTR WINAPI CharLowerW(LPWSTR lpsz) {
  if (IsSingleCharacter(lpsz)) {
    return reinterpret_cast<LPWSTR>(
        static_cast<uintptr_t>(ToLower(static_cast<char16_t>(reinterpret_cast<uintptr_t>(lpsz)))));
  }
  for (WCHAR* p = lpsz; *p; ++p) {
    *p = ToLower(*p);
  }
  return lpsz;
}

extern "C" DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (!lpsz) {
    return 0;
  }
  for (DWORD i = 0; i < cchLength; ++i) {
    lpsz[i] = ToUpper(lpsz[i]);
  }
  return cchLength;
}

extern "C" DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (!lpsz) {
    return 0;
  }
  for (DWORD i = 0; i < cchLength; ++i) {
    lpsz[i] = ToLower(lpsz[i]);
  }
  return cchLength;
}
