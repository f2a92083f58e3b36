#pragma once
// The card's passwords (PW1 the user PIN, PW3 the admin PIN, RC the resetting code): kept
// as a salted SHA-256 digest with its length and its tries left, never as the text.

#include "emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace emulator::openpgp {

inline constexpr std::uint8_t kDefaultTries = 3;
inline constexpr std::size_t kMinimumUserPinLength = 6;
inline constexpr std::size_t kMinimumAdminPinLength = 8;
inline constexpr std::size_t kMinimumResettingCodeLength = 8;
inline constexpr std::size_t kMaximumPasswordLength = 127;
inline constexpr std::string_view kDefaultUserPin = "123456";
inline constexpr std::string_view kDefaultAdminPin = "12345678";

struct Password {
    Bytes salt;
    Bytes digest;  // empty: no password set (the resetting code of a new card)
    std::size_t length = 0;
    std::uint8_t tries_left = 0;

    // A password with this value and every try left.
    static Password with_value(std::span<const std::uint8_t> value);
    static Password with_value(std::string_view value);

    [[nodiscard]] bool is_set() const { return !digest.empty(); }
    [[nodiscard]] bool blocked() const { return tries_left == 0; }
    // Whether the candidate is this password (constant time in the candidate's value).
    [[nodiscard]] bool matches(std::span<const std::uint8_t> candidate) const;

    friend bool operator==(const Password&, const Password&) = default;
};

}  // namespace emulator::openpgp
