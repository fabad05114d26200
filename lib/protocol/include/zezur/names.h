// The box's vocabulary, named once: the frame types and modes a box is set
// to and shows, the conditions of a port's status and the broadcast node. The
// console's show, set and help, zezur-find's listing, the exporter's labels
// and the emulator all read their words from here; the dissector keeps a
// copy in Lua, held to these tables by a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "zezur/protocol.h"

namespace zezur {

// A coded word of a setting: the value the box holds and the name the
// console shows and sets it by.
struct Named {
    uint8_t code;
    const char* name;
};

// The frame type: bits 0-1 of NETWORK_STRUCT.etype, and the value of the
// nw_packet setting. title is how a capture names it.
inline constexpr uint8_t ETYPE_MASK = 0x03;
struct FrameName {
    uint8_t code;
    const char* name;
    const char* title;
};
inline constexpr FrameName FRAME_NAMES[] = {
    {1, "IEEE802_3", "IEEE 802.3"},
    {2, "ETHERNET_II", "Ethernet II"},
    {3, "IEEE802_2", "IEEE 802.2"},
};
// The spellings the console's set takes after upper-casing, short ones
// included.
inline constexpr Named FRAME_SPELLINGS[] = {{1, "802_3"},    {1, "IEEE802_3"}, {2, "ETHER_II"},
                                            {2, "ETHERNET_II"}, {3, "802_2"}, {3, "IEEE802_2"}};

// The name of etype's frame type. Code 0 names none: the box's own display
// shows it as IEEE 802.3, and so do we.
constexpr const char* frame_name(uint8_t etype) {
    uint8_t code = etype & ETYPE_MASK;
    for (const FrameName& f : FRAME_NAMES)
        if (f.code == code) return f.name;
    return FRAME_NAMES[0].name;
}

// The mode: bits 0-1 of NETWORK_STRUCT.nw_mode; bit 2 is the mode-change
// flag. Codes 0 and 3 name no mode.
inline constexpr uint8_t NW_MODE_MASK = 0x03;
inline constexpr uint8_t NW_MODE_CHANGE_FLAG = 0x04;
inline constexpr Named MODE_NAMES[] = {{1, "RPRINTER"}, {2, "PSERVER"}};
// The set command's spellings of a mode, case included.
inline constexpr Named MODE_SPELLINGS[] = {{1, "R"}, {1, "RPRINTER"}, {1, "rprinter"},
                                           {2, "P"}, {2, "PSERVER"},  {2, "pserver"}};
// The mode-change flag as the console says it.
inline constexpr Named MODE_CHANGE_NAMES[] = {{NW_MODE_CHANGE_FLAG, "YES"}, {0, "NO"}};
inline constexpr Named MODE_CHANGE_SPELLINGS[] = {
    {NW_MODE_CHANGE_FLAG, "YES"}, {NW_MODE_CHANGE_FLAG, "yes"}, {0, "NO"}, {0, "no"}};

// The name of nw_mode's mode; null for none.
constexpr const char* mode_name(uint8_t nw_mode) {
    uint8_t code = nw_mode & NW_MODE_MASK;
    for (const Named& m : MODE_NAMES)
        if (m.code == code) return m.name;
    return nullptr;
}

// The search mode: bit 2 of NETWORK_STRUCT.esearch set is auto.
inline constexpr uint8_t ESEARCH_AUTO = 0x04;
inline constexpr Named SEARCH_NAMES[] = {{ESEARCH_AUTO, "auto"}, {0, "fixed"}};
inline constexpr Named SEARCH_SPELLINGS[] = {
    {ESEARCH_AUTO, "AUTO"}, {ESEARCH_AUTO, "auto"}, {0, "FIXED"}, {0, "fixed"}};

constexpr const char* search_name(uint8_t esearch) {
    return (esearch & ESEARCH_AUTO) ? SEARCH_NAMES[0].name : SEARCH_NAMES[1].name;
}

// The eleven conditions of a port's status: the bit, the name a label or a
// field is given, and what it says of the printer.
struct Condition {
    uint16_t mask;
    const char* name;
    const char* meaning;
};
inline constexpr Condition CONDITIONS[] = {
    {PSTATUS_NOT_SELECTED, "not_selected", "printer not selected"},
    {PSTATUS_PAPER_EMPTY, "paper_empty", "paper empty"},
    {PSTATUS_FAULT, "fault", "printer fault"},
    {PSTATUS_ENGINE_ERROR, "engine_error", "engine error"},
    {PSTATUS_CONTROLLER_ERROR, "controller_error", "controller error"},
    {PSTATUS_ENFORCED, "enforced", "printing enforced"},
    {PSTATUS_TONER_EMPTY, "toner_empty", "toner empty"},
    {PSTATUS_COVER_OPEN, "cover_open", "cover open"},
    {PSTATUS_TONER_LOW, "toner_low", "toner low"},
    {PSTATUS_PRINTING, "printing", "printing"},
    {PSTATUS_PAPER_JAM, "paper_jam", "paper jam"},
};
static_assert(std::size(CONDITIONS) == 11);

// The node every station of a network hears.
inline constexpr uint8_t BROADCAST_NODE[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr bool is_broadcast_node(const uint8_t* node) {
    for (int i = 0; i < 6; ++i)
        if (node[i] != 0xFF) return false;
    return true;
}

// The name of a coded word among words; null when none has the code.
template <std::size_t N>
constexpr const char* name_of(const Named (&words)[N], uint8_t code) {
    for (const Named& w : words)
        if (w.code == code) return w.name;
    return nullptr;
}

}  // namespace zezur
