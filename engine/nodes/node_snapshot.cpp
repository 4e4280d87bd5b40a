/*
 * Saves a node tree as a set of files and loads it back. SaveNodes turns each node into one text
 * line, gathers the lines into numbered pages and writes the manifest last, with the page count
 * and the stamps that each page also carries. LoadNodes goes the other way: manifest first, then
 * the pages in order, and a set with a damaged, missing or foreign page is refused and deleted.
 * Pages and manifest share one container, a header with a CRC-32 before a scrambled payload. The
 * templates serve both CloudNodeMap and PackedTree, and CNodeSnapshot ties them to an account
 * folder.
 */
#include "engine/nodes/node_snapshot.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <random>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

const char kSnapshotKey[kSnapshotKeyLength + 1] = "nq7Ld3W";

namespace {

// A null log falls back to the engine's log, so a failed save or load is reported either way.
CLogFile& LogOf(CLogFile* log) {
    return log ? *log : EngineLog();
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
// Working byte by byte also means p needs no alignment.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift; a plain uint8_t would become a signed
    // int, and a top byte of 0x80 or more would reach its sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Get64(const uint8_t* p) {
    return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// The bits pushed out at the top come back at the bottom: 0x81 by 1 gives 0x102 | 0x01, and the
// cast keeps 0x03. RotateRight8 with the same n undoes it.
uint8_t RotateLeft8(uint8_t b, unsigned n) {
    n &= 7;
    return n ? static_cast<uint8_t>((b << n) | (b >> (8 - n))) : b;
}

uint8_t RotateRight8(uint8_t b, unsigned n) {
    n &= 7;
    return n ? static_cast<uint8_t>((b >> n) | (b << (8 - n))) : b;
}

// Gives 0 to 32767 from a generator that each thread seeds once. SaveNodes pairs it with the tick
// count to tell one save from another.
uint32_t NewStamp1() {
    static thread_local std::minstd_rand engine{std::random_device{}()};
    return static_cast<uint32_t>(engine() & 0x7FFF);
}

// ---- record lines ----------------------------------------------------------------------

// Text fields of format 2: '%', '|', LF, CR and NUL are written as '%' and two hex digits,
// so every text the service can send comes back exactly and a line still splits into its
// fields. Every other character is written as it is (a line of plain names is the same as in
// format 1, which replaced the four characters by blanks).
template <class Unit>
void AppendUnits(WString& out, const Unit* text, size_t size) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        const char16_t c = text[i];
        // '%' must be escaped too, or a name that already holds "%7C" would come back as '|'. The
        // text "a|b%" is written as "a%7Cb%25". The five characters are all below 0x80, so two
        // digits are enough.
        if (c == u'%' || c == u'|' || c == u'\n' || c == u'\r' || c == 0) {
            out += u'%';
            out += kHex[(c >> 4) & 15];
            out += kHex[c & 15];
        } else {
            out += c;
        }
    }
}

void AppendText(WString& out, PackedText text) {
    if (text.IsNarrow())
        AppendUnits(out, static_cast<const uint8_t*>(text.data()), text.size());
    else
        AppendUnits(out, static_cast<const char16_t*>(text.data()), text.size());
}

