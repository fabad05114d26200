// The endpoint's contracts are checked where the build keeps its asserts
// (the sanitizer and fuzzing builds): a caller that breaks one stops there
// and then, instead of sending from socket 0 or waiting for ever.
#include <gtest/gtest.h>

#include "ipx/ipx.h"
#include "nwclient/nwipx.h"

namespace {

TEST(Contract, BrokenPreconditionsStopTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "this build leaves its asserts out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IPXAddress box{};
    uint8_t buf[IPX_BUFSIZE];
    struct Case {
        const char* what;
        void (*call)(IPXAddress&, uint8_t*);
        const char* message;
    } cases[] = {
        {"a send before the endpoint opens",
         [](IPXAddress& to, uint8_t* b) { IPXSend(b, 1, &to, 0); }, "the endpoint is not open"},
        {"a receive with no endpoint",
         [](IPXAddress&, uint8_t* b) { IPXReceive(b, IPX_BUFSIZE, &tmpaddress); },
         "the endpoint is not open"},
        {"a length past the request buffer",
         [](IPXAddress& to, uint8_t* b) {
             IPXInitialize();
             IPXSocket(0);
             IPXSend(b, IPX_BUFSIZE + 1, &to, 0);
         },
         "a length past the request buffer"},
        {"a block with more fragments than it has",
         [](IPXAddress&, uint8_t*) {
             ECB ecb{};
             ecb.fragmentCount = 3;
             IPXListenForPacket(&ecb);
         },
         "fragment count"},
    };
    for (const Case& c : cases)
        EXPECT_DEATH(c.call(box, buf), c.message) << c.what;
#endif
}

}  // namespace
