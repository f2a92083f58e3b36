#pragma once
// A platform card's --state FILE: JSON text naming the card it belongs to and holding the
// card's own state (itself JSON), replaced atomically after every change, mode 0600:
//
//   {"card": "NAME", "format": 1, "state": ...the card's JSON...}
//
// A file of another card, of another format or not JSON at all is refused at start and
// left untouched; a missing file is a new card, written at its first change.

#include "emulator/smart_card.h"
#include "platform/result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace emulator {

// Larger state files are refused unread: no card keeps this much.
inline constexpr std::size_t kLongestStateFile = 16 * 1024 * 1024;

// The card's own state text as saved last time (nullopt when there is no file yet), or
// one line saying why the file cannot be used.
platform::Result<std::optional<std::string>> load_state_file(const std::string& path, const std::string& card);

// Saves each state the card hands over; report gets one line for each save refused (the
// card then undoes its change). A state that is not JSON text is refused too.
PersistState state_file_persistence(std::string path, std::string card,
                                    std::function<void(const std::string& line)> report);

}  // namespace emulator
