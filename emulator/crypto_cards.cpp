// The catalog's cards that need OpenSSL: one line each. Built only where OpenSSL is (see
// no_crypto_cards.cpp for the other builds).
#include "emulator/card_catalog.h"

namespace cardemu {

void add_crypto_cards(CardCatalog& /*catalog*/) {}

}  // namespace cardemu
