// The file side of the model: reading a description, reading and writing its
// binary cache. Files are reached only through the platform's file functions.
#include <windows.h>

#include <limits>
#include <vector>

#include "common/binary_model.h"
#include "common/model_description.h"

namespace model {

namespace {

// Largest description or cache we read; real ones are a few tens of KB.
constexpr LONGLONG kMaxModelFileSize = 16 * 1024 * 1024;

struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
};

bool ReadWholeFile(LPCWSTR path, std::vector<uint8_t>* out) {
  FileHandle f;
  f.h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) {
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.h, &size) || size.QuadPart < 0 || size.QuadPart > kMaxModelFileSize) {
    return false;
  }
  try {
    out->resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < out->size()) {
    DWORD got = 0;
    if (!ReadFile(f.h, out->data() + done, static_cast<DWORD>(out->size() - done), &got, nullptr)) {
      return false;
    }
    if (got == 0) {
      out->resize(done);  // the file shrank while we read it
      break;
    }
    done += got;
  }
  return true;
}

std::basic_string<WCHAR> FolderOf(const std::basic_string<WCHAR>& path) {
  size_t sep = path.find_last_of(TEXT('\\'));
  return sep == std::basic_string<WCHAR>::npos ? std::basic_string<WCHAR>(TEXT("."))
                                               : path.substr(0, sep);
}

// Writes the cache next to the description: into a fresh temporary file of
// the same folder first, then moved over the old cache in one step, so that a
// reader in another process sees the old cache or the new one, never half of
// one.
bool WriteCacheFile(const std::basic_string<WCHAR>& cachePath, std::span<const uint8_t> block) {
  WCHAR temp[MAX_PATH + 16] = {};
  std::basic_string<WCHAR> folder = FolderOf(cachePath);
  if (folder.size() >= MAX_PATH - 14 ||
      GetTempFileNameW(folder.c_str(), TEXT("bdd"), 0, temp) == 0) {
    return false;
  }
  bool ok = false;
  {
    FileHandle f;
    f.h =
        CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ok = WriteFile(f.h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) &&
           written == block.size() && FlushFileBuffers(f.h);
    }
  }
  if (ok) {
    ok = MoveFileExW(temp, cachePath.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  if (!ok) {
    DeleteFileW(temp);
  }
  return ok;
}

}  // namespace

std::unique_ptr<ModelDescription> ParseModelDescription(LPCWSTR path) {
  if (path == nullptr) {
    return nullptr;
  }
  std::vector<uint8_t> text;
  if (!ReadWholeFile(path, &text)) {
    return nullptr;
  }
  return ParseModelDescriptionText(text, std::basic_string_view<WCHAR>(path));
}

std::unique_ptr<BinaryModel> LoadModel(LPCWSTR descriptionPath, ModelLoader loader) {
  if (descriptionPath == nullptr) {
    return nullptr;
  }
  std::basic_string<WCHAR> path(descriptionPath);
  std::basic_string<WCHAR> cachePath = ModelCachePath(path);

  // xlrender trusts any cache that matches size, format and name; xlconfig
  // also compares the description's file version with the cache's.
  std::vector<uint8_t> cache;
  bool haveCache = ReadWholeFile(cachePath.c_str(), &cache);
  if (haveCache && loader == ModelLoader::kRender) {
    if (auto m = ModelFromCache(std::move(cache), path, loader, std::nullopt)) {
      return m;
    }
  }
  std::vector<uint8_t> description;
  bool haveDescription = ReadWholeFile(descriptionPath, &description);
  if (haveCache && haveDescription && loader == ModelLoader::kConfig) {
    if (auto m = ModelFromCache(std::move(cache), path, loader, QuickFileVersion(description))) {
      return m;
    }
  }
  if (!haveDescription) {
    return nullptr;
  }
  auto parsed = ParseModelDescriptionText(description, path);
  if (!parsed) {
    return nullptr;
  }
  // An empty, cut-off or foreign description parses (every statement it
  // cannot read is dropped) but leaves nothing to print with: refused, and no
  // cache is written for it.
  if (!MissingRequiredKeywords(*parsed).empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto m = BuildBinaryModel(*parsed);
  parsed.reset();
  if (m && loader == ModelLoader::kConfig) {
    (void)WriteCacheFile(cachePath,
                         m->Bytes());  // a cache that cannot be written is rebuilt next time
  }
  return m;
}

}  // namespace model
