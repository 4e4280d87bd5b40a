// The cloud-bar protocol between the client's hidden host window and the file-manager bar
// module's companion windows: window classes, WM_COPYDATA codes, the byte layout of every
// record, the size rules a receiver applies before it reads one, and the send discipline.
//
// Both sides include this header: the host (this folder) and the bar module
// (explorer_bar/). Records are built and read byte by byte, little-endian, never through
// a struct cast, because several of them (4388, 276, 12 bytes) are not multiples of the
// alignment of the 64-bit fields they hold. Every record from another process is checked
// against its size rule before a field is read; no pointer crosses a process.
//
// Window handles travel as 64-bit fields. The host writes its handles sign-extended from
// 32 bits and reads only the low 32 bits of a handle field; the bar module writes and
// reads all 64 bits. Handles of the window layer fit in 32 bits, so both rules meet.
//
// Texts are UTF-16LE. A fixed field of N characters holds at most N-1 characters and is
// NUL-padded; a reader takes the characters up to the first NUL, never more than N-1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/base/types.h"

namespace cloudbar {

// The client's host window, one per running client that has signed in.
inline constexpr char16_t kHostWindowClass[] = u"{BCAF2C68-3943-4326-9225-2BCBC2894705}";
// The bar module's companion window, one per file-manager window.
inline constexpr char16_t kCompanionWindowClass[] = u"{8BA97DD6-174C-4880-BDBC-9E5E73477DE2}";

inline constexpr UINT kWmCopyData = 0x004A;
inline constexpr UINT kWmCopyGlobalData = 0x0049;
inline constexpr UINT kWmShowWindow = 0x0018;

// How long one send may wait for its receiver.
inline constexpr UINT kSendTimeoutMs = 500;
// The pause before the one retry of a timed-out send.
inline constexpr DWORD kRetryPauseMs = 20;
// The error a timed-out send leaves behind.
inline constexpr DWORD kErrorTimeout = 1460;

// The dwData values of the protocol's WM_COPYDATA messages (WM_APP + 1001 .. + 1025).
enum CloudBarCopyDataCode : uint32_t {
    CLOUDBAR_BAR_CREATED = 33769,      // host -> the companion that asked
    CLOUDBAR_HIDE = 33771,             // host -> every companion
    CLOUDBAR_SHOW = 33772,             // host -> every companion
    CLOUDBAR_CLOSE_EXPLORER = 33774,   // the module's export -> every companion
    CLOUDBAR_HOST_CREATED = 33775,     // host's announce thread -> every companion
    CLOUDBAR_MOVE = 33776,             // band window -> host
    CLOUDBAR_CREATE = 33777,           // companion -> host
    CLOUDBAR_OPEN_WEB = 33779,         // context menu -> host
    CLOUDBAR_OPEN_RECYCLE = 33780,     // context menu -> host
    CLOUDBAR_SYNC_PATHS = 33781,       // context menu -> host
    CLOUDBAR_COMMAND = 33782,          // both ways, see CloudBarCommand
    CLOUDBAR_QUERY_SELECTION = 33783,  // -> companion (nothing sends it)
    CLOUDBAR_SELECTION = 33784,        // companion -> host, answer to the query
    CLOUDBAR_UPLOAD_FIRST = 33786,     // context menu -> host
    CLOUDBAR_SHARE = 33787,            // companion and context menu -> host
    CLOUDBAR_SELECTION_COUNT = 33788,  // companion -> host
    CLOUDBAR_PING = 33789,             // host -> the first companion found
    CLOUDBAR_CREATE_EX = 33790,        // companion -> host, second client edition's root
    CLOUDBAR_FILE_HISTORY = 33791,     // context menu -> host
    CLOUDBAR_SELECTION_FLAG = 33792,   // companion -> host
    CLOUDBAR_SHARE_SELECTION = 33793,  // host -> every companion
};

// The sub-codes of CLOUDBAR_COMMAND.
enum CloudBarCommand : int32_t {
    CLOUDBAR_CMD_MAXIMIZE_EXPLORER = 1,  // host -> the companion that asked for the first bar
    CLOUDBAR_CMD_EXPLORER_QUIT = 2,      // companion -> host, a file-manager window closes
    CLOUDBAR_CMD_REFRESH_VIEW = 3,       // host -> every companion
    CLOUDBAR_CMD_SET_HEIGHT = 4,         // host -> every companion; value: bar height in pixels
};

// Record sizes (bytes).
inline constexpr uint32_t kAccountHeaderSize = 264;
inline constexpr uint32_t kCreateParamSize = 4388;
inline constexpr uint32_t kBarCreatedSize = 272;
inline constexpr uint32_t kHideShowSize = 268;
inline constexpr uint32_t kMoveSize = 288;
inline constexpr uint32_t kCommandSize = 2316;
inline constexpr uint32_t kQuerySelectionSize = 272;
inline constexpr uint32_t kSelectionCountSize = 276;
inline constexpr uint32_t kPingSize = 12;
inline constexpr uint32_t kShareSelectionSize = 272;
// The largest path list the host takes from a sized list.
inline constexpr uint64_t kMaxPathListBytes = 0x20000000;

// Fixed text fields, in UTF-16 units.
inline constexpr size_t kZidChars = 32;
inline constexpr size_t kEidChars = 100;
inline constexpr size_t kNameChars = 1024;

using Bytes = std::vector<uint8_t>;

// Which side writes or reads a handle field.
enum class Side {
    Host,    // 32-bit handles: written sign-extended, read from the low half
    Module,  // 64-bit handles: written and read whole
};

// ---- Fields -----------------------------------------------------------------------------

// Copies at most chars-1 units of text into the zero-filled field at offset.
void PutText(Bytes& record, size_t offset, size_t chars, WStringView text);
// The text up to the first NUL, never more than chars-1 units; the field must lie inside
// the record.
WString GetText(const uint8_t* data, size_t offset, size_t chars);
void PutInt32(Bytes& record, size_t offset, int32_t value);
int32_t GetInt32(const uint8_t* data, size_t offset);
void PutUInt64(Bytes& record, size_t offset, uint64_t value);
uint64_t GetUInt64(const uint8_t* data, size_t offset);
void PutHandle(Bytes& record, size_t offset, uint64_t handle, Side writer);
uint64_t GetHandle(const uint8_t* data, size_t offset, Side reader);

// Account ids compared without regard to the case of A-Z.
bool SameAccount(WStringView zidA, WStringView eidA, WStringView zidB, WStringView eidB);

// ---- Records ----------------------------------------------------------------------------

struct CloudBarAccountHeader {
    WString zid;
    WString eid;
};

struct CloudBarCreateParam {
    uint64_t notifyWindow = 0;
    WString zid;
    WString eid;
    WString userName;
    WString enterpriseName;
    int32_t userType = 1;
    int32_t manual = 0;
    uint64_t parentWindow = 0;
    float dpi = 0.0f;
};

struct CloudBarMove {
    CloudBarAccountHeader account;
    uint64_t barWindow = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct CloudBarCommandRecord {
    CloudBarAccountHeader account;
    int32_t subCode = 0;
    int32_t value = 0;
};

struct CloudBarSelectionCount {
    CloudBarAccountHeader account;
    uint64_t explorerWindow = 0;
    int32_t count = 0;
};

struct CloudBarShareList {
    uint64_t explorerWindow = 0;
    std::vector<WString> paths;
};

struct CloudBarSelectionList {
    CloudBarAccountHeader account;
    uint64_t barWindow = 0;
    std::vector<WString> paths;
};

// A header and a 64-bit window (BAR_CREATED, QUERY_SELECTION, SHARE_SELECTION).
struct CloudBarWindowRecord {
    CloudBarAccountHeader account;
    uint64_t window = 0;
};

struct CloudBarHideShow {
    CloudBarAccountHeader account;
    int32_t show = 0;
};

struct CloudBarPing {
    uint64_t hostWindow = 0;
    int32_t zero = 0;
};

// Builders: each returns a zero-filled record of exactly its cbData.
Bytes BuildAccountHeader(const CloudBarAccountHeader& header);
Bytes BuildCreateParam(const CloudBarCreateParam& param, Side writer);
Bytes BuildWindowRecord(const CloudBarWindowRecord& record, Side writer);
Bytes BuildHideShow(const CloudBarHideShow& record);
Bytes BuildMove(const CloudBarMove& record, Side writer);
Bytes BuildCommand(const CloudBarCommandRecord& record);
Bytes BuildSelectionCount(const CloudBarSelectionCount& record, Side writer);
Bytes BuildPing(const CloudBarPing& record, Side writer);
// The bare list: each path with its NUL, one more NUL after the last (n = 4 when empty:
// the "last NUL" of the empty first entry plus the closing one).
Bytes BuildPathList(const std::vector<WString>& paths);
Bytes BuildSizedPathList(const std::vector<WString>& paths);
Bytes BuildShareList(const CloudBarShareList& record, Side writer);
Bytes BuildSelectionList(const CloudBarSelectionList& record, Side writer);
Bytes BuildFileHistory(WStringView path);
Bytes BuildSelectionFlag(bool flag);

// ---- Size rules and readers ---------------------------------------------------------------

// Whether the host accepts a record of this code (its size rule), before reading it. A code
// the host does not know is accepted (and answered 1 without action).
bool HostAcceptsRecord(uint32_t code, const void* data, uint64_t size);
// Whether a companion accepts a record of this code: data present (CLOSE_EXPLORER needs
// none) and at least the size of the table of codes. Codes a companion does not handle are
// refused.
bool CompanionAcceptsRecord(uint32_t code, const void* data, uint64_t size);

// Readers: nullopt when the record breaks its size rule. Each copies what it returns.
std::optional<CloudBarAccountHeader> ReadAccountHeader(const void* data, uint64_t size);
std::optional<CloudBarCreateParam> ReadCreateParam(const void* data, uint64_t size, Side reader);
std::optional<CloudBarWindowRecord> ReadWindowRecord(const void* data, uint64_t size, Side reader);
std::optional<CloudBarHideShow> ReadHideShow(const void* data, uint64_t size);
std::optional<CloudBarMove> ReadMove(const void* data, uint64_t size, Side reader);
std::optional<CloudBarCommandRecord> ReadCommand(const void* data, uint64_t size, Side receiver);
std::optional<CloudBarSelectionCount> ReadSelectionCount(const void* data, uint64_t size, Side reader);
std::optional<CloudBarPing> ReadPing(const void* data, uint64_t size, Side reader);
// The paths of n bytes of a list, copied into n + 4 zero bytes first so that a list whose
// closing NULs are missing still ends; empty entries end the list.
std::vector<WString> ReadPathList(const uint8_t* list, uint64_t n);
std::optional<std::vector<WString>> ReadSizedPathList(const void* data, uint64_t size);
std::optional<CloudBarShareList> ReadShareList(const void* data, uint64_t size, Side reader);
std::optional<CloudBarSelectionList> ReadSelectionList(const void* data, uint64_t size, Side reader);
std::optional<WString> ReadFileHistory(const void* data, uint64_t size);
std::optional<bool> ReadSelectionFlag(const void* data, uint64_t size);

// ---- Send discipline ----------------------------------------------------------------------

// What a sender needs of the window system. The window layer's implementation looks the
// windows up by class at each call; tests give their own.
class ICloudBarTransport {
public:
    virtual ~ICloudBarTransport() = default;
    // The host window (0 when none runs), looked up by class without a window name.
    virtual uint64_t FindHostWindow() = 0;
    // Every top-level window whose class is the companion class, compared without regard
    // to case, in z-order.
    virtual std::vector<uint64_t> FindCompanionWindows() = 0;
    virtual bool IsWindow(uint64_t window) = 0;
    // SendMessageTimeoutW(WM_COPYDATA, 0, {code, size, data}, SMTO_NORMAL, timeout):
    // true with the receiver's answer in *result, or false with the last error in *error.
    virtual bool SendCopyData(uint64_t window, uint32_t code, const Bytes& record, UINT timeoutMs,
                              LRESULT* result, DWORD* error) = 0;
    virtual void Sleep(DWORD ms) = 0;
};

// Whether a timed-out first send of this code is sent once more.
bool IsRetriedCode(uint32_t code);

struct SendResult {
    bool sent = false;   // a target was found and the send returned
    LRESULT answer = 0;  // the receiver's answer when sent
};

// Sends one record to the host: nothing when no host runs; the retry rule applies.
SendResult SendToHost(ICloudBarTransport& transport, uint32_t code, const Bytes& record);
// Sends one record to a given window with the retry rule (the host's answer to a companion).
SendResult SendToWindow(ICloudBarTransport& transport, uint64_t window, uint32_t code, const Bytes& record);
// Sends one record to every companion in turn, skipping handles that are no longer windows;
// returns how many sends returned.
int BroadcastToCompanions(ICloudBarTransport& transport, uint32_t code, const Bytes& record);
// CLOUDBAR_PING to the first companion found; true when it answered 1.
bool PingFirstCompanion(ICloudBarTransport& transport, uint64_t hostWindow);

}  // namespace cloudbar
