/*
 * Reads JSON values leniently: a value that is missing or of an unsuitable type becomes 0, false
 * or empty text instead of an error. JsonMember returns a shared null value for what it cannot
 * find, and the typed readers turn that null into their default, so the member helpers need no
 * checks of their own. ReadNoticeRecord and ReadPermissionEntries build their records on these
 * helpers.
 */
#include "protocol/reply/json_reader.h"

#include <algorithm>
#include <limits>

#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t TruncateDouble(double d) {
    // Outside the range of a 64-bit integer the conversion is undefined: saturate.
    if (!(d == d)) return 0;
    // As a double the literal rounds to 2^63, the first value that no longer fits, so the test
    // must be >=; with > that value would reach the undefined cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

std::string StringOf(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    // Built from both ends, not as a C string, so a zero byte inside the text is kept.
    if (!value.getString(&begin, &end) || !begin) return {};
    return std::string(begin, end);
}

}  // namespace

// Takes signed integers and strings; unsigned and real values give 0 here, whereas JsonInt64
// converts them.
int32_t JsonInt(const Json::Value& value) {
    switch (value.type()) {
        case Json::intValue:
            return Clamp32(value.asInt64());
        case Json::stringValue:
            return Clamp32(AToI64(StringOf(value)));
        default:
            return 0;
    }
}

int64_t JsonInt64(const Json::Value& value) {
    switch (value.type()) {
        case Json::stringValue:
            return AToI64(StringOf(value));
        case Json::intValue:
            return value.asInt64();
        case Json::uintValue:
        case Json::realValue:
            // Goes through a double, so 2.9 gives 2 and 18446744073709551615 gives the largest
            // int64_t.
            return TruncateDouble(value.asDouble());
        default:
            return 0;
    }
}

bool JsonBool(const Json::Value& value) {
    switch (value.type()) {
        case Json::booleanValue:
            return value.asBool();
        case Json::intValue:
            return value.asInt64() != 0;
        case Json::stringValue:
            // An exact match: the strings "TRUE" and "1" are false, while the integer 1 is true.
            return StringOf(value) == "true";
        default:
            return false;
    }
}

WString JsonText(const Json::Value& value) {
    switch (value.type()) {
        case Json::stringValue:
            return Utf8ToCString(StringOf(value));
        case Json::intValue:
            // 7 becomes "7". A number beyond 32 bits is clamped first, because %d takes an int.
            return FormatW(u"%d", Clamp32(value.asInt64()));
        default:
            return {};
    }
}

const Json::Value& JsonMember(const Json::Value& value, const char* name) {
    // Static because a reference to it is returned and must outlive the call. A member that is
    // found is a reference into value, so it lasts no longer than value does.
    static const Json::Value null;
    if (!value.isObject() || !name) return null;
    const Json::Value* member = value.find(name, name + std::char_traits<char>::length(name));
    return member ? *member : null;
}

int32_t JsonIntMember(const Json::Value& value, const char* name) {
    return JsonInt(JsonMember(value, name));
}
bool JsonBoolMember(const Json::Value& value, const char* name) {
    return JsonBool(JsonMember(value, name));
}
WString JsonTextMember(const Json::Value& value, const char* name) {
    return JsonText(JsonMember(value, name));
}
int64_t JsonInt64Member(const Json::Value& value, const char* name) {
    return JsonInt64(JsonMember(value, name));
}

std::string Int64ToText(int64_t value) {
    return FormatA("%I64d", value);
}

WString Utf8ZToCStringW(const char* utf8) {
    // A string_view cannot be built from a null pointer.
    if (!utf8) return {};
    return Utf8ToCString(std::string_view(utf8));
}

// Plain fields missing from object are overwritten with 0 or empty text. multipUrl is added to,
// not cleared, so entries already in notice stay unless the same scale is read again.
void ReadNoticeRecord(NoticeRecord& notice, const Json::Value& object) {
    notice.id = JsonIntMember(object, "id");
    notice.title = JsonTextMember(object, "title");
    notice.content = JsonTextMember(object, "content");
    notice.buttonName = JsonTextMember(object, "button_name");
    notice.buttonColor = JsonTextMember(object, "button_color");
    notice.jumpType = JsonIntMember(object, "jump_type");
    notice.windowType = JsonIntMember(object, "window_type");
    notice.windowSize = JsonIntMember(object, "window_size");
    notice.devType = JsonTextMember(object, "dev_type");
    notice.jumpUrl = JsonTextMember(object, "jump_url");
    const Json::Value& urls = JsonMember(object, "multip_url");
    if (!urls.isObject()) return;
    for (const char* scale : {"1", "1.5", "2", "2.5", "3"}) {
        // The isMember test keeps an absent scale from getting an empty entry; keys outside this
        // list are ignored.
        if (urls.isMember(scale)) notice.multipUrl[AsciiToWide(scale)] = JsonTextMember(urls, scale);
    }
}

// Walks the members of an object, not an array, and ignores their keys. Entries are appended to
// out, and those read before an exception remain there although false is returned. A member that
// is not an object still yields an entry, with empty id and name.
bool ReadPermissionEntries(const Json::Value& object, const char* name, int32_t department,
                           std::vector<PermissionEntry>& out) {
    const Json::Value& list = JsonMember(object, name);
    if (!list.isObject()) return false;
    // Follows the loop so that the handler can log the element that failed; it starts at the list
    // itself in case the failure comes before the first element.
    const Json::Value* current = &list;
    try {
        for (auto it = list.begin(); it != list.end(); ++it) {
            current = &*it;
            PermissionEntry entry;
            // Any nonzero department selects "did" and "dname"; 0 selects "zid" and "name".
            entry.id = JsonTextMember(*it, department ? "did" : "zid");
            entry.name = JsonTextMember(*it, department ? "dname" : "name");
            entry.department = department;
            out.push_back(std::move(entry));
        }
    } catch (const std::exception&) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        std::string text;
        // Writing the value out may throw as well; the log line then goes out with empty text and
        // the caller still gets false.
        try {
            text = Json::writeString(writer, *current);
        } catch (const std::exception&) {
        }
        EngineLog().Log(LOG_ALWAYS, u"[Permission] parse fill error, %s %s\r\n", Utf8ToWide(text),
                        Utf8ToWide(name));
        return false;
    }
    return true;
}
