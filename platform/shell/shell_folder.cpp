/*
 * Presents the folders below a root as shell items, renames folders and draws the folder icon. An
 * item is the list of names leading down from the root; PathFromIdList joins them to a path and
 * IdListFromPath splits one again. Listing, attributes and file info build that path and ask the
 * file system anew on each call, so an item may stop being valid between calls. GetFileInfo hands
 * out the icon index that GetSystemImageListIcon turns into a picture.
 */
#include "platform/shell/shell_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cairo.h>
#include <filesystem>
#include <system_error>

#include "platform/files/files.h"
#include "platform/gdiplus/icons.h"
#include "platform/text/text.h"

namespace vesk::shell {

namespace fs = std::filesystem;

namespace {

// The largest icon side drawn.
constexpr int kMaxIconSide = 256;

fs::path Native(const WString& path) {
    return fs::path(WideToUtf8(path));
}

// The result follows links while *link tells about the entry itself, so a link to a folder gives
// true for both. A broken link is no folder.
bool IsDirectory(const fs::path& p, bool* link) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(p, ec);
    if (ec) return false;
    if (link) *link = fs::is_symlink(own);
    return fs::is_directory(fs::status(p, ec)) && !ec;
}

bool IsHiddenEntry(const WString& name, const WString& path) {
    if (!name.empty() && name[0] == u'.') return true;
    const DWORD attrs = GetFileAttributesW(path.c_str());
    // A failed attribute query counts as visible. The failure value has the hidden bit set, so it
    // must be ruled out before the bit is tested.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_HIDDEN);
}

// The visible sub-folder names of a folder; false when it cannot be read.
bool FolderNames(const fs::path& folder, bool includeHidden, std::vector<WString>* names) {
    std::error_code ec;
    // With skip_permission_denied a folder the user may not read yields an empty list and true;
    // other errors, such as a missing folder, give false.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        SetLastErrorFromErrno(ec.value(), folder.c_str());
        return false;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string utf8 = entry.path().filename().string();
        WString name;
        if (!Utf8ToWideStrict(utf8, name)) continue;  // could not be named back
        if (!IsDirectory(entry.path(), nullptr)) continue;
        if (!includeHidden && IsHiddenEntry(name, Utf8ToWide(entry.path().string()))) continue;
        names->push_back(name);
    }
    // Directory order is unspecified, so sorting gives a stable list. It compares code units: "B"
    // comes before "a".
    std::sort(names->begin(), names->end());
    return true;
}

// A yellow folder: a back with its tab and a lighter front, on a transparent ground.
void PaintFolder(cairo_t* cr, double side) {
    // Coordinates are on a grid of 16 units scaled to the side: at 32 pixels u is 2 and the tab
    // starts at (3, 6).
    const double u = side / 16.0;
    cairo_set_source_rgb(cr, 0xe0 / 255.0, 0xa5 / 255.0, 0x2b / 255.0);
    cairo_move_to(cr, 1.5 * u, 3 * u);
    cairo_line_to(cr, 6 * u, 3 * u);
    cairo_line_to(cr, 7.5 * u, 4.5 * u);
    cairo_line_to(cr, 14.5 * u, 4.5 * u);
    cairo_line_to(cr, 14.5 * u, 13 * u);
    cairo_line_to(cr, 1.5 * u, 13 * u);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0xf7 / 255.0, 0xc9 / 255.0, 0x4f / 255.0);
    // Painted over the back, starting three units lower, so the tab and a strip of the back stay
    // visible.
    cairo_rectangle(cr, 1.5 * u, 6 * u, 13 * u, 7 * u);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    // The highlight is at least one pixel high: 0.8 becomes 1 at side 16, while side 32 gets 1.6.
    cairo_rectangle(cr, 1.5 * u, 6 * u, 13 * u, std::max(1.0, 0.8 * u));
    cairo_fill(cr);
}

}  // namespace

