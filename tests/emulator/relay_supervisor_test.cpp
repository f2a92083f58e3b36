#include "emulator/relay_supervisor.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include "fake_pcsc_card.h"
#include "tests/support/text_client.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emulator {
namespace {

using namespace std::chrono_literals;
using testsupport::TextClient;

std::string raw(std::string_view hex) {
    Bytes bytes = hex::parse_separated_pairs(hex).value();
    return std::string(bytes.begin(), bytes.end());
}

class RelaySupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        card_.answer(hex::parse_separated_pairs("00 B0 00 00 02").value(),
                     hex::parse_separated_pairs("CA FE 90 00").value());
    }

    std::unique_ptr<RelaySupervisor> supervisor(std::string reader = {}) {
        return std::make_unique<RelaySupervisor>(relay_, server_, std::move(reader), [this](const std::string& note) {
            std::lock_guard lock(notes_mutex_);
            notes_.push_back(note);
        });
    }
    std::vector<std::string> notes() {
        std::lock_guard lock(notes_mutex_);
        return notes_;
    }
    bool noted(std::string_view text) {
        auto all = notes();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& note) { return note.find(text) != std::string::npos; });
    }
    // A client connected once the server listens, within the wait.
    std::unique_ptr<TextClient> connect_within(std::chrono::milliseconds wait) {
        std::unique_ptr<TextClient> client;
        testsupport::wait_until(
            [&] {
                client = std::make_unique<TextClient>(port_);
                return client->connected();
            },
            wait, 10ms);
        return client;
    }
    static ServerOptions on_ephemeral_port() {
        ServerOptions options;
        options.endpoint = platform::loopback(0);
        return options;
    }

    fake::FakePcscCard card_;
    CardRelay relay_{card_};
    Server server_{relay_.responders(), on_ephemeral_port()};
    std::uint16_t port_ = 0;
    std::mutex notes_mutex_;
    std::vector<std::string> notes_;
};

