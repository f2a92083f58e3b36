#pragma once
// The small pieces every command of the file-system card answers with.

#include "emulator/bytes.h"
#include "iso7816/apdu.h"
#include "iso7816/status_words.h"

#include <algorithm>

namespace emulator::filesystem {

namespace sw = iso7816::sw;

inline Bytes status(iso7816::StatusWord word) { return {iso7816::sw1_of(word), iso7816::sw2_of(word)}; }

inline Bytes with_status(Bytes data, iso7816::StatusWord word) {
    data.push_back(iso7816::sw1_of(word));
    data.push_back(iso7816::sw2_of(word));
    return data;
}

// The most the reply may carry: Ne, or as much as a short reply holds when the command has
// no Le (a case 3 command from a T=0 client, whose Le T=0 leaves out).
inline std::size_t wanted(const iso7816::Apdu& apdu) { return apdu.has_le() ? apdu.ne : iso7816::kShortLeMaximum; }

// Le 00 (or 00 00): as much as there is, up to the most a reply holds; a shorter reply to it
// is no shortfall.
inline bool asks_for_all(const iso7816::Apdu& apdu) {
    return !apdu.has_le() || apdu.ne == (apdu.extended() ? iso7816::kExtendedLeMaximum : iso7816::kShortLeMaximum);
}

// Data that must go whole (a record, a data object, a challenge): when Le asks for less,
// 6C XX says how much there is, as ISO 7816-4 has a card do.
inline Bytes whole_or_wrong_le(const iso7816::Apdu& apdu, Bytes data) {
    if (apdu.has_le() && apdu.ne < data.size()) {
        return status(static_cast<iso7816::StatusWord>(0x6C00 | (data.size() >= 256 ? 0 : data.size())));
    }
    return with_status(std::move(data), sw::kSuccess);
}

}  // namespace emulator::filesystem
