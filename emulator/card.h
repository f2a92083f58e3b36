#pragma once
// The card model: an ISO 7816-4 memory card with one transparent memory file, answering
// commands the way the raw link expects a T=0 card to. Not thread-safe: the server keeps
// the one Card behind a mutex and gives every connection a CardSession of its own.

#include "emulator/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace emulator {

inline constexpr std::size_t kMemorySize = 65536;
// The applet name the workbench's Command dialog selects by default.
inline constexpr std::array<std::uint8_t, 5> kDefaultAppletName{0x4A, 0x54, 0x45, 0x53, 0x54};
inline constexpr std::uint16_t kMasterFileId = 0x3F00;
inline constexpr std::uint16_t kMemoryFileId = 0x0001;

// What one connection's card remembers between commands. T=0 keeps response data only for
// the command that directly follows, so this is per link, not per card.
struct CardSession {
    Bytes pending_response;  // waiting for GET RESPONSE
};

class Card {
public:
    // Called with the whole memory after every change; false means the change could not be
    // kept, and the card then undoes it and answers 65 81.
    using Persist = std::function<bool(std::span<const std::uint8_t> memory)>;

    // memory: the initial contents; its size is the card's memory size (at most kMemorySize,
    // larger input is cut). An empty vector gives kMemorySize zero bytes.
    explicit Card(Bytes memory = {}, Persist persist = {});

    // Answers one command. A command of exactly 5 bytes gets P3 data bytes (256 when P3 is 0)
    // and SW1 SW2, or SW1 SW2 alone; every other command gets SW1 SW2 alone. That is all a
    // client of the raw link can wait for, so no other reply length ever leaves.
    Bytes process(CardSession& session, std::span<const std::uint8_t> command);

    std::span<const std::uint8_t> memory() const { return memory_; }

    // For the framed link's extended READ BINARY and UPDATE BINARY, which T=0 cannot
    // carry: count bytes from offset (fewer at the end), and a write at offset with the
    // card's status word (6B 00 past the end, 6A 84 too long, 65 81 when it cannot be kept).
    Bytes read_memory(std::size_t offset, std::size_t count) const;
    std::uint16_t write_memory(std::size_t offset, std::span<const std::uint8_t> data);

private:
    Bytes select(CardSession& session, std::span<const std::uint8_t> command);
    Bytes read_binary(std::span<const std::uint8_t> command) const;
    Bytes update_binary(std::span<const std::uint8_t> command);
    Bytes get_response(CardSession& session, Bytes pending, std::span<const std::uint8_t> command);
    static Bytes get_challenge(std::span<const std::uint8_t> command);
    Bytes file_control_parameters(std::uint16_t file_id) const;

    Bytes memory_;
    Persist persist_;
};

}  // namespace emulator
