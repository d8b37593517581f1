// The Common Property Sheet UI: a tree of page groups and pages. A group is
// a caller's PFNPROPSHEETUI function; it adds pages and further groups
// through the callback it is given (pfnComPropSheet) when called with
// PROPSHEETUI_REASON_INIT. The pages of the tree, in order, become one
// property sheet; when a page reports a result (CPSFUNC_SET_RESULT) the group
// above it is called with PROPSHEETUI_REASON_SET_RESULT, and so on up; when
// the sheet closes every group is called with PROPSHEETUI_REASON_DESTROY,
// the innermost first.
#include <compstui.h>
#include <errhandlingapi.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "ui/ui_internal.h"

namespace plat::ui {

// Shows a property sheet of the given pages, opening at index start. The caller reads a negative
// return as failure and a positive one as OK. It reads restart and reboot as the outcome to
// report.
INT_PTR RunSheet(const PROPSHEETHEADERW* header,
                 std::vector<HPROPSHEETPAGE> pages,
                 int start,
                 bool* restart,
                 bool* reboot);

namespace {

// One entry of the page tree. A group owns its pfn and info, a page owns its page handle, and
// either may have children. The depth-first order of the tree is the order of the sheet's pages.
struct Node {
  // The value given to callers as hComPropSheet or as a page handle. It is the key of this node in
  // Session::nodes.
  HANDLE handle = nullptr;
  Node* parent = nullptr;
  // Owns the subtrees. Erasing an entry frees the whole subtree, so its handles must first be
  // dropped from Session::nodes (see Forget).
  std::vector<std::unique_ptr<Node>> children;
  // A group:
  PFNPROPSHEETUI pfn = nullptr;
  // Passed to pfn on every call. CallGroup rewrites Reason before each call, and DeliverResult
  // reads Result after a SET_RESULT call.
  PROPSHEETUI_INFO info{};
  // Set before the INIT call and cleared after DESTROY, so a group gets DESTROY at most once, even
  // when its INIT failed.
  bool initialised = false;
  // A page:
  HPROPSHEETPAGE page = nullptr;
  // The root has no pfn but still counts as a group, so Callback accepts the root's handle and
  // nodes can be placed under it.
  bool IsGroup() const { return pfn != nullptr || parent == nullptr; }
};

// The state of one CommonPropertySheetUIW call: the tree, a map from every live handle (root
// included) to its node, and what the sheet needs.
struct Session {
  std::unique_ptr<Node> root;
  std::unordered_map<HANDLE, Node*> nodes;
  // Each NewNode takes the next value, so handles are distinct within a session and a removed
  // node's handle is never handed out again.
  uintptr_t next = 0x5C0001;
  // Set by CPSFUNC_SET_HSTARTPAGE. When it names no page in the final list, the sheet opens on its
  // first page.
  HANDLE start = nullptr;
  // Set just before the sheet runs. From then on pages can no longer be added or deleted, and
  // Destroy leaves page handles to the sheet.
  bool sheetShown = false;
};

// Each thread has its own session. CommonPropertySheetUIW saves and restores this pointer, so a
// nested call gets a fresh session and the outer session's handles do not resolve inside it.
thread_local Session* tSession = nullptr;
// Guards gUserData, which holds one value per dialog window and is reached from any thread through
// Get/SetCPSUIUserData.
std::mutex gUserDataLock;
std::unordered_map<HWND, ULONG_PTR> gUserData;

LONG_PTR CALLBACK Callback(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2);

// Returns null when this thread has no session or the handle is unknown, for example after its
// node was removed.
Node* NodeOf(HANDLE h) {
  if (!tSession) {
    return nullptr;
  }
  auto it = tSession->nodes.find(h);
  return it == tSession->nodes.end() ? nullptr : it->second;
}

// Registers the new node under a fresh handle, then inserts it. An index past the end appends:
// with 3 children, at = 7 becomes 3.
Node* NewNode(Node* parent, size_t at) {
  auto node = std::make_unique<Node>();
  node->handle = reinterpret_cast<HANDLE>(tSession->next++);
  node->parent = parent;
  Node* raw = node.get();
  tSession->nodes[raw->handle] = raw;
  at = std::min(at, parent->children.size());
  parent->children.insert(parent->children.begin() + static_cast<ptrdiff_t>(at), std::move(node));
  return raw;
}

// Drops the node and all its descendants from the handle map without freeing them. The memory goes
// when RemoveNode erases the owning unique_ptr.
void Forget(Node* node) {
  for (auto& c : node->children) {
    Forget(c.get());
  }
  tSession->nodes.erase(node->handle);
}

// The node must have a parent, so the root is never passed here. After the call the node pointer
// is dangling.
void RemoveNode(Node* node) {
  Forget(node);
  auto& siblings = node->parent->children;
  siblings.erase(
      std::find_if(siblings.begin(), siblings.end(), [&](auto& c) { return c.get() == node; }));
}

// Reason must be set before each call because pfn learns why it was called only from info.
LONG CallGroup(Node* g, WORD reason, LPARAM lp) {
  g->info.Reason = reason;
  return g->pfn(&g->info, lp);
}

// Calls DESTROY on the groups under node (innermost first) and releases pages
// that never reached a sheet.
void Destroy(Node* node, bool ok) {
  // Children are handled last-added first and before the node itself, so the innermost and latest
  // groups get DESTROY first. ok is passed through as the DESTROY lParam.
  for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
    Destroy(it->get(), ok);
  }
  if (node->pfn && node->initialised) {
    CallGroup(node, PROPSHEETUI_REASON_DESTROY, ok);
    node->initialised = false;
  }
  // Before the sheet is shown, the page handles belong to this tree and are destroyed here. Once
  // shown they are left to the sheet.
  if (node->page && !tSession->sheetShown) {
    DestroyPropertySheetPage(node->page);
    node->page = nullptr;
  }
}

// Fails with ERROR_INVALID_PARAMETER on a null pfn. Otherwise it creates the group at position at
// under parent and calls its INIT.
Node* AddGroup(Node* parent, size_t at, PFNPROPSHEETUI pfn, LPARAM init) {
  if (!pfn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Node* g = NewNode(parent, at);
  g->pfn = pfn;
  // Hands the group its own handle and Callback, so during INIT it can add pages and groups
  // beneath itself. init becomes lParamInit.
  g->info = {sizeof(PROPSHEETUI_INFO),
             PROPSHEETUI_INFO_VERSION,
             PSUIINFO_UNICODE,
             PROPSHEETUI_REASON_INIT,
             g->handle,
             Callback,
             init,
             0,
             0};
  // Set before INIT, so a group whose INIT fails still receives DESTROY, along with anything it
  // added under itself.
  g->initialised = true;
  // A result of zero or less counts as failure. Pages and groups the group added during INIT are
  // already its children and are destroyed with it.
  if (CallGroup(g, PROPSHEETUI_REASON_INIT, 0) <= 0) {
    // A group that fails INIT is destroyed with what it added.
    Destroy(g, false);
    RemoveNode(g);
    return nullptr;
  }
  return g;
}

// Either psp describes a page to create, or made is an already created page handle. On failure the
// placeholder node is removed and null is returned.
Node* AddPage(Node* parent, size_t at, const PROPSHEETPAGEW* psp, HPROPSHEETPAGE made) {
  if (tSession->sheetShown) {
    SetLastError(ERROR_INVALID_PARAMETER);  // pages are added before the sheet shows
    return nullptr;
  }
  Node* n = NewNode(parent, at);
  if (!made) {
    // The page gets a PSPINFO after its PROPSHEETPAGEW, as the platform's
    // pages find it from their WM_INITDIALOG lParam.
    std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(psp),
                           reinterpret_cast<const BYTE*>(psp) + psp->dwSize);
    // The buffer holds the caller's dwSize bytes followed by a PSPINFO. For example, dwSize 100
    // gives a buffer of 100 + sizeof(PSPINFO).
    copy.resize(psp->dwSize + sizeof(PSPINFO));
    // The PSPINFO carries the group above the page, the page's own handle and Callback, so the
    // page can call back as itself.
    PSPINFO info{sizeof(PSPINFO), 0, parent->handle, n->handle, Callback};
    std::memcpy(copy.data() + psp->dwSize, &info, sizeof info);
    auto* withInfo = reinterpret_cast<PROPSHEETPAGEW*>(copy.data());
    // CreatePropertySheetPageW copies dwSize bytes: count the trailer in.
    DWORD size = withInfo->dwSize;
    withInfo->dwSize = static_cast<DWORD>(copy.size());
    made = CreatePropertySheetPageW(withInfo);
    if (made) {
      // Once the page exists, its dwSize is set back to the caller's value.
      made->Page()->dwSize = size;
    }
  }
  if (!made) {
    RemoveNode(n);
    return nullptr;
  }
  n->page = made;
  return n;
}

// Appends the page nodes under node, not node itself, depth first in child order. This is the
// order in which pages appear in the sheet.
void CollectPages(Node* node, std::vector<Node*>* out) {
  for (auto& c : node->children) {
    if (c->page) {
      out->push_back(c.get());
    }
    CollectPages(c.get(), out);
  }
}

// Tells the group above `from` the result it was given, and that group's
// own result to the one above it.
void DeliverResult(Node* from, LRESULT result) {
  // from moves up with g, so each SETRESULT_INFO names the child the result came from. For page P
  // under group B under group A, B gets (P, r) and then A gets (B, B's info.Result). The root and
  // groups not initialised are skipped.
  for (Node* g = from->parent; g; from = g, g = g->parent) {
    if (!g->pfn || !g->initialised) {
      continue;
    }
    SETRESULT_INFO sr{sizeof(SETRESULT_INFO), 0, from->handle, result};
    // A group answering zero or less stops the chain, and groups above it hear nothing.
    if (CallGroup(g, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&sr)) <= 0) {
      return;
    }
    result = static_cast<LRESULT>(g->info.Result);
  }
}

