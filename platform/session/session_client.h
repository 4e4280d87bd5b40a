// Named kernel objects and windows shared by the processes of one user, through the
// session broker.
//
// A program that talks to other processes through named objects calls UseSessionBroker()
// once at start; from then on CreateEventW/OpenEventW/CreateMutexW/OpenMutexW with a
// name, and CreateFileMappingW/OpenFileMappingW, reach the broker, which the layer starts
// when none runs (the program "vesk-session" beside the programs, or in $VESK_BIN_DIR).
// Without the call, named objects stay inside the process.
//
// A wait on such an object is decided by the broker, so one signal of an auto-reset
// event wakes one waiter among all processes, and a mutex whose owner process ended comes
// back WAIT_ABANDONED. When the broker is gone (killed), the next call starts a new one;
// handles made before that fail with ERROR_INVALID_HANDLE.
//
// A thread that ends while it owns a shared mutex abandons it, as its process does.
//
// Windows: the call also links the window system to the other processes of the user (see
// platform/windows/remote.h). New windows take handles from blocks the broker hands out,
// so the broker knows the process behind each handle; posts and sends to a window of
// another process reach that process, which queues them to the window's thread as
// messages sent from another thread and answers from there. Sends go on a connection of
// their own between the two processes once the broker has introduced them (VESK_SESSION_DIRECT=0
// keeps every message on the broker); posts go through the broker. Threads that wait for
// messages or for the answer of a send read those connections themselves, so a send costs
// no thread in between on either side; while no thread of the process waits, a keeper
// thread reads them. Lookups
// (FindWindowW, the session's top-level windows, one window's class, title, process,
// visibility and rectangle) are answered by the processes that own the windows. A process
// that ends, however it ends, takes its windows along: a send waiting on it comes back
// with ERROR_INVALID_WINDOW_HANDLE. Windows made before a broker was restarted are not
// reachable from other processes.
#pragma once

#include "platform/base/handle.h"
#include "platform/base/types.h"

namespace vesk::session {

// Routes named objects of this process through the broker. False (named objects stay in
// the process) when no broker could be reached or started.
bool UseSessionBroker();
// The broker program's path: $VESK_BIN_DIR/vesk-session, else beside this program.
std::string BrokerProgramPath();

}  // namespace vesk::session

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Shared memory backed by the page file (file must be INVALID_HANDLE_VALUE; a file-backed
// mapping is refused with ERROR_INVALID_PARAMETER). A name that exists opens it and sets
// ERROR_ALREADY_EXISTS; without a name the memory belongs to this process.
HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const char16_t* name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const char16_t* name);
// A view of the whole mapping from offset (bytes 0: to its end); nullptr with the error.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
BOOL UnmapViewOfFile(const void* base);
