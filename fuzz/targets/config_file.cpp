// zezur-config's file reader: whatever a fleet file holds. A file it takes
// whole, written again in the file's own spellings, must read back as the
// same sections and values; every value it took is one set takes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.h"

using namespace zconfig;

namespace {

// Rebuilds a fleet file from its parsed form, keeping sections and entries in stored order,
// because the caller compares the two parses index by index.
std::string written(const FleetFile& fleet) {
    std::string out;
    for (const Section& s : fleet.sections) {
        out += "[" + escape(s.box) + "]\n";
        for (const Entry& e : s.entries)
            out += std::string(items()[e.item].label) + " = " + shown(e.item, e.value) + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FleetFile fleet = parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (fleet.errors.size() > kMaxErrors || fleet.sections.size() > kMaxSections) std::abort();
    // The checks below hold only for a file taken whole, so one reported error ends the run here.
    if (!fleet.errors.empty()) return 0;
    for (const Section& s : fleet.sections) {
        if (s.box.empty() || s.box.size() > 47) std::abort();
        for (const Entry& e : s.entries) {
            const SettingRule& rule = setting_rule(items()[e.item].setting);
            uint16_t code = 0;
            bool text = rule.form == ValueForm::text;
            // A text value is checked as stored; any other goes through its shown spelling, which
            // check_set_value must turn back into the stored code.
            std::string value = text ? e.value.text : shown(e.item, e.value);
            if (!check_set_value(rule, value.c_str(), false, &code)) std::abort();
            if (!text && code != e.value.code) std::abort();
        }
    }
    FleetFile again = parse(written(fleet));
    // Equal section counts must be settled first: the loop indexes both lists with one i.
    if (!again.errors.empty() || again.sections.size() != fleet.sections.size()) std::abort();
    for (std::size_t i = 0; i < fleet.sections.size(); ++i) {
        const Section &a = fleet.sections[i], &b = again.sections[i];
        // The entry counts guard the inner loop in the same way, so swapped or merged entries
        // abort too.
        if (a.box != b.box || a.entries.size() != b.entries.size()) std::abort();
        for (std::size_t k = 0; k < a.entries.size(); ++k) {
            const Entry &x = a.entries[k], &y = b.entries[k];
            if (x.item != y.item || x.value.code != y.value.code || x.value.text != y.value.text)
                std::abort();
        }
    }
    return 0;
}
