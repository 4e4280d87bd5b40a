// explorer-host: loads icon-overlay handlers the way the system's file manager does and
// prints the overlay of each path.
//
//   explorer-host [--bits 32|64] [--own-image] [--stdin] [--bench THREADS SECONDS] [PATH...]
//   explorer-host --window FOLDER
//
// At start it enumerates the overlay identifiers of the machine in registry order (the
// registry view of --bits, default 64), makes each handler through its class id, asks it
// once for its overlay information and once for its priority ("overlay" lines). Then, for
// each path (arguments, then one per line on stdin with --stdin), it asks the handlers in
// that order whether the path belongs to them; the first S_OK wins ("item" lines, with the
// winning overlay's icon name or "none"). On stdin, "unload" releases every handler and
// lets unused modules go, "quit" ends.
//
// It reports the system file manager's path as its image, so that modules behave as they
// do inside the file manager; --own-image makes it report its own. --bench asks the first
// path from THREADS threads for SECONDS seconds, each thread with its own handlers, and
// prints the calls per second.
//
// --window shows a folder window of FOLDER instead, as the file manager does (class
// "CabinetWClass", the folder as its title, the file list and the folder tree below it),
// which other processes of the user may send keys and WM_CLOSE to, until it is closed.
//
// Lines:
//   overlay <n> <clsid> priority=<p> icon=<path>
//   overlay-failed <key name> hr=0x<hex>
//   item <icon name|none> <path>
//   unloaded modules=<count left>
//   bench threads=<n> calls=<n> seconds=<s> per_second=<n>
//   window <handle>                          the folder window is up
//   key <down|up> <virtual key> <class>      a key reached one of its windows
//   closed                                   it was closed
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/host.h"
#include "platform/com/loader.h"
#include "platform/com/shell_interfaces.h"
#include "platform/registry/registry.h"
#include "platform/session/session_client.h"
#include "platform/text/text.h"
#include "platform/threads/msgqueue.h"
#include "platform/windows/remote.h"
#include "platform/windows/window.h"

namespace {

constexpr char16_t kIdentifiersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
constexpr DWORD kMaxName = 1024;
constexpr int kIconBuffer = 260;

struct Overlay {
    WString keyName;
    CLSID clsid{};
    ComPtr<IShellIconOverlayIdentifier> handler;
    WString icon;
    int priority = 0;
};

// The identifiers' class ids in registry order.
std::vector<Overlay> ReadIdentifiers() {
    std::vector<Overlay> list;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIdentifiersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return list;
    for (DWORD i = 0;; ++i) {
        char16_t name[kMaxName + 1];
        DWORD len = kMaxName + 1;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        char16_t value[80] = {};
        DWORD type = 0, bytes = sizeof value - sizeof(char16_t);
        Overlay o;
        o.keyName.assign(name, len);
        if (SHGetValueW(key, o.keyName.c_str(), nullptr, &type, value, &bytes) != ERROR_SUCCESS ||
            !GuidFromString(WStringView(value, WStrLen(value)), &o.clsid)) {
            std::printf("overlay-failed %s no class id\n", WideToUtf8(o.keyName).c_str());
            continue;
        }
        list.push_back(std::move(o));
    }
    RegCloseKey(key);
    return list;
}

// Makes the handlers of this thread; `report` prints their overlay lines.
std::vector<Overlay> LoadHandlers(bool report) {
    std::vector<Overlay> loaded;
    for (Overlay& o : ReadIdentifiers()) {
        HRESULT hr = CoCreateInstance(o.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                      o.handler.PutVoid());
        WCHAR icon[kIconBuffer] = {};
        int index = 0;
        DWORD flags = 0;
        if (SUCCEEDED(hr)) hr = o.handler->GetOverlayInfo(icon, kIconBuffer, &index, &flags);
        if (SUCCEEDED(hr)) hr = o.handler->GetPriority(&o.priority);
        if (FAILED(hr)) {
            if (report)
                std::printf("overlay-failed %s hr=0x%08X\n", WideToUtf8(o.keyName).c_str(),
                            static_cast<unsigned>(hr));
            continue;
        }
        if (flags & ISIOI_ICONFILE) o.icon = icon;
        if (report) {
            std::printf("overlay %zu %s priority=%d icon=%s\n", loaded.size() + 1,
                        WideToUtf8(GuidToString(o.clsid)).c_str(), o.priority, WideToUtf8(o.icon).c_str());
        }
        loaded.push_back(std::move(o));
    }
    return loaded;
}

// The winning overlay of a path, or nullptr.
const Overlay* OverlayOf(const std::vector<Overlay>& handlers, const WString& path) {
    for (const Overlay& o : handlers)
        if (o.handler->IsMemberOf(path.c_str(), 0) == S_OK) return &o;
    return nullptr;
}

std::string IconName(const Overlay* o) {
    if (o == nullptr) return "none";
    std::string icon = WideToUtf8(o->icon);
    const size_t slash = icon.find_last_of("/\\");
    if (slash != std::string::npos) icon = icon.substr(slash + 1);
    const size_t dot = icon.rfind('.');
    return dot == std::string::npos ? icon : icon.substr(0, dot);
}

void ShowItem(const std::vector<Overlay>& handlers, const std::string& path) {
    std::printf("item %s %s\n", IconName(OverlayOf(handlers, Utf8ToWide(path))).c_str(), path.c_str());
    std::fflush(stdout);
}

void Bench(int threads, int seconds, const std::string& path) {
    const WString wide = Utf8ToWide(path);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Apartment-threaded handlers: each thread makes and uses its own.
            std::vector<Overlay> handlers = LoadHandlers(false);
            uint64_t mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (const Overlay& o : handlers) {
                    ++mine;
                    if (o.handler->IsMemberOf(wide.c_str(), 0) == S_OK) break;
                }
            }
            calls.fetch_add(mine);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop.store(true);
    for (auto& w : workers) w.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bench threads=%d calls=%llu seconds=%.2f per_second=%.0f\n", threads,
                static_cast<unsigned long long>(calls.load()), elapsed,
                static_cast<double>(calls.load()) / elapsed);
}

