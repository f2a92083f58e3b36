"""OpenSC's tools use the kit's OpenPGP card through pcscd and the kit's driver (framed:
device): opensc-tool names it, openpgp-tool makes keys on it, pkcs15-tool lists them, and
pkcs11-tool signs with OpenSC's PKCS #11 module, the signature checked by openssl."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cardplatform"))
from pcsc_session import Failed, run  # noqa: E402

READER = "Kit OpenPGP"
TOOL_BOUND = 120
MODULES = ("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
           "/usr/lib/opensc-pkcs11.so")
# OpenSC's PKCS #11 module gives the signature key a slot of its own, behind the PIN in mode 81.
SIGNATURE_SLOT = "1"


def tool(environment, *command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=TOOL_BOUND)
    except subprocess.TimeoutExpired:
        raise Failed(f"{' '.join(command)} took over {TOOL_BOUND} s")
    if done.returncode != 0:
        raise Failed(f"{' '.join(command)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout + done.stderr


def test(session):
    module = next((path for path in MODULES if os.path.exists(path)), None)
    if module is None:
        print("SKIPPED: no opensc-pkcs11.so (install opensc-pkcs11)", file=sys.stderr)
        sys.exit(77)
    session.start_cardemu("--card", "openpgp", "--state", session.path("openpgp.json"), "--port", "0")
    session.start_pcscd([(READER, "framed:127.0.0.1:2120")])
    # OpenSC keeps a cache and a configuration under HOME: a private one.
    environment = dict(os.environ, HOME=session.folder.name)

    named = tool(environment, "opensc-tool", "-n")
    if "OpenPGP card v3.4" not in named:
        raise Failed(f"opensc-tool -n did not name an OpenPGP card v3.4:\n{named}")

    for key in ("1", "3"):
        tool(environment, "openpgp-tool", "--verify", "CHV3", "--pin", "12345678", "--gen-key", key,
             "--key-type", "rsa2048")
    keys = tool(environment, "pkcs15-tool", "--list-keys")
    for name in ("Private RSA Key [Signature key]", "Private RSA Key [Authentication key]"):
        if name not in keys:
            raise Failed(f"pkcs15-tool --list-keys does not list {name!r}:\n{keys}")

    message, signature, public_key = (session.path(name) for name in ("message", "signature", "public.der"))
    with open(message, "w") as file:
        file.write("signed through OpenSC's PKCS #11 module\n")
    tool(environment, "pkcs11-tool", "--module", module, "--slot", SIGNATURE_SLOT, "--login", "--pin", "123456",
         "--sign", "--mechanism", "SHA256-RSA-PKCS", "--id", "01", "--input-file", message, "--output-file", signature)
    tool(environment, "pkcs11-tool", "--module", module, "--slot", SIGNATURE_SLOT, "--read-object", "--type", "pubkey",
         "--id", "01", "--output-file", public_key)
    verified = tool(environment, "openssl", "dgst", "-sha256", "-verify", public_key, "-keyform", "DER",
                    "-signature", signature, message)
    if "Verified OK" not in verified:
        raise Failed(f"openssl did not verify the card's signature:\n{verified}")
    return "OpenSC: opensc-tool -n, openpgp-tool --gen-key, pkcs15-tool --list-keys, pkcs11-tool --sign checked by openssl"


if __name__ == "__main__":
    run(test)
