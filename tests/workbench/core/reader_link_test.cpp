#include "support.h"
#include "workbench/core/link_status_sampler.h"
#include "tests/support/unused_port.h"
#include "tests/support/wait_until.h"

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::hex;
using workbench::ReaderLink;

constexpr const char* kAnnounce = "Connecting to Localhost:2020...\r\n";
constexpr const char* kConnected = "Connected to localhost:2020\r\n";
constexpr const char* kBanner = "Pelmira:> Card is ready\r\n";

// Ticks until the link reaches `state`; the probe may need the peer's bytes to arrive.
bool tick_until(ReaderLink& link, workbench::ReaderLinkState state) {
    return testsupport::wait_until(
        [&] {
            if (link.state() == state) return true;
            link.supervisor_step();
            return link.state() == state;
        },
        testsupport::kGenerousWait, 10ms);
}

class ReaderLinkTest : public ::testing::Test {
protected:
    testsupport::FakeCard card;
    std::shared_ptr<workbench::LineStore> log = std::make_shared<workbench::LineStore>();
    wbtest::CountingView view;
    std::shared_ptr<ReaderLink> link;
    std::vector<std::string> text_at_link_up;

    void SetUp() override {
        log->set_reader_view(&view);
        ASSERT_TRUE(card.start());
        make_link(card.endpoint());
    }
    void TearDown() override {
        link->close();
        log->set_reader_view(nullptr);
    }
    void make_link(platform::Ipv4Endpoint endpoint) {
        link = std::make_shared<ReaderLink>(log, endpoint);
        link->set_link_up_handler([this] { text_at_link_up.push_back(log->joined_text()); });
    }
    int exchange(const Bytes& command) {
        std::array<std::uint8_t, 300> buffer{};
        std::copy(command.begin(), command.end(), buffer.begin());
        int result = link->exchange_apdu(buffer, static_cast<int>(command.size()));
        return result;
    }
};

TEST_F(ReaderLinkTest, FirstTickConnectsAndAnnouncesInOrder) {
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Idle);
    EXPECT_EQ(exchange(hex("00 A4 04 00 02 3F 00")), -1);  // refused before the link is up

    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    EXPECT_FALSE(link->ready_banner_pending());
    EXPECT_EQ(log->joined_text(), std::string(kAnnounce) + kConnected + kBanner);
    // The start-up script is started between the connected message and the banner.
    ASSERT_EQ(text_at_link_up.size(), 1u);
    EXPECT_EQ(text_at_link_up[0], std::string(kAnnounce) + kConnected);

    // Idle ticks only probe; exchanges are admitted.
    link->supervisor_step();
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    card.expect(hex("00 A4 04 00 02 3F 00"), hex("90 00"));
    EXPECT_EQ(exchange(hex("00 A4 04 00 02 3F 00")), 2);
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    EXPECT_EQ(log->joined_text(), std::string(kAnnounce) + kConnected + kBanner);
    EXPECT_EQ(card.accepted_count(), 1u);
}

TEST_F(ReaderLinkTest, WithoutEmulatorRetriesSilentlyUntilItAppears) {
    card.stop();
    testsupport::UnusedPort away(card.port());
    ASSERT_TRUE(away.holder.valid());
    make_link(card.endpoint());

    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Connecting);
    for (int i = 0; i < 3; ++i) link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Connecting);
    EXPECT_EQ(log->joined_text(), kAnnounce);
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), -1);

    away.release();
    ASSERT_TRUE(card.start());
    ASSERT_TRUE(tick_until(*link, workbench::ReaderLinkState::Ready));
    EXPECT_EQ(log->joined_text(), std::string(kAnnounce) + kConnected + kBanner);
    link->close();
}

TEST_F(ReaderLinkTest, LossIsFoundByTheProbeAndRebuiltThreeTicksLater) {
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    log->line_store_reset();

    ASSERT_TRUE(card.wait_open(1));
    card.drop_connections();
    ASSERT_TRUE(tick_until(*link, workbench::ReaderLinkState::Dropping));
    EXPECT_EQ(log->joined_text(), "");  // no text reports the loss
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Closing);
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Idle);
    EXPECT_FALSE(link->has_socket());
    EXPECT_EQ(link->link_socket(), platform::kNoSocket);
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    EXPECT_NE(link->link_socket(), platform::kNoSocket);
    EXPECT_EQ(log->joined_text(), std::string(kAnnounce) + kConnected + kBanner);
    EXPECT_EQ(text_at_link_up.size(), 2u);  // the start-up script runs again
    EXPECT_TRUE(card.wait_accepted(2));
}

