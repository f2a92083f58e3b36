#include "platform/socket.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;

platform::Socket listening_socket() {
    platform::start_network();
    // Port 0 lets the system choose a free port, so tests do not collide; local_port() tells the
    // callers which one it was.
    platform::Socket listener = platform::bind_tcp_listener(platform::loopback(0));
    EXPECT_TRUE(listener.valid());
    EXPECT_TRUE(platform::start_listening(listener.handle(), 5));
    return listener;
}

platform::Socket connected_to(std::uint16_t port) {
    platform::Socket client = platform::open_tcp_socket();
    // The socket is still in blocking mode, so the connect finishes within the call and InProgress
    // would be an error here.
    EXPECT_EQ(platform::start_connect(client.handle(), platform::loopback(port)), platform::ConnectStart::Connected);
    return client;
}

TEST(Socket, ShutdownWakesABlockedAccept) {
    platform::Socket listener = listening_socket();
    // The async policy forces a real thread. A deferred call would not start until get(), and
    // there would be no blocked accept to wake.
    auto accepted = std::async(std::launch::async, [&] { return platform::accept_connection(listener.handle()); });
    // Still waiting after 100 ms shows that the accept really blocks, so its later return is due
    // to the shutdown.
    EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
    platform::shutdown_both(listener.handle());
    ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(accepted.get().has_value());
}

// How a stopping link or server ends a session thread blocked on its connection.
TEST(Socket, ShutdownWakesABlockedReceive) {
    platform::Socket listener = listening_socket();
    platform::Socket client = connected_to(platform::local_port(listener.handle()));
    auto server_side = platform::accept_connection(listener.handle());
    ASSERT_TRUE(server_side);
    auto received = std::async(std::launch::async, [&] {
        std::uint8_t into[4];
        return platform::receive_some(client.handle(), into);
    });
    EXPECT_EQ(received.wait_for(100ms), std::future_status::timeout);
    platform::shutdown_both(client.handle());
    ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
    // Zero (end of stream) and a negative result (error) both end a session, so either is
    // accepted.
    EXPECT_LE(received.get(), 0);
}

TEST(Socket, ProbeAndPendingInputTellIdleFromClosedAndUnsolicited) {
    platform::Socket listener = listening_socket();
    std::uint16_t port = platform::local_port(listener.handle());
    platform::Socket client = connected_to(port);
    auto server_side = platform::accept_connection(listener.handle());
    ASSERT_TRUE(server_side);
    EXPECT_TRUE(server_side->peer.address == (std::array<std::uint8_t, 4>{127, 0, 0, 1}));

    // An idle connection can be written but not read, which counts as 1. Once a byte waits it is
    // readable too, and the count becomes 2.
    auto idle = platform::probe_now(client.handle());
    EXPECT_EQ(idle.count, 1);
    EXPECT_TRUE(idle.writable);
    EXPECT_FALSE(client.has_pending_input());

    const std::uint8_t byte[] = {0x42};
    ASSERT_TRUE(platform::send_all(server_side->socket.handle(), byte));
    // The byte may arrive a little after send_all() returns, so the test waits for it before
    // probing.
    ASSERT_EQ(platform::wait_readable(client.handle(), 5000), platform::WaitResult::Ready);
    EXPECT_EQ(platform::probe_now(client.handle()).count, 2);
    EXPECT_TRUE(client.has_pending_input());

    std::uint8_t into[4];
    EXPECT_EQ(platform::receive_some(client.handle(), into), 1);
    EXPECT_FALSE(client.has_pending_input());
    server_side->socket.close();
    ASSERT_EQ(platform::wait_readable(client.handle(), 5000), platform::WaitResult::Ready);
    // A closed peer must only look different from an idle one; the exact count is left open.
    EXPECT_NE(platform::probe_now(client.handle()).count, 1);
    // Pending input is reported for a closed peer as well as for a waiting byte. Only the receive
    // tells them apart: 1 for the byte earlier, 0 for the end here.
    EXPECT_TRUE(client.has_pending_input());
    EXPECT_EQ(platform::receive_some(client.handle(), into), 0);
}

