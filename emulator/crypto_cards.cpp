// The catalog's cards that need OpenSSL: one line each. Built only where OpenSSL is (see
// no_crypto_cards.cpp for the other builds).
#include "emulator/card_catalog.h"
#include "emulator/openpgp/openpgp_card.h"
#include "emulator/piv/piv_card.h"

namespace emulator {

void add_crypto_cards(CardCatalog& catalog) {
    catalog.add({"openpgp", "OpenPGP card 3.4: RSA 2048/4096, P-256/P-384, Ed25519/X25519 keys, PINs",
                 openpgp::make_openpgp_card});
    catalog.add({"piv", "PIV card (SP 800-73-4): RSA 2048 and ECC P-256/P-384 keys, PIN, PUK, management key",
                 piv::make_piv_card});
}

}  // namespace emulator
