// Named pipes between processes of one user, on Unix SOCK_SEQPACKET sockets in the
// user's runtime folder (so message boundaries are kept). A pipe name
// "\\.\pipe\<name>" maps to the socket file "<runtime folder>/pipe.<name>" (the name
// folded to lower case, as pipe names do not depend on case).
//
// Server: CreateNamedPipeW makes one instance; the first instance of a name in this
// process creates the socket. A thread waiting in ConnectNamedPipe takes new connections
// itself (one such thread is woken per connection): the first to its own instance while
// that is free, and every other one waiting then to a listening instance of the thread
// with the fewest clients (or it answers "busy"); a peer whose hello has not come yet it
// watches while it waits, never waiting for one. While no thread waits so, a small
// acceptor thread does the same. The acceptor also answers what the server threads
// leave: hellos still to come when a thread stops waiting, "busy" when connected clients
// hold every instance, the waits of WaitNamedPipeW. An instance
// that is only passing from one client to the next (its client hung up, disconnected, or
// closed a moment ago and being replaced by a new one) is not taken: a client that finds
// no instance listening then waits for the next one, up to half a second. For the same
// reason the socket stays that long after the last instance is closed. ConnectNamedPipe
// blocks until a client is there; a wake event, or closing the instance from another
// thread, ends the wait. WaitForPipeInstances does the same for several instances of one
// thread and also waits for their clients' requests, so that one thread serves many
// instances. A peer running under another uid is refused on both sides.
//
// Client: OpenNamedPipeW (what opening the name for read and write does) fails with
// ERROR_PIPE_BUSY (231) when every instance is taken, so that WaitNamedPipeW and a
// retry work (the wait returns as soon as an instance listens, and that instance is kept
// for the same thread's next open); ERROR_FILE_NOT_FOUND when nobody serves the name.
//
// ReadPipe / WritePipe move one message each; in message read mode a message longer
// than the buffer gives FALSE with ERROR_MORE_DATA (234), and the rest of the message is
// returned by the next reads. Handles derive from KernelObject: CloseHandle closes them,
// also from another thread while a read or wait blocks (that call then fails).
// Zero-length messages are not sent (a zero-byte write succeeds without sending).
//
// The connection handshake, for peers that speak the socket directly: the client's first
// message is "C" (connect to a listening instance) or "W" (only ask whether one listens,
// as WaitNamedPipeW does, without taking it); "W" may carry the time it waits (4 bytes,
// milliseconds, little-endian), and either may end with the waiter's own 8-byte number:
// the instance a "W" was told is free is kept a moment for a "C" with the same number.
// The acceptor answers 'Y' (connected, or one is free), 'B' (every instance taken) or 'N'
// (the last instance closed meanwhile); a peer of another uid, one that says anything
// else, or one that says nothing within 500 ms, is closed without an answer. Messages
// follow only after 'Y'. The answer is what lets a busy pipe be told from a free one
// and a probe from a client.
#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/threads/sync.h"

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
inline constexpr DWORD PIPE_WAIT = 0x00000000;
inline constexpr DWORD PIPE_NOWAIT = 0x00000001;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;

inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;

// Server side. openMode: PIPE_ACCESS_* (other flag bits are accepted and ignored);
// pipeMode: PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT (byte pipes carry
// messages too); maxInstances 1..255 (255: no limit); buffer sizes are hints;
// defaultTimeOut (ms, 0: 50 ms) is what NMPWAIT_USE_DEFAULT_WAIT waits in this process.
// More instances than maxInstances: ERROR_PIPE_BUSY. A name another process serves:
// ERROR_ACCESS_DENIED. The security argument is ignored: only our own uid gets in.
HANDLE CreateNamedPipeW(const char16_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut, void* security);

