// The set command: every setter's request, its value checks and messages,
// and what each says when the box refuses or stays silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_test.h"

namespace {

using ct::around;
using ct::field;
using ct::P;
using ct::request;

// One set command in a session of its own. A refused value leaves out and sent empty and fills
// err; an accepted one does the reverse.
struct SetCase {
    std::string value_line;   // after "set "
    std::string out;          // the result line, if any
    std::string err;
    std::string sent;         // the request, "" when nothing is sent
};

// The box name serves both to open the session and to read the log, so it must be spelled as the
// lab lists it. The exit status stays 0 even when the value is refused.
void run_set(const zt::Lab& lab, const std::string& box, const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
        SCOPED_TRACE("set " + c.value_line);
        std::size_t before = lab.requests(box).size();
        zt::Result r = ct::session(lab, box, "set " + c.value_line + "\nquit\n");
        EXPECT_EQ(r.out, around(c.out + P));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> sent{"AB 1C 01"};
        // At most one request may follow the status query. With sent empty the list must hold the
        // query alone, so a value that is refused on screen but still sent to the box fails here.
        if (!c.sent.empty()) sent.push_back(c.sent);
        EXPECT_EQ(ct::since(lab, box, before), sent);
    }
}

// The console echoes the name and value in the case they were typed, joined by an equals sign,
// even where the request carries another form: NW_TIMEOUT=030 is echoed so, but sends 30.
std::string done(const std::string& typed) { return "set " + typed + ":complete\n"; }
std::string undone(const std::string& typed) { return "set " + typed + ":incomplete\n"; }
std::string word(int code, int value) {
    // The value travels as two bytes, high byte first: word(0x14, 30) gives AB 1C 14 00 1E and
    // word(0x50, 0xFFFF) gives AB 1C 50 FF FF. The braced list fixes the length at three bytes, so
    // a zero byte does not end the string.
    return request(std::string{static_cast<char>(code), static_cast<char>(value >> 8),
                               static_cast<char>(value & 0xFF)});
}

// These four messages are expected on standard error, and nothing is sent with any of them. An
// unknown name is reported ahead of a missing value: "bojstring" alone gives kNoVar, while
// "portname" alone gives kFormat.
const std::string kWrong = "wrong number\n";
const std::string kSymbol = "wrong symbol\n";
const std::string kNoVar = "No such set variable\n";
const std::string kFormat = "Invalid set format\n";

TEST(ConsoleSet, Numbers) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    // The accepted ranges are 1 to 255 for nw_timeout, 0 to 255 for nw_job_wait and 1 to 65535 for
    // polltime, each tried at its edges. Leading zeros do not mean octal, so 030 is 30 and not 24.
    // Both 65537 and 4294967297 would become 1, a valid value, if cut to 16 or 32 bits. The 47
    // zeros with "5abc" would likewise pass as 5 if only the first 48 characters were checked.
    run_set(lab, "PS-ONE", {
        {"nw_timeout=0", "", kWrong, ""},
        {"nw_timeout=1", done("nw_timeout=1"), "", word(0x14, 1)},
        {"nw_timeout=30", done("nw_timeout=30"), "", word(0x14, 30)},
        {"nw_timeout=255", done("nw_timeout=255"), "", word(0x14, 255)},
        {"nw_timeout=256", "", kWrong, ""},
        {"NW_TIMEOUT=030", done("NW_TIMEOUT=030"), "", word(0x14, 30)},
        {"nw_timeout=+5", "", kWrong, ""},
        {"nw_timeout=5s", "", kWrong, ""},
        {"nw_timeout=0x10", "", kWrong, ""},
        {"nw_timeout=-1", "", kWrong, ""},
        // Numbers beyond the parser's width are refused, not wrapped.
        {"nw_timeout=65537", "", kWrong, ""},
        {"nw_timeout=4294967297", "", kWrong, ""},
        // A value cut to the token's 48 characters is not what was typed.
        {"nw_timeout=" + std::string(47, '0') + "5abc", "", kWrong, ""},
        {"nw_job_wait=0", done("nw_job_wait=0"), "", word(0x51, 0)},
        {"nw_job_wait=255", done("nw_job_wait=255"), "", word(0x51, 255)},
        {"nw_job_wait=256", "", kWrong, ""},
        {"nw_job_wait=x", "", kWrong, ""},
        {"polltime=0", "", kWrong, ""},
        {"polltime=1", done("polltime=1"), "", word(0x50, 1)},
        {"polltime=65535", done("polltime=65535"), "", word(0x50, 0xFFFF)},
        {"polltime=65536", "", kWrong, ""},
        {"polltime=4294967297", "", kWrong, ""},
        {"polltime=00065535", done("polltime=00065535"), "", word(0x50, 0xFFFF)},
        {"polltime=1e3", "", kWrong, ""},
    });
}

