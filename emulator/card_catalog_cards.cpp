// The catalog's cards that need no cryptography: one line each.
#include "emulator/card_catalog.h"

namespace cardemu {

void add_built_in_cards(CardCatalog& /*catalog*/) {}

}  // namespace cardemu
