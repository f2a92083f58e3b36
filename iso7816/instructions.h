#pragma once
// The interindustry instruction bytes (INS) of ISO 7816-4, with the key-pair generation of
// ISO 7816-8 that the OpenPGP and PIV applications use. An odd INS is the same command with
// its data field in BER-TLV (offsets and tags as data objects instead of P1 P2).

#include <cstdint>
#include <string_view>

namespace iso7816::ins {

inline constexpr std::uint8_t kDeactivateFile = 0x04;
inline constexpr std::uint8_t kDeactivateRecord = 0x06;
inline constexpr std::uint8_t kActivateRecord = 0x08;
inline constexpr std::uint8_t kEraseRecord = 0x0C;
inline constexpr std::uint8_t kEraseBinary = 0x0E;
inline constexpr std::uint8_t kEraseBinaryOdd = 0x0F;
inline constexpr std::uint8_t kPerformScqlOperation = 0x10;
inline constexpr std::uint8_t kPerformTransactionOperation = 0x12;
inline constexpr std::uint8_t kPerformUserOperation = 0x14;
inline constexpr std::uint8_t kVerify = 0x20;
inline constexpr std::uint8_t kVerifyOdd = 0x21;
inline constexpr std::uint8_t kManageSecurityEnvironment = 0x22;
inline constexpr std::uint8_t kChangeReferenceData = 0x24;
inline constexpr std::uint8_t kDisableVerificationRequirement = 0x26;
inline constexpr std::uint8_t kEnableVerificationRequirement = 0x28;
inline constexpr std::uint8_t kPerformSecurityOperation = 0x2A;
inline constexpr std::uint8_t kResetRetryCounter = 0x2C;
inline constexpr std::uint8_t kPerformBiometricOperation = 0x2E;
inline constexpr std::uint8_t kCompare = 0x33;
inline constexpr std::uint8_t kGetAttribute = 0x34;
inline constexpr std::uint8_t kGetAttributeOdd = 0x35;
inline constexpr std::uint8_t kApplicationManagementRequest = 0x40;
inline constexpr std::uint8_t kApplicationManagementRequestOdd = 0x41;
inline constexpr std::uint8_t kActivateFile = 0x44;
inline constexpr std::uint8_t kGenerateAsymmetricKeyPair = 0x46;
inline constexpr std::uint8_t kGenerateAsymmetricKeyPairOdd = 0x47;
inline constexpr std::uint8_t kManageChannel = 0x70;
inline constexpr std::uint8_t kExternalAuthenticate = 0x82;  // also MUTUAL AUTHENTICATE
inline constexpr std::uint8_t kGetChallenge = 0x84;
inline constexpr std::uint8_t kGeneralAuthenticate = 0x86;
inline constexpr std::uint8_t kGeneralAuthenticateOdd = 0x87;
inline constexpr std::uint8_t kInternalAuthenticate = 0x88;
inline constexpr std::uint8_t kSearchBinary = 0xA0;
inline constexpr std::uint8_t kSearchBinaryOdd = 0xA1;
inline constexpr std::uint8_t kSearchRecord = 0xA2;
inline constexpr std::uint8_t kSelect = 0xA4;
inline constexpr std::uint8_t kSelectData = 0xA5;
inline constexpr std::uint8_t kReadBinary = 0xB0;
inline constexpr std::uint8_t kReadBinaryOdd = 0xB1;
inline constexpr std::uint8_t kReadRecord = 0xB2;
inline constexpr std::uint8_t kReadRecordOdd = 0xB3;
inline constexpr std::uint8_t kGetResponse = 0xC0;
inline constexpr std::uint8_t kEnvelope = 0xC2;
inline constexpr std::uint8_t kEnvelopeOdd = 0xC3;
inline constexpr std::uint8_t kGetData = 0xCA;
inline constexpr std::uint8_t kGetDataOdd = 0xCB;
inline constexpr std::uint8_t kGetNextData = 0xCC;
inline constexpr std::uint8_t kGetNextDataOdd = 0xCD;
inline constexpr std::uint8_t kManageData = 0xCF;
inline constexpr std::uint8_t kWriteBinary = 0xD0;
inline constexpr std::uint8_t kWriteBinaryOdd = 0xD1;
inline constexpr std::uint8_t kWriteRecord = 0xD2;
inline constexpr std::uint8_t kUpdateBinary = 0xD6;
inline constexpr std::uint8_t kUpdateBinaryOdd = 0xD7;
inline constexpr std::uint8_t kPutData = 0xDA;
inline constexpr std::uint8_t kPutDataOdd = 0xDB;
inline constexpr std::uint8_t kUpdateRecord = 0xDC;
inline constexpr std::uint8_t kUpdateRecordOdd = 0xDD;
inline constexpr std::uint8_t kCreateFile = 0xE0;
inline constexpr std::uint8_t kAppendRecord = 0xE2;
inline constexpr std::uint8_t kDeleteFile = 0xE4;
inline constexpr std::uint8_t kTerminateDf = 0xE6;
inline constexpr std::uint8_t kTerminateEf = 0xE8;
inline constexpr std::uint8_t kTerminateCardUsage = 0xFE;

}  // namespace iso7816::ins

namespace iso7816 {

// "SELECT", "READ BINARY", ... for the instructions above; an empty view for any other
// byte (proprietary or unassigned). The text lives as long as the program.
std::string_view instruction_name(std::uint8_t ins);

}  // namespace iso7816
