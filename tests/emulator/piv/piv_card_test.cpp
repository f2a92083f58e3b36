/*
 * Drives the emulated PIV card through its APDUs and compares status words, reply data and stored
 * state with what a client may expect. The fixture builds a card over a known state and collects
 * the JSON text that the card passes to its save function, so a test can check what was kept,
 * start a second card from it, or make saving fail. Keys and secrets that the card produces are
 * checked with OpenSSL on the client's side. Within a test the order of commands matters, because
 * PIN verification and management key proof last from one command to the next.
 */
#include "emulator/piv/piv_card.h"
#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"
#include "tests/emulator/piv/piv_test_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace {

using emulator::Bytes;
using namespace pivtest;
namespace piv = emulator::piv;

// A card from a known state whose saves are recorded (and made to fail on demand).
class PivCardTest : public ::testing::Test {
protected:
    // The card is built directly and not through make_piv_card, which saves a new card at once.
    // That is why saves_ is empty when a test begins.
    void SetUp() override { card_ = make_card(initial_state()); }

    static piv::PivState initial_state() {
        auto state = piv::new_piv_state();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a state.
        EXPECT_TRUE(state.ok());
        state->serial = 0x01020304;
        state->objects[0x5FC109] = bytes_of("01 02");  // printed information
        return std::move(state).value();
    }

    std::unique_ptr<piv::PivCard> make_card(piv::PivState state) {
        return std::make_unique<piv::PivCard>(std::move(state), [this](const std::string& text) {
            // The flag is read at each save and not when the card is made, so a test can turn
            // failure on and off for the same card. Returning false is how the card learns that
            // its state was not kept.
            if (saves_fail_) return false;
            saves_.push_back(text);
            return true;
        });
    }

    // status and reply hand over exactly one APDU, so 61 XX answers and single pieces of a chain
    // stay visible to the test.
    std::uint16_t status(std::string_view command) { return status_of(card_->transmit(bytes_of(command))); }
    std::string reply(std::string_view command) { return text_of(card_->transmit(bytes_of(command))); }
    std::uint16_t verify(std::string_view pin) { return send(*card_, 0x20, 0x00, 0x80, pin_field(pin)).status; }
    // ASSERT leaves only this helper. After a failed proof the test goes on, and its later
    // commands fail as well.
    void admin() { ASSERT_EQ(authenticate(*card_, default_management_key()), 0x9000); }
    Exchange generate(std::uint8_t slot, std::uint8_t algorithm) {
        return send(*card_, 0x47, 0x00, slot, Bytes{0xAC, 0x03, 0x80, 0x01, algorithm});
    }
    // A signature request over 32 bytes of digest (EC) or a padded block (RSA).
    Exchange sign(std::uint8_t slot, std::uint8_t algorithm, const Bytes& input) {
        // The empty 82 asks the card for its response, and 81 carries the input to be signed. Both
        // sit inside one 7C template.
        Bytes inner = bytes_of("82 00");
        iso7816::append_tlv(inner, 0x81, input);
        Bytes request;
        iso7816::append_tlv(request, 0x7C, inner);
        return send(*card_, 0x87, algorithm, slot, request);
    }

    std::unique_ptr<piv::PivCard> card_;
    std::vector<std::string> saves_;
    bool saves_fail_ = false;
};

