#pragma once
// Profiles as cards of the catalog: a CardFactory for a profile's text or file.

#include "emulator/filesystem/card_model.h"
#include "emulator/smart_card.h"

#include <string>
#include <string_view>

namespace emulator::filesystem {

// A profile built into the program; a fault in it is the build's, told when the card is made.
CardFactory shipped_profile_factory(std::string_view name, std::string_view text);

// A card made from a model already read (from a profile file given with --card).
CardFactory model_factory(CardModel model);

}  // namespace emulator::filesystem
