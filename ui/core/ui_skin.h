// The skin package and the process-wide skin services.
//
// All skin data lives in compound files next to the program: "skin_std.stg" (the default
// package) and any other "*.stg" of the skin folder. A resource is addressed by a key such
// as "menu\logo.png": every part but the last names a sub-storage, the last a stream.
// When another process holds a package, it is copied to "skin_stdEx.stg" and the copy is
// read instead.
//
// CUISkinResManager serves the theme's fonts and colours and the packages' images by key;
// it owns every image bitmap it hands out (callers copy the record and never free the
// bitmap). CUISkinLoader hands the bytes of skin XML documents to the XML loader.
//
// Failures are answers (false) plus "[UILoadError]" lines in the UI log.
//
// Locks: the list lock guards the package list and paths, the resource lock the font,
// colour, image and theme tables. No operation holds one while taking the other.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/storage/storage.h"
#include "platform/threads/sync.h"
#include "ui/core/ui_resource.h"

inline constexpr const WCHAR* kSkinDefaultPackage = u"skin_std.stg";
inline constexpr const WCHAR* kSkinPackageCopy = u"skin_stdEx.stg";
inline constexpr const WCHAR* kSkinConfigFile = u"skin_config.ini";
inline constexpr const WCHAR* kSkinThemeStream = u"theme.xml";
inline constexpr const WCHAR* kSkinDefaultPreview = u"thumbnail.png";

// The parts of a resource key cut at backslashes; a trailing empty part is dropped, an
// empty part inside stays (and fails to open).
std::vector<WString> SplitSkinKey(const WCHAR* key);
// The frame count of an image from its stream name (the last part of the key).
int SkinFrameCountForName(const WString& streamName);

// How opening a package ended.
enum class SkinOpenResult { Ok, CopyFailed, CopyOpenFailed, OpenFailed };
// Opens a package for reading; when another process holds it, copies it to
// "skin_stdEx.stg" beside it and opens the copy. `hr` gets the failing result, `copyError`
// the copy's last error.
SkinOpenResult OpenSkinPackage(const WString& path, IStorage** out, HRESULT* hr, DWORD* copyError);
// Opens the sub-storages and the stream of a key below `root`; false (with `hr`, and
// `stuckInFolder` telling whether a folder failed) when one is missing.
bool OpenSkinStream(IStorage* root, const std::vector<WString>& parts, IStream** out, HRESULT* hr,
                    bool* stuckInFolder);

// Decodes a picture into a 32-bit premultiplied ARGB bitmap; on success `out` gets the
// bitmap (owned by the caller), the whole picture as source and alpha 255, its other
// fields keep the caller's values. Pictures over the decoder's caps fail.
bool LoadImageFromStream(IStream* stream, UIImageDrawInfo& out);
bool LoadImageFile(const WCHAR* path, UIImageDrawInfo& out);

class CUISkinResManager : public ISkinResSource {
public:
    // The process-wide manager, made on first use (null when it cannot be allocated).
    static CUISkinResManager* GetInstance();
    // Deletes the process-wide manager (the application, at exit).
    static void DeleteInstance();

    CUISkinResManager();
    virtual ~CUISkinResManager();
    CUISkinResManager(const CUISkinResManager&) = delete;
    CUISkinResManager& operator=(const CUISkinResManager&) = delete;

    // Finds the packages of the folder (the program's folder when empty or missing), reads
    // their themes and the fonts and colours of the skin in use. Always true.
    bool Init(const WString& skinFolder, const WString& previewName);
    // The listed packages that exist.
    int GetSkinCount();
    bool GetFont(const WCHAR* key, UIFontInfo& out) override;
    bool GetColor(const WCHAR* key, tagTUIColorInfo& out);
    bool GetImage(const WCHAR* key, UIImageDrawInfo& out) override;
    WString GetCurrentSkinPath();
    WString GetDefaultSkinPath();
    WString GetSkinFolder();
    std::vector<WString> GetSkinPaths();
    // The display name of a package whose theme and preview loaded.
    bool GetSkinName(int index, WString& out);
    // How many times a package was opened for an image (tests and benchmarks).
    int GetImageOpenCount() const { return m_nImageOpens; }

private:
    struct Theme {
        WString name;
        UIImageDrawInfo preview;  // owns its bitmap
    };
    bool LoadTheme(const WString& package, Theme& theme);
    void LoadFontsAndColors();
    bool LoadFontsAndColorsFrom(const WString& package);
    bool LoadImageFromPackage(const WCHAR* key, UIImageDrawInfo& out, const WString& package, bool cached);

    CRITICAL_SECTION m_listLock;
    CRITICAL_SECTION m_resLock;
    WString m_defaultPath;
    WString m_folder;
    std::vector<WString> m_packages;
    WString m_previewName = kSkinDefaultPreview;
    int m_nCurrent = -1;
    std::map<WString, UIFontInfo> m_fonts;
    std::map<WString, tagTUIColorInfo> m_colors;
    std::map<WString, UIImageDrawInfo> m_images;
    std::map<int, Theme> m_themes;
    int m_nImageOpens = 0;
};

class ISkinLoader {
public:
    virtual bool LoadFromPackage(const WCHAR* path, std::vector<char>& out) = 0;
    virtual bool LoadByKey(const WCHAR* key, std::vector<char>& out) = 0;

protected:
    ~ISkinLoader() = default;
};

// Reads skin documents from the default package (with the same copy fallback as images).
// The bytes come back with one NUL byte after them. A failed load writes a "[UILoadError]"
// line, so a window whose skin is missing is never silent.
class CUISkinLoader : public ISkinLoader {
public:
    static CUISkinLoader& GetInstance();
    CUISkinLoader();
    ~CUISkinLoader();
    CUISkinLoader(const CUISkinLoader&) = delete;
    CUISkinLoader& operator=(const CUISkinLoader&) = delete;

    bool LoadFromPackage(const WCHAR* path, std::vector<char>& out) override;
    // The package path of the key from section "skin" of "skin_config.ini".
    bool LoadByKey(const WCHAR* key, std::vector<char>& out) override;

private:
    CRITICAL_SECTION m_lock;
};

// ---- the tray menu's account header, drawn by the application shell -------------------
struct MenuHeadInfo {
    WString sTitle;
    int32_t nValue = 0;
    WString sLine1;
    WString sLine2;
    GpBitmap* pImage = nullptr;  // not owned
    UIImageDrawInfo image;
};

class IMenuHead {
public:
    virtual ~IMenuHead() = default;
    // Keeps its own copy of the record.
    virtual void SetHeadInfo(const MenuHeadInfo& info) = 0;
    // Draws the header inside the rectangle, from its top-left corner.
    virtual void Paint(HDC hdc, const RECT* rc) = 0;
};