TEST_F(PivCardTest, AnswersEachCommandFormWithItsStatusWord) {
    struct Row {
        const char* name;
        const char* command;
        std::uint16_t status;
    };
    // The rows run in order on one card, and no PIN or management key is ever proved, so the 6982
    // rows depend on none of them opening anything.
    const Row rows[] = {
        {"select by the whole AID", "00 A4 04 00 0B A0 00 00 03 08 00 00 10 00 01 00 00", 0x9000},
        {"select by the RID", "00 A4 04 00 05 A0 00 00 03 08", 0x9000},
        {"select without an answer", "00 A4 04 0C 05 A0 00 00 03 08", 0x9000},
        {"select another application", "00 A4 04 00 07 D2 76 00 01 24 01 02", 0x6A82},
        {"select a file", "00 A4 00 00 02 3F 00", 0x6A82},
        {"select with odd P2", "00 A4 04 01 05 A0 00 00 03 08", 0x6A86},
        {"proprietary class", "80 CB 3F FF 05 5C 03 5F C1 02 00", 0x6E00},
        {"unknown instruction", "00 B0 00 00 00", 0x6D00},
        {"lengths that disagree", "00 CB 3F FF 09 5C 03", 0x6700},
        {"header only", "00 CB", 0x6700},
        {"get data with wrong P1 P2", "00 CB 3F 00 05 5C 03 5F C1 02 00", 0x6A86},
        {"get data of an absent object", "00 CB 3F FF 05 5C 03 5F C1 05 00", 0x6A82},
        {"get data without a tag list", "00 CB 3F FF 03 53 01 00 00", 0x6A80},
        {"get data of a PIN-protected object", "00 CB 3F FF 05 5C 03 5F C1 09 00", 0x6982},
        {"tries left", "00 20 00 80", 0x63C3},
        {"verify the global PIN", "00 20 00 00 08 31 32 33 34 35 36 FF FF", 0x6A88},
        {"verify with padding inside", "00 20 00 80 08 31 32 FF 34 35 36 FF FF", 0x6A80},
        {"verify a short PIN", "00 20 00 80 08 31 32 33 FF FF FF FF FF", 0x6A80},
        {"verify with seven bytes", "00 20 00 80 07 31 32 33 34 35 36 FF", 0x6A80},
        {"change the PIN with 8 bytes only", "00 24 00 80 08 31 32 33 34 35 36 FF FF", 0x6A80},
        {"reset retry counter of the PUK", "00 2C 00 81 10 31 32 33 34 35 36 37 38 31 32 33 34 35 36 FF FF", 0x6A88},
        {"put data without the management key", "00 DB 3F FF 07 5C 03 5F C1 05 53 00", 0x6982},
        {"generate without the management key", "00 47 00 9A 05 AC 03 80 01 11 00", 0x6982},
        {"generate into the management key", "00 47 00 9B 05 AC 03 80 01 11 00", 0x6A86},
        {"sign with an empty slot", "00 87 11 9A 08 7C 06 82 00 81 02 01 02 00", 0x6A88},
        {"authenticate with AES when the key is 3DES", "00 87 08 9B 04 7C 02 80 00 00", 0x6A86},
        {"answer a witness never asked for",
         "00 87 03 9B 16 7C 14 80 08 00 00 00 00 00 00 00 00 81 08 00 00 00 00 00 00 00 00 00", 0x6985},
        {"management key template without items", "00 87 03 9B 02 7C 00 00", 0x6A80},
        {"get response with nothing waiting", "00 C0 00 00 00", 0x6985},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The streamed part runs only when the check has failed, so the command is sent a second
        // time just to print its status word in hex.
        EXPECT_EQ(status(row.command), row.status) << std::hex << status(row.command);
    }
    // Malformed PINs are among the rows. A counted try would have been saved, so an empty list
    // also shows that they cost none.
    EXPECT_TRUE(saves_.empty()) << "none of these changes the card";
}

TEST_F(PivCardTest, AnswersSelectVersionSerialAndContainersWithTheirData) {
    // The lengths add up: 4F takes 8 bytes, 79 takes 9, 50 takes 13 and AC takes 26, together 56 =
    // 0x38. Inside AC, seven algorithm entries of 3 bytes and the closing 06 01 00 make 24 = 0x18,
    // so adding an algorithm changes both lengths.
    EXPECT_EQ(reply("00 A4 04 00 05 A0 00 00 03 08 00"),
              "61 38 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 50 0B 63 61 72 64 65 6D 75 20 50 49 56 "
              "AC 18 80 01 07 80 01 11 80 01 14 80 01 03 80 01 08 80 01 0A 80 01 0C 06 01 00 90 00");
    EXPECT_EQ(reply("00 FD 00 00 00"), "05 00 00 90 00");
    EXPECT_EQ(reply("00 F8 00 00 00"), "01 02 03 04 90 00");
    EXPECT_EQ(reply("00 CB 3F FF 03 5C 01 7E 00"), "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 40 00 90 00");
    const std::string chuid = reply("00 CB 3F FF 05 5C 03 5F C1 02 00");
    // Eighteen characters are six bytes with the space after each, hence the space at the end of
    // the expected text.
    EXPECT_EQ(chuid.substr(0, 18), "53 3B 30 19 D4 E7 ") << "FASC-N of agency 9999 begins D4 E7";
    EXPECT_EQ(chuid.substr(chuid.size() - 17), "3E 00 FE 00 90 00");
    EXPECT_EQ(reply("00 CB 3F FF 05 5C 03 5F C1 07 00").substr(0, 30), "53 33 F0 15 A0 00 00 01 16 00 ");
    // The printed information is PIN-protected, so it can be compared only after this VERIFY. The
    // card wraps the two stored bytes in a 53 object.
    EXPECT_EQ(verify("123456"), 0x9000);
    EXPECT_EQ(reply("00 CB 3F FF 05 5C 03 5F C1 09 00"), "53 02 01 02 90 00");
}

