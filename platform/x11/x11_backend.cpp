/*
 * Shows the layer's top-level windows as X windows and turns X events back into the layer's mouse,
 * key, focus and close input. Frames go one way: a window thread reports a change, Push builds the
 * pixels from the layer, stores them in the window's Top and puts them on the server. Input goes
 * the other way: one event thread drains Xlib's queue and injects what it finds. Both sides share
 * the window maps under mu, while the clipboard exchange has its own lock, clipMu. Round trips
 * made outside the event thread may read events into Xlib's queue, so callers follow them with
 * Wake.
 */
#include "platform/x11/x11_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/controls/clipboard.h"
#include "platform/gdi/compositor.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "platform/windows/input_inject.h"
#include "platform/x11/keymap.h"

// Xlib last: its macros (None, Bool, Status...) would break the layer's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>

namespace vesk::x11 {

namespace {

// How long the event thread sleeps at most between looks at Xlib's queue: another thread's
// round trip (XSync, XGetImage) may have read events into it without the socket waking us.
constexpr int kEventPollMs = 250;
// How long a paste waits for the program that owns the CLIPBOARD selection to answer: a
// program that does not answer by then has nothing to paste.
constexpr int kSelectionWaitMs = 3000;
// The largest text offered in one reply (larger ones would need the incremental protocol).
constexpr size_t kMaxSelectionBytes = 200 * 1024;

// Replaces Xlib's default handler, which ends the process on a protocol error. Returning lets the
// program go on; a failed request, such as one on a window already gone, only leaves a line in the
// log.
int OnXError(Display* dpy, XErrorEvent* e) {
    char text[256] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    fprintf(stderr, "x11: %s (request %d.%d, resource 0x%lx)\n", text, e->request_code, e->minor_code,
            e->resourceid);
    return 0;
}

// The standard cursors (IDC_ numbers) as X font cursors.
unsigned int FontCursorOf(int idc) {
    switch (idc) {
        case 32513:
            return XC_xterm;
        case 32514:
            return XC_watch;
        case 32515:
            return XC_crosshair;
        case 32642:
            return XC_bottom_right_corner;
        case 32643:
            return XC_bottom_left_corner;
        case 32644:
            return XC_sb_h_double_arrow;
        case 32645:
            return XC_sb_v_double_arrow;
        case 32646:
            return XC_fleur;
        case 32648:
            return XC_X_cursor;
        case 32649:
            return XC_hand2;
        case 32650:
            return XC_watch;
        // Numbers without a case of their own get the plain arrow, so an unknown id still yields a
        // usable cursor.
        default:
            return XC_left_ptr;
    }
}

// Number of zero bits below the lowest set bit: 0xFF00 gives 8, 0xFF gives 0. The test for zero
// ends the loop for an empty mask, which gives 0.
int MaskShift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Rows of runs of shown pixels, equal neighbouring rows joined: the shape as rectangles.
std::vector<XRectangle> ShapeRectangles(const std::vector<uint8_t>& mask, int w, int h) {
    // Each row is cut into runs [start, end). A row equal to the one above makes the rectangles of
    // that band one taller instead of adding new ones. With w = 4, the rows 0110, 0110, 1111 give
    // {1,0,2,2} and {0,2,4,1}. The result is ordered by y, then x, which the YXBanded promise in
    // ApplyShapeLocked relies on.
    std::vector<XRectangle> out;
    std::vector<std::pair<int, int>> prev, runs;
    size_t prevStart = 0;  // first rectangle of the previous row's band in `out`
    for (int y = 0; y < h; ++y) {
        runs.clear();
        for (int x = 0; x < w;) {
            if (!mask[static_cast<size_t>(y) * w + x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < w && mask[static_cast<size_t>(y) * w + x]) ++x;
            runs.emplace_back(start, x);
        }
        if (y > 0 && runs == prev) {
            // For repeated empty rows prevStart equals out.size(), so nothing is stretched and the
            // gap stays a gap.
            for (size_t i = prevStart; i < out.size(); ++i) ++out[i].height;
            continue;
        }
        prevStart = out.size();
        for (auto [a, b] : runs)
            out.push_back(XRectangle{static_cast<short>(a), static_cast<short>(y),
                                     static_cast<unsigned short>(b - a), 1});
        prev = runs;
    }
    return out;
}

// One finished frame of a window, as it goes to the server.
struct Frame {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, premultiplied (opaque unless in an ARGB visual)
    std::vector<uint8_t> mask;     // 1 where shown; empty: the whole window
};

}  // namespace

// Everything the back-end keeps for one display connection. mu guards tops, byXid, cursors and
// current; clipMu guards offered and the fetch fields. Methods ending in Locked expect mu to be
// held by the caller. Neither mutex is recursive, so Push, Find and RefreshBlended, which lock mu
// themselves, must be called without it.
struct X11Backend::Impl : controls::ClipboardPeer {
    // The server side of one top-level window: its X resources, the state last told to the server,
    // and the last frame pushed.
    struct Top {
        Window xid = 0;
        GC gc = nullptr;
        XIC ic = nullptr;
        Visual* visual = nullptr;
        int depth = 24;
        bool argb = false;  // in the 32-bit visual
        bool popup = false;
        bool mapped = false;
        // The screen rectangle the layer last gave. It places blended frames and turns event
        // positions into screen points.
        RECT rect{};
        // The thread that created the window; RefreshBlended only redraws windows of the calling
        // thread.
        DWORD thread = 0;
        WString title;
        // Kept after it is sent: Expose events are answered from it without asking the program to
        // paint, and Push compares the next frame with it.
        Frame frame;
        bool shaped = false;
        // The mask behind the shape now set on the server, so an unchanged one is not sent again.
        std::vector<uint8_t> shapeMask;
    };

    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    bool shapeExt = false;
    bool compositing = false;
    XVisualInfo argbVisual{};
    bool hasArgbVisual = false;
    // Nonzero only when there is both a 32-bit visual and a running compositor; it doubles as the
    // flag for real translucent windows.
    Colormap argbColormap = 0;
    XIM im = nullptr;
    Atom wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8String = 0;
    // A pipe that interrupts the event thread's poll: [0] is read by the event thread, [1] is
    // written by Wake.
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::thread events;

