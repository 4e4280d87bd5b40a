// Prints the text metrics line of gdi_metrics_line.h, for the text test to compare with its own.
#include <cstdio>

#include "platform/tests/ui/gdi_metrics_line.h"

int main() {
    std::printf("%s\n", gdi_test::MetricsLine().c_str());
    std::fflush(stdout);  // before anything at exit could end the process
    return 0;
}
