#include "logging/log.h"
#include "logging/stream_sink.h"
#include "logging/time_of_day.h"
#include "tests/support/captured_file.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using logging::Level;
using logging::Stamp;
using logging::StreamFormat;
using logging::StreamSink;

std::shared_ptr<StreamSink> sink_on(const testsupport::CapturedFile& file, StreamFormat format) {
    return std::make_shared<StreamSink>(file.file(), std::move(format));
}

TEST(TimeOfDay, IsUtcToTheMillisecondWithinTheDay) {
    using namespace std::chrono;
    struct Case {
        milliseconds since_epoch;
        const char* text;
    };
    const Case cases[] = {
        {hours(5) + minutes(31) + seconds(2) + milliseconds(123), "05:31:02.123"},
        {days(3) + hours(23) + minutes(59) + seconds(59) + milliseconds(999), "23:59:59.999"},
        {milliseconds(0), "00:00:00.000"},
        {milliseconds(-1), "23:59:59.999"},  // before the epoch still counts forward within its day
    };
    for (const Case& c : cases)
        EXPECT_EQ(logging::format_time_of_day(system_clock::time_point(c.since_epoch)), c.text)
            << c.since_epoch.count();
}

// Each sink takes exactly the levels of its range; the lead and the stamp are its own.
TEST(Log, EachSinkShowsItsLevelsWithItsOwnLeadAndStamp) {
    testsupport::CapturedFile errors, information, everything;
    logging::Log log;
    log.add(sink_on(errors, {logging::only(Level::Error), Stamp::None, "prog: "}));
    log.add(sink_on(information, {logging::only(Level::Info), Stamp::None, {}}));
    log.add(sink_on(everything, {logging::up_to(Level::Debug), Stamp::TimeOfDay, {}}));

    log.error("cannot listen");
    log.info("ready");
    log.debug("#1 > 00 B0 00 00 02 < 90 00");

    EXPECT_EQ(errors.text(), "prog: cannot listen\n");
    EXPECT_EQ(information.text(), "ready\n");
    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d\d\d cannot listen
\d\d:\d\d:\d\d\.\d\d\d ready
\d\d:\d\d:\d\d\.\d\d\d #1 > 00 B0 00 00 02 < 90 00
)");
    EXPECT_TRUE(std::regex_match(everything.text(), stamped)) << everything.text();
}

TEST(Log, AnInfoSinkLeavesOutDebugLines) {
    testsupport::CapturedFile file;
    logging::Log log;
    log.add(sink_on(file, {logging::up_to(Level::Info), Stamp::None, {}}));
    log.debug("detail");
    log.info("shown");
    EXPECT_EQ(file.text(), "shown\n");
}

// Lines written from many threads at once arrive whole, one to a line.
TEST(Log, LinesOfManyThreadsNeverMix) {
    testsupport::CapturedFile file;
    logging::Log log;
    log.add(sink_on(file, {logging::up_to(Level::Debug), Stamp::None, "lead: "}));
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.info("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, 'x'));
            });
    }
    std::istringstream lines(file.text());
    std::set<std::string> seen;
    const std::regex whole(R"(lead: thread \d+ line \d+x{100})");
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(StreamSinkFile, AppendsToWhatTheFileHolds) {
    testsupport::TemporaryFolder folder("logging-file");
    const std::string path = folder.file("run.log");
    folder.write("run.log", "earlier\n");
    {
        auto sink = StreamSink::open_file(path, {logging::up_to(Level::Info), Stamp::None, {}});
        ASSERT_TRUE(sink) << sink.failure().message();
        sink.value()->write(Level::Info, "later");
        sink.value()->write(Level::Debug, "not shown");
    }
    EXPECT_EQ(folder.read("run.log"), "earlier\nlater\n");
}

TEST(StreamSinkFile, AFileThatCannotBeOpenedSaysWhy) {
    testsupport::TemporaryFolder folder("logging-file");
    const std::string path = (folder.path() / "missing" / "run.log").string();
    auto sink = StreamSink::open_file(path, {});
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.failure().reason, "cannot open the log " + path);
    EXPECT_FALSE(sink.failure().system_text.empty());
}

}  // namespace
