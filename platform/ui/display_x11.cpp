// The on-screen back end: each visible top-level window is an X window of the
// same place and size showing the window's picture; mouse buttons, motion
// and keys on it become the platform's input messages, and closing it from
// the desktop sends SC_CLOSE. While a display is open the queues run on the
// real clock and the message loops wait on the display's connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "ui/ui_host.h"
#include "ui/ui_internal.h"

namespace plat::ui {
namespace {

// Owns the X connection. shown_ maps each shown top-level HWND to its X window and the screen
// rectangle last applied to it. changed_ queues top-levels to redraw at the next Refresh. The
// destructor destroys every X window, then closes the connection.
class X11Display final : public Display {
 public:
  // `False` makes XInternAtom create each atom if the server lacks it, so all three are always
  // valid.
  explicit X11Display(::Display* d) : d_(d) {
    deleteAtom_ = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    netName_ = XInternAtom(d_, "_NET_WM_NAME", False);
  }
  ~X11Display() override {
    for (auto& [hwnd, w] : shown_) {
      XDestroyWindow(d_, w.x);
    }
    XCloseDisplay(d_);
  }

  // Refreshes first so drawing is on screen before blocking. It polls the connection only when
  // Xlib has no events already queued. Returns false on timeout or poll error. Otherwise it
  // returns true only if some event became an input message; Expose events just queue a redraw.
  bool Wait(int timeoutMs) override {
    Refresh();
    if (!XPending(d_)) {
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) {
        return false;
      }
    }
    bool any = false;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      any = Handle(e) || any;
    }
    // Paints the redraws that Expose events queued while the events were being handled.
    Refresh();
    return any;
  }

  // Only queues the window; the X side is updated at the next Refresh.
  void WindowChanged(HWND top) override { changed_.push_back(top); }

