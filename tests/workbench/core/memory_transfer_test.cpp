// READ and WRITE on a thread of their own: the same exchanges and lines as on the calling
// thread, the end reported once, and a cancel that lets only the chunk in flight finish.

#include "support.h"
#include "workbench/core/memory_transfer.h"

#include <condition_variable>
#include <mutex>

namespace {

using testsupport::Bytes;
using testsupport::hex;

// Holds the card's answer to the command numbered `held` until released.
class Gate {
public:
    explicit Gate(int held) : held_(held) {}
    Bytes answer(const Bytes& command) {
        std::unique_lock lock(mutex_);
        if (++count_ == held_) {
            reached_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return command.size() == 5 ? testsupport::memory_card_reply(command) : hex("90 00");
    }
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return reached_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_;
    int count_ = 0;
    bool reached_ = false;
    bool released_ = false;
};

class Transfer : public wbtest::LinkedFixture {};

TEST_F(Transfer, WriteOnItsThreadPrintsTheLinesAndReportsTheEndOnce) {
    card.set_responder([](const Bytes&) { return hex("90 00"); });
    std::atomic<int> ends{0};
    auto transfer = workbench::MemoryTransfer::start_write(
        link, log, workbench::WriteJob{256, std::vector<std::uint8_t>(70, 0x41)}, [&ends] { ++ends; });
    ASSERT_TRUE(transfer->wait_for_end(std::chrono::seconds(10)));
    EXPECT_TRUE(transfer->ended());
    const workbench::TransferOutcome outcome = transfer->outcome();
    EXPECT_EQ(outcome.next_address, 326);
    EXPECT_EQ(outcome.written, 70);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(text(),
              "Adr=0256, 32 bytes written 90 00\r\nAdr=0288, 32 bytes written 90 00\r\n"
              "Adr=0320, 06 bytes written 90 00\r\n70 bytes written\r\nPelmira:> Card is ready\r\n");
    transfer.reset();
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(card.commands().size(), 3u);
}

TEST_F(Transfer, CancelLetsOnlyTheChunkInFlightFinish) {
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "write" : "read");
        log->line_store_reset();
        const std::size_t before = card.commands().size();
        auto gate = std::make_shared<Gate>(3);
        card.set_responder([gate](const Bytes& command) { return gate->answer(command); });
        testsupport::TemporaryFolder dir{"wbxfer"};
        std::unique_ptr<workbench::MemoryTransfer> transfer;
        if (writing) {
            transfer = workbench::MemoryTransfer::start_write(
                link, log, workbench::WriteJob{0, std::vector<std::uint8_t>(65536, 0x5A)});
        } else {
            workbench::File dump(std::fopen(dir.file("dump.bin").c_str(), "wb"));
            transfer =
                workbench::MemoryTransfer::start_read(link, log, workbench::ReadJob{0, 65536, false, std::move(dump)});
        }
        ASSERT_TRUE(gate->wait_reached());
        transfer->control().cancel();
        gate->release();
        ASSERT_TRUE(transfer->wait_for_end(std::chrono::seconds(10)));
        EXPECT_EQ(card.commands().size() - before, 3u);
        EXPECT_EQ(transfer->control().progress().chunks_done, 3);
        EXPECT_FALSE(transfer->outcome().failed);
        if (writing) {
            EXPECT_EQ(transfer->outcome().written, 96);
            EXPECT_NE(text().find("96 bytes written\r\nPelmira:> Card is ready\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(transfer->outcome().next_address, 48);
            EXPECT_EQ(dir.read("dump.bin").size(), 48u);  // closed, and whole, by the end
        }
    }
}

// A transfer dropped while it runs (its dialog closed) stops after the chunk in flight.
TEST_F(Transfer, DestroyingARunningTransferStopsIt) {
    auto gate = std::make_shared<Gate>(2);
    card.set_responder([gate](const Bytes& command) { return gate->answer(command); });
    auto transfer =
        workbench::MemoryTransfer::start_write(link, log, workbench::WriteJob{0, std::vector<std::uint8_t>(4096, 1)});
    ASSERT_TRUE(gate->wait_reached());
    std::thread release([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->release();
    });
    transfer.reset();
    release.join();
    EXPECT_EQ(card.commands().size(), 2u);
    EXPECT_NE(text().find("64 bytes written\r\n"), std::string::npos);
}

}  // namespace