TEST(Socket, RefusedConnectIsReportedAsFailed) {
    std::uint16_t port;
    {
        platform::Socket listener = listening_socket();
        port = platform::local_port(listener.handle());
    }
    platform::Socket client = platform::open_tcp_socket();
    ASSERT_TRUE(platform::set_blocking(client.handle(), false));
    auto start = platform::start_connect(client.handle(), platform::loopback(port));
    if (start == platform::ConnectStart::InProgress)
        EXPECT_EQ(platform::wait_connected(client.handle(), 2000), platform::WaitResult::Failed);
    else EXPECT_EQ(start, platform::ConnectStart::Failed);
}

TEST(Socket, SendToAVanishedPeerFailsWithoutKillingTheProcess) {
    platform::Socket listener = listening_socket();
    platform::Socket client = connected_to(platform::local_port(listener.handle()));
    platform::accept_connection(listener.handle())->socket.close();
    std::vector<std::uint8_t> data(65536, 1);
    bool failed = false;
    // The first sends can succeed, since the local system takes the data before it learns that the
    // peer is gone. Up to 100 blocks of 65536 bytes are tried, about 6.5 million bytes. On POSIX
    // systems such a write can raise SIGPIPE, so reaching the check below is part of the test.
    for (int i = 0; i < 100 && !failed; ++i) failed = !platform::send_all(client.handle(), data);
    EXPECT_TRUE(failed);
}

TEST(Socket, ALiveListenerKeepsItsPortAndAClosedOneFreesItAtOnce) {
    platform::Socket first = listening_socket();
    std::uint16_t port = platform::local_port(first.handle());
    {
        platform::Socket client = connected_to(port);
        auto served = platform::accept_connection(first.handle());
        ASSERT_TRUE(served);
        served->socket.close();  // the server side closes first and enters TIME_WAIT
    }
    // While the first listener lives, a second bind to its port has to fail, even though the port
    // must be reusable right after closing.
    EXPECT_FALSE(platform::bind_tcp_listener(platform::loopback(port)).valid());
    first.close();
    // The connection closed above may still hold the port in TIME_WAIT, which by default can block
    // a new bind on POSIX systems.
    EXPECT_TRUE(platform::bind_tcp_listener(platform::loopback(port)).valid());
}

// Clients that connect at once must not wait for a retried handshake (a second or more)
// because the accept queue is full while the server is busy elsewhere.
TEST(Socket, TheSystemMaximumBacklogQueuesManyConnectionsNobodyAcceptsYet) {
    constexpr int kClients = 128;
    platform::start_network();
    platform::Socket listener = platform::bind_tcp_listener(platform::loopback(0));
    ASSERT_TRUE(listener.valid());
    ASSERT_TRUE(platform::start_listening(listener.handle(), platform::kSystemMaxBacklog));
    const platform::Ipv4Endpoint endpoint = platform::loopback(platform::local_port(listener.handle()));
    std::vector<platform::Socket> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.push_back(platform::open_tcp_socket());
        ASSERT_TRUE(platform::set_blocking(clients.back().handle(), false));
        ASSERT_NE(platform::start_connect(clients.back().handle(), endpoint), platform::ConnectStart::Failed);
    }
    for (int k = 0; k < kClients; ++k)
        EXPECT_EQ(platform::wait_connected(clients[static_cast<std::size_t>(k)].handle(), 500),
                  platform::WaitResult::Ready)
            << "client " << k;
}

// A peer that never reads must not hold a blocking sender forever.
TEST(Socket, SendTimeoutEndsASendThePeerNeverReads) {
    if (testsupport::running_under_wine()) {
        GTEST_SKIP() << "Wine does not bound a blocked send by SO_SNDTIMEO (Windows itself does)";
    }
    platform::Socket listener = listening_socket();
    platform::Socket client = connected_to(platform::local_port(listener.handle()));
    auto server_side = platform::accept_connection(listener.handle());
    ASSERT_TRUE(server_side);
    // Limits one blocked send to 100 ms; without it the loop below could wait forever.
    ASSERT_TRUE(platform::set_send_timeout(server_side->socket.handle(), 100));
    const std::vector<std::uint8_t> chunk(64 * 1024, 0x5A);
    bool failed = false;
    // Sends succeed until the buffers of both ends are full, and the next one then has to time
    // out. The 1024 rounds of 64 KiB, 64 MiB in all, are only a ceiling in case no send ever
    // fails.
    for (int k = 0; k < 1024 && !failed; ++k) failed = !platform::send_all(server_side->socket.handle(), chunk);
    EXPECT_TRUE(failed) << "64 MB went into a connection nobody reads";
}

}  // namespace
