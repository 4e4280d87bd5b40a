/*
 * Keeps two process-wide tables, one from names to creator functions and one of the names that may
 * hold children. The public methods reach both through Filled(), which loads the built-in rows on
 * the first call, so a caller needs no set-up step. Insertion keys on the exact bytes, while
 * lookups accept a different ASCII case.
 */
#include "ui/controls/ui_registry.h"

#include <map>
#include <set>
#include <string>

namespace {

// lstrcmpiA on the names the registry holds: ASCII letters compared without case.
bool EqualNoCase(const std::string& a, const char* b) {
    // Declared outside the loop because the final test needs the stopping point: "label" against
    // "labelline" stops at i = 5 with 'l' left in b, so they differ.
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

struct Tables {
    std::map<std::string, ControlCreator> creators;
    std::set<std::string> containers;
};

Tables& Raw() {
    static Tables tables;
    return tables;
}

// The built-in rows go in once, before the first answer.
Tables& Filled() {
    // The initialiser of a local static runs once. The lambda must use Raw(), since calling
    // Filled() here would re-enter the initialisation of this same static.
    static const bool filled = [] {
        size_t count = 0;
        const UIControlClassRow* rows = UIBuiltinControlClasses(&count);
        Tables& t = Raw();
        for (size_t i = 0; i < count; ++i) {
            // Both names get their own entry, so GetCount() counts names, not classes.
            for (const char* name : {rows[i].className, rows[i].tag}) {
                t.creators[name] = rows[i].creator;
                if (rows[i].children) t.containers.insert(name);
            }
        }
        return true;
    }();
    (void)filled;
    return Raw();
}

const std::string& KeyOf(const std::pair<const std::string, ControlCreator>& e) {
    return e.first;
}
const std::string& KeyOf(const std::string& e) {
    return e;
}

template <class Container>
auto FindNoCase(const Container& c, const char* name) {
    // An exact match wins even when another spelling sorts earlier.
    auto it = c.find(name);
    if (it != c.end()) return it;
    for (it = c.begin(); it != c.end(); ++it)
        if (EqualNoCase(KeyOf(*it), name)) return it;
    return c.end();
}

}  // namespace

// A null name is ignored. A null creator is stored: the name then counts as registered, but
// creates nothing.
void UIControlRegistry::Register(const char* name, ControlCreator creator) {
    if (name) Filled().creators[name] = creator;
}

void UIControlRegistry::AddContainerClass(const char* name) {
    if (name) Filled().containers.insert(name);
}

bool UIControlRegistry::IsRegistered(const char* name) {
    if (!name) return false;
    const auto& c = Filled().creators;
    return FindNoCase(c, name) != c.end();
}

bool UIControlRegistry::IsContainerClass(const char* name) {
    if (!name) return false;
    const auto& c = Filled().containers;
    return FindNoCase(c, name) != c.end();
}

CUIControl* UIControlRegistry::CreateByName(const char* name) {
    if (!name) return nullptr;
    for (const auto& [key, creator] : Filled().creators)
        if (EqualNoCase(key, name)) return creator ? creator() : nullptr;
    return nullptr;
}

size_t UIControlRegistry::GetCount() {
    return Filled().creators.size();
}
size_t UIControlRegistry::GetContainerCount() {
    return Filled().containers.size();
}