TEST(PivAtr, OffersT1OnlyWithTheKitsHistoricalBytesAndAGoodCheckByte) {
    const Bytes atr = piv::piv_atr();
    EXPECT_EQ(text_of(atr), "3B 8C 81 31 FE 45 80 73 80 00 C0 56 4B 49 54 50 49 56 7B");
    std::uint8_t check = 0;
    // The check byte makes the XOR of everything from the second byte on come to zero. The first
    // byte, 3B, is outside the sum, so the loop starts at 1.
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0);
}

TEST_F(PivCardTest, CountsWrongPinsKeepsTheCountBlocksAtZeroAndThePukUnblocks) {
    EXPECT_EQ(verify("654321"), 0x63C2);
    EXPECT_EQ(card_->state().pin.tries_left, 2);
    ASSERT_EQ(saves_.size(), 1u);
    // The lowered count must be in the saved text as well, or a restart would give the try back.
    EXPECT_NE(saves_.back().find("\"tries_left\": 2"), std::string::npos);
    EXPECT_EQ(verify("123456"), 0x9000) << "a right PIN restores the tries";
    EXPECT_EQ(card_->state().pin.tries_left, 3);
    // VERIFY without data asks for the status and costs no try: 9000 while verified, 63 CX with
    // the tries left otherwise. P1 FF gives up the verification, which is why the same question
    // then answers 63C3.
    EXPECT_EQ(status("00 20 00 80"), 0x9000) << "verified";
    EXPECT_EQ(status("00 20 FF 80"), 0x9000);
    EXPECT_EQ(status("00 20 00 80"), 0x63C3) << "forgotten";

    EXPECT_EQ(verify("000000"), 0x63C2);
    EXPECT_EQ(verify("000000"), 0x63C1);
    EXPECT_EQ(verify("000000"), 0x63C0);
    // With no tries left the PIN is not accepted even when right, so only the PUK leads out of
    // this state.
    EXPECT_EQ(verify("123456"), 0x6983) << "blocked, the right PIN too";
    EXPECT_EQ(status("00 20 00 80"), 0x6983);

    // The data is the PUK followed by the new PIN, 8 bytes each. A wrong PUK uses up its own
    // counter, 3 to 2, and leaves the PIN blocked.
    const Bytes wrong_puk = joined_bytes(pin_field("87654321"), pin_field("111111"));
    EXPECT_EQ(send(*card_, 0x2C, 0x00, 0x80, wrong_puk).status, 0x63C2);
    EXPECT_EQ(card_->state().puk.tries_left, 2);
    const Bytes unblock = joined_bytes(pin_field("12345678"), pin_field("111111"));
    EXPECT_EQ(send(*card_, 0x2C, 0x00, 0x80, unblock).status, 0x9000);
    EXPECT_EQ(card_->state().puk.tries_left, 3);
    // Unblocking restores the three tries but does not verify the PIN: the answer is 63C3 and not
    // 9000.
    EXPECT_EQ(status("00 20 00 80"), 0x63C3);
    EXPECT_EQ(verify("111111"), 0x9000);

    // The last save is the state a restarted card reads.
    auto restarted = piv::make_piv_card({saves_.back(), {}});
    ASSERT_TRUE(restarted.ok()) << restarted.failure().message();
    EXPECT_EQ(send(*restarted.value(), 0x20, 0x00, 0x80, pin_field("111111")).status, 0x9000);
}

