/*
 * Loads pictures, texts and prompts from one XML file into three vectors and answers lookups by
 * name. Load builds a path per kind under the given section, and a shared template reads the items
 * in use. A prompt holds only the names of a picture and a text, so prompt queries take two steps:
 * find the prompt, then look up the name it holds. Lookups before a successful Load find nothing
 * and return false.
 */
#include "intro/config/ui_config_store.h"

#include "intro/archive/xml_archive.h"
#include "platform/text/text.h"

namespace {

// The three loaders read one shape of item: Used, Name and two more attributes.
struct ItemShape {
    const WCHAR* second;
    const WCHAR* third;
    // False for texts, whose leading and trailing white space is part of the displayed value.
    bool trimThird;
};

// Fails only for a null argument or a file that cannot be opened; a path that matches no element
// adds nothing and still succeeds. Each call opens its own archive, so Load parses the file three
// times. Entries are appended, so `into` should be empty at the start.
template <class Entry, class Fill>
bool LoadItems(const WCHAR* path, const WCHAR* itemPath, const ItemShape& shape, std::vector<Entry>& into,
               Fill fill) {
    if (path == nullptr || itemPath == nullptr) return false;
    CXMLArchive archive(path, 0, kDefaultXmlDeclaration);
    if (!archive.IsOpen()) return false;
    const CXMLArchiveItemList items = archive.SelectItems(itemPath);
    for (int32_t i = 0; i < items.GetCount(); ++i) {
        const CXMLArchiveItem item = items.GetItem(i);
        int used = 0;
        item.GetInt(u"Used", used, 0);
        // Items are opt-in: a missing Used reads as 0, and so does a word such as "true", because
        // the attribute is parsed as an integer.
        if (used == 0) continue;
        WString name, second, third;
        // Only an absent attribute drops the item; an empty one is accepted and stored as an empty
        // string.
        if (!item.GetString(u"Name", &name)) continue;
        TrimBoth(name);
        if (!item.GetString(shape.second, &second)) continue;
        TrimBoth(second);
        if (!item.GetString(shape.third, &third)) continue;
        if (shape.trimThird) TrimBoth(third);
        into.push_back(fill(std::move(name), std::move(second), std::move(third)));
    }
    return true;
}

// A linear search ignoring case, in file order, so the first of several entries with the same name
// wins. The pointer refers into the vector and is good only until that vector changes.
template <class Entry>
const Entry* FindByName(const std::vector<Entry>& entries, const WCHAR* name) {
    if (name == nullptr) return nullptr;
    const WStringView wanted(name, WStrLen(name));
    for (const Entry& e : entries) {
        if (EqualsNoCase(e.Name, wanted)) return &e;
    }
    return nullptr;
}

}  // namespace

// Once a load has succeeded, further calls return true at once without looking at their arguments,
// even for another path. The section supplies the first path segment, the top-level element. A
// null or empty section leaves that segment empty, which selects nothing, yet the load succeeds
// with empty lists.
bool UIConfigStore::Load(const WCHAR* path, const WCHAR* section) {
    if (loaded_ != 0) return true;
    const WString base = WString(section != nullptr ? section : u"") + u"\\";
    const WString pictures = base + u"UIConfig/Picture/PicItem";
    const WString texts = base + u"UIConfig/Text/TextItem";
    const WString prompts = base + u"UIConfig/Prompt/PromptItem";
    if (!LoadPictures(path, pictures.c_str()) || !LoadTexts(path, texts.c_str()) ||
        !LoadPrompts(path, prompts.c_str())) {
        // An earlier loader may already have filled its list, so all are emptied; a retry would
        // otherwise append the same entries twice.
        Clear();
        return false;
    }
    loaded_ = 1;
    return true;
}

bool UIConfigStore::LoadPictures(const WCHAR* path, const WCHAR* itemPath) {
    return LoadItems(path, itemPath, ItemShape{u"Type", u"Path", true}, pictures_,
                     [](WString n, WString t, WString p) {
                         return PictureEntry{std::move(n), std::move(t), std::move(p)};
                     });
}

bool UIConfigStore::LoadTexts(const WCHAR* path, const WCHAR* itemPath) {
    return LoadItems(path, itemPath, ItemShape{u"Type", u"Value", false}, texts_,
                     [](WString n, WString t, WString v) {
                         return TextEntry{std::move(n), std::move(t), std::move(v)};
                     });
}

bool UIConfigStore::LoadPrompts(const WCHAR* path, const WCHAR* itemPath) {
    return LoadItems(path, itemPath, ItemShape{u"PictureName", u"TextName", true}, prompts_,
                     [](WString n, WString p, WString t) {
                         return PromptEntry{std::move(n), std::move(p), std::move(t)};
                     });
}

// Line breaks are expanded on each read, while the stored value keeps the text as written in the
// file. `out` is unchanged when the result is false.
bool UIConfigStore::GetValue(const WCHAR* name, WString* out) const {
    const TextEntry* entry = FindByName(texts_, name);
    if (entry == nullptr || out == nullptr) return false;
    *out = ExpandLineBreaks(entry->Value);
    return true;
}

bool UIConfigStore::GetPicturePath(const WCHAR* name, WString* out) const {
    const PictureEntry* entry = FindByName(pictures_, name);
    if (entry == nullptr || out == nullptr) return false;
    *out = entry->Path;
    return true;
}

bool UIConfigStore::GetPrompt(const WCHAR* name, PromptEntry* out) const {
    const PromptEntry* entry = FindByName(prompts_, name);
    if (entry == nullptr || out == nullptr) return false;
    *out = *entry;
    return true;
}

bool UIConfigStore::GetPromptText(const WCHAR* promptName, WString* out) const {
    PromptEntry prompt;
    // The prompt is filled before its TextName is read, because && evaluates from left to right.
    // An unknown prompt and a prompt naming an unknown text both give false.
    return GetPrompt(promptName, &prompt) && GetValue(prompt.TextName.c_str(), out);
}

bool UIConfigStore::GetPromptPicturePath(const WCHAR* promptName, WString* out) const {
    PromptEntry prompt;
    return GetPrompt(promptName, &prompt) && GetPicturePath(prompt.PictureName.c_str(), out);
}

void* UIConfigStore::GetPromptImage(const WCHAR* promptName) const {
    PromptEntry prompt;
    GetPrompt(promptName, &prompt);
    return nullptr;
}

bool UIConfigStore::Clear() {
    pictures_.clear();
    texts_.clear();
    prompts_.clear();
    return true;
}

// Turns a backslash followed by n into a line feed and copies everything else, including a lone
// backslash at the end. The four characters a\nb become three. A doubled backslash is no escape:
// the first is kept and the second still pairs with the n.
WString UIConfigStore::ExpandLineBreaks(const WString& text) {
    WString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
            out += u'\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