    // The CLIPBOARD selection: a window of our own owns it and receives the answers.
    Window clipWindow = 0;
    Atom clipboard = 0, targets = 0, clipProperty = 0;
    std::mutex clipMu;
    std::condition_variable clipCv;
    std::string offered;  // UTF-8; what we answer while we own the selection
    // Set by the event thread when an answer has arrived, even a refusal; fetchOk then says
    // whether fetched holds text.
    bool fetchDone = false;
    bool fetchOk = false;
    std::string fetched;

    mutable std::mutex mu;
    // Entries of tops and byXid are added and erased together under mu, so a handle found in byXid
    // is also in tops.
    std::map<HWND, Top> tops;
    std::map<Window, HWND> byXid;
    std::map<int, Cursor> cursors;
    Cursor current = 0;

    // Makes the event thread look at Xlib's queue now instead of after up to kEventPollMs. The
    // result of the write can be ignored: when the non-blocking pipe is full, unread bytes already
    // wait there and wake the thread just as well.
    void Wake() const {
        const char c = 1;
        [[maybe_unused]] ssize_t n = write(wake[1], &c, 1);
    }

    // ---- pushing frames (window thread) ------------------------------------------------
    bool BuildFrame(HWND hwnd, const RECT& rect, bool argb, Frame* out) {
        // Runs without mu, since it calls into the layer. False means the layer has no pixels to
        // show for the window, and the caller then leaves the old frame in place.
        gdi::Surface shown;
        bool withAlpha = false;
        if (!gdi::ShownPixels(hwnd, &shown, &withAlpha)) return false;
        const bool layered = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
        out->w = shown.width();
        out->h = shown.height();
        const size_t n = static_cast<size_t>(out->w) * out->h;
        out->pixels.assign(shown.data(), shown.data() + n);
        out->mask.clear();
        if (withAlpha) {
            out->mask.resize(n);
            // Only alpha 0 hides a pixel: 0x01000000 is shown, 0x00FFFFFF is not. The mask has to
            // be taken here, before the code below forces alpha to 255 for windows without an ARGB
            // visual.
            for (size_t i = 0; i < n; ++i) out->mask[i] = (out->pixels[i] >> 24) != 0;
        }
        if (layered && !argb) {
            // No one composes for us: show what the layer composes there, the window blended
            // over what lies beneath it.
            const gdi::Surface& scr = gdi::ComposeScreen();
            for (int y = 0; y < out->h; ++y)
                for (int x = 0; x < out->w; ++x) {
                    // Window position to screen position: with rect.left = 100, column 5 reads
                    // screen column 105. Parts of the window beyond the composed screen keep their
                    // own pixels.
                    const int sx = rect.left + x, sy = rect.top + y;
                    uint32_t& p = out->pixels[static_cast<size_t>(y) * out->w + x];
                    if (sx >= 0 && sy >= 0 && sx < scr.width() && sy < scr.height()) p = scr.at(sx, sy);
                    p |= 0xFF000000u;  // outside the screen: over black
                }
        } else if (!argb) {
            // The server will not blend this window, so each pixel is made opaque; hiding is left
            // to the mask.
            for (uint32_t& p : out->pixels) p |= 0xFF000000u;
        }
        return true;
    }

    // Puts part of the window's frame on the server (mu held).
    void PutLocked(Top& t, RECT r) {
        // The rectangle is cut to the stored frame, because an Expose or an announced area may
        // reach beyond it, for instance before the first frame, when f.w and f.h are 0. An empty
        // result sends nothing.
        const Frame& f = t.frame;
        r.left = std::max<LONG>(r.left, 0);
        r.top = std::max<LONG>(r.top, 0);
        r.right = std::min<LONG>(r.right, f.w);
        r.bottom = std::min<LONG>(r.bottom, f.h);
        if (t.xid == 0 || r.right <= r.left || r.bottom <= r.top) return;
        const int w = r.right - r.left, h = r.bottom - r.top;
        const unsigned long rm = t.visual->red_mask, gm = t.visual->green_mask, bm = t.visual->blue_mask;
        // True when the visual lays out its colours as our pixels do; rows are then copied as they
        // are, alpha included.
        const bool direct = rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF;
        std::vector<uint32_t> part(static_cast<size_t>(w) * h);
        const int rs = MaskShift(rm), gs = MaskShift(gm), bs = MaskShift(bm);
        for (int y = 0; y < h; ++y) {
            const uint32_t* src = &f.pixels[static_cast<size_t>(r.top + y) * f.w + r.left];
            uint32_t* dst = &part[static_cast<size_t>(y) * w];
            if (direct) {
                std::copy(src, src + w, dst);
                continue;
            }
            for (int x = 0; x < w; ++x) {
                const uint32_t p = src[x];
                // Each 8-bit channel is scaled to the range of the visual's channel and moved to
                // its place. With red in 0xFF, green in 0xFF00 and blue in 0xFF0000, the pixel
                // 0x112233 becomes 0x332211. The division by 255 keeps full intensity full for
                // other widths too: 255 in a 10-bit channel gives 1023.
                dst[x] = static_cast<uint32_t>((((p >> 16) & 0xFF) * (rm >> rs) / 255) << rs |
                                               (((p >> 8) & 0xFF) * (gm >> gs) / 255) << gs |
                                               ((p & 0xFF) * (bm >> bs) / 255) << bs);
            }
        }
        // The image only borrows the words of `part`, which must therefore live until XPutImage
        // has returned.
        XImage* img = XCreateImage(dpy, t.visual, static_cast<unsigned>(t.depth), ZPixmap, 0,
                                   reinterpret_cast<char*>(part.data()), static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 32, w * 4);
        if (img == nullptr) return;
        img->byte_order = LSBFirst;  // our words as this machine stores them; Xlib swaps if need be
        img->bitmap_bit_order = LSBFirst;
        XPutImage(dpy, t.xid, t.gc, img, 0, 0, r.left, r.top, static_cast<unsigned>(w),
                  static_cast<unsigned>(h));
        // XDestroyImage would free the data with the image, but the vector owns it; clearing the
        // pointer prevents a double free.
        img->data = nullptr;  // ours
        XDestroyImage(img);
    }