TEST_F(PivCardTest, ChangesPinAndPukCountingWrongOldValues) {
    // The data is the old value and then the new one. A wrong old value costs a try just as a
    // failed VERIFY does, so three tries become two.
    EXPECT_EQ(send(*card_, 0x24, 0x00, 0x80, joined_bytes(pin_field("999999"), pin_field("24681357"))).status, 0x63C2);
    EXPECT_EQ(send(*card_, 0x24, 0x00, 0x80, joined_bytes(pin_field("123456"), pin_field("24681357"))).status, 0x9000);
    EXPECT_EQ(status("00 20 00 80"), 0x9000) << "a changed PIN counts as verified";
    // The answer is 63C2 and not 63C1 because the successful change set the count back to three;
    // this wrong try is the first after it.
    EXPECT_EQ(verify("123456"), 0x63C2);
    EXPECT_EQ(verify("24681357"), 0x9000);
    EXPECT_EQ(send(*card_, 0x24, 0x00, 0x81, joined_bytes(pin_field("12345678"), pin_field("abcdefgh"))).status,
              0x9000);
    // The old PIN is right here, so it is the new one that is refused: 6A80 is an error in the
    // data, and not a counted failure.
    EXPECT_EQ(send(*card_, 0x24, 0x00, 0x80, joined_bytes(pin_field("24681357"), pin_field("12345"))).status, 0x6A80)
        << "a new PIN of five characters";
    EXPECT_NE(saves_.back().find("\"value\": \"abcdefgh\""), std::string::npos);
}

TEST_F(PivCardTest, AChangeThatCannotBeSavedIsUndoneAndAnswered6581) {
    saves_fail_ = true;
    EXPECT_EQ(verify("000000"), 0x6581);
    // Here a wrong try is taken back with the failed save, so the count is 3 again. The client
    // gets 6581 and does not learn whether the PIN was right.
    EXPECT_EQ(card_->state().pin.tries_left, 3);
    EXPECT_EQ(status("00 20 00 80"), 0x63C3);
    saves_fail_ = false;
    admin();
    saves_fail_ = true;
    EXPECT_EQ(status("00 DB 3F FF 09 5C 03 5F C1 05 53 02 70 00"), 0x6581);
    // The object must be as absent as it was before the failed PUT DATA, and no key may remain
    // after the failed generation either.
    EXPECT_EQ(status("00 CB 3F FF 05 5C 03 5F C1 05 00"), 0x6A82);
    EXPECT_EQ(generate(0x9A, 0x11).status, 0x6581);
    EXPECT_TRUE(card_->state().keys.empty());
}

TEST_F(PivCardTest, ProvesTheManagementKeyBothWaysAndRefusesAWrongOne) {
    Bytes wrong = default_management_key();
    // The lowest bit of each DES key byte is parity, which the cipher ignores. Flipping 0x01 would
    // leave a key that works the same, and the card would accept it.
    wrong[0] ^= 0x02;  // not just a DES parity bit
    EXPECT_EQ(authenticate(*card_, wrong), 0x6982);
    // The failed proof must open nothing: the same PUT DATA goes through only after admin().
    EXPECT_EQ(status("00 DB 3F FF 09 5C 03 5F C1 05 53 02 70 00"), 0x6982);
    admin();
    EXPECT_EQ(status("00 DB 3F FF 09 5C 03 5F C1 05 53 02 70 00"), 0x9000);

    // The card's challenge, answered enciphered (the client alone proves itself).
    card_->reset();
    Exchange challenge = send(*card_, 0x87, 0x03, 0x9B, bytes_of("7C 02 81 00"));
    ASSERT_EQ(challenge.status, 0x9000);
    // The reply is 7C 0A 81 08 and then the 8 bytes of challenge, 12 in all; the four header bytes
    // are skipped when it is enciphered.
    ASSERT_EQ(challenge.data.size(), 12u);
    Bytes enciphered = cipher_block(EVP_des_ede3_ecb(), default_management_key(),
                                    Bytes(challenge.data.begin() + 4, challenge.data.end()), true);
    EXPECT_EQ(send(*card_, 0x87, 0x03, 0x9B, joined_bytes(bytes_of("7C 0A 82 08"), enciphered)).status, 0x9000);
    // Works only because the one-sided proof counts as fully as the mutual one. The reset before
    // it dropped the earlier proof, so that one cannot be the reason.
    EXPECT_EQ(status("00 DB 3F FF 07 5C 03 5F C1 05 53 00"), 0x9000) << "an empty value deletes the object";
    EXPECT_EQ(status("00 CB 3F FF 05 5C 03 5F C1 05 00"), 0x6A82);
}

