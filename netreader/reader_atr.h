#pragma once
// The network reader's answer to reset, for the prompt's "reset" and the reader
// protocol's reset command.

#include <cstdint>

namespace netreader {

// The answer to reset: the network reader holds none, so count is always 0.
const std::uint8_t* reader_atr(int& count);

}  // namespace netreader