LRESULT FolderWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_KEYDOWN:
        case WM_KEYUP: {
            WCHAR cls[64] = {};
            GetClassNameW(hwnd, cls, 64);
            std::printf("key %s %u %s\n", msg == WM_KEYDOWN ? "down" : "up", static_cast<unsigned>(wParam),
                        WideToUtf8(cls).c_str());
            std::fflush(stdout);
            return 0;
        }
        case WM_CLOSE:
            std::printf("closed\n");
            std::fflush(stdout);
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            if (GetParent(hwnd) == nullptr) PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// The folder window and its two chains of children; runs until it is closed.
int ShowFolderWindow(const std::string& folder) {
    for (UINT m : {WM_KEYDOWN, WM_KEYUP, WM_CLOSE}) ChangeWindowMessageFilter(m, MSGFLT_ADD);
    const char16_t* classes[] = {u"CabinetWClass", u"SHELLDLL_DefView", u"DUIViewWndClassName",
                                 u"DirectUIHWND",  u"CtrlNotifySink",   u"SysListView32",
                                 u"BaseBar",       u"ReBarWindow32",    u"SysTreeView32"};
    for (const char16_t* c : classes) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FolderWindowProc;
        wc.lpszClassName = c;
        if (!RegisterClassExW(&wc)) return 2;
    }
    HWND top =
        CreateWindowExW(0, u"CabinetWClass", Utf8ToWide(folder).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                        50, 800, 600, nullptr, nullptr, nullptr, nullptr);
    if (!top) return 2;
    auto chain = [top](std::initializer_list<const char16_t*> names) {
        HWND parent = top;
        for (const char16_t* c : names) {
            parent = CreateWindowExW(0, c, u"", WS_CHILD | WS_VISIBLE, 0, 0, 800, 560, parent, nullptr,
                                     nullptr, nullptr);
            if (!parent) return false;
        }
        return true;
    };
    if (!chain({u"SHELLDLL_DefView", u"DUIViewWndClassName", u"DirectUIHWND", u"CtrlNotifySink",
                u"SysListView32"}) ||
        !chain({u"BaseBar", u"ReBarWindow32", u"SysTreeView32"}))
        return 2;
    std::printf("window %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(top)));
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: explorer-host [--bits 32|64] [--own-image] [--stdin] [--bench THREADS SECONDS] [PATH...]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int bits = 64, benchThreads = 0, benchSeconds = 0;
    bool ownImage = false, readStdin = false;
    std::vector<std::string> paths;
    std::string windowFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window" && i + 1 < argc) {
            windowFolder = argv[++i];
        } else if (a == "--bits" && i + 1 < argc) {
            bits = std::atoi(argv[++i]);
            if (bits != 32 && bits != 64) return Usage();
        } else if (a == "--own-image") {
            ownImage = true;
        } else if (a == "--stdin") {
            readStdin = true;
        } else if (a == "--bench" && i + 2 < argc) {
            benchThreads = std::atoi(argv[++i]);
            benchSeconds = std::atoi(argv[++i]);
            if (benchThreads <= 0 || benchSeconds <= 0) return Usage();
        } else if (a.rfind("--", 0) == 0) {
            return Usage();
        } else {
            paths.push_back(a);
        }
    }
    SetRegistryProcessBitness(bits);
    SetHostImagePath(ownImage ? WString() : SystemFileManagerPath());
    vesk::session::UseSessionBroker();
    if (!windowFolder.empty()) return ShowFolderWindow(windowFolder);

    if (benchThreads > 0) {
        if (paths.empty()) return Usage();
        Bench(benchThreads, benchSeconds, paths[0]);
        CoFreeUnusedLibraries();
        return 0;
    }

    std::vector<Overlay> handlers = LoadHandlers(true);
    std::fflush(stdout);
    for (const std::string& p : paths) ShowItem(handlers, p);
    if (readStdin) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") break;
            if (line == "unload") {
                handlers.clear();
                CoFreeUnusedLibraries();
                std::printf("unloaded modules=%zu\n", CoLoadedModuleCount());
                std::fflush(stdout);
                continue;
            }
            if (!line.empty()) ShowItem(handlers, line);
        }
    }
    handlers.clear();
    CoFreeUnusedLibraries();
    return 0;
}
