#pragma once
// A factory-fresh OpenPGP card in process, its saves kept in memory (and made to fail on
// demand), and the commands most tests send before the one they look at.

#include "emulator/openpgp/openpgp_card.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace openpgptest {

using emulator::Bytes;

inline Bytes h(std::string_view text) {
    auto bytes = hex::parse_separated_pairs(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

inline std::uint16_t status_of(const Bytes& reply) {
    return reply.size() < 2 ? 0 : static_cast<std::uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
}

inline Bytes data_of(const Bytes& reply) { return reply.size() < 2 ? Bytes{} : Bytes(reply.begin(), reply.end() - 2); }

// A short APDU with its Lc (and Le when given) worked out.
inline Bytes apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
                  std::optional<std::uint8_t> le = std::nullopt) {
    Bytes command{cla, ins, p1, p2};
    if (!data.empty()) {
        command.push_back(static_cast<std::uint8_t>(data.size()));
        command.insert(command.end(), data.begin(), data.end());
    }
    if (le) command.push_back(*le);
    return command;
}

// An extended APDU (Lc and Le in three and two bytes).
inline Bytes extended_apdu(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
    Bytes command{0x00, ins, p1, p2, 0x00};
    if (!data.empty()) {
        command.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        command.push_back(static_cast<std::uint8_t>(data.size()));
        command.insert(command.end(), data.begin(), data.end());
    }
    command.push_back(0x00);
    command.push_back(0x00);
    return command;
}

// The bytes from `from` on (`count` of them at most), as spaced hex.
inline std::string hex_slice(const Bytes& bytes, std::size_t from, std::size_t count = std::string::npos) {
    if (from > bytes.size()) return "(short)";
    return hex::joined(std::span(bytes).subspan(from, std::min(count, bytes.size() - from)));
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class OpenPgpCardTest : public testing::Test {
protected:
    void SetUp() override { make_card(std::nullopt); }

    void make_card(std::optional<std::string> saved) {
        auto card = emulator::openpgp::make_openpgp_card({std::move(saved), [this](const std::string& state) {
                                                              if (saves_fail) return false;
                                                              saves.push_back(state);
                                                              return true;
                                                          }});
        ASSERT_TRUE(card.ok()) << card.failure().message();
        card_ = std::move(card).value();
    }

    Bytes send(const Bytes& command) { return card_->transmit(command); }
    Bytes send(std::string_view command) { return send(h(command)); }
    std::uint16_t status(std::string_view command) { return status_of(send(command)); }
    std::uint16_t status(const Bytes& command) { return status_of(send(command)); }

    std::uint16_t verify(std::uint8_t reference, std::string_view pin) {
        return status(apdu(0x00, 0x20, 0x00, reference, text_bytes(pin)));
    }
    void verify_admin() { ASSERT_EQ(verify(0x83, "12345678"), 0x9000); }
    void verify_user() {
        ASSERT_EQ(verify(0x81, "123456"), 0x9000);
        ASSERT_EQ(verify(0x82, "123456"), 0x9000);
    }

    // GET DATA's value, with the reply's status checked.
    Bytes get_data(std::uint16_t tag) {
        Bytes reply =
            send(extended_apdu(0xCA, static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag), {}));
        EXPECT_EQ(status_of(reply), 0x9000) << "GET DATA " << std::hex << tag;
        return data_of(reply);
    }

    // Gives the slot (C1, C2 or C3) the attributes and a fresh key; the 7F49 reply.
    Bytes generate(std::uint8_t attributes_tag, const Bytes& attributes) {
        EXPECT_EQ(status(apdu(0x00, 0xDA, 0x00, attributes_tag, attributes)), 0x9000);
        static constexpr std::uint8_t kTemplates[] = {0xB6, 0xB8, 0xA4};
        const Bytes reference{kTemplates[attributes_tag - 0xC1], 0x00};
        Bytes reply = send(extended_apdu(0x47, 0x80, 0x00, reference));
        EXPECT_EQ(status_of(reply), 0x9000);
        return data_of(reply);
    }

    std::unique_ptr<emulator::SmartCard> card_;
    std::vector<std::string> saves;
    bool saves_fail = false;
};

}  // namespace openpgptest
