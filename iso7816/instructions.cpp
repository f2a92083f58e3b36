#include "iso7816/instructions.h"

#include <array>

namespace iso7816 {
namespace {

struct Named {
    std::uint8_t ins;
    std::string_view name;
};

constexpr std::array kNames{
    Named{ins::kDeactivateFile, "DEACTIVATE FILE"},
    Named{ins::kDeactivateRecord, "DEACTIVATE RECORD"},
    Named{ins::kActivateRecord, "ACTIVATE RECORD"},
    Named{ins::kEraseRecord, "ERASE RECORD"},
    Named{ins::kEraseBinary, "ERASE BINARY"},
    Named{ins::kEraseBinaryOdd, "ERASE BINARY"},
    Named{ins::kPerformScqlOperation, "PERFORM SCQL OPERATION"},
    Named{ins::kPerformTransactionOperation, "PERFORM TRANSACTION OPERATION"},
    Named{ins::kPerformUserOperation, "PERFORM USER OPERATION"},
    Named{ins::kVerify, "VERIFY"},
    Named{ins::kVerifyOdd, "VERIFY"},
    Named{ins::kManageSecurityEnvironment, "MANAGE SECURITY ENVIRONMENT"},
    Named{ins::kChangeReferenceData, "CHANGE REFERENCE DATA"},
    Named{ins::kDisableVerificationRequirement, "DISABLE VERIFICATION REQUIREMENT"},
    Named{ins::kEnableVerificationRequirement, "ENABLE VERIFICATION REQUIREMENT"},
    Named{ins::kPerformSecurityOperation, "PERFORM SECURITY OPERATION"},
    Named{ins::kResetRetryCounter, "RESET RETRY COUNTER"},
    Named{ins::kPerformBiometricOperation, "PERFORM BIOMETRIC OPERATION"},
    Named{ins::kCompare, "COMPARE"},
    Named{ins::kGetAttribute, "GET ATTRIBUTE"},
    Named{ins::kGetAttributeOdd, "GET ATTRIBUTE"},
    Named{ins::kApplicationManagementRequest, "APPLICATION MANAGEMENT REQUEST"},
    Named{ins::kApplicationManagementRequestOdd, "APPLICATION MANAGEMENT REQUEST"},
    Named{ins::kActivateFile, "ACTIVATE FILE"},
    Named{ins::kGenerateAsymmetricKeyPair, "GENERATE ASYMMETRIC KEY PAIR"},
    Named{ins::kGenerateAsymmetricKeyPairOdd, "GENERATE ASYMMETRIC KEY PAIR"},
    Named{ins::kManageChannel, "MANAGE CHANNEL"},
    Named{ins::kExternalAuthenticate, "EXTERNAL AUTHENTICATE"},
    Named{ins::kGetChallenge, "GET CHALLENGE"},
    Named{ins::kGeneralAuthenticate, "GENERAL AUTHENTICATE"},
    Named{ins::kGeneralAuthenticateOdd, "GENERAL AUTHENTICATE"},
    Named{ins::kInternalAuthenticate, "INTERNAL AUTHENTICATE"},
    Named{ins::kSearchBinary, "SEARCH BINARY"},
    Named{ins::kSearchBinaryOdd, "SEARCH BINARY"},
    Named{ins::kSearchRecord, "SEARCH RECORD"},
    Named{ins::kSelect, "SELECT"},
    Named{ins::kSelectData, "SELECT DATA"},
    Named{ins::kReadBinary, "READ BINARY"},
    Named{ins::kReadBinaryOdd, "READ BINARY"},
    Named{ins::kReadRecord, "READ RECORD"},
    Named{ins::kReadRecordOdd, "READ RECORD"},
    Named{ins::kGetResponse, "GET RESPONSE"},
    Named{ins::kEnvelope, "ENVELOPE"},
    Named{ins::kEnvelopeOdd, "ENVELOPE"},
    Named{ins::kGetData, "GET DATA"},
    Named{ins::kGetDataOdd, "GET DATA"},
    Named{ins::kGetNextData, "GET NEXT DATA"},
    Named{ins::kGetNextDataOdd, "GET NEXT DATA"},
    Named{ins::kManageData, "MANAGE DATA"},
    Named{ins::kWriteBinary, "WRITE BINARY"},
    Named{ins::kWriteBinaryOdd, "WRITE BINARY"},
    Named{ins::kWriteRecord, "WRITE RECORD"},
    Named{ins::kUpdateBinary, "UPDATE BINARY"},
    Named{ins::kUpdateBinaryOdd, "UPDATE BINARY"},
    Named{ins::kPutData, "PUT DATA"},
    Named{ins::kPutDataOdd, "PUT DATA"},
    Named{ins::kUpdateRecord, "UPDATE RECORD"},
    Named{ins::kUpdateRecordOdd, "UPDATE RECORD"},
    Named{ins::kCreateFile, "CREATE FILE"},
    Named{ins::kAppendRecord, "APPEND RECORD"},
    Named{ins::kDeleteFile, "DELETE FILE"},
    Named{ins::kTerminateDf, "TERMINATE DF"},
    Named{ins::kTerminateEf, "TERMINATE EF"},
    Named{ins::kTerminateCardUsage, "TERMINATE CARD USAGE"},
};

}  // namespace

std::string_view instruction_name(std::uint8_t ins) {
    for (const Named& named : kNames)
        if (named.ins == ins) return named.name;
    return {};
}

}  // namespace iso7816
