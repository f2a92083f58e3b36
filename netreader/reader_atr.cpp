#include "netreader/reader_atr.h"

namespace netreader {

const std::uint8_t* reader_atr(int& count) {
    // A pointer to real storage, so that a caller that copies count bytes from it is sound.
    static constexpr std::uint8_t kNoAtr[1] = {0};
    count = 0;
    return kNoAtr;
}

}  // namespace netreader
