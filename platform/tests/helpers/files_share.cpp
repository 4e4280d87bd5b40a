// Opens a file through the file layer and holds it until its standard input closes.
// Usage: platform_helper_files_share <path> <access hex> <share hex> [<disposition>]
// Prints "ok" or "err <code>" on one line as soon as the open has been tried.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s path access share [disposition]\n", argv[0]);
        return 2;
    }
    const WString path = Utf8ToWide(argv[1]);
    const DWORD access = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 16));
    const DWORD share = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
    const DWORD disposition =
        argc > 4 ? static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)) : OPEN_EXISTING;
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("err %u\n", GetLastError());
    } else {
        std::printf("ok\n");
    }
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
}
