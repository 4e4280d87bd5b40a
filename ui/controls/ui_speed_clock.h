// CUISpeedClock: a circular transfer-speed dial. A background image, a coloured arc that
// grows with a progress percentage, a needle that turns with a speed value (one unit is one
// degree, from 150 degrees), a centre cap, the speed text as a number and a unit, and a
// caption. Arc and needle move towards their targets in steps paced by two worker threads.
//
// Threads: a worker never touches the control. It waits its interval and posts a step
// message (kMsgSpeedClockProgressStep or kMsgSpeedClockSpeedStep) to the host window with
// the gauge's serial number in wParam and nothing on the heap; the host answers on the UI
// thread through CUISpeedClock::HandleStepMessage, which finds the gauge in its tree (a gauge
// that has gone is simply not found). The workers read only what the setters publish under
// the two locks: the intervals, the host window and whether the gauge can be stepped.
//
// Invariants:
// - Steps are at least 1 and every interval at least 1 ms: no worker spins.
// - A worker stops when its value reaches the target, on Reset and when the gauge goes;
//   stopping waits for the thread, so no worker outlives its gauge.
// - The dial (background, arc, needle, cap) is drawn into its cache only when dirty; other
//   repaints copy the cache and draw the texts.
#pragma once

#include <cstdint>

#include "platform/base/handle.h"
#include "platform/threads/sync.h"
#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

class CUIManager;

// Step messages the workers post to the host window (wParam: the gauge's serial).
inline constexpr UINT kMsgSpeedClockProgressStep = 3246;
inline constexpr UINT kMsgSpeedClockSpeedStep = 4357;

class IUISpeedClock {
public:
    virtual void Reset() = 0;
    virtual void SetProgress(int percent, bool repaint) = 0;
    virtual void SetSpeedValue(int value, bool repaint) = 0;
    virtual void SetSpeedText(const WCHAR* text, bool repaint) = 0;
    virtual bool StepProgress() = 0;
    virtual bool StepSpeedValue() = 0;

protected:
    ~IUISpeedClock() = default;
};

class CUISpeedClock : public CUIControl, public IUISpeedClock {
public:
    // The needle's travel: 150 degrees (value 0, down-left) to 390 (value 240, down-right).
    static constexpr float kStartAngle = 150.0f;
    static constexpr float kEndAngle = 390.0f;
    static constexpr int kMaxSpeed = 240;
    static constexpr int kMaxProgress = 100;
    // One step over the whole distance takes this long (ms); the interval is its share.
    static constexpr int kTravelMs = 450;

    CUISpeedClock();
    ~CUISpeedClock() override;

    void* GetInterfaceByName(const WCHAR* name) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"SpeedClockUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;
    bool SetColorInfo(const WCHAR* part, const tagTUIColorInfo& info) override;
    void SetName(const WCHAR* name) override;
    void SetManager(CUIManager* manager, CUIControl* parent) override;

    // IUISpeedClock
    void Reset() override;
    void SetProgress(int percent, bool repaint) override;
    void SetSpeedValue(int value, bool repaint) override;
    void SetSpeedText(const WCHAR* text, bool repaint) override;
    bool StepProgress() override;
    bool StepSpeedValue() override;

    // The host's answer to a step message: steps the gauge of that serial in the manager's
    // tree. False for other messages; true (and nothing done) when no such gauge is there.
    static bool HandleStepMessage(CUIManager& manager, UINT msg, WPARAM wParam);

    uintptr_t GetSerial() const { return m_serial; }
    int GetProgress() const { return m_nProgress; }
    int GetTargetProgress() const { return m_nTargetProgress; }
    int GetSpeedValue() const { return m_nSpeed; }
    int GetTargetSpeedValue() const { return m_nTargetSpeed; }
    int GetProgressInterval();
    int GetSpeedInterval();
    bool IsProgressWorkerRunning() const { return m_progress.Running(); }
    bool IsSpeedWorkerRunning() const { return m_speed.Running(); }
    CStdString GetSpeedText() const { return m_sSpeedText; }
    // The number and the unit the speed text shows ("12.6KB/秒" gives "13" and "KB/秒").
    static void SplitSpeedText(const WCHAR* text, CStdString& number, CStdString& unit);
    // The needle's angle in degrees for the current speed.
    float NeedleAngle() const { return static_cast<float>(m_nSpeed) + kStartAngle; }

private:
    struct Worker {
        HANDLE stop = nullptr;
        HANDLE thread = nullptr;
        DWORD threadId = 0;
        int interval = 0;  // guarded by the worker's lock
        CRITICAL_SECTION lock;
        bool Running() const;
    };
    // Starts the worker unless one runs (a worker that ended by itself is cleaned up first).
    void StartWorker(Worker& w, UINT msg, int waitFactor);
    static void StopWorker(Worker& w);
    void SetInterval(Worker& w, int step, int target, int current);
    // Publishes what the workers may read: the host window and whether posting makes sense.
    void PublishTarget();
    DWORD RunWorker(Worker& w, UINT msg, int waitFactor);
    void Changed(bool repaint);
    void DrawDial(GpGraphics* g, int W, int H);

    const uintptr_t m_serial;
    UIImageDrawInfo m_background;
    UIImageDrawInfo m_center;
    UIFontInfo m_numberFont, m_unitFont, m_textFont;
    tagTUIColorInfo m_pointer, m_gradient1, m_gradient2, m_progressColor;
    GpBitmap* m_pDialCache = nullptr;
    UIRect m_rcSpeed;
    UIRect m_rcText;
    UIRect m_rcGaps;
    int m_nRadius = 0;
    int m_nProgressStep = 5, m_nSpeedStep = 5;
    int m_nProgress = 0, m_nTargetProgress = 0;
    int m_nTargetSpeed = 0, m_nSpeed = 0;
    CStdString m_sSpeedText;
    bool m_bDrawLabel = true;
    Worker m_progress;
    Worker m_speed;
    // What the workers read, under m_targetLock.
    CRITICAL_SECTION m_targetLock;
    HWND m_hwndTarget = nullptr;
    bool m_bPostable = false;
};
