#include "pcsc/reader_features.h"

extern "C" {
#include <reader.h>
}

#include <algorithm>

namespace pcsc {
namespace {

// Our own control code for the properties, announced by the feature request.
constexpr DWORD kGetTlvProperties = SCARD_CTL_CODE(3500 + FEATURE_GET_TLV_PROPERTIES);
constexpr std::size_t kFeatureEntry = 6;   // tag, length 4, the code big-endian
constexpr std::size_t kPropertyEntry = 6;  // tag, length 4, the value little-endian
// The most data bytes a command may carry whole: a frame less the header, an extended Lc
// and an extended Le.
constexpr std::size_t kHeaderAndLengths = 4 + 3 + 2;

void put_little_endian(PUCHAR out, DWORD value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<UCHAR>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<RESPONSECODE> reader_capability(const Reader& reader, DWORD tag, PDWORD length, PUCHAR value) {
    if (tag != SCARD_ATTR_MAXINPUT || reader.longest_command() == 0) return std::nullopt;
    if (length == nullptr || value == nullptr) return IFD_COMMUNICATION_ERROR;
    if (*length < sizeof(DWORD)) return IFD_ERROR_INSUFFICIENT_BUFFER;
    const DWORD longest = static_cast<DWORD>(reader.longest_command());
    std::copy_n(reinterpret_cast<const UCHAR*>(&longest), sizeof(DWORD), value);  // host order, as a DWORD
    *length = sizeof(DWORD);
    return IFD_SUCCESS;
}

std::optional<RESPONSECODE> reader_control(const Reader& reader, DWORD code, PUCHAR out, DWORD room, LPDWORD returned) {
    if (reader.longest_command() == 0) return std::nullopt;
    if (code == CM_IOCTL_GET_FEATURE_REQUEST) {
        if (out == nullptr || room < kFeatureEntry) return IFD_ERROR_INSUFFICIENT_BUFFER;
        out[0] = FEATURE_GET_TLV_PROPERTIES;
        out[1] = 4;
        for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<UCHAR>((kGetTlvProperties >> (8 * (3 - i))) & 0xFF);
        if (returned != nullptr) *returned = kFeatureEntry;
        return IFD_SUCCESS;
    }
    if (code == kGetTlvProperties) {
        if (out == nullptr || room < kPropertyEntry) return IFD_ERROR_INSUFFICIENT_BUFFER;
        out[0] = PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize;
        out[1] = 4;
        put_little_endian(out + 2, static_cast<DWORD>(reader.longest_command() - kHeaderAndLengths));
        if (returned != nullptr) *returned = kPropertyEntry;
        return IFD_SUCCESS;
    }
    return std::nullopt;
}

}  // namespace pcsc
