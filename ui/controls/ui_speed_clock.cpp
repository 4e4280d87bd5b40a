/*
 * Animates and paints a round gauge. A setter stores a target, computes an interval and starts a
 * worker thread, which does no more than wait and post messages carrying the gauge's serial. The
 * host passes those messages to HandleStepMessage, which finds the gauge and moves the shown value
 * one step on the UI thread; the step that finds value and target equal stops the worker. Paint
 * redraws the dial into a bitmap when it is marked dirty, then copies it and draws the texts on
 * top. Values belong to the UI thread, while the interval and target window are shared under
 * locks.
 */
#include "ui/controls/ui_speed_clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/windows/window.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_render_shared.h"

using uirender::DcGraphics;
using uirender::ToArgb;

namespace {

constexpr const WCHAR* kDefaultSpeedText = u"0KB/秒";
constexpr float kPi = 3.1415927f;

// Serials are handed out once per gauge, so a message still queued for a destroyed gauge cannot
// reach a newer one that happens to occupy the same memory.
std::atomic<uintptr_t> g_nextSerial{1};

float Radians(float degrees) {
    return degrees * kPi / 180.0f;
}

GpPointF At(GpPointF m, float angle, float r) {
    // Screen y grows downwards, so angles run clockwise: 150 degrees has a negative cosine and a
    // positive sine and points down-left. A negative r gives the point on the opposite side.
    return GpPointF{m.X + r * std::cos(angle), m.Y + r * std::sin(angle)};
}

// One value moved by `step` towards `target` without passing it.
int Towards(int current, int target, int step) {
    // The sum is formed in 64 bits because the step comes from the skin and may be close to the
    // largest int. From 98 towards 100 with step 5 the result is 100, not 103.
    if (current < target)
        return static_cast<int>(std::min<long long>(static_cast<long long>(current) + step, target));
    return static_cast<int>(std::max<long long>(static_cast<long long>(current) - step, target));
}

int AtLeastOne(long v) {
    return v < 1 ? 1 : static_cast<int>(std::min<long>(v, 0x7FFFFFFF));
}

}  // namespace

// The locks must exist before a name, a manager or a value is set, since those setters take them.
// All four colours start as blue with alpha 100.
CUISpeedClock::CUISpeedClock() : m_serial(g_nextSerial.fetch_add(1)), m_sSpeedText(kDefaultSpeedText) {
    InitializeCriticalSection(&m_progress.lock);
    InitializeCriticalSection(&m_speed.lock);
    InitializeCriticalSection(&m_targetLock);
    for (tagTUIColorInfo* c : {&m_pointer, &m_gradient1, &m_gradient2, &m_progressColor}) {
        c->crColor = RGB(0, 0, 255);
        c->nAlpha = 100;
    }
}

CUISpeedClock::~CUISpeedClock() {
    // Both threads have to be finished before the locks are deleted, because a worker takes its
    // own lock and the target lock in each round.
    StopWorker(m_speed);
    StopWorker(m_progress);
    DeleteCriticalSection(&m_progress.lock);
    DeleteCriticalSection(&m_speed.lock);
    DeleteCriticalSection(&m_targetLock);
    if (m_pDialCache) GdipDisposeImage(m_pDialCache);
}

void* CUISpeedClock::GetInterfaceByName(const WCHAR* name) {
    // The cast moves the pointer to the second base class, so the caller must convert the returned
    // void pointer back to IUISpeedClock and not to the control class.
    if (CStdString(name) == u"UISpeedClock") return static_cast<IUISpeedClock*>(this);
    return CUIControl::GetInterfaceByName(name);
}

// ---- workers ----------------------------------------------------------------------------

