/*
 * Turns parsed XML replies and error headers into typed values. The single-value getters find
 * their child through XmlChild, then convert its text or fall back to the caller's default.
 * ReadReplyHeaders takes its data from the network task instead. ReadEnterpriseEntries walks the
 * siblings itself, because XmlChild stops at the first match, and uses the getters inside each
 * entry.
 */
#include "protocol/reply/xml_reader.h"

#include <algorithm>
#include <limits>

#include "foundation/util/convert.h"
#include "platform/text/text.h"
#include "runtime/VeskNetUL/http_interface.h"

namespace {

// The length is passed along because rapidxml values need not be zero-terminated. The view points
// into the parsed document, so the document must outlive it.
std::string_view NodeText(const XmlElement* node) {
    return std::string_view(node->value(), node->value_size());
}

// Saturates instead of cutting off high bits: 3000000000 becomes 2147483647, not a negative
// number.
int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

const XmlElement* XmlChild(const XmlElement* element, std::string_view name) {
    // Accepting null here lets every getter take the result of a failed lookup and still return
    // its default.
    if (!element) return nullptr;
    for (const XmlElement* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element &&
            std::string_view(child->name(), child->name_size()) == name)
            return child;
    }
    return nullptr;
}

int32_t XmlGetInt(const XmlElement* element, std::string_view name, int32_t def) {
    const XmlElement* child = XmlChild(element, name);
    // An element without text counts as missing for numbers; the text getters return an empty
    // string for it.
    if (!child || child->value_size() == 0) return def;
    return ClampToInt32(AToI64(NodeText(child)));
}

int64_t XmlGetInt64(const XmlElement* element, std::string_view name, int64_t def) {
    const XmlElement* child = XmlChild(element, name);
    if (!child || child->value_size() == 0) return def;
    return AToI64(NodeText(child));
}

WString XmlGetText(const XmlElement* element, std::string_view name, const WString& def) {
    const XmlElement* child = XmlChild(element, name);
    if (!child) return def;
    return Utf8ToCString(NodeText(child));
}

std::string XmlGetTextA(const XmlElement* element, std::string_view name, const std::string& def) {
    const XmlElement* child = XmlChild(element, name);
    if (!child) return def;
    return std::string(NodeText(child));
}

void ReadReplyHeaders(IHttpTask* task, int32_t& errNo, WString& message) {
    if (!task) return;
    constexpr uint32_t kBufferChars = 1023;
    char16_t wide[kBufferChars] = {};
    uint32_t capacity = kBufferChars;
    if (task->GetHeaderW("errno", wide, &capacity, 0)) {
        const int64_t value = WToI64(WStringView(wide, WStrLen(wide)));
        if (value != 0) errNo = ClampToInt32(value);
    }
    char16_t type[kBufferChars] = {};
    // The capacity is passed by address, so it is set again before each call.
    capacity = kBufferChars;
    // Stays empty without the header, which selects the ANSI conversion below.
    WString contentType;
    if (task->GetHeaderW("Content-Type", type, &capacity, 0))
        contentType = ToLowerAscii(WStringView(type, WStrLen(type)));
    char text[kBufferChars] = {};
    capacity = kBufferChars;
    if (task->GetHeaderA("errmsg", text, &capacity, 0)) {
        const std::string_view bytes(text, std::char_traits<char>::length(text));
        message = contentType.find(u"utf-8") != WString::npos ? Utf8ToWide(bytes) : AnsiToWide(bytes);
    }
}

void ReadEnterpriseEntries(const XmlElement* element, std::string_view tag, EnterpriseList& list,
                           int32_t kind) {
    if (!element) return;
    for (const XmlElement* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element ||
            std::string_view(child->name(), child->name_size()) != tag)
            continue;
        EnterpriseEntry entry;
        entry.eid = XmlGetText(child, "eid");
        entry.name = XmlGetText(child, "name");
        const std::string vip = XmlGetTextA(child, "is_vip");
        // Normalized to 0 or 1: "2" gives 1, while "0", "-1" or a missing element gives 0.
        entry.isVip = !vip.empty() && AToI64(vip) > 0 ? 1 : 0;
        entry.kind = kind;
        list.Append(entry);
    }
}