TEST_F(PivCardTest, ProvesAesManagementKeysOfEachLength) {
    struct Row {
        const char* name;
        std::uint8_t algorithm;
        std::size_t length;
    };
    // Each row pairs the algorithm's name in the state with its identifier in the APDU and the key
    // length in bytes; the three must agree for the proof to succeed.
    for (const Row& row : {Row{"aes128", 0x08, 16}, Row{"aes192", 0x0A, 24}, Row{"aes256", 0x0C, 32}}) {
        SCOPED_TRACE(row.name);
        piv::PivState state = initial_state();
        Bytes key(row.length);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
        state.management_key = {*piv::cipher_algorithm_named(row.name), key};
        // A new card for each row, so a proof from the row before cannot carry over.
        card_ = make_card(std::move(state));
        EXPECT_EQ(status("00 87 03 9B 04 7C 02 80 00 00"), 0x6A86) << "3DES asked of an AES key";
        EXPECT_EQ(authenticate(*card_, key, row.algorithm), 0x9000);
        // Generating a key needs the management key, so this shows that the proof took effect and
        // did not just answer 9000.
        EXPECT_EQ(generate(0x9E, 0x11).status, 0x9000);
    }
}

// Signs with each algorithm and checks the signature with OpenSSL against the public key the
// card gave out at generation, with short replies (61 XX and GET RESPONSE) throughout.
TEST_F(PivCardTest, GeneratesEachAlgorithmAndItsSignaturesVerify) {
    admin();
    ASSERT_EQ(verify("123456"), 0x9000);
    // The same 32 bytes serve the three algorithms; ECDSA on P-384 (0x14) accepts a digest shorter
    // than its curve.
    const Bytes digest(32, 0x42);
    for (std::uint8_t algorithm : {std::uint8_t{0x11}, std::uint8_t{0x14}, std::uint8_t{0x07}}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        Exchange generated = generate(0x9A, algorithm);
        ASSERT_EQ(generated.status, 0x9000);
        Pkey key = public_key(generated.data, algorithm);
        ASSERT_TRUE(key);
        Bytes input = digest;
        if (algorithm == 0x07) {
            // PKCS#1 v1.5 type 1 padding of a bare digest, as a client builds it.
            input = Bytes{0x00, 0x01};
            // The size counts the 00 01 already there: 256 - 32 - 1 = 223, so 221 bytes of FF are
            // added. With the 00 and the 32 bytes of digest the block is 256 bytes, the full RSA
            // 2048 length that the card asks for.
            input.resize(256 - 32 - 1, 0xFF);
            input.push_back(0x00);
            input.insert(input.end(), digest.begin(), digest.end());
        }
        Exchange signed_reply = sign(0x9A, algorithm, input);
        ASSERT_EQ(signed_reply.status, 0x9000);
        auto outer = iso7816::read_single_tlv(signed_reply.data);
        ASSERT_TRUE(outer && outer->tag == 0x7C);
        auto response = iso7816::read_single_tlv(outer->value);
        ASSERT_TRUE(response && response->tag == 0x82);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(context), 1);
        // OpenSSL removes the padding itself, so it is given the bare digest below and not the
        // padded block.
        if (algorithm == 0x07) EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
        EXPECT_EQ(
            EVP_PKEY_verify(context, response->value.data(), response->value.size(), digest.data(), digest.size()), 1);
        EVP_PKEY_CTX_free(context);
    }
    EXPECT_NE(saves_.back().find("\"algorithm\": \"rsa2048\""), std::string::npos);
    // Each generation replaced the key in 9A, and the last one was RSA. The algorithm asked for
    // must match the key in the slot.
    EXPECT_EQ(sign(0x9A, 0x11, digest).status, 0x6A86) << "the slot now holds RSA";
    EXPECT_EQ(sign(0x9A, 0x07, Bytes(255, 0x01)).status, 0x6A80) << "an RSA block of the wrong length";
}

