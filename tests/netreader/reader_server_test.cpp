#include "netreader/reader_server.h"

#include "netreader/supervised_card_link.h"
#include "netreader/console.h"
#include "readerproto/protocol.h"
#include "platform/socket.h"
#include "tests/support/captured_file.h"
#include "tests/support/fake_card.h"
#include "tests/support/reader_frames.h"
#include "tests/support/text_client.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace netreader {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::hex;

using testsupport::kAcknowledgement;
using testsupport::kEtx;
using testsupport::kFailedReply;
using testsupport::kOtherRequest;
using testsupport::kResetReply;
using testsupport::kResetRequest;
using testsupport::kWorkedReply;
using testsupport::kWorkedRequest;

using Client = testsupport::TextClient;

// Runs work and aborts the test binary with a message if it does not return in time:
// a stop that hangs must fail the run, not stall it.
template <typename Work>
void must_return_within(std::chrono::milliseconds bound, const char* what, Work work) {
    // launch::async forces a thread of its own; a deferred call would never become ready and would
    // count as a hang.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld ms\n", what, static_cast<long long>(bound.count()));
        // Returning is no way out: the destructor of a future from std::async waits for the work,
        // so the hang would just continue there.
        std::abort();
    }
    // Passes on an exception thrown by the work.
    done.get();
}

// Port 0 lets the system pick a free port, which start_server returns, so the tests do not depend
// on a fixed one.
ReaderServerSettings fast_settings(std::uint16_t port = 0) {
    ReaderServerSettings settings;
    settings.endpoint = platform::loopback(port);
    settings.stop_pause = 0ms;
    return settings;
}

class ReaderServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(card_.start());
        CardLinkSettings settings;
        settings.emulator = card_.endpoint();
        settings.pass_pause = 10ms;
        settings.stop_pause = 0ms;
        link_ = std::make_unique<CardLink>(
            link_console_, [](CardLink&) {}, settings);
    }
    void TearDown() override {
        server_.reset();
        link_->stop_card_link();
    }

    void bring_link_up() {
        link_->start_card_link();
        link_->start_supervisor_thread();
        // The result of the wait is left to the assertion below, which also shows the state
        // reached.
        testsupport::wait_until([&] { return link_->state() == LinkState::Ready; });
        ASSERT_EQ(link_->state(), LinkState::Ready);
    }

    // Starts the server and returns the port it listens on (0 when it could not).
    std::uint16_t start_server(ReaderServerSettings settings = fast_settings()) {
        // When a test starts a second server, the new one is constructed first, the assignment
        // then destroys the old one, and only after that does the new one start.
        server_ = std::make_unique<ReaderServer>(console_, *link_, std::move(settings));
        EXPECT_EQ(server_->start_reader_server(), 1);
        // A 1 from the start does not yet mean that the port could be bound; that shows in the
        // port, or 0, returned here.
        return server_->wait_listening(10s);
    }

    std::string ready_line(std::uint16_t port) const {
        return "Network Reader ready on port " + std::to_string(port) + "...\n";
    }

    // Members are destroyed in reverse order: the server before the link, the link before its
    // console, and each console before the file it writes into.
    testsupport::FakeCard card_;
    testsupport::CapturedFile out_;
    Console console_{out_.file()};
    testsupport::CapturedFile link_out_;
    Console link_console_{link_out_.file()};
    std::unique_ptr<CardLink> link_;
    std::unique_ptr<ReaderServer> server_;
};

TEST_F(ReaderServerTest, WorkedExampleEndToEnd) {
    card_.expect(hex("00 A4 00 00 02 3F 00"), hex("90 00"));
    bring_link_up();
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);

    Client client(port);
    ASSERT_TRUE(client.connected());
    client.send(kWorkedRequest);
    EXPECT_EQ(client.receive(kWorkedReply.size()), kWorkedReply);
    // The reply has to be the whole answer; surplus characters would show up here.
    EXPECT_TRUE(client.silent_for(100ms));
    // Leaving ends the session, whose end line then tells that the console text is ready to
    // compare.
    client.close();

    ASSERT_TRUE(out_.wait_for("Process 0 end\n"));
    // The NET line shows the request body with its command byte. An APDU request is followed by a
    // blank line, a command such as 12 is not.
    EXPECT_EQ(out_.text(), ready_line(port) +
                               "Connexion from 127.0.0.1\n"
                               "Process 0 begin\n"
                               "NET: DA 00 A4 00 00 02 3F 00 \n"
                               "\n"
                               "Process 0 end\n");
    EXPECT_EQ(card_.commands(), std::vector<Bytes>{hex("00 A4 00 00 02 3F 00")});
    EXPECT_TRUE(card_.failures().empty());
}

