/*
 * Reads skins from compound-storage packages: theme names, fonts, colours, images and XML text. A
 * request opens the package, follows the folder names in its key to one stream, reads it whole and
 * turns it into a parsed document, a bitmap or plain text. The resource manager keeps what it
 * loads in maps and searches the current package before the default one, while the loader reads
 * from the default package alone. Init has to run first, because it sets the paths the other calls
 * use. The manager guards its paths with one lock and its loaded resources with another, taken in
 * turn and not nested.
 */
#include "ui/core/ui_skin.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/files/files.h"
#include "platform/gdiplus/decode.h"
#include "platform/ini/ini.h"
#include "platform/resources/stream.h"
#include "platform/text/text.h"
#include "ui/core/ui_dpi.h"

namespace {

// Packages are read-only data: they are opened for shared reading, so only a writer (or a
// fault) makes the copy fallback run. Elements inside are opened the way the storage asks.
constexpr DWORD kPackageMode = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kElementMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Despite the tag in its messages, this also carries success and progress traces, so such a log
// entry is not by itself a failure.
template <class... Args>
void UiError(const char16_t* format, const Args&... args) {
    UiLog().Log(LOG_ALWAYS, format, args...);
}

unsigned Hex(HRESULT hr) {
    return static_cast<unsigned>(hr);
}

// The whole stream; false on a failed seek or read, or a stream over the cap.
bool ReadWholeStream(IStream* stream, std::vector<char>& out, size_t extra) {
    // Seeking to the end gives the size, and the second seek rewinds for the read. An empty stream
    // succeeds with an empty buffer, so a caller that needs content must check for it.
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    if (stream->Seek(zero, STREAM_SEEK_END, &end) != S_OK) return false;
    if (stream->Seek(zero, STREAM_SEEK_SET, nullptr) != S_OK) return false;
    const uint64_t size = end.QuadPart;
    if (size > vesk::gdiplus::kMaxImageFileBytes) return false;
    // The extra bytes only reserve room: the final resize drops them from the size but keeps the
    // capacity, so a caller can append a terminator without moving the buffer. A 100 byte stream
    // with 5 extra takes 105 and returns 100.
    out.assign(static_cast<size_t>(size) + extra, 0);
    ULONG got = 0;
    if (size > 0 && (stream->Read(out.data(), static_cast<ULONG>(size), &got) != S_OK || got != size)) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(size));
    return true;
}

