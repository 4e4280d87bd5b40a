/*
 * Turns cloud-bar records into bytes and back, and sends the finished bytes between the host and
 * the companion windows. A builder fills a zeroed buffer through the Put helpers; its reader
 * applies a size rule first and then takes the same offsets through the Get helpers, so a layout
 * change must be made in both. The Get helpers do no bounds checks and rely on that rule having
 * passed. The send functions keep no state: they look up windows through the transport and decide
 * between one try and a retry.
 */
#include "client/explorer/cloudbar_protocol.h"

#include <cstring>

#include "platform/text/text.h"

namespace cloudbar {

namespace {

// Field offsets inside the records.
constexpr size_t kZidOffset = 0;
// The zid field takes 32 units of 2 bytes, so eid starts at 64; its 100 units end at 264, where
// the header ends.
constexpr size_t kEidOffset = 64;
constexpr size_t kAfterHeader = kAccountHeaderSize;  // 264

// The create record puts a handle first, so its ids sit 8 bytes later than in an account header.
// Each name takes 1024 units, or 2048 bytes: 272 + 2048 = 2320, and 2320 + 2048 = 4368. The dpi at
// 4384 ends the record at 4388.
constexpr size_t kCreateNotify = 0;
constexpr size_t kCreateZid = 8;
constexpr size_t kCreateEid = 72;
constexpr size_t kCreateUserName = 272;
constexpr size_t kCreateEnterpriseName = 2320;
constexpr size_t kCreateUserType = 4368;
constexpr size_t kCreateManual = 4372;
constexpr size_t kCreateParent = 4376;
constexpr size_t kCreateDpi = 4384;

// A sized list ends in one zero byte past its n bytes; a share list has the same.
constexpr size_t kSizedListHead = 8;
// An 8-byte window handle, then the 8-byte list length at offset 8.
constexpr size_t kShareListHead = 16;
// The 264-byte account header, an 8-byte window handle, then the 8-byte list length at offset 272.
constexpr size_t kSelectionListHead = 280;

void PutHeader(Bytes& record, const CloudBarAccountHeader& header) {
    PutText(record, kZidOffset, kZidChars, header.zid);
    PutText(record, kEidOffset, kEidChars, header.eid);
}

// Reads the first 264 bytes unchecked, so the caller must have tested the size.
CloudBarAccountHeader GetHeader(const uint8_t* data) {
    return {GetText(data, kZidOffset, kZidChars), GetText(data, kEidOffset, kEidChars)};
}

const uint8_t* AsBytes(const void* data) {
    return static_cast<const uint8_t*>(data);
}

// The size of the table of codes, for the codes a companion handles; 0 for the others.
uint64_t CompanionRecordSize(uint32_t code) {
    // CompanionAcceptsRecord takes 0 as a refusal, so a newly handled code needs a case here.
    // CLOUDBAR_CLOSE_EXPLORER is left to that function because it carries no data.
    switch (code) {
        case CLOUDBAR_BAR_CREATED:
            return kBarCreatedSize;
        case CLOUDBAR_HIDE:
        case CLOUDBAR_SHOW:
            return kHideShowSize;
        case CLOUDBAR_HOST_CREATED:
            return kAccountHeaderSize;
        case CLOUDBAR_COMMAND:
            return kCommandSize;
        case CLOUDBAR_QUERY_SELECTION:
            return kQuerySelectionSize;
        case CLOUDBAR_PING:
            return kPingSize;
        case CLOUDBAR_SHARE_SELECTION:
            return kShareSelectionSize;
        default:
            return 0;
    }
}

// n of a list record whose n field sits at nOffset and whose list starts at head bytes.
bool ListFits(const void* data, uint64_t size, size_t nOffset, size_t head, uint64_t maxN, uint64_t* n) {
    // This test comes first: it makes the length field readable, since head lies 8 bytes past
    // nOffset for each caller, and it keeps size - head below from wrapping.
    if (data == nullptr || size < head) return false;
    uint64_t value = GetUInt64(AsBytes(data), nOffset);
    // Comparing with size - head avoids the sum head + value, which a huge length could wrap to a
    // small number. The closing zero byte is not demanded: with head 8 and n 4, 12 bytes pass
    // although the builder sends 13.
    if (value > maxN || value > size - head) return false;
    *n = value;
    return true;
}

void AppendPathList(Bytes& record, const Bytes& list) {
    record.insert(record.end(), list.begin(), list.end());
}

}  // namespace

// ---- Fields -----------------------------------------------------------------------------

void PutText(Bytes& record, size_t offset, size_t chars, WStringView text) {
    // The last unit of the field is left untouched, so the zero fill supplies the NUL. A zid of 40
    // units in its 32-unit field keeps 31. chars must be at least 1, or chars - 1 wraps.
    size_t count = text.size() < chars - 1 ? text.size() : chars - 1;
    for (size_t i = 0; i < count; ++i) {
        record[offset + i * 2] = static_cast<uint8_t>(text[i] & 0xFF);
        record[offset + i * 2 + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

WString GetText(const uint8_t* data, size_t offset, size_t chars) {
    WString out;
    // Stops before the last unit even when no NUL was found, so an unterminated field still gives
    // at most chars - 1 units.
    for (size_t i = 0; i + 1 < chars; ++i) {
        char16_t c = static_cast<char16_t>(data[offset + i * 2] | (data[offset + i * 2 + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

void PutInt32(Bytes& record, size_t offset, int32_t value) {
    // Shifting the unsigned form keeps the bit pattern of negative values: -2 is stored as FE FF
    // FF FF.
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetInt32(const uint8_t* data, size_t offset) {
    uint32_t v = 0;
    // The cast comes before the shift because a byte promotes to a signed int, where a shift by 24
    // could reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

void PutUInt64(Bytes& record, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetUInt64(const uint8_t* data, size_t offset) {
    uint64_t v = 0;
    // Widening first is required here: shifting a promoted 32-bit int by 32 or more is undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data[offset + i]) << (8 * i);
    return v;
}

void PutHandle(Bytes& record, size_t offset, uint64_t handle, Side writer) {
    if (writer == Side::Host) {
        // Drops the upper half and repeats bit 31 through it: 0x80001234 is written as
        // 0xFFFFFFFF80001234, while 0x00001234 stays as it is.
        handle =
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(handle))));
    }
    PutUInt64(record, offset, handle);
}

uint64_t GetHandle(const uint8_t* data, size_t offset, Side reader) {
    uint64_t value = GetUInt64(data, offset);
    // Masking undoes the sign extension, so 0xFFFFFFFF80001234 reads back as 0x80001234 on the
    // host side.
    return reader == Side::Host ? (value & 0xFFFFFFFFu) : value;
}

bool SameAccount(WStringView zidA, WStringView eidA, WStringView zidB, WStringView eidB) {
    // Both ids must match; the same zid under another eid is a different account.
    return EqualsNoCase(zidA, zidB) && EqualsNoCase(eidA, eidB);
}

// ---- Builders ---------------------------------------------------------------------------

Bytes BuildAccountHeader(const CloudBarAccountHeader& header) {
    Bytes record(kAccountHeaderSize, 0);
    PutHeader(record, header);
    return record;
}

Bytes BuildCreateParam(const CloudBarCreateParam& param, Side writer) {
    Bytes record(kCreateParamSize, 0);
    // PutHeader cannot be used here, since it writes zid at offset 0, where this record holds the
    // notify handle.
    PutHandle(record, kCreateNotify, param.notifyWindow, writer);
    PutText(record, kCreateZid, kZidChars, param.zid);
    PutText(record, kCreateEid, kEidChars, param.eid);
    PutText(record, kCreateUserName, kNameChars, param.userName);
    PutText(record, kCreateEnterpriseName, kNameChars, param.enterpriseName);
    PutInt32(record, kCreateUserType, param.userType);
    PutInt32(record, kCreateManual, param.manual);
    PutHandle(record, kCreateParent, param.parentWindow, writer);
    uint32_t dpiBits;
    // Copies the bits of the float instead of converting its value: 1.5 travels as 0x3FC00000,
    // where a numeric cast would send 1.
    std::memcpy(&dpiBits, &param.dpi, sizeof dpiBits);
    PutInt32(record, kCreateDpi, static_cast<int32_t>(dpiBits));
    return record;
}

Bytes BuildWindowRecord(const CloudBarWindowRecord& record, Side writer) {
    // The three codes that share this layout have equal sizes, 264 + 8 = 272, so one constant
    // serves them.
    Bytes out(kBarCreatedSize, 0);
    PutHeader(out, record.account);
    PutHandle(out, kAfterHeader, record.window, writer);
    return out;
}

Bytes BuildHideShow(const CloudBarHideShow& record) {
    Bytes out(kHideShowSize, 0);
    PutHeader(out, record.account);
    PutInt32(out, kAfterHeader, record.show);
    return out;
}

Bytes BuildMove(const CloudBarMove& record, Side writer) {
    Bytes out(kMoveSize, 0);
    PutHeader(out, record.account);
    PutHandle(out, kAfterHeader, record.barWindow, writer);
    // The rectangle follows the 8-byte handle at 264, and its four 4-byte edges run from 272 to
    // the end at 288.
    PutInt32(out, 272, record.left);
    PutInt32(out, 276, record.top);
    PutInt32(out, 280, record.right);
    PutInt32(out, 284, record.bottom);
    return out;
}

Bytes BuildCommand(const CloudBarCommandRecord& record) {
    // The fields end at 272, and the rest of the 2316 bytes stays zero. The full length must still
    // be sent, because both receivers test for it.
    Bytes out(kCommandSize, 0);
    PutHeader(out, record.account);
    PutInt32(out, kAfterHeader, record.subCode);
    PutInt32(out, kAfterHeader + 4, record.value);
    return out;
}

Bytes BuildSelectionCount(const CloudBarSelectionCount& record, Side writer) {
    Bytes out(kSelectionCountSize, 0);
    PutHeader(out, record.account);
    PutHandle(out, kAfterHeader, record.explorerWindow, writer);
    PutInt32(out, 272, record.count);
    return out;
}

Bytes BuildPing(const CloudBarPing& record, Side writer) {
    // A ping carries no account header: the handle is at 0 and the integer at 8, 12 bytes in all.
    Bytes out(kPingSize, 0);
    PutHandle(out, 0, record.hostWindow, writer);
    PutInt32(out, 8, record.zero);
    return out;
}

// The path "a" gives 61 00, its NUL 00 00 and the closing 00 00, so 6 bytes.
Bytes BuildPathList(const std::vector<WString>& paths) {
    Bytes out;
    size_t written = 0;
    for (const WString& path : paths) {
        // An empty entry would end the list early for every reader.
        if (path.empty()) continue;
        // Counts the entries really written, because a vector holding only empty strings must end
        // like an empty one.
        ++written;
        for (char16_t c : path) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    // The closing NUL; an empty list is two NULs.
    out.push_back(0);
    out.push_back(0);
    // With no entry written there is no path NUL before the closing one, so a second is added and
    // the list is 4 bytes long.
    if (written == 0) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

Bytes BuildSizedPathList(const std::vector<WString>& paths) {
    Bytes list = BuildPathList(paths);
    Bytes out(kSizedListHead, 0);
    // The length covers the list alone, without this head or the final zero byte. For the path "a"
    // it is 6 and the record has 8 + 6 + 1 = 15 bytes.
    PutUInt64(out, 0, list.size());
    AppendPathList(out, list);
    out.push_back(0);
    return out;
}

Bytes BuildShareList(const CloudBarShareList& record, Side writer) {
    Bytes list = BuildPathList(record.paths);
    Bytes out(kShareListHead, 0);
    PutHandle(out, 0, record.explorerWindow, writer);
    // Counts list bytes as in BuildSizedPathList, but sits after the handle; the record is 16 + n
    // + 1 bytes long.
    PutUInt64(out, 8, list.size());
    AppendPathList(out, list);
    out.push_back(0);
    return out;
}

Bytes BuildSelectionList(const CloudBarSelectionList& record, Side writer) {
    Bytes list = BuildPathList(record.paths);
    Bytes out(kSelectionListHead, 0);
    PutHeader(out, record.account);
    PutHandle(out, kAfterHeader, record.barWindow, writer);
    // The length goes right after the bar handle, which ends at 272; the list itself starts at
    // 280.
    PutUInt64(out, 272, list.size());
    AppendPathList(out, list);
    out.push_back(0);
    return out;
}

Bytes BuildFileHistory(WStringView path) {
    // The record is the bare text and its NUL, with no length field: "ab" takes 6 bytes. Passing
    // size + 1 as the field width lets PutText keep the whole path.
    Bytes out((path.size() + 1) * 2, 0);
    PutText(out, 0, path.size() + 1, path);
    return out;
}

Bytes BuildSelectionFlag(bool flag) {
    // The braces make a vector of one byte with this value; parentheses would take the number as a
    // length.
    return Bytes{static_cast<uint8_t>(flag ? 1 : 0)};
}

// ---- Size rules -------------------------------------------------------------------------

bool HostAcceptsRecord(uint32_t code, const void* data, uint64_t size) {
    // Only the verdict of ListFits matters here; the readers ask for the length again themselves.
    uint64_t n = 0;
    switch (code) {
        case CLOUDBAR_MOVE:
            // Fixed-size records must match exactly on the host, while a companion also takes
            // longer ones.
            return data != nullptr && size == kMoveSize;
        case CLOUDBAR_CREATE:
            return data != nullptr && size == kCreateParamSize;
        case CLOUDBAR_COMMAND:
            return data != nullptr && size == kCommandSize;
        case CLOUDBAR_SELECTION_COUNT:
            return data != nullptr && size == kSelectionCountSize;
        case CLOUDBAR_SELECTION_FLAG:
            return data != nullptr && size == 1;
        case CLOUDBAR_SYNC_PATHS:
        case CLOUDBAR_UPLOAD_FIRST:
            // A length above kMaxPathListBytes is refused even when the record really holds that
            // many bytes.
            return ListFits(data, size, 0, kSizedListHead, kMaxPathListBytes, &n);
        case CLOUDBAR_SHARE:
            // No separate cap applies to a share list, so the record's own size is the limit.
            return ListFits(data, size, 8, kShareListHead, UINT64_MAX, &n);
        case CLOUDBAR_FILE_HISTORY: {
            if (data == nullptr) return false;
            const uint8_t* bytes = AsBytes(data);
            // Looks for a NUL on even offsets, so two zero bytes belonging to neighbouring units
            // do not count. An odd last byte is never paired, which keeps i + 1 inside the record.
            for (uint64_t i = 0; i + 1 < size; i += 2) {
                if (bytes[i] == 0 && bytes[i + 1] == 0) return true;
            }
            return false;
        }
        case CLOUDBAR_SELECTION:
            // Only presence is tested for this code; ReadSelectionList checks the length and can
            // still return nullopt.
            return data != nullptr;
        default:
            return true;
    }
}

bool CompanionAcceptsRecord(uint32_t code, const void* data, uint64_t size) {
    if (code == CLOUDBAR_CLOSE_EXPLORER) return true;
    uint64_t need = CompanionRecordSize(code);
    // need is tested against 0 because otherwise an unhandled code would pass with a record of any
    // size.
    return need != 0 && data != nullptr && size >= need;
}

// ---- Readers ----------------------------------------------------------------------------

std::optional<CloudBarAccountHeader> ReadAccountHeader(const void* data, uint64_t size) {
    // A longer record is fine, so this also reads the ids at the front of any record that begins
    // with an account header.
    if (data == nullptr || size < kAccountHeaderSize) return std::nullopt;
    return GetHeader(AsBytes(data));
}

std::optional<CloudBarCreateParam> ReadCreateParam(const void* data, uint64_t size, Side reader) {
    // The exact size of 4388 bytes covers each fixed offset used below.
    if (!HostAcceptsRecord(CLOUDBAR_CREATE, data, size)) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    CloudBarCreateParam p;
    p.notifyWindow = GetHandle(b, kCreateNotify, reader);
    p.zid = GetText(b, kCreateZid, kZidChars);
    p.eid = GetText(b, kCreateEid, kEidChars);
    p.userName = GetText(b, kCreateUserName, kNameChars);
    p.enterpriseName = GetText(b, kCreateEnterpriseName, kNameChars);
    p.userType = GetInt32(b, kCreateUserType);
    p.manual = GetInt32(b, kCreateManual);
    p.parentWindow = GetHandle(b, kCreateParent, reader);
    uint32_t dpiBits = static_cast<uint32_t>(GetInt32(b, kCreateDpi));
    std::memcpy(&p.dpi, &dpiBits, sizeof p.dpi);
    return p;
}

std::optional<CloudBarWindowRecord> ReadWindowRecord(const void* data, uint64_t size, Side reader) {
    // Tests the size directly, since the layout belongs to several codes and the caller does not
    // say which one arrived.
    if (data == nullptr || size < kBarCreatedSize) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarWindowRecord{GetHeader(b), GetHandle(b, kAfterHeader, reader)};
}

std::optional<CloudBarHideShow> ReadHideShow(const void* data, uint64_t size) {
    if (data == nullptr || size < kHideShowSize) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarHideShow{GetHeader(b), GetInt32(b, kAfterHeader)};
}

std::optional<CloudBarMove> ReadMove(const void* data, uint64_t size, Side reader) {
    if (!HostAcceptsRecord(CLOUDBAR_MOVE, data, size)) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    CloudBarMove m;
    m.account = GetHeader(b);
    m.barWindow = GetHandle(b, kAfterHeader, reader);
    m.left = GetInt32(b, 272);
    m.top = GetInt32(b, 276);
    m.right = GetInt32(b, 280);
    m.bottom = GetInt32(b, 284);
    return m;
}

std::optional<CloudBarCommandRecord> ReadCommand(const void* data, uint64_t size, Side receiver) {
    // The receiver picks the rule: a record of 2320 bytes is refused for the host and accepted for
    // a companion, which ignores the surplus.
    bool ok = receiver == Side::Host ? HostAcceptsRecord(CLOUDBAR_COMMAND, data, size)
                                     : CompanionAcceptsRecord(CLOUDBAR_COMMAND, data, size);
    if (!ok) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarCommandRecord{GetHeader(b), GetInt32(b, kAfterHeader), GetInt32(b, kAfterHeader + 4)};
}

std::optional<CloudBarSelectionCount> ReadSelectionCount(const void* data, uint64_t size, Side reader) {
    if (!HostAcceptsRecord(CLOUDBAR_SELECTION_COUNT, data, size)) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarSelectionCount{GetHeader(b), GetHandle(b, kAfterHeader, reader), GetInt32(b, 272)};
}

std::optional<CloudBarPing> ReadPing(const void* data, uint64_t size, Side reader) {
    // Pings travel to a companion, so its minimum rule applies and bytes after the twelfth are
    // ignored.
    if (!CompanionAcceptsRecord(CLOUDBAR_PING, data, size)) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarPing{GetHandle(b, 0, reader), GetInt32(b, 8)};
}

std::vector<WString> ReadPathList(const uint8_t* list, uint64_t n) {
    // The padding guarantees a NUL after the last text, so no path is left behind in current. With
    // n = 5 the copy has 9 bytes: the unit at 4 takes one padding byte and the unit at 6 is NUL.
    // The caller must have bounded n by the record's size.
    Bytes copy(n + 4, 0);
    if (n > 0) std::memcpy(copy.data(), list, n);
    std::vector<WString> paths;
    WString current;
    // Units are read whole; an odd last byte pairs with the zero padding.
    for (size_t i = 0; i + 1 < copy.size(); i += 2) {
        char16_t c = static_cast<char16_t>(copy[i] | (copy[i + 1] << 8));
        if (c != 0) {
            current.push_back(c);
            continue;
        }
        // A NUL with nothing collected before it is the closing one; bytes after it are ignored.
        if (current.empty()) break;
        paths.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next path is
        // collected.
        current.clear();
    }
    return paths;
}

std::optional<std::vector<WString>> ReadSizedPathList(const void* data, uint64_t size) {
    uint64_t n = 0;
    if (!ListFits(data, size, 0, kSizedListHead, kMaxPathListBytes, &n)) return std::nullopt;
    return ReadPathList(AsBytes(data) + kSizedListHead, n);
}

std::optional<CloudBarShareList> ReadShareList(const void* data, uint64_t size, Side reader) {
    uint64_t n = 0;
    if (!ListFits(data, size, 8, kShareListHead, UINT64_MAX, &n)) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarShareList{GetHandle(b, 0, reader), ReadPathList(b + kShareListHead, n)};
}

std::optional<CloudBarSelectionList> ReadSelectionList(const void* data, uint64_t size, Side reader) {
    uint64_t n = 0;
    if (!ListFits(data, size, 272, kSelectionListHead, UINT64_MAX, &n)) return std::nullopt;
    const uint8_t* b = AsBytes(data);
    return CloudBarSelectionList{GetHeader(b), GetHandle(b, kAfterHeader, reader),
                                 ReadPathList(b + kSelectionListHead, n)};
}

std::optional<WString> ReadFileHistory(const void* data, uint64_t size) {
    if (!HostAcceptsRecord(CLOUDBAR_FILE_HISTORY, data, size)) return std::nullopt;
    // GetText reads at most one unit less than it is told, so size / 2 + 1 limits it to the whole
    // units of the record. For 6 bytes that is 3 units, and the size rule has already found a NUL
    // among them.
    return GetText(AsBytes(data), 0, size / 2 + 1);
}

std::optional<bool> ReadSelectionFlag(const void* data, uint64_t size) {
    if (!HostAcceptsRecord(CLOUDBAR_SELECTION_FLAG, data, size)) return std::nullopt;
    // Any nonzero byte counts as true, not just the 1 that BuildSelectionFlag writes.
    return AsBytes(data)[0] != 0;
}

// ---- Send discipline ----------------------------------------------------------------------

bool IsRetriedCode(uint32_t code) {
    // A receiver may still be handling a send that timed out, so it can see the record of a listed
    // code twice.
    return code == CLOUDBAR_CREATE || code == CLOUDBAR_CREATE_EX || code == CLOUDBAR_SHARE ||
           code == CLOUDBAR_SELECTION;
}

SendResult SendToWindow(ICloudBarTransport& transport, uint64_t window, uint32_t code, const Bytes& record) {
    SendResult result;
    // Zero is what FindHostWindow returns when no host runs; the result stays unsent and no
    // message goes out.
    if (window == 0) return result;
    LRESULT answer = 0;
    DWORD error = 0;
    if (transport.SendCopyData(window, code, record, kSendTimeoutMs, &answer, &error)) {
        return {true, answer};
    }
    // Errors other than a timeout end the attempt at once. With the retry, a call can wait about
    // 500 + 20 + 500 = 1020 ms.
    if (IsRetriedCode(code) && error == kErrorTimeout) {
        transport.Sleep(kRetryPauseMs);
        if (transport.SendCopyData(window, code, record, kSendTimeoutMs, &answer, &error))
            return {true, answer};
    }
    return result;
}

SendResult SendToHost(ICloudBarTransport& transport, uint32_t code, const Bytes& record) {
    // The host is looked up for each send, so a host that restarted under a new handle is found.
    return SendToWindow(transport, transport.FindHostWindow(), code, record);
}

int BroadcastToCompanions(ICloudBarTransport& transport, uint32_t code, const Bytes& record) {
    int sent = 0;
    for (uint64_t window : transport.FindCompanionWindows()) {
        // The list was taken before the first send, and a window may close while earlier
        // companions are being served.
        if (!transport.IsWindow(window)) continue;
        LRESULT answer = 0;
        DWORD error = 0;
        // There is no retry here, whatever the code. Each silent companion can hold the caller for
        // 500 ms, so three can take 1.5 s. The count ignores the answers.
        if (transport.SendCopyData(window, code, record, kSendTimeoutMs, &answer, &error)) ++sent;
    }
    return sent;
}

bool PingFirstCompanion(ICloudBarTransport& transport, uint64_t hostWindow) {
    std::vector<uint64_t> companions = transport.FindCompanionWindows();
    if (companions.empty()) return false;
    SendResult r =
        SendToWindow(transport, companions.front(), CLOUDBAR_PING, BuildPing({hostWindow, 0}, Side::Host));
    // A returned send is not enough: a window that does not handle the message normally answers 0.
    return r.sent && r.answer == 1;
}

}  // namespace cloudbar
