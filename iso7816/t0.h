#pragma once
// T=0 has no room for response data in the reply to a command that carries data, nor for
// more or fewer bytes than P3 asked: the card answers 61 XX (XX bytes wait for GET RESPONSE)
// or 6C XX (ask again with Le = XX) instead. These shape whole replies that way, for links
// whose clients wait the T=0 way (see raw_link.h).

#include "iso7816/status_words.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace iso7816::t0 {

inline constexpr std::uint8_t kSw1BytesAvailable = 0x61;
inline constexpr std::uint8_t kSw1WrongLe = 0x6C;

// SW2 of 61 XX and 6C XX for a count of bytes: 00 stands for 256 or more.
std::uint8_t count_byte(std::size_t count);
// 61 XX: count bytes wait for GET RESPONSE.
StatusWord bytes_available(std::size_t count);
// 6C XX: the command asked for more than the count bytes there are; ask again with that Le.
StatusWord wrong_le(std::size_t available);

// Response data waiting for GET RESPONSE on one link.
struct HeldResponse {
    std::vector<std::uint8_t> data;          // empty: nothing is held
    StatusWord final_status = sw::kSuccess;  // ends the reply that hands out the last held byte
};

// GET RESPONSE of an interindustry class (any channel), P1 P2 = 00 00, exactly 5 bytes; a
// proprietary class (80 and above) may use C0 for its own ends.
bool is_get_response(std::span<const std::uint8_t> command);

// The reply to a GET RESPONSE asking for `asked` bytes (1 to 256) out of non-empty held data:
// 6C XX when fewer are held (the data stays), otherwise the first `asked` bytes followed by
// 61 XX for what stays held, or by the held final status when nothing does.
std::vector<std::uint8_t> serve_held(HeldResponse& held, std::size_t asked);

// The reply to command out of what is held, when command is a GET RESPONSE and something is
// held; nullopt otherwise, and then nothing stays held (the command goes to the card).
std::optional<std::vector<std::uint8_t>> answer_from_held(std::span<const std::uint8_t> command, HeldResponse& held);

// A card's whole reply (data, then SW1 SW2: at least 2 bytes) cut to what a T=0 client of
// command can take; the rest goes into held (emptied first):
// - no data, or a 5-byte command given exactly P3 (256 for 00) bytes: the reply as it is;
// - a 5-byte command given fewer bytes than P3 asks: 6C XX, XX the bytes there are;
// - a 5-byte command given more: the first P3 bytes and 61 XX, the rest held;
// - any other command given data: 61 XX, all the data held.
std::vector<std::uint8_t> shape_reply(std::span<const std::uint8_t> command, std::span<const std::uint8_t> card_reply,
                                      HeldResponse& held);

}  // namespace iso7816::t0