// IdListFromPath compares against m_root as text, so trailing slashes are removed once here; "/"
// itself stays.
ShellNamespace::ShellNamespace(WString rootPath) : m_root(std::move(rootPath)) {
    while (m_root.size() > 1 && m_root.back() == u'/') m_root.pop_back();
}

WString ShellNamespace::PathFromIdList(const ItemIdList& item) const {
    WString path = m_root;
    for (const WString& name : item) {
        // A root of "/" already ends in the separator, so "home" gives "/home" and not "//home".
        // An empty item gives the root.
        if (path.empty() || path.back() != u'/') path += u'/';
        path += name;
    }
    return path;
}

// Works on the text alone, without checking that the folder exists. On false, *item is left as it
// was.
bool ShellNamespace::IdListFromPath(const WString& path, ItemIdList* item) const {
    WString p = path;
    while (p.size() > 1 && p.back() == u'/') p.pop_back();
    // With the root "/" the prefix is empty, so in both cases the separator stands at
    // p[prefix.size()].
    const WString prefix = m_root == u"/" ? WString() : m_root;
    if (p == m_root) {
        item->clear();
        return true;
    }
    // The length test comes first, as it makes the index valid and requires a name after the
    // slash. With root "/home/u", "/home/user/x" is refused because 's' stands where the slash
    // should be.
    if (p.size() <= prefix.size() + 1 || p.compare(0, prefix.size(), prefix) != 0 || p[prefix.size()] != u'/')
        return false;
    ItemIdList out;
    size_t start = prefix.size() + 1;
    while (start <= p.size()) {
        const size_t slash = p.find(u'/', start);
        const WString name = p.substr(start, slash == WString::npos ? WString::npos : slash - start);
        // Refuses "a//b" and dot names, so an item made here cannot climb out of the root.
        if (name.empty() || name == u"." || name == u"..") return false;
        out.push_back(name);
        if (slash == WString::npos) break;
        start = slash + 1;
    }
    *item = std::move(out);
    return true;
}

bool ShellNamespace::EnumObjects(const ItemIdList& folder, DWORD flags,
                                 std::vector<ItemIdList>* items) const {
    // Cleared before anything can fail, so the caller never sees old items.
    items->clear();
    if (!(flags & SHCONTF_FOLDERS)) return true;  // only folders are ever listed
    std::vector<WString> names;
    if (!FolderNames(Native(PathFromIdList(folder)), (flags & SHCONTF_INCLUDEHIDDEN) != 0, &names))
        return false;
    for (const WString& name : names) {
        // A child carries the full list of names from the root, not just its own.
        ItemIdList child = folder;
        child.push_back(name);
        items->push_back(std::move(child));
    }
    return true;
}

WString ShellNamespace::GetDisplayNameOf(const ItemIdList& item) const {
    if (!item.empty()) return item.back();
    // The root shows its last component, "/home/u" as "u"; for "/" that is empty and the whole
    // path is shown.
    const size_t slash = m_root.find_last_of(u'/');
    const WString own = slash == WString::npos ? m_root : m_root.substr(slash + 1);
    return own.empty() ? m_root : own;
}

// Returns only bits that were asked for, and 0 when the item is no folder. The two costlier bits
// are worked out only on request.
DWORD ShellNamespace::GetAttributesOf(const ItemIdList& item, DWORD asked) const {
    const WString path = PathFromIdList(item);
    const fs::path native = Native(path);
    bool link = false;
    if (!IsDirectory(native, &link)) return 0;
    DWORD attrs = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    if (link) attrs |= SFGAO_LINK;
    if (asked & SFGAO_HASSUBFOLDER) {
        std::vector<WString> names;
        // Hidden sub-folders do not count, which matches a listing without SHCONTF_INCLUDEHIDDEN.
        if (FolderNames(native, false, &names) && !names.empty()) attrs |= SFGAO_HASSUBFOLDER;
    }
    if (asked & SFGAO_REMOVABLE) {
        // A removable drive's mount point (a folder on another device than its parent).
        struct stat self {
        }, parent{};
        const std::string utf8 = native.string();
        // Without the device comparison, folders deeper inside a removable drive could get the bit
        // too. "/" is its own parent, so it never qualifies.
        if (::stat(utf8.c_str(), &self) == 0 && ::stat(native.parent_path().c_str(), &parent) == 0 &&
            self.st_dev != parent.st_dev && GetDriveTypeW(path.c_str()) == DRIVE_REMOVABLE)
            attrs |= SFGAO_REMOVABLE;
    }
    return attrs & asked;
}