// Waits until a client is connected to this instance. TRUE when one connected; FALSE
// with ERROR_PIPE_CONNECTED when one was already there (serve it as well); FALSE with
// ERROR_OPERATION_ABORTED when wakeEvent (optional, consumed when auto-reset) was
// signalled or the instance was closed meanwhile. The instance handle itself is
// signalled while a client is connected, so it can also be waited on with others.
BOOL ConnectNamedPipe(HANDLE pipe, HANDLE wakeEvent = nullptr);
// Ends the instance's connection; the instance listens again after ConnectNamedPipe (or
// in WaitForPipeInstances).
BOOL DisconnectNamedPipe(HANDLE pipe);
// One server thread's wait on several instances of one pipe (1..63, each at most once;
// none waited on by another thread at the same time), so that one thread can keep many
// listening instances and serve whichever has a request. Disconnected instances listen
// again; new clients are taken in place as in ConnectNamedPipe. Returns WAIT_OBJECT_0 + i
// for the first instance, in turn from the one returned last, that is closed, whose
// client's message or hang-up can be read, or whose client has been connected for
// idleLimitMs (INFINITE: no limit) without either (the caller gives it up); WAIT_OBJECT_0
// + count when wakeEvent (optional, consumed when auto-reset) was signalled; WAIT_TIMEOUT
// after timeoutMs (INFINITE: no limit); WAIT_FAILED with ERROR_INVALID_PARAMETER,
// ERROR_INVALID_HANDLE, ERROR_BUSY (another thread waits on one of them) or a system error.
// An instance stays ready until its message is read or it is disconnected.
DWORD WaitForPipeInstances(const HANDLE* pipes, DWORD count, HANDLE wakeEvent, DWORD timeoutMs,
                           DWORD idleLimitMs = INFINITE);

// Client side.
// TRUE when an instance of the pipe is free to connect to, waiting up to timeOut ms
// (NMPWAIT_USE_DEFAULT_WAIT: 50 ms; NMPWAIT_WAIT_FOREVER). FALSE with
// ERROR_SEM_TIMEOUT when none became free, ERROR_FILE_NOT_FOUND when nobody serves it.
BOOL WaitNamedPipeW(const char16_t* name, DWORD timeOut);
// Opens the client end of the pipe (read and write). INVALID_HANDLE_VALUE with
// ERROR_PIPE_BUSY, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED (a server of another uid,
// or a folder we may not use), ERROR_INVALID_NAME (not a pipe name).
HANDLE OpenNamedPipeW(const char16_t* name);
// The same on an explicit socket path (the lower level of OpenNamedPipeW).
HANDLE OpenNamedPipeSocket(const std::string& socketPath);
// Read mode (PIPE_READMODE_BYTE / _MESSAGE, PIPE_WAIT); the other two are ignored.
BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* maxCollectionCount, DWORD* collectDataTimeout);

// Both sides. timeoutMs INFINITE waits without limit; on a time-out FALSE with
// WAIT_TIMEOUT_ERROR (258). A closed peer: ERROR_BROKEN_PIPE (109); a server instance
// with no client: ERROR_PIPE_NOT_CONNECTED (233 ... listening) or ERROR_NO_DATA (232).
BOOL ReadPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* read, DWORD timeoutMs = INFINITE);
BOOL WritePipe(HANDLE pipe, const void* data, DWORD size, DWORD* written, DWORD timeoutMs = INFINITE);
// One write of the request and one read of the reply, within timeoutMs in all
// (the handle must be in message read mode).
BOOL TransactNamedPipe(HANDLE pipe, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* read,
                       DWORD timeoutMs = INFINITE);
// Waits until the peer has taken everything written (or is gone).
BOOL FlushPipeBuffers(HANDLE pipe);
// The process id of the other end (from the socket's peer credentials).
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* pid);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* pid);

// Names.
// True for "\\.\pipe\<name>" (prefix without regard to case, name not empty).
bool IsPipeName(WStringView name);
// The socket file of a pipe name, empty when it is not a pipe name or the runtime folder
// is refused (GetLastError: ERROR_INVALID_NAME or ERROR_ACCESS_DENIED).
std::string PipeSocketPath(WStringView name);
// True when h is a pipe handle (so a file layer can hand reads and writes over).
bool IsPipeHandle(HANDLE h);
