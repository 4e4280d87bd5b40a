/*
 * Makes a folder junction as a symbolic link and reports each outcome in the engine log with
 * Windows error codes and texts. CreateJunction drives the work: both paths are first made
 * absolute as plain text, then the file system is checked, the parent folders are made, whatever
 * may be replaced is removed, and the link is set last. A separate function builds the bytes of a
 * Windows mount-point record for a name, and CreateJunction does not use it. Last-error values are
 * picked up before anything is logged, because logging may change them.
 */
#include "foundation/thread/junction.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

// The names are matched whole and without regard to case. Any other name passes, so a new file
// system without links has to be added here; an empty name is refused by the caller.
bool IsUnsupportedFileSystem(const WString& name) {
    return EqualsNoCase(name, u"FAT32") || EqualsNoCase(name, u"vfat") || EqualsNoCase(name, u"msdos") ||
           EqualsNoCase(name, u"exfat") || EqualsNoCase(name, u"FAT");
}

// The nearest folder of the path that exists (the path itself, or a parent).
WString NearestExistingFolder(const WString& full) {
    WString p = full;
    for (;;) {
        const DWORD a = GetFileAttributesW(p.c_str());
        // A link is passed over even when it leads to a folder, since the file system wanted is
        // the one the junction will lie on, not the one an old link points to.
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
            !(a & FILE_ATTRIBUTE_REPARSE_POINT))
            return p;
        const size_t cut = p.rfind(u'/');
        // The path shrinks by one part per round, so the loop ends here at the latest. With only
        // "/a" present, "/a/b/c" goes to "/a/b" and then "/a".
        if (cut == WString::npos || cut == 0) return u"/";
        p.resize(cut);
    }
}

void LogJunction(const char16_t* format, const WString& path) {
    EngineLog().Log(LOG_JUNCTION, format, path);
}

}  // namespace

// The texts are built in, so the log reads the same on every system; a code that is not listed
// still shows its number.
WString ErrorCodeText(DWORD code) {
    switch (code) {
        case 0:
            return u"The operation completed successfully.";
        case 2:
            return u"The system cannot find the file specified.";
        case 3:
            return u"The system cannot find the path specified.";
        case 5:
            return u"Access is denied.";
        case 32:
            return u"The process cannot access the file because it is being used by another process.";
        case 80:
            return u"The file exists.";
        case 87:
            return u"The parameter is incorrect.";
        case 112:
            return u"There is not enough space on the disk.";
        case 123:
            return u"The filename, directory name, or volume label syntax is incorrect.";
        case 145:
            return u"The directory is not empty.";
        case 183:
            return u"Cannot create a file when that file already exists.";
        case 206:
            return u"The filename or extension is too long.";
        case 267:
            return u"The directory name is invalid.";
        case 4390:
            return u"The file or directory is not a reparse point.";
        default:
            return FormatW(u"Unknown error %u.", code);
    }
}

void LogLastErrorText(DWORD errorCode) {
    EngineLog().Log(LOG_JUNCTION, u"%s\n", ErrorCodeText(errorCode));
}

