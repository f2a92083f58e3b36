"""Sixteen cards of one cardemu --cards 16, declared by kit-reader-entries as 16 readers (8 on the
raw link, 8 on the framed link), used by 16 pyscard processes at once, each finding its own card.

Usage (inside tests/pcsc/in_private_pcsc, which gives it private ports and /run):
    python3 pyscard_many_cards_test.py CARDEMU KIT_READER_ENTRIES LIBKIT_IFD
"""
import os
import subprocess
import sys
import tempfile

from pyscard_test import STARTUP_BOUND, pcscd_environment, poll_until, stop, wait_for_output
from smartcard import scard  # noqa: E402 (after pyscard_test, which skips without pyscard)

CARDS = 16
RAW_NAME = "Kit Raw Card"
FRAMED_NAME = "Kit Framed Card"
CLIENT_BOUND = 60  # seconds for one application's whole run
READS = 20


def client(reader, mark):
    """One application: writes its mark to its card, then reads it back again and again."""
    from smartcard.System import readers
    found = next(r for r in readers() if str(r).startswith(reader + " "))
    connection = found.createConnection()
    connection.connect()
    _, sw1, sw2 = connection.transmit([0x00, 0xD6, 0x00, 0x00, 0x01, mark])
    if (sw1, sw2) != (0x90, 0x00):
        sys.exit(f"{reader}: UPDATE BINARY gave {sw1:02x} {sw2:02x}")
    for _ in range(READS):
        data, sw1, sw2 = connection.transmit([0x00, 0xB0, 0x00, 0x00, 0x01])
        if (data, sw1, sw2) != ([mark], 0x90, 0x00):
            sys.exit(f"{reader}: READ BINARY gave {data} {sw1:02x} {sw2:02x}, wanted its own mark {mark:02x}: "
                     "the cards are not independent")
    connection.disconnect()
    print(f"{reader}: ok")


def reader_names():
    return [f"{RAW_NAME} {k}" for k in range(1, CARDS // 2 + 1)] + \
           [f"{FRAMED_NAME} {k}" for k in range(1, CARDS // 2 + 1)]


def all_cards_present():
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if result != scard.SCARD_S_SUCCESS:
        return False
    try:
        result, listed = scard.SCardListReaders(context, [])
        if result != scard.SCARD_S_SUCCESS or len(listed) != CARDS:
            return False
        result, states = scard.SCardGetStatusChange(context, 0, [(r, scard.SCARD_STATE_UNAWARE) for r in listed])
        return result == scard.SCARD_S_SUCCESS and all(state[1] & scard.SCARD_STATE_PRESENT for state in states)
    finally:
        scard.SCardReleaseContext(context)


def write_entries(entries_path, driver_path, config):
    """8 raw readers for cards 1-8 (2020-2027), 8 framed ones for cards 9-16 (2128-2135)."""
    refused = subprocess.run([entries_path, str(CARDS + 1)], capture_output=True, text=True, timeout=STARTUP_BOUND)
    if refused.returncode != 2 or "at most 16" not in refused.stderr:
        sys.exit(f"kit-reader-entries 17: status {refused.returncode}, wanted 2 and why:\n{refused.stderr}")
    half = str(CARDS // 2)
    for name, link in ((RAW_NAME, []), (FRAMED_NAME, ["--framed", "--first-port", str(2120 + CARDS // 2)])):
        subprocess.run([entries_path, half, *link, "--name", name, "--driver", driver_path, "--output",
                        os.path.join(config, name.replace(" ", "-"))], check=True, timeout=STARTUP_BOUND)


def main(cardemu_path, entries_path, driver_path):
    if os.path.exists("/run/pcscd/pcscd.comm"):
        sys.exit("another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
    started = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile("w+") as pcscd_log:
        try:
            cardemu = subprocess.Popen([cardemu_path, "--cards", str(CARDS)], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
            started.append(cardemu)
            wait_for_output(cardemu, f"cardemu: {CARDS} cards ready", STARTUP_BOUND)
            config = os.path.join(folder, "reader.conf.d")
            os.mkdir(config)
            write_entries(entries_path, driver_path, config)
            pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", config], stdout=pcscd_log,
                                     stderr=subprocess.STDOUT, env=pcscd_environment())
            started.append(pcscd)
            poll_until(f"pcscd listing {CARDS} readers with their cards", all_cards_present, pcscd, pcscd_log)

            clients = [subprocess.Popen([sys.executable, __file__, "--client", reader, str(mark)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                       for mark, reader in enumerate(reader_names(), start=1)]
            started.extend(clients)
            failures = []
            for reader, application in zip(reader_names(), clients):
                try:
                    output, _ = application.communicate(timeout=CLIENT_BOUND)
                except subprocess.TimeoutExpired:
                    failures.append(f"{reader}: no end within {CLIENT_BOUND} s")
                    continue
                if application.returncode != 0:
                    failures.append(f"{reader}: status {application.returncode}: {output}")
            if failures:
                pcscd_log.seek(0)
                sys.exit("\n".join(failures) + "\npcscd output:\n" + pcscd_log.read()[-4000:])
            if pcscd.poll() is not None:
                sys.exit(f"pcscd ended ({pcscd.poll()})")
        finally:
            for process in reversed(started):
                stop(process)
    print(f"{CARDS} cards as {CARDS} readers (raw and framed), {CARDS} applications at once, each on its own card")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--client":
        client(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4:
        main(*sys.argv[1:])
    else:
        sys.exit(__doc__)
