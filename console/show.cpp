// The show command: reads the box's network record (0x30) or print-server
// record (0x39) anew for every command and prints one item of it, or both
// records as a labelled list.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console.h"
#include "ipx/access.h"
#include "zezur/names.h"

// The numbering is the item code of each parameter; the entries without a
// display function only keep it.
constexpr VarEntry var_table[VAR_COUNT] = {
    {"       ", nullptr},
    {"        ", nullptr},
    {"         ", nullptr},
    {"MACHINE_NAME", show_network},
    {"NW_SEARCH_MODE", show_network},
    {"NW_PACKET", show_network},
    {"          ", nullptr},
    {"           ", nullptr},
    {".......", nullptr},
    {".......", nullptr},
    {"            ", nullptr},
    {"       ", nullptr},
    {"NW_MODE", show_network},
    {"NW_MODE_CHANGE", show_network},
    {"LOGIN_FSERVER0", show_pserver},
    {"LOGIN_FSERVER1", show_pserver},
    {"LOGIN_FSERVER2", show_pserver},
    {"LOGIN_FSERVER3", show_pserver},
    {"LOGIN_FSERVER4", show_pserver},
    {"LOGIN_FSERVER5", show_pserver},
    {"LOGIN_FSERVER6", show_pserver},
    {"LOGIN_FSERVER7", show_pserver},
    {"        ", nullptr},
    {"         ", nullptr},
    {"POLLTIME", show_pserver},
    {"NW_JOB_WAIT", show_network},
    {"NW_TIMEOUT", show_network},
    {"", nullptr},
    {"PORTNAME", show_pserver},
    {"          ", nullptr},
};

namespace {

// The item code of the row named name: its index in var_table. The rows
// without a display function are named with blanks and dots, never alike.
constexpr int row(std::string_view name) {
    for (int i = 0; i < VAR_COUNT; ++i)
        if (name == var_table[i].var) return i;
    return -1;
}

constexpr int MACHINE_NAME = row("MACHINE_NAME");
constexpr int NW_SEARCH_MODE = row("NW_SEARCH_MODE");
constexpr int NW_PACKET = row("NW_PACKET");
constexpr int NW_MODE = row("NW_MODE");
constexpr int NW_MODE_CHANGE = row("NW_MODE_CHANGE");
constexpr int LOGIN_FSERVER0 = row("LOGIN_FSERVER0");
constexpr int POLLTIME = row("POLLTIME");
constexpr int NW_JOB_WAIT = row("NW_JOB_WAIT");
constexpr int NW_TIMEOUT = row("NW_TIMEOUT");
constexpr int PORTNAME = row("PORTNAME");
static_assert(MACHINE_NAME == 3 && LOGIN_FSERVER0 == 14 && PORTNAME == 28,
              "the item codes the box's parameters have always had");
static_assert(row("LOGIN_FSERVER7") == LOGIN_FSERVER0 + 7);

// In the full listing an item is its label and its value; asked for alone,
// only its value.
bool wanted(int var_num, int code, const char* label) {
    if (var_num == ITEM_ALL) {
        std::fputs(label, stdout);
        return true;
    }
    return var_num == code;
}

void put_name(const char* field) {
    char text[NAME_SIZE + 1];
    field_text(text, field, NAME_SIZE);
    std::printf("%s\n", text);
}

// A mode of no name shows as an empty line.
const char* mode_shown(uint8_t nw_mode) {
    const char* name = zezur::mode_name(nw_mode);
    return name ? name : "";
}

}  // namespace

int16_t show_main(int, char argv[][TOKEN_SIZE]) {
    char command[LINE_SIZE];
    capitalize(command, argv[1]);

    if (std::strcmp(command, "ALL") == 0 || std::strcmp(command, "NETWORK") == 0) {
        // The second record is read even when the first could not be.
        show_network(ITEM_ALL);
        show_pserver(ITEM_ALL);
        return 0;
    }
    for (int i = 0; i < VAR_COUNT; ++i) {
        // "......." names two fillers, which have nothing to show.
        if (var_table[i].func != nullptr && std::strcmp(var_table[i].var, command) == 0) {
            var_table[i].func(i);
            return 0;
        }
    }
    std::fputs("Invalid show parameter\n", stderr);
    return 0;
}

