#include "workbench/core/line_store.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace workbench {
namespace {

// Formats into a 1024-byte buffer; the result keeps at most 1023 characters.
__attribute__((format(printf, 1, 0))) std::string format_print(const char* format, std::va_list args) {
    std::array<char, kPrintLimit + 1> buffer{};
    int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(std::min(length, kPrintLimit)));
}

}  // namespace

LineStore::Slot& LineStore::slot(int line) { return slots_[static_cast<std::size_t>((first_ + line) % kStoreLines)]; }
const LineStore::Slot& LineStore::slot(int line) const {
    return slots_[static_cast<std::size_t>((first_ + line) % kStoreLines)];
}

void LineStore::line_store_reset() {
    std::lock_guard lock(mutex_);
    first_ = 0;
    index_ = 0;
    ++generation_;
    scrolled_out_ = 0;
    slots_[0][0] = '\0';
    lengths_[0] = 0;
}

void LineStore::add_to_open_line(std::string_view segment) {
    std::size_t at = static_cast<std::size_t>((first_ + index_) % kStoreLines);
    std::size_t& length = lengths_[at];
    std::size_t room = static_cast<std::size_t>(kLineWidth) - length;
    std::size_t taken = std::min(room, segment.size());
    std::memcpy(slots_[at].data() + length, segment.data(), taken);
    length += taken;
    slots_[at][length] = '\0';
}

void LineStore::close_line() {
    if (index_ == kStoreLines - 1) {
        first_ = (first_ + 1) % kStoreLines;  // the oldest line is lost
        ++scrolled_out_;
    } else {
        ++index_;
    }
    std::size_t at = static_cast<std::size_t>((first_ + index_) % kStoreLines);
    slots_[at][0] = '\0';
    lengths_[at] = 0;
}

int LineStore::append_locked(TextView* view, std::string_view text) {
    int given = static_cast<int>(text.size());
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::size_t end = i;
        if (end > start && text[end - 1] == '\r') --end;
        add_to_open_line(text.substr(start, end - start));
        close_line();
        start = i + 1;
    }
    if (start < text.size()) add_to_open_line(text.substr(start));
    if (view) view->text_changed();
    return given;
}

int LineStore::line_store_append(TextView* view, std::string_view text) {
    std::lock_guard lock(mutex_);
    return append_locked(view, text);
}

int LineStore::reader_write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!reader_view_) return 0;
    return append_locked(reader_view_, text);
}

int LineStore::reader_print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = format_print(format, args);
    va_end(args);
    return reader_write(text);
}

int LineStore::console_window_print(const char* format, ...) {
    {
        std::lock_guard lock(mutex_);
        if (!console_view_) return 0;
    }
    std::va_list args;
    va_start(args, format);
    std::string text = format_print(format, args);
    va_end(args);
    if (text.empty()) return 0;
    std::lock_guard lock(mutex_);
    if (!console_view_) return 0;
    return append_locked(console_view_, text);
}

void LineStore::set_reader_view(TextView* view) {
    std::lock_guard lock(mutex_);
    reader_view_ = view;
}

void LineStore::set_console_view(TextView* view) {
    std::lock_guard lock(mutex_);
    console_view_ = view;
}

bool LineStore::has_reader_view() const {
    std::lock_guard lock(mutex_);
    return reader_view_ != nullptr;
}

std::string LineStore::joined_text() const {
    std::lock_guard lock(mutex_);
    std::string joined;
    joined.reserve(static_cast<std::size_t>(index_ + 1) * (kLineWidth + 2));
    for (int line = 0; line <= index_; ++line) {
        joined.append(slot(line).data());
        if (line < index_) joined.append("\r\n");
    }
    return joined;
}

std::vector<std::string> LineStore::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (int line = 0; line <= index_; ++line) result.emplace_back(slot(line).data());
    return result;
}

LogChanges LineStore::changes_since(const ViewMark& mark) const {
    std::lock_guard lock(mutex_);
    LogChanges changes;
    changes.mark = {generation_, scrolled_out_, scrolled_out_ + static_cast<std::uint64_t>(index_)};
    int from = 0;
    if (mark.generation == generation_ && mark.open_line >= scrolled_out_) {
        changes.whole = false;
        // Closed lines never change and the view's open line is still here, so the view's
        // first lines up to the store's line 0 are the ones that scrolled out.
        changes.dropped = static_cast<int>(scrolled_out_ - mark.first_line);
        from = static_cast<int>(mark.open_line - scrolled_out_);
    }
    changes.lines.reserve(static_cast<std::size_t>(index_ - from + 1));
    for (int line = from; line <= index_; ++line) changes.lines.emplace_back(slot(line).data());
    return changes;
}

int LineStore::open_index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

void print_ready_banner(LineStore& log) { log.reader_print("%s Card is ready\r\n", "Pelmira:>"); }

}  // namespace workbench
