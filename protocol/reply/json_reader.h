// Tolerant readers of jsoncpp values: a missing member or a member of an unexpected type
// gives a fixed default, never an exception. Member access never adds members.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

// A signed integer as it is (clamped to 32 bits); a string by its leading decimal number
// (leading blanks, sign, digits; 0 when none); everything else 0.
int32_t JsonInt(const Json::Value& value);
// A string by its leading decimal number; a signed integer as it is; an unsigned integer or
// a real through its double value, truncated; everything else 0.
int64_t JsonInt64(const Json::Value& value);
// A bool as it is; a signed integer when nonzero; a string only when exactly "true".
bool JsonBool(const Json::Value& value);
// A string from UTF-8 (empty when it is not UTF-8); a signed integer as "%d"; else empty.
WString JsonText(const Json::Value& value);

// The same readers on a member; 0, false or empty when the value is not an object.
int32_t JsonIntMember(const Json::Value& value, const char* name);
bool JsonBoolMember(const Json::Value& value, const char* name);
WString JsonTextMember(const Json::Value& value, const char* name);
int64_t JsonInt64Member(const Json::Value& value, const char* name);

// The member of an object, or null (a shared null value) when absent or not an object.
const Json::Value& JsonMember(const Json::Value& value, const char* name);

// "%I64d".
std::string Int64ToText(int64_t value);
// Zero-terminated UTF-8 to wide text; empty when it does not convert (or is null).
WString Utf8ZToCStringW(const char* utf8);

// Fills a notice from its JSON object (id, texts, kinds, and the image address per display
// scale "1", "1.5", "2", "2.5", "3" of "multip_url").
void ReadNoticeRecord(NoticeRecord& notice, const Json::Value& object);

// Appends (id, name, flag) for every member of the object member `name`: ids from "did"
// and names from "dname" for departments, "zid" and "name" for users. False when the
// member is missing or not an object.
bool ReadPermissionEntries(const Json::Value& object, const char* name, int32_t department,
                           std::vector<PermissionEntry>& out);