    // Brings the window's bounding shape in line with the mask of t.frame, so the new frame must
    // be stored first. It sends nothing when the shape is already as wanted.
    void ApplyShapeLocked(Top& t) {
        if (!shapeExt || t.xid == 0) return;
        const Frame& f = t.frame;
        if (f.mask.empty()) {
            // A None mask removes the shape and makes the window a full rectangle again.
            if (t.shaped) XShapeCombineMask(dpy, t.xid, ShapeBounding, 0, 0, None, ShapeSet);
            t.shaped = false;
            t.shapeMask.clear();
            return;
        }
        if (t.shaped && t.shapeMask == f.mask) return;
        std::vector<XRectangle> rects = ShapeRectangles(f.mask, f.w, f.h);
        // A mask with no shown pixel gives zero rectangles, which sets an empty shape: the window
        // stays mapped but nothing of it is seen.
        XShapeCombineRectangles(dpy, t.xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                ShapeSet, YXBanded);
        t.shaped = true;
        t.shapeMask = f.mask;
    }

    // A new frame of the window: built from its surface, then shaped and shown.
    void Push(HWND hwnd, const RECT* dirty) {
        // Takes mu twice, once to copy what BuildFrame needs and once to store the result. In
        // between, the layer is called without the lock, so the event thread is not held up. The
        // window may be destroyed in that gap, hence the second lookup. A null `dirty` sends the
        // whole frame.
        RECT rect{};
        bool argb = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = tops.find(hwnd);
            if (it == tops.end()) return;
            rect = it->second.rect;
            argb = it->second.argb;
        }
        Frame frame;
        if (!BuildFrame(hwnd, rect, argb, &frame)) return;
        // Such a frame contains what lies beneath the window, which can change anywhere, so the
        // announced area says too little and all of it is sent.
        const bool blended = !argb && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
        std::lock_guard<std::mutex> lock(mu);
        auto it = tops.find(hwnd);
        if (it == tops.end()) return;
        Top& t = it->second;
        // Rows can only be compared when both frames have the same size; after a resize, or for
        // the first frame, everything is sent.
        const bool resized = frame.w != t.frame.w || frame.h != t.frame.h;
        RECT put{0, 0, frame.w, frame.h};
        if (dirty && !resized && !blended) {
            // What was announced, widened to every row that differs from the frame shown
            // (the frame drawn outside the client area may change without an announcement).
            put = *dirty;
            // With dirty = {10,20,50,40} and a difference in row 5, put becomes {0,5,w,40}: one
            // differing row is enough to widen the area to the full width and to stretch it to
            // that row. If no row differs, the announced area is still sent.
            for (int y = 0; y < frame.h; ++y) {
                const size_t at = static_cast<size_t>(y) * frame.w;
                if (std::equal(frame.pixels.begin() + at, frame.pixels.begin() + at + frame.w,
                               t.frame.pixels.begin() + at))
                    continue;
                put.left = 0, put.right = frame.w;
                put.top = std::min<LONG>(put.top, y), put.bottom = std::max<LONG>(put.bottom, y + 1);
            }
        }
        // PutLocked and ApplyShapeLocked both read t.frame, so it is replaced first. The shape
        // goes before the pixels because the server clips drawing to the bounding shape, and newly
        // shown pixels would otherwise be lost.
        t.frame = std::move(frame);
        ApplyShapeLocked(t);
        PutLocked(t, put);
        XFlush(dpy);
    }

    // Layered windows the layer blends itself show what lies beneath them, so they follow
    // every change of the windows of their thread.
    void RefreshBlended(HWND changed) {
        // Candidates are gathered under mu and pushed after it is released, since Push locks it
        // again. `changed` is left out because its caller has dealt with it; nullptr leaves out
        // none.
        std::vector<HWND> blended;
        {
            std::lock_guard<std::mutex> lock(mu);
            for (auto& [h, t] : tops)
                if (h != changed && !t.argb && t.mapped && t.thread == GetCurrentThreadId())
                    blended.push_back(h);
        }
        for (HWND h : blended)
            if (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_LAYERED) Push(h, nullptr);
    }

    // Gives the server the layer's own z-order, walking from the top window down as
    // XRestackWindows expects. Windows not mapped are skipped, so a window needs a restack once it
    // is mapped.
    void RestackLocked() {
        std::vector<Window> order;  // topmost first
        for (HWND h = GetTopWindow(nullptr); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
            auto it = tops.find(h);
            if (it != tops.end() && it->second.mapped) order.push_back(it->second.xid);
        }
        // The call places windows relative to the first one, so with fewer than two there is
        // nothing to order.
        if (order.size() > 1) XRestackWindows(dpy, order.data(), static_cast<int>(order.size()));
    }

    // ---- events (event thread) ---------------------------------------------------------
    struct Target {
        HWND hwnd = nullptr;
        RECT rect{};
        bool popup = false;
        XIC ic = nullptr;
    };

    // Fails for X windows not in the map, such as one destroyed while its events were still
    // queued; the handlers then drop the event.
    bool Find(Window xid, Target* out) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = byXid.find(xid);
        if (it == byXid.end()) return false;
        const Top& t = tops.at(it->second);
        *out = Target{it->second, t.rect, t.popup, t.ic};
        return true;
    }

