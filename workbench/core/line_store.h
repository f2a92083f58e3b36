#pragma once
// The workbench's one output log: the last 500 lines of at most 120 characters, shown by
// the console window and the card reader window. Appends come from the window thread
// and from script threads and are serialised here; a view is only told that the text
// changed and pulls what changed at its own pace, so an appender never waits for the
// window thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

inline constexpr int kStoreLines = 500;
inline constexpr int kLineWidth = 120;
// One formatted print carries at most this many characters (a 1024-byte buffer).
inline constexpr int kPrintLimit = 1023;

// An output window's text view.
class TextView {
public:
    virtual ~TextView() = default;
    // The store's text changed. Called from whichever thread appended, with the store's
    // lock held: it must return at once (post a coalesced refresh to the window thread)
    // and must not call back into the store. The window then pulls changes_since().
    virtual void text_changed() = 0;
};

// Where a view stands in the store: the lines it showed at its last pull, by their
// numbers since the store's last reset. A default mark stands for a view that shows
// nothing known (never pulled, or edited by the user).
struct ViewMark {
    std::uint64_t generation = 0;  // which reset the lines belong to; 0 for none
    std::uint64_t first_line = 0;  // the view's first line
    std::uint64_t open_line = 0;   // the view's last line, the store's open line then
};

// What a view does to show the store again: either replace its whole text with `lines`,
// or drop `dropped` lines from its top and replace its last line with `lines` (the line
// that was open at the mark, then every line after it). The view shows `lines` joined
// with line ends; afterwards it stands at `mark`.
struct LogChanges {
    bool whole = true;
    int dropped = 0;
    std::vector<std::string> lines;
    ViewMark mark;
};

class LineStore {
public:
    LineStore() = default;
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Empties the store: one open, empty line. Called when an output window is created.
    void line_store_reset();

    // Appends text (it ends at its size or at an earlier NUL), splitting it into lines:
    // a CR directly before a LF within the text is dropped, each line keeps at most 120
    // characters, closing the 500th line drops the oldest. Then tells `view` (if any)
    // that the text changed. Returns the text's size.
    int line_store_append(TextView* view, std::string_view text);

    // Formats (at most 1023 characters kept) and appends to the card reader window's view.
    // Without a card reader window the text is lost and 0 is returned; an empty text still
    // refreshes the view. Returns the formatted length. Callable from any thread.
    int reader_print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same for the console window, except that an empty text is neither stored nor shown.
    int console_window_print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Appends an already formatted text of any length to the card reader window's view in
    // one indivisible step (long echoes that a single formatted print could not carry).
    // Same rules as reader_print otherwise.
    int reader_write(std::string_view text);

    // The windows register their views at creation and clear them (nullptr) at destruction.
    // Once a call has returned, the previous view is never called again.
    void set_reader_view(TextView* view);
    void set_console_view(TextView* view);
    bool has_reader_view() const;

    // Lines 0..index joined with CR LF, the open line last with no line end.
    std::string joined_text() const;
    // Lines 0..index, the open line last.
    std::vector<std::string> lines() const;
    // What changed since `mark`, costing what changed, not the size of the store: only the
    // lines from the mark's open line on are copied. The whole store when the mark is of
    // an earlier reset, default, or its open line has scrolled out. Callable from any
    // thread; holds the store's lock only while copying.
    LogChanges changes_since(const ViewMark& mark) const;
    // Number of the open line (0..499).
    int open_index() const;

private:
    using Slot = std::array<char, kLineWidth + 1>;

    int append_locked(TextView* view, std::string_view text);
    void add_to_open_line(std::string_view segment);
    void close_line();
    Slot& slot(int line);
    const Slot& slot(int line) const;

    mutable std::mutex mutex_;
    // A ring: line k of the store is slots_[(first_ + k) % 500], so the scroll at the
    // 500th line moves an offset instead of 499 strings.
    std::array<Slot, kStoreLines> slots_{};
    std::array<std::size_t, kStoreLines> lengths_{};
    int first_ = 0;
    int index_ = 0;
    // Bumped by each reset, so that a view's mark of an earlier store is never applied.
    std::uint64_t generation_ = 1;
    // Lines scrolled out since the last reset: the number of line 0.
    std::uint64_t scrolled_out_ = 0;
    TextView* reader_view_ = nullptr;
    TextView* console_view_ = nullptr;
};

// "%s Card is ready\r\n" with "Pelmira:>", printed after each send, memory operation,
// link-up and script run.
void print_ready_banner(LineStore& log);

}  // namespace workbench
