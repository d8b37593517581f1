// Messages: sending, the per-thread queues of posted messages and input,
// WM_PAINT and WM_TIMER generated when the queue is empty, message loops and
// the modal loop of dialogs.
//
// Headless, nothing outside the process can put input in a queue: a loop
// that would wait with nothing posted, no timer, no display and no test
// action queued would wait forever. It is ended instead (WM_QUIT, with a
// message on stderr and the bound recorded for the test), and so is a loop
// that goes on past the bound the test set. The clock is virtual while
// headless: a loop waiting only for timers jumps to the next one, so that
// timer-driven behaviour runs at once and the same way every time.
#include <errhandlingapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "ui/ui_host.h"
#include "ui/ui_internal.h"

namespace plat::ui {

DWORD CurrentThread();

namespace {

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  DWORD due;
  DWORD thread;
};

struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
};

struct State {
  std::mutex lock;
  std::condition_variable wake;
  std::map<DWORD, Queue> queues;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimer = 0x7FFF0001;
  bool realClock = false;
  DWORD virtualNow = 1000;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::deque<std::function<void()>> actions;
  DWORD virtualBound = 10 * 60 * 1000;
  DWORD realBound = 30 * 1000;
  int boundsReached = 0;
  int boundsTaken = 0;
  Display* display = nullptr;
};

State& S() {
  static State* s = new State;
  return *s;
}

thread_local MSG tLast{};
thread_local int tModalDepth = 0;
// Waiting done since the last test action or input: what the bound counts.
thread_local DWORD tVirtualWaited = 0;
thread_local std::chrono::steady_clock::time_point tRealWaitStart{};
thread_local bool tWaiting = false;

DWORD NowLocked() {
  State& s = S();
  if (s.realClock) {
    return static_cast<DWORD>(1000 + std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - s.start)
                                         .count());
  }
  return s.virtualNow;
}

bool Matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd) {
      return false;
    }
  } else if (filter && m.hwnd != filter && !IsChild(filter, m.hwnd)) {
    return false;
  }
  if (lo == 0 && hi == 0) {
    return true;
  }
  return m.message >= lo && m.message <= hi;
}

// A WM_PAINT for a window of this thread that needs painting (parents first).
bool PaintMessage(HWND filter, MSG* out) {
  DWORD me = CurrentThread();
  for (auto& w : AllWindows()) {
    if (w->thread != me || !(w->dirty || w->frameDirty) || !ReallyVisible(w->handle)) {
      continue;
    }
    if (filter && filter != reinterpret_cast<HWND>(-1) && w->handle != filter &&
        !IsChild(filter, w->handle)) {
      continue;
    }
    *out = {w->handle, WM_PAINT, 0, 0, Now(), {}};
    return true;
  }
  return false;
}

// The next due timer of this thread as a WM_TIMER (rescheduled).
bool TimerMessage(HWND filter, MSG* out) {
  State& s = S();
  std::lock_guard g(s.lock);
  DWORD now = NowLocked();
  DWORD me = CurrentThread();
  Timer* best = nullptr;
  for (Timer& t : s.timers) {
    if (t.thread != me || static_cast<int32_t>(now - t.due) < 0) {
      continue;
    }
    if (filter && filter != reinterpret_cast<HWND>(-1) && t.hwnd != filter &&
        !IsChild(filter, t.hwnd)) {
      continue;
    }
    if (!best || static_cast<int32_t>(t.due - best->due) < 0) {
      best = &t;
    }
  }
  if (!best) {
    return false;
  }
  best->due = now + std::max<UINT>(best->elapse, 1);
  *out = {best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, {}};
  return true;
}

// The time until this thread's next timer, or -1 when it has none.
long long NextTimerIn() {
  State& s = S();
  std::lock_guard g(s.lock);
  DWORD now = NowLocked();
  DWORD me = CurrentThread();
  long long best = -1;
  for (Timer& t : s.timers) {
    if (t.thread == me) {
      long long left = std::max<long long>(0, static_cast<int32_t>(t.due - now));
      best = best < 0 ? left : std::min(best, left);
    }
  }
  return best;
}

bool TakePosted(HWND filter, UINT lo, UINT hi, bool remove, MSG* out) {
  State& s = S();
  std::lock_guard g(s.lock);
  Queue& q = s.queues[CurrentThread()];
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (Matches(*it, filter, lo, hi)) {
      *out = *it;
      if (remove) {
        q.posted.erase(it);
      }
      return true;
    }
  }
  if (q.quit && (lo == 0 || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *out = {nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, NowLocked(), {}};
    if (remove) {
      q.quit = false;
    }
    return true;
  }
  return false;
}

bool Peek(MSG* msg, HWND filter, UINT lo, UINT hi, bool remove) {
  if (TakePosted(filter, lo, hi, remove, msg)) {
    return true;
  }
  bool paintWanted = lo == 0 || (WM_PAINT >= lo && WM_PAINT <= hi);
  if (paintWanted && PaintMessage(filter, msg)) {
    return true;
  }
  bool timerWanted = lo == 0 || (WM_TIMER >= lo && WM_TIMER <= hi);
  return timerWanted && TimerMessage(filter, msg);
}

