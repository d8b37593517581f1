// Code page conversions: MultiByteToWideChar and WideCharToMultiByte for the
// machine's code pages (1252, 1250, 1251, 932, the OEM pages 437, 850, 852,
// 860, 863 and 866) and UTF-8. The tables are generated (codepages/gen_tables.py).
#include "base/codepage_internal.h"

#include <stringapiset.h>
#include <winerror.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <vector>

namespace plat {
namespace {

#include "base/codepages/compose.inc"
#include "base/codepages/cp1250.inc"
#include "base/codepages/cp1251.inc"
#include "base/codepages/cp1252.inc"
#include "base/codepages/cp437.inc"
#include "base/codepages/cp850.inc"
#include "base/codepages/cp852.inc"
#include "base/codepages/cp860.inc"
#include "base/codepages/cp863.inc"
#include "base/codepages/cp866.inc"
#include "base/codepages/cp932.inc"

// What a double-byte code page writes for a byte sequence it cannot decode,
// and what every code page writes for a character it cannot encode.
constexpr char16_t kCp932DefaultUnicode = 0x30FB;
// A sequence that fails to decode, and a character with no code, are only counted as invalid; the
// call fails only when the caller's strict flag is set, and otherwise these values go into the
// output.
constexpr char kDefaultByte = '?';

// The glyphs the OEM code pages show for the control bytes 0x00-0x1F and
// 0x7F (MB_USEGLYPHCHARS).
constexpr char16_t kOemGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// 0x7F lies outside the 32-entry table, so its glyph is kept apart; MultiByteToWideChar picks it
// before indexing kOemGlyphs.
constexpr char16_t kOemGlyph7F = 0x2302;

// One row per table-driven code page; CP_UTF8 has no row. oem gates MB_USEGLYPHCHARS, and bestFit
// must be sorted by from because FindPair searches it by bisection.
struct PageTable {
  UINT id;
  bool oem;
  const char16_t* toUnicode;  // single-byte table; 0 at the lead bytes of 932
  std::span<const CodePair> bestFit;
};

// The position of each row is also the index of its encoder in SingleByteEncoder, so rows keep
// their order once encoders are built.
constexpr PageTable kCodePages[] = {
    {1252, false, kCp1252ToUnicode, kCp1252BestFit},
    {1250, false, kCp1250ToUnicode, kCp1250BestFit},
    {1251, false, kCp1251ToUnicode, kCp1251BestFit},
    {437, true, kCp437ToUnicode, kCp437BestFit},
    {850, true, kCp850ToUnicode, kCp850BestFit},
    {852, true, kCp852ToUnicode, kCp852BestFit},
    {860, true, kCp860ToUnicode, kCp860BestFit},
    {863, true, kCp863ToUnicode, kCp863BestFit},
    {866, true, kCp866ToUnicode, kCp866BestFit},
    {932, false, kCp932Single, kCp932BestFit},
};

// Linear scan; nullptr for any id not listed, including CP_UTF8 and CP_ACP, so symbolic ids must
// go through ResolveCodePage first.
const PageTable* FindCodePage(UINT id) {
  for (const auto& page : kCodePages) {
    if (page.id == id) {
      return &page;
    }
  }
  return nullptr;
}

// Binary search that needs the table sorted by from; if several entries share a character,
// lower_bound returns the first one.
const CodePair* FindPair(std::span<const CodePair> table, char16_t c) {
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const CodePair& p, char16_t v) { return p.from < v; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

// Character -> code of a single-byte page, built once from the byte table. The
// tables are one to one, so the first byte of a character is its only one.
std::span<const CodePair> SingleByteEncoder(const PageTable& page) {
  // call_once builds all encoders on the first call from any thread, so later calls only index the
  // array.
  static std::once_flag once;
  static std::array<std::vector<CodePair>, std::size(kCodePages)> encoders;
  std::call_once(once, [] {
    for (size_t i = 0; i < std::size(kCodePages); ++i) {
      auto& table = encoders[i];
      for (int b = 0; b < 256; ++b) {
        // Each page gives exactly 256 pairs, one per byte, keyed by the character that byte
        // decodes to.
        table.push_back({kCodePages[i].toUnicode[b], static_cast<uint16_t>(b)});
      }
      // A stable sort keeps equal characters in byte order, so FindPair returns the lowest byte
      // for a character that several bytes decode to.
      std::stable_sort(table.begin(), table.end(),
                       [](const CodePair& a, const CodePair& b) { return a.from < b.from; });
    }
  });
  // The pointer difference is the row index, so page must be an element of kCodePages;
  // FindCodePage only hands out such pointers.
  return encoders[&page - kCodePages];
}

// 932 uses its own generated table, because double-byte codes cannot come from the 256-entry
// single-byte table.
std::span<const CodePair> Encoder(const PageTable& page) {
  return page.id == 932 ? std::span<const CodePair>(kCp932FromUnicode) : SingleByteEncoder(page);
}

// 0x40 through 0xFC without 0x7F: 188 possible trail bytes.
bool IsTrail932(BYTE b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Maps the two lead ranges onto consecutive rows: 0x81..0x9F gives 0..30 and 0xE0..0xFC gives
// 31..59, so 0xE0 is row 31. -1 means the byte stands alone.
int LeadIndex932(BYTE b) {
  if (b >= 0x81 && b <= 0x9F) {
    return b - 0x81;
  }
  if (b >= 0xE0 && b <= 0xFC) {
    return b - 0xE0 + 31;
  }
  return -1;
}

// Closes the gap at 0x7F: 0x40 gives 0, 0x7E gives 62, 0x80 gives 63 and 0xFC gives 187. Only
// meaningful after IsTrail932 accepted the byte.
int TrailIndex932(BYTE b) {
  return b < 0x7F ? b - 0x40 : b - 0x41;
}

// Bisection on the (base, mark) pair, relying on kCompositions being sorted by base and then mark.
const Composition* FindComposition(char16_t base, char16_t mark) {
  auto it = std::lower_bound(
      std::begin(kCompositions), std::end(kCompositions), std::make_pair(base, mark),
      [](const Composition& c, auto key) { return std::make_pair(c.base, c.mark) < key; });
  return it != std::end(kCompositions) && it->base == base && it->mark == mark ? it : nullptr;
}

// Writes a canonical decomposition (MB_COMPOSITE): base first, marks after.
template <class Out>
void Decompose(char16_t c, Out&& out) {
  if (c < 0xC0) {  // nothing below Latin-1's letters decomposes
    out(c);
    return;
  }
  // Linear scan, then recursion on the base, so a base that is itself composed expands first: the
  // output is the innermost base, then its mark, then the outer mark.
  for (const auto& comp : kCompositions) {
    if (comp.composed == c) {
      Decompose(comp.base, out);
      out(comp.mark);
      return;
    }
  }
  out(c);
}

// Only these combining ranges count as marks for WC_COMPOSITECHECK; any other character following
// a base is encoded on its own.
bool IsNonSpacing(char16_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || c == 0x3099 || c == 0x309A;
}

// Counts or writes output units; remembers when the caller's buffer was too small.
template <class T>
class Sink {
 public:
  // With a null buffer, Put only counts; this is the size query, which CheckArguments allows only
  // with a capacity of 0.
  Sink(T* buffer, int capacity) : buffer_(buffer), capacity_(capacity) {}
  void Put(T v) {
    if (buffer_) {
      // Once full, further units are dropped and count stops growing; callers then return 0
      // instead of a partial count.
      if (count_ >= capacity_) {
        overflow_ = true;
        return;
      }
      buffer_[count_] = v;
    }
    ++count_;
  }
  int count() const { return count_; }
  bool overflow() const { return overflow_; }

 private:
  T* buffer_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

// Decodes one UTF-8 sequence at text[i]; returns its length (the maximal
// valid prefix, at least 1, on a bad sequence) and the character or -1.
size_t DecodeUtf8(const BYTE* text, size_t n, size_t i, int32_t* out) {
  // Requires i < n; the caller's loop guarantees it.
  BYTE b = text[i];
  *out = -1;
  if (b < 0x80) {
    *out = b;
    return 1;
  }
  int need;
  uint32_t c;
  BYTE lo = 0x80, hi = 0xBF;
  // 0xC0, 0xC1 and 0xF5..0xFF fall to the last branch and consume one byte as invalid.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, c = b & 0x0F;
    lo = b == 0xE0 ? 0xA0 : 0x80;
    hi = b == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, c = b & 0x07;
    lo = b == 0xF0 ? 0x90 : 0x80;
    hi = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  size_t len = 1;
  // Only the first continuation byte has narrowed bounds; each later one is reset to 0x80..0xBF.
  for (int k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
    // A short or bad sequence stops at the bytes read so far: for E2 82 41 it returns 2, and 41 is
    // then decoded next as 'A'.
    if (i + len >= n || text[i + len] < lo || text[i + len] > hi) {
      return len;
    }
    // For E2 82 AC: c starts at 2, becomes 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    c = (c << 6) | (text[i + len] & 0x3F);
    ++len;
  }
  *out = static_cast<int32_t>(c);
  return len;
}

// Rejects a null source, a length of 0 or below -1, a negative destination size, a nonzero size
// with no buffer, and a destination equal to the source.
bool CheckArguments(const void* source, int sourceLength, const void* dest, int destLength) {
  if (!source || sourceLength == 0 || sourceLength < -1 || destLength < 0 ||
      (!dest && destLength != 0) || (dest && source == dest)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Resolves CP_ACP and friends; 0 when the code page is not one the machine has.
UINT ResolveCodePage(UINT codePage) {
  // CP_ACP, CP_THREAD_ACP and CP_OEMCP return whatever GetACP or GetOEMCP report, without a table
  // lookup.
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return GetACP();
    case CP_OEMCP:
      return GetOEMCP();
    case CP_UTF8:
      return CP_UTF8;
    default:
      return FindCodePage(codePage) ? codePage : 0;
  }
}

}  // namespace

std::span<const Composition> Compositions() {
  return kCompositions;
}

// Unlike ResolveCodePage, this accepts no symbolic id apart from CP_UTF8.
bool IsKnownCodePage(UINT codePage) {
  return codePage == CP_UTF8 || FindCodePage(codePage) != nullptr;
}

}  // namespace plat

using namespace plat;

extern "C" BOOL WINAPI IsValidCodePage(UINT CodePage) {
  return IsKnownCodePage(CodePage) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  UINT cp = ResolveCodePage(CodePage);
  if (!cp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only 932 has lead bytes; UTF-8 and the single-byte pages return FALSE without setting an
  // error.
  return cp == 932 && LeadIndex932(TestChar) >= 0;
}

extern "C" BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) {
  return IsDBCSLeadByteEx(CP_ACP, TestChar);
}

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage,
                                          DWORD dwFlags,
                                          LPCSTR lpMultiByteStr,
                                          int cbMultiByte,
                                          LPWSTR lpWideCharStr,
                                          int cchWideChar) {
  if (!CheckArguments(lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar)) {
    return 0;
  }
  UINT cp = ResolveCodePage(CodePage);
  if (!cp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 accepts only MB_ERR_INVALID_CHARS. MB_PRECOMPOSED changes nothing, since output is left
  // composed unless MB_COMPOSITE is given, but combining the two flags is an error.
  const DWORD allowed =
      cp == CP_UTF8 ? MB_ERR_INVALID_CHARS
                    : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const auto* text = reinterpret_cast<const BYTE*>(lpMultiByteStr);
  // -1: the text runs to its NUL, which is converted and counted too.
  size_t n = cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                               : static_cast<size_t>(cbMultiByte);
  const bool strict = dwFlags & MB_ERR_INVALID_CHARS;
  Sink<WCHAR> out(lpWideCharStr, cchWideChar);
  // Used for table characters only; OEM glyphs go to out.Put directly and are never decomposed.
  auto put = [&](char16_t c) {
    if (dwFlags & MB_COMPOSITE) {
      Decompose(c, [&](char16_t d) { out.Put(d); });
    } else {
      out.Put(c);
    }
  };
  bool invalid = false;

  if (cp == CP_UTF8) {
    for (size_t i = 0; i < n;) {
      int32_t c;
      i += DecodeUtf8(text, n, i, &c);
      if (c < 0) {
        invalid = true;
        c = 0xFFFD;
      }
      // For U+1F600, c - 0x10000 = 0xF600, giving the units 0xD83D and 0xDE00.
      if (c >= 0x10000) {
        out.Put(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)));
        out.Put(static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        out.Put(static_cast<WCHAR>(c));
      }
    }
  } else {
    // cp is here either a resolved system page or one that FindCodePage already accepted.
    const PageTable& page = *FindCodePage(cp);
    for (size_t i = 0; i < n; ++i) {
      BYTE b = text[i];
      int lead = page.id == 932 ? LeadIndex932(b) : -1;
      if (lead >= 0) {
        // A lead byte needs a trail byte; an unmapped pair is consumed whole,
        // a lead byte without a trail alone.
        char16_t c = 0;
        // If the next byte is not a trail byte, the lead is consumed alone and that byte is
        // decoded on its next turn; a valid but unmapped pair has already been consumed by ++i.
        if (i + 1 < n && IsTrail932(text[i + 1])) {
          // Row lead times kCp932TrailCount, plus the trail index; a 0 entry means no mapping.
          c = kCp932Double[lead * kCp932TrailCount + TrailIndex932(text[++i])];
        }
        if (!c) {
          invalid = true;
          c = kCp932DefaultUnicode;
        }
        put(c);
      } else if ((dwFlags & MB_USEGLYPHCHARS) && page.oem && (b < 0x20 || b == 0x7F) && b) {
        out.Put(b == 0x7F ? kOemGlyph7F : kOemGlyphs[b]);
      } else {
        put(page.toUnicode[b]);
      }
    }
  }
  // Checked before overflow, so strict mode reports the invalid sequence even when the buffer was
  // also too small.
  if (invalid && strict) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.overflow()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With a length of -1 the count includes the terminating NUL.
  return out.count();
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage,
                                          DWORD dwFlags,
                                          LPCWSTR lpWideCharStr,
                                          int cchWideChar,
                                          LPSTR lpMultiByteStr,
                                          int cbMultiByte,
                                          LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar) {
  if (!CheckArguments(lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte)) {
    return 0;
  }
  UINT cp = ResolveCodePage(CodePage);
  if (!cp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cp == CP_UTF8) {
    if (dwFlags & ~WC_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // For UTF-8 the default-character arguments must both be null.
    if (lpDefaultChar || lpUsedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else if (dwFlags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                         WC_NO_BEST_FIT_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t n = cchWideChar == -1 ? WideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const WCHAR* text = lpWideCharStr;
  Sink<CHAR> out(lpMultiByteStr, cbMultiByte);
  // Codes above 0xFF are double-byte and are written lead first: 0x8140 becomes 0x81 then 0x40.
  auto putCode = [&](uint16_t code) {
    if (code > 0xFF) {
      out.Put(static_cast<CHAR>(code >> 8));
    }
    out.Put(static_cast<CHAR>(code & 0xFF));
  };

  if (cp == CP_UTF8) {
    bool invalid = false;
    for (size_t i = 0; i < n; ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below
        // as F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        invalid = true;
        c = 0xFFFD;
      }
      if (c < 0x80) {
        out.Put(static_cast<CHAR>(c));
      } else if (c < 0x800) {
        out.Put(static_cast<CHAR>(0xC0 | (c >> 6)));
        out.Put(static_cast<CHAR>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        out.Put(static_cast<CHAR>(0xE0 | (c >> 12)));
        out.Put(static_cast<CHAR>(0x80 | ((c >> 6) & 0x3F)));
        out.Put(static_cast<CHAR>(0x80 | (c & 0x3F)));
      } else {
        out.Put(static_cast<CHAR>(0xF0 | (c >> 18)));
        out.Put(static_cast<CHAR>(0x80 | ((c >> 12) & 0x3F)));
        out.Put(static_cast<CHAR>(0x80 | ((c >> 6) & 0x3F)));
        out.Put(static_cast<CHAR>(0x80 | (c & 0x3F)));
      }
    }
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    const PageTable& page = *FindCodePage(cp);
    const auto encoder = Encoder(page);
    // The default character: the caller's (one character of the code page,
    // two bytes for a double-byte character) or '?'.
    uint16_t defaultCode = static_cast<BYTE>(kDefaultByte);
    // Only the first character counts: in 932 a lead and trail pair becomes one two-byte code,
    // otherwise only the first byte is used. A string beginning with NUL keeps '?'.
    if (lpDefaultChar && lpDefaultChar[0]) {
      auto d0 = static_cast<BYTE>(lpDefaultChar[0]), d1 = static_cast<BYTE>(lpDefaultChar[1]);
      defaultCode = page.id == 932 && LeadIndex932(d0) >= 0 && IsTrail932(d1) ? (d0 << 8) | d1 : d0;
    }
    bool usedDefault = false;
    auto putDefault = [&] {
      usedDefault = true;
      putCode(defaultCode);
    };
    // Exact table first, then the best-fit table unless WC_NO_BEST_FIT_CHARS forbids it.
    auto encode = [&](char16_t c, uint16_t* code) {
      const CodePair* p = FindPair(encoder, c);
      if (!p && !(dwFlags & WC_NO_BEST_FIT_CHARS)) {
        p = FindPair(page.bestFit, c);
      }
      return p && (*code = p->to, true);
    };
    for (size_t i = 0; i < n; ++i) {
      char16_t c = text[i];
      uint16_t code;
      // Reached only when the next unit is a nonspacing mark; if no flag below applies, the base
      // is encoded alone and the mark in the next turn.
      if ((dwFlags & WC_COMPOSITECHECK) && i + 1 < n && IsNonSpacing(text[i + 1])) {
        const Composition* comp = FindComposition(c, text[i + 1]);
        // One code for both units, when the precomposed form exists in this page.
        if (comp && encode(comp->composed, &code)) {
          putCode(code);
          ++i;
          continue;
        }
        // WC_DEFAULTCHAR replaces the whole base and mark pair with a single default character.
        if (dwFlags & WC_DEFAULTCHAR) {
          putDefault();
          ++i;
          continue;
        }
        // WC_DISCARDNS drops the mark and encodes the base alone.
        if (dwFlags & WC_DISCARDNS) {
          encode(c, &code) ? putCode(code) : putDefault();
          ++i;
          continue;
        }
      }
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        ++i;  // a character outside the BMP has no code: one default character
        putDefault();
      } else if (encode(c, &code)) {
        putCode(code);
      } else {
        putDefault();
      }
    }
    // Written only on this path, because the UTF-8 path has already rejected a non-null pointer.
    if (lpUsedDefaultChar) {
      *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    }
  }
  // Both directions fail on overflow only after the full conversion, so the error code is set once
  // at the end.
  if (out.overflow()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return out.count();
}
