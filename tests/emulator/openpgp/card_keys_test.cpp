// Keys on the card for every algorithm it offers: generated or imported, then used through
// the card and checked by OpenSSL on the test's side.

#include "emulator/openpgp/algorithm.h"
#include "iso7816/ber_tlv_writer.h"
#include "tests/emulator/openpgp/card_fixture.h"
#include "tests/emulator/openpgp/openssl_peer.h"

#include <algorithm>

namespace openpgptest {
namespace {

using emulator::openpgp::AlgorithmFamily;
using emulator::openpgp::encode_attributes;
using emulator::openpgp::KeySlot;
using emulator::openpgp::traits;

// The tags of the three slots' attributes follow one another, and the tests rely on it: tag - 0xC1
// is the slot's index from 0 to 2, in key information as well as in the fixture's generate.
constexpr std::uint8_t kSignatureAttributes = 0xC1;
constexpr std::uint8_t kDecryptionAttributes = 0xC2;
constexpr std::uint8_t kAuthenticationAttributes = 0xC3;

// The enumerator's value is the index, so the names must stand in the order of Algorithm, and a
// new algorithm needs its entry here. The result becomes part of a test name.
std::string algorithm_name(Algorithm algorithm) {
    static const char* names[] = {"rsa2048",   "rsa4096",   "ecdsa_p256", "ecdsa_p384",
                                  "ecdh_p256", "ecdh_p384", "ed25519",    "x25519"};
    return names[static_cast<int>(algorithm)];
}

// RSA counts as signing here, so its keys go to the signature slot; only the ECDH family, X25519
// included, goes to the decryption slot.
bool signs(Algorithm algorithm) { return traits(algorithm).family != AlgorithmFamily::ecdh; }

// The key of a template: B6, B8 or A4 and its tag in the attributes.
std::uint8_t attributes_tag(Algorithm algorithm, bool authentication) {
    // An ECDH key goes to the decryption slot whatever the authentication flag says.
    if (!signs(algorithm)) return kDecryptionAttributes;
    return authentication ? kAuthenticationAttributes : kSignatureAttributes;
}

// What the card signs for the algorithm: a DigestInfo, a digest or the message itself.
Bytes signing_input(Algorithm algorithm) {
    // The card applies the RSA padding itself and so needs the DigestInfo, ECDSA takes the bare
    // digest, and Ed25519 hashes inside the algorithm and takes the whole message.
    switch (traits(algorithm).family) {
    case AlgorithmFamily::rsa: return sha256_digest_info("signed through the card");
    case AlgorithmFamily::ecdsa: return sha256("signed through the card");
    default: return text_bytes("signed through the card");
    }
}

Bytes decipher_data(Algorithm algorithm, EVP_PKEY* public_key, Bytes& expected) {
    if (traits(algorithm).family == AlgorithmFamily::rsa) {
        expected = h("0102030405060708090A0B0C0D0E0F10");
        Bytes data{0x00};
        const Bytes cryptogram = rsa_encrypt(public_key, expected);
        data.insert(data.end(), cryptogram.begin(), cryptogram.end());
        return data;
    }
    // The test side agrees on a secret with the card's public key. The card gets only the other
    // public point, wrapped as A6 { 7F49 { 86 point } }, and must arrive at the same secret, which
    // is handed back through expected.
    auto agreement = agree_with(algorithm, public_key);
    expected = agreement.shared_secret;
    const Bytes point = iso7816::tlv(0x86, agreement.public_point);
    return iso7816::tlv(0xA6, iso7816::tlv(0x7F49, point));
}

class CardKeys : public OpenPgpCardTest, public testing::WithParamInterface<Algorithm> {
protected:
    // Uses the key in the slot its attributes name, checked against the public key.
    void use_key(Algorithm algorithm, std::uint8_t tag, EVP_PKEY* public_key) {
        // Presents the PIN under both references, since signing needs 81 and the other two uses
        // need 82. Doing it here lets the function work on a card that was just made from its
        // saved state.
        verify_user();
        if (!signs(algorithm)) {
            Bytes expected;
            const Bytes data = decipher_data(algorithm, public_key, expected);
            const Bytes reply = send(extended_apdu(0x2A, 0x80, 0x86, data));
            ASSERT_EQ(status_of(reply), 0x9000);
            EXPECT_EQ(data_of(reply), expected);
            return;
        }
        const Bytes input = signing_input(algorithm);
        // The signature slot answers to COMPUTE DIGITAL SIGNATURE, the authentication slot to
        // INTERNAL AUTHENTICATE. The extended form leaves room for an RSA 4096 signature, whose
        // 512 bytes exceed a short reply's 256.
        const Bytes reply = tag == kSignatureAttributes ? send(extended_apdu(0x2A, 0x9E, 0x9A, input))
                                                        : send(extended_apdu(0x88, 0x00, 0x00, input));
        ASSERT_EQ(status_of(reply), 0x9000);
        EXPECT_TRUE(signature_verifies(algorithm, public_key, input, data_of(reply)));
    }
};

// P-384 is the one algorithm put in the authentication slot, so that INTERNAL AUTHENTICATE is
// covered too.
TEST_P(CardKeys, AGeneratedKeyWorksWithItsPublicKeyAndKeepsItThroughTheStateFile) {
    const Algorithm algorithm = GetParam();
    const std::uint8_t tag = attributes_tag(algorithm, algorithm == Algorithm::ecdsa_p384);
    verify_admin();
    const Bytes public_template = generate(tag, encode_attributes(algorithm));
    auto public_key = public_key_from_card(algorithm, public_template);
    ASSERT_TRUE(public_key) << hex::joined(public_template);
    // Reading the public key again gives the same one.
    const Bytes reference{static_cast<std::uint8_t>(tag == 0xC1 ? 0xB6 : tag == 0xC2 ? 0xB8 : 0xA4), 0x00};
    // P1 81 reads the existing key, where the 80 in generate makes a new one. Equal templates show
    // that reading did not replace the key.
    EXPECT_EQ(data_of(send(extended_apdu(0x47, 0x81, 0x00, reference))), public_template);
    // Key information is pairs of slot number and origin, so the origin is at 2 * index + 1: for
    // C1 byte 1, for C3 byte 5.
    EXPECT_EQ(get_data(0x00DE)[static_cast<std::size_t>(2 * (tag - 0xC1) + 1)], 0x01)
        << "key information says generated";
    use_key(algorithm, tag, public_key.get());

    // The same key after the card is made again from its saved state.
    make_card(saves.back());
    // The public key is still the one read before the card was made again, so a lost or replaced
    // private key would fail here.
    use_key(algorithm, tag, public_key.get());
}

// Builds the import template from a key made outside, sends it in a chain, then uses the key on
// the card against the public half that stayed on the test's side.
TEST_P(CardKeys, AnImportedKeyIsTheKeyOutside) {
    const Algorithm algorithm = GetParam();
    const std::uint8_t tag = attributes_tag(algorithm, false);
    auto outside = outside_key(algorithm);
    verify_admin();
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, tag, encode_attributes(algorithm))), 0x9000);
    // The list gets only tags and lengths, while the values are joined without any marks. The card
    // can cut them apart only because both are filled in the same order.
    Bytes list, values;
    for (const auto& [part_tag, value] : outside.parts) {
        list.push_back(part_tag);
        iso7816::append_tlv_length(list, value.size());
        values.insert(values.end(), value.begin(), value.end());
    }
    Bytes body{static_cast<std::uint8_t>(tag == 0xC1 ? 0xB6 : 0xB8), 0x00};
    iso7816::append_tlv(body, 0x7F48, list);
    iso7816::append_tlv(body, 0x5F48, values);
    const Bytes import = iso7816::tlv(0x4D, body);
    // Sent as a chain of short commands, as over a link without extended length.
    for (std::size_t at = 0; at < import.size(); at += 200) {
        // A template of 450 bytes goes out as 200, 200 and 50: at 400 the sum 600 reaches the end,
        // so that piece gets class 00 and closes the chain.
        const bool last = at + 200 >= import.size();
        const Bytes piece(import.begin() + static_cast<std::ptrdiff_t>(at),
                          import.begin() + static_cast<std::ptrdiff_t>(std::min(import.size(), at + 200)));
        ASSERT_EQ(status(apdu(last ? 0x00 : 0x10, 0xDB, 0x3F, 0xFF, piece)), 0x9000);
    }
    EXPECT_EQ(get_data(0x00DE)[static_cast<std::size_t>(2 * (tag - 0xC1) + 1)], 0x02)
        << "key information says imported";
    use_key(algorithm, tag, outside.key.get());

    // No command gives the private part back: no reply of any GET DATA holds the secret.
    const Bytes& secret = outside.parts.at(0x92);
    // Tries all 65536 tags, after both PINs have been presented, so that objects behind a PIN are
    // asked as well.
    for (unsigned object = 0; object <= 0xFFFF; ++object) {
        const Bytes reply =
            send(apdu(0x00, 0xCA, static_cast<std::uint8_t>(object >> 8), static_cast<std::uint8_t>(object), {}, 0x00));
        ASSERT_TRUE(std::search(reply.begin(), reply.end(), secret.begin(), secret.end()) == reply.end()) << object;
    }
    const std::string& saved = saves.back();
    // If the first and the last occurrence are at the same position, the name cannot be in the
    // saved state twice.
    EXPECT_EQ(saved.find("\"private_key\""), saved.rfind("\"private_key\"")) << "one key, kept once";
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CardKeys,
                         testing::Values(Algorithm::rsa2048, Algorithm::rsa4096, Algorithm::ecdsa_p256,
                                         Algorithm::ecdsa_p384, Algorithm::ecdh_p256, Algorithm::ecdh_p384,
                                         Algorithm::ed25519, Algorithm::x25519),
                         [](const auto& row) { return algorithm_name(row.param); });

