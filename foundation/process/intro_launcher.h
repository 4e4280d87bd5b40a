// The feature-introduction program: started once from the program folder on a thread of
// its own, and closed (or ended) when the client is uninstalled or quits. The two sides
// share only the program's file name and the class name of its window.
#pragma once

#include <mutex>

#include "platform/base/handle.h"
#include "platform/base/types.h"

inline constexpr char16_t kIntroProgramName[] = u"Veskintro.exe";
inline constexpr char16_t kIntroWindowClass[] = u"Veskintro";

// Lives on its own thread and deletes itself when that thread ends; after Start only that
// thread touches it. Make it with new.
class IntroLauncher {
public:
    // markShown: first record (through the cloud manager) that the introduction was shown.
    explicit IntroLauncher(bool markShown);
    // Starts the thread; 0.
    int Start();

private:
    ~IntroLauncher() = default;
    static DWORD ThreadProc(IntroLauncher* self);
    void Run();

    std::mutex lock_;  // Start's handle against the thread's own close of it
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    bool markShown_ = false;
};

// A process of this user runs "Veskintro.exe" (any letter case).
bool IsIntroRunning();
// Sends WM_CLOSE to the introduction window and waits for it to be handled; ends the
// program when it still runs after that.
void CloseIntroProgram();
// Ends every "Veskintro.exe" of this user and waits up to 3 s for them; false when the
// process list could not be read.
bool TerminateIntroProcesses();
// Starts the program by its full path, with no arguments; false when it can't be started
// (or others may change the file or its folder).
bool RunProgram(const WString& path);