// Takes both letter cases, though AppendUnits writes capitals. -1 marks a character that is no hex
// digit.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// The text of a format-2 field; a '%' not followed by two hex digits stays as it is.
WString DecodeText(const char16_t* begin, const char16_t* end) {
    WString out;
    out.reserve(static_cast<size_t>(end - begin));
    for (const char16_t* p = begin; p < end; ++p) {
        // The length test comes first, so p[1] and p[2] are read only inside the field. "%7C"
        // gives 7 * 16 + 12 = 124, which is '|'; a cut "%7" at the end is copied as it is.
        if (*p == u'%' && end - p >= 3 && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
            out += static_cast<char16_t>(HexDigit(p[1]) * 16 + HexDigit(p[2]));
            // The loop's own ++p takes the third character of the escape.
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

void AppendUnsigned(WString& out, uint64_t v) {
    char16_t digits[24];
    int n = 0;
    // Digits come out lowest first and are appended backwards. The do loop runs at least once, so
    // 0 is written as "0"; the largest 64-bit value has 20 digits and fits the array.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out += digits[--n];
}

void AppendSigned(WString& out, int64_t v) {
    if (v < 0) {
        out += u'-';
        // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 does not
        // fit an int64_t.
        AppendUnsigned(out, 0 - static_cast<uint64_t>(v));
    } else {
        AppendUnsigned(out, static_cast<uint64_t>(v));
    }
}

// Leading blanks, a sign, digits; 0 when there are none; saturates.
int64_t ParseDecimal(const char16_t* p, const char16_t* end) {
    while (p < end && (*p == u' ' || *p == u'\t')) ++p;
    bool negative = false;
    if (p < end && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
    uint64_t v = 0;
    bool overflow = false;
    for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
        const unsigned d = *p - u'0';
        // Tests v * 10 + d against the limit without computing it, since the product itself could
        // wrap.
        if (v > (UINT64_MAX - d) / 10) {
            overflow = true;
            break;
        }
        v = v * 10 + d;
    }
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is
        // INT64_MIN, anything above it is held there.
        if (overflow || v > static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
        return static_cast<int64_t>(0 - v);
    }
    if (overflow || v > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(v);
}

// A slice of the page text, not a copy, so it is valid only while that text lives. Text() decodes
// '%' from format 2 on; in format 1 a '%' is an ordinary character and must stay.
struct Field {
    const char16_t* begin;
    const char16_t* end;
    WString Text(uint32_t format) const { return format >= 2 ? DecodeText(begin, end) : WString(begin, end); }
    int64_t Int() const { return ParseDecimal(begin, end); }
    // A 32-bit field written as %u or %d; the low 32 bits of its value.
    uint32_t Word() const { return static_cast<uint32_t>(static_cast<uint64_t>(Int())); }
};

// LoadNodes refuses the whole set on BadName, but passes over a Skipped line and goes on.
enum class LineResult { Stored, Skipped, BadName };

// Format 1 lines hold plain names only (a set with any other is refused). Format 2 keeps
// every name exactly as the service gave it; the path builder refuses the names it cannot
// use, as it did before the tree was saved.
template <class Store>
LineResult ParseRecordLine(const char16_t* begin, const char16_t* end, const Store& store, uint32_t format) {
    Field fields[16];
    int count = 0;
    const char16_t* start = begin;
    // The end of the line closes a field just as '|' does, so the text after the last separator
    // counts as well. "a||b" gives three fields, the middle one empty.
    for (const char16_t* p = begin;; ++p) {
        if (p == end || *p == u'|') {
            if (count == 16) return LineResult::Skipped;  // more than 15 separators
            fields[count++] = Field{start, p};
            if (p == end) break;
            start = p + 1;
        }
    }
    // The first twelve fields are required. The last four may be absent, and the node then keeps
    // its default values for them.
    if (count < 12) return LineResult::Skipped;
    CloudNode node;
    node.nid = fields[0].Text(format);
    node.pid = fields[1].Text(format);
    node.name = fields[2].Text(format);
    if (format < 2 && !IsAcceptableSnapshotName(node.name)) return LineResult::BadName;
    // type and status are written signed. "-1" is parsed to a 64-bit -1, its low 32 bits are
    // 0xFFFFFFFF, and the cast brings back -1.
    node.type = static_cast<int32_t>(fields[3].Word());
    node.size = fields[4].Int();
    node.status = static_cast<int32_t>(fields[5].Word());
    node.ctime = fields[6].Word();
    node.mtime = fields[7].Word();
    node.attribute = fields[8].Word();
    node.fileHash = fields[9].Text(format);
    node.version = fields[10].Word();
    node.nv = fields[11].Int();
    if (count > 12) node.isShare = fields[12].Word();
    if (count > 13) node.shareName = fields[13].Text(format);
    if (count > 14) node.shareZid = fields[14].Text(format);
    if (count > 15) node.trailing = fields[15].Word();
    store(std::move(node));
    return LineResult::Stored;
}

// Page text is stored as UTF-16 with the low byte first. A little-endian host can hand over its
// string memory directly; any other has to build the bytes, or its pages would be unreadable
// elsewhere.
bool WritePage(const WString& path, const WString& text, const SnapshotManifest& set, CLogFile* log) {
    const size_t bytes = text.size() * sizeof(char16_t);
    if constexpr (std::endian::native == std::endian::little) {
        return WriteSnapshotFile(path, text.data(), static_cast<int64_t>(bytes), set.stamp1, set.stamp2,
                                 set.syncPoint, log);
    } else {
        std::vector<uint8_t> le(bytes);
        for (size_t i = 0; i < text.size(); ++i) {
            le[2 * i] = static_cast<uint8_t>(text[i]);
            le[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
        return WriteSnapshotFile(path, le.data(), static_cast<int64_t>(bytes), set.stamp1, set.stamp2,
                                 set.syncPoint, log);
    }
}

}  // namespace

// ---- containers ------------------------------------------------------------------------

void EncodeSnapshotHeader(const SnapshotHeader& h, uint8_t out[kSnapshotHeaderSize]) {
    // The offsets are the file format and must stay the same as in DecodeSnapshotHeader. The
    // fields follow each other without gaps and end at byte 28.
    std::memcpy(out, kSnapshotMagic, 4);
    Put32(out + 4, h.crc);
    Put32(out + 8, h.stamp1);
    Put32(out + 12, h.stamp2);
    Put64(out + 16, static_cast<uint64_t>(h.syncPoint));
    Put32(out + 24, h.length);
}

// Does not look at the magic; ReadSnapshotFile compares it before calling this.
SnapshotHeader DecodeSnapshotHeader(const uint8_t in[kSnapshotHeaderSize]) {
    SnapshotHeader h;
    h.crc = Get32(in + 4);
    h.stamp1 = Get32(in + 8);
    h.stamp2 = Get32(in + 12);
    h.syncPoint = static_cast<int64_t>(Get64(in + 16));
    h.length = Get32(in + 24);
    return h;
}

// The sync point starts at byte 20, which is no multiple of 8, so a struct copied to the file
// could have a different layout. DecodeSnapshotManifest must use the same offsets.
void EncodeSnapshotManifest(const SnapshotManifest& m, uint8_t out[kSnapshotManifestSize]) {
    Put32(out, m.format);
    Put32(out + 4, m.reserved);
    Put32(out + 8, m.stamp1);
    Put32(out + 12, m.stamp2);
    Put32(out + 16, m.pages);
    Put64(out + 20, static_cast<uint64_t>(m.syncPoint));
}

SnapshotManifest DecodeSnapshotManifest(const uint8_t in[kSnapshotManifestSize]) {
    SnapshotManifest m;
    m.format = Get32(in);
    m.reserved = Get32(in + 4);
    m.stamp1 = Get32(in + 8);
    m.stamp2 = Get32(in + 12);
    m.pages = Get32(in + 16);
    m.syncPoint = static_cast<int64_t>(Get64(in + 20));
    return m;
}

// zlib takes its length as a uInt, so larger input is fed in pieces of at most 1 GiB. Passing the
// running value on gives the same CRC as one pass would.
uint32_t SnapshotCrc32(const void* bytes, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(bytes);
    while (length) {
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// XORs each byte with the repeating key, then rotates it left by 1 to 7 bits depending on its
// position. With a key byte of 0x41, a 0x00 at index 0 becomes 0x41 and then 0x82. An empty key
// leaves the bytes unchanged, and also avoids a modulo by zero.
void ScrambleSnapshotPayload(uint8_t* bytes, size_t length, const char* key) {
    const size_t keyLength = std::strlen(key);
    if (!keyLength) return;
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ key[i % keyLength]);
    for (size_t i = 0; i < length; ++i) bytes[i] = RotateLeft8(bytes[i], static_cast<unsigned>(i % 7) + 1);
}

void UnscrambleSnapshotPayload(uint8_t* bytes, size_t length, const char* key) {
    const size_t keyLength = std::strlen(key);
    if (!keyLength) return;
    // The steps of ScrambleSnapshotPayload are undone in reverse order, rotation first. At index
    // 0, 0x82 turns back to 0x41, and the XOR with 0x41 gives 0x00. Swapping the loops would not
    // restore the data.
    for (size_t i = 0; i < length; ++i) bytes[i] = RotateRight8(bytes[i], static_cast<unsigned>(i % 7) + 1);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ key[i % keyLength]);
}

bool WriteSnapshotFile(const WString& path, const void* data, int64_t length, uint32_t stamp1,
                       uint32_t stamp2, int64_t syncPoint, CLogFile* log) {
    // With nothing to write, a file already at path is removed as well, so old content does not
    // stand in for the failed save.
    if (!data || length <= 0) {
        LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. line code %d\r\n", 14);
        DeleteFileLong(path);
        return false;
    }
    // Checked before the length is narrowed to 32 bits for the header and for WriteFile. Here the
    // file at path is left alone.
    if (length > static_cast<int64_t>(kSnapshotMaxPayload)) {
        LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. line code %d\r\n", 34);
        return false;
    }
    CreateDirectoryTreeLongPath(path, false);
    // All writing goes to a temporary name, and path is touched only by the final move. A failure
    // before that leaves the previous file as it was.
    const WString temp = path + u".tmp";
    HANDLE file = CreateFileLong(temp, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!IsValidHandle(file)) {
        LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. error code=%d, line code %d\r\n",
                       static_cast<int>(GetLastError()), 25);
        return false;
    }
    const size_t total = kSnapshotHeaderSize + static_cast<size_t>(length);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(total);
    } catch (const std::bad_alloc&) {
        LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. line code %d\r\n", 34);
        CloseHandle(file);
        DeleteFileLong(temp);
        return false;
    }
    // The payload is copied because scrambling works in place and the caller's data must not
    // change. It also lets header and payload go out in one write.
    std::memcpy(buffer.data() + kSnapshotHeaderSize, data, static_cast<size_t>(length));
    SnapshotHeader header;
    // Taken over the plain payload, before scrambling. ReadSnapshotFile unscrambles first and then
    // compares, so this order has to stay.
    header.crc = SnapshotCrc32(buffer.data() + kSnapshotHeaderSize, static_cast<size_t>(length));
    header.stamp1 = stamp1;
    header.stamp2 = stamp2;
    header.syncPoint = syncPoint;
    header.length = static_cast<uint32_t>(length);
    EncodeSnapshotHeader(header, buffer.data());
    ScrambleSnapshotPayload(buffer.data() + kSnapshotHeaderSize, static_cast<size_t>(length));
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, buffer.data(), static_cast<DWORD>(total), &written, nullptr);
    // The data is flushed before the move, so that the final name is not given to a file whose
    // content is still waiting in a cache. A short write counts as a failure and is not flushed.
    const BOOL flushed = wrote && written == total && FlushFileBuffers(file);
    CloseHandle(file);
    if (!wrote || written != total) {
        LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. dwWrite=%d, dat_len=%d\r\n",
                       static_cast<int>(written), static_cast<int>(total));
        DeleteFileLong(temp);
        return false;
    }
    if (!flushed || !MoveFileLong(temp, path)) {
        LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. error code=%d, line code %d\r\n",
                       static_cast<int>(GetLastError()), 25);
        DeleteFileLong(temp);
        return false;
    }
    return true;
}