  // The first Refresh creates and maps windows. XSync lets the server answer with Expose events,
  // which queue redraws. The second Refresh paints them, and the final XSync makes sure the paint
  // is done before the screen is read.
  bool Screenshot(host::Picture* out) {
    // Shown and exposed first, so that the screen holds what the windows hold.
    Refresh();
    XSync(d_, False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      Handle(e);
    }
    Refresh();
    XSync(d_, False);
    ::Window root = DefaultRootWindow(d_);
    XWindowAttributes a;
    XGetWindowAttributes(d_, root, &a);
    XImage* img = XGetImage(d_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) {
      return false;
    }
    out->width = a.width;
    out->height = a.height;
    out->pixels.resize(static_cast<size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        // The top byte is masked off; for example, a pixel 0xFF0A246A is stored as 0x0A246A.
        out->pixels[static_cast<size_t>(y) * a.width + x] =
            static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
      }
    }
    XDestroyImage(img);
    return true;
  }

 private:
  // An X window and the platform screen rectangle last applied to it.
  struct Shown {
    ::Window x = 0;
    RECT rect{};
  };

  // Shows, moves, redraws or hides the X windows of the top-level windows.
  void Refresh() {
    // Newly visible top-levels that have no X window yet are queued so they get one.
    for (HWND top : TopLevelWindows()) {
      WindowPtr w = FindQuiet(top);
      if (w && (w->style & WS_VISIBLE) && shown_.find(top) == shown_.end()) {
        changed_.push_back(top);
      }
    }
    std::vector<HWND> changed;
    changed.swap(changed_);
    for (auto& [hwnd, s] : shown_) {
      changed.push_back(hwnd);  // their contents may have changed
    }
    // Removes duplicates so each window is rendered and put at most once per Refresh.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (HWND top : changed) {
      WindowPtr w = FindQuiet(top);
      auto it = shown_.find(top);
      // A window that is gone or hidden loses its X window and its shown_ entry.
      if (!w || !(w->style & WS_VISIBLE)) {
        if (it != shown_.end()) {
          XDestroyWindow(d_, it->second.x);
          shown_.erase(it);
        }
        continue;
      }
      host::Picture p;
      // If rendering fails, the window is skipped and any existing X window is left as it was.
      if (!host::Render(top, &p)) {
        continue;
      }
      RECT r = ScreenRect(*w);
      if (it == shown_.end()) {
        Shown s;
        // The new window is placed at the window's screen position and sized to the rendered
        // picture, with no border.
        s.x = XCreateSimpleWindow(d_, DefaultRootWindow(d_), r.left, r.top,
                                  static_cast<unsigned>(p.width), static_cast<unsigned>(p.height),
                                  0, 0, 0);
        // Asking for WM_DELETE_WINDOW makes a desktop close request arrive as a ClientMessage,
        // which Handle turns into SC_CLOSE.
        XSetWMProtocols(d_, s.x, &deleteAtom_, 1);
        XSizeHints hints{};
        // User-specified position hints ask the window manager to keep the X window where the
        // platform put it. Handle relies on the stored rect to turn window-relative event points
        // into screen points.
        hints.flags = PPosition | USPosition;
        hints.x = r.left;
        hints.y = r.top;
        XSetWMNormalHints(d_, s.x, &hints);
        XSelectInput(d_, s.x,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         KeyPressMask | KeyReleaseMask);
        XMapWindow(d_, s.x);
        it = shown_.emplace(top, s).first;
      } else if (!EqualRect(&r, &it->second.rect)) {
        XMoveResizeWindow(d_, it->second.x, r.left, r.top, static_cast<unsigned>(p.width),
                          static_cast<unsigned>(p.height));
      }
      it->second.rect = r;
      std::string title = ToUtf8(w->text);
      // The title is set both as the UTF-8 _NET_WM_NAME property and through XStoreName.
      XChangeProperty(d_, it->second.x, netName_, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
      XStoreName(d_, it->second.x, title.c_str());
      Put(it->second.x, p);
    }
    XFlush(d_);
  }

  // Wraps a copy of the pixels in an XImage with 32-bit padding; a bytes-per-line of 0 lets Xlib
  // compute the row length. The data pointer is cleared before XDestroyImage so that the vector,
  // not Xlib, frees the buffer.
  void Put(::Window x, const host::Picture& p) {
    Visual* visual = DefaultVisual(d_, DefaultScreen(d_));
    int depth = DefaultDepth(d_, DefaultScreen(d_));
    std::vector<uint32_t> copy = p.pixels;  // XDestroyImage would free the data: keep our own
    XImage* img = XCreateImage(d_, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(copy.data()), static_cast<unsigned>(p.width),
                               static_cast<unsigned>(p.height), 32, 0);
    if (!img) {
      return;
    }
    GC gc = XCreateGC(d_, x, 0, nullptr);
    XPutImage(d_, x, gc, img, 0, 0, 0, 0, static_cast<unsigned>(p.width),
              static_cast<unsigned>(p.height));
    XFreeGC(d_, gc);
    img->data = nullptr;
    XDestroyImage(img);
  }

  // Linear search of shown_; returns nullptr for X windows this display did not create.
  HWND TopOf(::Window x) {
    for (auto& [hwnd, s] : shown_) {
      if (s.x == x) {
        return hwnd;
      }
    }
    return nullptr;
  }

  // The window holding capture gets the event; otherwise the window under the point does. Events
  // with no target, or with a disabled target, are dropped. A left or right press first activates
  // its top-level. Client coordinates are cut to 16 bits each, so x = -5 is sent as 0xFFFB.
  void PostMouse(UINT msg, WPARAM wp, POINT screen) {
    HWND target = GetCapture();
    if (!target) {
      target = HitTest(screen);
    }
    if (!target || !IsWindowEnabled(target)) {
      return;
    }
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) {
      HWND top = TopLevelOf(target);
      if (top && GetActiveWindow() != top) {
        SetActiveWindow(top);
      }
    }
    SetCursorPos(screen.x, screen.y);
    POINT client = screen;
    ScreenToClient(target, &client);
    PostMessageW(target, msg, wp,
                 MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)));
  }

  // Letters of either case map to 'A' to 'Z' (XK_b gives 'B'), digits map to '0' to '9', and the
  // listed keys map to their VK codes. Any other key gives 0, which Handle drops.
  static UINT VirtualKey(KeySym k) {
    if (k >= XK_a && k <= XK_z) {
      return static_cast<UINT>('A' + (k - XK_a));
    }
    if (k >= XK_A && k <= XK_Z) {
      return static_cast<UINT>('A' + (k - XK_A));
    }
    if (k >= XK_0 && k <= XK_9) {
      return static_cast<UINT>('0' + (k - XK_0));
    }
    switch (k) {
      case XK_Return:
      case XK_KP_Enter:
        return VK_RETURN;
      case XK_Escape:
        return VK_ESCAPE;
      case XK_Tab:
      case XK_ISO_Left_Tab:
        return VK_TAB;
      case XK_BackSpace:
        return VK_BACK;
      case XK_Delete:
        return VK_DELETE;
      case XK_space:
        return VK_SPACE;
      case XK_Left:
        return VK_LEFT;
      case XK_Right:
        return VK_RIGHT;
      case XK_Up:
        return VK_UP;
      case XK_Down:
        return VK_DOWN;
      case XK_Home:
        return VK_HOME;
      case XK_End:
        return VK_END;
      case XK_Shift_L:
      case XK_Shift_R:
        return VK_SHIFT;
      case XK_F1:
        return VK_F1;
      case XK_F4:
        return VK_F4;
    }
    return 0;
  }

  // Returns true only when an input message was posted. Events for unknown windows are ignored, so
  // shown_[top] below always finds an existing entry.
  bool Handle(XEvent& e) {
    HWND top = TopOf(e.xany.window);
    if (!top) {
      return false;
    }
    RECT r = shown_[top].rect;
    switch (e.type) {
      case Expose:
        changed_.push_back(top);
        return false;
      case ButtonPress:
      case ButtonRelease: {
        // Button coordinates are relative to the X window; adding the stored rect origin makes
        // them screen points. For example, left 200 plus x 15 gives 215.
        POINT screen{r.left + e.xbutton.x, r.top + e.xbutton.y};
        bool press = e.type == ButtonPress;
        if (e.xbutton.button == Button1) {
          PostMouse(press ? WM_LBUTTONDOWN : WM_LBUTTONUP, press ? MK_LBUTTON : 0, screen);
        } else if (e.xbutton.button == Button3) {
          PostMouse(press ? WM_RBUTTONDOWN : WM_RBUTTONUP, press ? MK_RBUTTON : 0, screen);
          if (!press) {
            // After WM_RBUTTONUP, a right release also posts WM_CONTEXTMENU, with screen
            // coordinates, to the window under the point.
            if (HWND under = HitTest(screen)) {
              PostMessageW(under, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(under),
                           MAKELPARAM(screen.x, screen.y));
            }
          }
        }
        return true;
      }
      case MotionNotify:
        PostMouse(WM_MOUSEMOVE, (e.xmotion.state & Button1Mask) ? MK_LBUTTON : 0,
                  {r.left + e.xmotion.x, r.top + e.xmotion.y});
        return true;
      case KeyPress:
      case KeyRelease: {
        // Keysym index 0 ignores Shift, so letters map the same either way. The message goes to
        // the focus window if there is one, else to the top-level, with a repeat count of 1 in
        // lParam.
        UINT vk = VirtualKey(XLookupKeysym(&e.xkey, 0));
        HWND target = GetFocus() ? GetFocus() : top;
        if (!vk) {
          return false;
        }
        PostMessageW(target, e.type == KeyPress ? WM_KEYDOWN : WM_KEYUP, vk, 1);
        return true;
      }
      case ClientMessage:
        // A desktop close request reaches the top-level as SC_CLOSE, not as a direct destroy.
        if (static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom_) {
          PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
          return true;
        }
        return false;
    }
    return false;
  }

  ::Display* d_;
  Atom deleteAtom_, utf8_, netName_;
  std::map<HWND, Shown> shown_;
  std::vector<HWND> changed_;
};