TEST_F(PivCardTest, AnExtendedLeTakesTheWholeReplyAtOnce) {
    admin();
    // Extended form: 00 00 05 is the data length and the final 00 00 an Le of 65536, so a reply
    // longer than 256 bytes fits into one answer.
    Bytes command = bytes_of("00 47 00 9D 00 00 05 AC 03 80 01 07 00 00");
    Bytes reply = card_->transmit(command);
    EXPECT_EQ(status_of(reply), 0x9000);
    EXPECT_GT(reply.size(), 260u);
    // A short Le of 00 gets 256 bytes and 61 XX for the rest.
    Bytes short_reply = card_->transmit(bytes_of("00 47 00 9D 05 AC 03 80 01 07 00"));
    // 256 bytes of data and two of status word. The 61 at index 256 is the first status byte and
    // announces the rest.
    ASSERT_EQ(short_reply.size(), 258u);
    EXPECT_EQ(short_reply[256], 0x61);
    // The rest fits into one GET RESPONSE, which ends with 9000 and empties the buffer, so asking
    // again has nothing to return.
    EXPECT_EQ(status("00 C0 00 00 00"), 0x9000);
    EXPECT_EQ(status("00 C0 00 00 00"), 0x6985) << "nothing waits any more";
}

TEST_F(PivCardTest, KeepsEachSlotsPinPolicy) {
    admin();
    const Bytes digest(32, 0x17);
    // The first three keys take the default policy of their slot. The one in 9D is made with AA 01
    // 01, which sets its PIN policy to never in place of the slot's own.
    ASSERT_EQ(generate(0x9C, 0x11).status, 0x9000);
    ASSERT_EQ(generate(0x9E, 0x11).status, 0x9000);
    ASSERT_EQ(generate(0x9A, 0x11).status, 0x9000);
    ASSERT_EQ(send(*card_, 0x47, 0x00, 0x9D, bytes_of("AC 06 80 01 11 AA 01 01")).status, 0x9000);
    EXPECT_EQ(send(*card_, 0x47, 0x00, 0x82, bytes_of("AC 06 80 01 11 AB 01 02")).status, 0x6A80)
        << "no touch to wait for";

    EXPECT_EQ(sign(0x9E, 0x11, digest).status, 0x9000) << "card authentication never needs the PIN";
    EXPECT_EQ(sign(0x9D, 0x11, digest).status, 0x9000) << "asked for PIN policy never";
    EXPECT_EQ(sign(0x9A, 0x11, digest).status, 0x6982);
    EXPECT_EQ(sign(0x9C, 0x11, digest).status, 0x6982);
    ASSERT_EQ(verify("123456"), 0x9000);
    EXPECT_EQ(sign(0x9C, 0x11, digest).status, 0x9000);
    // The first signature used up the verification for 9C only: 9A still signs in the lines below,
    // and 9C signs again after another VERIFY.
    EXPECT_EQ(sign(0x9C, 0x11, digest).status, 0x6982) << "the signature key wants the PIN each time";
    EXPECT_EQ(sign(0x9A, 0x11, digest).status, 0x9000);
    EXPECT_EQ(sign(0x9A, 0x11, digest).status, 0x9000) << "once is enough for 9A";
    ASSERT_EQ(verify("123456"), 0x9000);
    EXPECT_EQ(sign(0x9C, 0x11, digest).status, 0x9000);
    card_->reset();
    EXPECT_EQ(sign(0x9A, 0x11, digest).status, 0x6982) << "a reset forgets the PIN";
}

