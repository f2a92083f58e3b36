// The card's answer to each command form on a factory-fresh card: a table of commands and
// the status words (and data, where it is fixed) they must get.

#include "emulator/openpgp/identity.h"
#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"
#include "tests/emulator/openpgp/card_fixture.h"

namespace openpgptest {
namespace {

// Which PIN a row presents before its command. The two are separate rights, not steps of one
// ladder: user presents the user PIN under references 81 and 82, admin presents only the admin PIN
// under 83. That is why sign_needs_user runs as admin and still expects 6982.
enum class Proven { nothing, user, admin };

// One command as hex text and the answer it must get. Two kinds of empty data differ here: nullptr
// skips the comparison, while "" demands a reply that carries nothing but its status word.
struct CommandRow {
    const char* name;
    Proven proven;
    const char* command;
    std::uint16_t status_word;
    const char* data = nullptr;  // nullptr: any data
};

// Each row runs as its own test, and the fixture's SetUp makes a new card for it, so a row that
// changes a PIN or writes an object cannot influence another.
class CardCommands : public OpenPgpCardTest, public testing::WithParamInterface<CommandRow> {};

TEST_P(CardCommands, AnswerWithTheirStatusWord) {
    const auto& row = GetParam();
    if (row.proven == Proven::user) verify_user();
    if (row.proven == Proven::admin) verify_admin();
    const Bytes reply = send(row.command);
    EXPECT_EQ(status_of(reply), row.status_word) << hex::joined(reply);
    if (row.data != nullptr) {
        EXPECT_EQ(hex::joined(data_of(reply)), row.data);
    }
}

// For GET DATA, P1 and P2 are the tag: "00 CA 5F 52 00" asks for 5F52. In password_status the last
// three bytes are the tries left for the user PIN, the resetting code and the admin PIN, so 03 00
// 03 means that no resetting code is set yet. A verify_status row sends VERIFY without data, which
// asks for the state; 63C3 is "not verified, three tries left". GoogleTest builds the test's name
// from the row's name, so that name must be unique here and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CardCommands,
    testing::Values(
        CommandRow{"select_full_name", Proven::nothing, "00 A4 04 00 06 D2 76 00 01 24 01", 0x9000, ""},
        CommandRow{"select_with_version", Proven::nothing, "00 A4 04 00 08 D2 76 00 01 24 01 03 04", 0x9000},
        CommandRow{"select_other_application", Proven::nothing, "00 A4 04 00 05 A0 00 00 03 08", 0x6A82},
        CommandRow{"select_by_file_id", Proven::nothing, "00 A4 00 0C 02 3F 00", 0x6A82},
        CommandRow{"select_too_short_name", Proven::nothing, "00 A4 04 00 02 D2 76", 0x6A82},
        CommandRow{"malformed_apdu", Proven::nothing, "00 CA 00", 0x6700},
        CommandRow{"unknown_instruction", Proven::nothing, "00 12 00 00", 0x6D00},
        CommandRow{"proprietary_class", Proven::nothing, "80 CA 00 6E 00", 0x6E00},
        CommandRow{"logical_channel", Proven::nothing, "01 CA 00 6E 00", 0x6881},
        CommandRow{"secure_messaging", Proven::nothing, "0C CA 00 6E 00", 0x6882},
        CommandRow{"further_interindustry_channel", Proven::nothing, "40 CA 00 6E 00", 0x6881},
        CommandRow{"reserved_class", Proven::nothing, "20 CA 00 6E 00", 0x6E00},
        CommandRow{"chained_get_data", Proven::nothing, "10 CA 00 6E 00", 0x6A81},
        CommandRow{"historical_bytes", Proven::nothing, "00 CA 5F 52 00", 0x9000, "00 31 C0 73 C0 01 C0 05 90 00"},
        CommandRow{"password_status", Proven::nothing, "00 CA 00 C4 00", 0x9000, "00 7F 7F 7F 03 00 03"},
        CommandRow{"signature_counter", Proven::nothing, "00 CA 00 7A 00", 0x9000, "93 03 00 00 00"},
        CommandRow{"cardholder_data", Proven::nothing, "00 CA 00 65 00", 0x9000, "5B 00 5F 2D 00 5F 35 00"},
        CommandRow{"extended_capabilities", Proven::nothing, "00 CA 00 C0 00", 0x9000, "7C 00 08 00 08 00 00 FF 00 00"},
        CommandRow{"extended_length_information", Proven::nothing, "00 CA 7F 66 00", 0x9000, "02 02 08 00 02 02 08 00"},
        CommandRow{"general_feature_management", Proven::nothing, "00 CA 7F 74 00", 0x9000, "81 01 00"},
        CommandRow{"key_information", Proven::nothing, "00 CA 00 DE 00", 0x9000, "01 00 02 00 03 00"},
        CommandRow{"default_attributes", Proven::nothing, "00 CA 00 C1 00", 0x9000, "01 08 00 00 20 00"},
        CommandRow{"empty_url", Proven::nothing, "00 CA 5F 50 00", 0x9000, ""},
        CommandRow{"no_certificate", Proven::nothing, "00 CA 7F 21 00", 0x9000, ""},
        CommandRow{"kdf_not_supported", Proven::nothing, "00 CA 00 F9 00", 0x6A88},
        CommandRow{"user_interaction_not_supported", Proven::nothing, "00 CA 00 D6 00", 0x6A88},
        CommandRow{"unknown_object", Proven::nothing, "00 CA 12 34 00", 0x6A88},
        CommandRow{"private_3_needs_user", Proven::nothing, "00 CA 01 03 00", 0x6982},
        CommandRow{"private_3_with_user", Proven::user, "00 CA 01 03 00", 0x9000, ""},
        CommandRow{"private_4_needs_admin", Proven::user, "00 CA 01 04 00", 0x6982},
        CommandRow{"private_2_always", Proven::nothing, "00 CA 01 02 00", 0x9000, ""},
        CommandRow{"put_name_needs_admin", Proven::user, "00 DA 00 5B 03 41 42 43", 0x6982},
        CommandRow{"put_name", Proven::admin, "00 DA 00 5B 03 41 42 43", 0x9000, ""},
        CommandRow{"put_name_too_long", Proven::admin,
                   "00 DA 00 5B 28 4141414141414141414141414141414141414141414141414141414141414141414141414141414141",
                   0x6700},
        CommandRow{"put_private_1_as_user", Proven::user, "00 DA 01 01 01 41", 0x9000},
        CommandRow{"put_private_2_needs_admin", Proven::user, "00 DA 01 02 01 41", 0x6982},
        CommandRow{"put_fingerprint_wrong_size", Proven::admin, "00 DA 00 C7 02 01 02", 0x6700},
        CommandRow{"put_unknown_object", Proven::admin, "00 DA 12 34 01 00", 0x6A88},
        CommandRow{"put_kdf", Proven::admin, "00 DA 00 F9 03 81 01 00", 0x6A88},
        CommandRow{"put_attributes_unknown_curve", Proven::admin, "00 DA 00 C1 04 13 2B 81 04", 0x6A80},
        CommandRow{"put_ecdh_on_signature_key", Proven::admin, "00 DA 00 C1 09 12 2A 86 48 CE 3D 03 01 07", 0x6A80},
        CommandRow{"put_rsa_1024", Proven::admin, "00 DA 00 C1 06 01 04 00 00 20 00", 0x6A80},
        CommandRow{"put_password_status_several", Proven::admin, "00 DA 00 C4 01 01", 0x9000},
        CommandRow{"put_password_status_bad", Proven::admin, "00 DA 00 C4 01 02", 0x6A80},
        CommandRow{"put_resetting_code_short", Proven::admin, "00 DA 00 D3 03 31 32 33", 0x6700},
        CommandRow{"put_odd_other_tag", Proven::admin, "00 DB 00 5B 01 00", 0x6A88},
        CommandRow{"import_needs_admin", Proven::user, "00 DB 3F FF 02 4D 00", 0x6982},
        CommandRow{"import_empty_template", Proven::admin, "00 DB 3F FF 02 4D 00", 0x6A80},
        CommandRow{"verify_status_unverified", Proven::nothing, "00 20 00 81", 0x63C3},
        CommandRow{"verify_status_verified", Proven::admin, "00 20 00 83", 0x9000},
        CommandRow{"verify_bad_reference", Proven::nothing, "00 20 00 84 06 31 32 33 34 35 36", 0x6A86},
        CommandRow{"verify_bad_p1", Proven::nothing, "00 20 01 81 06 31 32 33 34 35 36", 0x6A86},
        CommandRow{"forget_verification", Proven::admin, "00 20 FF 83", 0x9000},
        CommandRow{"change_bad_reference", Proven::nothing, "00 24 00 82 06 31 32 33 34 35 36", 0x6A86},
        CommandRow{"reset_without_code", Proven::nothing, "00 2C 00 81 06 31 32 33 34 35 36", 0x6983},
        CommandRow{"reset_by_admin_unverified", Proven::nothing, "00 2C 02 81 06 31 32 33 34 35 36", 0x6982},
        CommandRow{"reset_by_admin_short_pin", Proven::admin, "00 2C 02 81 03 31 32 33", 0x6A80},
        CommandRow{"reset_by_admin", Proven::admin, "00 2C 02 81 06 31 32 33 34 35 36", 0x9000},
        CommandRow{"generate_needs_admin", Proven::user, "00 47 80 00 02 B6 00", 0x6982},
        CommandRow{"generate_bad_template", Proven::admin, "00 47 80 00 02 B7 00", 0x6A80},
        CommandRow{"generate_bad_p1", Proven::admin, "00 47 82 00 02 B6 00", 0x6A86},
        CommandRow{"read_missing_public_key", Proven::nothing, "00 47 81 00 02 B8 00", 0x6A88},
        CommandRow{"sign_needs_user", Proven::admin, "00 2A 9E 9A 01 00", 0x6982},
        CommandRow{"sign_without_key", Proven::user, "00 2A 9E 9A 01 00", 0x6A88},
        CommandRow{"decipher_needs_user", Proven::nothing, "00 2A 80 86 02 00 00", 0x6982},
        CommandRow{"decipher_without_key", Proven::user, "00 2A 80 86 02 00 00", 0x6A88},
        CommandRow{"encipher_not_supported", Proven::user, "00 2A 86 80 01 00", 0x6A81},
        CommandRow{"pso_bad_parameters", Proven::user, "00 2A 00 00 01 00", 0x6A86},
        CommandRow{"authenticate_needs_user", Proven::admin, "00 88 00 00 01 00", 0x6982},
        CommandRow{"authenticate_without_key", Proven::user, "00 88 00 00 01 00", 0x6A88},
        CommandRow{"challenge_without_le", Proven::nothing, "00 84 00 00", 0x6700},
        CommandRow{"challenge_too_long", Proven::nothing, "00 84 00 00 00 10 00", 0x6700},
        CommandRow{"get_response_nothing_waiting", Proven::nothing, "00 C0 00 00 00", 0x6985},
        CommandRow{"terminate_needs_admin", Proven::user, "00 E6 00 00", 0x6982},
        CommandRow{"activate_operational", Proven::nothing, "00 44 00 00", 0x9000},
        CommandRow{"select_data_bad_template", Proven::nothing, "00 A5 01 04 04 5C 02 5F 50", 0x6A88},
        CommandRow{"select_data_bad_occurrence", Proven::nothing, "00 A5 03 04 06 60 04 5C 02 7F 21", 0x6A86},
        CommandRow{"get_next_data_other_tag", Proven::nothing, "00 CC 5F 50 00", 0x6A88}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(OpenPgpCardTest, AnswersToResetWithTheHistoricalBytesAndAValidCheckByte) {
    const Bytes atr = card_->atr();
    ASSERT_GE(atr.size(), 20u);
    std::uint8_t check = 0;
    // With a correct check byte at the end, the XOR of everything after the first byte comes to
    // zero. The loop starts at 1 because ISO 7816-3 leaves the initial character out of the sum.
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0);
    const Bytes history = emulator::openpgp::historical_bytes();
    // The historical bytes must appear as one unbroken run. Where they begin depends on the
    // interface bytes before them, so the test searches for them and fixes no offset.
    EXPECT_TRUE(std::search(atr.begin(), atr.end(), history.begin(), history.end()) != atr.end());
}

TEST_F(OpenPgpCardTest, NamesItselfATestCardWithItsSerialInTheApplicationIdentifier) {
    const Bytes aid = get_data(0x004F);
    ASSERT_EQ(aid.size(), 16u);
    // Eight bytes in spaced hex take 16 digits and 7 spaces, hence the 23 characters: the
    // application's name and its version, 03 04.
    EXPECT_EQ(hex::joined(std::span(aid).first(10)).substr(0, 23), "D2 76 00 01 24 01 03 04");
    // Bytes 8 and 9 are the manufacturer, with FFFF marking a test card. The serial number in
    // bytes 10 to 13 is not compared, and the last two bytes are reserved zeros.
    EXPECT_EQ(aid[8], 0xFF);
    EXPECT_EQ(aid[9], 0xFF);
    EXPECT_EQ(aid[14], 0x00);
    EXPECT_EQ(aid[15], 0x00);
    // SELECT with the whole identifier works too.
    EXPECT_EQ(status(apdu(0x00, 0xA4, 0x04, 0x00, aid)), 0x9000);
}

TEST_F(OpenPgpCardTest, ApplicationRelatedDataHoldsEveryObjectClientsLookFor) {
    const Bytes related = get_data(0x006E);
    auto elements = iso7816::read_tlv_level(related);
    ASSERT_TRUE(elements);
    // The reply is the content of 6E without its own tag and length, so these objects are found at
    // the first level.
    for (std::uint32_t tag : {0x4Fu, 0x5F52u, 0x7F66u, 0x73u}) {
        EXPECT_TRUE(iso7816::find_tlv(elements.value(), tag)) << std::hex << tag;
    }
    // The remaining objects sit one level deeper, inside 73, so its value has to be read as a TLV
    // level of its own.
    auto discretionary = iso7816::read_tlv_level(iso7816::find_tlv(elements.value(), 0x73)->value);
    ASSERT_TRUE(discretionary);
    for (std::uint32_t tag : {0xC0u, 0xC1u, 0xC2u, 0xC3u, 0xC4u, 0xC5u, 0xC6u, 0xCDu, 0xDEu}) {
        EXPECT_TRUE(iso7816::find_tlv(discretionary.value(), tag)) << std::hex << tag;
    }
    // Three fingerprints of 20 bytes, one for each key slot. The object has its full length even
    // on a new card that holds no key.
    EXPECT_EQ(iso7816::find_tlv(discretionary.value(), 0xC5)->value.size(), 60u);
}

TEST_F(OpenPgpCardTest, ALongReplyWaitsForGetResponseInPiecesOfTheClientsLe) {
    // get_data sends an extended Le and gets the object in a single reply, which is the reference
    // for the pieces gathered below.
    const Bytes whole = get_data(0x006E);
    ASSERT_GT(whole.size(), 0x30u);
    Bytes reply = send("00 CA 00 6E 20");
    // 0x20 bytes of data and two of status word make 0x22, so index 0x20 is the first status byte,
    // and its 61 says that more is waiting.
    ASSERT_EQ(reply.size(), 0x22u);
    Bytes gathered = data_of(reply);
    EXPECT_EQ(reply[0x20], 0x61);
    // The shift binds tighter than the comparison, so this tests the first status byte. The limit
    // of 100 rounds ends the loop even if the card answers 61 for ever.
    for (int round = 0; status_of(reply) >> 8 == 0x61 && round < 100; ++round) {
        reply = send("00 C0 00 00 20");
        // Each piece ends in its own status word, which must be cut off before the data is joined.
        gathered.insert(gathered.end(), reply.begin(), reply.end() - 2);
    }
    EXPECT_EQ(status_of(reply), 0x9000);
    EXPECT_EQ(gathered, whole);
    // Nothing waits any more.
    EXPECT_EQ(status("00 C0 00 00 00"), 0x6985);
}

TEST_F(OpenPgpCardTest, AnyOtherCommandDropsTheWaitingReply) {
    // The 61 proves that something was waiting; without it the final 6985 would show nothing about
    // dropping.
    ASSERT_EQ(status("00 CA 00 6E 10") >> 8, 0x61);
    EXPECT_EQ(status("00 CA 00 C4 00"), 0x9000);
    EXPECT_EQ(status("00 C0 00 00 00"), 0x6985);
}

TEST_F(OpenPgpCardTest, ChainedCommandsAreOneCommandAndAChainBrokenOffIsForgotten) {
    verify_admin();
    // The URL in three links of a chain.
    EXPECT_EQ(status("10 DA 5F 50 04 68 74 74 70"), 0x9000);
    // Class byte 10 marks a link with more to follow, and the card acknowledges each one with
    // 9000. Only the last link, with class 00, makes it act on the collected 4 + 3 + 1 bytes.
    EXPECT_EQ(status("10 DA 5F 50 03 3A 2F 2F"), 0x9000);
    EXPECT_EQ(status("00 DA 5F 50 01 78"), 0x9000);
    EXPECT_EQ(hex::joined(get_data(0x5F50)), "68 74 74 70 3A 2F 2F 78");
    // A chain that another command interrupts leaves nothing behind.
    EXPECT_EQ(status("10 DA 5F 50 02 41 41"), 0x9000);
    // The GET DATA in between is answered as usual, and the two bytes collected so far are
    // discarded.
    EXPECT_EQ(status("00 CA 00 C4 00"), 0x9000);
    EXPECT_EQ(status("00 DA 5F 50 01 42"), 0x9000);
    // Had the broken chain survived, the URL would read 41 41 42.
    EXPECT_EQ(hex::joined(get_data(0x5F50)), "42");
}

TEST_F(OpenPgpCardTest, AChainLongerThanTheCardTakesIsRefusedWhole) {
    verify_admin();
    const Bytes piece(255, 0x41);
    std::uint16_t last = 0x9000;
    // Each link adds 255 bytes, so 20 of them would bring 5100. The loop stops at the first answer
    // other than 9000, which stays in last.
    for (int i = 0; i < 20 && last == 0x9000; ++i) last = status(apdu(0x10, 0xDA, 0x7F, 0x21, piece));
    EXPECT_EQ(last, 0x6700);
    // A single byte written afterwards must stand alone, which shows that no refused piece was
    // kept or joined to the new command.
    EXPECT_EQ(status(apdu(0x00, 0xDA, 0x7F, 0x21, Bytes{0x30})), 0x9000);
    EXPECT_EQ(hex::joined(get_data(0x7F21)), "30");
}

TEST_F(OpenPgpCardTest, GetChallengeGivesFreshBytesOfTheAskedLength) {
    const Bytes first = send("00 84 00 00 10"), second = send("00 84 00 00 10");
    ASSERT_EQ(first.size(), 18u);
    EXPECT_EQ(status_of(first), 0x9000);
    // Two good replies share their status word, so the difference must lie in the 16 challenge
    // bytes; a match by chance has odds of 1 in 2^128.
    EXPECT_NE(first, second);
    // Without data the helper ends the command in an extended Le of zero, which stands for 65536.
    // A reply of two bytes is a bare status word.
    EXPECT_EQ(send(extended_apdu(0x84, 0, 0, {})).size(), 2u) << "Le 65536 is over the announced limit";
}

TEST_F(OpenPgpCardTest, DataObjectsWrittenReadBackAndCertificatesBySelectData) {
    verify_admin();
    ASSERT_EQ(status("00 DA 00 5B 08 44 6F 65 3C 3C 4A 6F 65"), 0x9000);
    ASSERT_EQ(status("00 DA 5F 2D 02 65 6E"), 0x9000);
    ASSERT_EQ(status("00 DA 5F 35 01 39"), 0x9000);
    // Object 65 is put together from 5B, 5F2D and 5F35, each with its tag and length, in that
    // order.
    EXPECT_EQ(hex::joined(get_data(0x0065)), "5B 08 44 6F 65 3C 3C 4A 6F 65 5F 2D 02 65 6E 5F 35 01 39");
    ASSERT_EQ(status("00 DA 00 C7 14 0102030405060708090A0B0C0D0E0F1011121314"), 0x9000);
    ASSERT_EQ(status("00 DA 00 CE 04 5F 00 00 01"), 0x9000);
    // C7 is the first of the three fingerprints in C5, and CE the first of the three times in CD,
    // so both written values show up at offset 0.
    EXPECT_EQ(hex_slice(get_data(0x00C5), 0, 3), "01 02 03");
    EXPECT_EQ(hex_slice(get_data(0x00CD), 0, 4), "5F 00 00 01");
    // Three certificates: the plain 7F21 is the first occurrence (the authentication key's).
    ASSERT_EQ(status("00 DA 7F 21 01 AA"), 0x9000);
    // P1 counts occurrences from zero, so 02 selects the third certificate. The six data bytes are
    // a template 60 of length 04 holding the tag list 5C 02 7F 21. PUT DATA and GET DATA for 7F21
    // then work on that occurrence.
    ASSERT_EQ(status("00 A5 02 04 06 60 04 5C 02 7F 21"), 0x9000);
    ASSERT_EQ(status("00 DA 7F 21 01 CC"), 0x9000);
    EXPECT_EQ(hex::joined(get_data(0x7F21)), "CC");
    // Back to occurrence 0, this time with the tag list sent bare, without the 60 around it; the
    // card must take both forms.
    ASSERT_EQ(status("00 A5 00 04 04 5C 02 7F 21"), 0x9000);
    EXPECT_EQ(hex::joined(get_data(0x7F21)), "AA");
    // GET NEXT DATA moves on from the selected occurrence 0: first to the second, still empty,
    // then to the third with CC, and then it answers 6A88 because there is no fourth.
    EXPECT_EQ(hex::joined(data_of(send("00 CC 7F 21 00"))), "");
    EXPECT_EQ(hex::joined(data_of(send("00 CC 7F 21 00"))), "CC");
    EXPECT_EQ(status("00 CC 7F 21 00"), 0x6A88);
    // An empty PUT DATA deletes.
    ASSERT_EQ(status("00 DA 00 5B 00"), 0x9000);
    // The deleted name stays in the list with length zero; it does not vanish from object 65.
    EXPECT_EQ(hex::joined(get_data(0x0065)).substr(0, 5), "5B 00");
}

TEST_F(OpenPgpCardTest, WrongPinsCountDownBlockAndTheAdminPinUnblocks) {
    EXPECT_EQ(verify(0x81, "000000"), 0x63C2);
    // References 81 and 82 share one PIN and one counter, so this failure carries on from 63C2
    // instead of starting at three tries again.
    EXPECT_EQ(verify(0x82, "1234567"), 0x63C1) << "a PIN of another length is wrong too";
    // Offset 4 skips the leading mode byte and the three maximum lengths, leaving the tries: one
    // for the user PIN, none for the resetting code, three for the admin PIN.
    EXPECT_EQ(hex_slice(get_data(0x00C4), 4), "01 00 03");
    // The failure that uses up the last try already answers 6983, not 63C0.
    EXPECT_EQ(verify(0x81, "000000"), 0x6983);
    EXPECT_EQ(verify(0x81, "123456"), 0x6983) << "the right PIN no longer opens a blocked card";
    EXPECT_EQ(status("00 20 00 82"), 0x6983);
    verify_admin();
    // P1 02 resets under the admin PIN, so the data is just the new PIN, "654321". Without
    // verify_admin before it the answer would be 6982, as in the row reset_by_admin_unverified.
    EXPECT_EQ(status("00 2C 02 81 06 36 35 34 33 32 31"), 0x9000);
    EXPECT_EQ(verify(0x81, "654321"), 0x9000);
    EXPECT_EQ(hex_slice(get_data(0x00C4), 4), "03 00 03");
}

TEST_F(OpenPgpCardTest, ARightPinBeforeTheLastTryRestoresTheCounter) {
    EXPECT_EQ(verify(0x83, "00000000"), 0x63C2);
    EXPECT_EQ(verify(0x83, "00000000"), 0x63C1);
    // One try is left here. The right PIN must bring the counter back to three, not merely leave
    // it at one.
    verify_admin();
    EXPECT_EQ(hex_slice(get_data(0x00C4), 4), "03 00 03");
}

TEST_F(OpenPgpCardTest, PinsChangeWithTheOldOneAndTheResettingCodeResetsTheUserPin) {
    // The old and the new PIN are joined without a separator, so the card has to split them by the
    // length of the current PIN: "123456" and "abcdef".
    EXPECT_EQ(status(apdu(0x00, 0x24, 0x00, 0x81, text_bytes("123456abcdef"))), 0x9000);
    EXPECT_EQ(verify(0x81, "123456"), 0x63C2);
    EXPECT_EQ(verify(0x81, "abcdef"), 0x9000);
    // The right VERIFY just before restored the counter, so this wrong old PIN leaves two tries,
    // not one.
    EXPECT_EQ(status(apdu(0x00, 0x24, 0x00, 0x81, text_bytes("wrong!zzzzzz"))), 0x63C2);
    // The old PIN is right and leaves "12345", five characters, as the new one.
    EXPECT_EQ(status(apdu(0x00, 0x24, 0x00, 0x81, text_bytes("abcdef12345"))), 0x6A80) << "new PIN under 6";
    EXPECT_EQ(status(apdu(0x00, 0x24, 0x00, 0x83, text_bytes("12345678admin-pin"))), 0x9000);
    EXPECT_EQ(verify(0x83, "admin-pin"), 0x9000);

    // Storing a resetting code needs the admin PIN, which the VERIFY above has just presented in
    // its new form.
    EXPECT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xD3, text_bytes("reset-code"))), 0x9000);
    EXPECT_EQ(hex_slice(get_data(0x00C4), 4), "03 03 03");
    // Three wrong tries block the user PIN however many were left, so the reset below also has to
    // unblock it.
    for (int i = 0; i < 3; ++i) verify(0x81, "nothing");
    // With P1 00 the data is the resetting code followed by the new PIN. The code has a counter of
    // its own, hence 63C2 although the user PIN is blocked.
    EXPECT_EQ(status(apdu(0x00, 0x2C, 0x00, 0x81, text_bytes("reset-codX111111"))), 0x63C2);
    EXPECT_EQ(status(apdu(0x00, 0x2C, 0x00, 0x81, text_bytes("reset-code222222"))), 0x9000);
    EXPECT_EQ(verify(0x82, "222222"), 0x9000);
}

