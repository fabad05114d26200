// The queue exchange. The box answers the queue request with its print state
// and the first packet of the job list, and each page request with the next
// packet, until a packet whose job flag is 0 ends the list.
#include <climits>
#include <cstddef>
#include <cstring>
#include <span>

#include "ipx/ipx.h"
#include "ipx/print.h"
#include "qnq.h"
#include "zezur/records.h"

uint16_t port_select;

namespace {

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

// The rank stops at INT_MAX rather than wrap; the engine ends a job list
// long before, at its most pages.
int print_jobs(int n, const uint8_t* packet, int rank) {
    std::span<const uint8_t> data(packet, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t jobs = zezur::job_count(data.size());
    for (std::size_t i = 0; i < jobs; ++i, rank = rank < INT_MAX ? rank + 1 : rank) {
        zezur::Job job = zezur::read_job(data, i);
        if (job.port != port_select) continue;
        char owner[sizeof job.owner];
        field_text(owner, job.owner, static_cast<int>(sizeof job.owner) - 1);
        if (rank == 0) {
            print_text("active ");
        } else {
            print_unsigned(static_cast<uint32_t>(rank), 3);
            print_text("    ");
        }
        print_left(owner, 8);
        print_text(" ");
        // A job of 2 GiB or more is still a size, not a negative number.
        print_unsigned(job.size);
        print_text(" bytes\n");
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
        print_text({BOX_KIND, " is Printing.\n"});
    else
        print_text({BOX_KIND, " is idle.\n"});
    if (forced) {
        print_text("Spool Buffer FULL. Printing is enforced.\n");
        return -1;
    }
    if (rbuffer[0] == 0) return -1;

    print_text("Rank   Owner    Total Size\n");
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