    // With the window at (100, 50), an event at (7, 3) is the screen point (107, 53).
    static POINT ScreenPoint(const Target& t, int x, int y) { return POINT{t.rect.left + x, t.rect.top + y}; }

    void OnButton(const XButtonEvent& e, bool press) {
        Target t;
        if (!Find(e.window, &t)) return;
        const POINT pt = ScreenPoint(t, e.x, e.y);
        switch (e.button) {
            case Button1:
                windows::InjectMouse(press ? WM_LBUTTONDOWN : WM_LBUTTONUP, pt, 0);
                break;
            case Button2:
                windows::InjectMouse(press ? WM_MBUTTONDOWN : WM_MBUTTONUP, pt, 0);
                break;
            case Button3:
                windows::InjectMouse(press ? WM_RBUTTONDOWN : WM_RBUTTONUP, pt, 0);
                break;
            case Button4:
                // X reports each wheel notch as a press and a release of button 4 or 5. Counting
                // only the press gives one WHEEL_DELTA per notch, not two.
                if (press) windows::InjectMouse(WM_MOUSEWHEEL, pt, WHEEL_DELTA);
                break;
            case Button5:
                if (press) windows::InjectMouse(WM_MOUSEWHEEL, pt, -WHEEL_DELTA);
                break;
            default:
                break;
        }
    }