TEST_F(OpenPgpCardTest, SigningPinLastsOneSignatureUnlessTheCardIsToldOtherwise) {
    verify_admin();
    generate(0xC1, h("16 2B 06 01 04 01 DA 47 0F 01"));
    ASSERT_EQ(verify(0x81, "123456"), 0x9000);
    EXPECT_EQ(status("00 2A 9E 9A 03 61 62 63 00"), 0x9000);
    // On a new card the first byte of C4 is 00, so one signature uses up the verification under
    // 81.
    EXPECT_EQ(status("00 2A 9E 9A 03 61 62 63 00"), 0x6982);
    // Writing C4 needs the admin PIN, and the verification from the start of the test still holds:
    // only the user's was used up.
    ASSERT_EQ(status("00 DA 00 C4 01 01"), 0x9000);
    ASSERT_EQ(verify(0x81, "123456"), 0x9000);
    EXPECT_EQ(status("00 2A 9E 9A 03 61 62 63 00"), 0x9000);
    EXPECT_EQ(status("00 2A 9E 9A 03 61 62 63 00"), 0x9000);
    // One signature in the first mode and two in the second; the refused attempt is not counted.
    EXPECT_EQ(hex::joined(get_data(0x007A)), "93 03 00 00 03");
    // A reset forgets every verification.
    card_->reset();
    EXPECT_EQ(status("00 2A 9E 9A 03 61 62 63 00"), 0x6982);
    EXPECT_EQ(status("00 20 00 83"), 0x63C3);
}