TEST(ConsoleSet, Words) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    // The search mode and the packet type have messages of their own, whereas nw_mode and
    // nw_mode_change share kSymbol.
    const std::string kSearch = "No such search type\n";
    const std::string kPacket = "No such packet type\n";
    // Words are matched against fixed spellings, not without regard to case: auto and AUTO pass
    // but Auto fails, R passes but r fails, and Ether_II is accepted in mixed case. Several
    // spellings map to one code, as 802_3 and ieee802_3 both send 1.
    run_set(lab, "PS-ONE", {
        {"nw_search_mode=auto", done("nw_search_mode=auto"), "", word(0x1F, 4)},
        {"nw_search_mode=AUTO", done("nw_search_mode=AUTO"), "", word(0x1F, 4)},
        {"nw_search_mode=fixed", done("nw_search_mode=fixed"), "", word(0x1F, 0)},
        {"nw_search_mode=FIXED", done("nw_search_mode=FIXED"), "", word(0x1F, 0)},
        {"nw_search_mode=Auto", "", kSearch, ""},
        {"nw_packet=ieee802_3", done("nw_packet=ieee802_3"), "", word(0x12, 1)},
        {"nw_packet=802_3", done("nw_packet=802_3"), "", word(0x12, 1)},
        {"nw_packet=Ether_II", done("nw_packet=Ether_II"), "", word(0x12, 2)},
        {"nw_packet=ETHERNET_II", done("nw_packet=ETHERNET_II"), "", word(0x12, 2)},
        {"nw_packet=802_2", done("nw_packet=802_2"), "", word(0x12, 3)},
        {"nw_packet=IEEE802_2", done("nw_packet=IEEE802_2"), "", word(0x12, 3)},
        {"nw_packet=ethernet", "", kPacket, ""},
        {"nw_mode=R", done("nw_mode=R"), "", word(0x40, 1)},
        {"nw_mode=RPRINTER", done("nw_mode=RPRINTER"), "", word(0x40, 1)},
        {"nw_mode=rprinter", done("nw_mode=rprinter"), "", word(0x40, 1)},
        {"nw_mode=PSERVER", done("nw_mode=PSERVER"), "", word(0x40, 2)},
        {"nw_mode=pserver", done("nw_mode=pserver"), "", word(0x40, 2)},
        {"nw_mode=P", done("nw_mode=P"), "", word(0x40, 2)},
        {"nw_mode=r", "", kSymbol, ""},
        {"nw_mode=Pserver", "", kSymbol, ""},
        {"nw_mode_change=YES", done("nw_mode_change=YES"), "", word(0x41, 4)},
        {"nw_mode_change=yes", done("nw_mode_change=yes"), "", word(0x41, 4)},
        {"nw_mode_change=NO", done("nw_mode_change=NO"), "", word(0x41, 0)},
        {"nw_mode_change=no", done("nw_mode_change=no"), "", word(0x41, 0)},
        {"nw_mode_change=Yes", "", kSymbol, ""},
    });
}

TEST(ConsoleSet, Names) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    // The longest name accepted. In the 48-byte field it leaves one zero byte at the end; one
    // character more would fill the field and is refused.
    const std::string n47(47, 'n');
    const std::string n48(48, 'n');
    const std::string kMname = "new mname too long ( < 48)\n";
    const std::string kFserver = "new fserver too long ( < 48)\n";
    // The code is followed directly by the 48-byte field, so the whole request is 51 bytes with
    // the two leading ones. The expected text is given in capitals because the console converts
    // names before sending.
    auto name = [](int code, const std::string& text) {
        return request(std::string(1, static_cast<char>(code)) + field(text));
    };
    // A zero byte and the slot number stand between the code and the field: slot 2 starts 42 00
    // 02. Slot 0 needs the braced list too, as its zero must be kept.
    auto fserver = [](int slot, const std::string& text) {
        return request(std::string{'\x42', '\0', static_cast<char>(slot)} + field(text));
    };
    // Only ASCII letters are raised to capitals; the byte E9 goes out unchanged. The value starts
    // after the first equals sign, so FSERVER7=a=b stores A=B. The short name fserver0 needs a
    // value, although login_fserver3 does not. portname reports excess length with the mname
    // message.
    run_set(lab, "PS-ONE", {
        {"Machine_Name=box1", done("Machine_Name=box1"), "", name(0x15, "BOX1")},
        {"mname=b-\xE9x", done("mname=b-\xE9x"), "", name(0x15, "B-\xE9X")},
        {"machine_name=" + n47, done("machine_name=" + n47), "", name(0x15, std::string(47, 'N'))},
        {"machine_name=" + n48, "", kMname, ""},
        {"machine_name=" + n48 + "nnnn", "", kMname, ""},
        {"portname=lpt1", done("portname=lpt1"), "", name(0x22, "LPT1")},
        {"portname=" + n48, "", kMname, ""},
        {"login_fserver2=fs1", done("login_fserver2=fs1"), "", fserver(2, "FS1")},
        {"fserver0=srv", done("fserver0=srv"), "", fserver(0, "SRV")},
        {"FSERVER7=a=b", done("FSERVER7=a=b"), "", fserver(7, "A=B")},
        {"login_fserver1=" + n48, "", kFserver, ""},
        // Only the file servers may be set without a value: emptied.
        {"login_fserver3", done("login_fserver3="), "", fserver(3, "")},
        {"login_fserver3=", done("login_fserver3="), "", fserver(3, "")},
        {"fserver0", "", kFormat, ""},
        {"portname", "", kFormat, ""},
        {"nw_timeout", "", kFormat, ""},
        {"login_fserver8", "", kNoVar, ""},
        {"login_fserver8=x", "", kNoVar, ""},
        {"bojstring", "", kNoVar, ""},
        {"bojstring=x", "", kNoVar, ""},
        {"eojkanji", "", kNoVar, ""},
        {"frob=1", "", kNoVar, ""},
    });
}