bool CUISpeedClock::Worker::Running() const {
    // A wait of 0 ms just asks for the state: a timeout means the thread is still alive, while a
    // finished thread is signalled. The handle stays open until StopWorker closes it.
    return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

void CUISpeedClock::PublishTarget() {
    // Window and flag change under one lock, so a worker sees a matching pair. A gauge without a
    // manager or without a name counts as not postable, which makes its worker end at its next
    // round.
    CritSecLock hold(m_targetLock);
    m_hwndTarget = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    m_bPostable = m_pManager != nullptr && !m_sName.IsEmpty();
}

void CUISpeedClock::SetName(const WCHAR* name) {
    CUIControl::SetName(name);
    PublishTarget();
}

void CUISpeedClock::SetManager(CUIManager* manager, CUIControl* parent) {
    CUIControl::SetManager(manager, parent);
    PublishTarget();
}

DWORD CUISpeedClock::RunWorker(Worker& w, UINT msg, int waitFactor) {
    for (;;) {
        DWORD wait;
        {
            // Each lock is held just long enough to copy the values and is released before the
            // wait. Holding one while waiting would block the UI thread in the setters. A changed
            // interval takes effect from the next round.
            CritSecLock hold(w.lock);
            wait = static_cast<DWORD>(w.interval) * static_cast<DWORD>(waitFactor);
        }
        HWND target;
        bool postable;
        {
            CritSecLock hold(m_targetLock);
            target = m_hwndTarget;
            postable = m_bPostable;
        }
        // A gauge no host can step ends its worker at once.
        if (!postable) return 0;
        // This one wait sets the pace and also ends the thread: a timeout means that a step is
        // due, a signalled event means stop, so StopWorker need not sit out a long interval.
        if (WaitForSingleObject(w.stop, wait) == WAIT_OBJECT_0) return 0;
        // If the window is missing or gone, the round passes without a message and the worker
        // keeps waiting.
        if (target && IsWindow(target)) PostMessageW(target, msg, static_cast<WPARAM>(m_serial), 0);
    }
}

void CUISpeedClock::StartWorker(Worker& w, UINT msg, int waitFactor) {
    // A running worker is kept when the target changes; it picks up the interval the setter has
    // just stored.
    if (w.Running()) return;
    StopWorker(w);  // one that ended by itself leaves its handles
    PublishTarget();
    // The event is manual-reset, so once set it stays set, and a stop request made while the
    // worker is busy is seen at its next wait.
    w.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w.stop) return;
    // The thread uses this and w by reference. That holds because StopWorker, which the destructor
    // calls, waits for the thread to end.
    w.thread =
        CreateThread([this, &w, msg, waitFactor]() { return RunWorker(w, msg, waitFactor); }, &w.threadId);
    // Without a thread the event is closed again, which leaves the worker as if it had not been
    // started, so a later call can try anew.
    if (!w.thread) {
        CloseHandle(w.stop);
        w.stop = nullptr;
    }
}

void CUISpeedClock::StopWorker(Worker& w) {
    // Signal, wait, then close: closing the event earlier would take it from a thread still
    // waiting on it. Do not call this from the worker itself or while holding w.lock or
    // m_targetLock, since the worker could then not finish and the wait would not end. Calling it
    // on a stopped worker does nothing.
    if (w.stop) SetEvent(w.stop);
    if (w.thread) {
        WaitForSingleObject(w.thread, INFINITE);
        CloseHandle(w.thread);
    }
    w.thread = nullptr;
    w.threadId = 0;
    if (w.stop) CloseHandle(w.stop);
    w.stop = nullptr;
}

void CUISpeedClock::SetInterval(Worker& w, int step, int target, int current) {
    // The target must differ from the current value, or the division below is by zero; both
    // setters check this first. For a step of 5 over a distance of 100 the interval is 5 * 450 /
    // 100 = 22 ms, and 20 steps then take about 440 ms.
    const long long distance = std::llabs(static_cast<long long>(target) - current);
    CritSecLock hold(w.lock);
    w.interval = AtLeastOne(static_cast<long>(static_cast<long long>(step) * kTravelMs / distance));
}

int CUISpeedClock::GetProgressInterval() {
    CritSecLock hold(m_progress.lock);
    // This is the stored interval; the arc's worker waits twice as long.
    return m_progress.interval;
}

int CUISpeedClock::GetSpeedInterval() {
    CritSecLock hold(m_speed.lock);
    return m_speed.interval;
}