int16_t ipx_send_receive_show(uint16_t dlength) {
    send_request(dlength);
    if (ipx_wait(REPLY_LIMIT) != 0) {
        std::fprintf(stderr, "No response from %s\n", BOX_KIND);
        return -1;
    }
    IPXAddress sender;
    return IPXReceive(rbuffer, IPX_BUFSIZE, &sender);
}

// A record longer than one packet comes in pieces, joined here in the order
// they arrive; each piece has its own wait.
int16_t ipx_send_receive_show2(uint16_t dlength, uint16_t recv_len) {
    send_request(dlength);
    int count = 0;
    while (count < recv_len) {
        if (ipx_wait(REPLY_LIMIT) != 0) {
            std::fprintf(stderr, "No response from %s\n", BOX_KIND);
            return static_cast<int16_t>(count);
        }
        IPXAddress sender;
        int16_t got = IPXReceive(rbuffer + count, static_cast<uint16_t>(IPX_BUFSIZE - count),
                                 &sender);
        if (got > 0) count += got;
    }
    return static_cast<int16_t>(count);
}

int16_t show_network(int var_num) {
    sbuffer[2] = VSP_GET_NETWORK;
    int16_t got = ipx_send_receive_show(3);
    if (got < static_cast<int16_t>(sizeof(NETWORK_STRUCT))) {
        std::printf("NETWORK_STRUCT:%d recive_len:%d\n", static_cast<int>(sizeof(NETWORK_STRUCT)),
                    got);
        return -1;
    }
    NETWORK_STRUCT net;
    std::memcpy(&net, rbuffer, sizeof net);

    if (wanted(var_num, MACHINE_NAME, "machine_name      :")) put_name(net.mname);
    if (wanted(var_num, NW_SEARCH_MODE, "nw_search_mode    :"))
        std::printf("%s\n", zezur::search_name(net.esearch));
    if (wanted(var_num, NW_PACKET, "nw_packet         :"))
        std::printf("%s\n", zezur::frame_name(net.etype));
    if (wanted(var_num, NW_TIMEOUT, "nw_timeout        :"))
        std::printf("%d\n", static_cast<int16_t>(get_be16(net.timeout)));
    if (wanted(var_num, NW_MODE, "nw_mode           :"))
        std::printf("%s\n", mode_shown(net.nw_mode));
    if (wanted(var_num, NW_MODE_CHANGE, "nw_mode_change    :"))
        std::printf("%s\n", zezur::name_of(zezur::MODE_CHANGE_NAMES, net.nw_mode & zezur::NW_MODE_CHANGE_FLAG));
    // Shown on request only; the full listing has never had it.
    if (var_num == NW_JOB_WAIT)
        std::printf("%d\n", static_cast<int16_t>(get_be16(net.job_wait_time)));
    return 0;
}

int16_t show_pserver(int var_num) {
    sbuffer[2] = VSP_GET_PSERVER;
    int16_t got = ipx_send_receive_show2(3, sizeof(PSERVER_STRUCT));
    if (got < static_cast<int16_t>(sizeof(PSERVER_STRUCT))) {
        std::printf("PSEREVR_STRUCT:%d recive_len:%d\n", static_cast<int>(sizeof(PSERVER_STRUCT)),
                    got);
        return -1;
    }
    PSERVER_STRUCT ps;
    std::memcpy(&ps, rbuffer, sizeof ps);

    for (int n = 0; n < 8; ++n) {
        if (var_num == ITEM_ALL) std::printf("login_fserver%d    :", n);
        if (var_num == ITEM_ALL || var_num == LOGIN_FSERVER0 + n) put_name(ps.fserverp[n]);
    }
    if (wanted(var_num, POLLTIME, "polltime          :"))
        std::printf("%u\n", static_cast<unsigned>(get_be16(ps.polltime)));
    if (wanted(var_num, PORTNAME, "portname          :")) put_name(ps.portname);
    return 0;
}