TEST_F(ReaderServerTest, ServesEveryKindOfRequestOnOneConnection) {
    card_.set_responder(testsupport::memory_card_reply);
    bring_link_up();
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);

    // 256 data bytes and 90 00 make 258, so the length is FF and the status E4 instead of 00.
    std::string read_binary_256 = "60FFE4";
    for (int i = 0; i < 256; ++i) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        // High digit first: 0xA5 adds A, then 5.
        read_binary_256 += kDigits[i >> 4];
        read_binary_256 += kDigits[i & 15];
    }
    read_binary_256 += "9000EB" + kEtx;  // 60^FF^E4, the data cancel out, ^90

    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    // The cases share one connection, so a surplus or missing character in one reply would also
    // upset those after it. Command DB is served like DA, a wrong check byte or ETX does not
    // matter, and an APDU request without APDU bytes fails although the link is Ready.
    const Case cases[] = {
        {"reset", kResetRequest, kResetReply},
        {"command outside the table", kOtherRequest, kAcknowledgement},
        {"apdu without apdu bytes", "6001DABB" + kEtx, kFailedReply},
        {"lower-case request, upper-case reply", "6008da00a40000023f002b" + kEtx, kWorkedReply},
        {"alternative apdu command", "6008DB00A40000023F002A" + kEtx, kWorkedReply},
        {"wrong check byte and ETX", "6008DA00A40000023F0000X", kWorkedReply},
        {"read binary of 256 bytes", "6006DA00B00000000C" + kEtx, read_binary_256},
    };
    Client client(port);
    ASSERT_TRUE(client.connected());
    for (const auto& c : cases) {
        client.send(c.request);
        EXPECT_EQ(client.receive(c.reply.size()), c.reply) << c.name;
    }
    EXPECT_TRUE(client.silent_for(100ms));
    EXPECT_TRUE(card_.failures().empty());
}

TEST_F(ReaderServerTest, FailedOrRefusedExchangeGetsStatusFailedAndKeepsTheConnection) {
    // The link is not up yet: every exchange is refused.
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);
    Client client(port);
    ASSERT_TRUE(client.connected());
    client.send(kWorkedRequest);
    EXPECT_EQ(client.receive(kFailedReply.size()), kFailedReply);
    // The link was not started, so nothing may have reached the card.
    EXPECT_TRUE(card_.commands().empty());

    // The card goes away in the middle of the exchange.
    card_.expect(testsupport::Step{hex("00 B0 00 00 10"), {}, true});
    bring_link_up();
    client.send("6006DA00B00000101C" + kEtx);
    EXPECT_EQ(client.receive(kFailedReply.size()), kFailedReply);

    // A reset needs no card, so it is answered on the same connection although the card has gone.
    client.send(kResetRequest);
    EXPECT_EQ(client.receive(kResetReply.size()), kResetReply);
    ASSERT_TRUE(out_.wait_for("NET: 6E \n"));
    EXPECT_NE(out_.text().find("NET: DA 00 A4 00 00 02 3F 00 \n\nNET: DA 00 B0 00 00 10 \n\nNET: 6E \n"),
              std::string::npos)
        << out_.text();
}

