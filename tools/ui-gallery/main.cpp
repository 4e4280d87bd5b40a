// ui-gallery: draws every control of the skin in its states and each window the client
// builds from a skin document, at the display scales 1.0, 1.5 and 2.0, into PNG files.
//
//   ui-gallery [--out DIR] [--scale 1|1.5|2] [--show]
//
// Without --scale each scale is drawn by a process of its own (the framework measures the
// display once per process). Files: DIR/<picture>_<scale>x.png, DIR defaulting to
// "ui-gallery" in the current folder. With --show the windows stay up afterwards as real
// windows when the X11 back-end is chosen (VESK_BACKEND=x11 and DISPLAY); the program ends
// when the last one is closed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi/compositor.h"
#include "platform/text/text.h"
#include "platform/threads/msgqueue.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_button_ext.h"
#include "ui/controls/ui_calendar.h"
#include "ui/controls/ui_tree.h"
#include "ui/controls/ui_xml_skin_window.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_skin.h"

extern char** environ;

namespace {

// `picture` is the stem of the PNG name; Save adds the scale and the extension to it.
struct Window {
    const WCHAR* path;
    const char* picture;
};

// The client's six XML-skinned windows, then the sheet of every control.
const Window kWindows[] = {
    {u"paynotice\\popup.xml", "paynotice_popup"},
    {u"pop_wnd\\messagesmallwin.xml", "messagesmallwin"},
    {u"pop_wnd\\messagebroadcast.xml", "messagebroadcast"},
    {u"pop_wnd\\noticethumb.xml", "noticethumb"},
    {u"pop_wnd\\skin_feedback.xml", "skin_feedback"},
    {u"slide_captcha\\skin.xml", "slide_captcha"},
};
constexpr const WCHAR* kControlSheet = u"gallery\\all_controls.xml";

// Each text serves both as the --scale argument of a child and as part of the file names, so it
// must stay one that main accepts.
const char* kScales[] = {"1", "1.5", "2"};

// 96 DPI times the scale: "1.5" gives 144 and "2" gives 192. Any other text falls back to 96,
// which is why main accepts only the three exact spellings.
UINT DpiOf(const std::string& scale) {
    return scale == "2" ? 192 : scale == "1.5" ? 144 : 96;
}

int Usage() {
    std::fprintf(stderr, "usage: ui-gallery [--out DIR] [--scale 1|1.5|2] [--show]\n");
    return 2;
}

// Handles what is queued and returns as soon as the queue is empty, without waiting. DrawScale
// calls it between steps so that pending messages are dealt with before the next one.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Sets up a single made-up monitor, so the pictures do not depend on the real display. The
// configuration has to be in place before Detect, which is what derives the scale that Scaled and
// SkinImage use later.
bool SetScale(const std::string& scale) {
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 2560, 1600};
    m.work = RECT{0, 0, 2560, 1560};
    m.dpi = DpiOf(scale);
    config.monitors.push_back(m);
    return vesk::windows::SetDisplayConfig(config) && CUIDpiScale::GetInstance().Detect();
}

