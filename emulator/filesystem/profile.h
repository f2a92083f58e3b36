#pragma once
// Card profiles: a file-system card described in JSON (the format is in emulator/README.md).
// A profile that cannot be used is refused with one line naming the file, the key (or the
// line and column of a syntax error) and what is wrong. Hostile profiles are refused too:
// nesting, sizes and counts all have limits, so no profile can make the card large.

#include "emulator/filesystem/card_model.h"
#include "platform/result.h"

#include <cstddef>
#include <string>

namespace emulator::filesystem {

inline constexpr std::size_t kLongestProfile = 4 * 1024 * 1024;
inline constexpr std::size_t kDeepestJson = 32;
inline constexpr std::size_t kDeepestDf = 8;  // levels of DFs below the MF
inline constexpr std::size_t kMostFiles = 1024;
inline constexpr std::size_t kLongestTransparentFile = 1024 * 1024;
inline constexpr std::size_t kMostCardBytes = 8 * 1024 * 1024;  // all files together
inline constexpr std::size_t kLongestRecord = 255;
inline constexpr std::size_t kMostRecords = 254;
inline constexpr std::size_t kMostPins = 32;
inline constexpr std::size_t kLongestPin = 64;
inline constexpr unsigned kMostTries = 15;
inline constexpr std::size_t kMostDataObjects = 256;
inline constexpr std::size_t kLongestDataObject = 4096;
inline constexpr std::size_t kLongestDfName = 16;

// Reads the profile file; files named by "contents_file" are read from its folder.
platform::Result<CardModel> load_profile(const std::string& path);

// The same for a profile's text; shown_as names it in errors, folder is where its
// "contents_file"s are (empty: none may be named).
platform::Result<CardModel> parse_profile(const std::string& text, const std::string& shown_as,
                                          const std::string& folder);

}  // namespace emulator::filesystem