std::unique_ptr<SnapshotFileData> ReadSnapshotFile(const WString& path, WString* why) {
    auto fail = [why](const char16_t* reason) -> std::unique_ptr<SnapshotFileData> {
        if (why) *why = reason;
        return nullptr;
    };
    HANDLE file = CreateFileLong(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!IsValidHandle(file)) return fail(u"cannot be opened");
    // Closes the handle on every return below, including the many failures.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return fail(u"size unknown");
    if (size.QuadPart < 32) return fail(u"shorter than a header");
    uint8_t head[kSnapshotHeaderSize];
    DWORD got = 0;
    if (!ReadFile(file, head, kSnapshotHeaderSize, &got, nullptr) || got != kSnapshotHeaderSize)
        return fail(u"header unreadable");
    if (std::memcmp(head, kSnapshotMagic, 4) != 0) return fail(u"bad magic");
    const SnapshotHeader header = DecodeSnapshotHeader(head);
    // Compared in 64 bits, so a length near the 32-bit limit cannot wrap around. Both a shortened
    // file and one with extra bytes at its end are refused, before memory is reserved for the
    // payload.
    if (static_cast<uint64_t>(size.QuadPart) != kSnapshotHeaderSize + static_cast<uint64_t>(header.length))
        return fail(u"size does not match the payload length");
    if (header.length > kSnapshotMaxPayload) return fail(u"payload too large");
    auto data = std::make_unique<SnapshotFileData>();
    data->header = header;
    // The buffer holds the header, the payload and four zero bytes after it. The header is copied
    // in too, so payload offsets start at kSnapshotHeaderSize.
    data->bytes.resize(kSnapshotHeaderSize + header.length + 4u, 0);
    std::memcpy(data->bytes.data(), head, kSnapshotHeaderSize);
    uint8_t* payload = data->bytes.data() + kSnapshotHeaderSize;
    uint32_t done = 0;
    while (done < header.length) {
        DWORD n = 0;
        // A read may deliver less than asked, hence the loop. Zero bytes means the file has ended;
        // without that test the loop would not finish.
        if (!ReadFile(file, payload + done, header.length - done, &n, nullptr) || n == 0)
            return fail(u"payload cut short");
        done += n;
    }
    UnscrambleSnapshotPayload(payload, header.length);
    if (SnapshotCrc32(payload, header.length) != header.crc) return fail(u"CRC-32 mismatch");
    return data;
}

