// Card memory files of any contents and size against any capacity.

#include "emulator/memory_file.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>

// Loads the input's tail from a scratch file under a capacity of 0 to 4095 bytes, then saves the
// same bytes over that file and loads them once more. The first load tests the size rule, the
// second that saving and loading agree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::size_t capacity = input.byte() * 16u + input.byte() % 16u;
    auto contents = input.rest();
    std::string path = fuzzsupport::scratch_file("memory.bin", contents);

    emulator::LoadResult result = emulator::load_memory_file(path, capacity);
    // An empty file is accepted under any capacity and must come back as no bytes. With capacity
    // 32, sizes 0 and 32 load while 31 and 33 are refused.
    if (!contents.empty() && contents.size() != capacity) {
        fuzzsupport::check(!result && result.failure().problem == emulator::LoadProblem::WrongSize,
                           "a file of another size is refused");
        fuzzsupport::check(
            !result.failure().message.empty() && result.failure().message.find('\n') == std::string::npos,
            "a refusal says why in one line");
    } else {
        fuzzsupport::check(result.ok(), "an empty or full-size file loads");
        fuzzsupport::check(std::equal(result->begin(), result->end(), contents.begin(), contents.end()),
                           "it loads as it is");
    }

    // What a save writes loads back the same.
    fuzzsupport::check(emulator::save_memory_file(path, contents).ok(), "a save succeeds");
    // The capacity is now the size just saved, so the size rule cannot refuse it.
    emulator::LoadResult again = emulator::load_memory_file(path, contents.size());
    fuzzsupport::check(again.ok() && std::equal(again->begin(), again->end(), contents.begin(), contents.end()),
                       "a saved memory loads back");
    return 0;
}
