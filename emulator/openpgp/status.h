#pragma once
// Replies built from a status word: iso7816's names, and the two the OpenPGP application
// adds.

#include "emulator/bytes.h"
#include "iso7816/status_words.h"

#include <cstdint>

namespace emulator::openpgp {

namespace sw {
using namespace iso7816::sw;
// SELECT of an application that TERMINATE DF ended and ACTIVATE FILE has not begun again.
inline constexpr iso7816::StatusWord kSelectedFileTerminated = 0x6285;
// 61 XX: XX more bytes (00: 256 or more) wait for GET RESPONSE.
inline constexpr std::uint8_t kBytesRemainingSw1 = 0x61;
}  // namespace sw

inline Bytes append_status(Bytes data, iso7816::StatusWord status_word) {
    const auto bytes = iso7816::status_bytes(status_word);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

inline Bytes status_reply(iso7816::StatusWord status_word) { return append_status({}, status_word); }

}  // namespace emulator::openpgp