TEST_F(ReaderLinkTest, UnsolicitedBytesDropTheLink) {
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    ASSERT_TRUE(card.wait_open(1));
    card.send_unsolicited(hex("90 00"));
    EXPECT_TRUE(tick_until(*link, workbench::ReaderLinkState::Dropping));
}

TEST_F(ReaderLinkTest, SurplusOfAReplyDropsTheLink) {
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    card.expect(hex("00 B0 00 00 02"), hex("01 02 90 00 03 04 90 00"));
    EXPECT_EQ(exchange(hex("00 B0 00 00 02")), 4);
    EXPECT_EQ(exchange(hex("00 B0 00 00 02")), -1);
    EXPECT_TRUE(tick_until(*link, workbench::ReaderLinkState::Dropping));
}

TEST_F(ReaderLinkTest, DropRequestActsOnlyWhenReady) {
    link->request_drop();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Idle);

    card.stop();
    testsupport::UnusedPort away(card.port());
    ASSERT_TRUE(away.holder.valid());
    make_link(card.endpoint());
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Connecting);
    link->request_drop();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Connecting);

    away.release();
    ASSERT_TRUE(card.start());
    ASSERT_TRUE(tick_until(*link, workbench::ReaderLinkState::Ready));
    link->request_drop();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Dropping);
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), -1);
    link->supervisor_step();
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Idle);
    link->supervisor_step();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    EXPECT_TRUE(card.wait_accepted(2));
    link->close();
}

TEST_F(ReaderLinkTest, CloseRefusesExchangesAndWakesOneInFlight) {
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    // The card takes the command and never answers, so the exchange waits for a reply.
    card.set_responder([](const Bytes&) { return Bytes{}; });
    auto pending = std::async(std::launch::async, [this] { return exchange(hex("00 B0 00 00 10")); });
    ASSERT_TRUE(card.wait_commands(1));  // sent: the exchange holds the link from now on
    // The window's calls return meanwhile, leaving their work pending.
    link->post_drop_request();
    link->tick();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    link->close();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get(), -1);
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Idle);
    EXPECT_FALSE(link->has_socket());
    EXPECT_EQ(exchange(hex("00 B0 00 00 10")), -1);
}

// The exchange waits for a late reply: the link is back in blocking mode after connecting.
TEST_F(ReaderLinkTest, LinkBlocksForALateReply) {
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    card.expect(testsupport::Step{hex("00 B0 00 00 02"), {testsupport::ReplyPiece{hex("12 34 90 00"), 150ms}}});
    EXPECT_EQ(exchange(hex("00 B0 00 00 02")), 4);
    EXPECT_TRUE(card.failures().empty());
}

// A script of slow exchanges keeps link_lock nearly all the time: what the window thread
// could not do at once must happen at the end of the exchange in progress, not after the script.
TEST_F(ReaderLinkTest, WorkLeftPendingRunsBetweenTwoSlowExchanges) {
    constexpr int kCommands = 20;
    link->supervisor_step();
    ASSERT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    std::string script;
    for (int k = 0; k < kCommands; ++k) {
        script += "00 B0 00 00 02\n";
        card.expect(testsupport::Step{hex("00 B0 00 00 02"), {testsupport::ReplyPiece{hex("12 34 90 00"), 200ms}}});
    }
    testsupport::TemporaryFolder dir{"wbcore"};
    auto run =
        workbench::start_script({log, link, std::make_shared<workbench::DebugOptions>(), workbench::steady_clock()},
                                dir.write("slow.txt", script));
    ASSERT_TRUE(card.wait_commands(3));

    const std::size_t sent_at_request = card.commands().size();
    link->post_drop_request();
    link->tick();  // the tick after it: Dropping becomes Closing
    ASSERT_TRUE(run->wait_for_end(30s));
    EXPECT_LE(card.commands().size(), sent_at_request + 1);
    EXPECT_NE(log->joined_text().find("Reader is busy, try later..."), std::string::npos);
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Closing);

    link->tick();
    link->tick();
    EXPECT_EQ(link->state(), workbench::ReaderLinkState::Ready);
    EXPECT_TRUE(card.wait_accepted(2));
    EXPECT_EQ(text_at_link_up.size(), 2u);
}

TEST(PollConnect, RefusedConnectFails) {
    testsupport::UnusedPort nobody;
    platform::Socket socket = platform::open_tcp_socket();
    ASSERT_TRUE(socket.valid());
    const auto peer = platform::loopback(nobody.number);
    int result = workbench::poll_connect(socket.handle(), peer, cardlink::ConnectTry::First);
    for (int i = 0; i < 50 && result == 0; ++i)
        result = workbench::poll_connect(socket.handle(), peer, cardlink::ConnectTry::Later);
    EXPECT_EQ(result, -1);
}

}  // namespace