// Each import breaks one rule while the slot's attributes stay valid, so the 6A80 comes from the
// key data. No refused import may leave a key behind, which the last line checks for all slots.
TEST_F(OpenPgpCardTest, AnImportOfTheWrongSizeOrCurveOrOfBrokenPartsIsRefused) {
    verify_admin();
    auto wrong_curve = outside_key(Algorithm::ecdsa_p384);
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xC1, encode_attributes(Algorithm::ecdsa_p256))), 0x9000);
    auto import_of = [](const emulator::openpgp::KeyParts& parts) {
        Bytes list, values;
        for (const auto& [tag, value] : parts) {
            list.push_back(tag);
            iso7816::append_tlv_length(list, value.size());
            values.insert(values.end(), value.begin(), value.end());
        }
        Bytes body{0xB6, 0x00};
        iso7816::append_tlv(body, 0x7F48, list);
        iso7816::append_tlv(body, 0x5F48, values);
        return iso7816::tlv(0x4D, body);
    };
    // The slot is set to P-256, so the parts of a P-384 key do not fit it.
    EXPECT_EQ(status(extended_apdu(0xDB, 0x3F, 0xFF, import_of(wrong_curve.parts))), 0x6A80);
    // A P-256 scalar whose public key belongs to another scalar.
    auto one = outside_key(Algorithm::ecdsa_p256), other = outside_key(Algorithm::ecdsa_p256);
    // Part 92 stays, and only the public point in 99 is exchanged. Both parts have the right size,
    // so the card has to compare the two to notice.
    one.parts[0x99] = other.parts[0x99];
    EXPECT_EQ(status(extended_apdu(0xDB, 0x3F, 0xFF, import_of(one.parts))), 0x6A80);
    // RSA primes that are not.
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xC1, encode_attributes(Algorithm::rsa2048))), 0x9000);
    auto rsa = outside_key(Algorithm::rsa2048);
    // Flipping bit 1 changes the prime by two and keeps it odd, so neither its size nor its parity
    // gives it away.
    rsa.parts[0x92].back() ^= 0x02;
    EXPECT_EQ(status(extended_apdu(0xDB, 0x3F, 0xFF, import_of(rsa.parts))), 0x6A80);
    // A modulus that is not the primes' product.
    auto with_modulus = outside_key(Algorithm::rsa2048);
    // 256 bytes is the right length for a 2048-bit modulus; only its value disagrees with the
    // primes.
    with_modulus.parts[0x97] = Bytes(256, 0xC3);
    EXPECT_EQ(status(extended_apdu(0xDB, 0x3F, 0xFF, import_of(with_modulus.parts))), 0x6A80);
    // Key data longer than its list says.
    Bytes data = import_of(outside_key(Algorithm::rsa2048).parts);
    data.back() = 0x00;
    data.push_back(0x00);
    EXPECT_EQ(status(extended_apdu(0xDB, 0x3F, 0xFF, data)), 0x6A80);
    EXPECT_EQ(hex::joined(get_data(0x00DE)), "01 00 02 00 03 00");
}