TEST_F(ReaderServerTest, RequestArrivingInPiecesIsAnsweredOnceComplete) {
    card_.expect(hex("00 A4 00 00 02 3F 00"), hex("90 00"));
    bring_link_up();
    std::uint16_t port = start_server();
    Client client(port);
    ASSERT_TRUE(client.connected());

    // Six characters are one short of what it takes to judge a frame, so the server has to wait
    // for more.
    client.send(kWorkedRequest.substr(0, 6));
    EXPECT_TRUE(client.silent_for(200ms));
    // The 23 characters go out as 6, 6, 6 and 5; the pauses give the pieces time to arrive one by
    // one.
    for (std::size_t at = 6; at < kWorkedRequest.size(); at += 6) {
        client.send(kWorkedRequest.substr(at, 6));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(client.receive(kWorkedReply.size()), kWorkedReply);
}

TEST_F(ReaderServerTest, TwoRequestsInOnePieceGetOneReply) {
    // The link stays down: reset and the command outside the table are answered without it, while
    // an APDU request gets the failure reply.
    std::uint16_t port = start_server();
    Client client(port);
    ASSERT_TRUE(client.connected());

    // The second request of the piece is dropped with the rest of the receive: had it been
    // answered, its failure reply would arrive before the acknowledgement.
    client.send(kResetRequest + "6001DABB" + kEtx);
    EXPECT_EQ(client.receive(kResetReply.size()), kResetReply);
    client.send(kOtherRequest);
    EXPECT_EQ(client.receive(kAcknowledgement.size()), kAcknowledgement);
    EXPECT_TRUE(client.silent_for(100ms));
}

TEST_F(ReaderServerTest, BadFramesCloseTheConnectionWithoutReply) {
    std::uint16_t port = start_server();
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"negative length", "60-1DA" + kEtx},
        {"length 00",
         "6000"
         "60" +
             kEtx},
        // Once a length of 00 would have let this pile up to the whole receive buffer.
        {"length 00 followed by a flood", "6000" + std::string(2000, 'A')},
        {"length without digits", "60zzDA00" + kEtx},
        {"body pair without digits", "6002DAzz00" + kEtx},
    };
    for (const auto& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.request);
        std::string got;
        EXPECT_TRUE(client.wait_closed(&got)) << c.name;
        EXPECT_EQ(got, "") << c.name;
    }
    Client good(port);
    good.send(kOtherRequest);
    EXPECT_EQ(good.receive(kAcknowledgement.size()), kAcknowledgement);
}

TEST_F(ReaderServerTest, SecondClientWaitsUntilTheFirstLeaves) {
    std::uint16_t port = start_server();
    Client first(port);
    ASSERT_TRUE(first.connected());
    // Makes sure that the first client has its session before the second one connects.
    ASSERT_TRUE(out_.wait_for("Process 0 begin\n"));

    Client second(port);
    ASSERT_TRUE(second.connected());  // taken into the listen queue
    second.send(kResetRequest);
    // The system completes the connection and keeps the request, but the server does not answer it
    // while the first session lasts.
    EXPECT_TRUE(second.silent_for(300ms));

    first.send(kOtherRequest);
    EXPECT_EQ(first.receive(kAcknowledgement.size()), kAcknowledgement);
    first.close();

    // The request sent during the wait is answered now without being sent again.
    EXPECT_EQ(second.receive(kResetReply.size()), kResetReply);
    // Both sessions are called Process 0, so the number does not count connections. The second one
    // is still open, hence no end line for it.
    EXPECT_EQ(out_.text(), ready_line(port) +
                               "Connexion from 127.0.0.1\n"
                               "Process 0 begin\n"
                               "NET: 12 \n"
                               "Process 0 end\n"
                               "Connexion from 127.0.0.1\n"
                               "Process 0 begin\n"
                               "NET: 6E \n");
}

TEST_F(ReaderServerTest, PortHeldByAnotherListenerIsReported) {
    platform::Socket occupier = platform::bind_tcp_listener(platform::loopback(0));
    ASSERT_TRUE(occupier.valid());
    ASSERT_TRUE(platform::start_listening(occupier.handle(), 5));
    std::uint16_t taken = platform::local_port(occupier.handle());

    // start_server still expects 1 from the start itself; the failure shows only afterwards, as
    // port 0 and the error line.
    EXPECT_EQ(start_server(fast_settings(taken)), 0);
    EXPECT_EQ(out_.text(), "Error, Server daemon !!!\n");
    // A stop has to return normally even if the listener never got its port.
    must_return_within(10s, "stop_reader_server", [&] { EXPECT_EQ(server_->stop_reader_server(), 1); });
}

