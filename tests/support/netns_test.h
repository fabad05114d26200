// The fixture of a test that makes a pair of network namespaces of its own
// (netns.h), and is skipped where they cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netns.h"

namespace zt {

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = NetnsPair::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        net_ = std::make_unique<NetnsPair>();
        ASSERT_TRUE(net_->ok()) << "could not make the namespaces";
    }

    std::unique_ptr<NetnsPair> net_;
};

}  // namespace zt