TEST_F(OpenPgpCardTest, TerminateAndActivateMakeTheCardNewWithItsSerial) {
    // Read before anything changes, to compare the serial number once the card is new again.
    const Bytes aid = get_data(0x004F);
    verify_admin();
    generate(0xC1, h("13 2A 86 48 CE 3D 03 01 07"));
    ASSERT_EQ(status("00 DA 00 5B 03 41 42 43"), 0x9000);
    ASSERT_EQ(status(apdu(0x00, 0x24, 0x00, 0x81, text_bytes("123456999999"))), 0x9000);
    EXPECT_EQ(status("00 E6 00 00"), 0x9000);
    // The termination takes effect at once: a GET DATA that worked before now gets 6985, and
    // SELECT answers 6285 until ACTIVATE.
    EXPECT_EQ(status("00 CA 00 6E 00"), 0x6985) << "a terminated card answers nothing else";
    EXPECT_EQ(status("00 A4 04 00 06 D2 76 00 01 24 01"), 0x6285);
    EXPECT_EQ(status("00 44 00 00"), 0x9000);
    EXPECT_EQ(status("00 A4 04 00 06 D2 76 00 01 24 01"), 0x9000);
    EXPECT_EQ(get_data(0x004F), aid);
    // From here on, what was set above must be gone: the name, the key, its attributes and, last,
    // the changed user PIN, so that "123456" opens the card again.
    EXPECT_EQ(hex::joined(get_data(0x0065)), "5B 00 5F 2D 00 5F 35 00");
    EXPECT_EQ(hex::joined(get_data(0x00DE)), "01 00 02 00 03 00");
    EXPECT_EQ(hex::joined(get_data(0x00C1)), "01 08 00 00 20 00");
    EXPECT_EQ(verify(0x81, "123456"), 0x9000);
}

TEST_F(OpenPgpCardTest, ABlockedAdminPinLetsAnyoneTerminate) {
    // While the admin PIN still has tries left, termination without it is refused. This is the
    // contrast to the same command below.
    EXPECT_EQ(status("00 E6 00 00"), 0x6982);
    for (int i = 0; i < 3; ++i) verify(0x83, "00000000");
    // With the admin PIN blocked nobody could present it any more, so the card takes the command
    // without it; otherwise it could not be made new.
    EXPECT_EQ(status("00 E6 00 00"), 0x9000);
    EXPECT_EQ(status("00 44 00 00"), 0x9000);
    // Succeeds only if activation restored both the factory admin PIN and its tries.
    verify_admin();
}

}  // namespace
}  // namespace openpgptest
