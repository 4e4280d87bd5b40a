// Window classes and registered message numbers.
#include <map>

#include "platform/base/error.h"
#include "platform/windows/drawing_part.h"
#include "platform/windows/remote.h"
#include "platform/windows/window_table.h"

namespace vesk::windows::detail {

namespace {

// State shared by all functions here, read and changed under the WindowTable lock. Atoms stay in
// the map when a class is unregistered, so a name registered again gets its old number. Session
// message numbers have a map of their own because they come from outside and need not match the
// local atoms.
struct ClassRegistry {
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::map<WString, ATOM> atoms;           // folded name -> atom (classes and registered messages)
    std::map<WString, UINT> sharedMessages;  // folded name -> the session's number of a message
    ATOM nextAtom = 0xC000;
};

// Created on first use, so static initialisers can already register classes, and never destroyed,
// so code running at process exit can still reach it.
ClassRegistry& Registry() {
    static ClassRegistry* r = new ClassRegistry();
    return *r;
}

// Win32 lets a class be named by its atom, passed as a pointer value below 0x10000. Such a value
// must not be dereferenced. Null passes this test as well, so callers check for it first.
bool IsAtomArgument(const WCHAR* name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// One number per folded name, shared by classes and messages: a class and a local message of the
// same name get the same value. Known names are looked up before the range check, so they keep
// working once the range is used up. Lock held.
ATOM AtomFor(const WString& key) {
    auto& r = Registry();
    auto it = r.atoms.find(key);
    if (it != r.atoms.end()) return it->second;
    if (r.nextAtom == 0) return 0;  // the 0xC000..0xFFFF range is used up
    // After 0xFFFF the 16-bit counter wraps to 0, which the test above takes as exhausted; that
    // allows 16384 names.
    const ATOM a = r.nextAtom++;
    r.atoms[key] = a;
    return a;
}

// Procedure of the dialog class; the dialog manager of the application layer brings its
// own procedure through superclassing, so the class itself only needs default handling.
LRESULT DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Lock held. Runs at the start of each lookup and registration, and makes its two steps at most
// once each. Built-in controls call RegisterSystemClass, which takes the WindowTable lock again
// and comes back here, so the lock has to allow nested locking by one thread.
void RegisterSystemClassesLocked() {
    static bool done = false;
    if (!done) {
        done = true;
        auto dialog = std::make_shared<WindowClass>();
        dialog->name = u"#32770";
        dialog->key = Fold(dialog->name);
        // A fixed number below 0xC000, so it cannot collide with an atom handed out by AtomFor.
        dialog->atom = 32770;
        dialog->style = CS_DBLCLKS | CS_SAVEBITS;  // dialog lists rely on double clicks
        dialog->proc = &DialogClassProc;
        dialog->wndExtra = 30;  // what dialog managers keep per window
        dialog->cursor = LoadCursorW(nullptr, IDC_ARROW);
        dialog->system = true;
        Registry().classes.push_back(dialog);
    }
    // The built-in controls ("Edit", "tooltips_class32") come with the drawing part and
    // register through RegisterSystemClass. A lookup made before the part installed itself
    // (from a static initialiser) leaves them to the next one.
    static bool controlsDone = false;
    if (controlsDone) return;
    const DrawingPart* part = InstalledDrawingPart();
    if (part == nullptr) return;
    // Set before the call: the registrations inside re-enter this function and would otherwise
    // start the built-in classes again without end.
    controlsDone = true;
    part->registerBuiltInClasses();
}

bool Matches(const WindowClass& c, const WCHAR* name, const WString& key) {
    // For an atom argument the key plays no part; the number alone decides.
    if (IsAtomArgument(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    return c.key == key;
}

// Lock held. Own classes of the instance first, then global ones, then system classes.
std::shared_ptr<WindowClass> FindLocked(const WCHAR* name, HINSTANCE instance, bool exactInstance) {
    if (name == nullptr) return nullptr;
    RegisterSystemClassesLocked();
    const WString key = IsAtomArgument(name) ? WString() : Fold(name);
    auto& list = Registry().classes;
    for (auto& c : list)
        if (!c->system && c->instance == instance && Matches(*c, name, key)) return c;
    if (exactInstance) return nullptr;
    for (auto& c : list)
        if (!c->system && (c->style & CS_GLOBALCLASS) && Matches(*c, name, key)) return c;
    for (auto& c : list)
        if (c->system && Matches(*c, name, key)) return c;
    return nullptr;
}

ATOM Register(const WNDCLASSEXW& wc) {
    // The order of the tests matters: the first character may be read only once null and atom
    // values are ruled out. Extra byte counts must be 0 to 40000.
    if (wc.lpszClassName == nullptr || IsAtomArgument(wc.lpszClassName) || wc.lpszClassName[0] == 0 ||
        wc.cbClsExtra < 0 || wc.cbWndExtra < 0 || wc.cbClsExtra > 40000 || wc.cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto lock = WindowTable::Lock();
    RegisterSystemClassesLocked();
    const WString key = Fold(wc.lpszClassName);
    for (auto& c : Registry().classes) {
        // System classes do not clash, so their names can be reused. Otherwise a name is taken
        // within the same instance, or between instances when both classes are global: a global
        // class in one instance and a non-global one of that name in another can coexist.
        const bool clash =
            !c->system && c->key == key &&
            (c->instance == wc.hInstance || ((c->style & CS_GLOBALCLASS) && (wc.style & CS_GLOBALCLASS)));
        if (clash) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->key = key;
    // Classes of the same name in different instances share this atom, so it identifies a class
    // only together with the instance.
    c->atom = AtomFor(key);
    if (c->atom == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = wc.cbClsExtra;
    c->wndExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    c->menuName = wc.lpszMenuName;
    // Added last, when all fields are set, so a registration that fails leaves the class list as
    // it was.
    Registry().classes.push_back(c);
    return c->atom;
}

}  // namespace

// The shared pointer keeps the class alive for the caller after the lock is gone, even if it is
// unregistered meanwhile.
std::shared_ptr<WindowClass> FindClass(const WCHAR* name, HINSTANCE instance) {
    auto lock = WindowTable::Lock();
    return FindLocked(name, instance, false);
}

}  // namespace vesk::windows::detail

using namespace vesk::windows::detail;

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (wc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Filled by position, so the values must stay in the field order of WNDCLASSEXW; the last one,
    // the small icon, is null as WNDCLASSW has none.
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return Register(ex);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // The size field shows which structure layout the caller was built with; any other size is
    // refused before the remaining fields are read.
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(*wc);
}

BOOL UnregisterClassW(const WCHAR* className, HINSTANCE instance) {
    auto lock = WindowTable::Lock();
    // A null name finds nothing and so ends in the same error as an unknown one.
    auto c = FindLocked(className, instance, true);
    if (c == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class stays registered as long as its window count is above zero.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& list = Registry().classes;
    // Drops the registry's reference; other holders of the shared pointer keep the object.
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, const WCHAR* className, WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto lock = WindowTable::Lock();
    auto c = FindLocked(className, instance, false);
    // With a null instance only system and global classes are found.
    if (c != nullptr && instance == nullptr && !c->system && !(c->style & CS_GLOBALCLASS) &&
        c->instance != nullptr)
        c = nullptr;
    if (c == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = c->clsExtra;
    wc->cbWndExtra = c->wndExtra;
    // System classes belong to no instance, so null is reported for them.
    wc->hInstance = c->system ? nullptr : c->instance;
    wc->hIcon = c->icon;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszMenuName = c->menuName;
    // Hands back the caller's own argument, which may be an atom value, rather than a pointer into
    // the registry that could go stale once the lock is released.
    wc->lpszClassName = className;
    wc->hIconSm = c->iconSmall;
    // The atom serves as the success value, so callers can use it as the class's number.
    return static_cast<BOOL>(c->atom);
}

int GetClassNameW(HWND hwnd, WCHAR* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vesk::windows::RemoteWindowInfo remote;
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        // Not one of this process's windows: the lock is dropped so that it is not held during the
        // remote query. For a local window it stays held to the end, because `name` refers to the
        // class's own string.
        lock.unlock();
        if (!vesk::windows::DescribeRemoteWindow(hwnd, &remote)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    const WString& name = w != nullptr ? w->cls->name : remote.className;
    // Keeps one place for the terminator and cuts longer names without an error: "Edit" with size
    // 3 gives "Ed" and returns 2. Size 1 yields an empty string and 0.
    const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::copy(name.begin(), name.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

// Registering a system class twice is not an error: the first registration stays unchanged and its
// atom is returned. Classes of instances with the same name are ignored here, as they live beside
// system classes.
ATOM vesk::windows::RegisterSystemClass(const WNDCLASSEXW& wc) {
    if (wc.lpszClassName == nullptr || IsAtomArgument(wc.lpszClassName) || wc.lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto lock = WindowTable::Lock();
    RegisterSystemClassesLocked();
    const WString key = Fold(wc.lpszClassName);
    for (auto& c : Registry().classes)
        if (c->system && c->key == key) return c->atom;
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->key = key;
    c->atom = AtomFor(key);
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = wc.cbClsExtra;
    c->wndExtra = wc.cbWndExtra;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    c->system = true;
    Registry().classes.push_back(c);
    return c->atom;
}

// Returns the same number for each call with the same folded name. With a link to the session its
// number is preferred; without one, or when the session gives 0, the number comes from the local
// atoms.
UINT RegisterWindowMessageW(const WCHAR* name) {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WString key = Fold(name);
    // In a session of several processes the number is the session's, so that the user's
    // processes agree on it; it is kept here once known.
    if (vesk::windows::RemoteWindows* remote = vesk::windows::RemoteLink()) {
        {
            // Held just for the lookup; the block ends before the session is asked, so other
            // threads can use the window table meanwhile.
            auto lock = WindowTable::Lock();
            auto it = Registry().sharedMessages.find(key);
            if (it != Registry().sharedMessages.end()) return it->second;
        }
        // A 0 is not remembered, so the next call asks the session again instead of staying with
        // the local number.
        if (const UINT shared = remote->RegisterMessage(key); shared != 0) {
            auto lock = WindowTable::Lock();
            Registry().sharedMessages[key] = shared;
            return shared;
        }
    }
    auto lock = WindowTable::Lock();
    const ATOM a = AtomFor(key);
    if (a == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return a;
}
