// Lines typed at the Reader> prompt: commands and hexadecimal APDUs, sent to a memory card.

#include "fuzz/netreader_link.h"
#include "netreader/prompt.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // "read" runs a script file named by the input: any file of the machine, so not here
    // (the script target feeds scripts).
    if (std::string_view(reinterpret_cast<const char*>(data), size).find("read") != std::string_view::npos) return 0;
    auto& shared = fuzzsupport::netreader_link();
    netreader::CardLink& link = shared.ready();
    std::string path = fuzzsupport::scratch_file("console.txt", {data, size});
    std::FILE* input = std::fopen(path.c_str(), "rb");
    fuzzsupport::check(input != nullptr, "console input opens");
    netreader::run_prompt(shared.console, link, input);
    std::fclose(input);
    return 0;
}
