// The set command: one setting of the box per line. The value is checked
// before anything is sent; the box's result byte decides the outcome.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "ipx/access.h"
#include "ipx/set_value.h"

namespace {

// What the setters print when the box stays silent.
constexpr const char* kNoReply = "no response from %s\n";

const SettingRule& rule_of(Setting s) { return setting_rule(s); }

// Both name requests: the name through capitalize, zero-filled to 48 bytes.
int16_t name_request(Setting setting, const char* text) {
    uint16_t length = build_set_request(sbuffer, rule_of(setting), 0, 0, text);
    // Silence returns 1 here, the same as a refusal by the box, whereas the 16-bit requests return
    // -1 for it.
    return box_exchange(length, kNoReply, 1);
}

// The 16-bit requests: the value high byte first; 5 bytes.
void word_request(Setting setting, uint16_t value) {
    build_set_request(sbuffer, rule_of(setting), 0, value, nullptr);
}

// The request must be built before the exchange, because send_request adds only the magic and
// sends whatever else sbuffer holds.
int16_t word_exchange(Setting setting, uint16_t value) {
    word_request(setting, value);
    return box_exchange(5, kNoReply, -1);
}

}  // namespace

// Completion walks this list up to the null entry, which must stay last. The case written here
// does not matter to it, since next_candidate matches in any case and follows the case of the
// typed text.
const char* const set_names[] = {
    "machine_name", "mname", "nw_search_mode", "nw_packet", "nw_timeout", "polltime",
    "nw_job_wait", "nw_mode", "nw_mode_change", "login_fserver0", "login_fserver1",
    "login_fserver2", "login_fserver3", "login_fserver4", "login_fserver5", "login_fserver6",
    "login_fserver7", "fserver0", "fserver1", "fserver2", "fserver3", "fserver4", "fserver5",
    "fserver6", "fserver7", "portname", nullptr,
};

int16_t mname_routine(const char* newmname) {
    return name_request(Setting::machine_name, newmname);
}

int16_t pname_routine(const char* portname) {
    return name_request(Setting::portname, portname);
}

// server_no is the slot that find_set_name gave for the typed name; it travels in the request
// beside the name.
int16_t fserver_routine(uint16_t server_no, const char* fname) {
    uint16_t length = build_set_request(sbuffer, rule_of(Setting::login_fserver), server_no, 0,
                                        fname);
    return box_exchange(length, kNoReply, 1);
}

// These three have always gone through ipx_send_receive, whose no-reply
// line has a capital N.
int16_t e_search_routine(uint16_t search) {
    // ipx_send_receive returns -1 on silence, as word_exchange does, so these setters differ from
    // the other 16-bit ones only in the printed line.
    word_request(Setting::nw_search_mode, search);
    return ipx_send_receive(5);
}
int16_t vspmode_routine(uint16_t vspmode) {
    word_request(Setting::nw_mode, vspmode);
    return ipx_send_receive(5);
}
int16_t pmode_change_routine(uint16_t pmode_change) {
    word_request(Setting::nw_mode_change, pmode_change);
    return ipx_send_receive(5);
}

int16_t etype_routine(uint16_t etype) { return word_exchange(Setting::nw_packet, etype); }
int16_t timeout_routine(uint16_t timeout) { return word_exchange(Setting::nw_timeout, timeout); }
// A value of 300 is 0x012C and goes out as the bytes 01 2C.
int16_t polltime_routine(uint16_t polltime) {
    return word_exchange(Setting::polltime, polltime);
}
int16_t nw_job_wait_routine(uint16_t waittime) {
    return word_exchange(Setting::nw_job_wait, waittime);
}

// Expects argc to be 2 or 3, which dispatch ensures. Returns 0 when the box accepted the value, 1
// when it refused, and -1 for a line rejected before sending; silence gives 1 or -1 depending on
// the setter.
int16_t set_main(int argc, char argv[][TOKEN_SIZE]) {
    char command[LINE_SIZE];
    // The lookup uses this converted copy, while argv[1] stays as typed for the closing message.
    capitalize(command, argv[1]);

    if (argc == 2 && !may_omit_value(command)) {
        std::fputs("Invalid set format\n", stderr);
        return -1;
    }
    const SetName* var = find_set_name(command);
    if (var == nullptr) {
        std::fputs("No such set variable\n", stderr);
        return -1;
    }
    // Empty in the two-token form.
    const char* value = argv[2];
    const SettingRule& rule = rule_of(var->setting);
    uint16_t code = 0;
    // argv[2] alone cannot show that a value lost its tail beyond 48 characters, so the check is
    // also given token_cut[2]. The name setters below take the text and leave code unused.
    if (!check_set_value(rule, value, token_cut[2], &code)) {
        // The refusal text is itself the printf format. NAME_SIZE is passed for every setting, and
        // a text without a conversion ignores it.
        std::fprintf(stderr, rule.refusal, NAME_SIZE);
        return -1;
    }

    // A setting without a case below would send nothing and be reported as incomplete.
    int16_t iret = -1;
    switch (var->setting) {
    case Setting::machine_name: iret = mname_routine(value); break;
    case Setting::portname: iret = pname_routine(value); break;
    case Setting::login_fserver: iret = fserver_routine(var->slot, value); break;
    case Setting::nw_search_mode: iret = e_search_routine(code); break;
    case Setting::nw_packet: iret = etype_routine(code); break;
    case Setting::nw_mode: iret = vspmode_routine(code); break;
    case Setting::nw_mode_change: iret = pmode_change_routine(code); break;
    case Setting::nw_timeout: iret = timeout_routine(code); break;
    case Setting::nw_job_wait: iret = nw_job_wait_routine(code); break;
    case Setting::polltime: iret = polltime_routine(code); break;
    }

    // Only 0 counts as complete; after a silent box this line follows the no-response message.
    std::printf(iret == 0 ? "set %s=%s:complete\n" : "set %s=%s:incomplete\n", argv[1], argv[2]);
    return iret;
}
