#include "emulator/command_assembler.h"

#include "iso7816/apdu.h"
#include "iso7816/instructions.h"

namespace emulator {
namespace {

constexpr std::size_t kInsAt = 1;                      // CLA INS P1 P2 P3
constexpr std::size_t kP3At = iso7816::kHeaderLength;  // after CLA INS P1 P2
constexpr std::size_t kHeader = iso7816::raw_link::kHeaderWithP3;

}  // namespace

bool carries_data_for_any_card(std::uint8_t instruction) {
    namespace ins = iso7816::ins;
    switch (instruction) {
    case ins::kEraseBinary:  // an end offset
    case ins::kVerify:
    case ins::kVerifyOdd:
    case ins::kManageSecurityEnvironment:
    case ins::kChangeReferenceData:
    case ins::kPerformSecurityOperation:
    case ins::kResetRetryCounter:
    case ins::kGenerateAsymmetricKeyPairOdd:  // 47, the form OpenPGP cards use
    case ins::kGeneralAuthenticate:
    case ins::kGeneralAuthenticateOdd:
    case ins::kInternalAuthenticate:
    case ins::kExternalAuthenticate:
    case ins::kSearchRecord:
    case ins::kSelect:
    case ins::kGetDataOdd:
    case ins::kWriteBinary:
    case ins::kWriteRecord:
    case ins::kUpdateBinary:
    case ins::kPutData:
    case ins::kPutDataOdd:
    case ins::kUpdateRecord:
    case ins::kAppendRecord: return true;
    default: return false;
    }
}

void CommandAssembler::feed(std::span<const std::uint8_t> bytes) {
    buffered_.insert(buffered_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> CommandAssembler::next() {
    if (buffered_.size() < kHeader) return std::nullopt;
    if (carries_data_(buffered_[kInsAt]) && buffered_.size() < kHeader + std::size_t{buffered_[kP3At]})
        return std::nullopt;
    // Clients wait for each reply before they send again, so whatever came with the command
    // belongs to it (an Le byte, or junk): answering it apart would send a reply nobody awaits.
    return flush();
}

std::optional<Bytes> CommandAssembler::flush() {
    if (buffered_.empty()) return std::nullopt;
    Bytes command = std::move(buffered_);
    buffered_.clear();
    return command;
}

}  // namespace emulator
