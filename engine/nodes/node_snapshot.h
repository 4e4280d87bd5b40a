// The saved cloud tree: a manifest "nodes_page.dat" and page files "nodes_page.dat.<n>"
// (n from 1) in the per-account folder. Every file is one container:
//
//   offset size field (little-endian)
//   0      4    magic "AR02"
//   4      4    CRC-32 (zlib's) of the plain payload
//   8      4    set stamp 1
//   12     4    set stamp 2
//   16     8    sync point (signed)
//   24     4    payload length
//   28     len  payload, scrambled with a fixed 7-character key
//
// The manifest's header carries zero stamps and sync point; its 28-byte payload is
// {format, reserved 0, stamp 1, stamp 2, page count, sync point (8 bytes)}. A page's
// payload is UTF-16LE text, one record line per node ending with LF, 16 fields split by
// '|': nid|pid|name|type|size|status|ctime|mtime|attribute|hash|version|nv|is_share|
// share_name|share_zid|trailing. Format 2 (what is written) writes '%', '|', LF, CR and NUL
// of a text field as '%' and two upper-case hex digits ("%7C" for '|'), so a line always
// splits back into its fields and every text comes back exactly as the service sent it.
// Format 1 (still read) replaced those four characters by spaces, which turned a name such
// as "a|b.txt" into another, valid name after a restart.
//
// Each file is written to "<name>.tmp", flushed and renamed over the old one, so no file is
// ever left half written. The manifest is written last: a set cut short by a crash has
// pages whose stamps differ from the manifest's, and loading then rejects and removes it
// (the caller falls back to a full listing). An empty tree is saved as a manifest naming
// no pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "engine/nodes/packed_tree.h"
#include "protocol/reply/records.h"

class CLogFile;

inline constexpr char16_t kNodeSnapshotFileName[] = u"nodes_page.dat";
inline constexpr uint8_t kSnapshotMagic[4] = {'A', 'R', '0', '2'};
inline constexpr uint32_t kSnapshotHeaderSize = 28;
inline constexpr uint32_t kSnapshotFormat = 2;  // the manifest's format word of a set written now
inline constexpr uint32_t kSnapshotManifestSize = 28;
inline constexpr size_t kSnapshotPageChars = 0x80000;  // a page is written once it passes this
inline constexpr size_t kSnapshotPageReserve = 0x82000;
inline constexpr size_t kNodeRecordLineChars = 8192;
// No container this system writes comes near this; a larger one is refused unread.
inline constexpr uint32_t kSnapshotMaxPayload = 64u * 1024u * 1024u;
inline constexpr size_t kSnapshotKeyLength = 7;
// The scrambler key of every installation. Never change it: saved snapshots depend on it.
extern const char kSnapshotKey[kSnapshotKeyLength + 1];

struct SnapshotHeader {
    uint32_t crc = 0;
    uint32_t stamp1 = 0;
    uint32_t stamp2 = 0;
    int64_t syncPoint = 0;
    uint32_t length = 0;
};

struct SnapshotManifest {
    uint32_t format = 1;
    uint32_t reserved = 0;
    uint32_t stamp1 = 0;
    uint32_t stamp2 = 0;
    uint32_t pages = 0;
    int64_t syncPoint = 0;
};

// A container read back: the 28 header bytes, the plain payload and 4 zero bytes.
struct SnapshotFileData {
    std::vector<uint8_t> bytes;
    SnapshotHeader header;
    const uint8_t* Payload() const { return bytes.data() + kSnapshotHeaderSize; }
    uint32_t PayloadLength() const { return header.length; }
};

// The header fields in their byte layout, and back (the magic is not checked here).
void EncodeSnapshotHeader(const SnapshotHeader& header, uint8_t out[kSnapshotHeaderSize]);
SnapshotHeader DecodeSnapshotHeader(const uint8_t in[kSnapshotHeaderSize]);
void EncodeSnapshotManifest(const SnapshotManifest& manifest, uint8_t out[kSnapshotManifestSize]);
SnapshotManifest DecodeSnapshotManifest(const uint8_t in[kSnapshotManifestSize]);

