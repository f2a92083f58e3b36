"""pkcs15-tool --dump reads the shipped PKCS#15 sample through pcscd and the framed: device.
OpenSC gives cards it has no driver for to its generic ISO 7816 driver only when asked
(enable_default_driver), which the kit's cards need: the test's opensc.conf asks."""
import os
import subprocess

from pcsc_session import Failed, run

TOOL_BOUND = 60


def test(session):
    session.start_cardemu("--card", "pkcs15")
    session.start_pcscd([("Kit PKCS15", "framed:127.0.0.1:2120")])
    config = session.path("opensc.conf")
    with open(config, "w") as conf:
        conf.write("app default {\n  enable_default_driver = true;\n}\n")
    environment = dict(os.environ, OPENSC_CONF=config)
    done = subprocess.run(["pkcs15-tool", "--reader", session.reader("Kit PKCS15"), "--dump"], env=environment,
                          text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TOOL_BOUND)
    for text in ("PKCS#15 Card [Kit PKCS15 sample]", "Serial number  : 4b495401", "PIN [User PIN]",
                 "Reference      : 1 (0x01)", "Data object 'Kit message'", "Path:            3f0050154403"):
        if text not in done.stdout:
            raise Failed(f"no {text!r} in pkcs15-tool --dump (status {done.returncode}):\n{done.stdout}")
    return "pkcs15-tool --dump read the PKCS#15 sample: token, PIN and data object"


if __name__ == "__main__":
    run(test)
