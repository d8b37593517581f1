// The machine's locale: the locale queries and the ANSI and OEM code pages
// that follow it.
#include "base/locale.h"

#include <errhandlingapi.h>
#include <stringapiset.h>
#include <winerror.h>
#include <winnls.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/wstr.h"

namespace plat {
namespace {

// One row of the machine's locale table. GetLocaleInfoW reads every answer from these fields, and
// GetACP and GetOEMCP read only the two code pages.
struct LocaleInfo {
  const char* tag;  // language-COUNTRY
  LANGID language;
  int countryCode;  // LOCALE_ICOUNTRY: the international dialling code
  int measure;      // LOCALE_IMEASURE: 0 metric, 1 U.S.
  const char* englishLanguage;
  const char* englishCountry;
  const char* nativeLanguage;  // UTF-8
  const char* iso639;
  const char* iso3166;
  // Returned by GetACP and LOCALE_IDEFAULTANSICODEPAGE. GetLocaleInfoA also converts text through
  // it.
  UINT ansiCodePage;
  UINT oemCodePage;
};

// The first locale of each language is its default one.
constexpr LocaleInfo kLocales[] = {
    {"en-US", 0x0409, 1, 1, "English", "United States", "English", "en", "US", 1252, 437},
    {"en-GB", 0x0809, 44, 0, "English", "United Kingdom", "English", "en", "GB", 1252, 850},
    {"en-CA", 0x1009, 2, 0, "English", "Canada", "English", "en", "CA", 1252, 850},
    {"de-DE", 0x0407, 49, 0, "German", "Germany", "Deutsch", "de", "DE", 1252, 850},
    {"de-AT", 0x0C07, 43, 0, "German", "Austria", "Deutsch", "de", "AT", 1252, 850},
    {"de-CH", 0x0807, 41, 0, "German", "Switzerland", "Deutsch", "de", "CH", 1252, 850},
    {"fr-FR", 0x040C, 33, 0, "French", "France",
     "fran\xC3\xA7"
     "ais",
     "fr", "FR", 1252, 850},
    {"fr-CA", 0x0C0C, 2, 0, "French", "Canada",
     "fran\xC3\xA7"
     "ais",
     "fr", "CA", 1252, 863},
    {"es-ES", 0x0C0A, 34, 0, "Spanish", "Spain", "espa\xC3\xB1ol", "es", "ES", 1252, 850},
    {"es-MX", 0x080A, 52, 0, "Spanish", "Mexico", "espa\xC3\xB1ol", "es", "MX", 1252, 850},
    {"it-IT", 0x0410, 39, 0, "Italian", "Italy", "italiano", "it", "IT", 1252, 850},
    {"nl-NL", 0x0413, 31, 0, "Dutch", "Netherlands", "Nederlands", "nl", "NL", 1252, 850},
    {"pt-BR", 0x0416, 55, 0, "Portuguese", "Brazil", "portugu\xC3\xAAs", "pt", "BR", 1252, 850},
    {"pt-PT", 0x0816, 351, 0, "Portuguese", "Portugal", "portugu\xC3\xAAs", "pt", "PT", 1252, 860},
    {"sv-SE", 0x041D, 46, 0, "Swedish", "Sweden", "svenska", "sv", "SE", 1252, 850},
    {"da-DK", 0x0406, 45, 0, "Danish", "Denmark", "dansk", "da", "DK", 1252, 850},
    {"nb-NO", 0x0414, 47, 0, "Norwegian", "Norway", "norsk", "nb", "NO", 1252, 850},
    {"fi-FI", 0x040B, 358, 0, "Finnish", "Finland", "suomi", "fi", "FI", 1252, 850},
    {"pl-PL", 0x0415, 48, 0, "Polish", "Poland", "polski", "pl", "PL", 1250, 852},
    {"cs-CZ", 0x0405, 420, 0, "Czech", "Czech Republic",
     "\xC4\x8D"
     "e\xC5\xA1tina",
     "cs", "CZ", 1250, 852},
    {"sk-SK", 0x041B, 421, 0, "Slovak", "Slovakia", "sloven\xC4\x8Dina", "sk", "SK", 1250, 852},
    {"hu-HU", 0x040E, 36, 0, "Hungarian", "Hungary", "magyar", "hu", "HU", 1250, 852},
    {"ru-RU", 0x0419, 7, 0, "Russian", "Russia",
     "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "ru", "RU", 1251, 866},
    {"uk-UA", 0x0422, 380, 0, "Ukrainian", "Ukraine",
     "\xD1\x83\xD0\xBA\xD1\x80\xD0\xB0\xD1\x97\xD0\xBD\xD1\x81\xD1\x8C\xD0\xBA\xD0\xB0", "uk", "UA",
     1251, 866},
    {"ja-JP", 0x0411, 81, 0, "Japanese", "Japan", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "ja",
     "JP", 932, 932},
};
// Answers LCIDs naming LANG_INVARIANT. It is never chosen as the machine locale, and
// LOCALE_SLANGUAGE gives only its language, without a country.
constexpr LocaleInfo kInvariant = {
    "",   0x007F, 1,    0,  "Invariant Language", "Invariant Country", "Invariant Language",
    "iv", "IV",   1252, 437};
// en-US. Used when no host variable is set, or when the first one that is set names no known
// locale.
constexpr const LocaleInfo& kFallback = kLocales[0];

// 0 means no override. A stored value has already passed ByLanguage, and a neutral one such as
// 0x0011 is kept as given and resolved again on each read (to ja-JP, 0x0411).
std::atomic<LANGID> machineOverride{0};

// Looks for an exact LANGID match first. Only if there is none and the sublanguage is neutral does
// it fall back to the first row of that primary language.
const LocaleInfo* ByLanguage(LANGID language) {
  for (const auto& info : kLocales) {
    if (info.language == language) {
      return &info;
    }
  }
  // A neutral LANGID equals its primary language. So 0x0011 compares equal to
  // PRIMARYLANGID(0x0411) and picks ja-JP.
  if (SUBLANGID(language) == SUBLANG_NEUTRAL) {
    for (const auto& info : kLocales) {
      if (PRIMARYLANGID(info.language) == language) {
        return &info;
      }
    }
  }
  return nullptr;
}

// "de_DE.UTF-8@euro", "de-DE", "de" -> the locale; null when unknown.
const LocaleInfo* ByName(std::string_view name) {
  // find_first_of yields npos when there is no '.' or '@', and substr(0, npos) keeps the whole
  // name. "de_DE.UTF-8@euro" becomes "de_DE".
  name = name.substr(0, name.find_first_of(".@"));
  std::string lang(name.substr(0, name.find_first_of("_-")));
  std::string country;
  // True only when a '_' or '-' was found; the +1 skips it. "de_DE" gives country "DE", "fr" gives
  // an empty country, and "de_" also gives an empty one.
  if (lang.size() < name.size()) {
    country = name.substr(lang.size() + 1);
  }
  for (auto& c : lang) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (auto& c : country) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Both Norwegian codes map to the single Norwegian row, nb-NO.
  if (lang == "no" || lang == "nn") {
    lang = "nb";
  }
  // When the country has no row, the language's first row is used: "de_LU" gives de-DE and "fr"
  // gives fr-FR. An unknown language such as "c" or "xx" gives null.
  const LocaleInfo* first = nullptr;
  for (const auto& info : kLocales) {
    if (lang == info.iso639) {
      if (country == info.iso3166) {
        return &info;
      }
      if (!first) {
        first = &info;
      }
    }
  }
  return first;
}

// Treats an empty variable as unset, so LC_ALL="" passes the choice on to LC_MESSAGES.
const char* HostSetting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Resolves again on every call, so later changes to the environment or the override take effect
// right away. It always returns a real row, never null.
const LocaleInfo& MachineLocale() {
  if (LANGID chosen = machineOverride.load()) {
    if (const LocaleInfo* info = ByLanguage(chosen)) {
      return *info;
    }
  }
  // The first non-empty variable decides, even when it is unknown. LC_ALL=xx with LANG=de_DE
  // yields en-US, not German.
  for (const char* name : {"XL_LOCALE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = HostSetting(name)) {
      const LocaleInfo* info = ByName(value);
      return info ? *info : kFallback;
    }
  }
  return kFallback;
}

// The locale an LCID names; null (ERROR_INVALID_PARAMETER) for one the machine lacks.
const LocaleInfo* ByLcid(LCID locale) {
  // The upper bits hold the sort order, so 0x10407 (German, sort 1) is refused.
  if (locale >> 16) {  // a sort order other than the default
    return nullptr;
  }
  LANGID language = LANGIDFROMLCID(locale);
  // The user default (0x0400), the system default (0x0800) and fully neutral (0x0000) all mean the
  // machine's current locale.
  if (language == LANG_USER_DEFAULT || language == LANG_SYSTEM_DEFAULT ||
      language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) {
    return &MachineLocale();
  }
  if (language == MAKELANGID(LANG_INVARIANT, SUBLANG_NEUTRAL)) {
    return &kInvariant;
  }
  return ByLanguage(language);
}

}  // namespace

// Checks first, so a refused language leaves the override unchanged. Passing 0 skips the check and
// clears the override.
bool SetMachineLocale(LANGID language) {
  if (language && !ByLanguage(language)) {
    return false;
  }
  machineOverride.store(language);
  return true;
}

}  // namespace plat

using namespace plat;

extern "C" UINT WINAPI GetACP(void) {
  return MachineLocale().ansiCodePage;
}

extern "C" UINT WINAPI GetOEMCP(void) {
  return MachineLocale().oemCodePage;
}

extern "C" LANGID WINAPI GetUserDefaultLangID(void) {
  return MachineLocale().language;
}

extern "C" LANGID WINAPI GetSystemDefaultLangID(void) {
  return MachineLocale().language;
}

extern "C" LCID WINAPI GetUserDefaultLCID(void) {
  return MAKELCID(MachineLocale().language, SORT_DEFAULT);
}

extern "C" LCID WINAPI GetSystemDefaultLCID(void) {
  return MAKELCID(MachineLocale().language, SORT_DEFAULT);
}

// No per-thread locale is kept; every thread reports the user default.
extern "C" LCID WINAPI GetThreadLocale(void) {
  return GetUserDefaultLCID();
}

extern "C" int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  if (cchData < 0 || (!lpLCData && cchData != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LocaleInfo* info = ByLcid(Locale);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With this flag the answer is a DWORD written into the buffer instead of text. Only types that
  // set number can honour it.
  const bool asNumber = LCType & LOCALE_RETURN_NUMBER;
  std::string text;  // UTF-8
  long number = -1;  // numeric types
  // The modifier flags are masked off so they do not change which field is chosen.
  // LOCALE_NOUSEROVERRIDE therefore has no effect here.
  switch (LCType & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER)) {
    case LOCALE_ILANGUAGE: {
      char hex[8];
      // Four lowercase hex digits, as the platform spells the LANGID: 0x0C0A becomes "0c0a".
      std::snprintf(hex, sizeof hex, "%04x", info->language);
      text = hex;
      number = info->language;
      break;
    }
    case LOCALE_SLANGUAGE:
      // "German (Germany)" for de-DE. The invariant row gives only "Invariant Language".
      text = info == &kInvariant
                 ? std::string(info->englishLanguage)
                 : std::string(info->englishLanguage) + " (" + info->englishCountry + ")";
      break;
    case LOCALE_SENGLANGUAGE:
      text = info->englishLanguage;
      break;
    case LOCALE_SNATIVELANGNAME:
      text = info->nativeLanguage;
      break;
    // Numeric-only types leave text empty; it is filled in from number further down.
    case LOCALE_ICOUNTRY:
      number = info->countryCode;
      break;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY:
      text = info->englishCountry;
      break;
    case LOCALE_IDEFAULTCODEPAGE:
      number = info->oemCodePage;
      break;
    case LOCALE_IDEFAULTANSICODEPAGE:
      number = info->ansiCodePage;
      break;
    case LOCALE_IMEASURE:
      number = info->measure;
      break;
    case LOCALE_SISO639LANGNAME:
      text = info->iso639;
      break;
    case LOCALE_SISO3166CTRYNAME:
      text = info->iso3166;
      break;
    default:
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
  }
  if (asNumber) {
    // The value as a DWORD in the caller's buffer, two WCHARs long.
    if (number < 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // A size query reports 2 WCHARs, the room one DWORD takes.
    if (cchData == 0) {
      return 2;
    }
    if (cchData < 2) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Written with memcpy because the WCHAR buffer need not be aligned for a DWORD.
    DWORD value = static_cast<DWORD>(number);
    std::memcpy(lpLCData, &value, sizeof value);
    return 2;
  }
  // Numeric types as text: ICOUNTRY 420 becomes "420", so 4 WCHARs are needed with the NUL.
  if (text.empty()) {
    text = std::to_string(number);
  }
  wstring value = FromUtf8(text);
  // The returned count includes the terminating NUL, both for a size query and after a copy.
  int needed = static_cast<int>(value.size()) + 1;
  if (cchData == 0) {
    return needed;
  }
  if (cchData < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies up to c_str()+needed, which takes the NUL along.
  std::copy(value.c_str(), value.c_str() + needed, lpLCData);
  return needed;
}

extern "C" int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  if (cchData < 0 || (!lpLCData && cchData != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A DWORD answer is passed through as raw bytes with no code-page conversion; the ANSI result
  // counts 4 bytes.
  if (LCType & LOCALE_RETURN_NUMBER) {
    DWORD value = 0;
    // A nonzero cchData is treated as 2 WCHARs, so the wide call writes into the local DWORD and
    // never into the caller's buffer.
    int n = GetLocaleInfoW(Locale, LCType, reinterpret_cast<LPWSTR>(&value), cchData ? 2 : 0);
    if (n && cchData) {
      if (cchData < static_cast<int>(sizeof value)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(lpLCData, &value, sizeof value);
    }
    // Reports sizeof(DWORD) bytes on success, for a size query as well as a real read.
    return n ? static_cast<int>(sizeof value) : 0;
  }
  // Every text answer in the table fits in 128 WCHARs. Validation and error codes come from the
  // wide call.
  WCHAR wide[128];
  if (!GetLocaleInfoW(Locale, LCType, wide, 128)) {
    return 0;
  }
  // Text comes in the locale's own ANSI code page unless the caller asks for the machine's.
  DWORD codePage = CP_ACP;
  // If this query fails, codePage keeps CP_ACP. Japanese text thus comes out in 932 by default, or
  // as '?' characters under an en-US machine's 1252.
  if (!(LCType & LOCALE_USE_CP_ACP)) {
    GetLocaleInfoW(Locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<LPWSTR>(&codePage), 2);
  }
  // Passing -1 counts the NUL in the size: "420" needs 4 bytes. A result of 0 is a failed
  // conversion and is returned as is.
  int needed = WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (cchData == 0 || needed == 0) {
    return needed;
  }
  if (cchData < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Converts again into the caller's buffer, which now holds at least needed bytes.
  return WideCharToMultiByte(codePage, 0, wide, -1, lpLCData, cchData, nullptr, nullptr);
}
