#include "emulator/state_file.h"

#include "emulator/memory_file.h"

#include <nlohmann/json.hpp>

namespace emulator {
namespace {

constexpr int kFormat = 1;
constexpr const char* kCardKey = "card";
constexpr const char* kFormatKey = "format";
constexpr const char* kStateKey = "state";

platform::Failure unusable(const std::string& path, const std::string& why) {
    return platform::Failure{"state file " + path + ": " + why, {}};
}

}  // namespace

platform::Result<std::optional<std::string>> load_state_file(const std::string& path, const std::string& card) {
    LoadResult loaded = load_bounded_file(path, kLongestStateFile);
    if (!loaded && loaded.failure().problem == LoadProblem::Missing) return std::optional<std::string>{};
    if (!loaded) return platform::failure(loaded.failure().message);
    const std::string text(loaded->begin(), loaded->end());
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return unusable(path, "not JSON text");
    if (!document.is_object()) return unusable(path, "not a JSON object");
    auto format = document.find(kFormatKey);
    if (format == document.end() || !format->is_number_integer() || *format != kFormat)
        return unusable(path, "key \"format\" is not 1");
    auto owner = document.find(kCardKey);
    if (owner == document.end() || !owner->is_string())
        return unusable(path, "key \"card\" is missing or not a string");
    if (owner->get<std::string>() != card)
        return unusable(path, "it holds the state of card \"" + owner->get<std::string>() + "\", not \"" + card + "\"");
    auto state = document.find(kStateKey);
    if (state == document.end()) return unusable(path, "key \"state\" is missing");
    // The same bytes again, owner-only: a state file that was made readable by others holds
    // PINs and keys, and must not wait for the card's first change to be closed.
    if (auto saved = save_memory_file(path, loaded.value(), FileAccess::OwnerOnly); !saved) return saved.failure();
    return std::optional<std::string>{state->dump()};
}

PersistState state_file_persistence(std::string path, std::string card,
                                    std::function<void(const std::string& line)> report) {
    return [path = std::move(path), card = std::move(card), report = std::move(report)](const std::string& state) {
        nlohmann::json inner = nlohmann::json::parse(state, nullptr, false);
        if (inner.is_discarded()) {
            if (report) report("write refused (65 81): the card's state is not JSON text");
            return false;
        }
        nlohmann::json document{{kCardKey, card}, {kFormatKey, kFormat}, {kStateKey, std::move(inner)}};
        const std::string text = document.dump(1) + "\n";
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        auto saved = save_memory_file(path, bytes, FileAccess::OwnerOnly);
        if (saved) return true;
        if (report) report("write refused (65 81): " + saved.failure().message());
        return false;
    };
}

}  // namespace emulator