bool CUISpeedClock::HandleStepMessage(CUIManager& manager, UINT msg, WPARAM wParam) {
    // The return value tells the host whether the message belonged to a gauge, not whether a gauge
    // was found.
    if (msg != kMsgSpeedClockProgressStep && msg != kMsgSpeedClockSpeedStep) return false;
    CUIControl* root = manager.GetRoot();
    if (!root) return true;
    uintptr_t serial = static_cast<uintptr_t>(wParam);
    CUIControl* found = root->FindControl(
        [](CUIControl* c, void* data) -> CUIControl* {
            // The search passes other kinds of controls too, so the class name must be checked
            // before the cast to CUISpeedClock.
            if (CStdString(c->GetClassName()) != u"SpeedClockUI") return nullptr;
            return static_cast<CUISpeedClock*>(c)->GetSerial() == *static_cast<uintptr_t*>(data) ? c
                                                                                                 : nullptr;
        },
        &serial, UIFIND_ALL);
    auto* gauge = found ? static_cast<IUISpeedClock*>(found->GetInterfaceByName(u"UISpeedClock")) : nullptr;
    if (!gauge) return true;
    if (msg == kMsgSpeedClockProgressStep)
        gauge->StepProgress();
    else
        gauge->StepSpeedValue();
    return true;
}

// ---- values -----------------------------------------------------------------------------

void CUISpeedClock::Changed(bool repaint) {
    if (!repaint) return;
    // Marking the dial dirty makes Paint rebuild the cached bitmap; Invalidate alone would bring
    // the old picture back.
    MarkDirty(true);
    Invalidate();
}

void CUISpeedClock::Reset() {
    // A step message already in the queue may still arrive after this. It finds value and target
    // equal, so it moves nothing and just repaints.
    StopWorker(m_progress);
    StopWorker(m_speed);
    m_nProgress = m_nTargetProgress = 0;
    m_nSpeed = m_nTargetSpeed = 0;
    m_sSpeedText = kDefaultSpeedText;
}

void CUISpeedClock::SetProgress(int percent, bool repaint) {
    m_nTargetProgress = percent > kMaxProgress ? kMaxProgress : percent;
    // The shown value stays where it is for now; the step messages move it. If the target equals
    // it, no worker is started, and one still running is stopped by its next step message.
    if (m_nTargetProgress != m_nProgress) {
        SetInterval(m_progress, m_nProgressStep, m_nTargetProgress, m_nProgress);
        // The arc moves at half the needle's pace.
        StartWorker(m_progress, kMsgSpeedClockProgressStep, 2);
    }
    Changed(repaint);
}

void CUISpeedClock::SetSpeedValue(int value, bool repaint) {
    // The unsigned comparison catches both ends at once: 300 becomes 240, and so does -1, which
    // turns into a very large number.
    m_nTargetSpeed = static_cast<unsigned>(value) > static_cast<unsigned>(kMaxSpeed) ? kMaxSpeed : value;
    if (m_nTargetSpeed != m_nSpeed) {
        SetInterval(m_speed, m_nSpeedStep, m_nTargetSpeed, m_nSpeed);
        StartWorker(m_speed, kMsgSpeedClockSpeedStep, 1);
    }
    Changed(repaint);
}

void CUISpeedClock::SetSpeedText(const WCHAR* text, bool repaint) {
    // A null text keeps the present one, while an empty text replaces it and Paint then draws no
    // speed text.
    if (text) m_sSpeedText = text;
    Changed(repaint);
}

bool CUISpeedClock::StepProgress() {
    // From 0 to 12 with step 5 the value goes 5, 10, 12. The fourth message finds nothing left to
    // move, stops the worker and returns false.
    const bool moved = m_nProgress != m_nTargetProgress;
    if (moved)
        m_nProgress = Towards(m_nProgress, m_nTargetProgress, m_nProgressStep);
    else
        StopWorker(m_progress);
    Changed(true);
    return moved;
}

bool CUISpeedClock::StepSpeedValue() {
    // The needle follows the same pattern as the arc, with its own worker and step, so one can
    // come to rest while the other still moves.
    const bool moved = m_nSpeed != m_nTargetSpeed;
    if (moved)
        m_nSpeed = Towards(m_nSpeed, m_nTargetSpeed, m_nSpeedStep);
    else
        StopWorker(m_speed);
    Changed(true);
    return moved;
}