    void OnKey(XKeyEvent& e, bool press) {
        Target t;
        if (!Find(e.window, &t)) return;
        // Index 0 is the key without modifiers, so the virtual key stays the same whether or not
        // Shift is held. Keys with no virtual key give 0 and send no key-down or key-up, but may
        // still give text below.
        const int vk = VirtualKeyOf(XLookupKeysym(&e, 0));
        if (!press) {
            if (vk != 0) windows::InjectKey(WM_KEYUP, static_cast<WPARAM>(vk));
            return;
        }
        if (vk != 0) windows::InjectKey(WM_KEYDOWN, static_cast<WPARAM>(vk));
        if (TranslatedToChar(vk)) return;  // TranslateMessage makes its WM_CHAR
        WString text;
        if (t.ic != nullptr) {
            std::vector<char> buf(64);
            KeySym sym = NoSymbol;
            Status status = 0;
            // On overflow the call stores no text and returns the size it needs, so the same event
            // is looked up again with a buffer of that size.
            int n = Xutf8LookupString(t.ic, &e, buf.data(), static_cast<int>(buf.size()), &sym, &status);
            if (status == XBufferOverflow) {
                buf.resize(static_cast<size_t>(n) + 1);
                n = Xutf8LookupString(t.ic, &e, buf.data(), static_cast<int>(buf.size()), &sym, &status);
            }
            if ((status == XLookupChars || status == XLookupBoth) && n > 0)
                text = Utf8ToWide(std::string_view(buf.data(), static_cast<size_t>(n)));
        } else {
            // Without an input context only the key symbol is used; the bytes in buf are ignored.
            char buf[32];
            KeySym sym = NoSymbol;
            XLookupString(&e, buf, sizeof buf, &sym, nullptr);
            const char32_t c = CharOfKeysym(sym);
            if (c >= 0x10000) {
                // Characters beyond 16 bits become a surrogate pair. For 0x1F600 the offset is
                // 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
                text += static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
                text += static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else if (c != 0) {
                text += static_cast<WCHAR>(c);
            }
        }
        // Control codes are not sent as text from here: a lookup with Ctrl held may give one, such
        // as 0x01 for Ctrl+A, and the key-down has already been sent.
        for (WCHAR u : text)
            if (u >= 0x20 && u != 0x7F) windows::InjectKey(WM_CHAR, u);
    }

    // A release the server sends only to repeat the key (the press follows at once with the
    // same time): the layer sees repeated key-downs, as from a real keyboard.
    bool IsAutoRepeatRelease(const XKeyEvent& e) {
        // XPeekEvent blocks on an empty queue, so this check must come first; it also reads what
        // has already arrived on the socket. If the matching press has not arrived yet, the
        // release counts as a real one.
        if (XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(dpy, &next);
        return next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time;
    }

    void Handle(XEvent& ev) {
        // Must come before the dispatch: an event consumed by the input method would otherwise
        // also be delivered as a plain key.
        if (XFilterEvent(&ev, None)) return;  // the input method took it (composition)
        switch (ev.type) {
            case ButtonPress:
            case ButtonRelease:
                OnButton(ev.xbutton, ev.type == ButtonPress);
                break;
            case MotionNotify: {
                // Each hit overwrites ev and a miss leaves it alone, so after the loop ev holds
                // the last motion found for this window.
                while (XCheckTypedWindowEvent(dpy, ev.xmotion.window, MotionNotify, &ev)) {
                }  // only the latest position matters
                Target t;
                if (Find(ev.xmotion.window, &t))
                    windows::InjectMouse(WM_MOUSEMOVE, ScreenPoint(t, ev.xmotion.x, ev.xmotion.y), 0);
                break;
            }
            case EnterNotify:
            case LeaveNotify: {
                // Leaving moves the pointer off the window, which ends hover tracking there.
                Target t;
                // Other modes come from pointer grabs starting or ending, when the pointer itself
                // has not moved.
                if (ev.xcrossing.mode == NotifyNormal && Find(ev.xcrossing.window, &t))
                    windows::InjectMouse(WM_MOUSEMOVE, ScreenPoint(t, ev.xcrossing.x, ev.xcrossing.y), 0);
                break;
            }
            case KeyPress:
                OnKey(ev.xkey, true);
                break;
            case KeyRelease:
                if (!IsAutoRepeatRelease(ev.xkey)) OnKey(ev.xkey, false);
                break;
            case FocusIn:
            case FocusOut: {
                Target t;
                // These details mean the focus only follows the pointer or moves between a window
                // and its child, so the top-level window has not really gained or lost it.
                if (ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior ||
                    !Find(ev.xfocus.window, &t))
                    break;
                if (t.ic != nullptr) (ev.type == FocusIn ? XSetICFocus : XUnsetICFocus)(t.ic);
                // The window manager gave a window the keyboard: it becomes the foreground.
                if (ev.type == FocusIn && !t.popup && GetForegroundWindow() != t.hwnd)
                    SetForegroundWindow(t.hwnd);
                break;
            }
            case Expose: {
                std::lock_guard<std::mutex> lock(mu);
                auto it = byXid.find(ev.xexpose.window);
                if (it == byXid.end()) break;
                const XExposeEvent& x = ev.xexpose;
                // The lost area is repainted from the stored frame, so the program's own threads
                // need not respond. The flush waits for the last event of the series, where count
                // is 0.
                PutLocked(tops.at(it->second), RECT{x.x, x.y, x.x + x.width, x.y + x.height});
                if (x.count == 0) XFlush(dpy);
                break;
            }
            case ClientMessage: {
                Target t;
                // The close button only asks. WM_CLOSE is posted to the window's own thread, and
                // the X window stays until the layer reports WindowDestroyed.
                if (ev.xclient.message_type == wmProtocols &&
                    static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete && Find(ev.xclient.window, &t))
                    PostMessageW(t.hwnd, WM_CLOSE, 0, 0);
                break;
            }
            case SelectionRequest:
                OnSelectionRequest(ev.xselectionrequest);
                break;
            case SelectionNotify:
                if (ev.xselection.requestor == clipWindow) OnSelectionNotify(ev.xselection);
                break;
            case MappingNotify:
                // Xlib caches the keyboard layout; without this, key lookups would go on using the
                // old one after a layout change.
                XRefreshKeyboardMapping(&ev.xmapping);
                break;
            default:
                break;
        }
    }

    // ---- the CLIPBOARD selection ------------------------------------------------------
    void Offer(const WString& text) override {
        {
            std::lock_guard<std::mutex> lock(clipMu);
            offered = WideToUtf8(text);
        }
        XSetSelectionOwner(dpy, clipboard, clipWindow, CurrentTime);
        // A round trip: the server has made us the owner before the copy is over, so a paste
        // in another program right after it finds our text.
        if (XGetSelectionOwner(dpy, clipboard) != clipWindow)
            fprintf(stderr, "x11: the clipboard could not be taken\n");
        Wake();
    }

    // Blocks the calling thread until the event thread delivers the answer or the time runs out,
    // so it must not run on the event thread, which would wait for itself. False leaves *text
    // untouched.
    bool Take(WString* text) override {
        const Window owner = XGetSelectionOwner(dpy, clipboard);
        Wake();
        // With no owner there is nothing to fetch, and text we offered ourselves is not fetched
        // back through the server.
        if (owner == None || owner == clipWindow) return false;
        std::unique_lock<std::mutex> lock(clipMu);
        // Reset under clipMu before the request goes out. The lock is held until wait_for releases
        // it, so an answer cannot be recorded before the wait begins and then be missed.
        fetchDone = false;
        // Removes any leftover of an earlier transfer, so what is read later comes from an answer.
        XDeleteProperty(dpy, clipWindow, clipProperty);
        XConvertSelection(dpy, clipboard, utf8String, clipProperty, clipWindow, CurrentTime);
        XFlush(dpy);
        if (!clipCv.wait_for(lock, std::chrono::milliseconds(kSelectionWaitMs),
                             [this] { return fetchDone; })) {
            fprintf(stderr, "x11: the owner of the clipboard did not answer\n");
            return false;
        }
        if (!fetchOk) return false;
        *text = Utf8ToWide(fetched);
        return true;
    }

    // Another program asks for our text (event thread).
    void OnSelectionRequest(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        // None tells the requestor that it was refused. It stays so unless a branch below has
        // written the property, and the reply goes out either way so the other program does not
        // wait in vain.
        reply.property = None;
        // Old clients name no property: the target's name is the property then.
        const Atom property = r.property != None ? r.property : r.target;
        // Copied so that clipMu is not held during the X calls.
        std::string text;
        {
            std::lock_guard<std::mutex> lock(clipMu);
            text = offered;
        }
        if (r.selection == clipboard && r.target == targets) {
            // Xlib takes 32-bit property items as an array of longs, which is what Atom is, so the
            // array can be passed as it stands even where a long has 64 bits.
            const Atom list[] = {targets, utf8String, XA_STRING};
            XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 3);
            reply.property = property;
        } else if (r.selection == clipboard && (r.target == utf8String || r.target == XA_STRING) &&
                   text.size() <= kMaxSelectionBytes) {
            // Text over the limit is refused, not cut: 204800 bytes are sent, 204801 get the None
            // reply.
            XChangeProperty(dpy, r.requestor, property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
            reply.property = property;
        }
        XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
    }

    // The answer to our request (event thread).
    void OnSelectionNotify(const XSelectionEvent& e) {
        // Reads the property the owner filled and hands the result to Take. A refusal or an
        // unfitting type is reported as well, so Take returns at once instead of waiting out
        // kSelectionWaitMs.
        std::string text;
        bool ok = false;
        if (e.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            // The length is counted in 32-bit units, so kMaxSelectionBytes / 4 = 51200 of them.
            // True asks the server to delete the property once it has been read to its end. An
            // incremental transfer announces itself with another type and so fails the type check.
            if (XGetWindowProperty(dpy, clipWindow, e.property, 0, static_cast<long>(kMaxSelectionBytes / 4),
                                   True, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
                data != nullptr && format == 8 && (type == utf8String || type == XA_STRING)) {
                text.assign(reinterpret_cast<const char*>(data), n);
                ok = true;
            }
            if (data != nullptr) XFree(data);
        }
        std::lock_guard<std::mutex> lock(clipMu);
        fetched = std::move(text);
        fetchOk = ok;
        fetchDone = true;
        clipCv.notify_all();
    }

    // The only place that takes events off the queue for dispatch, and it runs until `stop` is
    // set.
    void EventLoop() {
        const int fd = ConnectionNumber(dpy);
        while (!stop.load()) {
            // The queue is emptied before sleeping: events Xlib has already read no longer make
            // the socket readable, so poll would not report them. XPending also sends out buffered
            // requests.
            while (XPending(dpy) > 0) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                Handle(ev);
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            poll(fds, 2, kEventPollMs);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                // Reads until the pipe is empty, which ends only because the read end is
                // non-blocking. Several Wake calls thus cost one round of the loop.
                while (read(wake[0], buf, sizeof buf) > 0) {
                }
            }
        }
    }
};

// Connects, looks up what the server offers, and starts the event thread. On failure it returns
// nullptr and fills *error if the caller gave one.
std::unique_ptr<X11Backend> X11Backend::Open(const char* display, std::string* error) {
    static std::once_flag threads;
    // Has to precede the first Xlib call: window threads and the event thread use the same Display
    // at once, and this turns on its locking.
    std::call_once(threads, [] { XInitThreads(); });
    // An empty name counts as none; XOpenDisplay then takes $DISPLAY.
    const char* name = (display != nullptr && *display != '\0') ? display : nullptr;
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) {
        const char* env = getenv("DISPLAY");
        if (error != nullptr)
            *error = std::string("cannot open the X display \"") + (name ? name : (env ? env : "")) + "\"";
        return nullptr;
    }
    XSetErrorHandler(OnXError);
    auto impl = std::make_unique<Impl>();
    impl->dpy = dpy;
    impl->screen = DefaultScreen(dpy);
    impl->root = RootWindow(dpy, impl->screen);
    int evBase = 0, errBase = 0;
    impl->shapeExt = XShapeQueryExtension(dpy, &evBase, &errBase) != 0;
    impl->hasArgbVisual = XMatchVisualInfo(dpy, impl->screen, 32, TrueColor, &impl->argbVisual) != 0;
    // A compositor owns the selection named after its screen, "_NET_WM_CM_S0" for screen 0. It is
    // looked up once, so a compositor started later does not change how windows are made.
    const std::string cm = "_NET_WM_CM_S" + std::to_string(impl->screen);
    impl->compositing = XGetSelectionOwner(dpy, XInternAtom(dpy, cm.c_str(), False)) != None;
    if (impl->hasArgbVisual && impl->compositing)
        impl->argbColormap = XCreateColormap(dpy, impl->root, impl->argbVisual.visual, AllocNone);
    impl->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    impl->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    impl->netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    impl->utf8String = XInternAtom(dpy, "UTF8_STRING", False);
    // Committed text comes through the input method named by XMODIFIERS, or Xlib's own.
    XSetLocaleModifiers("");
    impl->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (impl->im == nullptr) {
        XSetLocaleModifiers("@im=none");
        impl->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    }
    if (impl->im == nullptr)
        fprintf(stderr, "x11: no input method; keys give Latin-1 and Unicode symbols only\n");
    impl->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    impl->targets = XInternAtom(dpy, "TARGETS", False);
    impl->clipProperty = XInternAtom(dpy, "VESK_CLIPBOARD", False);
    XSetWindowAttributes ca{};
    ca.event_mask = PropertyChangeMask;
    // An InputOnly window that is not mapped; it exists only to own the selection and to receive
    // the property with the answer.
    impl->clipWindow =
        XCreateWindow(dpy, impl->root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &ca);
    // Non-blocking at both ends: Wake must not stall a window thread on a full pipe, and the event
    // loop must be able to read until nothing is left.
    if (pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error != nullptr) *error = "cannot make the event thread's wake pipe";
        // The thread has not been started yet, so the connection can simply be closed; the server
        // frees the window and the colormap with it.
        if (impl->im != nullptr) XCloseIM(impl->im);
        XCloseDisplay(dpy);
        return nullptr;
    }
    // The thread starts last, when the fields it reads are set. The plain pointer stays valid
    // because the destructor joins the thread before impl_ goes.
    Impl* raw = impl.get();
    impl->events = std::thread([raw] { raw->EventLoop(); });
    return std::unique_ptr<X11Backend>(new X11Backend(std::move(impl)));
}

