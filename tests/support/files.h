// File and text helpers of the tests: whole files as bytes, and UTF-16LE text as the logs
// and list files store it.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/text.h"

// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes the bytes over the file, making its missing folders on the way (a write that
// cannot be made leaves everything as it was).
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The text as UTF-16LE bytes, with the FF FE mark in front when asked.
std::string Utf16LeBytes(WStringView text, bool bom = false);
// UTF-16LE bytes as text, every unit kept (a mark too); an odd last byte is ignored.
WString Utf16LeText(std::string_view bytes);
// A UTF-16LE file (a log, a list file) as text after its FF FE mark, and as UTF-8.
WString ReadUtf16LeFile(const std::string& path);
std::string ReadUtf16LeFileUtf8(const std::string& path);