bool ShellNamespace::GetFileInfo(const ItemIdList& item, WString* displayName, int* iconIndex) const {
    if (!IsDirectory(Native(PathFromIdList(item)), nullptr)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (displayName) *displayName = GetDisplayNameOf(item);
    if (iconIndex) *iconIndex = kFolderIconIndex;
    return true;
}

DWORD CheckFolderName(const WString& name) {
    if (name.empty() || name == u"." || name == u"..") return ERROR_INVALID_NAME;
    // A slash would move the entry to another folder, and a zero would cut the name short in C
    // strings.
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == 0) return ERROR_INVALID_NAME;
    WString check;
    if (!Utf8ToWideStrict(WideToUtf8(name), check) || check != name)
        return ERROR_INVALID_NAME;  // broken UTF-16
    return ERROR_SUCCESS;
}

// Errors come back as the return value, and *newPath is written only on success. The new name
// replaces the last component: "/a/b" with "c" gives "/a/c".
DWORD RenameFolder(const WString& path, const WString& newName, WString* newPath) {
    if (const DWORD refused = CheckFolderName(newName)) return refused;
    const size_t slash = path.find_last_of(u'/');
    if (slash == WString::npos) return ERROR_PATH_NOT_FOUND;
    const WString target = path.substr(0, slash + 1) + newName;
    if (!IsDirectory(Native(path), nullptr)) return ERROR_PATH_NOT_FOUND;
    if (target == path) {
        if (newPath) *newPath = path;
        return ERROR_SUCCESS;
    }
    std::error_code ec;
    // A change of case only names the same entry on a folding file system; anything
    // else that exists is never replaced.
    const bool sameEntry = fs::exists(Native(target), ec) && fs::equivalent(Native(target), Native(path), ec);
    // symlink_status does not follow links, so a broken link in the target's place also blocks the
    // rename.
    if (!sameEntry && (fs::exists(fs::symlink_status(Native(target), ec)))) return ERROR_ALREADY_EXISTS;
    if (!MoveFileW(path.c_str(), target.c_str())) {
        // The target can still appear between the check and the move; that case is reported with
        // the same code as above.
        const DWORD err = GetLastError();
        return err == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : err;
    }
    if (newPath) *newPath = target;
    return ERROR_SUCCESS;
}

HICON GetSystemImageListIcon(int index, int side) {
    if (index != kFolderIconIndex || side < 1 || side > kMaxIconSide) return nullptr;
    vesk::gdiplus::IconRecord icon;
    icon.width = icon.height = side;
    // Zero pixels are fully transparent, which gives the ground around the folder.
    icon.color.assign(static_cast<size_t>(side) * side, 0);
    // The surface draws straight into icon.color, four bytes a pixel, so a row of 32 takes 128
    // bytes. The vector must not be resized or moved while the surface lives.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(icon.color.data()), CAIRO_FORMAT_ARGB32, side, side, side * 4);
    cairo_t* cr = cairo_create(surface);
    PaintFolder(cr, side);
    cairo_destroy(cr);
    // Pending drawing must reach the pixels before the mask is built from their alpha.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    vesk::gdiplus::BuildMaskFromAlpha(icon);
    return vesk::gdiplus::AddIcon(std::move(icon));
}

}  // namespace vesk::shell
