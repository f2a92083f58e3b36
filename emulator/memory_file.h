#pragma once
// The card memory file: raw bytes, loaded once at start and replaced atomically on every
// change, so that a crash at any moment leaves either the old or the new contents.

#include "emulator/hex.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace cardemu {

enum class LoadStatus { Loaded, Missing, TooLarge, Unreadable };

struct LoadResult {
    LoadStatus status = LoadStatus::Unreadable;
    Bytes bytes;        // the file's contents when Loaded
    std::string error;  // what went wrong otherwise, in words for the user
};

// Reads the whole file; a file larger than capacity is refused (TooLarge), not cut.
LoadResult load_memory_file(const std::string& path, std::size_t capacity);

// The temporary file a save writes before it takes the file's place: same folder, so that
// the rename is atomic.
std::string temporary_path_for(const std::string& path);

// Writes bytes to the temporary file, flushes it to disk, renames it over path and flushes
// the folder. On failure path is untouched, the temporary file is removed and error (when
// given) says why. A temporary file left by an earlier crash is simply replaced.
bool save_memory_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace cardemu
