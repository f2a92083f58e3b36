#pragma once
// Checks on a program's output where other threads' lines may land between the ones a
// test follows.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// The pieces are all in text, in this order, with anything between them.
inline ::testing::AssertionResult in_order(const std::string& text, std::initializer_list<std::string_view> pieces) {
    std::size_t at = 0;
    for (std::string_view piece : pieces) {
        std::size_t found = text.find(piece, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << piece << "\" missing or out of order in:\n" << text;
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

// How many times piece stands in text, without overlaps.
inline std::size_t count_of(const std::string& text, std::string_view piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

}  // namespace testsupport