// A message taken from the queue: input starts the bounds' count again (a
// person or the test is acting); a timer does not.
void Taken(const MSG& m) {
  if (m.message == WM_TIMER) {
    return;
  }
  tWaiting = false;
  if ((m.message >= WM_KEYFIRST && m.message <= 0x0109) ||
      (m.message >= WM_MOUSEFIRST && m.message <= 0x020D)) {
    tVirtualWaited = 0;
  }
}

void EndLoop(const char* why) {
  State& s = S();
  std::fprintf(stderr, "ui: %s; the message loop is ended with WM_QUIT\n", why);
  std::lock_guard g(s.lock);
  ++s.boundsReached;
  Queue& q = s.queues[CurrentThread()];
  q.quit = true;
  q.quitCode = -1;
}

// Waits for something to do: a test action, display input, a timer or a post
// from another thread. Ends the loop when nothing can ever come.
void WaitForWork() {
  State& s = S();
  std::function<void()> action;
  {
    std::lock_guard g(s.lock);
    if (!s.actions.empty()) {
      action = std::move(s.actions.front());
      s.actions.pop_front();
    }
  }
  if (action) {
    tVirtualWaited = 0;
    tWaiting = false;
    action();
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (!tWaiting) {
    tWaiting = true;
    tRealWaitStart = now;
  }
  if (now - tRealWaitStart > std::chrono::milliseconds(s.realBound)) {
    tWaiting = false;
    EndLoop("the test's bound on waiting was reached");
    return;
  }
  long long timer = NextTimerIn();
  if (Display* d = ActiveDisplay()) {
    int timeout = timer < 0 ? 50 : static_cast<int>(std::min<long long>(timer, 50));
    if (d->Wait(timeout)) {
      tWaiting = false;
    }
    return;
  }
  if (s.realClock) {
    std::unique_lock g(s.lock);
    s.wake.wait_for(g, std::chrono::milliseconds(timer < 0 ? 20 : std::min<long long>(timer, 20)));
    return;
  }
  if (timer >= 0) {
    std::lock_guard g(s.lock);
    if (tVirtualWaited + timer > s.virtualBound) {
      s.lock.unlock();
      EndLoop("the test's bound on (virtual) time was reached");
      s.lock.lock();
      return;
    }
    s.virtualNow += static_cast<DWORD>(timer);
    tVirtualWaited += static_cast<DWORD>(timer);
    return;
  }
  // Another thread may still post: wait a little for it before giving up.
  std::unique_lock g(s.lock);
  if (s.wake.wait_for(g, std::chrono::milliseconds(100), [&] {
        return !s.queues[CurrentThread()].posted.empty() || !s.actions.empty();
      })) {
    return;
  }
  g.unlock();
  EndLoop(
      "nothing can arrive in this headless message loop (no input, timer, display or test action)");
}

}  // namespace

DWORD Now() {
  std::lock_guard g(S().lock);
  return NowLocked();
}

Display* ActiveDisplay() {
  return S().display;
}

void SetActiveDisplay(Display* display) {
  S().display = display;
  S().realClock = display != nullptr || S().realClock;
}

int LoopsEnded() {
  std::lock_guard g(S().lock);
  return S().boundsReached + S().boundsTaken;
}

int ModalDepth() {
  return tModalDepth;
}

