// Writes keys into a settings file through the ini layer, for tests with several processes.
// Usage:
//   platform_helper_ini_writer keys <file> <section> <prefix> <count>
//     writes <prefix><i>=<i> for i = 0 .. count-1, then prints "done".
//   platform_helper_ini_writer churn <file> <section> <keys> <length>
//     rewrites k0 .. k<keys-1> forever, each time with <length> copies of one letter that
//     changes from write to write; prints "ready" after the first write. Meant to be killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ini/ini.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s keys|churn file section prefix|keys count|length\n", argv[0]);
        return 2;
    }
    const WString file = Utf8ToWide(argv[2]);
    const WString section = Utf8ToWide(argv[3]);
    if (std::strcmp(argv[1], "keys") == 0) {
        const WString prefix = Utf8ToWide(argv[4]);
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            const WString n = AsciiToWide(std::to_string(i));
            if (!IniWriteString(file, section, prefix + n, n)) {
                std::printf("err %u\n", GetLastError());
                return 1;
            }
        }
        std::printf("done\n");
        return 0;
    }
    const int keys = std::atoi(argv[4]);
    const size_t length = static_cast<size_t>(std::atol(argv[5]));
    for (unsigned round = 0;; ++round) {
        const WString value(length, static_cast<char16_t>(u'A' + round % 26));
        const WString key = u"k" + AsciiToWide(std::to_string(round % static_cast<unsigned>(keys)));
        if (!IniWriteString(file, section, key, value)) {
            std::printf("err %u\n", GetLastError());
            return 1;
        }
        if (round == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
