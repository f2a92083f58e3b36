#pragma once
// The cards cardemu can play, by name (`--card NAME`). The memory card is not in it: it
// keeps its own memory file (--memory) and its raw link exactly as ever. Every other card
// is a CardFactory with its state in a --state file.
//
// A card library adds itself with one line in add_built_in_cards (card_catalog_cards.cpp),
// or, when it needs OpenSSL, in add_crypto_cards (crypto_cards.cpp): CMake builds that file
// only where OpenSSL is, and no_crypto_cards.cpp elsewhere (the Windows build).

#include "emulator/smart_card.h"

#include <string>
#include <string_view>
#include <vector>

namespace emulator {

struct CatalogEntry {
    std::string name;     // as --card takes it
    std::string summary;  // one line for --help
    CardFactory make;
};

class CardCatalog {
public:
    // A name already there is replaced.
    void add(CatalogEntry entry);
    const CatalogEntry* find(std::string_view name) const;
    const std::vector<CatalogEntry>& entries() const { return entries_; }

private:
    std::vector<CatalogEntry> entries_;
};

// The cards of this build: the built-in ones and, where OpenSSL is, the crypto cards.
CardCatalog card_catalog();

void add_built_in_cards(CardCatalog& catalog);
void add_crypto_cards(CardCatalog& catalog);

}  // namespace emulator
