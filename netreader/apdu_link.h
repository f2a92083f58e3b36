#pragma once
// What a script run needs of a card link: one exchange at a time. The network reader's
// supervised card link is one; cardscript supplies its own links to an emulator or
// through a network reader.

#include <cstdint>
#include <span>

namespace netreader {

class ApduLink {
public:
    virtual ~ApduLink() = default;
    // Sends the first `length` bytes of `buffer` and puts the reply at its start. Result:
    // the reply length, or -1 when the exchange was refused or failed.
    virtual int exchange_apdu(std::span<std::uint8_t> buffer, int length, int& reader_status) = 0;
};

}  // namespace netreader
