#include "platform/local_socket.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::has_local_sockets()) GTEST_SKIP() << "no local sockets in this build";
        platform::start_network();
    }
    testsupport::TemporaryFolder folder_{"local-socket"};
};

std::string received_text(platform::SocketHandle socket, std::size_t length) {
    std::string text;
    std::array<std::uint8_t, 64> buffer{};
    while (text.size() < length) {
        const long received = platform::receive_some(socket, buffer);
        if (received <= 0) break;
        text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(received));
    }
    return text;
}

TEST_F(LocalSocket, CarriesLinesBothWaysAndOnlyItsOwnerMayConnect) {
    const std::string path = folder_.file("channel");
    auto listener = platform::listen_local(path);
    ASSERT_TRUE(listener) << listener.failure().message();
    const auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    EXPECT_EQ(std::filesystem::status(path).permissions() & others, std::filesystem::perms::none);

    auto client = platform::connect_local(path);
    ASSERT_TRUE(client) << client.failure().message();
    auto served = platform::accept_local(listener->handle());
    ASSERT_TRUE(served);
    platform::set_receive_timeout(served->handle(), 10'000);
    platform::set_receive_timeout(client->handle(), 10'000);

    EXPECT_TRUE(platform::send_text(client->handle(), "status\n"));
    EXPECT_EQ(received_text(served->handle(), 7), "status\n");
    EXPECT_TRUE(platform::send_text(served->handle(), "card in\nok\n"));
    EXPECT_EQ(received_text(client->handle(), 11), "card in\nok\n");
}

TEST_F(LocalSocket, RefusesPathsItCannotOwn) {
    const std::string live = folder_.file("live");
    auto running = platform::listen_local(live);
    ASSERT_TRUE(running) << running.failure().message();
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty or too long"},
        {"too long", folder_.file(std::string(200, 'x')), "empty or too long"},
        {"a plain file", folder_.write("plain", "text"), "is not a socket"},
        {"a live listener's", live, "in use by a running program"},
    };
    for (const auto& c : cases) {
        auto refused = platform::listen_local(c.path);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_NE(refused.failure().message().find(c.reason), std::string::npos)
            << c.what << ": " << refused.failure().message();
    }
    EXPECT_EQ(folder_.read("plain"), "text");
    EXPECT_TRUE(platform::connect_local(live)) << "the live listener keeps its socket";
}

TEST_F(LocalSocket, ReplacesTheSocketFileOfAListenerThatIsGone) {
    const std::string path = folder_.file("stale");
    {
        auto gone = platform::listen_local(path);
        ASSERT_TRUE(gone);
    }  // closed without remove_local, as by a program that was killed
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(platform::connect_local(path));
    auto again = platform::listen_local(path);
    ASSERT_TRUE(again) << again.failure().message();
    EXPECT_TRUE(platform::connect_local(path));
    platform::remove_local(path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LocalSocket, ShutdownWakesABlockedAccept) {
    auto listener = platform::listen_local(folder_.file("waking"));
    ASSERT_TRUE(listener);
    auto accepted = std::async(std::launch::async, [&] { return platform::accept_local(listener->handle()); });
    EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
    platform::shutdown_both(listener->handle());
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(accepted.get().has_value());
}

}  // namespace