// Writes the whole container; true when every byte was written. The log is the engine log
// when null.
bool WriteSnapshotFile(const WString& path, const void* data, int64_t length, uint32_t stamp1,
                       uint32_t stamp2, int64_t syncPoint, CLogFile* log = nullptr);
// The container at path, checked (size, magic, length, CRC); null on any failure, with the
// reason in *why when given.
std::unique_ptr<SnapshotFileData> ReadSnapshotFile(const WString& path, WString* why = nullptr);

uint32_t SnapshotCrc32(const void* bytes, size_t length);
void ScrambleSnapshotPayload(uint8_t* bytes, size_t length, const char* key = kSnapshotKey);
void UnscrambleSnapshotPayload(uint8_t* bytes, size_t length, const char* key = kSnapshotKey);

// The node's record line with its LF. Into a buffer: the line's length, or 0 (and an empty
// buffer) when it would not fit in capacity - 1 characters.
size_t FormatNodeRecordLine(const CloudNode& node, char16_t* buffer, size_t capacity);
void AppendNodeRecordLine(const CloudNode& node, WString& out);
void AppendNodeRecordLine(const PackedNode& node, WString& out);

// "<manifest>.<page>".
WString NodeSnapshotPagePath(const WString& manifestPath, uint32_t page);

// Saves the tree (node id to node) at that sync point; true when the set on disk holds it.
// Nothing is written when the set on disk is already current for that sync point.
bool SaveNodeSnapshot(const WString& syncPoint, const WString& manifestPath, const CloudNodeMap& nodes,
                      CLogFile* log = nullptr);
// The same from the packed tree (the same bytes for the same nodes).
bool SaveNodeSnapshot(const WString& syncPoint, const WString& manifestPath, const PackedTree& nodes,
                      CLogFile* log = nullptr);
// Reads a complete set into the map (cleared first) and its sync point; on failure the map
// is left empty, the set is deleted and the reason is logged.
bool LoadNodeSnapshot(WString& syncPoint, const WString& manifestPath, CloudNodeMap& nodes,
                      CLogFile* log = nullptr);
bool LoadNodeSnapshot(WString& syncPoint, const WString& manifestPath, PackedTree& nodes,
                      CLogFile* log = nullptr);
bool IsNodeSnapshotCurrent(int64_t syncPoint, const WString& manifestPath);
bool ReadSnapshotManifest(const WString& manifestPath, SnapshotManifest& out);
// Removes the manifest, its pages (also those after a gap) and leftover temporary files.
void DeleteNodeSnapshot(const WString& manifestPath);

// Whether a name of a format-1 set may stand for a node: not "." or "..", no '\', '/' or
// NUL (a format-1 set holding another is refused as a whole).
bool IsAcceptableSnapshotName(WStringView name);

// The snapshot of one account, for its owner: the manifest "nodes_page.dat" in the
// per-account folder and the log that failures go to (the engine log when null).
class CNodeSnapshot {
public:
    explicit CNodeSnapshot(const WString& accountFolder = {}, CLogFile* log = nullptr);
    void SetFolder(const WString& accountFolder);
    void SetLog(CLogFile* log) { log_ = log; }
    const WString& ManifestPath() const { return manifest_; }
    // Whether a manifest file is there (a load is worth trying).
    bool Exists() const;
    bool Save(const WString& syncPoint, const CloudNodeMap& nodes) const;
    bool Load(WString& syncPoint, CloudNodeMap& nodes) const;
    bool Save(const WString& syncPoint, const PackedTree& nodes) const;
    bool Load(WString& syncPoint, PackedTree& nodes) const;
    bool IsCurrent(int64_t syncPoint) const;
    void Delete() const;

private:
    WString manifest_;
    CLogFile* log_ = nullptr;
};

// "<folder>/<name>", with one separator between them.
WString JoinAccountFile(const WString& accountFolder, const char16_t* name);