// With picture "controls_hot" and scale "1.5" the file is "controls_hot_1.5x.png". A failure is
// only reported and returned; the caller counts it and goes on with the next picture.
bool Save(HWND hwnd, const std::filesystem::path& out, const std::string& picture, const std::string& scale) {
    const std::string file = (out / (picture + "_" + scale + "x.png")).string();
    const bool ok = vesk::gdi::Screenshot(hwnd, file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
    return ok;
}

// Every control of the sheet given one state the way input would give it: the pointer over
// it, or pressed on it; or every control disabled.
enum class Look { Normal, Hot, Pushed, Disabled };

// Works in two passes: the first gathers the controls through FindControl, the second changes
// them. That way no event handler runs while the tree is still being walked.
void Apply(CUIControl* root, Look look) {
    struct Ctx {
        Look look;
        std::vector<CUIControl*> all;
    } ctx{look, {}};
    root->FindControl(
        [](CUIControl* c, void* p) -> CUIControl* {
            // Returning null means "no match", so the search runs on through the whole tree and
            // the list gets every control it visits.
            static_cast<Ctx*>(p)->all.push_back(c);
            return nullptr;
        },
        &ctx, UIFIND_ALL);
    for (CUIControl* c : ctx.all) {
        // Containers and the root are passed over, so an event goes straight to the single control
        // and not to the area around it.
        if (c == root || c->GetInterfaceByName(u"Container")) continue;
        const CStdString cls = c->GetClassName();
        const bool pushable = cls.Find(u"Button") >= 0;
        UIEvent e;
        e.pSender = c;
        const UIRect r = c->GetPos();
        // The middle of the control, so the point lies inside it: left 10 and right 30 give x 20.
        e.ptMouse = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        switch (look) {
            case Look::Normal:
                break;
            case Look::Disabled:
                c->SetEnabled(false);
                break;
            case Look::Hot:
                e.Type = UIEVENT_MOUSEENTER;
                c->HandleEvent(e);
                break;
            case Look::Pushed:
                // Leaves only the switch: a control without "Button" in its class name keeps its
                // normal look in the pushed picture but is still invalidated below.
                if (!pushable) break;
                // The pointer enters before the button goes down, the order real input has. No
                // button-up follows, so the control is still pressed when the picture is taken.
                e.Type = UIEVENT_MOUSEENTER;
                c->HandleEvent(e);
                e.Type = UIEVENT_BUTTONDOWN;
                e.wKeyState = MK_LBUTTON;
                c->HandleEvent(e);
                break;
        }
        c->Invalidate();
    }
}

// The product is cut to a whole number: 6 becomes 9 at scale 1.5 and 12 at 2.
int Scaled(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// The key is first turned into the name for the current scale, so SetScale must have succeeded
// before this is called.
UIImageDrawInfo SkinImage(const WCHAR* key) {
    UIImageDrawInfo info;
    CUISkinResManager::GetInstance()->GetImage(CUIDpiScale::GetInstance().ScaleImageName(key), info);
    return info;
}

UIFontInfo ThemeFont(const WCHAR* key) {
    UIFontInfo f;
    CUISkinResManager::GetInstance()->GetFont(key, f);
    return f;
}

// The calendar's look is its host's: day cells, month buttons, sizes and fonts.
void StyleCalendar(CUICalendar* cal) {
    // A reference, so the assignments below change the calendar's own style directly.
    UICalendarStyle& st = cal->GetStyle();
    st.dayImage = SkinImage(u"controls\\calendar_day.png").pImage;
    st.prevDayImage = st.nextDayImage = SkinImage(u"controls\\calendar_day_other.png").pImage;
    st.prevButton = SkinImage(u"controls\\calendar_prev.png").pImage;
    st.nextButton = SkinImage(u"controls\\calendar_next.png").pImage;
    st.marginLeft = st.marginRight = Scaled(8);
    st.marginTop = Scaled(6);
    st.headerHeight = Scaled(32);
    st.weekdayHeight = Scaled(28);
    st.gapX = Scaled(4);
    st.gapY = Scaled(2);
    st.cellWidth = Scaled(28);
    st.cellHeight = Scaled(26);
    const UIFontInfo text = ThemeFont(u"dark_12"), faint = ThemeFont(u"gray_12"),
                     accent = ThemeFont(u"link_n_12");
    // The selected day takes the white title font but the size of the ordinary day text, so that
    // its number is no larger than its neighbours.
    UIFontInfo selected = ThemeFont(u"white_title");
    selected.nSize = text.nSize;
    // Slots 0 to 15 are four groups of four, and g is the first slot of a group. Group 0 uses the
    // dark font, groups 4 and 8 the gray one and group 12 the link font. Within a group, slot g +
    // 2 gets the selected font, and g + 1 differs from the base only in group 0: slot 1 is the
    // link font, while slot 5 is gray like slot 4.
    for (int g : {0, 4, 8, 12}) {
        const UIFontInfo& base = g == 0 ? text : g == 12 ? accent : faint;
        st.fonts[g] = base;
        st.fonts[g + 1] = g == 0 ? accent : base;
        st.fonts[g + 2] = selected;
        st.fonts[g + 3] = base;
    }
    st.fonts[16] = faint;
    st.fonts[17] = ThemeFont(u"common_black_14b");
    cal->SetPos(cal->GetPos());
}

// What a document cannot hold: the extended button's face, the calendar's look and the
// tree's nodes come from code.
void FillSheet(CUIXmlSkinWindow& w) {
    // The class is compared before the static_cast, since a name in the document alone does not
    // prove the type. The spelling "UICalender" has to match what GetClassName returns. The button
    // and the tree below are checked in the same way, and a control that is absent or of another
    // class is left as it is.
    if (CUIControl* cal = w.FindControl(u"Calendar"); cal && CStdString(cal->GetClassName()) == u"UICalender")
        StyleCalendar(static_cast<CUICalendar*>(cal));
    if (CUIControl* e = w.FindControl(u"ButtonExt"); e && e->GetInterfaceByName(u"UICheckedExt")) {
        auto* ext = static_cast<CUIButtonExt*>(e);
        UIImageDrawInfo face = SkinImage(u"btn_common_light.png");
        face.nStyleLeft = face.nStyleTop = face.nStyleRight = face.nStyleBottom = Scaled(6);
        ext->SetMainImage(face);
        CUIButtonExt::TextItem text;
        text.text = u"更多";
        for (UIFontInfo& f : text.fonts) f = ThemeFont(u"btn_cancel_n");
        ext->AddTextItem(text);
    }
    CUIControl* c = w.FindControl(u"Tree");
    if (!c || CStdString(c->GetClassName()) != u"UITree") return;
    auto* tree = static_cast<CUITree*>(c);
    // The top node is made first because the other two need it as their parent; it is expanded
    // last, when it has children to show.
    CUITreeElement* top = tree->AddNode(u"同步盘");
    tree->AddNode(u"项目资料", top);
    tree->AddNode(u"设计稿", top);
    tree->ExpandNode(top, true);
}

// Draws all pictures of one scale in this process and returns 0, or 1 if anything failed. The
// order matters: scale first, then the UI thread and the skin, then the windows. A control sheet
// that does not load ends the run, whereas a client window that does not load is counted and
// skipped.
int DrawScale(const std::string& scale, const std::filesystem::path& out, bool show) {
    if (!SetScale(scale)) {
        std::fprintf(stderr, "ui-gallery: the display scale %s cannot be set\n", scale.c_str());
        return 1;
    }
    SetUIThreadId(GetCurrentThreadId());
    CUISkinResManager* res = CUISkinResManager::GetInstance();
    // The comma runs Init and drops its result; success is judged by whether at least one skin is
    // there afterwards.
    if (!res || (res->Init(u"", u""), res->GetSkinCount() < 1)) {
        std::fprintf(stderr, "ui-gallery: skin_std.stg is not beside the program\n");
        return 1;
    }
    std::filesystem::create_directories(out);
    int failures = 0;
    std::vector<CUIXmlSkinWindow*> shown;

    // The control sheet in each state, one picture per state.
    const struct {
        Look look;
        const char* name;
    } looks[] = {{Look::Normal, "controls"},
                 {Look::Hot, "controls_hot"},
                 {Look::Pushed, "controls_pushed"},
                 {Look::Disabled, "controls_disabled"}};
    // Each look gets a new window, so a hover, press or disabled state cannot carry over into the
    // next picture.
    for (const auto& l : looks) {
        auto* w = new CUIXmlSkinWindow;
        if (!w->CreateAt(nullptr, kControlSheet, u"控件一览", nullptr) || !w->GetManager().GetRoot()) {
            std::fprintf(stderr, "ui-gallery: the control sheet did not load (see sync_ui.log)\n");
            delete w;
            return 1;
        }
        FillSheet(*w);
        // Messages are handled before Apply, which reads the controls' positions, and again after
        // it, so that the changed look is in the window before Save takes the picture.
        Pump();
        Apply(w->GetManager().GetRoot(), l.look);
        Pump();
        failures += Save(*w, out, l.name, scale) ? 0 : 1;
        if (show && l.look == Look::Normal) {
            shown.push_back(w);
        } else {
            // The window is destroyed and its remaining messages are handled while the object
            // still exists; only then is the object deleted.
            DestroyWindow(*w);
            Pump();
            delete w;
        }
    }

    // The client's windows.
    int x = 40, y = 40;
    for (const Window& win : kWindows) {
        auto* w = new CUIXmlSkinWindow;
        if (!w->CreateAt(nullptr, win.path, u"Vesk云盘", nullptr) || !w->GetManager().GetRoot()) {
            std::fprintf(stderr, "ui-gallery: %s did not load\n", WideToUtf8(win.path).c_str());
            ++failures;
            DestroyWindow(*w);
            delete w;
            continue;
        }
        Pump();
        failures += Save(*w, out, win.picture, scale) ? 0 : 1;
        if (!show) {
            DestroyWindow(*w);
            Pump();
            delete w;
            continue;
        }
        // Laid out side by side, so that all can be seen at once.
        RECT rc{};
        GetWindowRect(*w, &rc);
        SetWindowPos(*w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        x += rc.right - rc.left + 20;
        // Starts a new row 520 lower once the next x is past 1800. With windows 400 wide, x runs
        // 40, 460, 880, 1300, 1720; the next would be 2140, so the sixth window goes to x 40, y
        // 560.
        if (x > 1800) x = 40, y += 520;
        shown.push_back(w);
    }

    if (show && !shown.empty()) {
        // The sheet, made first, goes after the pop-ups.
        SetWindowPos(*shown.front(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (show) {
        std::printf("showing %zu windows; close them (the x of each) to end\n", shown.size());
        std::fflush(stdout);
        for (;;) {
            Pump();
            bool any = false;
            // A window counts as open only while it has a handle that is still valid. The loop
            // polls this state every 10 ms instead of waiting for a quit message.
            for (CUIXmlSkinWindow* w : shown) any |= w->GetHWND() && IsWindow(w->GetHWND());
            if (!any) break;
            usleep(10000);
        }
    }
    // The windows go before the skin manager whose images and fonts they use. Without --show the
    // list is empty, as each window was already deleted after its picture.
    for (CUIXmlSkinWindow* w : shown) delete w;
    CUISkinResManager::DeleteInstance();
    return failures ? 1 : 0;
}

// Starts this same program again through /proc/self/exe and waits for it. The child gets --scale,
// so its main goes straight to DrawScale and starts no further children. Returns the child's exit
// status, or 1 when it could not be started or was ended by a signal.
int RunChild(const std::string& scale, const std::string& out) {
    std::vector<std::string> args = {"ui-gallery", "--scale", scale, "--out", out};
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which therefore must not change or go away
    // before the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "ui-gallery", scale;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--scale" && i + 1 < argc) {
            scale = argv[++i];
            if (scale != "1" && scale != "1.5" && scale != "2") return Usage();
        } else if (a == "--show") {
            show = true;
        } else {
            return Usage();
        }
    }
    if (!scale.empty()) return DrawScale(scale, out, show);
    // Counts scales that failed, not pictures. The children leave this process's own display scale
    // unset, so it can still draw at 1.0 itself for --show.
    int failures = 0;
    for (const char* s : kScales) failures += RunChild(s, out) ? 1 : 0;
    // The windows stay up at 1.0 when asked.
    if (show) failures += DrawScale("1", out, true);
    return failures ? 1 : 0;
}