// The whole XML of a stream, parsed; null root on any failure.
bool ParseStream(IStream* stream, TiXmlDocument& doc) {
    std::vector<char> bytes;
    if (!ReadWholeStream(stream, bytes, 5)) return false;
    // TinyXML parses up to a zero byte, which the stream itself need not contain.
    bytes.push_back('\0');
    doc.Parse(bytes.data(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error() && doc.RootElement();
}

WString Wide(const char* utf8) {
    return utf8 ? PathUtil::Utf8ToString(utf8) : WString();
}

bool IsTrueText(const char* v) {
    return v && EqualsNoCase(AsciiToWide(v), u"true");
}

COLORREF HexColor(const char* v) {
    // The text is bare RRGGBB digits, while COLORREF keeps red in the low byte: FF8000 gives red
    // 255, green 128 and blue 0, stored as 0x0080FF. Text that does not start with a hex number
    // gives black. The pointer must not be null.
    const unsigned long rgb = std::strtoul(v, nullptr, 16);
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

UIFontInfo ThemeFont(const TiXmlElement* e) {
    UIFontInfo f;
    if (const char* name = e->Attribute("fontname"))
        f.sFaceName =
            EqualsNoCase(AsciiToWide(name), u"default") ? GetSystemUIFontFace() : Wide(name).c_str();
    else
        f.sFaceName = u"";
    f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(
        e->Attribute("fontsize") ? std::atoi(e->Attribute("fontsize")) : 12);
    if (const char* c = e->Attribute("fontcolor")) f.crColor = HexColor(c);
    f.bBold = IsTrueText(e->Attribute("bold"));
    f.bUnderline = IsTrueText(e->Attribute("underline"));
    f.bItalic = IsTrueText(e->Attribute("italic"));
    f.bGlow = IsTrueText(e->Attribute("glow"));
    f.bShadow = IsTrueText(e->Attribute("shadow"));
    const int alpha = e->Attribute("alphavalue") ? std::atoi(e->Attribute("alphavalue")) : 0;
    // A missing alpha reads as 0, and both 0 and 255 become 254; other values, such as 128, pass
    // unchanged.
    f.nAlpha = (alpha == 0 || alpha == 255) ? 254 : alpha;
    return f;
}

// The bitmap in premultiplied ARGB (converting a copy when it is in another format).
bool ToPremultiplied(GpBitmap* bmp, UIImageDrawInfo& out) {
    // Takes over the bitmap: on failure it is disposed here, and on success it or its converted
    // copy belongs to the record, so callers must not dispose it afterwards. A failure leaves the
    // record unchanged.
    if (!bmp) return false;
    UINT w = 0, h = 0;
    PixelFormat format = 0;
    if (GdipGetImageWidth(bmp, &w) != Ok || GdipGetImageHeight(bmp, &h) != Ok ||
        GdipGetImagePixelFormat(bmp, &format) != Ok || w == 0 || h == 0) {
        GdipDisposeImage(bmp);
        return false;
    }
    if (format != PixelFormat32bppPARGB) {
        GpBitmap* copy = nullptr;
        GpGraphics* g = nullptr;
        bool drawn = GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0,
                                               PixelFormat32bppPARGB, nullptr, &copy) == Ok &&
                     GdipGetImageGraphicsContext(copy, &g) == Ok &&
                     GdipDrawImageRectI(g, bmp, 0, 0, static_cast<INT>(w), static_cast<INT>(h)) == Ok;
        if (g) GdipDeleteGraphics(g);
        GdipDisposeImage(bmp);
        if (!drawn) {
            if (copy) GdipDisposeImage(copy);
            return false;
        }
        bmp = copy;
    }
    out.pImage = bmp;
    out.nSrcLeft = out.nSrcTop = 0;
    out.nSrcRight = static_cast<int>(w);
    out.nSrcBottom = static_cast<int>(h);
    out.nAlpha = 255;
    return true;
}

void FreeImage(UIImageDrawInfo& info) {
    // Clearing the pointer makes a second call on the same record harmless, but copies of the
    // record still hold the old pointer.
    if (info.pImage) GdipDisposeImage(info.pImage);
    info.pImage = nullptr;
}

// Made by the first GetInstance and dropped by DeleteInstance. A later GetInstance makes a new
// manager, which needs its own Init.
CUISkinResManager* g_manager = nullptr;

}  // namespace

std::vector<WString> SplitSkinKey(const WCHAR* key) {
    std::vector<WString> parts;
    if (!key || !*key) return parts;
    WString cur;
    for (const WCHAR* p = key;; ++p) {
        if (*p == u'\\' || *p == 0) {
            parts.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur.push_back(*p);
        }
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

int SkinFrameCountForName(const WString& streamName) {
    // The first rule found in the name wins, so order matters. treecheckbox must stand before
    // checkbox, which it contains, or it would get 8 frames in place of 12. Likewise edit_bg.png
    // meets bg before edit and gets 1 frame, not 3.
    static const struct {
        const char16_t* part;
        int frames;
    } kRules[] = {{u"btn", 4},   {u"icon", 1},          {u"bg", 1},       {u"edit", 3},
                  {u"combo", 4}, {u"treecheckbox", 12}, {u"checkbox", 8}, {u"radiobox", 8}};
    const WString name = ToLowerAscii(streamName);
    for (const auto& r : kRules)
        if (name.find(r.part) != WString::npos) return r.frames;
    return 1;
}

// On success the caller owns the storage and must release it. copyError is written only for
// CopyFailed, and hr then still holds the sharing violation of the first open.
SkinOpenResult OpenSkinPackage(const WString& path, IStorage** out, HRESULT* hr, DWORD* copyError) {
    *out = nullptr;
    *hr = StgOpenStorage(path.c_str(), nullptr, kPackageMode, nullptr, 0, out);
    if (*hr == S_OK) return SkinOpenResult::Ok;
    if (*hr != STG_E_SHAREVIOLATION) return SkinOpenResult::OpenFailed;
    WString copy = path;
    // The last match is replaced, so a folder with the same text earlier in the path keeps its
    // name. A copy left from before is overwritten.
    const size_t at = copy.rfind(kSkinDefaultPackage);
    if (at != WString::npos)
        copy.replace(at, std::char_traits<char16_t>::length(kSkinDefaultPackage), kSkinPackageCopy);
    // A package of another name has no place for a copy: copying it onto itself would
    // empty it.
    if (copy == path || !CopyFileW(path.c_str(), copy.c_str(), FALSE)) {
        *copyError = copy == path ? ERROR_SHARING_VIOLATION : GetLastError();
        return SkinOpenResult::CopyFailed;
    }
    *hr = StgOpenStorage(copy.c_str(), nullptr, kPackageMode, nullptr, 0, out);
    return *hr == S_OK ? SkinOpenResult::Ok : SkinOpenResult::CopyOpenFailed;
}

// Opens each part but the last as a folder and the last as a stream: a, b, c opens a, then b
// inside it, then stream c. stuckInFolder tells a failed folder from a failed stream, and
// LoadImageFromPackage chooses its log message by it.
bool OpenSkinStream(IStorage* root, const std::vector<WString>& parts, IStream** out, HRESULT* hr,
                    bool* stuckInFolder) {
    *out = nullptr;
    *stuckInFolder = false;
    if (parts.empty()) {
        *hr = STG_E_INVALIDNAME;
        return false;
    }
    IStorage* cur = root;
    // The extra reference lets the loop release cur the same way at each level while the caller's
    // own reference to the root stays intact.
    cur->AddRef();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        IStorage* next = nullptr;
        *hr = parts[i].empty() ? STG_E_INVALIDNAME
                               : cur->OpenStorage(parts[i].c_str(), nullptr, kElementMode, nullptr, 0, &next);
        cur->Release();
        if (*hr != S_OK) {
            *stuckInFolder = true;
            return false;
        }
        cur = next;
    }
    *hr = parts.back().empty() ? STG_E_INVALIDNAME
                               : cur->OpenStream(parts.back().c_str(), nullptr, kElementMode, 0, out);
    cur->Release();
    return *hr == S_OK;
}

bool LoadImageFromStream(IStream* stream, UIImageDrawInfo& out) {
    if (!stream) return false;
    std::vector<char> bytes;
    if (!ReadWholeStream(stream, bytes, 0) || bytes.empty()) return false;
    // The decoder gets a memory copy, so the bitmap does not depend on the package's stream, which
    // the caller releases soon after.
    IStream* mem =
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    if (!mem) return false;
    GpBitmap* bmp = nullptr;
    const Status st = GdipCreateBitmapFromStream(mem, &bmp);
    // GDI+ holds its own reference to the stream for as long as the bitmap needs it.
    mem->Release();
    if (st != Ok) {
        if (bmp) GdipDisposeImage(bmp);
        return false;
    }
    return ToPremultiplied(bmp, out);
}

bool LoadImageFile(const WCHAR* path, UIImageDrawInfo& out) {
    if (!path || !*path) return false;
    GpBitmap* bmp = nullptr;
    if (GdipCreateBitmapFromFile(path, &bmp) != Ok) {
        if (bmp) GdipDisposeImage(bmp);
        return false;
    }
    // GDI+ keeps a file open while a bitmap made from it lives. Conversion disposes that bitmap
    // and so frees the file; an image already premultiplied keeps it open.
    return ToPremultiplied(bmp, out);
}

// ---- CUISkinResManager ---------------------------------------------------------------------

CUISkinResManager* CUISkinResManager::GetInstance() {
    // A failed allocation gives null, not an exception, so callers have to check the result.
    if (!g_manager) g_manager = new (std::nothrow) CUISkinResManager;
    return g_manager;
}

void CUISkinResManager::DeleteInstance() {
    delete g_manager;
    g_manager = nullptr;
}

CUISkinResManager::CUISkinResManager() {
    // m_listLock guards the folder, package list, current index and preview name; m_resLock guards
    // themes, fonts, colours and images.
    InitializeCriticalSection(&m_listLock);
    InitializeCriticalSection(&m_resLock);
}

CUISkinResManager::~CUISkinResManager() {
    {
        // The inner scope releases the lock before its critical section is deleted. Records handed
        // out by GetImage point at these same bitmaps, so none may be used after this.
        CritSecLock lock(m_resLock);
        for (auto& [key, theme] : m_themes) FreeImage(theme.preview);
        for (auto& [key, image] : m_images) FreeImage(image);
        m_themes.clear();
        m_images.clear();
    }
    DeleteCriticalSection(&m_resLock);
    DeleteCriticalSection(&m_listLock);
}

bool CUISkinResManager::Init(const WString& skinFolder, const WString& previewName) {
    std::vector<WString> packages;
    {
        CritSecLock lock(m_listLock);
        m_folder =
            !skinFolder.empty() && PathUtil::FileExists(skinFolder) ? skinFolder : PathUtil::GetModuleDir();
        m_defaultPath = PathUtil::Combine(m_folder, kSkinDefaultPackage);
        // The default package takes index 0 whether or not its file exists. The scan puts the
        // others after it and skips the default, so it is not listed twice.
        m_packages.assign(1, m_defaultPath);
        WString folder = m_folder;
        while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW(PathUtil::Combine(folder, u"*.*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const WString name = fd.cFileName;
                if (name == u"." || name == u"..") continue;
                const WString full = PathUtil::Combine(folder, name);
                if (PathUtil::GetExtension(name) == u".stg" && full != m_defaultPath)
                    m_packages.push_back(full);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        if (!previewName.empty()) m_previewName = previewName;
        // Themes are loaded from a copy with the list lock free, because LoadTheme takes that lock
        // itself and m_resLock is needed below.
        packages = m_packages;
    }
    for (size_t i = 0; i < packages.size(); ++i) {
        Theme theme;
        // A theme is stored under its package's index, so a failed package does not shift the
        // later ones: if package 1 of 0 to 2 fails on a first Init, the keys are 0 and 2.
        if (!LoadTheme(packages[i], theme)) continue;
        CritSecLock lock(m_resLock);
        Theme& slot = m_themes[static_cast<int>(i)];
        FreeImage(slot.preview);  // a second Init replaces the record
        slot = theme;
    }
    LoadFontsAndColors();
    return true;
}

int CUISkinResManager::GetSkinCount() {
    CritSecLock lock(m_listLock);
    // Counts packages whose file exists now, so the result is no bound for indexes: with package 1
    // of 0 to 2 deleted it gives 2, while index 2 still stands.
    int n = 0;
    for (const WString& p : m_packages)
        if (PathUtil::FileExists(p)) ++n;
    return n;
}

WString CUISkinResManager::GetCurrentSkinPath() {
    CritSecLock lock(m_listLock);
    // An index outside the list, negative ones included, means the default package.
    if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_packages.size())) return m_packages[m_nCurrent];
    return m_defaultPath;
}

WString CUISkinResManager::GetDefaultSkinPath() {
    CritSecLock lock(m_listLock);
    return m_defaultPath;
}

WString CUISkinResManager::GetSkinFolder() {
    CritSecLock lock(m_listLock);
    return m_folder;
}

std::vector<WString> CUISkinResManager::GetSkinPaths() {
    CritSecLock lock(m_listLock);
    return m_packages;
}

bool CUISkinResManager::GetSkinName(int index, WString& out) {
    CritSecLock lock(m_resLock);
    auto it = m_themes.find(index);
    if (it == m_themes.end()) return false;
    out = it->second.name;
    return true;
}

bool CUISkinResManager::LoadTheme(const WString& package, Theme& theme) {
    IStorage* root = nullptr;
    HRESULT hr = S_OK;
    DWORD copyError = 0;
    switch (OpenSkinPackage(package, &root, &hr, &copyError)) {
        case SkinOpenResult::Ok:
            break;
        case SkinOpenResult::CopyFailed:
            UiError(u"[UILoadError]copyfileerror,errorcode=%d, line=%d", copyError, 670);
            return false;
        case SkinOpenResult::CopyOpenFailed:
            UiError(u"[UILoadError]loadtheme,errorcode=%X, line=%d", Hex(hr), 675);
            return false;
        case SkinOpenResult::OpenFailed:
            UiError(u"[UILoadError]loadtheme,errorcode=%X, line=%d", Hex(hr), 681);
            return false;
    }
    IStream* stream = nullptr;
    hr = root->OpenStream(kSkinThemeStream, nullptr, kElementMode, 0, &stream);
    if (hr != S_OK) {
        UiError(u"[UILoadError]loadfont,errorcode=%X, line=%d", Hex(hr), 690);
        root->Release();
        return false;
    }
    TiXmlDocument doc;
    const bool parsed = ParseStream(stream, doc);
    stream->Release();
    root->Release();
    if (!parsed) return false;
    const TiXmlElement* info = doc.RootElement()->FirstChildElement("info");
    theme.name = info ? Wide(info->Attribute("name")) : WString();
    WString preview;
    {
        CritSecLock lock(m_listLock);
        preview = m_previewName;
    }
    // The preview is loaded uncached so that the theme record alone owns its bitmap; one shared
    // with m_images would be freed twice. A theme whose preview fails to load counts as failed and
    // is not recorded.
    return LoadImageFromPackage(preview.c_str(), theme.preview, package, false);
}

void CUISkinResManager::LoadFontsAndColors() {
    const WString def = GetDefaultSkinPath();
    const WString cur = GetCurrentSkinPath();
    CritSecLock lock(m_resLock);
    // Colours start afresh, while fonts are only overwritten key by key, so a font missing from
    // the new themes keeps its earlier value.
    m_colors.clear();
    // The default theme goes first so that the current one can override single keys and inherit
    // the rest. If the default fails, the current one is not tried.
    if (LoadFontsAndColorsFrom(def)) LoadFontsAndColorsFrom(cur);
}

// Runs with m_resLock held, since it writes both maps. Entries are stored only after the whole
// document has parsed, so a broken theme changes nothing.
bool CUISkinResManager::LoadFontsAndColorsFrom(const WString& package) {
    IStorage* root = nullptr;
    HRESULT hr = S_OK;
    DWORD copyError = 0;
    switch (OpenSkinPackage(package, &root, &hr, &copyError)) {
        case SkinOpenResult::Ok:
            break;
        case SkinOpenResult::CopyFailed:
            UiError(u"[UILoadError]copyfileerror,errorcode=%d, line=%d", copyError, 143);
            return false;
        case SkinOpenResult::CopyOpenFailed:
            UiError(u"[UILoadError]initfonterror,errorcode=%X, line=%d", Hex(hr), 148);
            return false;
        case SkinOpenResult::OpenFailed:
            UiError(u"[UILoadError]initfonterror,errorcode=%X, line=%d", Hex(hr), 154);
            return false;
    }
    IStream* stream = nullptr;
    hr = root->OpenStream(kSkinThemeStream, nullptr, kElementMode, 0, &stream);
    if (hr != S_OK) {
        UiError(u"[UILoadError]initfonterror, errorcode=%X, spIstream=%X, line=%d", Hex(hr), 0u, 163);
        root->Release();
        return false;
    }
    TiXmlDocument doc;
    const bool parsed = ParseStream(stream, doc);
    stream->Release();
    root->Release();
    if (!parsed) {
        UiError(u"[UILoadError]initfonterror, theme.xml does not parse, line=%d", 163);
        return false;
    }
    if (const TiXmlElement* fonts = doc.RootElement()->FirstChildElement("fonts"))
        for (const TiXmlElement* e = fonts->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const WString key = Wide(e->Attribute("key"));
            // An entry without a key is passed over. Element names are not checked, so any child
            // of the fonts element with a key counts as a font.
            if (key.empty()) continue;
            const UIFontInfo font = ThemeFont(e);
            m_fonts[key] = font;
            UiError(u"[UILoadError]success %s,color=%d, line=%d", key, static_cast<int>(font.crColor), 289);
        }
    if (const TiXmlElement* colors = doc.RootElement()->FirstChildElement("colors"))
        for (const TiXmlElement* e = colors->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const WString key = Wide(e->Attribute("key"));
            if (key.empty()) continue;
            tagTUIColorInfo color;
            if (const char* v = e->Attribute("value")) color.crColor = HexColor(v);
            if (const char* a = e->Attribute("alphavalue")) color.nAlpha = std::atoi(a);
            m_colors[key] = color;
        }
    return true;
}

bool CUISkinResManager::GetFont(const WCHAR* key, UIFontInfo& out) {
    const WString k = key ? key : u"";
    CritSecLock lock(m_resLock);
    UiError(u"[UILoadError]begin,fontkey=%s, size=%d, line=%d", k, static_cast<int>(m_fonts.size()), 381);
    // An unknown key falls back to the default font. The default key skips the first lookup
    // because the fallback does that same search. With no default either, out is left as it was
    // and the result is false.
    auto it = k == u"default" ? m_fonts.end() : m_fonts.find(k);
    if (it == m_fonts.end()) {
        it = m_fonts.find(u"default");
        UiError(u"[UILoadError]font not found, line=%d", 390);
    }
    if (it == m_fonts.end()) return false;
    out = it->second;
    UiError(u"[UILoadError]success,fontkey=%s, line=%d\n", k, 396);
    return true;
}

bool CUISkinResManager::GetColor(const WCHAR* key, tagTUIColorInfo& out) {
    const WString k = key ? key : u"";
    CritSecLock lock(m_resLock);
    auto it = k == u"default" ? m_colors.end() : m_colors.find(k);
    // Same fallback as in GetFont: the key, then the default colour, then false with out
    // unchanged.
    if (it == m_colors.end()) it = m_colors.find(u"default");
    if (it == m_colors.end()) return false;
    out = it->second;
    return true;
}

bool CUISkinResManager::GetImage(const WCHAR* key, UIImageDrawInfo& out) {
    // The paths are read before the resource lock is taken: the locks never nest.
    const WString cur = GetCurrentSkinPath();
    {
        CritSecLock lock(m_resLock);
        // The record shares its bitmap with the cache, which owns it, so the caller must not
        // dispose it. The inner scope frees m_resLock before GetDefaultSkinPath takes the list
        // lock.
        if (LoadImageFromPackage(key, out, cur, true)) return true;
    }
    const WString def = GetDefaultSkinPath();
    if (cur == def) return false;
    CritSecLock lock(m_resLock);
    return LoadImageFromPackage(key, out, def, true);
}

bool CUISkinResManager::LoadImageFromPackage(const WCHAR* key, UIImageDrawInfo& out, const WString& package,
                                             bool cached) {
    // With cached set, the caller must hold m_resLock, because m_images is read and written.
    // Without it the map is not touched and the new bitmap belongs to the caller. On failure out
    // keeps its contents.
    if (!key || !*key) return false;
    WString cacheKey;
    cacheKey.reserve(package.size() + 64);
    cacheKey.append(package).push_back(u'?');
    cacheKey.append(key);
    // Spellings that differ only in ASCII case share one entry: package P.stg with key Img\Ok.png
    // is stored as p.stg?img\ok.png. The package part keeps equal keys of two skins apart.
    for (char16_t& c : cacheKey) c = ToLowerAscii(c);
    if (cached) {
        auto it = m_images.find(cacheKey);
        if (it != m_images.end() && it->second.pImage) {
            out = it->second;
            return true;
        }
    }
    const std::vector<WString> parts = SplitSkinKey(key);
    if (parts.empty()) return false;
    ++m_nImageOpens;
    IStorage* root = nullptr;
    HRESULT hr = S_OK;
    DWORD copyError = 0;
    switch (OpenSkinPackage(package, &root, &hr, &copyError)) {
        case SkinOpenResult::Ok:
            break;
        case SkinOpenResult::CopyFailed:
            UiError(u"[UILoadError]copyfileerror,errorcode=%d, line=%d", copyError, 525);
            return false;
        case SkinOpenResult::CopyOpenFailed:
            UiError(u"[UILoadError]reskey=%s,errorcode=%X, line=%d", key, Hex(hr), 530);
            return false;
        case SkinOpenResult::OpenFailed:
            UiError(u"[UILoadError]reskey=%s,errorcode=%X, line=%d", key, Hex(hr), 536);
            return false;
    }
    IStream* stream = nullptr;
    bool stuckInFolder = false;
    const bool opened = OpenSkinStream(root, parts, &stream, &hr, &stuckInFolder);
    root->Release();
    if (!opened) {
        if (stuckInFolder)
            UiError(u"[UILoadError]reskey=%s, line=%d", key, 630);
        else
            UiError(u"[UILoadError]reskey=%s,errorcode=%X, line=%d", key, Hex(hr), 569);
        return false;
    }
    // Starting from the caller's record carries over fields that are not set here. The frame count
    // comes from the stream name alone, so a folder name has no say: btn\logo.png has 1 frame.
    UIImageDrawInfo info = out;
    info.nFramesPerRow = 4;
    info.nFrameCount = SkinFrameCountForName(parts.back());
    const bool loaded = LoadImageFromStream(stream, info);
    // The address is noted before the release because the failure log still prints it.
    const auto streamId = static_cast<unsigned>(reinterpret_cast<uintptr_t>(stream));
    stream->Release();
    if (!loaded) {
        UiError(u"[UILoadError]reskey=%s, spIStream=%X, line=%d", key, streamId, 622);
        return false;
    }
    out = info;
    if (cached) {
        auto& slot = m_images[cacheKey];
        FreeImage(slot);
        slot = info;
    }
    return true;
}

// ---- CUISkinLoader ---------------------------------------------------------------------------

CUISkinLoader& CUISkinLoader::GetInstance() {
    static CUISkinLoader loader;
    return loader;
}

CUISkinLoader::CUISkinLoader() {
    InitializeCriticalSection(&m_lock);
}
CUISkinLoader::~CUISkinLoader() {
    DeleteCriticalSection(&m_lock);
}

// Reads from the default package even when another skin is current. The result is the stream plus
// a zero byte, so 100 bytes come back as 101. out is replaced on success and cleared on a failed
// read; the earlier failures leave it alone.
bool CUISkinLoader::LoadFromPackage(const WCHAR* path, std::vector<char>& out) {
    CritSecLock lock(m_lock);
    CUISkinResManager* res = CUISkinResManager::GetInstance();
    if (!res) return false;
    const WString package = res->GetDefaultSkinPath();
    const WString key = path ? path : u"";
    IStorage* root = nullptr;
    HRESULT hr = S_OK;
    DWORD copyError = 0;
    const SkinOpenResult opened = OpenSkinPackage(package, &root, &hr, &copyError);
    if (opened != SkinOpenResult::Ok) {
        if (opened == SkinOpenResult::CopyFailed)
            UiError(u"[UILoadError]loadskin copyfileerror,key=%s,errorcode=%d", key, copyError);
        else
            UiError(u"[UILoadError]loadskin,key=%s,package=%s,errorcode=%X", key, package, Hex(hr));
        return false;
    }
    IStream* stream = nullptr;
    bool stuckInFolder = false;
    const bool found = OpenSkinStream(root, SplitSkinKey(key.c_str()), &stream, &hr, &stuckInFolder);
    root->Release();
    if (!found) {
        UiError(u"[UILoadError]loadskin,key=%s,errorcode=%X", key, Hex(hr));
        return false;
    }
    std::vector<char> bytes;
    const bool read = ReadWholeStream(stream, bytes, 10);
    stream->Release();
    if (!read) {
        out.clear();
        UiError(u"[UILoadError]loadskin,key=%s,read failed", key);
        return false;
    }
    bytes.push_back('\0');
    out.swap(bytes);
    return true;
}

bool CUISkinLoader::LoadByKey(const WCHAR* key, std::vector<char>& out) {
    const WString ini = PathUtil::Combine(PathUtil::GetModuleDir(), kSkinConfigFile);
    std::vector<WCHAR> buf(512);
    // A newline serves as the default because a value read from an ini file cannot contain one, so
    // getting it back means the key is missing. An empty value returns 0 characters and is refused
    // later, since it splits into no parts.
    DWORD n = GetPrivateProfileStringW(u"skin", key, u"\n", buf.data(), static_cast<DWORD>(buf.size()),
                                       ini.c_str());
    if (n == 1 && buf[0] == u'\n') return false;
    // With 512 characters the call returns at most 511, so a length near that may mean a cut
    // value. From 505 up it is read again with 4096, which allows 4095 characters.
    if (n >= 505) {
        buf.assign(4096, 0);
        n = GetPrivateProfileStringW(u"skin", key, u"\n", buf.data(), static_cast<DWORD>(buf.size()),
                                     ini.c_str());
    }
    const WString path(buf.data(), n);
    return LoadFromPackage(path.c_str(), out);
}
