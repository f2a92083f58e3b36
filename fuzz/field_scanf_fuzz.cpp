// Dialog fields read as numbers and as words, whatever was typed into them.

#include "fuzz/fuzz_support.h"
#include "workbench/core/dialog_fields.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// The one field the target types into.
enum class FuzzControl { Typed = 7 };

class Fields final : public workbench::DialogFields {
public:
    std::map<int, std::string> texts;
    std::string text(workbench::ControlId id) const override {
        auto found = texts.find(id.number());
        return found == texts.end() ? std::string() : found->second;
    }
    void set_text(workbench::ControlId id, std::string_view text) override { texts[id.number()] = std::string(text); }
    bool checked(workbench::ControlId) const override { return false; }
    void set_checked(workbench::ControlId, bool) override {}
};

// At most nine digits after blanks and a sign: no overflow, where sscanf's own %u is undefined.
bool in_range(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) return true;
    if (text[at] == '+' || text[at] == '-') ++at;
    std::size_t digits = 0;
    while (at + digits < text.size() && text[at + digits] >= '0' && text[at + digits] <= '9') ++digits;
    return digits <= 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fields fields;
    const std::string typed(reinterpret_cast<const char*>(data), size);
    fields.set_text(FuzzControl::Typed, typed);

    constexpr unsigned kUntouched = 0xA5A5A5A5u;
    unsigned value = kUntouched;
    int read = workbench::field_scanf(fields, FuzzControl::Typed, value);
    fuzzsupport::check(read >= -1 && read <= 1, "field_scanf gives -1, 0 or 1");
    if (read != 1) fuzzsupport::check(value == kUntouched, "the destination is written only on success");

    // The same as sscanf's %u on the field's first 199 characters, where that is defined.
    std::string cut = typed.substr(0, 199);
    if (in_range(cut.c_str())) {
        unsigned expected = kUntouched;
        int scanned = std::sscanf(cut.c_str(), "%u", &expected);
        fuzzsupport::check(read == scanned, "field_scanf answers as sscanf does");
        fuzzsupport::check(value == expected, "field_scanf reads what sscanf reads");
    }

    // The general form into a 200-byte word: the 199-character cut keeps any word inside.
    std::array<char, 200> word{};
    int words = workbench::field_scanf(fields, FuzzControl::Typed, "%s", word.data());
    fuzzsupport::check(words >= -1 && words <= 1, "one conversion");
    if (words == 1) fuzzsupport::check(std::strlen(word.data()) < word.size(), "the word fits");
    unsigned hex = 0;
    workbench::field_scanf(fields, FuzzControl::Typed, "%x", &hex);
    return 0;
}
