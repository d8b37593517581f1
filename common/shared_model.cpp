/*
 * Keeps one loaded driver model per process, keyed by the data file path it came from, with a use
 * count, all guarded by one critical section. AcquireModelForDataFile hands back the cached model
 * for a matching path, or else loads a new one. The new model replaces the cache only when no
 * caller holds the cached one. ReleaseModel lowers the count for the cached model and deletes any
 * other model, and DropSharedModel frees the cache whatever its count. LockSharedModels takes the
 * same lock for outside work.
 */
#include "common/shared_model.h"

#include <winspool.h>

#include <vector>

namespace model {

namespace {

// The critical section exists from library load to unload: a static object's
// constructor and destructor run exactly then.
struct SharedModelState {
  CRITICAL_SECTION lock;
  BinaryModel* model = nullptr;
  std::basic_string<WCHAR> dataFile;
  LONG useCount = 0;
  SharedModelState() { InitializeCriticalSection(&lock); }
  ~SharedModelState() {
    delete model;
    DeleteCriticalSection(&lock);
  }
};

SharedModelState& State() {
  // The state is a function-local static, built on the first call from any of the functions here.
  static SharedModelState state;
  return state;
}

class Locked {
 public:
  explicit Locked(SharedModelState& s) : s_(s) { EnterCriticalSection(&s_.lock); }
  ~Locked() { LeaveCriticalSection(&s_.lock); }

 private:
  SharedModelState& s_;
};

// Only ASCII letters are folded, to upper case, so "c:\X" equals "C:\x"; other characters compare
// exactly.
bool SamePathNoCase(std::basic_string_view<WCHAR> a, std::basic_string_view<WCHAR> b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i] >= TEXT('a') && a[i] <= TEXT('z') ? static_cast<WCHAR>(a[i] - 32) : a[i];
    WCHAR y = b[i] >= TEXT('a') && b[i] <= TEXT('z') ? static_cast<WCHAR>(b[i] - 32) : b[i];
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace

LockSharedModels::LockSharedModels() {
  EnterCriticalSection(&State().lock);
}

LockSharedModels::~LockSharedModels() {
  LeaveCriticalSection(&State().lock);
}

BinaryModel* AcquireModelForDataFile(LPCWSTR dataFile, bool shareable) {
  if (dataFile == nullptr) {
    return nullptr;
  }
  SharedModelState& s = State();
  Locked hold(s);
  // The model stays cached after its count drops to zero, so a later shareable call for the same
  // path reuses it and raises the count from 0 to 1.
  if (shareable && s.model != nullptr && SamePathNoCase(s.dataFile, dataFile)) {
    ++s.useCount;
    return s.model;
  }
  // Loading runs inside the lock, so that two threads of this process never
  // build the cache file at the same time.
  std::unique_ptr<BinaryModel> loaded = LoadModel(dataFile, ModelLoader::kConfig);
  if (!loaded) {
    return nullptr;
  }
  BinaryModel* m = loaded.release();
  // A model loaded while others hold the cache is returned unshared. ReleaseModel then deletes it
  // because it is not s.model. A non-shareable load made while the count is zero still becomes the
  // cached model, with count 1.
  if (s.useCount == 0) {
    delete s.model;
    s.model = m;
    s.dataFile = dataFile;
    s.useCount = 1;
  }
  return m;
}

BinaryModel* AcquireModel(HANDLE printer, bool shareable) {
  DWORD needed = 0;
  // This call only asks for the size: with no buffer it fails and reports the bytes needed, which
  // must hold a DRIVER_INFO_2W and stay within 64 KiB.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_2W) || needed > 64 * 1024) {
    return nullptr;
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
    return nullptr;
  }
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  return AcquireModelForDataFile(info->pDataFile, shareable);
}

void ReleaseModel(BinaryModel* model) {
  if (model == nullptr) {
    return;
  }
  SharedModelState& s = State();
  Locked hold(s);
  if (model == s.model) {
    // Extra releases leave the count at zero rather than below it.
    if (s.useCount > 0) {
      --s.useCount;
    }
  } else {
    delete model;
  }
}

void DropSharedModel() {
  SharedModelState& s = State();
  Locked hold(s);
  // The cached model is freed even when its use count is not zero.
  delete s.model;
  s.model = nullptr;
  s.dataFile.clear();
  s.useCount = 0;
}

}  // namespace model
