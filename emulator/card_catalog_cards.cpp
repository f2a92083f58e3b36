// The catalog's cards that need no cryptography: one line each.
#include "emulator/card_catalog.h"
#include "emulator/filesystem/profile_card.h"
#include "emulator/shipped_profiles.h"

namespace emulator {

void add_built_in_cards(CardCatalog& catalog) {
    for (const ShippedProfile& profile : shipped_profiles())
        catalog.add({std::string(profile.name), "the shipped profile " + std::string(profile.name) + ".json",
                     filesystem::shipped_profile_factory(profile.name, profile.text)});
}

}  // namespace emulator