// What each setter says when the box does not answer, refuses, or sends
// a reply that carries no result byte.
TEST(ConsoleSet, Outcomes) {
    // The separate status entry exempts the opening query from the fault, so the session reaches
    // its prompt and only the set request is affected.
    zt::Lab lab(R"({"boxes": [
        {"name": "PS-DEAF", "faults": {"all": {"silent": true}, "status": {"delay": 0}}},
        {"name": "PS-NO", "faults": {"all": {"result": 1}, "status": {"delay": 0}}},
        {"name": "PS-EMPTY", "faults": {"all": {"length": 0}, "status": {"delay": 0}}},
        {"name": "PS-HUGE", "faults": {"all": {"length": 540}, "status": {"delay": 0}}}
    ]})");
    // The two differ only in their first letter, and which one appears depends on the setter. Both
    // are expected on standard output, not standard error.
    const std::string no = "no response from ZE-ZUR\n";
    const std::string No = "No response from ZE-ZUR\n";
    const struct {
        std::string value_line, silent;
    } setters[] = {
        {"nw_search_mode=auto", No}, {"nw_mode=P", No},          {"nw_mode_change=NO", No},
        {"nw_timeout=5", no},        {"polltime=7", no},         {"nw_job_wait=1", no},
        {"nw_packet=802_2", no},     {"machine_name=m", no},     {"portname=p", no},
        {"login_fserver0=f", no},
    };
    // The values are all valid, so each one gets as far as the box. They are written with an
    // equals sign because the result line repeats them in that form.
    for (const auto& s : setters) {
        SCOPED_TRACE("set " + s.value_line);
        // Built anew for each setter, as the expected text contains its name. Only silence adds a
        // message of its own; the other failures show just the incomplete line.
        const struct {
            std::string box, out;
        } boxes[] = {
            {"PS-DEAF", s.silent + undone(s.value_line)},
            {"PS-NO", undone(s.value_line)},
            // The status query's closing packet left a zero byte 0 in the
            // reply buffer: a reply without data must not count as consent.
            {"PS-EMPTY", undone(s.value_line)},
            {"PS-HUGE", undone(s.value_line)},
        };
        for (const auto& b : boxes) {
            SCOPED_TRACE(b.box);
            std::size_t before = lab.requests(b.box).size();
            zt::Result r = ct::session(lab, b.box, "set " + s.value_line + "\nquit\n");
            EXPECT_EQ(r.out, around(b.out + P));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            // The status query and a single set request: the console does not send the request
            // again, even to a box that stays silent.
            EXPECT_EQ(ct::since(lab, b.box, before).size(), 2u);
        }
    }
}

// Writes take effect on the box: show reads them back.
TEST(ConsoleSet, ShownAfterwards) {
    zt::Lab lab(R"({"boxes": [{"name": "PS-ONE"}]})");
    // All six commands share one session, so each show asks the box right after the write before
    // it. The third set uses a space in place of the equals sign.
    zt::Result r = ct::session(lab, "ps-one",
                               "set nw_timeout=45\nshow nw_timeout\nset mname=new-name\n"
                               "show machine_name\nset login_fserver5 fs5\nshow login_fserver5\n"
                               "quit\n");
    // The result line repeats new-name as typed, while show prints NEW-NAME, the form the box was
    // sent. The same holds for fs5 and FS5.
    EXPECT_EQ(r.out, around(done("nw_timeout=45") + P + "45\n" + P + done("mname=new-name") + P +
                            "NEW-NAME\n" + P + done("login_fserver5=fs5") + P + "FS5\n" + P));
    EXPECT_EQ(r.err, "");
}

}  // namespace