X11Backend::X11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: leave the clipboard so no new calls come in, end the event thread, then free
// the X resources, and close the connection after them.
X11Backend::~X11Backend() {
    Impl& m = *impl_;
    if (controls::GetClipboardPeer() == &m) controls::SetClipboardPeer(nullptr);
    // Set before Wake: otherwise the thread could use up the wake byte, still see `stop` unset and
    // sleep for another kEventPollMs.
    m.stop.store(true);
    m.Wake();
    m.events.join();
    for (auto& [h, t] : m.tops) {
        if (t.ic != nullptr) XDestroyIC(t.ic);
        if (t.gc != nullptr) XFreeGC(m.dpy, t.gc);
        XDestroyWindow(m.dpy, t.xid);
    }
    for (auto& [id, c] : m.cursors) XFreeCursor(m.dpy, c);
    XDestroyWindow(m.dpy, m.clipWindow);
    if (m.argbColormap != 0) XFreeColormap(m.dpy, m.argbColormap);
    // Input contexts belong to the input method, so it is closed only after the loop above has
    // destroyed them.
    if (m.im != nullptr) XCloseIM(m.im);
    XCloseDisplay(m.dpy);
    close(m.wake[0]);
    close(m.wake[1]);
}

void X11Backend::WindowCreated(HWND hwnd, gdi::Surface*) {
    Impl& m = *impl_;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    RECT r{};
    GetWindowRect(hwnd, &r);
    Impl::Top t;
    t.popup = (style & WS_POPUP) != 0;
    t.rect = r;
    t.thread = GetCurrentThreadId();
    // An X window's visual is fixed at creation, so this is decided once. A window that becomes
    // layered later stays in the default visual and is blended by Push.
    t.argb = (ex & WS_EX_LAYERED) != 0 && m.argbColormap != 0;
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask | CWOverrideRedirect | CWBitGravity | CWBackPixmap;
    a.background_pixmap = None;  // the frame comes from the layer; no flash of a colour first
    // On a resize the server keeps the old pixels at the top left instead of dropping them until
    // the next frame arrives.
    a.bit_gravity = NorthWestGravity;
    // Popups bypass the window manager: it neither moves nor decorates them, which is why the
    // manager hints below are skipped for them.
    a.override_redirect = t.popup ? True : False;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                   LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
    t.visual = DefaultVisual(m.dpy, m.screen);
    t.depth = DefaultDepth(m.dpy, m.screen);
    if (t.argb) {
        t.visual = m.argbVisual.visual;
        t.depth = 32;
        a.colormap = m.argbColormap;
        // Needed with a depth unlike the parent's: the border and colormap would otherwise be
        // taken from the parent, and the server would refuse the window with BadMatch.
        a.border_pixel = 0;
        mask |= CWColormap | CWBorderPixel;
    }
    // X refuses windows of zero width or height, so an empty rectangle becomes 1 by 1.
    const unsigned w = static_cast<unsigned>(std::max<LONG>(1, r.right - r.left));
    const unsigned h = static_cast<unsigned>(std::max<LONG>(1, r.bottom - r.top));
    t.xid = XCreateWindow(m.dpy, m.root, r.left, r.top, w, h, 0, t.depth, InputOutput, t.visual, mask, &a);
    t.gc = XCreateGC(m.dpy, t.xid, 0, nullptr);
    if (!t.popup) {
        // Without this protocol a window manager closes a window by cutting the program's
        // connection; with it we get the ClientMessage that becomes WM_CLOSE.
        XSetWMProtocols(m.dpy, t.xid, &m.wmDelete, 1);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;  // where the layer put it, not where a manager likes
        hints.x = r.left;
        hints.y = r.top;
        hints.width = static_cast<int>(w);
        hints.height = static_cast<int>(h);
        XSetWMNormalHints(m.dpy, t.xid, &hints);
    }
    XClassHint cls{const_cast<char*>("vesk"), const_cast<char*>("Vesk")};
    XSetClassHint(m.dpy, t.xid, &cls);
    if (m.im != nullptr) {
        t.ic = XCreateIC(m.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, t.xid,
                         XNFocusWindow, t.xid, nullptr);
        long imEvents = 0;
        // XGetICValues returns null on success. The input method may need further events, and
        // since XSelectInput replaces the whole mask, ours are repeated.
        if (t.ic != nullptr && XGetICValues(t.ic, XNFilterEvents, &imEvents, nullptr) == nullptr &&
            imEvents != 0)
            XSelectInput(m.dpy, t.xid, a.event_mask | imEvents);
    }
    std::lock_guard<std::mutex> lock(m.mu);
    // CursorChanged only reaches windows that already exist, so a new one takes over the current
    // cursor here.
    if (m.current != 0) XDefineCursor(m.dpy, t.xid, m.current);
    m.byXid[t.xid] = hwnd;
    m.tops[hwnd] = std::move(t);
    XFlush(m.dpy);
}

