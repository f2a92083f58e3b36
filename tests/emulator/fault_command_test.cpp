#include "emulator/fault_command.h"

#include <gtest/gtest.h>

#include <string>

namespace emulator {
namespace {

using namespace std::chrono_literals;
using Kind = FaultCommandKind;

FaultCommand make(Kind kind, unsigned nth = 1, unsigned times = 1) {
    FaultCommand command;
    command.kind = kind;
    command.nth = nth;
    command.times = times;
    return command;
}

struct Accepted {
    std::string line;
    FaultCommand expected;
};

TEST(FaultCommand, ParsesEveryCommand) {
    auto with = [](FaultCommand command, auto change) {
        change(command);
        return command;
    };
    const Accepted cases[] = {
        {"remove", make(Kind::Remove)},
        {"  insert \r", make(Kind::Insert)},
        {"status", make(Kind::Status)},
        {"clear", make(Kind::Clear)},
        {"remove-for 500ms", with(make(Kind::RemoveFor), [](auto& c) { c.duration = 500ms; })},
        {"remove-for 2s", with(make(Kind::RemoveFor), [](auto& c) { c.duration = 2000ms; })},
        {"delay 200ms", with(make(Kind::Delay, 1, 0), [](auto& c) { c.duration = 200ms; })},
        {"delay 200ms jitter 50ms", with(make(Kind::Delay, 1, 0),
                                         [](auto& c) {
                                             c.duration = 200ms;
                                             c.jitter = 50ms;
                                         })},
        {"delay 1s times 3", with(make(Kind::Delay, 1, 3), [](auto& c) { c.duration = 1000ms; })},
        {"delay 0ms", make(Kind::Delay, 1, 0)},
        {"stall", make(Kind::Stall)},
        {"stall times 2", make(Kind::Stall, 1, 2)},
        {"answer 3 6F00", with(make(Kind::Answer, 3), [](auto& c) { c.status_word = 0x6F00; })},
        {"answer 1 6f 00 times 4", with(make(Kind::Answer, 1, 4), [](auto& c) { c.status_word = 0x6F00; })},
        {"truncate 2 1", with(make(Kind::Truncate, 2), [](auto& c) { c.bytes = 1; })},
        {"truncate 1 0 times 2", make(Kind::Truncate, 1, 2)},
        {"drop-link 5", make(Kind::DropLink, 5)},
        {"garbage 1000000", make(Kind::Garbage, 1000000)},
    };
    for (const auto& [line, expected] : cases) {
        auto parsed = parse_fault_command(line);
        ASSERT_TRUE(parsed) << line << ": " << parsed.failure().message();
        EXPECT_EQ(parsed.value(), expected) << line;
    }
}

TEST(FaultCommand, RefusesBadLinesSayingWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty line"},
        {"eject", "unknown command 'eject'"},
        {"remove now", "takes no arguments"},
        {"remove-for", "needs one duration"},
        {"remove-for 0ms", "invalid duration"},
        {"remove-for 500", "invalid duration '500'"},
        {"remove-for 5m", "invalid duration"},
        {"remove-for 3601s", "invalid duration"},
        {"remove-for 99999999999999999999ms", "invalid duration"},
        {"delay", "needs a duration"},
        {"delay 200ms jitter", "unexpected 'jitter'"},
        {"delay 200ms jitter x", "invalid jitter"},
        {"delay -5ms", "invalid duration"},
        {"answer", "needs N"},
        {"answer 0 6F00", "invalid N '0'"},
        {"answer 1000001 6F00", "invalid N"},
        {"answer 1", "needs a status word"},
        {"answer 1 6F0", "invalid status word"},
        {"answer 1 6G00", "invalid status word"},
        {"answer 1 6F00 twice", "unexpected 'twice'"},
        {"answer 1 6F00 times 0", "invalid count '0'"},
        {"truncate 1", "needs how many bytes"},
        {"truncate 1 65538", "invalid byte count"},
        {"drop-link x", "invalid N 'x'"},
        {"garbage 1 times", "unexpected 'times'"},
        {"stall 2", "unexpected '2'"},
        {std::string(300, 'a'), "longer than 256"},
    };
    for (const auto& [line, why] : cases) {
        auto parsed = parse_fault_command(line);
        ASSERT_FALSE(parsed) << line;
        EXPECT_NE(parsed.failure().message().find(why), std::string::npos)
            << line << ": " << parsed.failure().message();
    }
}

}  // namespace
}  // namespace emulator
