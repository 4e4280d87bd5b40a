/*
 * Converts between files, raw bytes and UTF-16LE text; the readers chain from file bytes through
 * mark removal and decoding to UTF-8, and units are split and joined by shifts, so host byte order
 * does not matter.
 */
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A failure here is not reported through ec; the stream below then fails to open and writes
    // nothing.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Utf16LeBytes(WStringView text, bool bom) {
    std::string out;
    if (bom) out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

WString Utf16LeText(std::string_view bytes) {
    WString text;
    // Five bytes give two units. The uint8_t casts stop sign extension: E9 00 must give 0x00E9,
    // not 0xFFE9.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return text;
}

WString ReadUtf16LeFile(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    std::string_view text = bytes;
    if (text.starts_with("\xFF\xFE")) text.remove_prefix(2);
    return Utf16LeText(text);
}

std::string ReadUtf16LeFileUtf8(const std::string& path) {
    return WideToUtf8(ReadUtf16LeFile(path));
}
