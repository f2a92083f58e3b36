/*
 * Checks on real TCP connections how a card link is opened, judged while idle and closed while in
 * use. The first two steps are plain calls on a socket handle. LinkSocket instead owns the socket
 * and lends its handle to an exchange, with its calls made under the owner's mutex. Its test
 * therefore runs the exchange on a second thread that must give the socket back before the close
 * can end.
 */
#include "cardlink/connect.h"
#include "cardlink/idle_probe.h"
#include "cardlink/link_socket.h"
#include "tests/support/fake_card.h"
#include "tests/support/unused_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using cardlink::ConnectProgress;
using testsupport::hex;

// A failed connect is recorded without stopping the caller, because a fatal assertion cannot be
// used in a function that returns a value.
platform::Socket connected_to(const testsupport::FakeCard& card) {
    platform::Socket socket = platform::open_tcp_socket();
    platform::Result<ConnectProgress> connected = cardlink::connect_with_timeout(socket.handle(), card.endpoint(), 1s);
    EXPECT_TRUE(connected && connected.value() == ConnectProgress::Connected);
    return socket;
}

// Polls every 2 ms, testing the condition before the deadline, so it is tried at least once.
// Needed because the peer's bytes or close reach this side some time after the call that caused
// them.
bool within_10s(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(Connect, RefusedConnectCarriesThePeerInItsReason) {
    testsupport::UnusedPort nobody;
    const platform::Ipv4Endpoint peer = platform::loopback(nobody.number);
    platform::Socket socket = platform::open_tcp_socket();
    platform::Result<ConnectProgress> connected = cardlink::connect_with_timeout(socket.handle(), peer, 1s);
    // If the first second ends without a failure, the same connect is taken up again as a later
    // try. The refusal must have shown by the end of that call.
    if (connected) connected = cardlink::connect_with_timeout(socket.handle(), peer, 1s, cardlink::ConnectTry::Later);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.failure().reason, "cannot connect to " + platform::to_string(peer));
}

// The probe alone decides when both supervisors rebuild a link, so each way a link can
// stop being idle and healthy is shown on a real connection.
TEST(IdleProbe, HealthyOnlyWhileWritableAndNothingElse) {
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());

    platform::Socket idle = connected_to(card);
    ASSERT_TRUE(card.wait_accepted(1));
    EXPECT_TRUE(cardlink::idle_link_is_healthy(idle.handle()));

    card.send_unsolicited(hex("90 00"));
    EXPECT_TRUE(within_10s([&] { return !cardlink::idle_link_is_healthy(idle.handle()); })) << "bytes unasked";

    platform::Socket closed_by_peer = connected_to(card);
    // The count includes the first connection, which is still open, so this one is the second.
    ASSERT_TRUE(card.wait_accepted(2));
    ASSERT_TRUE(cardlink::idle_link_is_healthy(closed_by_peer.handle()));
    card.drop_connections();
    EXPECT_TRUE(within_10s([&] { return !cardlink::idle_link_is_healthy(closed_by_peer.handle()); }))
        << "end of stream";

    EXPECT_FALSE(cardlink::idle_link_is_healthy(platform::kNoSocket));
}

TEST(LinkSocket, CloseWakesTheExchangeAndWaitsForItToGiveTheSocketBack) {
    testsupport::FakeCard card;
    ASSERT_TRUE(card.start());
    std::mutex owner_lock;
    cardlink::LinkSocket link;
    link.attach(connected_to(card));
    ASSERT_TRUE(card.wait_accepted(1));

    platform::SocketHandle lent = platform::kNoSocket;
    {
        std::lock_guard lock(owner_lock);
        lent = link.lend();
    }
    ASSERT_NE(lent, platform::kNoSocket);
    // Starts positive so that the final check for 0 or less passes just when the receive ended by
    // end of stream or error.
    std::atomic<long> received{1};
    std::atomic<bool> given_back{false};
    std::thread exchange([&] {
        std::array<std::uint8_t, 2> reply{};
        received = platform::receive_some(lent, reply);  // no reply comes: only the shutdown ends it
        std::this_thread::sleep_for(50ms);               // a close that did not wait would be done by now
        std::lock_guard lock(owner_lock);
        given_back = true;
        link.give_back();
    });

    {
        std::unique_lock lock(owner_lock);
        // The exchange thread needs this same mutex to give the socket back, so close() takes the
        // lock object and has to release it while waiting; holding it throughout would deadlock.
        link.close(lock);
        EXPECT_TRUE(given_back) << "closed under an exchange that still used the socket";
        EXPECT_FALSE(link.is_open());
    }
    exchange.join();
    EXPECT_LE(received, 0);
    {
        std::lock_guard lock(owner_lock);
        // A closed link lends nothing, so a later exchange cannot pick up the old handle.
        EXPECT_EQ(link.lend(), platform::kNoSocket);
    }
}

}  // namespace