TEST_F(PivCardTest, AgreesOnTheSameSecretAsTheOtherParty) {
    admin();
    Exchange generated = generate(0x9D, 0x11);
    ASSERT_EQ(generated.status, 0x9000);
    Pkey card_key = public_key(generated.data, 0x11);
    ASSERT_TRUE(card_key);
    Pkey ours(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // An uncompressed P-256 point: the byte 04 and two coordinates of 32 bytes, 65 in all.
    std::array<std::uint8_t, 65> point{};
    std::size_t point_length = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(ours.get(), "encoded-pub-key", point.data(), point.size(), &point_length),
              1);

    Bytes inner = bytes_of("82 00");
    iso7816::append_tlv(inner, 0x85, point);
    Bytes request;
    iso7816::append_tlv(request, 0x7C, inner);
    // The same request is sent before and after VERIFY, so the PIN is the only difference between
    // refusal and success. This key was made with the slot's default policy, unlike the 9D key in
    // the policy test.
    EXPECT_EQ(send(*card_, 0x87, 0x11, 0x9D, request).status, 0x6982);
    ASSERT_EQ(verify("123456"), 0x9000);
    Exchange agreed = send(*card_, 0x87, 0x11, 0x9D, request);
    ASSERT_EQ(agreed.status, 0x9000);

    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(ours.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(context), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(context, card_key.get()), 1);
    Bytes secret(32);
    std::size_t secret_length = secret.size();
    ASSERT_EQ(EVP_PKEY_derive(context, secret.data(), &secret_length), 1);
    EVP_PKEY_CTX_free(context);
    // The secret comes back as 32 bytes (0x20) in 82, and with that header the 7C holds 34 (0x22).
    EXPECT_EQ(text_of(agreed.data), text_of(joined_bytes(bytes_of("7C 22 82 20"), secret)));

    // Byte 10 lies in the x coordinate, which takes bytes 1 to 32. With y unchanged the pair no
    // longer satisfies the curve equation, and the card must refuse it before deriving anything
    // from it.
    point[10] ^= 0x01;  // off the curve
    Bytes bad_inner = bytes_of("82 00");
    iso7816::append_tlv(bad_inner, 0x85, point);
    Bytes bad;
    iso7816::append_tlv(bad, 0x7C, bad_inner);
    EXPECT_EQ(send(*card_, 0x87, 0x11, 0x9D, bad).status, 0x6A80);
}

TEST_F(PivCardTest, TakesALongObjectInChainedPiecesAndHandsItBackThroughGetResponse) {
    admin();
    Bytes certificate(1500);
    // A running pattern and not one repeated value, so that a piece lost or put in the wrong place
    // shows in the comparison.
    for (std::size_t i = 0; i < certificate.size(); ++i) certificate[i] = static_cast<std::uint8_t>(i);
    Bytes contents;
    iso7816::append_tlv(contents, 0x70, certificate);
    iso7816::append_tlv(contents, 0x71, Bytes{0x00});
    iso7816::append_tlv(contents, 0xFE, Bytes{});
    Bytes request = bytes_of("5C 03 5F C1 05");
    iso7816::append_tlv(request, 0x53, contents);
    // The request is far longer than the 255 bytes of data a short APDU can carry, so it reaches
    // the card in several chained commands.
    ASSERT_EQ(send(*card_, 0xDB, 0x3F, 0xFF, request).status, 0x9000);
    Exchange read = send(*card_, 0xCB, 0x3F, 0xFF, bytes_of("5C 03 5F C1 05"));
    ASSERT_EQ(read.status, 0x9000);
    Bytes expected;
    iso7816::append_tlv(expected, 0x53, contents);
    EXPECT_EQ(read.data, expected);

    // A chain given up for another command is forgotten.
    EXPECT_EQ(status("10 DB 3F FF 05 5C 03 5F C1 0A"), 0x9000);
    // 61 00 means that 256 bytes or more still wait, as they do with the 1500-byte certificate.
    // The READ also ends the chain that the line before began.
    EXPECT_EQ(status("00 CB 3F FF 05 5C 03 5F C1 05 00"), 0x6100 | 0x00);
    // Taken by itself, this piece has no 5C tag list, hence 6A80. Had the card kept the first
    // piece, the two together would have been a complete PUT DATA.
    EXPECT_EQ(status("00 DB 3F FF 04 53 02 70 00"), 0x6A80) << "the chain's first piece is gone";
}

