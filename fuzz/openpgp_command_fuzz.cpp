// Commands arriving at the OpenPGP card, whole APDUs of any shape and any order, on a card
// holding three imported keys whose secrets the target knows, with saves that may fail.
// No reply may be shorter than its status word, exceed what the client asked for, or
// carry a secret; a state the card saved must read back.

#include "emulator/openpgp/card_state.h"
#include "emulator/openpgp/openpgp_card.h"
#include "iso7816/ber_tlv_writer.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <array>

namespace {

using emulator::Bytes;

constexpr std::uint8_t kSavesFail = 0x01;
constexpr std::uint8_t kMaximumApduByte = 0xFF;

Bytes secret(std::uint8_t seed) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

Bytes import_command(std::uint8_t key_template, const Bytes& scalar) {
    using iso7816::append_tlv;
    Bytes body{key_template, 0x00};
    append_tlv(body, 0x7F48, Bytes{0x92, static_cast<std::uint8_t>(scalar.size())});
    append_tlv(body, 0x5F48, scalar);
    Bytes data = iso7816::tlv(0x4D, body);
    Bytes command(5 + data.size());
    const std::array<std::uint8_t, 5> header{0x00, 0xDB, 0x3F, 0xFF, static_cast<std::uint8_t>(data.size())};
    std::copy(data.begin(), data.end(), std::copy(header.begin(), header.end(), command.begin()));
    return command;
}

// A card with an Ed25519 signature key, an X25519 decryption key and a P-256
// authentication key, made once; each input starts from its saved state.
const std::string& starting_state() {
    static const std::string state = [] {
        std::string saved;
        auto made = emulator::openpgp::make_openpgp_card({std::nullopt, [&](const std::string& text) {
                                                              saved = text;
                                                              return true;
                                                          }});
        fuzzsupport::check(made.ok(), "a new card is made");
        auto& card = *made.value();
        const std::array<Bytes, 7> setup{
            Bytes{0x00, 0x20, 0x00, 0x83, 0x08, '1', '2', '3', '4', '5', '6', '7', '8'},
            Bytes{0x00, 0xDA, 0x00, 0xC1, 0x0A, 0x16, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01},
            Bytes{0x00, 0xDA, 0x00, 0xC2, 0x0B, 0x12, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01},
            Bytes{0x00, 0xDA, 0x00, 0xC3, 0x09, 0x13, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
            import_command(0xB6, secret(1)),
            import_command(0xB8, secret(2)),
            import_command(0xA4, secret(3)),
        };
        for (const auto& command : setup) {
            const Bytes reply = card.transmit(command);
            fuzzsupport::check(reply == Bytes({0x90, 0x00}), "the starting card is set up");
        }
        return saved;
    }();
    return state;
}

bool carries_secret(const Bytes& reply) {
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        const Bytes key = secret(seed);
        if (std::search(reply.begin(), reply.end(), key.begin(), key.end()) != reply.end()) return true;
    }
    return false;
}

// RSA key generation takes seconds; the target makes curve keys only.
bool slow(emulator::SmartCard& card, std::span<const std::uint8_t> command) {
    if (command.size() < 7 || command[1] != 0x47 || command[2] != 0x80) return false;
    const std::uint8_t attributes_tag = command[5] == 0xB6 ? 0xC1 : command[5] == 0xB8 ? 0xC2 : 0xC3;
    const Bytes attributes = card.transmit(Bytes{0x00, 0xCA, 0x00, attributes_tag, 0x00});
    return attributes.empty() || attributes[0] == 0x01;
}

std::size_t asked_for(std::span<const std::uint8_t> command) {
    auto parsed = emulator::openpgp::parse_command(command);
    return parsed ? parsed->reply_limit : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    const std::string& start = starting_state();
    bool saves_fail = (options & kSavesFail) != 0;
    auto made = emulator::openpgp::make_openpgp_card({start, [&](const std::string& text) {
                                                          fuzzsupport::check(emulator::openpgp::from_json(text).ok(),
                                                                             "a saved state reads back");
                                                          return !saves_fail;
                                                      }});
    fuzzsupport::check(made.ok(), "the starting state reads back");
    auto& card = *made.value();
    while (input.size() > 0) {
        const std::size_t length = input.byte();
        if (length == kMaximumApduByte) {
            card.reset();
            saves_fail = !saves_fail;
            continue;
        }
        const auto command = input.take(length);
        if (slow(card, command)) continue;
        const Bytes reply = card.transmit(command);
        fuzzsupport::check(reply.size() >= 2, "every reply ends in a status word");
        fuzzsupport::check(reply.size() - 2 <= std::max<std::size_t>(asked_for(command), 0),
                           "no more data than asked for");
        fuzzsupport::check(!carries_secret(reply), "no reply carries a private key");
    }
    return 0;
}
