"""gpg and scdaemon use the kit's OpenPGP card as a token: through pcsc-lite, pcscd and the
kit's driver (framed: device), in a private GNUPGHOME. Keys are made on the card with gpg's
non-interactive card editing; gpg signs and verifies, encrypts to the card's key and decrypts
through the card; three wrong PINs count down to blocked; a factory reset makes it new; a key
gpg made moves onto the card (keytocard) and decrypts there."""
import os
import re
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cardplatform"))
from pcsc_session import Failed, run  # noqa: E402

from gnupg_home import GnupgHome  # noqa: E402

READER = "Kit OpenPGP"
GENERATE_ANSWERS = {
    "cardedit.genkeys.backup_enc": "n",
    "cardedit.genkeys.replace_keys": "y",
    "keygen.valid": "0",
    "keygen.valid.okay": "y",
    "keygen.name": "Card Tester",
    "keygen.comment": "",
    "keygen.userid.cmd": "O",
}


def field(status, name):
    match = re.search(rf"^{re.escape(name)} ?\.*: ?(.*)$", status, re.MULTILINE)
    if not match:
        raise Failed(f"gpg --card-status shows no {name!r}:\n{status}")
    return match.group(1).strip()


def expect_field(status, name, wanted):
    shown = field(status, name)
    if shown != wanted:
        raise Failed(f"{name}: {shown!r}, wanted {wanted!r}\n{status}")


def generate_answers(email):
    return dict(GENERATE_ANSWERS, **{"keygen.email": email})


def sign_verify_encrypt_decrypt(home, folder, what, email):
    message = os.path.join(folder, f"message-{what}.txt")
    with open(message, "w") as file:
        file.write(f"Signed and encrypted with the card's {what} keys.\n")
    home.gpg("--yes", "--sign", "--local-user", email, "--output", message + ".gpg", message)
    _, _, verified = home.gpg("--verify", message + ".gpg")
    if "Good signature" not in verified:
        raise Failed(f"gpg --verify of the card's {what} signature:\n{verified}")
    home.gpg("--yes", "--trust-model", "always", "--encrypt", "--recipient", email,
             "--output", message + ".enc", message)
    _, plain, _ = home.gpg("--decrypt", message + ".enc")
    with open(message, "rb") as file:
        if plain != file.read():
            raise Failed(f"gpg --decrypt through the card ({what}) gave {plain!r}")


def test(session):
    state = session.path("openpgp.json")
    session.start_cardemu("--card", "openpgp", "--state", state, "--port", "0")
    session.start_pcscd([(READER, "framed:127.0.0.1:2120")])
    home = GnupgHome(session.folder.name, READER)
    try:
        status = home.card_status()
        expect_field(status, "Manufacturer", "test card")
        expect_field(status, "Version", "3.4")
        expect_field(status, "PIN retry counter", "3 0 3")
        expect_field(status, "Key attributes", "rsa2048 rsa2048 rsa2048")
        if stat.S_IMODE(os.stat(state).st_mode) != 0o600:
            raise Failed(f"the state file has mode {oct(os.stat(state).st_mode)}, wanted 0600")

        home.card_edit(["admin", "generate"], generate_answers("rsa@example.org"))
        status = home.card_status()
        for key in ("Signature key", "Encryption key", "Authentication key"):
            if field(status, key) in ("[none]", ""):
                raise Failed(f"no {key} after generating:\n{status}")
        sign_verify_encrypt_decrypt(home, session.folder.name, "RSA 2048", "rsa@example.org")
        if field(home.card_status(), "Signature counter") == "0":
            raise Failed("the signature counter did not count")

        # Curve keys: Ed25519 to sign and authenticate, X25519 to decrypt.
        home.card_edit(["admin", "key-attr"], {"cardedit.genkeys.algo": "2", "keygen.curve": "1"})
        expect_field(home.card_status(), "Key attributes", "ed25519 cv25519 ed25519")
        home.card_edit(["admin", "generate"], generate_answers("curve@example.org"))
        sign_verify_encrypt_decrypt(home, session.folder.name, "25519", "curve@example.org")

        # Wrong PINs count down, and the third blocks the PIN.
        home.set_pins(user="654321", admin="12345678", new="123456")
        for left in ("2 0 3", "1 0 3", "0 0 3"):
            home.stop_daemons()  # a new scdaemon resets the card: the PIN is asked for again
            home.card_edit(["verify"], {})
            expect_field(home.card_status(), "PIN retry counter", left)
        home.set_pins(user="123456", admin="12345678", new="123456")
        code, _, refused = home.gpg("--yes", "--sign", "--local-user", "curve@example.org", "--output",
                                    session.path("blocked.gpg"), state, check=False)
        if code == 0:
            raise Failed("gpg signed with the PIN blocked")

        home.card_edit(["admin", "factory-reset"],
                       {"cardedit.factory-reset.proceed": "y", "cardedit.factory-reset.really": "yes"})
        status = home.card_status()
        expect_field(status, "PIN retry counter", "3 0 3")
        expect_field(status, "Key attributes", "rsa2048 rsa2048 rsa2048")
        expect_field(status, "Signature key", "[none]")
        expect_field(status, "Signature counter", "0")

        # A key made by gpg moved onto the card: its X25519 subkey, then decrypted with by the card alone.
        home.gpg("--batch", "--quick-gen-key", "Imported <imported@example.org>", "ed25519", "sign", "0")
        listing = home.gpg("--with-colons", "--list-keys", "imported@example.org")[1].decode()
        fingerprint = next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr"))
        home.gpg("--batch", "--quick-add-key", fingerprint, "cv25519", "encr", "0")
        home.edit_key(fingerprint, ["key 1", "keytocard", "save"], {"cardedit.genkeys.storekeytype": "2"})
        expect_field(home.card_status(), "Key attributes", "rsa2048 cv25519 rsa2048")
        listing = home.gpg("--with-colons", "--with-keygrip", "--list-secret-keys", fingerprint)[1].decode()
        subkey_grip = [line.split(":")[9] for line in listing.splitlines() if line.startswith("grp")][1]
        home.agent(f"DELETE_KEY --force {subkey_grip}")
        home.agent("LEARN --force")  # the card's key, found by its keygrip: the subkey's again
        listing = home.gpg("--list-secret-keys", fingerprint)[1].decode()
        if "ssb>" not in listing:
            raise Failed(f"the imported subkey is not on the card for gpg:\n{listing}")
        sign_verify_encrypt_decrypt(home, session.folder.name, "imported", "imported@example.org")
    finally:
        home.stop_daemons()
    return "gpg: card status, RSA 2048 and 25519 keys made on the card, sign/verify, encrypt/decrypt, " \
           "three wrong PINs to blocked, factory reset, an X25519 key moved to the card with keytocard"


if __name__ == "__main__":
    run(test)
