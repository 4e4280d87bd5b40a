/*
 * Parses a registration script into a tree of roots, keys and values, then walks the tree to write
 * or remove registry entries. Run parses the whole text before it touches the registry, so a
 * syntax error leaves nothing half done. Parser reads tokens with Next and goes one block deeper
 * with each ParseKeys call; RegisterKey and UnregisterKey recurse over the result in the same
 * shape. The first error ends a registration, while removal carries on past keys it cannot open or
 * delete.
 */
#include "platform/com/registrar.h"

#include <cstdlib>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

enum class KeyFlag { kNone, kNoRemove, kForceRemove, kDelete };

struct ScriptValue {
    WString name;  // empty: the default value
    DWORD type = REG_SZ;
    // The bytes as handed to the registry; for text that is UTF-16, low byte first, with its
    // ending zero.
    std::vector<BYTE> data;
};

struct ScriptKey {
    WString name;
    KeyFlag flag = KeyFlag::kNone;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> keys;
};

struct ScriptRoot {
    HKEY root;
    std::vector<ScriptKey> keys;
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

class Parser {
public:
    Parser(const WString& text, const std::map<WString, WString>& replacements)
        : text_(text), replacements_(replacements) {}

    bool Parse(std::vector<ScriptRoot>* roots) {
        for (;;) {
            WString word;
            bool quoted = false;
            // Next returns false both at the end of the text and on an error, so the recorded
            // error tells the two apart.
            if (!Next(&word, &quoted)) return error_.empty();
            if (quoted) return Fail("a root key must be HKCR, HKCU or HKLM");
            ScriptRoot root{RootOf(word), {}};
            if (root.root == nullptr) return Fail("unknown root key " + WideToUtf8(word));
            if (!Expect(u"{") || !ParseKeys(&root.keys)) return false;
            roots->push_back(std::move(root));
        }
    }
    const std::string& Error() const { return error_; }

private:
    static HKEY RootOf(const WString& w) {
        if (EqualsNoCase(w, u"HKCR") || EqualsNoCase(w, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
        if (EqualsNoCase(w, u"HKCU") || EqualsNoCase(w, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
        if (EqualsNoCase(w, u"HKLM") || EqualsNoCase(w, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
        return nullptr;
    }

    // Keeps the first reason only: the inner failure is the precise one, and callers that add
    // their own message on the way out do not replace it. The result is false so that a caller can
    // return it directly.
    bool Fail(const std::string& why) {
        if (error_.empty()) error_ = why + " (at character " + std::to_string(pos_) + ")";
        return false;
    }

    // The next token: a quoted text (replacements applied), one of { } =, or a word.
    bool Next(WString* token, bool* quoted) {
        token->clear();
        *quoted = false;
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return false;
        const char16_t c = text_[pos_];
        // A brace that opens a class id is left to the word branch at the end instead of opening a
        // block.
        if (c == u'{' && !LooksLikeGuid()) {
            token->assign(1, u'{');
            ++pos_;
            return true;
        }
        if (c == u'}' || c == u'=') {
            *token = WString(1, c);
            ++pos_;
            return true;
        }
        if (c == u'\'') {
            *quoted = true;
            ++pos_;
            WString raw;
            for (;;) {
                if (pos_ >= text_.size()) return Fail("a quoted text is not closed");
                if (text_[pos_] == u'\'') {
                    // A doubled quote is one literal quote and the text goes on: 'it''s' gives
                    // it's.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
                        raw.push_back(u'\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                raw.push_back(text_[pos_++]);
            }
            return Replace(raw, token);
        }
        // A bare word ends at a blank, an equals sign, a quote or a brace. An opening brace is
        // taken only as the first character, and a closing one only while it ends that class id,
        // so in {GUID}} the last brace is left to close the block.
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != u'=' && text_[pos_] != u'\'' &&
               (text_[pos_] != u'{' || token->empty()) && (text_[pos_] != u'}' || IsInsideGuid(*token))) {
            token->push_back(text_[pos_++]);
        }
        // The copy is needed because Replace clears its output before it reads its input.
        return Replace(WString(*token), token);
    }

    // A key named by a class id, "{XXXXXXXX-...}", is a word, not a block.
    bool LooksLikeGuid() const {
        size_t end = text_.find(u'}', pos_);
        // A class id has 38 characters with its braces, so the closing one sits 37 after the
        // opening one. A blank or another opening brace in between means a block.
        return end != WString::npos && end - pos_ == 37 && text_.find_first_of(u" \t\r\n{", pos_ + 1) > end;
    }
    static bool IsInsideGuid(const WString& word) {
        return !word.empty() && word[0] == u'{' && word.find(u'}') == WString::npos;
    }

    // Makes a single pass, so a % inside a substituted value is copied as it is. With MODULE given
    // as /a/b.so, "%MODULE%,1" gives "/a/b.so,1", and "100%%" gives "100%".
    bool Replace(const WString& raw, WString* out) {
        out->clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out->push_back(raw[i]);
                continue;
            }
            size_t end = raw.find(u'%', i + 1);
            if (end == WString::npos) return Fail("a % without its closing %");
            WString name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out->push_back(u'%');
            } else {
                auto it = replacements_.find(name);
                if (it == replacements_.end()) return Fail("no value for %" + WideToUtf8(name) + "%");
                *out += it->second;
            }
            i = end;
        }
        return true;
    }

    bool Expect(const char16_t* what) {
        WString t;
        bool quoted = false;
        if (!Next(&t, &quoted) || quoted || t != what) return Fail("expected " + WideToUtf8(what));
        return true;
    }

    bool ParseValue(ScriptValue* value) {
        WString type, text;
        bool quoted = false;
        if (!Next(&type, &quoted) || quoted) return Fail("expected a value type");
        if (!Next(&text, &quoted) || !quoted) return Fail("expected a quoted value");
        // Type letters match in lower case only, unlike root names and key flags, which match in
        // any case.
        if (type == u"s" || type == u"e") {
            value->type = type == u"s" ? REG_SZ : REG_EXPAND_SZ;
            for (char16_t c : text) {
                value->data.push_back(static_cast<BYTE>(c & 0xFF));
                value->data.push_back(static_cast<BYTE>(c >> 8));
            }
            value->data.push_back(0);
            value->data.push_back(0);
            return true;
        }
        if (type == u"d") {
            std::string n = WideToUtf8(text);
            char* end = nullptr;
            unsigned long long v = std::strtoull(n.c_str(), &end, 0);
            // Characters left over fail the value, and so does a number above 32 bits. An empty
            // text needs its own check, as strtoull would return 0 with nothing left over.
            if (n.empty() || *end != 0 || v > 0xFFFFFFFFull) return Fail("not a number: " + n);
            value->type = REG_DWORD;
            // Low byte first: 0x102 is stored as 02 01 00 00.
            for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<BYTE>(v >> (8 * i)));
            return true;
        }
        if (type == u"b") {
            if (text.size() % 2) return Fail("odd count of hex digits");
            value->type = REG_BINARY;
            for (size_t i = 0; i < text.size(); i += 2) {
                auto hex = [](char16_t c) -> int {
                    if (c >= u'0' && c <= u'9') return c - u'0';
                    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
                    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
                    return -1;
                };
                int h = hex(text[i]), l = hex(text[i + 1]);
                if (h < 0 || l < 0) return Fail("not a hex digit");
                value->data.push_back(static_cast<BYTE>(h * 16 + l));
            }
            return true;
        }
        return Fail("unknown value type " + WideToUtf8(type));
    }

    // Keys up to the closing brace of the block.
    bool ParseKeys(std::vector<ScriptKey>* keys) {
        WString t;
        bool quoted = false;
        // Bounds the recursion, which follows the nesting of the script: the 33rd open level
        // fails. The count drops only when a block closes normally, as an error ends the whole
        // parse.
        if (++depth_ > 32) return Fail("keys nested too deep");
        for (;;) {
            if (!Next(&t, &quoted)) return Fail("a block is not closed");
            if (!quoted && t == u"}") break;
            if (!quoted && t == u"{") return Fail("a block without a key");
            // A bare val starts a named value, so a key of that name has to be quoted.
            if (!quoted && EqualsNoCase(t, u"val")) {
                // A root block has no owner key, so a value directly under HKCR, HKCU or HKLM is
                // refused.
                if (!inKey_ || owner_ == nullptr) return Fail("a value outside a key");
                ScriptValue value;
                // An empty quoted name is accepted and means the key's default value.
                if (!Next(&value.name, &quoted)) return Fail("expected a value name");
                if (!Expect(u"=") || !ParseValue(&value)) return false;
                owner_->values.push_back(std::move(value));
                continue;
            }
            ScriptKey key;
            if (!quoted && (EqualsNoCase(t, u"NoRemove") || EqualsNoCase(t, u"ForceRemove") ||
                            EqualsNoCase(t, u"Delete"))) {
                key.flag = EqualsNoCase(t, u"NoRemove")      ? KeyFlag::kNoRemove
                           : EqualsNoCase(t, u"ForceRemove") ? KeyFlag::kForceRemove
                                                             : KeyFlag::kDelete;
                if (!Next(&t, &quoted)) return Fail("expected a key name");
            }
            if (t.empty() || (!quoted && (t == u"=" || t == u"}"))) return Fail("expected a key name");
            key.name = t;
            // What follows: "=" and a default value, a block, or the next key.
            size_t mark = pos_;
            WString after;
            bool afterQuoted = false;
            bool more = Next(&after, &afterQuoted);
            if (more && !afterQuoted && after == u"=") {
                ScriptValue value;
                if (!ParseValue(&value)) return false;
                key.values.push_back(std::move(value));
                // Moved past the default value, so that going back does not read it a second time.
                mark = pos_;
                more = Next(&after, &afterQuoted);
            }
            if (more && !afterQuoted && after == u"{") {
                // While the nested block is read, its values go to this key through owner_, which
                // points at the local variable. The key is therefore moved into the list only
                // after its block is closed and owner_ is set back.
                ScriptKey* outer = owner_;
                bool outerIn = inKey_;
                owner_ = &key;
                inKey_ = true;
                if (!ParseKeys(&key.keys)) return false;
                owner_ = outer;
                inKey_ = outerIn;
            } else {
                pos_ = mark;
            }
            keys->push_back(std::move(key));
        }
        --depth_;
        return true;
    }

    const WString& text_;
    const std::map<WString, WString>& replacements_;
    size_t pos_ = 0;
    int depth_ = 0;
    ScriptKey* owner_ = nullptr;
    bool inKey_ = false;
    std::string error_;
};

HRESULT FromWin32(LONG e) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
}

// Writes one key with its values, then its subkeys under the open handle, and stops at the first
// error. What was written before the error stays.
HRESULT RegisterKey(HKEY parent, const ScriptKey& key) {
    if (key.flag == KeyFlag::kDelete) {
        LONG e = RegDeleteTreeW(parent, key.name.c_str());
        // A key that was not there counts as deleted. Values and subkeys the script gives for it
        // are ignored.
        return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(e);
    }
    if (key.flag == KeyFlag::kForceRemove) {
        LONG e = RegDeleteTreeW(parent, key.name.c_str());
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return FromWin32(e);
    }
    HKEY k = nullptr;
    LONG e = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (e != ERROR_SUCCESS) return FromWin32(e);
    HRESULT hr = S_OK;
    for (const ScriptValue& v : key.values) {
        e = RegSetValueExW(k, v.name.empty() ? nullptr : v.name.c_str(), 0, v.type, v.data.data(),
                           static_cast<DWORD>(v.data.size()));
        if (e != ERROR_SUCCESS) {
            hr = FromWin32(e);
            break;
        }
    }
    // The loop condition, and not a return, stops on an error, so that the handle is still closed
    // below.
    for (size_t i = 0; SUCCEEDED(hr) && i < key.keys.size(); ++i) hr = RegisterKey(k, key.keys[i]);
    RegCloseKey(k);
    return hr;
}

// Removal never fails the run: what is already gone is fine, what cannot go stays.
void UnregisterKey(HKEY parent, const ScriptKey& key) {
    if (key.flag == KeyFlag::kDelete) return;
    if (key.flag == KeyFlag::kForceRemove) {
        RegDeleteTreeW(parent, key.name.c_str());
        return;
    }
    HKEY k = nullptr;
    if (RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    // Subkeys go first, because this key is deleted only when it has none left.
    for (const ScriptKey& sub : key.keys) UnregisterKey(k, sub);
    for (const ScriptValue& v : key.values)
        if (!v.name.empty()) RegDeleteValueW(k, v.name.c_str());
    // Counted after the removals above, so that entries the script named and removed no longer
    // keep the key.
    DWORD subKeys = 0, values = 0;
    const bool empty = RegQueryInfoKeyW(k, &subKeys, &values) == ERROR_SUCCESS && subKeys == 0;
    RegCloseKey(k);
    // The key's default value is the script's own; other values belong to someone else.
    if (key.flag == KeyFlag::kNone && empty) {
        bool onlyDefault = values == 0;
        // One remaining value may be the default or a foreign one; the query with a null name
        // succeeds only for the default. A key left with just its default text is deleted, while
        // one with a single foreign named value stays.
        if (values == 1) {
            HKEY again = nullptr;
            if (RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_QUERY_VALUE, &again) == ERROR_SUCCESS) {
                onlyDefault =
                    RegQueryValueExW(again, nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
                RegCloseKey(again);
            }
        }
        if (onlyDefault) RegDeleteKeyW(parent, key.name.c_str());
    }
}

}  // namespace

HRESULT Registrar::Run(const WString& script, bool registering) {
    error_.clear();
    std::vector<ScriptRoot> roots;
    Parser parser(script, replacements_);
    if (!parser.Parse(&roots)) {
        error_ = "registration script: " + parser.Error();
        return DISP_E_EXCEPTION;
    }
    for (const ScriptRoot& root : roots) {
        for (const ScriptKey& key : root.keys) {
            if (!registering) {
                // UnregisterKey reports nothing, so a script that parses unregisters with S_OK.
                UnregisterKey(root.root, key);
                continue;
            }
            const HRESULT hr = RegisterKey(root.root, key);
            if (FAILED(hr)) {
                // Names the top key of the entry, even when the write that failed was deeper below
                // it.
                error_ = "registration script: cannot write " + WideToUtf8(key.name);
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT Registrar::Register(const WString& script) {
    return Run(script, true);
}
HRESULT Registrar::Unregister(const WString& script) {
    return Run(script, false);
}