// ---- record lines ----------------------------------------------------------------------

namespace {

// The fields of a record line, read from either form of a node. The hash of a packed node may
// be read into the fields themselves, so they are not copied.
struct LineFields {
    FileHashText hash;
    PackedText nid, pid, name, fileHash, shareName, shareZid;
    int32_t type = 0;
    int64_t size = 0;
    int32_t status = 0;
    uint32_t ctime = 0, mtime = 0, attribute = 0, version = 0;
    int64_t nv = 0;
    uint32_t isShare = 0, trailing = 0;

    // The text fields are views into the node, so the node must outlive this object.
    explicit LineFields(const CloudNode& n)
        : nid(n.nid),
          pid(n.pid),
          name(n.name),
          fileHash(n.fileHash),
          shareName(n.shareName),
          shareZid(n.shareZid),
          type(n.type),
          size(n.size),
          status(n.status),
          ctime(n.ctime),
          mtime(n.mtime),
          attribute(n.attribute),
          version(n.version),
          nv(n.nv),
          isShare(n.isShare),
          trailing(n.trailing) {}
    LineFields(const LineFields&) = delete;
    LineFields& operator=(const LineFields&) = delete;
    explicit LineFields(const PackedNode& n) {
        using T = PackedNode::Text;
        PackedText texts[PackedNode::kTexts];
        n.GetAll(texts);
        nid = texts[static_cast<size_t>(T::Nid)];
        pid = texts[static_cast<size_t>(T::Pid)];
        name = texts[static_cast<size_t>(T::Name)];
        // hash is filled before fileHash is taken as a view of it. A copied object would still
        // point into the first one's hash, which is why copying is deleted.
        hash = n.FileHash();
        fileHash = hash.view();
        shareName = texts[static_cast<size_t>(T::ShareName)];
        shareZid = texts[static_cast<size_t>(T::ShareZid)];
        const PackedNodeNumbers& k = n.Numbers();
        type = k.type;
        size = k.size;
        status = k.status;
        ctime = k.ctime;
        mtime = k.mtime;
        attribute = k.attribute;
        version = k.version;
        nv = k.nv;
        isShare = k.isShare;
        trailing = k.trailing;
    }
};

// The order of the sixteen fields is the file format: ParseRecordLine reads them by index, so both
// must change together. Text goes through AppendText, which escapes '|' and LF; those characters
// therefore appear raw only as separators and as the line's end.
void AppendLine(const LineFields& n, WString& out) {
    AppendText(out, n.nid);
    out += u'|';
    AppendText(out, n.pid);
    out += u'|';
    AppendText(out, n.name);
    out += u'|';
    AppendSigned(out, n.type);
    out += u'|';
    AppendSigned(out, n.size);
    out += u'|';
    AppendSigned(out, n.status);
    out += u'|';
    AppendUnsigned(out, n.ctime);
    out += u'|';
    AppendUnsigned(out, n.mtime);
    out += u'|';
    AppendUnsigned(out, n.attribute);
    out += u'|';
    AppendText(out, n.fileHash);
    out += u'|';
    AppendUnsigned(out, n.version);
    out += u'|';
    AppendSigned(out, n.nv);
    out += u'|';
    AppendUnsigned(out, n.isShare);
    out += u'|';
    AppendText(out, n.shareName);
    out += u'|';
    AppendText(out, n.shareZid);
    out += u'|';
    AppendUnsigned(out, n.trailing);
    out += u'\n';
}

// The two overloads let the loop in SaveNodes treat a map entry and a packed node alike.
const CloudNode& NodeOf(const std::pair<const WString, CloudNode>& entry) {
    return entry.second;
}
const PackedNode& NodeOf(const PackedNode& node) {
    return node;
}

}  // namespace

