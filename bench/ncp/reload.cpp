// ncp_reload N: the exporter's bindery reload, N times over, in one
// process: ReloadBindery, then the scan of every box and the read of its
// address, as the exporter makes them. Prints the boxes found, the median
// seconds of one reload and the NCP requests one made (0 from a file).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nwclient/ncp_shell.h"
#include "nwclient/nwbindery.h"
#include "nwclient/nwipx.h"

namespace {

int read_boxes() {
    if (ReloadBindery() != 0) return -1;
    uint32_t id = 0xFFFFFFFF;
    char name[48];
    int boxes = 0;
    while (ScanBinderyObject("*", OT_ZEZUR_BOX, &id, name, nullptr, nullptr, nullptr, nullptr) == 0) {
        uint8_t value[128];
        if (ReadPropertyValue(name, OT_ZEZUR_BOX, "NET_ADDRESS", 1, value, nullptr, nullptr) == 0) ++boxes;
    }
    return boxes;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1;
    IPXCompleteWithinCalls();
    if (IPXInitialize() != 0) return 1;
    // The first reload attaches and logs in (or reads the file): not timed.
    if (read_boxes() < 0) return 1;
    std::vector<double> took;
    int boxes = 0;
    const uint64_t before = nwclient::shell_traffic().requests;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        boxes = read_boxes();
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (boxes < 0) return 1;
    }
    std::sort(took.begin(), took.end());
    const double requests = static_cast<double>(nwclient::shell_traffic().requests - before) / n;
    std::printf("%d %.9f %.3f\n", boxes, took[took.size() / 2], requests);
    return 0;
}
