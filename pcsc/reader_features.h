#pragma once
// What the driver tells pcscd and applications about a reader beyond its card: the longest
// APDU it carries, as SCARD_ATTR_MAXINPUT and as PC/SC part 10's dwMaxAPDUDataSize (through
// FEATURE_GET_TLV_PROPERTIES), which OpenSC reads to decide whether extended APDUs may go.
// Only a reader that carries whole APDUs (framed:) has them.

#include "pcsc/reader.h"

extern "C" {
#include <ifdhandler.h>
}

#include <optional>

namespace pcsc {

// nullopt: not one of these; the caller answers as for any unknown tag or code.
std::optional<RESPONSECODE> reader_capability(const Reader& reader, DWORD tag, PDWORD length, PUCHAR value);
std::optional<RESPONSECODE> reader_control(const Reader& reader, DWORD code, PUCHAR out, DWORD room, LPDWORD returned);

}  // namespace pcsc