TEST(PivState, RoundTripsThroughItsJsonAndNamesWhatIsWrong) {
    auto state = piv::new_piv_state();
    ASSERT_TRUE(state.ok());
    auto key = piv::AsymmetricKey::generate(piv::KeyAlgorithm::ecc_p256);
    ASSERT_TRUE(key.ok());
    state->keys.insert_or_assign(0x9C, piv::SlotKey{key.value(), piv::PinPolicy::always});
    // These bytes are not printable, so the state must write them as value_hex; the printable PUK
    // in the test of changed PINs is written as value.
    state->pin.value = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const std::string text = piv::state_to_json(state.value());
    auto read = piv::state_from_json(text);
    ASSERT_TRUE(read.ok()) << read.failure().message();
    // Comparing the texts covers each field that is written, without a comparison operator for the
    // state.
    EXPECT_EQ(piv::state_to_json(read.value()), text);
    EXPECT_NE(text.find("\"value_hex\": \"010203040506\""), std::string::npos);

    struct Row {
        const char* change;
        const char* complaint;
    };
    // Each patch changes a good state in one place, and its complaint is part of the expected
    // message. "12345" is one character short, tries_left 4 is above tries_max 3, and an aes128
    // key needs 16 bytes, which are 32 hex digits.
    const Row rows[] = {
        {R"({"format": 2})", "unknown format"},
        {R"({"pin": {"value": "12345", "tries_left": 3, "tries_max": 3}})", "pin must have 6 to 8"},
        {R"({"pin": {"value": "123456", "tries_left": 4, "tries_max": 3}})", "pin tries"},
        {R"({"management_key": {"algorithm": "aes128", "key": "0102"}})", "32 hex digits"},
        {R"({"management_key": {"algorithm": "rc4", "key": "0102"}})", "unknown algorithm"},
        {R"({"objects": {"3f00": "00"}})", "no data object 3f00"},
        {R"({"objects": {"5fc105": "0g"}})", "object 5fc105 is not hex"},
        {R"({"keys": {"9b": {"algorithm": "eccp256", "private_key": ""}}})", "no key slot 9b"},
        {R"({"keys": {"9c": {"algorithm": "rsa2048", "private_key": "x"}}})", "key 9c"},
        {R"({"serial": -1})", "serial"},
    };
    const auto original = nlohmann::json::parse(text);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        auto changed = original;
        // merge_patch replaces only the members named in the patch and keeps the others, so the
        // rest of the state stays valid. Working on a copy keeps one row's damage out of the next.
        changed.merge_patch(nlohmann::json::parse(row.change));
        auto bad = piv::state_from_json(changed.dump());
        ASSERT_FALSE(bad.ok());
        EXPECT_NE(bad.failure().message().find(row.complaint), std::string::npos) << bad.failure().message();
    }
    EXPECT_FALSE(piv::state_from_json("{").ok());
    auto from_garbage = piv::make_piv_card({std::string("not json"), {}});
    EXPECT_FALSE(from_garbage.ok());
}

TEST(PivFactory, SavesANewCardAtOnceAndTheSavedCardAnswersAlike) {
    std::vector<std::string> saves;
    // No saved text means a new card, which must be saved before its first command. Otherwise its
    // serial and identifiers would be different ones after a restart.
    auto card = piv::make_piv_card({std::nullopt, [&](const std::string& text) {
                                        saves.push_back(text);
                                        return true;
                                    }});
    ASSERT_TRUE(card.ok());
    ASSERT_EQ(saves.size(), 1u);
    auto again = piv::make_piv_card({saves.front(), {}});
    ASSERT_TRUE(again.ok());
    const Bytes serial = bytes_of("00 F8 00 00 00");
    EXPECT_EQ(card.value()->transmit(serial), again.value()->transmit(serial));
    const Bytes chuid = bytes_of("00 CB 3F FF 05 5C 03 5F C1 02 00");
    // The object must come from the saved state: a card that made it up afresh at each start would
    // answer differently here.
    EXPECT_EQ(card.value()->transmit(chuid), again.value()->transmit(chuid));
    // A new card whose first save fails is not handed out at all.
    EXPECT_FALSE(piv::make_piv_card({std::nullopt, [](const std::string&) { return false; }}).ok());
}

}  // namespace
