// GDI objects: the handle table, stock objects, solid brushes and pens, and
// their selection into device contexts.
#include <errhandlingapi.h>
#include <winerror.h>

#include <map>
#include <mutex>

#include "gdi/gdi_objects.h"

namespace plat::gdi {
namespace {

constexpr uintptr_t kFirstStock = 0x01000000;
constexpr uintptr_t kFirstObject = 0x01100000;
constexpr uintptr_t kStep = 4;
constexpr int kStockCount = NULL_PEN + 1;

struct Table {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<GdiObject>> objects;
  uintptr_t next = kFirstObject;
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

std::shared_ptr<GdiObject> MakeStock(int i) {
  if (i <= NULL_BRUSH) {
    auto b = std::make_shared<BrushObject>();
    static const BYTE greys[] = {255, 192, 128, 64, 0};
    b->null = i == NULL_BRUSH;
    if (!b->null) {
      b->color = RGB(greys[i], greys[i], greys[i]);
    }
    return b;
  }
  auto p = std::make_shared<PenObject>();
  p->null = i == NULL_PEN;
  p->color = i == WHITE_PEN ? RGB(255, 255, 255) : 0;
  return p;
}

}  // namespace

DcObject::~DcObject() = default;

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  uintptr_t token = t.next;
  t.next += kStep;
  t.objects[token] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(token);
}

std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  uintptr_t token = reinterpret_cast<uintptr_t>(handle);
  if (token >= kFirstStock && token < kFirstStock + kStockCount * kStep) {
    static std::shared_ptr<GdiObject>* stock = [] {
      auto* s = new std::shared_ptr<GdiObject>[kStockCount];
      for (int i = 0; i < kStockCount; ++i) {
        s[i] = MakeStock(i);
      }
      return s;
    }();
    return stock[(token - kFirstStock) / kStep];
  }
  auto it = t.objects.find(token);
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveObject(HGDIOBJ handle) {
  Table& t = TheTable();
  std::shared_ptr<GdiObject> doomed;  // destroyed outside the lock
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
      return false;
    }
    doomed = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

bool IsStockObject(HGDIOBJ handle) {
  uintptr_t token = reinterpret_cast<uintptr_t>(handle);
  return token >= kFirstStock && token < kFirstStock + kStockCount * kStep;
}

// Whether any device context has the object selected.
bool IsSelected(HGDIOBJ handle) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  for (auto& [token, object] : t.objects) {
    if (auto* dc = dynamic_cast<DcObject*>(object.get())) {
      if (dc->brush == handle || dc->pen == handle) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace plat::gdi

using namespace plat::gdi;

extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
  if (i < 0 || i >= kStockCount) {
    return nullptr;
  }
  return reinterpret_cast<HGDIOBJ>(kFirstStock + uintptr_t(i) * kStep);
}

extern "C" HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<BrushObject>();
  brush->color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(AddObject(brush));
}

extern "C" HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle != PS_SOLID && iStyle != PS_NULL) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);  // styled pens
    return nullptr;
  }
  if (iStyle == PS_SOLID && cWidth > 1) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);  // wide pens
    return nullptr;
  }
  auto pen = std::make_shared<PenObject>();
  pen->null = iStyle == PS_NULL;
  pen->color = color & 0xFFFFFF;
  return reinterpret_cast<HPEN>(AddObject(pen));
}

extern "C" HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = ObjectAs<DcObject>(hdc);
  auto object = FindObject(h);
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous;
  if (dynamic_cast<BrushObject*>(object.get())) {
    previous = dc->brush;
    dc->brush = h;
  } else if (dynamic_cast<PenObject*>(object.get())) {
    previous = dc->pen;
    dc->pen = h;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return previous;
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  if (IsStockObject(ho)) {
    return TRUE;  // stock objects are never deleted
  }
  auto object = FindObject(ho);
  if (!object || dynamic_cast<DcObject*>(object.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (IsSelected(ho)) {
    SetLastError(ERROR_BUSY);  // still selected into a device context
    return FALSE;
  }
  return RemoveObject(ho) ? TRUE : FALSE;
}
