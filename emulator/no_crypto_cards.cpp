// A build without OpenSSL (Windows) has no crypto cards.
#include "emulator/card_catalog.h"

namespace emulator {

void add_crypto_cards(CardCatalog& /*catalog*/) {}

}  // namespace emulator