// Frees the X resources and both map entries under mu, so the event thread cannot find a
// half-removed window. An unknown handle is ignored.
void X11Backend::WindowDestroyed(HWND hwnd) {
    Impl& m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        auto it = m.tops.find(hwnd);
        if (it == m.tops.end()) return;
        Impl::Top& t = it->second;
        if (t.ic != nullptr) XDestroyIC(t.ic);
        XFreeGC(m.dpy, t.gc);
        XDestroyWindow(m.dpy, t.xid);
        m.byXid.erase(t.xid);
        m.tops.erase(it);
        XFlush(m.dpy);
    }
    // Outside the lock, which RefreshBlended takes itself; windows that showed this one beneath
    // them must be blended anew.
    m.RefreshBlended(nullptr);
}

void X11Backend::WindowChanged(HWND hwnd, const RECT& screenRect, bool visible) {
    Impl& m = *impl_;
    // Fetched before mu is taken, as it calls into the layer. Titles are cut to 511 characters
    // plus the ending zero.
    WCHAR title[512] = {};
    GetWindowTextW(hwnd, title, 512);
    {
        std::lock_guard<std::mutex> lock(m.mu);
        auto it = m.tops.find(hwnd);
        if (it == m.tops.end()) return;
        Impl::Top& t = it->second;
        const RECT& r = screenRect;
        if (!EqualRect(&r, &t.rect))
            XMoveResizeWindow(m.dpy, t.xid, r.left, r.top,
                              static_cast<unsigned>(std::max<LONG>(1, r.right - r.left)),
                              static_cast<unsigned>(std::max<LONG>(1, r.bottom - r.top)));
        // Push reads this rectangle to find what lies beneath a blended window, so it must be
        // current before the call below.
        t.rect = r;
        if (!t.popup && t.title != title) {
            t.title = title;
            const std::string utf8 = WideToUtf8(t.title);
            XChangeProperty(m.dpy, t.xid, m.netWmName, m.utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(utf8.data()),
                            static_cast<int>(utf8.size()));
            // The older name property, for window managers that do not read _NET_WM_NAME.
            XStoreName(m.dpy, t.xid, WideToAscii(t.title).c_str());
        }
        if (visible && !t.mapped) {
            XMapWindow(m.dpy, t.xid);
            t.mapped = true;
            // RestackLocked passes over unmapped windows, so the place of this one in the z-order
            // is settled only now.
            m.RestackLocked();
        } else if (!visible && t.mapped) {
            XUnmapWindow(m.dpy, t.xid);
            t.mapped = false;
        }
        XFlush(m.dpy);
    }
    // The whole frame is sent: nothing may have been pushed since the window was hidden or
    // resized. Push locks mu itself, hence after the block.
    if (visible) m.Push(hwnd, nullptr);
    m.RefreshBlended(hwnd);
}

