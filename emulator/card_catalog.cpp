#include "emulator/card_catalog.h"

#include <algorithm>

namespace emulator {

void CardCatalog::add(CatalogEntry entry) {
    auto same =
        std::find_if(entries_.begin(), entries_.end(), [&](const CatalogEntry& e) { return e.name == entry.name; });
    if (same != entries_.end()) {
        *same = std::move(entry);
        return;
    }
    entries_.push_back(std::move(entry));
}

const CatalogEntry* CardCatalog::find(std::string_view name) const {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const CatalogEntry& e) { return e.name == name; });
    return found == entries_.end() ? nullptr : &*found;
}

CardCatalog card_catalog() {
    CardCatalog catalog;
    add_built_in_cards(catalog);
    add_crypto_cards(catalog);
    return catalog;
}

}  // namespace emulator
