#include "emulator/openpgp/identity.h"

#include "iso7816/ber_tlv_writer.h"

#include <algorithm>

namespace emulator::openpgp {
namespace {

constexpr std::uint8_t kSecureMessaging = 0x80;
constexpr std::uint8_t kGetChallenge = 0x40;
constexpr std::uint8_t kKeyImport = 0x20;
constexpr std::uint8_t kPasswordStatusChangeable = 0x10;
constexpr std::uint8_t kPrivateUseObjects = 0x08;
constexpr std::uint8_t kAlgorithmAttributesChangeable = 0x04;
constexpr std::uint8_t kNoPinBlockFormat2 = 0x00;
constexpr std::uint8_t kNoManageSecurityEnvironment = 0x00;
constexpr std::uint8_t kNoSecureMessagingAlgorithm = 0x00;
constexpr std::uint32_t kTagMaximumSize = 0x02;

void append_u16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

Bytes application_identifier(const std::array<std::uint8_t, 4>& serial) {
    Bytes aid(kAidSize, 0x00);
    auto at = std::copy(kApplicationName.begin(), kApplicationName.end(), aid.begin());
    at = std::copy(kApplicationVersion.begin(), kApplicationVersion.end(), at);
    *at++ = static_cast<std::uint8_t>(kManufacturerId >> 8);
    *at++ = static_cast<std::uint8_t>(kManufacturerId & 0xFF);
    std::copy(serial.begin(), serial.end(), at);  // the last two bytes stay zero
    return aid;
}

Bytes historical_bytes() {
    constexpr std::uint8_t kCategoryCompactTlv = 0x00;
    constexpr std::uint8_t kCardServiceData = 0x31;
    constexpr std::uint8_t kSelectionByFullAndPartialName = 0xC0;
    constexpr std::uint8_t kCardCapabilities = 0x73;
    constexpr std::uint8_t kDataCodingByte = 0x01;
    constexpr std::uint8_t kChainingAndExtendedLength = 0xC0;
    constexpr std::uint8_t kLifeCycleOperational = 0x05;
    return {kCategoryCompactTlv,
            kCardServiceData,
            kSelectionByFullAndPartialName,
            kCardCapabilities,
            kSelectionByFullAndPartialName,
            kDataCodingByte,
            kChainingAndExtendedLength,
            kLifeCycleOperational,
            0x90,
            0x00};
}

Bytes answer_to_reset() {
    // TS direct convention; T0 announces TA1, TC1, TD1 and the historical bytes; T=1 with
    // an IFSC of 254, then T=15 saying the card runs at class A and B.
    const Bytes history = historical_bytes();
    const std::array<std::uint8_t, 10> interface_bytes{
        0x3B, static_cast<std::uint8_t>(0xD0 | history.size()), 0x18, 0xFF, 0x81, 0xB1, 0xFE, 0x75, 0x1F, 0x03};
    Bytes atr(interface_bytes.size() + history.size());
    std::copy(history.begin(), history.end(), std::copy(interface_bytes.begin(), interface_bytes.end(), atr.begin()));
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

Bytes extended_capabilities() {
    Bytes capabilities{
        kGetChallenge | kKeyImport | kPasswordStatusChangeable | kPrivateUseObjects | kAlgorithmAttributesChangeable,
        kNoSecureMessagingAlgorithm};
    static_assert((kGetChallenge & kSecureMessaging) == 0);
    append_u16(capabilities, kMaximumChallengeSize);
    append_u16(capabilities, kMaximumCertificateSize);
    append_u16(capabilities, kMaximumSpecialObjectSize);
    capabilities.push_back(kNoPinBlockFormat2);
    capabilities.push_back(kNoManageSecurityEnvironment);
    return capabilities;
}

Bytes extended_length_information() {
    Bytes command_size, reply_size;
    append_u16(command_size, kMaximumCommandData);
    append_u16(reply_size, kMaximumReplyData);
    Bytes information;
    iso7816::append_tlv(information, kTagMaximumSize, command_size);
    iso7816::append_tlv(information, kTagMaximumSize, reply_size);
    return information;
}

}  // namespace emulator::openpgp