void AppendNodeRecordLine(const CloudNode& n, WString& out) {
    AppendLine(LineFields(n), out);
}

void AppendNodeRecordLine(const PackedNode& n, WString& out) {
    AppendLine(LineFields(n), out);
}

// Returns the number of characters without the closing NUL. A line of 40 characters needs a
// capacity of 41; with less, the buffer gets an empty string and the result is 0, not a shortened
// line.
size_t FormatNodeRecordLine(const CloudNode& node, char16_t* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return 0;
    WString line;
    AppendNodeRecordLine(node, line);
    if (line.size() + 1 > capacity) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, line.data(), line.size() * sizeof(char16_t));
    buffer[line.size()] = 0;
    return line.size();
}

// Refuses what would lead to another folder when used as a path part: "..", "a/b" and "a\b" fail,
// "a..b" passes. An empty name passes too.
bool IsAcceptableSnapshotName(WStringView name) {
    if (name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c == u'\\' || c == u'/' || c == 0) return false;
    }
    return true;
}

// ---- sets ------------------------------------------------------------------------------

WString NodeSnapshotPagePath(const WString& manifestPath, uint32_t page) {
    // Pages count from 1, so a manifest "x" has its first page in "x.1".
    return FormatW(u"%s.%d", manifestPath, static_cast<int>(page));
}