void KillAllTimers(HWND hwnd) {
  std::lock_guard g(S().lock);
  std::erase_if(S().timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

void PumpPending() {
  MSG msg;
  for (int guard = 0; guard < 100000; ++guard) {
    if (!TakePosted(nullptr, 0, 0, true, &msg) && !PaintMessage(nullptr, &msg)) {
      break;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    tLast = msg;
    HWND top = msg.hwnd ? TopLevelOf(msg.hwnd) : nullptr;
    if (top && IsDialog(top) && IsDialogMessageW(top, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool RunModalLoop(HWND dialog, const bool* done) {
  ++tModalDepth;
  bool ok = true;
  MSG msg;
  while (!*done) {
    if (!IsWindow(dialog)) {
      break;
    }
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsWindowVisible(dialog) && !*done) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        continue;
      }
      SendMessageW(GetWindow(dialog, GW_OWNER), WM_ENTERIDLE, 0, reinterpret_cast<LPARAM>(dialog));
      if (!*done) {
        WaitForWork();
      }
      continue;
    }
    Taken(msg);
    if (msg.message == WM_QUIT) {
      // The platform's modal loops end and leave WM_QUIT for the loop outside.
      PostQuitMessage(static_cast<int>(msg.wParam));
      ok = false;
      break;
    }
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  --tModalDepth;
  return ok;
}

}  // namespace plat::ui

namespace plat::ui::host {

void QueueAction(std::function<void()> action) {
  std::lock_guard g(S().lock);
  S().actions.push_back(std::move(action));
  S().wake.notify_all();
}

size_t PendingActions() {
  std::lock_guard g(S().lock);
  return S().actions.size();
}

void ClearActions() {
  std::lock_guard g(S().lock);
  S().actions.clear();
}

void SetLoopBounds(std::chrono::milliseconds virtualTime, std::chrono::milliseconds realTime) {
  std::lock_guard g(S().lock);
  S().virtualBound = static_cast<DWORD>(virtualTime.count());
  S().realBound = static_cast<DWORD>(realTime.count());
}

int TakeBoundsReached() {
  std::lock_guard g(S().lock);
  int n = S().boundsReached;
  S().boundsTaken += n;
  S().boundsReached = 0;
  return n;
}

void UseRealClock(bool real) {
  std::lock_guard g(S().lock);
  S().realClock = real;
}

void AdvanceClock(DWORD ms) {
  {
    std::lock_guard g(S().lock);
    S().virtualNow += ms;
  }
  Pump();
}

void Pump() {
  PumpPending();
  // Timers that are due fire once each.
  MSG msg;
  for (int guard = 0; guard < 1000 && TimerMessage(nullptr, &msg); ++guard) {
    DispatchMessageW(&msg);
    PumpPending();
  }
}

}  // namespace plat::ui::host

using namespace plat;
using namespace plat::ui;

extern "C" LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowPtr w = Find(hwnd);
  if (!w) {
    return 0;
  }
  return CallProc(w->proc, hwnd, msg, wp, lp);
}

extern "C" BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD thread = CurrentThread();
  if (hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w) {
      return FALSE;
    }
    thread = w->thread;
  }
  State& s = S();
  std::lock_guard g(s.lock);
  POINT pt{};
  s.queues[thread].posted.push_back({hwnd, msg, wp, lp, NowLocked(), pt});
  s.wake.notify_all();
  return TRUE;
}

extern "C" void WINAPI PostQuitMessage(int code) {
  State& s = S();
  std::lock_guard g(s.lock);
  Queue& q = s.queues[CurrentThread()];
  q.quit = true;
  q.quitCode = code;
  s.wake.notify_all();
}

extern "C" BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Peek(msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0)) {
    return FALSE;
  }
  tLast = *msg;
  return TRUE;
}

extern "C" BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  while (!Peek(msg, hwnd, lo, hi, true)) {
    WaitForWork();
  }
  Taken(*msg);
  tLast = *msg;
  return msg->message != WM_QUIT;
}

extern "C" BOOL WINAPI WaitMessage(void) {
  MSG msg;
  while (!Peek(&msg, nullptr, 0, 0, false)) {
    WaitForWork();
  }
  return TRUE;
}

extern "C" BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
    return FALSE;
  }
  // Character keys and the keys that type control characters give WM_CHAR.
  WCHAR ch = 0;
  UINT vk = static_cast<UINT>(msg->wParam);
  bool shift = GetKeyState(VK_SHIFT) < 0;
  if (vk >= 'A' && vk <= 'Z') {
    ch = static_cast<WCHAR>(shift ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9') {
    ch = static_cast<WCHAR>(vk);
  } else if (vk == VK_SPACE || vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN ||
             vk == VK_ESCAPE) {
    ch = static_cast<WCHAR>(vk == VK_RETURN ? '\r' : vk);
  }
  if (!ch) {
    return FALSE;
  }
  UINT charMsg = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  State& s = S();
  std::lock_guard g(s.lock);
  Queue& q = s.queues[CurrentThread()];
  q.posted.push_front({msg->hwnd, charMsg, ch, msg->lParam, NowLocked(), {}});
  return TRUE;
}

extern "C" LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) {
    return 0;
  }
  WindowPtr w = Find(msg->hwnd);
  if (!w) {
    return 0;
  }
  LRESULT r = CallProc(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT && (w->dirty || w->frameDirty)) {
    // A procedure that did not paint: what it left is taken as painted, or
    // WM_PAINT would come back for ever.
    w->dirty = false;
    w->frameDirty = false;
  }
  return r;
}

extern "C" DWORD WINAPI GetMessageTime(void) {
  return tLast.time;
}

extern "C" DWORD WINAPI GetMessagePos(void) {
  return MAKELONG(static_cast<WORD>(tLast.pt.x), static_cast<WORD>(tLast.pt.y));
}

extern "C" UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd && !Find(hwnd)) {
    return 0;
  }
  State& s = S();
  std::lock_guard g(s.lock);
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);  // USER_TIMER_MINIMUM .. MAXIMUM
  DWORD due = NowLocked() + elapse;
  if (hwnd) {
    for (Timer& t : s.timers) {
      if (t.hwnd == hwnd && t.id == id) {
        t.elapse = elapse;
        t.proc = proc;
        t.due = due;
        return id ? id : 1;
      }
    }
  } else {
    id = s.nextThreadTimer++;
  }
  s.timers.push_back({hwnd, id, elapse, proc, due, CurrentThread()});
  return hwnd ? (id ? id : 1) : id;
}

extern "C" BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = S();
  std::lock_guard g(s.lock);
  auto before = s.timers.size();
  std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // WM_TIMER messages already posted for it are not taken back (none are
  // queued here: timers are generated when the queue is read).
  return s.timers.size() != before;
}