// The single open display: created by OpenDisplay and deleted by CloseDisplay.
X11Display* gDisplay = nullptr;

}  // namespace
}  // namespace plat::ui

namespace plat::ui::host {

// If a display is already open it returns true and ignores `name`. Otherwise it connects, installs
// the back end, and switches the queues to the real clock.
bool OpenDisplay(const char* name) {
  if (gDisplay) {
    return true;
  }
  ::Display* d = XOpenDisplay(name);
  if (!d) {
    return false;
  }
  gDisplay = new X11Display(d);
  SetActiveDisplay(gDisplay);
  UseRealClock(true);
  // A person is at the screen: loops wait for them as long as it takes
  // (a test sets its own bounds after opening the display).
  SetLoopBounds(std::chrono::milliseconds(0xFFFFFFFFu), std::chrono::milliseconds(0xFFFFFFFFu));
  return true;
}

// Unregisters the display before deleting it so nothing reaches a destroyed object, then goes back
// off the real clock.
void CloseDisplay() {
  if (!gDisplay) {
    return;
  }
  SetActiveDisplay(nullptr);
  delete gDisplay;
  gDisplay = nullptr;
  UseRealClock(false);
}

// False when no display is open or when reading the screen fails.
bool DisplayScreenshot(Picture* out) {
  return gDisplay && gDisplay->Screenshot(out);
}

// Always true wherever this back end is built in.
bool HasDisplayBackEnd() {
  return true;
}

}  // namespace plat::ui::host
