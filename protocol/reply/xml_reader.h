// Readers of XML reply elements. A missing child element never fails: the caller's
// default comes back.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

class IHttpTask;

using XmlElement = rapidxml::xml_node<char>;

// The first child element of that exact (case-sensitive) name, or null.
const XmlElement* XmlChild(const XmlElement* element, std::string_view name);

// Decimal value of the child's text (leading blanks, sign and digits; the rest ignored);
// the default when the child is missing or has no text.
int32_t XmlGetInt(const XmlElement* element, std::string_view name, int32_t def);
int64_t XmlGetInt64(const XmlElement* element, std::string_view name, int64_t def);
// The child's text read as UTF-8 (empty when it is not UTF-8); the default when missing.
WString XmlGetText(const XmlElement* element, std::string_view name, const WString& def = {});
// The child's bytes unchanged; the default when missing.
std::string XmlGetTextA(const XmlElement* element, std::string_view name, const std::string& def = {});

// For an error status: the "errno" header (decimal, 0 ignored) replaces errNo and the
// "errmsg" header (UTF-8 when the Content-Type names "utf-8", else the ANSI code page)
// replaces message. Absent headers leave both as they were; no task does nothing.
void ReadReplyHeaders(IHttpTask* task, int32_t& errNo, WString& message);

// Appends an entry of the given kind for every child of that tag (eid, name, is_vip).
void ReadEnterpriseEntries(const XmlElement* element, std::string_view tag, EnterpriseList& list,
                           int32_t kind);
