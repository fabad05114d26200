// dump, diff and apply: the file on one side, the boxes' records on the
// other, compared setting by setting in the file's fixed order.
#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <unistd.h>

#include "box_io.h"
#include "cli/status.h"
#include "config.h"
#include "ipx/access.h"
#include "nwclient/diag.h"
#include "nwclient/file.h"

namespace zconfig {

namespace {

// A fleet file far beyond any fleet's is not one.
constexpr std::size_t kMaxFile = 64u << 20;
// A new fleet file holds no secret.
constexpr mode_t kNewFileMode = 0644;

// The ok case breaks out to the last return, which also covers a value outside the enum.
const char* what_failed(Outcome o) {
    switch (o) {
    case Outcome::no_such_box: return "not in the bindery, or without an address";
    case Outcome::no_answer: return "no answer";
    case Outcome::refused: return "refused";
    case Outcome::short_reply: return "a settings record shorter than its size";
    case Outcome::ok: break;
    }
    return "ok";
}

// An error of the run's input (a name, a file): status 2.
nwclient::Status refuse(std::string message) {
    return nwclient::Status::failure(std::move(message), cli::kUsage);
}

// The names as the bindery keeps them, each once, in the order given.
nwclient::Status box_names(const std::vector<std::string>& typed, std::vector<std::string>* out) {
    for (const std::string& t : typed) {
        char upper[NAME_SIZE];
        if (take_name(upper, t.c_str()) != 0)
            return refuse("no such box \"" + escape(t) + "\": a box name has at most 47 characters");
        bool seen = false;
        for (const std::string& b : *out) seen = seen || b == upper;
        if (!seen) out->emplace_back(upper);
    }
    return {};
}

// The file's text; a missing file is empty when absent_is_empty.
nwclient::Status read_text(const std::string& path, std::string* out, bool absent_is_empty = false) {
    std::string text;
    if (path == "-") {
        // Standard input is read to the same cap as a file.
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0 &&
               text.size() <= kMaxFile)
            text.append(chunk, n);
        if (std::ferror(stdin)) return refuse(nwclient::os_error("standard input"));
        if (text.size() > kMaxFile)
            return refuse("standard input: is larger than " + std::to_string(kMaxFile) + " bytes");
    } else if (absent_is_empty && access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        text.clear();
    } else if (nwclient::Status status = nwclient::read_regular_file(path, &text, nullptr, kMaxFile);
               !status.ok()) {
        return refuse(status.message());
    }
    *out = std::move(text);
    return {};
}

// Each error of the file, by its line.
bool parsed(const std::string& path, const std::string& text, FleetFile* fleet) {
    *fleet = parse(text);
    for (const ParseError& e : fleet->errors)
        nwclient::report(path + ":" + std::to_string(e.line) + ": " + e.message);
    return fleet->errors.empty();
}

// A file to compare or apply: good, and with a section at least. One that
// is empty or all comments is most likely cut short, and is no fleet in
// sync.
nwclient::Status read_file(const std::string& path, FleetFile* fleet) {
    std::string text;
    if (nwclient::Status s = read_text(path, &text); !s.ok()) return s;
    if (!parsed(path, text, fleet)) return refuse(path + ": nothing was sent to any box");
    if (fleet->sections.empty()) return refuse(path + ": holds no [BOX] section");
    return {};
}

// The sections named, or all of them; a name without a section is an error.
nwclient::Status chosen(const Options& o, const FleetFile& fleet, std::vector<const Section*>* out) {
    std::vector<std::string> names;
    if (nwclient::Status s = box_names(o.boxes, &names); !s.ok()) return s;
    if (names.empty())
        for (const Section& s : fleet.sections) out->push_back(&s);
    for (const std::string& n : names) {
        const Section* s = fleet.find(n);
        if (s == nullptr) return refuse(o.file + " has no section [" + escape(n) + "]");
        out->push_back(s);
    }
    return {};
}

// The end of a run, once its boxes are done with. Output that did not get
// out is said by the platform's check as the program ends, with status 2
// (set by main).
int finish(int status) {
    close_boxes();
    return status;
}

// A run that stops at an error: said, and its status.
int fail(const nwclient::Status& s) {
    nwclient::report(s.message());
    return finish(s.exit_status());
}

// A setting that differs: the file's value, and what the box holds.
struct Change {
    // The index into items(), and equally into the array of held settings.
    std::size_t item;
    Value value;
    std::string from, to;   // spelled as the file spells them
};

std::vector<Change> changes(const std::vector<Entry>& entries, const std::array<Held, kItems>& held) {
    std::vector<Change> out;
    // Walking the items outside and the entries inside gives the table's order, however the file
    // orders its lines. A setting the section leaves out is not compared, so it stays as the box
    // has it.
    for (std::size_t i = 0; i < kItems; ++i) {
        for (const Entry& e : entries) {
            // same() is false for a held value that set would not take, so such a setting counts
            // as a change whatever the file says.
            if (e.item != i || same(i, e.value, held[i])) continue;
            out.push_back({i, e.value, held[i].shown, shown(i, e.value)});
        }
    }
    return out;
}

std::string label(std::size_t item) { return items()[item].label; }

// An empty value is printed as two quotes, so that neither side of the arrow is left blank.
std::string spelled(const std::string& value) { return value.empty() ? "\"\"" : value; }

std::string change_line(const std::string& box, const Change& c) {
    return escape(box) + ": " + label(c.item) + " " + spelled(c.from) + " -> " + spelled(c.to);
}

// What apply sets on one box; false when the box failed and the run stops.
bool apply_box(const Options& o, const std::string& box, const std::vector<Entry>& entries,
               const Reading& reading) {
    const std::string shown_box = escape(box);
    if (reading.outcome != Outcome::ok) {
        std::printf("%s: %s; nothing applied\n", shown_box.c_str(), what_failed(reading.outcome));
        return false;
    }
    std::vector<Change> todo = changes(entries, held_settings(reading.network, reading.pserver));
    if (todo.empty()) {
        std::printf("%s: nothing to apply\n", shown_box.c_str());
        // The settings may be on the box already, set by an earlier apply
        // without --reset: nothing tells whether the box has been reset
        // since, so --reset resets a box whose section names any of them.
        std::string named;
        for (const Entry& e : entries)
            if (setting_rule(items()[e.item].setting).needs_reset)
                named += (named.empty() ? "" : ", ") + label(e.item);
        if (!o.reset || named.empty()) return true;
        if (o.dry_run) {
            std::printf("%s: would be reset for %s\n", shown_box.c_str(), named.c_str());
            return true;
        }
        Outcome reset = reset_box(box);
        std::printf("%s: reset for %s: %s\n", shown_box.c_str(), named.c_str(),
                    reset == Outcome::ok ? "complete" : what_failed(reset));
        return reset == Outcome::ok;
    }
    std::string resets;
    for (const Change& c : todo)
        if (setting_rule(items()[c.item].setting).needs_reset)
            resets += (resets.empty() ? "" : ", ") + label(c.item);
    if (o.dry_run) {
        for (const Change& c : todo) std::printf("%s: dry run\n", change_line(box, c).c_str());
        if (!resets.empty())
            std::printf("%s: would take effect at the box's next reset: %s\n", shown_box.c_str(),
                        resets.c_str());
        return true;
    }
    for (std::size_t k = 0; k < todo.size(); ++k) {
        const Change& c = todo[k];
        const Item& item = items()[c.item];
        uint8_t request[SET_REQUEST_MAX];
        uint16_t length = build_set_request(request, setting_rule(item.setting), item.slot,
                                            c.value.code, c.value.text.c_str());
        Outcome done = set_setting(box, request, length);
        std::printf("%s: %s\n", change_line(box, c).c_str(),
                    done == Outcome::ok ? "applied" : what_failed(done));
        if (done != Outcome::ok) {
            std::string left;
            for (std::size_t j = k + 1; j < todo.size(); ++j)
                left += (left.empty() ? "" : ", ") + label(todo[j].item);
            if (!left.empty()) std::printf("%s: not applied: %s\n", shown_box.c_str(), left.c_str());
            return false;
        }
    }
    // Read back: what the box holds now must be what was set.
    std::string one[1] = {box};
    Reading after = ask_settings(one)[0];
    if (after.outcome != Outcome::ok) {
        std::printf("%s: read back: %s\n", shown_box.c_str(), what_failed(after.outcome));
        return false;
    }
    auto held = held_settings(after.network, after.pserver);
    bool confirmed = true;
    for (const Change& c : todo) {
        if (same(c.item, c.value, held[c.item])) continue;
        std::printf("%s: read back: %s is %s, not %s\n", shown_box.c_str(), label(c.item).c_str(),
                    spelled(held[c.item].shown).c_str(), spelled(c.to).c_str());
        confirmed = false;
    }
    if (!confirmed) return false;
    std::printf("%s: confirmed\n", shown_box.c_str());
    if (resets.empty()) return true;
    if (!o.reset) {
        std::printf("%s: takes effect at the box's next reset: %s\n", shown_box.c_str(),
                    resets.c_str());
        return true;
    }
    Outcome reset = reset_box(box);
    std::printf("%s: reset: %s\n", shown_box.c_str(),
                reset == Outcome::ok ? "complete" : what_failed(reset));
    return reset == Outcome::ok;
}

// The sections of a file as they stand in it, each from the marks of a box
// that did not answer ("# [BOX]: ...") just above its header to the next
// section, without the blank lines and marks that end it: what dump
// --update keeps of a box it cannot read, and of a box not asked. head:
// what comes before the first section.
struct KeptSection {
    std::string box;
    std::string text;   // with the marks just above its header
    std::string body;   // from its header on
};
struct Kept {
    std::string head;
    std::vector<KeptSection> sections;
    const KeptSection* find(const std::string& box) const {
        for (const KeptSection& s : sections)
            if (s.box == box) return &s;
        return nullptr;
    }
};

bool mark_or_blank(std::string_view line) {
    std::size_t at = line.find_first_not_of(" \t\r\n");
    return at == std::string_view::npos || line.substr(at, 3) == "# [";
}

Kept kept_sections(const std::string& text, const FleetFile& fleet) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        rest.remove_prefix(lines.back().size());
    }
    auto join = [&](std::size_t from, std::size_t to) {
        while (to > from && mark_or_blank(lines[to - 1])) --to;
        std::string out;
        for (std::size_t i = from; i < to; ++i) out += lines[i];
        if (!out.empty() && out.back() != '\n') out += '\n';
        return out;
    };
    auto is_mark = [&](std::size_t i) {
        std::size_t at = lines[i].find_first_not_of(" \t");
        return at != std::string_view::npos && lines[i].substr(at, 3) == "# [";
    };
    const auto& sections = fleet.sections;
    // Where each section's text begins: its header, or the marks just
    // above it.
    std::vector<std::size_t> begins;
    for (const Section& s : sections) {
        std::size_t begin = s.line - 1;
        while (begin > (begins.empty() ? 0 : begins.back() + 1) && is_mark(begin - 1)) --begin;
        begins.push_back(begin);
    }
    Kept kept;
    kept.head = join(0, sections.empty() ? lines.size() : begins[0]);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::size_t end = i + 1 < sections.size() ? begins[i + 1] : lines.size();
        kept.sections.push_back({sections[i].box, join(begins[i], end), join(sections[i].line - 1, end)});
    }
    return kept;
}

}  // namespace

