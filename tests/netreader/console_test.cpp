/*
 * Checks that console_print writes formatted text complete and in one piece, comparing what a
 * CapturedConsole collected in its file with the exact text expected.
 */
#include "netreader/console.h"
#include "tests/netreader/console_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ConsolePrint, WritesLongTextsWhole) {
    nrtest::CapturedConsole out;
    std::string line(2045, 'x');
    // 2 + 1 + 2045 characters make one text of 2048.
    netreader::console_print(out.console(), "\r\n%c%s", '"', line.c_str());
    netreader::console_print(out.console(), "%s|%d", std::string(838, 'y').c_str(), 42);
    EXPECT_EQ(out.text(), "\r\n\"" + line + std::string(838, 'y') + "|42");
}

TEST(ConsolePrint, TextsOfDifferentThreadsNeverMix) {
    nrtest::CapturedConsole out;
    const std::string a(700, 'a'), b(700, 'b');
    std::vector<std::thread> threads;
    for (const std::string* piece : {&a, &b}) {
        threads.emplace_back([&out, piece] {
            for (int i = 0; i < 50; ++i) netreader::console_print(out.console(), "[%s]", piece->c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    std::string text = out.text();
    EXPECT_EQ(text.size(), 100 * 702u);
    // The size alone would also fit mixed texts; the count demands 2 x 50 unbroken ones.
    EXPECT_EQ(nrtest::count_of(text, "[" + a + "]") + nrtest::count_of(text, "[" + b + "]"), 100u);
}

}  // namespace
