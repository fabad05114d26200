// The exporter's log: one line per event on standard error, in logfmt as
// Prometheus's own programs write it (ts=... level=warn msg="box down"
// box=PS-LAB3), at or above the level of --log.level.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace exporter::log {

enum class Level { debug, info, warn, error };

// debug, info, warn or error; false for anything else.
bool parse_level(std::string_view text, Level* out);
void set_level(Level level);

using Field = std::pair<std::string_view, std::string_view>;

// One line, written whole with one write so that lines of two threads never
// mix. A value is quoted when it holds a blank, '=', '"' or a byte outside
// printable ASCII, and such a byte is escaped: nothing from a box or a client
// reaches the log raw.
void line(Level level, std::string_view message, std::initializer_list<Field> fields = {});

inline void debug(std::string_view m, std::initializer_list<Field> f = {}) { line(Level::debug, m, f); }
inline void info(std::string_view m, std::initializer_list<Field> f = {}) { line(Level::info, m, f); }
inline void warn(std::string_view m, std::initializer_list<Field> f = {}) { line(Level::warn, m, f); }
inline void error(std::string_view m, std::initializer_list<Field> f = {}) { line(Level::error, m, f); }

// What line writes, without the time stamp: for the tests of the format.
std::string format(Level level, std::string_view message, std::initializer_list<Field> fields);

}  // namespace exporter::log