// Works on the text alone: the path need not exist and links are not resolved. In the folder "/w",
// "a/./b/../c/" becomes "/w/a/c/". On failure the last error is set and full is left as it was.
bool GetFullPathText(const WString& path, WString& full) {
    std::string native;
    DWORD err = 0;
    if (path.empty() || !WidePathToNative(path, native, &err)) {
        // An empty path never reaches the conversion, so err is still 0 and a code has to be
        // supplied here.
        SetLastError(path.empty() ? ERROR_INVALID_NAME : err);
        return false;
    }
    if (native[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof(cwd))) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        native = std::string(cwd) + "/" + native;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // The last part ends at the end of the text, and i then moves one past the size, which ends
    // the loop. Doubled or trailing slashes give empty parts, which are skipped below.
    while (i <= native.size()) {
        size_t j = native.find('/', i);
        if (j == std::string::npos) j = native.size();
        const std::string part = native.substr(i, j - i);
        if (part == "..") {
            // Going up from the root stays at the root, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) out.push_back('/');
    if (!native.empty() && native.back() == '/' && out != "/") out += "/";  // a trailing separator stays
    full = NativePathToWide(out);
    return true;
}

// The root keeps its only slash; "/data/" becomes "/data".
WString JunctionLinkText(const WString& fullTarget) {
    WString t = fullTarget;
    while (t.size() > 1 && t.back() == u'/') t.pop_back();
    return t;
}

std::vector<uint8_t> BuildJunctionReparseBuffer(WStringView substituteName) {
    const uint16_t nameBytes = static_cast<uint16_t>(substituteName.size() * 2);
    // The 20 extra bytes are 8 of header, 8 for the four name fields, and 2 for each of the two
    // terminators. A name of 4 characters takes 8 bytes, so the buffer has 28, the data length is
    // 20 and the print name starts at 10.
    std::vector<uint8_t> buf(static_cast<size_t>(nameBytes) + 20, 0);
    // Values are written low byte first, whatever the byte order of the machine.
    auto put16 = [&](size_t at, uint16_t v) {
        buf[at] = static_cast<uint8_t>(v);
        buf[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const uint32_t tag = 0xA0000003u;
    for (int i = 0; i < 4; ++i) buf[i] = static_cast<uint8_t>(tag >> (8 * i));
    put16(4, static_cast<uint16_t>(nameBytes + 12));  // reparse data length
    put16(8, 0);                                      // substitute name offset
    put16(10, nameBytes);                             // substitute name length
    put16(12, static_cast<uint16_t>(nameBytes + 2));  // print name offset
    put16(14, 0);                                     // print name length
    // The name area starts at byte 16, and the two name offsets above count from there, not from
    // the start of the buffer.
    for (size_t i = 0; i < substituteName.size(); ++i) put16(16 + 2 * i, substituteName[i]);
    // The terminator of the substitute name and the empty print name are the zeros left.
    return buf;
}

// The target is only checked as a path text, so a junction to a folder that does not exist can be
// made. Both paths and the file system are checked before anything on disk is changed, and the
// return code tells which step failed.
int CreateJunction(const WString& target, const WString& junctionFolder) {
    WString fullTarget, fullLink;
    if (!GetFullPathText(target, fullTarget)) {
        const DWORD err = GetLastError();
        LogJunction(u"%s is an invalid file name:\n", target);
        LogLastErrorText(err);
        return JUNCTION_BAD_TARGET;
    }
    if (!GetFullPathText(junctionFolder, fullLink)) {
        const DWORD err = GetLastError();
        LogJunction(u"%s is an invalid file name:\n", junctionFolder);
        LogLastErrorText(err);
        return JUNCTION_BAD_LINK;
    }
    while (fullLink.size() > 1 && fullLink.back() == u'/') fullLink.pop_back();
    // The root can't be replaced by a link, and it has no name to split from a parent further
    // down.
    if (fullLink == u"/") {
        LogJunction(u"Error creating %s:\n", fullLink);
        LogLastErrorText(ERROR_ACCESS_DENIED);
        return JUNCTION_CANT_CREATE;
    }

    DWORD fsError = 0;
    // The link and some of its parents may not exist yet, so the nearest folder that does stands
    // in for them.
    const WString fsName = GetFileSystemNameOf(NearestExistingFolder(fullLink), &fsError);
    if (fsName.empty() || IsUnsupportedFileSystem(fsName)) {
        EngineLog().Log(LOG_JUNCTION, u"Junctions are only supported on NTFS volumes.\n\n");
        return JUNCTION_UNSUPPORTED_FS;
    }

    // Take the junction's place: its parent folders are made; an existing link is removed
    // (the link only, never what it points at); an empty folder is removed; anything else
    // (a folder with content, a file) is left alone and refused.
    const size_t cut = fullLink.rfind(u'/');
    // For "/x" the only slash is at 0 and the cut would leave an empty text, so the root is named
    // outright.
    const WString parent = cut == 0 ? WString(u"/") : fullLink.substr(0, cut);
    // A failed creation is accepted when the parent turns out to be a folder anyway.
    if (!CreateDirectoryTreeLongPath(parent, true) && !IsDirectoryLong(parent)) {
        const DWORD err = GetLastError();
        LogJunction(u"Error creating %s:\n", fullLink);
        LogLastErrorText(err);
        return JUNCTION_CANT_CREATE;
    }
    const DWORD attrs = GetFileAttributesW(fullLink.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        BOOL removed = FALSE;
        // The link flag is tested first because a link to a folder can carry the folder flag too,
        // and it must be removed as a link.
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            removed = DeleteFileW(fullLink.c_str());
        else if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            removed = RemoveDirectoryW(fullLink.c_str());  // fails (145) when not empty
        else
            SetLastError(ERROR_ALREADY_EXISTS);
        if (!removed) {
            const DWORD err = GetLastError();
            LogJunction(u"Error creating %s:\n", fullLink);
            LogLastErrorText(err);
            return JUNCTION_CANT_CREATE;
        }
    }

    std::string nativeTarget, nativeLink;
    DWORD err = 0;
    const WString linkText = JunctionLinkText(fullTarget);
    if (!WidePathToNative(linkText, nativeTarget, &err) || !WidePathToNative(fullLink, nativeLink, &err) ||
        symlink(nativeTarget.c_str(), nativeLink.c_str()) != 0) {
        // A zero err means that both conversions worked and symlink failed, so errno holds the
        // reason; it has to be read before any other call can change it.
        if (!err) err = WinErrorFromErrno(errno, nativeLink.c_str());
        LogJunction(u"Error setting junction for %s:\n", fullLink);
        LogLastErrorText(err);
        // Set again after the logging, so that the caller finds the reason for the failure and not
        // a code left by the log.
        SetLastError(err);
        return JUNCTION_CANT_SET;
    }
    EngineLog().Log(LOG_JUNCTION, u"Created: %s\nTargetted at: %s\n", fullLink, linkText);
    return JUNCTION_OK;
}