TEST_F(OpenPgpCardTest, AnX25519KeyWithItsPublicKeyIsTakenInEitherByteOrder) {
    verify_admin();
    Bytes attributes = encode_attributes(Algorithm::x25519);
    // The trailing FF announces an import format that includes the public key.
    attributes.push_back(0xFF);
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xC2, attributes)), 0x9000);
    auto outside = outside_key(Algorithm::x25519);
    Bytes point(32);
    std::size_t length = point.size();
    EVP_PKEY_get_raw_public_key(outside.key.get(), point.data(), &length);
    auto import_with = [&](const Bytes& secret, const Bytes& public_key) {
        // The list is fixed at a 32-byte secret (0x20), while the public key's length varies: 32
        // bytes bare, 33 with the 40 in front.
        const Bytes list{0x92, 0x20, 0x99, static_cast<std::uint8_t>(public_key.size())};
        Bytes values = secret;
        values.insert(values.end(), public_key.begin(), public_key.end());
        Bytes body{0xB8, 0x00};
        iso7816::append_tlv(body, 0x7F48, list);
        iso7816::append_tlv(body, 0x5F48, values);
        return status(extended_apdu(0xDB, 0x3F, 0xFF, iso7816::tlv(0x4D, body)));
    };
    // The parts hold the secret in the reverse of X25519's own byte order, so reversing them gives
    // the native form.
    const Bytes native(outside.parts[0x92].rbegin(), outside.parts[0x92].rend());
    Bytes prefixed(point.size() + 1, 0x40);
    std::copy(point.begin(), point.end(), prefixed.begin() + 1);
    EXPECT_EQ(import_with(native, prefixed), 0x9000);
    EXPECT_EQ(import_with(outside.parts[0x92], point), 0x9000);
    // The length is right but the point does not belong to the secret, so the import must be
    // refused.
    EXPECT_EQ(import_with(outside.parts[0x92], Bytes(32, 0x09)), 0x6A80) << "another key's public key";
    verify_user();
    Bytes expected;
    const Bytes reply =
        send(extended_apdu(0x2A, 0x80, 0x86, decipher_data(Algorithm::x25519, outside.key.get(), expected)));
    EXPECT_EQ(status_of(reply), 0x9000);
    // The refused import came last, so this also shows that it left the earlier key in place and
    // working.
    EXPECT_EQ(data_of(reply), expected);
}