namespace {

TEST(LinkStatus, FromTheStateTheSocketAndTheExchangeInFlight) {
    using workbench::LinkStatus;
    using State = workbench::ReaderLinkState;
    struct Case {
        State state;
        bool socket_open;
        bool exchanging;
        LinkStatus status;
        const char* text;
    };
    const Case cases[] = {
        {State::Idle, false, false, LinkStatus::NoCard, "No card"},
        {State::Connecting, true, false, LinkStatus::Connecting, "Connecting..."},
        {State::Connecting, false, false, LinkStatus::NoCard, "No card"},  // refused: nobody listens
        {State::Ready, true, false, LinkStatus::CardReady, "Card ready"},
        {State::Ready, true, true, LinkStatus::Busy, "Busy"},
        {State::Dropping, true, false, LinkStatus::NoCard, "No card"},
        {State::Closing, true, false, LinkStatus::NoCard, "No card"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(workbench::link_status(c.state, c.socket_open, c.exchanging), c.status) << c.text;
        EXPECT_EQ(workbench::link_status_text(c.status), c.text);
    }
}

// The status follows the link at once, with one call to the listener for each change, from
// whichever thread made it.
TEST_F(ReaderLinkTest, StatusFollowsTheLinkAndTellsTheListenerOfEachChange) {
    std::mutex seen_lock;
    std::vector<workbench::LinkStatus> seen;
    link->set_status_listener([&] {
        std::lock_guard lock(seen_lock);
        seen.push_back(link->status());
    });
    auto seen_now = [&] {
        std::lock_guard lock(seen_lock);
        return seen;
    };
    using workbench::LinkStatus;
    EXPECT_EQ(link->status(), LinkStatus::NoCard);
    link->supervisor_step();
    EXPECT_EQ(link->status(), LinkStatus::CardReady);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> reached;
    card.set_responder([&reached, released, this](const Bytes& command) {
        EXPECT_EQ(link->status(), LinkStatus::Busy);
        reached.set_value();
        released.wait();
        return testsupport::memory_card_reply(command);
    });
    std::thread exchanger([this] { exchange(hex("00 B0 00 00 02")); });
    reached.get_future().wait();
    EXPECT_EQ(link->status(), LinkStatus::Busy);
    release.set_value();
    exchanger.join();
    EXPECT_EQ(link->status(), LinkStatus::CardReady);

    ASSERT_TRUE(card.wait_open(1));
    card.drop_connections();
    ASSERT_TRUE(tick_until(*link, workbench::ReaderLinkState::Dropping));
    EXPECT_EQ(link->status(), LinkStatus::NoCard);
    link->close();
    link->set_status_listener({});
    EXPECT_EQ(seen_now(), (std::vector<LinkStatus>{LinkStatus::CardReady, LinkStatus::Busy, LinkStatus::CardReady,
                                                   LinkStatus::NoCard}));
}

}  // namespace

namespace {

// Many changes ask for one sample; an exchange seen since the last sample shows as busy
// even when the link is ready again by then, and only then.
TEST(LinkStatusSampler, OneSampleForManyChangesAndBusyShownOnceOver) {
    using workbench::LinkStatus;
    workbench::LinkStatusSampler sampler;
    EXPECT_TRUE(sampler.changed(LinkStatus::CardReady));
    for (int k = 0; k < 100; ++k) {
        EXPECT_FALSE(sampler.changed(LinkStatus::Busy));
        EXPECT_FALSE(sampler.changed(LinkStatus::CardReady));
    }
    // The exchanges are over: busy is shown once, and the window looks again.
    auto sample = sampler.sample(LinkStatus::CardReady);
    EXPECT_EQ(sample.shown, LinkStatus::Busy);
    EXPECT_TRUE(sample.look_again);
    EXPECT_FALSE(sampler.changed(LinkStatus::Busy));  // still pending: no second request
    EXPECT_FALSE(sampler.changed(LinkStatus::CardReady));
    sample = sampler.sample(LinkStatus::CardReady);
    EXPECT_EQ(sample.shown, LinkStatus::Busy);
    sample = sampler.sample(LinkStatus::CardReady);
    EXPECT_EQ(sample.shown, LinkStatus::CardReady);
    EXPECT_FALSE(sample.look_again);
    // An exchange still in flight shows as busy, with no look of its own: its end is a change.
    EXPECT_TRUE(sampler.changed(LinkStatus::Busy));
    sample = sampler.sample(LinkStatus::Busy);
    EXPECT_EQ(sample.shown, LinkStatus::Busy);
    EXPECT_FALSE(sample.look_again);
    EXPECT_TRUE(sampler.changed(LinkStatus::NoCard));
    EXPECT_EQ(sampler.sample(LinkStatus::NoCard).shown, LinkStatus::NoCard);  // a loss shows at once
}

}  // namespace