// ---- skin -------------------------------------------------------------------------------

void CUISpeedClock::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"radius") {
        m_nRadius = ParseScaledInt(v);
    } else if (n == u"gaps") {
        m_rcGaps = ParseScaledRect(v);
    } else if (n == u"recttext") {
        m_rcText = ParseScaledRect(v);
        Changed(true);
    } else if (n == u"rectspeed") {
        m_rcSpeed = ParseScaledRect(v);
        Changed(true);
    } else if (n == u"drawlabel") {
        m_bDrawLabel = v == u"true";
        Changed(true);
    } else if (n == u"stepprogress") {
        // A step of 0 would never reach the target, and its worker would go on posting; the lower
        // limit of 1 rules this out for both steps.
        m_nProgressStep = AtLeastOne(UIParseLong(v, nullptr));
    } else if (n == u"stepvalue") {
        m_nSpeedStep = AtLeastOne(UIParseLong(v, nullptr));
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

bool CUISpeedClock::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"number") == 0)
        m_numberFont = info;
    else if (p.CompareNoCase(u"unit") == 0)
        m_unitFont = info;
    else if (p.CompareNoCase(u"text") == 0)
        m_textFont = info;
    return false;
}

bool CUISpeedClock::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    // Both names select the same image. Background and cap are part of the cached dial, so a new
    // one must mark it dirty.
    if (p.CompareNoCase(u"background") == 0 || p.CompareNoCase(u"bg") == 0) {
        m_background = info;
        Changed(true);
    } else if (p.CompareNoCase(u"center") == 0) {
        m_center = info;
        Changed(true);
    }
    return false;
}

bool CUISpeedClock::SetColorInfo(const WCHAR* part, const tagTUIColorInfo& info) {
    CStdString p(part);
    // The needle and arc colours are drawn into the cached dial as well, hence the rebuild.
    if (p.CompareNoCase(u"pointer") == 0) {
        m_pointer = info;
        Changed(true);
    } else if (p.CompareNoCase(u"progress") == 0) {
        m_progressColor = info;
        Changed(true);
    } else if (p.CompareNoCase(u"gradient1") == 0) {
        m_gradient1 = info;
    } else if (p.CompareNoCase(u"gradient2") == 0) {
        m_gradient2 = info;
    }
    return false;
}

// ---- paint ------------------------------------------------------------------------------

UISize CUISpeedClock::MeasureSize(UISize) {
    // The gauge asks for its diameter plus the gaps around it. DrawDial uses the same size to
    // centre the dial in the real area.
    return UISize(m_rcGaps.left + m_rcGaps.right + 2 * m_nRadius,
                  m_rcGaps.top + m_rcGaps.bottom + 2 * m_nRadius);
}

void CUISpeedClock::SplitSpeedText(const WCHAR* text, CStdString& number, CStdString& unit) {
    CStdString s(text ? text : u"");
    // The number is read as the C library reads one: ASCII only, so the first other
    // character ends it.
    std::string ascii;
    // One char is added per wide character, so an offset in the ASCII copy is also a valid index
    // into s.
    for (int i = 0; i < s.GetLength() && s.GetAt(i) < 128; ++i) ascii += static_cast<char>(s.GetAt(i));
    char* end = nullptr;
    const double value = std::strtod(ascii.c_str(), &end);
    // For "12.6KB/秒" the copy is "12.6KB/", four characters are read as 12.6, the number becomes
    // "13" and the unit starts at index 4. Text without a leading number uses 0 characters, giving
    // "0" and the whole text as unit.
    const int used = static_cast<int>(end - ascii.c_str());
    // strtod also accepts words such as "inf" and returns infinity for huge numbers; both are
    // shown as 0.
    number.Format(u"%.0f", std::isfinite(value) ? value : 0.0);
    unit = s.Mid(used);
}