int run_dump(const Options& o) {
    std::vector<std::string> named;
    if (nwclient::Status s = box_names(o.boxes, &named); !s.ok()) return fail(s);
    if (!open_boxes(Need::reader)) return 2;
    // The file to update is read whole before any box is asked: a bad one
    // is left alone.
    Kept kept;
    if (o.update) {
        std::string text;
        FleetFile fleet;
        if (nwclient::Status s = read_text(o.file, &text, true); !s.ok()) return fail(s);
        if (!parsed(o.file, text, &fleet)) return fail(refuse(o.file + ": not updated"));
        kept = kept_sections(text, fleet);
    }
    std::vector<std::string> boxes = named;
    if (boxes.empty()) boxes = bindery_boxes();
    if (boxes.empty()) return fail(nwclient::Status::failure("the bindery holds no box"));
    std::vector<Reading> readings = ask_settings(boxes);
    int status = 0;
    // Each box's text in the new file: its settings, or what the file held.
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Reading& r = readings[i];
        const std::string box = escape(boxes[i]);
        if (r.outcome == Outcome::ok) {
            out.emplace_back(boxes[i], section_text(boxes[i], held_settings(r.network, r.pserver)));
            continue;
        }
        nwclient::report(box + ": " + what_failed(r.outcome));
        status = 1;
        // A box that cannot be read keeps the settings last read from it.
        const KeptSection* had = kept.find(boxes[i]);
        std::string mark = "# [" + box + "]: " + what_failed(r.outcome);
        out.emplace_back(boxes[i], had ? mark + "; as last read:\n" + had->body : mark + "\n");
    }
    if (o.update && !named.empty()) {
        // The boxes named take their places in the file; the other
        // sections stay as they were.
        std::vector<std::pair<std::string, std::string>> merged;
        for (const KeptSection& s : kept.sections) merged.emplace_back(s.box, s.text);
        for (auto& [box, text] : out) {
            bool placed = false;
            for (auto& [had, old] : merged)
                if (had == box) {
                    old = text;
                    placed = true;
                }
            if (!placed) merged.emplace_back(box, text);
        }
        out = std::move(merged);
    } else if (o.update) {
        for (const KeptSection& s : kept.sections) {
            bool bindery = false;
            for (const std::string& b : boxes) bindery = bindery || b == s.box;
            if (!bindery) nwclient::report(o.file + ": [" + escape(s.box) + "] left out: not in the bindery");
        }
    }
    std::string all = kept.head;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0 || !all.empty()) all += '\n';
        all += out[i].second;
    }
    if (!o.update) {
        std::fputs(all.c_str(), stdout);
        return finish(status);
    }
    if (int error = nwclient::replace_file(o.file, all, kNewFileMode))
        return fail(refuse(nwclient::os_error(o.file + ": cannot replace the file", error)));
    return finish(status);
}

