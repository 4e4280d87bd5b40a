// Fuzzes the ini reader and writer with broken files: any bytes (UTF-16LE with its mark, UTF-8,
// code page text, cut lines, NUL bytes) are written as the file, then every section and key
// is read, and one value is written back and read again. Nothing may crash, read out of
// bounds or leak, and the value written must read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace {

// One scratch file per fuzzing process.
const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk_ini_fuzz_" + std::to_string(getpid()) +
               ".ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    const WString file = Utf8ToWide(path);
    for (const WString& section : IniReadSectionNames(file)) {
        for (const WString& key : IniReadKeys(file, section)) (void)IniReadString(file, section, key);
        (void)IniReadSectionLines(file, section);
    }
    if (IniWriteString(file, u"fuzz", u"key", u"value") && IniReadString(file, u"fuzz", u"key") != u"value")
        std::abort();
    std::remove(path.c_str());
    return 0;
}
