/*
 * Builds each log line as one string and writes it to standard error. line() drops what is below
 * g_level, then puts the time from now() before the text of format(), which passes the message and
 * the field values through value() for quoting. The level is atomic, so set_level may run while
 * other threads log.
 */
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace exporter::log {

namespace {

std::atomic<Level> g_level{Level::info};

// Indexed by Level's value in format and turned back into a Level by parse_level, so the order
// must be the enum's.
constexpr std::string_view kNames[] = {"debug", "info", "warn", "error"};

// PS-LAB3 is written bare, box down as "box down", and an empty value as "". A backslash alone
// does not force quotes; within quotes it is doubled.
void value(std::string& out, std::string_view v) {
    bool plain = !v.empty();
    for (unsigned char c : v)
        if (c <= ' ' || c >= 0x7F || c == '=' || c == '"') plain = false;
    if (plain) {
        out += v;
        return;
    }
    out += '"';
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < ' ' || c >= 0x7F) {
            // Room for four characters and the closing zero. Each byte is escaped by itself, so a
            // two-byte UTF-8 letter gives two escapes.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string now() {
    using namespace std::chrono;
    auto t = system_clock::now();
    std::time_t s = system_clock::to_time_t(t);
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&s, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace

bool parse_level(std::string_view text, Level* out) {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (text == kNames[i]) {
            *out = static_cast<Level>(i);
            return true;
        }
    return false;
}

void set_level(Level level) { g_level.store(level); }

std::string format(Level level, std::string_view message, std::initializer_list<Field> fields) {
    std::string out = "level=";
    out += kNames[static_cast<int>(level)];
    out += " msg=";
    value(out, message);
    // Keys go out as given, without value()'s quoting, so they must be plain words.
    for (const auto& [key, v] : fields) {
        out += ' ';
        out += key;
        out += '=';
        value(out, v);
    }
    return out;
}

void line(Level level, std::string_view message, std::initializer_list<Field> fields) {
    if (level < g_level.load()) return;
    std::string text = "ts=" + now() + " " + format(level, message, fields) + "\n";
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Standard error is gone: there is no one left to tell.
    }
}

}  // namespace exporter::log