void CUISpeedClock::DrawDial(GpGraphics* g, int W, int H) {
    // The order of drawing is the stacking order: background, arc, needle, and the cap last so
    // that it hides the needle's root.
    if (m_background.pImage) UIRender::DrawImageFrame(g, 0, 0, W, H, m_background, 0, UIDRAW_CENTER);
    GdipResetClip(g);  // the image left its own clip
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);

    const UISize measured = MeasureSize(UISize());
    const int SW = measured.cx, SH = measured.cy;
    const RECT& gaps = m_rcGaps;
    // The arc.
    const int X0 = (W - SW) / 2 + gaps.left, Y0 = (H - SH) / 2 + gaps.top;
    // Two pixels are left free on each side, then 3 percent of the width. For a radius of 100
    // without gaps DW is 196, the inset 5 and the arc's box 186 wide, drawn with a pen of about
    // 3.9 pixels.
    const int DW = SW - gaps.left - gaps.right - 4, DH = SH - gaps.top - gaps.bottom - 4;
    const int inset = static_cast<int>(DW * 0.03);
    GpPen* pen = nullptr;
    GdipCreatePen1(ToArgb(m_progressColor.nAlpha & 0xFF, m_progressColor.crColor), DW / 50.0f, UnitPixel,
                   &pen);
    // The full travel is 240 degrees, so a progress of 50 sweeps 120. Nothing is drawn for a sweep
    // of 0 or a box without size.
    const float sweep = (kEndAngle - kStartAngle) * static_cast<float>(m_nProgress) / 100.0f;
    if (pen && DW - 2 * inset > 0 && DH - 2 * inset > 0 && sweep != 0.0f)
        GdipDrawArc(g, pen, static_cast<REAL>(X0 + 2 + inset), static_cast<REAL>(Y0 + 2 + inset),
                    static_cast<REAL>(DW - 2 * inset), static_cast<REAL>(DH - 2 * inset), kStartAngle, sweep);
    if (pen) GdipDeletePen(pen);

    // The needle: a long body from the centre and a short tail behind it.
    const int D = SW - gaps.left - gaps.right, E = SH - gaps.top - gaps.bottom;
    const int left = (W - SW) / 2 + gaps.left, top = (H - SH) / 2 - 1 + gaps.top;
    const GpPointF M =
        m_nRadius < 10 ? GpPointF{D / 2.0f, E / 2.0f}
                       : GpPointF{static_cast<float>(left + m_nRadius), static_cast<float>(top + m_nRadius)};
    // For a diameter of 200 the needle reaches 100 - 24 = 76 pixels from the centre, its tail
    // 30.4, and its half width is 7.4. A diameter of 0 gives a length of 0, and the needle is
    // skipped.
    const float L = static_cast<float>(D / 2) - D * 0.12f;
    const float K = 2.0f * L / 5.0f;
    const float B = D * 0.037f;
    const float a = NeedleAngle();
    const float t = Radians(a);
    if (L > 0) {
        // The offsets mix units: 20 degrees plus 1.25 radians is about 91.6 degrees, so the two
        // side points lie almost square to the needle. The negative radius places the tail points
        // behind the centre.
        const GpPointF body[] = {
            At(M, t, L),          At(M, Radians(a + 20) + 1.25f, B), At(M, t - 0.03f, -K),
            At(M, t + 0.03f, -K), At(M, Radians(a - 20) - 1.25f, B), At(M, t - 0.01f, L)};
        GpSolidFill* fill = nullptr;
        GdipCreateSolidFill(ToArgb(255, m_pointer.crColor), &fill);
        if (fill) {
            GdipFillPolygon(g, fill, body, 6, FillModeAlternate);
            GdipDeleteBrush(fill);
        }
        // These points cover one long half of the needle, from the tip over one side point to the
        // tail. The gradient runs from tip to tail over the plain fill, which makes that half look
        // shaded.
        const GpPointF shade[] = {At(M, t - 0.01f, L), At(M, Radians(a + 20) + 1.25f, B),
                                  At(M, t - 0.03f, -K), At(M, t, -K)};
        GpLineGradient* gradient = nullptr;
        GdipCreateLineBrush(&shade[0], &shade[2], ToArgb(255, m_gradient1.crColor),
                            ToArgb(255, m_gradient2.crColor), WrapModeTile, &gradient);
        if (gradient) {
            GdipFillPolygon(g, gradient, shade, 4, FillModeAlternate);
            GdipDeleteBrush(gradient);
        }
    }
    // The cap over the needle's root.
    if (m_center.pImage) {
        const UISize c = m_center.GetFrameSize();
        // The 1 added here cancels the 1 taken off in top, so the cap is centred on the dial's box
        // itself.
        const int cx = left + (D - c.cx) / 2, cy = top + 1 + (E - c.cy) / 2;
        UIRender::DrawImageFrame(g, cx, cy, cx + c.cx, cy + c.cy, m_center, 0, UIDRAW_LEFTTOP);
    }
}

