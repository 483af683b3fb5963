// The bridge exists only behind a shared pointer, and every block it starts
// holds one: no block can outlive it.
#include "device/SDKProxy.h"
#include "platform/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

static_assert(!std::is_constructible_v<cli::SDKProxy, platform::Clock&>,
              "the bridge is made only by SDKProxy::create");
static_assert(!std::is_constructible_v<cli::SDKProxy>,
              "the bridge is made only by SDKProxy::create");

TEST(SDKProxyOwnership, AStartedBlockKeepsTheBridgeAliveUntilItEnds) {
    platform::VirtualClock clock;
    std::shared_ptr<cli::SDKProxy> proxy = cli::SDKProxy::create(clock);
    const std::weak_ptr<cli::SDKProxy> watched = proxy;
    proxy->rackFocus(1); // a block that waits for the clock
    proxy.reset();
    EXPECT_FALSE(watched.expired());
    clock.runUntilIdle();
    EXPECT_TRUE(watched.expired());
}
