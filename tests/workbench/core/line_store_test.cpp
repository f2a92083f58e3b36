#include "support.h"

#include <iterator>
#include <random>
#include <thread>

namespace {

using workbench::LineStore;

struct SplitCase {
    const char* name;
    std::vector<std::string> prints;
    std::string joined;
};

class LineStoreSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineStoreSplit, JoinsWhatWasPrinted) {
    LineStore store;
    wbtest::CountingView view;
    store.set_reader_view(&view);
    store.line_store_reset();
    for (const auto& text : GetParam().prints) store.reader_write(text);
    EXPECT_EQ(store.joined_text(), GetParam().joined);
}

const std::string x120(120, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStoreSplit,
    ::testing::Values(SplitCase{"CrLfThenOpenLine", {"abc\r\ndef"}, "abc\r\ndef"},
                      SplitCase{"LfAppendsToOpenLine", {"abc\r\ndef", "gh\n"}, "abc\r\ndefgh\r\n"},
                      SplitCase{"CrBeforeLfInOtherPrintStays", {"ab\r", "\ncd"}, "ab\r\r\ncd"},
                      SplitCase{"LoneCrStays", {"a\rb\n"}, "a\rb\r\n"},
                      SplitCase{"TwoNewlinesMakeEmptyLine", {"a\n\nb"}, "a\r\n\r\nb"},
                      SplitCase{"LeadingNewlineClosesOpenLine", {"ab", "\ncd"}, "ab\r\ncd"},
                      SplitCase{"CapWithLf", {std::string(130, 'x') + "\n"}, x120 + "\r\n"},
                      SplitCase{"CapWithCrLf", {std::string(130, 'x') + "\r\nz"}, x120 + "\r\nz"},
                      SplitCase{"FullOpenLineDropsUntilNewline", {x120, "yy", "\nz"}, x120 + "\r\nz"},
                      SplitCase{"CapAcrossPrints", {std::string(100, 'x'), std::string(30, 'x') + "\n"}, x120 + "\r\n"},
                      SplitCase{"EmptyPrint", {""}, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(LineStore, TextEndsAtEarlierNulAndLengthIsReturned) {
    LineStore store;
    EXPECT_EQ(store.line_store_append(nullptr, std::string_view("ab\0cd", 5)), 5);
    EXPECT_EQ(store.joined_text(), "ab");
}

TEST(LineStore, FiveHundredthLineDropsTheOldest) {
    LineStore store;
    for (int i = 0; i < 499; ++i) store.line_store_append(nullptr, std::to_string(i).insert(0, 1, 'L') + "\n");
    EXPECT_EQ(store.open_index(), 499);
    EXPECT_EQ(store.lines().front(), "L0");

    store.line_store_append(nullptr, "L499\n");
    auto lines = store.lines();
    EXPECT_EQ(store.open_index(), 499);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "L1");
    EXPECT_EQ(lines[498], "L499");
    EXPECT_EQ(lines.back(), "");

    // From now on every closed line pushes one out; the open line keeps its text.
    store.line_store_append(nullptr, "L500\nL501\nopen");
    lines = store.lines();
    EXPECT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "L3");
    EXPECT_EQ(lines[498], "L501");
    EXPECT_EQ(lines.back(), "open");

    store.line_store_reset();
    EXPECT_EQ(store.joined_text(), "");
    EXPECT_EQ(store.open_index(), 0);
}

TEST(LineStore, ReaderPrintNeedsTheReaderWindow) {
    LineStore store;
    EXPECT_EQ(store.reader_print("lost %d\r\n", 1), 0);
    EXPECT_EQ(store.joined_text(), "");

    wbtest::CountingView view;
    store.set_reader_view(&view);
    EXPECT_EQ(store.reader_print("kept %d\r\n", 2), 8);
    EXPECT_EQ(view.changes, 1);
    // An empty print still refreshes the reader window.
    EXPECT_EQ(store.reader_print("%s", ""), 0);
    EXPECT_EQ(view.changes, 2);
    EXPECT_EQ(store.joined_text(), "kept 2\r\n");
}

TEST(LineStore, ConsolePrintIgnoresEmptyTextAndMissingWindow) {
    LineStore store;
    EXPECT_EQ(store.console_window_print("Console is Ready ...\r\n"), 0);
    wbtest::CountingView console;
    wbtest::CountingView reader;
    store.set_console_view(&console);
    store.set_reader_view(&reader);
    EXPECT_EQ(store.console_window_print("%s", ""), 0);
    EXPECT_EQ(console.changes, 0);
    EXPECT_EQ(store.console_window_print("Console is Ready ...\r\n"), 22);
    EXPECT_EQ(console.changes, 1);
    // Both windows show the one store, each refreshed by its own prints only.
    EXPECT_EQ(reader.changes, 0);
    store.reader_print("next\r\n");
    EXPECT_EQ(reader.changes, 1);
    EXPECT_EQ(store.joined_text(), "Console is Ready ...\r\nnext\r\n");
}

TEST(LineStore, FormattedPrintKeeps1023CharactersButWriteKeepsAll) {
    LineStore store;
    wbtest::CountingView view;
    store.set_reader_view(&view);
    std::string long_text(2000, 'a');
    EXPECT_EQ(store.reader_print("%s", long_text.c_str()), 1023);

    // Lines of 10 characters: a formatted print would keep 93 of them, a write keeps 200.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "line " + std::to_string(1000 + i) + "\r\n";
    store.line_store_reset();
    EXPECT_EQ(store.reader_write(many), static_cast<int>(many.size()));
    auto lines = store.lines();
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[199], "line 1199");
}

