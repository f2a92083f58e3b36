#pragma once
// The card memory file: raw bytes, loaded once at start and replaced atomically on every
// change, so that a crash at any moment leaves either the old or the new contents.

#include "emulator/bytes.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace emulator {

enum class LoadProblem {
    Missing,     // nothing at the path: the caller may create it
    WrongSize,   // neither empty nor exactly the card memory's size (or larger than allowed)
    NotAFile,    // a folder, FIFO, device or socket: refused before it is opened
    Unreadable,  // it exists but cannot be opened or read
};

struct LoadFailure {
    LoadProblem problem = LoadProblem::Unreadable;
    std::string message;  // what went wrong, in words for the user: one line
};

// The file's contents (for a memory file: empty, or exactly capacity bytes), or why not.
using LoadResult = platform::Result<Bytes, LoadFailure>;

// Reads the whole file. Only an empty file or one of exactly capacity bytes is a memory file;
// any other size is refused untouched (a file named by mistake is never taken for one).
// Nothing here can block on a FIFO or device swapped in at the path.
LoadResult load_memory_file(const std::string& path, std::size_t capacity);

// Reads the whole file when it holds at most max_size bytes (a card's state file); a larger
// one is refused untouched, with the same care as load_memory_file.
LoadResult load_bounded_file(const std::string& path, std::size_t max_size);

// Who may read a saved file: its permissions as they are (a new file gets the usual ones
// under the umask), or only its owner (mode 0600, for files that hold card secrets; on
// Windows a file is its owner's by the folder's rights).
enum class FileAccess { Kept, OwnerOnly };

// The temporary file a save writes before it takes the file's place: beside the file a
// link at path leads to (or beside path itself), so that the rename is atomic.
std::string temporary_path_for(const std::string& path);

// Writes bytes to the temporary file, flushes it to disk, renames it over the file and
// flushes the folder. The file keeps its permissions, and a link at path stays a link: the
// file it leads to is what is replaced. On failure the file is untouched, the temporary file
// is removed and the failure says why, under path's own name. A temporary file left by an
// earlier crash is simply replaced.
platform::Status save_memory_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                  FileAccess access = FileAccess::Kept);

}  // namespace emulator