int run_diff(const Options& o) {
    // The driver first: a program granted a capability for Ethernet gives
    // it up there, before it opens a file of the user's.
    if (!open_boxes(Need::reader)) return 2;
    FleetFile fleet;
    std::vector<const Section*> sections;
    if (nwclient::Status s = read_file(o.file, &fleet); !s.ok()) return fail(s);
    if (nwclient::Status s = chosen(o, fleet, &sections); !s.ok()) return fail(s);
    bool differs = false, failed = false;
    if (o.boxes.empty()) {
        // The whole fleet: the file and the bindery must name the same
        // boxes. A section of a box the bindery lacks is not asked for.
        std::vector<std::string> bindery = bindery_boxes();
        std::set<std::string> listed(bindery.begin(), bindery.end());
        std::vector<const Section*> known;
        for (const Section* s : sections) {
            if (listed.count(s->box)) {
                known.push_back(s);
                continue;
            }
            std::printf("%s: in %s, not in the bindery\n", escape(s->box).c_str(), o.file.c_str());
            differs = true;
        }
        std::set<std::string> unread(fleet.unread.begin(), fleet.unread.end());
        for (const std::string& b : bindery) {
            if (fleet.find(b) || unread.count(b)) continue;
            std::printf("%s: in the bindery, not in %s\n", escape(b).c_str(), o.file.c_str());
            differs = true;
        }
        sections = std::move(known);
    }
    std::vector<std::string> boxes;
    for (const Section* s : sections) boxes.push_back(s->box);
    std::vector<Reading> readings = ask_settings(boxes);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Reading& r = readings[i];
        if (r.outcome != Outcome::ok) {
            nwclient::report(escape(boxes[i]) + ": " + what_failed(r.outcome));
            failed = true;
            continue;
        }
        for (const Change& c : changes(sections[i]->entries, held_settings(r.network, r.pserver))) {
            // From the file's value to the box's.
            std::printf("%s: %s %s -> %s\n", escape(boxes[i]).c_str(), label(c.item).c_str(),
                        spelled(c.to).c_str(), spelled(c.from).c_str());
            differs = true;
        }
    }
    return finish(failed ? 2 : differs ? 1 : 0);
}