bool ReadSnapshotManifest(const WString& manifestPath, SnapshotManifest& out) {
    std::unique_ptr<SnapshotFileData> data = ReadSnapshotFile(manifestPath);
    // The exact payload size is required before decoding, which reads fixed offsets. out is
    // written only on success.
    if (!data || data->PayloadLength() != kSnapshotManifestSize) return false;
    const SnapshotManifest m = DecodeSnapshotManifest(data->Payload());
    if (m.format != 1 && m.format != kSnapshotFormat) return false;
    out = m;
    return true;
}

// Compares the sync point and checks that each page file exists, without opening the pages. Damage
// inside a page is found when the set is loaded.
bool IsNodeSnapshotCurrent(int64_t syncPoint, const WString& manifestPath) {
    SnapshotManifest m;
    if (!ReadSnapshotManifest(manifestPath, m) || m.syncPoint != syncPoint) return false;
    for (uint32_t p = 1; p <= m.pages; ++p) {
        if (!LongPathExists(NodeSnapshotPagePath(manifestPath, p))) return false;
        // Adding 1 to UINT32_MAX gives 0, which would keep the condition true and the loop
        // running.
        if (p == UINT32_MAX) break;
    }
    return true;
}

void DeleteNodeSnapshot(const WString& manifestPath) {
    // The manifest goes first: if the deletion is interrupted, the pages left behind have no
    // manifest and are not loaded.
    DeleteFileLong(manifestPath);
    for (uint32_t p = 1; p < UINT32_MAX; ++p) {
        const WString page = NodeSnapshotPagePath(manifestPath, p);
        if (!LongPathExists(page)) break;
        DeleteFileLong(page);
    }
    // Pages after a gap, and files of a write cut short, belong to the set too.
    const size_t slash = manifestPath.find_last_of(u"/\\");
    const WString folder = slash == WString::npos ? WString(u".") : manifestPath.substr(0, slash);
    const WString base = slash == WString::npos ? manifestPath : manifestPath.substr(slash + 1);
    if (base.empty()) return;
    // Names are gathered first and deleted after the search handle is closed, so the folder does
    // not change while it is being listed.
    std::vector<WString> doomed;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + u"/" + base + u".*").c_str(), &found);
    if (!IsValidHandle(h)) return;
    do {
        const WString name(found.cFileName);
        if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
            name[base.size()] != u'.')
            continue;
        // Decides what belongs to the set by the part after the base name. For base "x", the files
        // "x.3", "x.3.tmp" and "x.tmp" are deleted, while "x.bak" and "x.3a" stay.
        WStringView rest = WStringView(name).substr(base.size() + 1);
        if (rest.size() >= 4 && rest.substr(rest.size() - 4) == u".tmp") rest.remove_suffix(4);
        if (rest == u"tmp") {
            doomed.push_back(name);
            continue;
        }
        // The empty check matters: without it a name with nothing left after the suffix was
        // removed would pass as all digits.
        bool digits = !rest.empty();
        for (char16_t c : rest) digits = digits && c >= u'0' && c <= u'9';
        if (digits) doomed.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    for (const WString& name : doomed) DeleteFileLong(folder + u"/" + name);
}

