/*
 * Gives tests a packet endpoint that works on hex text and byte vectors. The constructor opens the
 * link that sending and receiving share; a failure there is reported to the test, and later calls
 * then just return false. Collecting and asking both loop over the single-packet wait, so packets
 * come out in arrival order and none is matched to its request.
 */
#include "client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string_view>

#include "nwclient/text.h"

namespace zt {

// The hex digits of text, blanks and other separators skipped.
Bytes hex(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (nwclient::hex_digit(c) >= 0) digits += c;
    // An odd last digit is dropped: "AB 1" gives the one byte AB.
    Bytes out(digits.size() / 2);
    nwclient::hex_bytes(std::string_view(digits).substr(0, 2 * out.size()), out.data(), out.size());
    return out;
}

std::string hex(const Bytes& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : data) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Client::Client() {
    nwclient::Settings settings;
    if (nwclient::Status status = nwclient::read_settings(&settings); !status.ok())
        ADD_FAILURE() << status.message();
    if (nwclient::Status status = nwclient::open_carrier(settings, {}, &link_); !status.ok())
        ADD_FAILURE() << "client link: " << status.message();
}

nwclient::NodeAddress Client::box(const std::string& ping) {
    Bytes b = hex(ping);
    nwclient::NodeAddress a;
    // 20 digits make 10 bytes: 4 of network, then 6 of node.
    if (b.size() != 10) {
        ADD_FAILURE() << "not a box address: " << ping;
        return a;
    }
    std::copy(b.begin(), b.begin() + 4, a.network.begin());
    std::copy(b.begin() + 4, b.end(), a.node.begin());
    a.socket = 0x8116;
    return a;
}

bool Client::send(const nwclient::NodeAddress& to, const Bytes& data, uint16_t from) {
    return link_ && link_->send(4, to, from, data);
}

bool Client::next(Bytes* data, int ms, nwclient::Packet* packet) {
    if (!link_) return false;
    // Fixed once, so wake-ups without a packet don't extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    nwclient::Packet p;
    for (;;) {
        // Tried before the clock is checked, so even with ms 0 a packet already waiting is
        // delivered.
        if (link_->receive(p)) {
            data->assign(p.data.begin(), p.data.begin() + static_cast<long>(p.length));
            if (packet) *packet = p;
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd f{link_->fd(), POLLIN, 0};
        // The cast rounds down: with 1.9 ms left, polling 1 ms would give up early, so one is
        // added.
        poll(&f, 1, static_cast<int>(left.count()) + 1);
    }
}

// The quiet time starts afresh after each packet.
std::vector<Bytes> Client::collect(int quiet_ms, size_t max) {
    std::vector<Bytes> out;
    Bytes b;
    while (out.size() < max && next(&b, quiet_ms)) out.push_back(b);
    return out;
}

std::vector<Bytes> Client::ask(const std::string& ping, const std::string& data_hex,
                               size_t want, int ms) {
    // Nothing is drained first: a packet left unread from before counts towards want.
    EXPECT_TRUE(send(ping, data_hex));
    std::vector<Bytes> out;
    Bytes b;
    while (out.size() < want && next(&b, ms)) out.push_back(b);
    return out;
}

}  // namespace zt
