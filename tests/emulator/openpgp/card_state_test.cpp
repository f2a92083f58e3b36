// The card's state file: what it holds after each change, what a failed save does, and
// saved states that cannot be read.

#include "emulator/openpgp/card_state.h"
#include "tests/emulator/openpgp/card_fixture.h"

#include <nlohmann/json.hpp>

namespace openpgptest {
namespace {

// The number of entries in saves tells which commands changed the card, since reading must leave
// it alone.
TEST_F(OpenPgpCardTest, ANewCardSavesItselfAtOnceAndEveryChangeAfter) {
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(status("00 CA 00 6E 00"), 0x9000);
    EXPECT_EQ(saves.size(), 1u) << "reading changes nothing";
    // The admin PIN given here adds no save of its own: the count goes from 1 to 2 by the PUT DATA
    // alone.
    verify_admin();
    ASSERT_EQ(status("00 DA 00 5B 03 41 42 43"), 0x9000);
    EXPECT_EQ(saves.size(), 2u);
    make_card(saves.back());
    // The first 17 characters are six bytes written with spaces (6 x 2 digits + 5 spaces). Taking
    // in the 5F that starts the next tag shows that the value ends after its three bytes.
    EXPECT_EQ(hex::joined(get_data(0x0065)).substr(0, 17), "5B 03 41 42 43 5F");
}

TEST_F(OpenPgpCardTest, TheStateFileHoldsNoPinAsText) {
    verify_admin();
    ASSERT_EQ(status(apdu(0x00, 0x24, 0x00, 0x81, text_bytes("123456sesame99"))), 0x9000);
    // The new PIN sesame99 and this code both contain "sesame", so one search below covers them
    // both.
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xD3, text_bytes("opensesame"))), 0x9000);
    for (const auto& saved : saves) {
        // 313233343536 is the hexadecimal form of 123456 and also the start of that of 12345678,
        // so a PIN merely written as hex would be found too.
        for (const char* secret : {"123456", "12345678", "sesame", "313233343536"}) {
            EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
        }
    }
}

TEST_F(OpenPgpCardTest, AChangeThatCannotBeSavedIsUndone) {
    verify_admin();
    // Three kinds of change fail in turn: a data object, the user PIN and a new signature key. The
    // checks that follow ask the same card, not a reloaded one, so they would notice a change left
    // behind in memory.
    saves_fail = true;
    EXPECT_EQ(status("00 DA 00 5B 03 41 42 43"), 0x6581);
    EXPECT_EQ(status(apdu(0x00, 0x24, 0x00, 0x81, text_bytes("123456654321"))), 0x6581);
    EXPECT_EQ(status("00 47 80 00 02 B6 00"), 0x6581);
    saves_fail = false;
    EXPECT_EQ(hex::joined(get_data(0x0065)), "5B 00 5F 2D 00 5F 35 00");
    EXPECT_EQ(verify(0x81, "123456"), 0x9000);
    // P1 81 reads a public key where the 80 above generates one. 6A88 says that the slot is empty,
    // so nothing is left of the refused generation.
    EXPECT_EQ(status("00 47 81 00 02 B6 00"), 0x6A88);
}

// The count is the exception to undoing: rolled back, it would never reach zero while saves fail.
// Each wrong PIN answers 6581 but still costs a try, so two of them leave 3 - 2 = 1, which the
// VERIFY without data reports as 63C1.
TEST_F(OpenPgpCardTest, AWrongPinStaysCountedWhenItsCountCannotBeSaved) {
    saves_fail = true;
    EXPECT_EQ(verify(0x81, "000000"), 0x6581);
    EXPECT_EQ(verify(0x81, "000000"), 0x6581);
    saves_fail = false;
    EXPECT_EQ(status("00 20 00 81"), 0x63C1);
}

TEST_F(OpenPgpCardTest, ABlockedPinStaysBlockedAfterTheCardIsMadeAgain) {
    // Three wrong PINs use up the tries, and the last entry in saves, which the new card starts
    // from, holds the count at zero.
    for (int i = 0; i < 3; ++i) verify(0x81, "000000");
    make_card(saves.back());
    EXPECT_EQ(verify(0x81, "123456"), 0x6983);
    EXPECT_EQ(get_data(0x004F), [&] {
        make_card(saves.back());
        return get_data(0x004F);
    }()) << "the serial stays";
}