namespace {

template <class Nodes>
bool SaveNodes(const WString& syncPointText, const WString& manifestPath, const Nodes& nodes, CLogFile* log) {
    SnapshotManifest set;
    set.format = kSnapshotFormat;
    set.syncPoint = WToI64(syncPointText);
    // Both stamps go into every page and into the manifest. If a save stops halfway over an older
    // set, the old manifest no longer matches the new pages and LoadNodes refuses the mixture.
    set.stamp1 = NewStamp1();
    set.stamp2 = GetTickCount();
    // A set with the same sync point is taken as the same tree, so nothing is written and the call
    // succeeds.
    if (IsNodeSnapshotCurrent(set.syncPoint, manifestPath)) return true;

    WString page;
    page.reserve(kSnapshotPageReserve);
    uint32_t pages = 0;
    // Counts the page before writing it, which makes the first one number 1. The buffer is emptied
    // after a write attempt, ready for the next lines.
    auto flush = [&]() {
        ++pages;
        if (page.size() * sizeof(char16_t) > kSnapshotMaxPayload) {
            LogOf(log).Log(LOG_ALWAYS, u"[save node]save node error. line code %d\r\n", 34);
            return false;
        }
        const bool ok = WritePage(NodeSnapshotPagePath(manifestPath, pages), page, set, log);
        page.clear();
        return ok;
    };
    for (const auto& entry : nodes) {
        AppendNodeRecordLine(NodeOf(entry), page);
        // Tested after a whole line has been added, so a page may run past the limit by part of a
        // line, but no line is split over two pages.
        if (page.size() > kSnapshotPageChars && !flush()) {
            // Earlier pages may already have replaced those of an older set, so the whole set is
            // removed instead of leaving a mixture.
            DeleteNodeSnapshot(manifestPath);
            return false;
        }
    }
    // The last, partly filled page; an empty tree has no page at all.
    if (!page.empty() && !flush()) {
        DeleteNodeSnapshot(manifestPath);
        return false;
    }
    // The page count is known only now, and the manifest that makes the set loadable is written
    // after its last page. An empty tree gives a manifest with 0 pages.
    set.pages = pages;
    uint8_t record[kSnapshotManifestSize];
    EncodeSnapshotManifest(set, record);
    // The manifest's own header carries zeros for stamps and sync point; the real values are in
    // its payload, where ReadSnapshotManifest finds them.
    if (!WriteSnapshotFile(manifestPath, record, kSnapshotManifestSize, 0, 0, 0, log)) {
        DeleteNodeSnapshot(manifestPath);
        return false;
    }
    return true;
}

template <class Nodes, class Store>
bool LoadNodes(WString& syncPoint, const WString& manifestPath, Nodes& nodes, const Store& store,
               CLogFile* log) {
    nodes.clear();
    // The single way out for a bad set: nodes already stored are dropped and the files deleted, so
    // the caller gets an empty tree and the next load does not meet the same files. A missing
    // manifest ends here as well.
    auto reject = [&](const WString& reason) {
        LogOf(log).Log(LOG_ALWAYS, u"[load node]snapshot %s rejected: %s\r\n", manifestPath, reason);
        nodes.clear();
        DeleteNodeSnapshot(manifestPath);
        return false;
    };
    SnapshotManifest m;
    if (!ReadSnapshotManifest(manifestPath, m)) return reject(u"manifest unreadable");
    uint32_t read = 0;
    for (uint32_t p = 1; p <= m.pages; ++p) {
        const WString pagePath = NodeSnapshotPagePath(manifestPath, p);
        // A missing page, or one with other stamps, just ends the loop. The count after it then
        // falls short and rejects the set.
        if (!LongPathExists(pagePath)) break;
        WString why;
        std::unique_ptr<SnapshotFileData> data = ReadSnapshotFile(pagePath, &why);
        if (!data) return reject(FormatW(u"page %d %s", static_cast<int>(p), why));
        const SnapshotHeader& h = data->header;
        if (h.stamp1 != m.stamp1 || h.stamp2 != m.stamp2 || h.syncPoint != m.syncPoint) break;
        // Two bytes make one character, so an odd length cannot be page text.
        if (h.length % 2 != 0) return reject(FormatW(u"page %d has an odd length", static_cast<int>(p)));
        ++read;
        const size_t units = h.length / 2;
        std::u16string text(units, u'\0');
        const uint8_t* bytes = data->Payload();
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(bytes[2 * i] | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
        // The characters are already copied to text, so the page's bytes are freed before parsing.
        // h refers into data and must not be used from here on.
        data.reset();
        const char16_t* cursor = text.data();
        const char16_t* end = cursor + units;
        while (cursor < end) {
            const char16_t* lf = cursor;
            while (lf < end && *lf != u'\n') ++lf;
            if (ParseRecordLine(cursor, lf, store, m.format) == LineResult::BadName)
                return reject(
                    FormatW(u"page %d holds a node name that is not a plain name", static_cast<int>(p)));
            // Steps over the LF. If the last line has none, cursor ends up one past end, and the
            // loop stops.
            cursor = lf + 1;
        }
        if (p == UINT32_MAX) break;
    }
    // Proves that no page was missing or foreign. With 3 pages in the manifest and page 2 gone,
    // read is 1 and the set is refused.
    if (read != m.pages)
        return reject(FormatW(u"%d of %d pages read", static_cast<int>(read), static_cast<int>(m.pages)));
    // Set only after everything was read, so a failed load leaves the caller's value unchanged.
    syncPoint = FormatW(u"%I64d", m.syncPoint);
    return true;
}

}  // namespace

bool SaveNodeSnapshot(const WString& syncPoint, const WString& manifestPath, const CloudNodeMap& nodes,
                      CLogFile* log) {
    return SaveNodes(syncPoint, manifestPath, nodes, log);
}

bool SaveNodeSnapshot(const WString& syncPoint, const WString& manifestPath, const PackedTree& nodes,
                      CLogFile* log) {
    return SaveNodes(syncPoint, manifestPath, nodes, log);
}

bool LoadNodeSnapshot(WString& syncPoint, const WString& manifestPath, CloudNodeMap& nodes, CLogFile* log) {
    auto store = [&nodes](CloudNode&& node) {
        // The key is copied before the node is moved from. If two lines have the same nid, the
        // later one replaces the earlier.
        WString key = node.nid;
        nodes[std::move(key)] = std::move(node);
    };
    return LoadNodes(syncPoint, manifestPath, nodes, store, log);
}

bool LoadNodeSnapshot(WString& syncPoint, const WString& manifestPath, PackedTree& nodes, CLogFile* log) {
    // Each parsed node is packed at once, so the unpacked form exists for one line at a time.
    auto store = [&nodes](CloudNode&& node) { nodes.Put(PackedNode(node)); };
    return LoadNodes(syncPoint, manifestPath, nodes, store, log);
}

// ---- owner's view ----------------------------------------------------------------------

WString JoinAccountFile(const WString& accountFolder, const char16_t* name) {
    // An empty folder gives an empty path, which CNodeSnapshot takes as having no snapshot.
    // Otherwise trailing slashes are reduced to one: "/a//" gives "/a/name", and "/" gives
    // "/name".
    if (accountFolder.empty()) return WString();
    WString path = accountFolder;
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    if (path.back() != u'/') path += u'/';
    return path + name;
}

CNodeSnapshot::CNodeSnapshot(const WString& accountFolder, CLogFile* log) : log_(log) {
    SetFolder(accountFolder);
}

void CNodeSnapshot::SetFolder(const WString& accountFolder) {
    // An empty account folder leaves manifest_ empty; saving, loading and the checks then return
    // false, and Delete does nothing.
    manifest_ = JoinAccountFile(accountFolder, kNodeSnapshotFileName);
}

bool CNodeSnapshot::Exists() const {
    return !manifest_.empty() && LongPathExists(manifest_);
}

bool CNodeSnapshot::Save(const WString& syncPoint, const CloudNodeMap& nodes) const {
    if (manifest_.empty()) return false;
    return SaveNodeSnapshot(syncPoint, manifest_, nodes, log_);
}

bool CNodeSnapshot::Load(WString& syncPoint, CloudNodeMap& nodes) const {
    if (manifest_.empty()) {
        // Cleared here too, so a failed load leaves an empty tree whether or not a folder is set.
        nodes.clear();
        return false;
    }
    return LoadNodeSnapshot(syncPoint, manifest_, nodes, log_);
}

bool CNodeSnapshot::Save(const WString& syncPoint, const PackedTree& nodes) const {
    if (manifest_.empty()) return false;
    return SaveNodeSnapshot(syncPoint, manifest_, nodes, log_);
}

bool CNodeSnapshot::Load(WString& syncPoint, PackedTree& nodes) const {
    if (manifest_.empty()) {
        nodes.clear();
        return false;
    }
    return LoadNodeSnapshot(syncPoint, manifest_, nodes, log_);
}

bool CNodeSnapshot::IsCurrent(int64_t syncPoint) const {
    return !manifest_.empty() && IsNodeSnapshotCurrent(syncPoint, manifest_);
}

void CNodeSnapshot::Delete() const {
    if (!manifest_.empty()) DeleteNodeSnapshot(manifest_);
}