LONG_PTR CALLBACK Callback(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
  // Only group handles (root included) may call back. Page handles and unknown handles fail with
  // ERROR_INVALID_HANDLE.
  Node* self = NodeOf(hComPropSheet);
  if (!self || !self->IsGroup()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (function) {
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam1);
      if (!psp) {
        return 0;
      }
      // Pages added this way go after the group's existing children.
      Node* n = AddPage(self, self->children.size(), psp, nullptr);
      return n ? reinterpret_cast<LONG_PTR>(n->handle) : 0;
    }
    case CPSFUNC_ADD_HPROPSHEETPAGE: {
      Node* n = lParam1 ? AddPage(self, self->children.size(), nullptr,
                                  reinterpret_cast<HPROPSHEETPAGE>(lParam1))
                        : nullptr;
      return n ? reinterpret_cast<LONG_PTR>(n->handle) : 0;
    }
    case CPSFUNC_ADD_PFNPROPSHEETUIW: {
      // lParam1 is the new group's function and lParam2 its init value. A null function fails
      // inside AddGroup.
      Node* n =
          AddGroup(self, self->children.size(), reinterpret_cast<PFNPROPSHEETUI>(lParam1), lParam2);
      return n ? reinterpret_cast<LONG_PTR>(n->handle) : 0;
    }
    case CPSFUNC_INSERT_PSUIPAGEW: {
      // lParam2 carries the insertion info. lParam1 is either an index or a reference handle,
      // depending on Mode.
      auto* ins = reinterpret_cast<const INSERTPSUIPAGE_INFO*>(lParam2);
      if (!ins || ins->cbSize < sizeof(INSERTPSUIPAGE_INFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      Node* parent = self;
      size_t at = self->children.size();
      switch (ins->Mode) {
        case INSPSUIPAGE_MODE_FIRST_CHILD:
          at = 0;
          break;
        case INSPSUIPAGE_MODE_LAST_CHILD:
          break;
        case INSPSUIPAGE_MODE_INDEX:
          // Only the low word is used. An index past the end appends (NewNode clamps it).
          at = static_cast<size_t>(LOWORD(lParam1));
          break;
        case INSPSUIPAGE_MODE_BEFORE:
        case INSPSUIPAGE_MODE_AFTER: {
          // The new node goes beside ref, under ref's parent, which may be a different group from
          // the caller. For example, ref third of four siblings gives at 2 for BEFORE and 3 for
          // AFTER. The root has no parent and fails.
          Node* ref = NodeOf(reinterpret_cast<HANDLE>(lParam1));
          if (!ref || !ref->parent) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
          }
          parent = ref->parent;
          auto& sib = parent->children;
          at = static_cast<size_t>(
              std::find_if(sib.begin(), sib.end(), [&](auto& c) { return c.get() == ref; }) -
              sib.begin());
          at += ins->Mode == INSPSUIPAGE_MODE_AFTER;
          break;
        }
        default:
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
      }
      Node* n = nullptr;
      switch (ins->Type) {
        case PSUIPAGEINSERT_PROPSHEETPAGE:
          n = ins->dwData1 ? AddPage(parent, at,
                                     reinterpret_cast<const PROPSHEETPAGEW*>(ins->dwData1), nullptr)
                           : nullptr;
          break;
        case PSUIPAGEINSERT_HPROPSHEETPAGE:
          n = ins->dwData1
                  ? AddPage(parent, at, nullptr, reinterpret_cast<HPROPSHEETPAGE>(ins->dwData1))
                  : nullptr;
          break;
        case PSUIPAGEINSERT_PFNPROPSHEETUI:
          n = AddGroup(parent, at, reinterpret_cast<PFNPROPSHEETUI>(ins->dwData1),
                       static_cast<LPARAM>(ins->dwData2));
          break;
        default:
          // Option-item pages and pages from other modules are not provided
          // by this stand-in: the insertion fails.
          SetLastError(ERROR_NOT_SUPPORTED);
          return 0;
      }
      return n ? reinterpret_cast<LONG_PTR>(n->handle) : 0;
    }
    case CPSFUNC_DELETE_HCOMPROPSHEET: {
      // Refused for the root, for unknown handles and once the sheet is shown. Otherwise the
      // subtree gets DESTROY with ok false and is freed.
      Node* n = NodeOf(reinterpret_cast<HANDLE>(lParam1));
      if (!n || !n->parent || tSession->sheetShown) {
        return 0;
      }
      Destroy(n, false);
      RemoveNode(n);
      return 1;
    }
    case CPSFUNC_SET_HSTARTPAGE:
      // Any live handle is accepted, including a group's. A group handle never matches a page, so
      // the sheet then opens on its first page.
      if (!NodeOf(reinterpret_cast<HANDLE>(lParam1))) {
        return 0;
      }
      tSession->start = reinterpret_cast<HANDLE>(lParam1);
      return 1;
    case CPSFUNC_GET_PAGECOUNT: {
      std::vector<Node*> pages;
      // Counts only the pages beneath the calling group, not the whole tree.
      CollectPages(self, &pages);
      return static_cast<LONG_PTR>(pages.size());
    }
    case CPSFUNC_SET_RESULT: {
      // The node may be a page or a group. The result goes to the groups above it.
      Node* n = NodeOf(reinterpret_cast<HANDLE>(lParam1));
      if (!n) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      DeliverResult(n, static_cast<LRESULT>(lParam2));
      return 1;
    }
    case CPSFUNC_GET_HPSUIPAGES: {
      std::vector<Node*> pages;
      CollectPages(self, &pages);
      auto* out = reinterpret_cast<HANDLE*>(lParam1);
      // Copies at most lParam2 handles in sheet order and returns that smaller count, even when
      // out is null. For example, 5 pages with lParam2 3 copies 3 and returns 3.
      size_t n = std::min<size_t>(pages.size(), static_cast<size_t>(lParam2));
      for (size_t i = 0; out && i < n; ++i) {
        out[i] = pages[i]->handle;
      }
      return static_cast<LONG_PTR>(n);
    }
    case CPSFUNC_SET_PSUIPAGE_TITLEW: {
      Node* n = NodeOf(reinterpret_cast<HANDLE>(lParam1));
      // Only page nodes can be retitled, and they need a non-null title.
      if (!n || !n->page || !lParam2) {
        return 0;
      }
      n->page->title = reinterpret_cast<LPCWSTR>(lParam2);
      return 1;
    }
  }
  // The option-item pages (CPSFUNC_ADD_PCOMPROPSHEETUIW and the data-block
  // and hide-bit functions that serve them) and the string and icon tables
  // are not provided: the call fails.
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

}  // namespace
}  // namespace plat::ui

