// A box's two settings records read as the file's settings, spelled as
// the console's show spells them.
#include <cstring>

#include "config.h"
#include "ipx/access.h"
#include "nwclient/bytes.h"

namespace zconfig {

namespace {

constexpr std::array<Item, kItems> kItemTable = {{
    {"machine_name", Setting::machine_name, 0},
    {"nw_search_mode", Setting::nw_search_mode, 0},
    {"nw_packet", Setting::nw_packet, 0},
    {"nw_timeout", Setting::nw_timeout, 0},
    {"nw_mode", Setting::nw_mode, 0},
    {"nw_mode_change", Setting::nw_mode_change, 0},
    {"nw_job_wait", Setting::nw_job_wait, 0},
    {"login_fserver0", Setting::login_fserver, 0},
    {"login_fserver1", Setting::login_fserver, 1},
    {"login_fserver2", Setting::login_fserver, 2},
    {"login_fserver3", Setting::login_fserver, 3},
    {"login_fserver4", Setting::login_fserver, 4},
    {"login_fserver5", Setting::login_fserver, 5},
    {"login_fserver6", Setting::login_fserver, 6},
    {"login_fserver7", Setting::login_fserver, 7},
    {"polltime", Setting::polltime, 0},
    {"portname", Setting::portname, 0},
}};

std::string field(const char* bytes) {
    return std::string(bytes, strnlen(bytes, zezur::VSP_NAME_SIZE));
}

// A word the box holds by its code: settable when show has a word for it.
Held word(std::size_t item, uint16_t code) {
    Held h;
    const char* w = shown_word(setting_rule(kItemTable[item].setting), code);
    h.settable = w != nullptr;
    h.shown = w ? w : "code " + std::to_string(code);
    h.value.code = code;
    return h;
}

Held number(std::size_t item, uint16_t n) {
    const SettingRule& rule = setting_rule(kItemTable[item].setting);
    Held h;
    h.shown = std::to_string(n);
    h.settable = n >= rule.low && n <= rule.high;
    h.value.code = n;
    return h;
}

// A name: settable unless it fills its field without a terminator, or is
// empty where set takes no empty value.
Held text(std::size_t item, const char* bytes) {
    Held h;
    h.value.text = field(bytes);
    h.shown = escape(h.value.text);
    bool empty_ok = kItemTable[item].setting == Setting::login_fserver;
    h.settable = h.value.text.size() < zezur::VSP_NAME_SIZE && (empty_ok || !h.value.text.empty());
    return h;
}

}  // namespace

const std::array<Item, kItems>& items() { return kItemTable; }

std::array<Held, kItems> held_settings(const zezur::NETWORK_STRUCT& network,
                                       const zezur::PSERVER_STRUCT& pserver) {
    std::array<Held, kItems> out;
    for (std::size_t i = 0; i < kItems; ++i) {
        const Item& item = kItemTable[i];
        switch (item.setting) {
        case Setting::machine_name: out[i] = text(i, network.mname); break;
        // The bits show reads, and nothing else of each byte.
        case Setting::nw_search_mode:
            out[i] = word(i, network.esearch & zezur::ESEARCH_AUTO);
            break;
        case Setting::nw_packet: {
            // Show prints 0 as IEEE802_3, as 1: the box takes it so.
            uint16_t code = network.etype & zezur::ETYPE_MASK;
            out[i] = word(i, code == 0 ? 1 : code);
            break;
        }
        case Setting::nw_timeout: out[i] = number(i, nwclient::get_be16(network.timeout)); break;
        case Setting::nw_mode: out[i] = word(i, network.nw_mode & zezur::NW_MODE_MASK); break;
        case Setting::nw_mode_change:
            out[i] = word(i, network.nw_mode & zezur::NW_MODE_CHANGE_FLAG);
            break;
        case Setting::nw_job_wait:
            out[i] = number(i, nwclient::get_be16(network.job_wait_time));
            break;
        case Setting::login_fserver: out[i] = text(i, pserver.fserverp[item.slot]); break;
        case Setting::polltime: out[i] = number(i, nwclient::get_be16(pserver.polltime)); break;
        case Setting::portname: out[i] = text(i, pserver.portname); break;
        }
    }
    return out;
}

std::string shown(std::size_t item, const Value& value) {
    const SettingRule& rule = setting_rule(kItemTable[item].setting);
    switch (rule.form) {
    case ValueForm::text: return escape(value.text);
    case ValueForm::word: {
        const char* w = shown_word(rule, value.code);
        return w ? w : "code " + std::to_string(value.code);
    }
    case ValueForm::number: break;
    }
    return std::to_string(value.code);
}

bool same(std::size_t item, const Value& file, const Held& box) {
    if (!box.settable) return false;
    if (setting_rule(kItemTable[item].setting).form != ValueForm::text)
        return file.code == box.value.code;
    // Set sends a name upper-cased, and the programs look names up so: a
    // name that differs only in the case of a to z is the same name. Both
    // are at most 47 bytes here, and their copies fit the field.
    char a[zezur::VSP_NAME_SIZE], b[zezur::VSP_NAME_SIZE];
    capitalize(a, file.text.c_str());
    capitalize(b, box.value.text.c_str());
    return std::strcmp(a, b) == 0;
}

std::string section_text(const std::string& box, const std::array<Held, kItems>& held) {
    std::string out = "[" + escape(box) + "]\n";
    for (std::size_t i = 0; i < kItems; ++i) {
        const Held& h = held[i];
        // A value set would not take back is noted, so that an apply never
        // fails on the box's own dump.
        if (!h.settable) out += "# ";
        out += kItemTable[i].label;
        out += h.shown.empty() ? " =" : " = " + h.shown;
        if (!h.settable) out += "  (not a value set takes)";
        out += '\n';
    }
    return out;
}

}  // namespace zconfig
