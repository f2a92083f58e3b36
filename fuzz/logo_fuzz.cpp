// Logo files: whatever "smartlogo.bmp" holds, and the pixel offset of any block.

#include "fuzz/fuzz_support.h"
#include "workbench/core/logo.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    auto payload = input.rest();

    std::vector<std::uint8_t> file(payload.begin(), payload.end());
    // Most inputs would stop at the signature or the declared size; let the fuzzer reach the
    // header checks by making them right when asked.
    if ((options & 1) && file.size() >= 6) {
        file[0] = 'B';
        file[1] = 'M';
        const auto total = static_cast<std::uint32_t>(file.size());
        for (int i = 0; i < 4; ++i) file[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
    }
    std::string path = fuzzsupport::scratch_file("smartlogo.bmp", file);
    workbench::Logo logo;
    logo.width = 7;
    bool loaded = workbench::load_logo(path, logo);
    fuzzsupport::check(loaded == logo.loaded(), "a loaded logo has a block, a refused one none");
    if (loaded) {
        fuzzsupport::check(logo.block.size() + 14 <= file.size(), "the block came from the file");
        std::size_t bits = workbench::logo_bits(logo);
        fuzzsupport::check(bits >= 12 && bits <= logo.block.size(), "the pixel bits start inside the block");
        const std::size_t row = (std::size_t{logo.width} * static_cast<std::size_t>(logo.bit_count) + 31) / 32 * 4;
        fuzzsupport::check(row * logo.height <= logo.block.size() - bits, "the rows lie inside the block");
    } else {
        fuzzsupport::check(logo.width == 0 && logo.height == 0 && logo.bit_count == 0, "a refused logo is empty");
    }

    // Any block, as a caller could hand one in: the offset never points past it.
    workbench::Logo raw;
    raw.block.assign(payload.begin(), payload.end());
    std::size_t bits = workbench::logo_bits(raw);
    fuzzsupport::check(bits <= raw.block.size(), "logo_bits stays inside the block");
    return 0;
}
