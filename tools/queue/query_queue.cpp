// The queue exchange. The box answers the queue request with its print state
// and the first packet of the job list, and each page request with the next
// packet, until a packet whose job flag is 0 ends the list.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ipx/ipx.h"
#include "qnq.h"

uint16_t port_select;

namespace {

using zezur::JOB_STRUCT;
constexpr int kJobsAt = offsetof(zezur::QUEUE_STRUCT, jobs);
constexpr int kEntrySize = sizeof(JOB_STRUCT);
constexpr int kOwnerAt = offsetof(JOB_STRUCT, owner);
constexpr int kOwnerSize = sizeof(JOB_STRUCT::owner);
constexpr int kSizeAt = offsetof(JOB_STRUCT, size);
constexpr uint8_t kNoForcedPort = zezur::VSP_NO_FORCED_PORT;

// Waits for the next packet of the reply and takes it into rbuffer, zero-
// filled beyond its data. Its data length, or -1 when none came in time, or
// the one that came was broken or shorter than least bytes: a packet the
// driver could not deliver whole carries no state and no jobs to believe.
int next_packet(int least) {
    if (ipx_wait(REPLY_LIMIT) != 0) return -1;
    std::memset(rbuffer, 0, sizeof rbuffer);
    int n = IPXReceive(rbuffer, IPX_BUFSIZE, &tmpaddress);
    return n < least ? -1 : n;
}

}  // namespace

int print_jobs(int n, const uint8_t* packet, int rank) {
    const uint8_t* entry = packet + kJobsAt;
    for (int left = n - kJobsAt; left >= kEntrySize; left -= kEntrySize, entry += kEntrySize, ++rank) {
        if ((entry[0] & 1) != port_select) continue;
        char owner[kOwnerSize + 1];
        field_text(owner, reinterpret_cast<const char*>(entry + kOwnerAt), kOwnerSize);
        // The size comes low byte first; a job of 2 GiB or more is still a
        // size, not a negative number.
        const uint8_t* s = entry + kSizeAt;
        uint32_t size = s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<uint32_t>(s[3]) << 24);
        if (rank == 0)
            std::printf("active ");
        else
            std::printf("%3d    ", rank);
        std::printf("%-8s ", owner);
        std::printf("%" PRIu32 " bytes", size);
        std::printf("\n");
    }
    return rank;
}

int query_queue(const IPXAddress* address) {
    ipx_request(sbuffer, VSP_QUEUE);
    put_be16(sbuffer + 3, port_select == 0 ? 0 : 1);
    ipx_send_request(sbuffer, 5, address);

    int n = next_packet(2);
    if (n < 0) return -2;

    bool forced = rbuffer[1] != kNoForcedPort && (rbuffer[1] & 1) == port_select;
    if (rbuffer[0] != 0 || forced)
        std::printf("%s is Printing.\n", BOX_KIND);
    else
        std::printf("%s is idle.\n", BOX_KIND);
    if (forced) {
        std::printf("Spool Buffer FULL. Printing is enforced.\n");
        return -1;
    }
    if (rbuffer[0] == 0) return -1;

    std::printf("Rank   Owner    Total Size\n");
    int rank = 0;
    do {
        // The page request still lies in sbuffer: its first byte, AB.
        ipx_send_next(sbuffer, 1, address);
        rank = print_jobs(n, rbuffer, rank);
        n = next_packet(1);
        if (n < 0) return -2;
    } while (rbuffer[0] != 0);
    return 0;
}
