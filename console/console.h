// The console's own state and routines. The request and reply buffers live
// in the network layer (ipx/ipx.h); what is here is the console's alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipx/ipx.h"
#include "ipx/set_value.h"   // AsciiToInt, AsciiToLong

// The box every request goes to: from the bindery at start-up, moved to the
// answering network and node by each answered reset.
extern IPXAddress address;

// A command line: 255 characters and the terminator.
inline constexpr int LINE_SIZE = 256;
// The tokens of a line: the command word and nine more, 48 characters each.
inline constexpr int TOKENS = 10;
inline constexpr int TOKEN_LEN = 48;
inline constexpr int TOKEN_SIZE = TOKEN_LEN + 1;

// Which tokens of the last line were longer than a slot and kept only
// their first TOKEN_LEN characters: such a value is not what was typed.
extern bool token_cut[TOKENS];

// init.cpp
void con_init(const char* vspname);
void printFirstMessage();

// input.cpp: one answer line, after writing prompt. The length, -1 at the
// end of input, -2 for a line longer than size - 1 (buf then holds its
// first size - 1 characters; the rest is gone). command selects the
// completion of the command words and parameter names at a terminal.
int read_answer(const char* prompt, char* buf, std::size_t size, bool command);

// token.cpp: splits line into stringth; the token count, 1 to 10.
int tokenize(const char* line, char stringth[][TOKEN_SIZE]);

// help.cpp
void printUsage(int argc, const char* argument);

// reset.cpp
int16_t reset_routine();

// stat.cpp: the status query, function 0x01, answered with one PORT_STRUCT
// packet per port and a closing packet. vsp holds the records of the last
// reply; name is the upper-cased box name the port names are compared with.
extern PORT_STRUCT vsp[4];
extern char name[NAME_SIZE];
// Sends the status query to address and collects up to four packets into
// vsp. The index (0 to 2) of the first record named name, -1 when none is,
// -2 when a packet did not come within 180 ticks.
int16_t get_stat(const IPXAddress* address, int function);

// exchange.cpp: the request in sbuffer, its magic written here, sent to
// address. send_request sends only; take_result waits at most limit ticks,
// writes no_reply (a format naming the box kind) to standard output when nothing came
// and returns silent, else takes the reply into rbuffer and judges its
// result byte: 0 accepted, 1 refused or unreadable.
void send_request(uint16_t dlength);
int16_t take_result(uint16_t limit, const char* no_reply, int16_t silent);
int16_t box_exchange(uint16_t dlength, const char* no_reply, int16_t silent);
int16_t ipx_send_receive(uint16_t dlength);

// set.cpp
int16_t set_main(int argc, char argv[][TOKEN_SIZE]);
int16_t mname_routine(const char* newmname);
int16_t e_search_routine(uint16_t search);
int16_t etype_routine(uint16_t etype);
int16_t timeout_routine(uint16_t timeout);
int16_t polltime_routine(uint16_t polltime);
int16_t nw_job_wait_routine(uint16_t waittime);
int16_t vspmode_routine(uint16_t vspmode);
int16_t pmode_change_routine(uint16_t pmode_change);
int16_t fserver_routine(uint16_t server_no, const char* fname);
int16_t pname_routine(const char* portname);

// show.cpp
inline constexpr int VAR_COUNT = 30;
inline constexpr int ITEM_ALL = VAR_COUNT;   // the full listing
struct VarEntry {
    const char* var;
    int16_t (*func)(int var_num);
};
extern const VarEntry var_table[VAR_COUNT];
int16_t show_main(int argc, char argv[][TOKEN_SIZE]);
int16_t show_network(int var_num);
int16_t show_pserver(int var_num);
int16_t ipx_send_receive_show(uint16_t dlength);
int16_t ipx_send_receive_show2(uint16_t dlength, uint16_t recv_len);

// The parameter names the set command knows, for completion at a terminal
// (null-terminated list).
extern const char* const set_names[];