// A view that follows the store by its changes alone, as an output window does.
struct FollowingView {
    std::vector<std::string> shown;
    workbench::ViewMark mark;

    void pull(const LineStore& store) {
        const workbench::LogChanges changes = store.changes_since(mark);
        if (changes.whole) {
            shown = changes.lines;
        } else {
            ASSERT_LE(changes.dropped, static_cast<int>(shown.size()) - 1);
            shown.erase(shown.begin(), shown.begin() + changes.dropped);
            shown.pop_back();
            shown.insert(shown.end(), changes.lines.begin(), changes.lines.end());
        }
        mark = changes.mark;
    }
};

TEST(LineStoreChanges, ViewFollowsAppendsScrollsAndResets) {
    LineStore store;
    FollowingView view;
    std::mt19937 random(7);
    const std::string pieces[] = {"\r\n", "\n", "ab", "\r", std::string(130, 'w'), "x\ny\nz", ""};
    for (int round = 0; round < 400; ++round) {
        const int prints = static_cast<int>(random() % 40);
        for (int k = 0; k < prints; ++k) store.line_store_append(nullptr, pieces[random() % std::size(pieces)]);
        if (round % 97 == 96) store.line_store_reset();
        view.pull(store);
        ASSERT_EQ(view.shown, store.lines()) << "round " << round;
    }
}

TEST(LineStoreChanges, CopyOnlyWhatChanged) {
    LineStore store;
    FollowingView view;
    for (int i = 0; i < 600; ++i) store.line_store_append(nullptr, "line\r\n");
    view.pull(store);
    ASSERT_EQ(view.shown.size(), 500u);

    // The view's open line closes as "one", pushing the oldest line out; "two" is open.
    store.line_store_append(nullptr, "one\r\ntwo");
    workbench::LogChanges changes = store.changes_since(view.mark);
    EXPECT_FALSE(changes.whole);
    EXPECT_EQ(changes.dropped, 1);
    EXPECT_EQ(changes.lines, (std::vector<std::string>{"one", "two"}));

    // Nothing new: the open line alone.
    view.pull(store);
    changes = store.changes_since(view.mark);
    EXPECT_FALSE(changes.whole);
    EXPECT_EQ(changes.dropped, 0);
    EXPECT_EQ(changes.lines, (std::vector<std::string>{"two"}));

    // The view's open line has scrolled out, or the store was reset: the whole store.
    for (int i = 0; i < 500; ++i) store.line_store_append(nullptr, "more\n");
    EXPECT_TRUE(store.changes_since(view.mark).whole);
    view.pull(store);
    store.line_store_reset();
    store.line_store_append(nullptr, "fresh");
    changes = store.changes_since(view.mark);
    EXPECT_TRUE(changes.whole);
    EXPECT_EQ(changes.lines, (std::vector<std::string>{"fresh"}));
    EXPECT_TRUE(store.changes_since({}).whole);
}

// A window that goes away while a script prints: once the view is cleared it is never
// called again, so the window may be destroyed (ASan/TSan catch a late call).
TEST(LineStore, ClearedViewIsNeverCalledAgain) {
    auto store = std::make_shared<LineStore>();
    auto view = std::make_unique<wbtest::CountingView>();
    store->set_reader_view(view.get());
    std::atomic<bool> stop{false};
    std::thread printer([&] {
        while (!stop) store->reader_print("Sending\r\n00 A4 \r\n");
    });
    while (view->changes < 100) std::this_thread::yield();
    store->set_reader_view(nullptr);
    int seen = view->changes;
    view.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    printer.join();
    EXPECT_GE(seen, 100);
    EXPECT_FALSE(store->has_reader_view());
}

}  // namespace
