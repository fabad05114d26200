/*
 * Sends requests to emulated boxes and gathers their replies within real-time limits, and turns
 * hex text into bytes and back for the tests. An address given as hex text becomes a node address,
 * the request goes out on the one carrier, and all replies come in through a single receive loop
 * that the collecting calls share. Trouble with the link is reported as a test failure rather than
 * thrown, and sending and receiving then just return false.
 */
#include "client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

namespace zt {

namespace {

// Gives -1 for anything but a hex digit, which the parser below takes as a separator.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Digits are paired across whatever stands between them, so "0 1" gives the one byte 01. A last
// digit without a partner is dropped: "ABC" gives AB.
Bytes hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int d = digit(c);
        if (d < 0) continue;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + d));
            hi = -1;
        }
    }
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

// If the settings cannot be read, the failure is reported and the carrier is still tried with
// default ones. A link that does not open stays null, so check ok() before using carrier().
Client::Client() {
    std::string error;
    auto settings = nwclient::read_settings(&error);
    if (!settings) ADD_FAILURE() << error;
    link_ = nwclient::open_carrier(settings ? *settings : nwclient::Settings{}, {}, &error);
    if (!link_) ADD_FAILURE() << "client link: " << error;
}

// Twenty digits make 10 bytes, the first 4 the network and the other 6 the node. Any other length
// is a test failure and returns the address as it was constructed.
nwclient::NodeAddress Client::box(const std::string& ping) {
    Bytes b = hex(ping);
    nwclient::NodeAddress a;
    if (b.size() != 10) {
        ADD_FAILURE() << "not a box address: " << ping;
        return a;
    }
    std::copy(b.begin(), b.begin() + 4, a.network.begin());
    std::copy(b.begin() + 4, b.end(), a.node.begin());
    a.socket = 0x8116;
    return a;
}

bool Client::send(const nwclient::NodeAddress& to, const Bytes& data) {
    return link_ && link_->send(4, to, 0x4000, data);
}

// Receives before looking at the clock, so a packet already waiting is taken even with ms at 0.
// The deadline is fixed once, and wake-ups that bring no packet do not extend it.
bool Client::next(Bytes* data, int ms, nwclient::Packet* packet) {
    if (!link_) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    nwclient::Packet p;
    for (;;) {
        if (link_->receive(p)) {
            data->assign(p.data.begin(), p.data.begin() + static_cast<long>(p.length));
            if (packet) *packet = p;
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd f{link_->fd(), POLLIN, 0};
        // The cast cut off a fraction of a millisecond; the added 1 makes up for it, so the wait
        // does not end just short of the deadline and spin.
        poll(&f, 1, static_cast<int>(left.count()) + 1);
    }
}

// The quiet time starts anew after each packet, so the whole call may last much longer than
// quiet_ms.
std::vector<Bytes> Client::collect(int quiet_ms, size_t max) {
    std::vector<Bytes> out;
    Bytes b;
    while (out.size() < max && next(&b, quiet_ms)) out.push_back(b);
    return out;
}

// Packets left over from an earlier request are not discarded and would count as replies to this
// one. Callers have to take all they expect, or collect the rest, before asking again.
std::vector<Bytes> Client::ask(const std::string& ping, const std::string& data_hex,
                               size_t want, int ms) {
    EXPECT_TRUE(send(ping, data_hex));
    std::vector<Bytes> out;
    Bytes b;
    while (out.size() < want && next(&b, ms)) out.push_back(b);
    return out;
}

}  // namespace zt