void CUISpeedClock::Paint(HDC hdc, const RECT&) {
    const RECT& R = m_rcItem;
    const int W = R.right - R.left, H = R.bottom - R.top;
    if (W <= 0 || H <= 0) return;
    if (!m_pDialCache) {
        if (GdipCreateBitmapFromScan0(W, H, 0, PixelFormat32bppARGB, nullptr, &m_pDialCache) != Ok)
            m_pDialCache = nullptr;
        // A new bitmap holds no dial yet, so it must be drawn even if nothing has changed since
        // the last paint.
        MarkDirty(true);
    }
    // A dirty dial is drawn whole, whatever part of it is being repainted: the cache is
    // clean afterwards and must hold all of it.
    if (m_pDialCache && IsDirty()) {
        GpGraphics* g = nullptr;
        if (GdipGetImageGraphicsContext(m_pDialCache, &g) == Ok && g) {
            GdipSetCompositingMode(g, CompositingModeSourceCopy);
            // The bitmap is cleared to full transparency first, so no trace of the needle's former
            // place remains.
            GdipGraphicsClear(g, 0);
            GdipSetCompositingMode(g, CompositingModeSourceOver);
            DrawDial(g, W, H);
            GdipDeleteGraphics(g);
            // The flag is cleared just after a completed drawing; if no graphics object could be
            // had, the next paint tries again.
            MarkDirty(false);
        }
    }
    if (m_pDialCache) {
        UIImageDrawInfo cache;
        cache.pImage = m_pDialCache;
        cache.nSrcRight = W;
        cache.nSrcBottom = H;
        UIRender::DrawImageFrameOnDC(hdc, R.left, R.top, R.right, R.bottom, cache, 0, UIDRAW_LEFTTOP);
    }

    if (!m_sSpeedText.IsEmpty()) {
        CStdString number, unit;
        SplitSpeedText(m_sSpeedText, number, unit);
        // The font size may be negative, as font heights often are, so its absolute value is used.
        // It serves as the estimated width of one unit character: "KB/秒" has 4, so at size 12 the
        // unit starts 48 pixels before the right edge, and the number is right-aligned in front of
        // it.
        const int u = std::abs(m_unitFont.nSize), n = unit.GetLength();
        RECT rn{R.left + m_rcSpeed.left, R.top + m_rcSpeed.top, R.left + m_rcSpeed.right - n * (u - 1),
                R.top + m_rcSpeed.bottom};
        UIRender::DrawTextWithFont(hdc, rn, number, m_numberFont,
                                   DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, true, m_pManager);
        RECT ru{R.left + m_rcSpeed.right - n * u, R.top + m_rcSpeed.top + 2, R.left + m_rcSpeed.right,
                R.top + m_rcSpeed.bottom};
        UIRender::DrawTextWithFont(hdc, ru, unit, m_unitFont, DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, true,
                                   m_pManager);
    }
    if (m_bDrawLabel && !m_sText.IsEmpty()) {
        RECT rc = m_rcText;
        // The skin gives the text rectangle relative to the gauge, so it is moved to the gauge's
        // place in the window. A copy is shifted to keep the stored one unchanged for the next
        // paint.
        OffsetRect(&rc, R.left, R.top);
        UIRender::DrawTextWithFont(hdc, rc, m_sText, m_textFont,
                                   DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, true, m_pManager);
    }
}