void X11Backend::StackingChanged() {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> lock(m.mu);
    m.RestackLocked();
    XFlush(m.dpy);
}

void X11Backend::SurfaceUpdated(HWND hwnd, const RECT& dirty) {
    // `dirty` is in window coordinates, with (0, 0) at the top left of the frame.
    impl_->Push(hwnd, &dirty);
    impl_->RefreshBlended(hwnd);
}

void X11Backend::CursorChanged(HCURSOR cursor) {
    Impl& m = *impl_;
    const int id = windows::CursorId(cursor);
    std::lock_guard<std::mutex> lock(m.mu);
    Cursor c = 0;
    if (id != 0) {
        // Cursors are made on first use and kept per id until the back-end closes, so switching
        // back and forth creates nothing new on the server.
        auto it = m.cursors.find(id);
        if (it == m.cursors.end())
            it = m.cursors.emplace(id, XCreateFontCursor(m.dpy, FontCursorOf(id))).first;
        c = it->second;
    }
    m.current = c;
    for (auto& [h, t] : m.tops) {
        if (c != 0)
            XDefineCursor(m.dpy, t.xid, c);
        else
            XUndefineCursor(m.dpy, t.xid);
    }
    XFlush(m.dpy);
}

// Reports the window as the server sees it, not as tops records it. Only the id is read under mu;
// the round trips run without the lock.
bool X11Backend::View(HWND hwnd, ServerView* out) const {
    Impl& m = *impl_;
    Window xid = 0;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        auto it = m.tops.find(hwnd);
        if (it == m.tops.end()) return false;
        xid = it->second.xid;
    }
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(m.dpy, xid, &wa)) return false;
    int rx = 0, ry = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which is a frame window once a window
    // manager has reparented ours; this call gives the position on the root.
    XTranslateCoordinates(m.dpy, xid, m.root, 0, 0, &rx, &ry, &child);
    out->xid = xid;
    // IsViewable also needs the ancestors to be mapped, so a window inside a hidden manager frame
    // does not count as mapped.
    out->mapped = wa.map_state == IsViewable;
    out->overrideRedirect = wa.override_redirect != 0;
    out->rect = RECT{rx, ry, rx + wa.width, ry + wa.height};
    out->shape.clear();
    if (m.shapeExt) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m.dpy, xid, ShapeBounding, &count, &ordering);
        for (int i = 0; i < count; ++i)
            out->shape.push_back(
                RECT{rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
        if (rects != nullptr) XFree(rects);
    }
    m.Wake();  // the round trips may have read events for the event thread
    return true;
}

// Reads pixels back from the server; a null hwnd means the whole screen. The window's size is the
// one the layer last gave.
bool X11Backend::ServerPixels(HWND hwnd, gdi::Surface* out) const {
    Impl& m = *impl_;
    Window xid = m.root;
    int w = DisplayWidth(m.dpy, m.screen), h = DisplayHeight(m.dpy, m.screen);
    if (hwnd != nullptr) {
        std::lock_guard<std::mutex> lock(m.mu);
        auto it = m.tops.find(hwnd);
        if (it == m.tops.end()) return false;
        xid = it->second.xid;
        w = it->second.rect.right - it->second.rect.left;
        h = it->second.rect.bottom - it->second.rect.top;
    }
    if (w <= 0 || h <= 0) return false;
    // The server refuses this for a window that is not viewable or lies partly off the screen;
    // OnXError logs the refusal and the call returns null.
    XImage* img =
        XGetImage(m.dpy, xid, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    m.Wake();
    if (img == nullptr) {
        fprintf(stderr, "x11: cannot read the pixels of window 0x%lx\n", xid);
        return false;
    }
    const int rs = MaskShift(img->red_mask), gs = MaskShift(img->green_mask), bs = MaskShift(img->blue_mask);
    const unsigned long rmax = img->red_mask >> rs, gmax = img->green_mask >> gs, bmax = img->blue_mask >> bs;
    out->Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            // Scales a channel to 8 bits: for a 5-bit one, 31 gives 255 and 16 gives 16 * 255 / 31
            // = 131. The max with 1 avoids a division by zero for an empty mask.
            const uint32_t r = static_cast<uint32_t>(((p & img->red_mask) >> rs) * 255 / std::max(1UL, rmax));
            const uint32_t g =
                static_cast<uint32_t>(((p & img->green_mask) >> gs) * 255 / std::max(1UL, gmax));
            const uint32_t b =
                static_cast<uint32_t>(((p & img->blue_mask) >> bs) * 255 / std::max(1UL, bmax));
            out->at(x, y) = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    XDestroyImage(img);
    return true;
}

bool X11Backend::ServerScreenshot(HWND hwnd, const std::string& pngPath) const {
    gdi::Surface shot;
    if (!ServerPixels(hwnd, &shot)) return false;
    return gdi::WriteSurfacePng(shot, pngPath, false);
}

// Waits until the server has handled what was sent so far. False keeps the queued events, and Wake
// follows because the round trip may have read some in.
void X11Backend::Sync() const {
    XSync(impl_->dpy, False);
    impl_->Wake();
}

// Not part of Open: until this is called, the layer's clipboard does not use Offer and Take. The
// destructor takes the peer out again, as it points into impl_.
void X11Backend::JoinClipboard() {
    controls::SetClipboardPeer(impl_.get());
}

bool X11Backend::argbLayered() const {
    return impl_->argbColormap != 0;
}

}  // namespace vesk::x11