TEST_F(RelaySupervisorTest, ServesWhileTheCardIsInAndClosesEveryLinkWhenItGoes) {
    auto watch = supervisor();
    ASSERT_TRUE(watch->step().serving);
    port_ = server_.port();
    EXPECT_TRUE(noted("card ready on 127.0.0.1:" + std::to_string(port_) +
                      ", relayed to the card in 'Fake Reader 00 00', ATR 3B 80 80 01 01, T=1"));
    TextClient first(port_);
    TextClient second(port_);
    ASSERT_TRUE(first.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(first.receive(4), raw("CA FE 90 00"));
    ASSERT_TRUE(second.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(second.receive(4), raw("CA FE 90 00"));

    card_.remove();
    const RelaySupervisor::Look gone = watch->step();
    EXPECT_FALSE(gone.serving);
    EXPECT_EQ(gone.problem, PcscProblem::CardRemoved);
    EXPECT_TRUE(first.wait_closed());
    EXPECT_TRUE(second.wait_closed());
    EXPECT_FALSE(TextClient(port_).connected());
    EXPECT_TRUE(noted("card removed ('Fake Reader 00 00'): every client link closed"));
    EXPECT_EQ(watch->step().problem, PcscProblem::NoCard);
    EXPECT_FALSE(TextClient(port_).connected());

    // Back in: the same port serves again.
    card_.insert();
    ASSERT_TRUE(watch->step().serving);
    EXPECT_EQ(server_.port(), port_);
    TextClient third(port_);
    ASSERT_TRUE(third.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(third.receive(4), raw("CA FE 90 00"));

    // Gone in the middle of an exchange, before the service knows: the command gets 6F 00,
    // the link closes only once nothing listens, and the card counts as back only when the
    // service has seen one come.
    card_.fail_next_transmit = PcscProblem::CardRemoved;
    ASSERT_TRUE(third.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(third.receive(2), raw("6F 00"));
    EXPECT_FALSE(watch->step().serving);
    EXPECT_TRUE(third.wait_closed());
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(watch->step().problem, PcscProblem::NoCard);
        EXPECT_FALSE(TextClient(port_).connected());
    }
    card_.remove();
    EXPECT_EQ(watch->step().problem, PcscProblem::NoCard);
    card_.insert();
    ASSERT_TRUE(watch->step().serving);
    TextClient fourth(port_);
    ASSERT_TRUE(fourth.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(fourth.receive(4), raw("CA FE 90 00"));
}

TEST_F(RelaySupervisorTest, AnExchangeThatFindsTheCardGoneStopsTheListenerAtOnce) {
    // Looks so far apart that only the exchange's wake can make one in time.
    auto watch = supervisor();
    ASSERT_TRUE(watch->step().serving);
    port_ = server_.port();
    watch->start_watching(std::chrono::hours(1));
    TextClient client(port_);
    card_.fail_next_transmit = PcscProblem::CardRemoved;
    ASSERT_TRUE(client.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(client.receive(2), raw("6F 00"));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_FALSE(TextClient(port_).connected());
    EXPECT_TRUE(
        testsupport::wait_until([&] { return noted("card removed ('Fake Reader 00 00'): every client link closed"); }));
}

TEST_F(RelaySupervisorTest, ACardTheServiceNeverSawLeaveIsServedAgainAfterTheBound) {
    auto watch = std::make_unique<RelaySupervisor>(relay_, server_, "", nullptr, 200ms);
    ASSERT_TRUE(watch->step().serving);
    port_ = server_.port();
    TextClient client(port_);
    card_.fail_next_transmit = PcscProblem::CardRemoved;
    ASSERT_TRUE(client.send(raw("00 B0 00 00 02")));
    EXPECT_EQ(client.receive(2), raw("6F 00"));
    EXPECT_FALSE(watch->step().serving);
    EXPECT_TRUE(testsupport::wait_until([&] { return watch->step().serving; }, 10s, 20ms));
}

TEST_F(RelaySupervisorTest, NoServiceNoReaderOrNoSuchReaderIsToldAndNothingListens) {
    struct Case {
        const char* name;
        bool service_up;
        std::vector<std::string> readers;
        std::string wanted;
        PcscProblem problem;
    };
    const Case cases[] = {
        {"no service", false, {"Fake Reader 00 00"}, "", PcscProblem::NoService},
        {"no reader", true, {}, "", PcscProblem::NoReader},
        {"no such reader", true, {"Fake Reader 00 00"}, "Other", PcscProblem::ReaderNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card_.service_up = c.service_up;
        card_.readers = c.readers;
        const RelaySupervisor::Look look = supervisor(c.wanted)->step();
        EXPECT_FALSE(look.serving);
        EXPECT_EQ(look.problem, c.problem);
        EXPECT_EQ(server_.port(), 0) << "never listened";
    }
}

TEST_F(RelaySupervisorTest, WatchingFollowsRemovalAndInsertionTellingEachWaitOnce) {
    auto watch = supervisor();
    ASSERT_TRUE(watch->step().serving);
    port_ = server_.port();
    watch->start_watching(5ms);
    TextClient client(port_);
    ASSERT_TRUE(client.connected());

    card_.remove();
    EXPECT_TRUE(client.wait_closed());
    const auto waiting = [&] {
        auto all = notes();
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& note) { return note.starts_with("waiting for a card"); });
    };
    testsupport::wait_until([&] { return waiting() != 0; });
    EXPECT_EQ(notes().back(), "waiting for a card in a PC/SC reader; 127.0.0.1:" + std::to_string(port_) +
                                  " does not listen meanwhile");

    card_.insert();
    auto again = connect_within(10s);
    ASSERT_TRUE(again->connected());
    ASSERT_TRUE(again->send(raw("00 B0 00 00 02")));
    EXPECT_EQ(again->receive(4), raw("CA FE 90 00"));
    watch->stop_watching();
    EXPECT_EQ(waiting(), 1);
}

}  // namespace
}  // namespace emulator
