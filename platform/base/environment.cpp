// The process environment: a copy of the host's taken at first use, kept in
// the process. SetEnvironmentVariableW never reaches the host environment, so
// what one test or driver call sets cannot leak into the host or into programs
// the host starts.
#include <errhandlingapi.h>
#include <processenv.h>
#include <stringapiset.h>
#include <winerror.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/environment.h"
#include "base/wstr.h"

extern char** environ;

namespace {

struct Variable {
  plat::wstring name;  // as first set
  plat::wstring value;
};

struct Environment {
  std::mutex mutex;
  std::map<plat::wstring, Variable> byFoldedName;
  std::unordered_set<const WCHAR*> blocks;  // handed out by GetEnvironmentStringsW

  Environment() {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      size_t eq = text.find('=', 1);
      if (eq != std::string_view::npos) {
        Set(plat::FromUtf8(text.substr(0, eq)), plat::FromUtf8(text.substr(eq + 1)));
      }
    }
  }

  void Set(const plat::wstring& name, const plat::wstring& value) {
    auto [it, inserted] = byFoldedName.try_emplace(plat::FoldCase(name), Variable{name, value});
    if (!inserted) {
      it->second.value = value;
    }
  }
};

Environment& Env() {
  static auto* env = new Environment;
  return *env;
}

// A name is not empty and holds no '=' after its first character (the
// platform's hidden "=C:" variables start with one).
bool ValidName(const WCHAR* name) {
  if (!name || !*name) {
    return false;
  }
  plat::wstring_view text(name);
  return text.find(u'=', 1) == plat::wstring_view::npos;
}

}  // namespace

// Returns the length without the NUL when the value fits, else the size the
// buffer needs including the NUL; 0 with ERROR_ENVVAR_NOT_FOUND when unset.
extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  auto& env = Env();
  std::lock_guard lock(env.mutex);
  auto it = env.byFoldedName.find(plat::FoldCase(lpName));
  if (it == env.byFoldedName.end()) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const plat::wstring& value = it->second.value;
  if (!lpBuffer || nSize <= value.size()) {
    return static_cast<DWORD>(value.size() + 1);
  }
  std::copy(value.c_str(), value.c_str() + value.size() + 1, lpBuffer);
  if (value.empty()) {
    SetLastError(ERROR_SUCCESS);  // tells an empty value from a missing one
  }
  return static_cast<DWORD>(value.size());
}

extern "C" BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (!ValidName(lpName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& env = Env();
  std::lock_guard lock(env.mutex);
  if (!lpValue) {
    env.byFoldedName.erase(plat::FoldCase(lpName));  // deleting a missing one succeeds
    return TRUE;
  }
  env.Set(lpName, lpValue);
  return TRUE;
}

// The narrow forms convert through the ANSI code page.
extern "C" DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  int n = MultiByteToWideChar(CP_ACP, 0, lpName, -1, nullptr, 0);
  if (n <= 0) {
    return 0;
  }
  plat::wstring name(n, u'\0');
  MultiByteToWideChar(CP_ACP, 0, lpName, -1, name.data(), n);
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (!size) {
    return 0;
  }
  plat::wstring value(size, u'\0');
  GetEnvironmentVariableW(name.c_str(), value.data(), size);
  int bytes = WideCharToMultiByte(CP_ACP, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return 0;
  }
  if (!lpBuffer || nSize < static_cast<DWORD>(bytes)) {
    return static_cast<DWORD>(bytes);
  }
  WideCharToMultiByte(CP_ACP, 0, value.c_str(), -1, lpBuffer, bytes, nullptr, nullptr);
  if (bytes == 1) {
    SetLastError(ERROR_SUCCESS);
  }
  return static_cast<DWORD>(bytes - 1);
}

extern "C" BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  auto widen = [](LPCSTR text, plat::wstring* out) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    out->assign(n > 0 ? n : 1, u'\0');
    return n > 0 && MultiByteToWideChar(CP_ACP, 0, text, -1, out->data(), n) > 0;
  };
  plat::wstring name, value;
  if (!lpName || !widen(lpName, &name) || (lpValue && !widen(lpValue, &value))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetEnvironmentVariableW(name.c_str(), lpValue ? value.c_str() : nullptr);
}

extern "C" DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc || (!lpDst && nSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  plat::wstring out;
  {
    auto& env = Env();
    std::lock_guard lock(env.mutex);
    plat::wstring_view src(lpSrc);
    for (size_t i = 0; i < src.size();) {
      size_t close = src[i] == u'%' ? src.find(u'%', i + 1) : plat::wstring_view::npos;
      if (close != plat::wstring_view::npos && close > i + 1) {
        auto it = env.byFoldedName.find(plat::FoldCase(src.substr(i + 1, close - i - 1)));
        if (it != env.byFoldedName.end()) {
          out += it->second.value;
          i = close + 1;
          continue;
        }
      }
      // Not a set variable: the '%' stays, and the closing one may open the next.
      out += src[i++];
    }
  }
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (lpDst && nSize >= needed) {
    std::copy(out.c_str(), out.c_str() + needed, lpDst);
  }
  return needed;
}

extern "C" LPWSTR WINAPI GetEnvironmentStringsW(void) {
  auto& env = Env();
  std::lock_guard lock(env.mutex);
  plat::wstring block;
  for (const auto& [folded, variable] : env.byFoldedName) {
    block += variable.name + u"=" + variable.value;
    block += u'\0';
  }
  block += u'\0';
  auto* copy = new WCHAR[block.size()];
  std::copy(block.begin(), block.end(), copy);
  env.blocks.insert(copy);
  return copy;
}

extern "C" BOOL WINAPI FreeEnvironmentStringsW(LPWSTR penv) {
  auto& env = Env();
  std::lock_guard lock(env.mutex);
  if (!env.blocks.erase(penv)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  delete[] penv;
  return TRUE;
}

std::vector<std::string> plat::EnvironmentForChild() {
  auto& env = Env();
  std::lock_guard lock(env.mutex);
  std::vector<std::string> entries;
  for (const auto& [folded, variable] : env.byFoldedName) {
    entries.push_back(plat::ToUtf8(variable.name) + "=" + plat::ToUtf8(variable.value));
  }
  return entries;
}