TEST_F(OpenPgpCardTest, NewAttributesOfAnotherAlgorithmDropTheKey) {
    verify_admin();
    generate(kSignatureAttributes, encode_attributes(Algorithm::ed25519));
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xC1, encode_attributes(Algorithm::ecdsa_p256))), 0x9000);
    // Reading the public key answers 6A88 because the Ed25519 key went away with its attributes.
    EXPECT_EQ(status("00 47 81 00 02 B6 00"), 0x6A88);
    // The same algorithm written again (here with the trailing FF of the import format) keeps it.
    generate(kSignatureAttributes, encode_attributes(Algorithm::ecdsa_p256));
    Bytes with_public = encode_attributes(Algorithm::ecdsa_p256);
    with_public.push_back(0xFF);
    ASSERT_EQ(status(apdu(0x00, 0xDA, 0x00, 0xC1, with_public)), 0x9000);
    EXPECT_EQ(status("00 47 81 00 02 B6 00"), 0x9000);
    // The attributes come back exactly as written, with the FF, although the key itself was kept.
    EXPECT_EQ(hex::joined(get_data(0x00C1)), hex::joined(with_public));
}

TEST_F(OpenPgpCardTest, SignaturesCountAndANewSignatureKeyStartsTheCountAgain) {
    verify_admin();
    // Without this setting the second signature in the loop would need the user PIN again.
    ASSERT_EQ(status("00 DA 00 C4 01 01"), 0x9000);
    generate(kSignatureAttributes, encode_attributes(Algorithm::ecdsa_p256));
    verify_user();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(status(apdu(0x00, 0x2A, 0x9E, 0x9A, sha256("x"), 0x00)), 0x9000);
    EXPECT_EQ(hex::joined(get_data(0x007A)), "93 03 00 00 02");
    // The attributes are the same as before, so it is the new key, not a change of algorithm, that
    // sets the counter back to zero.
    generate(kSignatureAttributes, encode_attributes(Algorithm::ecdsa_p256));
    EXPECT_EQ(hex::joined(get_data(0x007A)), "93 03 00 00 00");
}

TEST_F(OpenPgpCardTest, InputsThatDoNotFitTheKeyAreWrongData) {
    verify_admin();
    generate(kSignatureAttributes, encode_attributes(Algorithm::rsa2048));
    generate(kDecryptionAttributes, encode_attributes(Algorithm::x25519));
    verify_user();
    // RSA padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245, and 250 is
    // too many.
    EXPECT_EQ(status(extended_apdu(0x2A, 0x9E, 0x9A, Bytes(250, 0x01))), 0x6A80) << "over the modulus less 11";
    // The 7F49 inside is empty, so there is no point to agree with. The next command does carry a
    // point, but one of two bytes instead of 32.
    EXPECT_EQ(status("00 2A 80 86 05 A6 03 7F 49 00"), 0x6A80);
    EXPECT_EQ(status(apdu(0x00, 0x2A, 0x80, 0x86, h("A6 07 7F 49 04 86 02 01 02"))), 0x6A80);
    // The X25519 point of order one is refused rather than giving a zero secret.
    Bytes low_order = h("A6 25 7F 49 22 86 20");
    // The lengths nest as 0x25 = 3 + 0x22 and 0x22 = 2 + 0x20. The seven header bytes are followed
    // by 32 zeros, and index 7 is the point's lowest byte in little-endian order, which makes the
    // coordinate 1.
    low_order.resize(low_order.size() + 32, 0x00);
    low_order[7] = 0x01;
    EXPECT_EQ(status(apdu(0x00, 0x2A, 0x80, 0x86, low_order)), 0x6A80);
}

}  // namespace
}  // namespace openpgptest