int run_apply(const Options& o) {
    if (!open_boxes(o.dry_run ? Need::reader : Need::supervisor)) return 2;
    FleetFile fleet;
    std::vector<const Section*> sections;
    if (nwclient::Status s = read_file(o.file, &fleet); !s.ok()) return fail(s);
    if (nwclient::Status s = chosen(o, fleet, &sections); !s.ok()) return fail(s);
    std::vector<std::string> targets;
    std::vector<std::vector<Entry>> plans;
    if (!o.as.empty()) {
        if (sections.size() != 1) return fail(refuse("--as applies one section: name its box"));
        std::vector<std::string> as;
        if (nwclient::Status s = box_names({o.as}, &as); !s.ok()) return fail(s);
        targets = as;
        // The replacement takes the old box's machine name: the section's
        // own, or its box name when the section gives none.
        std::vector<Entry> plan = sections[0]->entries;
        if (sections[0]->find(0) == nullptr) {
            Entry e;
            e.item = 0;
            e.value.text = sections[0]->box;
            plan.push_back(e);
        }
        plans.push_back(std::move(plan));
    } else {
        for (const Section* s : sections) {
            targets.push_back(s->box);
            plans.push_back(s->entries);
        }
    }
    std::vector<Reading> readings = ask_settings(targets);
    std::string failed;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (apply_box(o, targets[i], plans[i], readings[i])) continue;
        if (o.keep_going) {
            failed += (failed.empty() ? "" : ", ") + escape(targets[i]);
            ++failures;
            continue;
        }
        std::string left;
        for (std::size_t j = i + 1; j < targets.size(); ++j)
            left += (left.empty() ? "" : ", ") + escape(targets[j]);
        nwclient::report(escape(targets[i]) + " failed: the run stops here" +
                         (left.empty() ? std::string() : "; not applied: " + left));
        return finish(1);
    }
    if (failures == 0) return finish(0);
    nwclient::report(std::to_string(failures) + " of " + std::to_string(targets.size()) +
                     (targets.size() == 1 ? " box" : " boxes") + " failed: " + failed);
    return finish(1);
}

int run_reset(const Options& o) {
    std::vector<std::string> boxes;
    if (nwclient::Status s = box_names(o.boxes, &boxes); !s.ok()) return fail(s);
    if (!open_boxes(Need::supervisor)) return 2;
    bool failed = false;
    for (const std::string& box : boxes) {
        Outcome done = reset_box(box);
        std::printf("%s: reset: %s\n", escape(box).c_str(),
                    done == Outcome::ok ? "complete" : what_failed(done));
        std::fflush(stdout);
        failed = failed || done != Outcome::ok;
    }
    return finish(failed ? 1 : 0);
}

}  // namespace zconfig