// One way to damage a saved state. spoil edits the parsed JSON in place; name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct BrokenState {
    const char* name;
    std::function<void(nlohmann::json&)> spoil;
    const char* named;  // what the failure must mention
};

class BrokenStates : public OpenPgpCardTest, public testing::WithParamInterface<BrokenState> {};

TEST_P(BrokenStates, AreRefusedNamingWhatIsWrong) {
    // The row starts from a state that the card itself saved, so what spoil does to it is the
    // reason for the refusal.
    auto state = nlohmann::json::parse(saves.back());
    GetParam().spoil(state);
    auto card = emulator::openpgp::make_openpgp_card({state.dump(), {}});
    ASSERT_FALSE(card.ok());
    EXPECT_NE(card.failure().message().find(GetParam().named), std::string::npos) << card.failure().message();
}

// The values sit close to the rule they break: "0102" is hex but only two bytes, while "zz010203"
// has the length of four bytes and is not hex. 0x1000000 is one above 0xFFFFFF, the largest
// three-byte number, and 5f5f5f is a tag of three bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenStates,
    testing::Values(
        BrokenState{"not_an_object", [](nlohmann::json& s) { s = nlohmann::json::array(); }, "not a JSON object"},
        BrokenState{"other_format", [](nlohmann::json& s) { s["format"] = 7; }, "format"},
        BrokenState{"short_serial", [](nlohmann::json& s) { s["serial"] = "0102"; }, "serial"},
        BrokenState{"serial_not_hex", [](nlohmann::json& s) { s["serial"] = "zz010203"; }, "serial"},
        BrokenState{"no_admin_pin", [](nlohmann::json& s) { s["passwords"].erase("admin"); }, "admin"},
        BrokenState{"tries_over_three", [](nlohmann::json& s) { s["passwords"]["user"]["tries_left"] = 9; },
                    "tries_left"},
        BrokenState{"unknown_algorithm",
                    [](nlohmann::json& s) { s["keys"]["signature"]["attributes"] = "01040000200000"; }, "attributes"},
        BrokenState{"ecdh_for_signing",
                    [](nlohmann::json& s) { s["keys"]["signature"]["attributes"] = "122a8648ce3d030107"; },
                    "does not suit"},
        BrokenState{"key_not_pem",
                    [](nlohmann::json& s) {
                        s["keys"]["decryption"]["private_key"] = "not a key";
                        // An origin goes in with the key text, because one without the other is an
                        // error of its own (see origin_without_key) and could hide the complaint
                        // about the PEM.
                        s["keys"]["decryption"]["origin"] = 1;
                    },
                    "private_key"},
        BrokenState{"origin_without_key", [](nlohmann::json& s) { s["keys"]["authentication"]["origin"] = 2; },
                    "origin"},
        BrokenState{"counter_too_large", [](nlohmann::json& s) { s["signature_counter"] = 0x1000000; },
                    "signature_counter"},
        BrokenState{"object_tag_too_long", [](nlohmann::json& s) { s["data_objects"]["5f5f5f"] = "00"; }, "tag"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OpenPgpCardState, TextThatIsNoJsonIsRefused) {
    auto card = emulator::openpgp::make_openpgp_card({std::string("{\"format\": 1,"), {}});
    ASSERT_FALSE(card.ok());
    EXPECT_NE(card.failure().message().find("not JSON"), std::string::npos);
}

TEST(OpenPgpCardState, AKeyOfAnotherAlgorithmThanItsAttributesIsRefused) {
    // Key and attributes are each well formed here and only disagree with each other. to_json
    // writes the mismatch out as it stands, and from_json has to notice it.
    auto state = emulator::openpgp::CardState::fresh();
    auto key = emulator::openpgp::PrivateKey::generate(emulator::openpgp::Algorithm::ed25519);
    ASSERT_TRUE(key.ok());
    state.key(emulator::openpgp::KeySlot::signature).key =
        std::make_shared<const emulator::openpgp::PrivateKey>(std::move(key).value());
    state.key(emulator::openpgp::KeySlot::signature).origin = emulator::openpgp::KeyOrigin::generated;
    auto read = emulator::openpgp::from_json(emulator::openpgp::to_json(state));
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.failure().message().find("algorithm"), std::string::npos) << read.failure().message();
}

}  // namespace
}  // namespace openpgptest
