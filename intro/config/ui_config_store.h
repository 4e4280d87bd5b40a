// The configurable texts of the introduction program, with the picture and prompt tables
// beside them, from the UIConfig part of its XML file:
//
//   <FunPre>                       first top-level element of the section's name
//     <UIConfig>                   first one
//       <Picture> <PicItem Used="1" Name="" Type="" Path=""/> ... </Picture>
//       <Text> <TextItem Used="1" Name="" Type="" Value=""/> ... </Text>
//       <Prompt> <PromptItem Used="1" Name="" PictureName="" TextName=""/> ... </Prompt>
//
// An item is kept only when Used (an integer) is not 0 and all three of its other
// attributes are present. Names, types, paths and prompt references are trimmed; a text's
// Value is kept exactly as read. Lookups by Name ignore case and take the first match.
// The store keeps plain copies: nothing of the XML document stays alive after loading.
#pragma once

#include <vector>

#include "platform/base/types.h"

struct PictureEntry {
    WString Name;
    WString Type;
    WString Path;
};

struct TextEntry {
    WString Name;
    WString Type;
    WString Value;
};

struct PromptEntry {
    WString Name;
    WString PictureName;
    WString TextName;
};

class UIConfigStore {
public:
    UIConfigStore() = default;
    ~UIConfigStore() { Clear(); }

    // Reads the three tables once; later calls answer true without reading. False when the
    // file cannot be opened (or read as XML); the store is then empty and a later call
    // tries again. A file without the section or its items loads as empty tables.
    bool Load(const WCHAR* path, const WCHAR* section);

    // The first text of this name, with "\n" sequences turned into line feeds; false and
    // `out` untouched when there is none.
    bool GetValue(const WCHAR* name, WString* out) const;
    bool GetCaption(WString* out) const { return GetValue(u"Caption", out); }
    bool GetPicturePath(const WCHAR* name, WString* out) const;
    bool GetPrompt(const WCHAR* name, PromptEntry* out) const;
    bool GetPromptText(const WCHAR* promptName, WString* out) const;
    bool GetPromptPicturePath(const WCHAR* promptName, WString* out) const;
    // Prompts never come with an image: the prompt is looked up, the answer is always null.
    void* GetPromptImage(const WCHAR* promptName) const;

    // Empties the tables; the loaded flag stays as it is.
    bool Clear();

    bool LoadPictures(const WCHAR* path, const WCHAR* itemPath);
    bool LoadTexts(const WCHAR* path, const WCHAR* itemPath);
    bool LoadPrompts(const WCHAR* path, const WCHAR* itemPath);

    // Every backslash followed by 'n', from the left, becomes one line feed.
    static WString ExpandLineBreaks(const WString& text);

    const std::vector<PictureEntry>& Pictures() const { return pictures_; }
    const std::vector<TextEntry>& Texts() const { return texts_; }
    const std::vector<PromptEntry>& Prompts() const { return prompts_; }
    bool IsLoaded() const { return loaded_ != 0; }

private:
    std::vector<PictureEntry> pictures_;
    std::vector<TextEntry> texts_;
    std::vector<PromptEntry> prompts_;
    int loaded_ = 0;
};
