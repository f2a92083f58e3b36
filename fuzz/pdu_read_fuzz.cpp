// PDU files as the Command dialog's READ takes them.

#include "fuzz/fuzz_support.h"
#include "workbench/core/command.h"

#include <cstring>

// Stores the input as a file, reads it with pdu_read and checks that both texts, comment and data,
// would fit a dialog field as single-line C strings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = fuzzsupport::scratch_file("pdu.txt", {data, size});
    std::optional<workbench::PduContents> contents = workbench::pdu_read(path);
    // Has to come first, because the loop dereferences contents.
    fuzzsupport::check(contents.has_value(), "a readable file is read");
    for (const std::string* text : {&contents->comment, &contents->data}) {
        fuzzsupport::check(text->size() <= workbench::kFieldTextLimit, "a text fits its field");
        fuzzsupport::check(std::strlen(text->c_str()) == text->size(), "a text ends at its first NUL");
        fuzzsupport::check(text->find('\n') == std::string::npos, "a text holds no line end");
    }
    return 0;
}