using namespace plat;
using namespace plat::ui;

extern "C" LONG APIENTRY CommonPropertySheetUIW(HWND owner,
                                                PFNPROPSHEETUI pfn,
                                                LPARAM lParam,
                                                LPDWORD pResult) {
  // Preset to cancel, so every early failure leaves the caller a cancel outcome.
  if (pResult) {
    *pResult = CPSUI_CANCEL;
  }
  if (!pfn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  Session session;
  // The previous session, possibly from an enclosing call on this thread, is restored before
  // returning.
  Session* outer = std::exchange(tSession, &session);
  // The root is a group with no function. It owns the top group and anything placed beside it.
  session.root = std::make_unique<Node>();
  session.root->handle = reinterpret_cast<HANDLE>(session.next++);
  session.nodes[session.root->handle] = session.root.get();
  // The top group runs INIT here and builds the tree through Callback. If it fails, it has already
  // been destroyed and removed.
  Node* top = AddGroup(session.root.get(), 0, pfn, lParam);
  LONG result = ERR_CPSUI_GETLASTERROR;
  if (top) {
    PROPSHEETUI_INFO_HEADER header{sizeof(PROPSHEETUI_INFO_HEADER), 0, nullptr, owner, nullptr, {}};
    // If GET_INFO_HEADER fails, the header is reset so anything the group wrote into it is
    // ignored.
    if (CallGroup(top, PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header)) <=
        0) {
      header = {sizeof(PROPSHEETUI_INFO_HEADER), 0, nullptr, owner, nullptr, {}};
    }
    std::vector<Node*> pages;
    // Pages are collected from the root, so pages inserted beside the top group are shown too.
    CollectPages(session.root.get(), &pages);
    if (pages.empty()) {
      result = ERR_CPSUI_NO_PROPSHEETPAGE;
    } else {
      wstring title = header.pTitle ? wstring(header.pTitle) : wstring(u"Properties");
      // With pTitle "Printer": PROPTITLE alone gives "Printer Properties", PROPTITLE with
      // EXACT_PTITLE leaves "Printer", and DEFTITLE otherwise gives "Printer Default".
      if ((header.Flags & PSUIHDRF_PROPTITLE) && !(header.Flags & PSUIHDRF_EXACT_PTITLE)) {
        title += u" Properties";
      } else if (header.Flags & PSUIHDRF_DEFTITLE) {
        title += u" Default";
      }
      PROPSHEETHEADERW psh{};
      psh.dwSize = sizeof psh;
      psh.dwFlags = (header.Flags & PSUIHDRF_NOAPPLYNOW) ? PSH_NOAPPLYNOW : 0;
      psh.hwndParent = header.hWndParent ? header.hWndParent : owner;
      psh.hInstance = header.hInst;
      psh.pszCaption = title.c_str();
      std::vector<HPROPSHEETPAGE> handles;
      int start = 0;
      // The start index is the position of the page whose handle equals session.start, counted in
      // the final page list.
      for (Node* p : pages) {
        if (p->handle == session.start) {
          start = static_cast<int>(handles.size());
        }
        handles.push_back(p->page);
      }
      psh.nPages = static_cast<UINT>(handles.size());
      // Set before RunSheet, so callbacks made while the sheet is open cannot add or delete pages,
      // and Destroy no longer frees page handles.
      session.sheetShown = true;
      bool restart = false, reboot = false;
      INT_PTR r = RunSheet(&psh, handles, start, &restart, &reboot);
      if (r < 0) {
        result = ERR_CPSUI_CREATEPROPPAGE_FAILED;
      } else {
        // Reboot takes precedence over restart, which takes precedence over OK or cancel.
        DWORD outcome = reboot    ? CPSUI_REBOOTSYSTEM
                        : restart ? CPSUI_RESTARTWINDOWS
                        : r > 0   ? CPSUI_OK
                                  : CPSUI_CANCEL;
        if (pResult) {
          *pResult = outcome;
        }
        // On success the return value is the number of pages shown.
        result = static_cast<LONG>(pages.size());
      }
    }
    // Groups get DESTROY with ok true only when there is a pResult and it holds something other
    // than cancel. With a null pResult ok is always false.
    Destroy(session.root.get(), pResult && *pResult != CPSUI_CANCEL);
  }
  // Restored on every path after the session was installed, before the stack Session goes away.
  tSession = outer;
  return result;
}

// Returns 0 for windows that never had a value set.
extern "C" ULONG_PTR APIENTRY GetCPSUIUserData(HWND hDlg) {
  std::lock_guard g(gUserDataLock);
  auto it = gUserData.find(hDlg);
  return it == gUserData.end() ? 0 : it->second;
}

extern "C" BOOL APIENTRY SetCPSUIUserData(HWND hDlg, ULONG_PTR data) {
  // Only existing windows can take a value. The value is kept per HWND in gUserData.
  if (!IsWindow(hDlg)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard g(gUserDataLock);
  gUserData[hDlg] = data;
  return TRUE;
}