TEST_F(ReaderServerTest, RestartRebindsAtOnceAfterASession) {
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);
    {
        Client client(port);
        client.send(kOtherRequest);
        EXPECT_EQ(client.receive(kAcknowledgement.size()), kAcknowledgement);
        // The server closes first, so its side of the connection lingers in TIME_WAIT.
        must_return_within(10s, "stop_reader_server", [&] { server_->stop_reader_server(); });
        // The client stays open until it has seen the close, so the server's side remains the one
        // that closed first.
        EXPECT_TRUE(client.wait_closed(nullptr));
    }

    // Asks for the very same port; a bind refused because of the lingering connection would give 0
    // and an error line.
    EXPECT_EQ(start_server(fast_settings(port)), port);
    Client again(port);
    again.send(kOtherRequest);
    EXPECT_EQ(again.receive(kAcknowledgement.size()), kAcknowledgement);
    EXPECT_EQ(out_.text().find("Error"), std::string::npos) << out_.text();
}

TEST_F(ReaderServerTest, StopClosesAConnectedIdleClient) {
    std::uint16_t port = start_server();
    Client client(port);
    client.send(kOtherRequest);
    EXPECT_EQ(client.receive(kAcknowledgement.size()), kAcknowledgement);

    // The session is waiting for a request that does not come, so the stop has to end that wait
    // itself instead of waiting for the client to leave.
    must_return_within(10s, "stop_reader_server", [&] { EXPECT_EQ(server_->stop_reader_server(), 1); });
    EXPECT_TRUE(client.wait_closed(nullptr));
    std::string text = out_.text();
    // The order matters: the session ends before the daemon reports its own end.
    EXPECT_NE(text.find("NET: 12 \nProcess 0 end\nEnd of Server Daemon\n"), std::string::npos) << text;
}

TEST_F(ReaderServerTest, ConnectionAcceptedWhileStoppingDoesNotHoldTheStop) {
    // accepted reports that a connection has reached the hook, and first lets only the first call
    // set it, since setting a promise twice throws. stop_called releases the hook.
    std::promise<void> accepted;
    std::atomic<bool> first{true};
    std::atomic<bool> stop_called{false};
    ReaderServerSettings settings = fast_settings();
    // The hook refers to locals of this test, so the stop below has to finish before they go out
    // of scope.
    settings.after_accept = [&] {
        if (first.exchange(false)) accepted.set_value();
        // Hold the new connection until the stop below has closed the slot and begun to
        // wait for this thread.
        while (!stop_called) std::this_thread::sleep_for(1ms);
        // stop_called is set just before the stop is called, so this pause gives the stop time to
        // get going.
        std::this_thread::sleep_for(200ms);
    };
    std::uint16_t port = start_server(std::move(settings));
    Client client(port);
    ASSERT_TRUE(client.connected());
    // Without this wait the stop could come before the accept and miss the case under test.
    ASSERT_EQ(accepted.get_future().wait_for(10s), std::future_status::ready);

    must_return_within(10s, "stop_reader_server", [&] {
        stop_called = true;
        EXPECT_EQ(server_->stop_reader_server(), 1);
    });
    std::string got;
    EXPECT_TRUE(client.wait_closed(&got));
    EXPECT_EQ(got, "");
    // The connection is dropped without a session.
    EXPECT_EQ(out_.text(), ready_line(port) + "End of Server Daemon\n");
}

TEST_F(ReaderServerTest, StopRightAfterStartEndsWhereverTheListenerStands) {
    // The stop may come while the listener binds, listens or has just begun to accept.
    for (int round = 0; round < 300; ++round) {
        server_ = std::make_unique<ReaderServer>(console_, *link_, fast_settings());
        ASSERT_EQ(server_->start_reader_server(), 1);
        // Sweep the stop across the listener's first steps.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 60);
        while (std::chrono::steady_clock::now() < until) {}
        must_return_within(10s, "stop_reader_server", [&] { EXPECT_EQ(server_->stop_reader_server(), 1); });
    }
}

TEST_F(ReaderServerTest, StartTwiceIsRefused) {
    std::uint16_t port = start_server();
    ASSERT_NE(port, 0);
    // The refused start must leave the running listener alone, which the client below confirms.
    EXPECT_EQ(server_->start_reader_server(), 0);
    Client client(port);
    client.send(kOtherRequest);
    EXPECT_EQ(client.receive(kAcknowledgement.size()), kAcknowledgement);
}

}  // namespace
}  // namespace netreader
