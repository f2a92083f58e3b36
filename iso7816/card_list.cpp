#include "iso7816/card_list.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>

namespace iso7816 {
namespace {

// The list writes ATRs as "3B 8F 80 ...": upper-case pairs with single spaces.
std::string spaced_hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        std::array<char, 4> pair{};
        std::snprintf(pair.data(), pair.size(), "%02X", byte);
        if (!text.empty()) text += ' ';
        text += pair.data();
    }
    return text;
}

bool matches(const std::string& pattern, const std::string& atr) {
    try {
        return std::regex_match(atr, std::regex(pattern, std::regex::ECMAScript | std::regex::nosubs));
    } catch (const std::regex_error&) {
        return false;
    }
}

}  // namespace

std::vector<std::string> card_names(std::span<const std::uint8_t> atr, const std::string& list_path) {
    std::vector<std::string> names;
    std::ifstream list(list_path);
    const std::string wanted = spaced_hex(atr);
    std::string text;
    bool in_match = false;
    while (std::getline(list, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') {
            in_match = false;
        } else if (text[0] == '\t') {
            if (in_match) names.push_back(text.substr(1));
        } else {
            in_match = matches(text, wanted);
        }
    }
    return names;
}

}  // namespace iso7816
