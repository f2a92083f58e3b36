"""The kit's card in Debian's virtual reader (vsmartcard's vpcd) in a real pcscd: cardemu --vicc.

pcsc_scan shows the card's ATR, pyscard and opensc-tool get its answers, and the card is
removed from the reader when cardemu stops (and back when it starts again).

Usage (inside tests/pcsc/in_private_pcsc, which gives it a private /run and network):
    python3 vpcd_vicc_test.py CARDEMU
"""
import gc
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
BOUND = 30  # seconds for pcscd, the reader and the card to show up or go
STOP_BOUND = 20
READER = "Kit Virtual PCD"
VPCD_DRIVER = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
PCSCD_SOCKET = "/run/pcscd/pcscd.comm"
ATR = "3B 85 80 01 4B 49 54 46 53 47"  # the filesystem card's own
SELECT_APPLICATION = [0x00, 0xA4, 0x04, 0x0C, 0x08, 0xF0, 0x4B, 0x49, 0x54, 0x46, 0x53, 0x30, 0x31]
SELECT_0101 = [0x00, 0xA4, 0x02, 0x0C, 0x02, 0x01, 0x01]
READ_5 = [0x00, 0xB0, 0x00, 0x00, 0x05]

try:
    from smartcard.Exceptions import SmartcardException
    from smartcard.pcsc.PCSCExceptions import BaseSCardException
    from smartcard.System import readers
    from smartcard import scard
except ImportError as error:
    print(f"SKIPPED: {sys.executable} cannot import pyscard (install python3-pyscard): {error}", file=sys.stderr)
    sys.exit(SKIP)
if not os.path.exists(VPCD_DRIVER):
    print(f"SKIPPED: no {VPCD_DRIVER} (install vsmartcard-vpcd)", file=sys.stderr)
    sys.exit(SKIP)

PCSC_ERRORS = (SmartcardException, BaseSCardException)


def wait_for_output(process, text, bound=BOUND):
    seen = b""
    until = time.monotonic() + bound
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while text.encode() not in seen:
            left = until - time.monotonic()
            if left <= 0 or not selector.select(left):
                sys.exit(f"no {text!r} in {bound} s; output so far:\n{seen.decode(errors='replace')}")
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                sys.exit(f"exited ({process.wait()}) before {text!r}; output:\n{seen.decode(errors='replace')}")
            seen += chunk


def poll_until(what, attempt, bound=BOUND):
    until = time.monotonic() + bound
    last = None
    while time.monotonic() < until:
        try:
            result = attempt()
            if result:
                return result
        except PCSC_ERRORS as error:
            last = error
        time.sleep(0.05)
    sys.exit(f"{what} did not happen in {bound} s (last: {last})")


def kit_reader():
    return next((reader for reader in readers() if str(reader).startswith(READER + " ")), None)


def card_atr(reader):
    connection = reader.createConnection()
    connection.connect()
    try:
        return connection.getATR()
    finally:
        connection.disconnect()


def reader_state(name):
    """pcscd's own view of the reader: what its event handler last saw."""
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if result != scard.SCARD_S_SUCCESS:
        return 0
    try:
        result, states = scard.SCardGetStatusChange(context, 0, [(name, scard.SCARD_STATE_UNAWARE)])
        return states[0][1] if result == scard.SCARD_S_SUCCESS else 0
    finally:
        scard.SCardReleaseContext(context)


def card_absent(reader):
    # Not a failed connect: one made while vpcd is between cards fails too, and pcscd shows
    # the card gone only once its event handler has looked.
    return reader_state(str(reader)) & scard.SCARD_STATE_EMPTY


def expect(connection, command, data, status):
    got, sw1, sw2 = connection.transmit(command)
    if (got, [sw1, sw2]) != (data, status):
        sys.exit(f"{bytes(command).hex(' ')}: got {bytes(got + [sw1, sw2]).hex(' ')}, "
                 f"wanted {bytes(data + status).hex(' ')}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_card(cardemu_path, started):
    cardemu = subprocess.Popen([cardemu_path, "--card", "filesystem", "--vicc"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    started.append(cardemu)
    wait_for_output(cardemu, "card inserted in the reader at 127.0.0.1:35963")
    return cardemu


def run_tool(argv, wanted):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOUND, check=False)
    output = result.stdout.decode(errors="replace")
    if wanted not in output:
        sys.exit(f"{' '.join(argv)}: no {wanted!r} in its output:\n{output}")


def main(cardemu_path):
    if os.path.exists(PCSCD_SOCKET):
        sys.exit(f"{PCSCD_SOCKET} exists: another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    started = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile("w+") as pcscd_log:
        try:
            # vpcd's entry as the package writes it, under a name of the test's own.
            with open(os.path.join(folder, "vpcd"), "w") as entry:
                entry.write(f'FRIENDLYNAME "{READER}"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH {VPCD_DRIVER}\n'
                            "CHANNELID 0x8C7B\n")
            started.append(subprocess.Popen(["pcscd", "--foreground", "--config", folder], stdout=pcscd_log,
                                            stderr=subprocess.STDOUT))
            reader = poll_until("listing vpcd's reader", kit_reader)
            cardemu = start_card(cardemu_path, started)
            atr = poll_until(f"a card in {reader}", lambda: card_atr(reader))
            if bytes(atr).hex(" ").upper() != ATR:
                sys.exit(f"ATR {bytes(atr).hex(' ')}, wanted {ATR}")

            connection = reader.createConnection()
            connection.connect()
            expect(connection, SELECT_APPLICATION, [], [0x90, 0x00])
            expect(connection, SELECT_0101, [], [0x90, 0x00])
            expect(connection, READ_5, list(b"Hello"), [0x90, 0x00])
            connection.disconnect()
            del connection

            run_tool(["pcsc_scan", "-n", "-t", "2"], ATR)
            run_tool(["opensc-tool", "--reader", str(reader), "-s", "00:A4:04:0C:08:F0:4B:49:54:46:53:30:31",
                      "-s", "00:A4:02:0C:02:01:01", "-s", "00:B0:00:00:05"], "48 65 6C 6C 6F")

            stop(cardemu)
            poll_until(f"the card's removal from {reader}", lambda: card_absent(kit_reader()))
            start_card(cardemu_path, started)
            poll_until(f"the card back in {reader}", lambda: card_atr(kit_reader()))
        finally:
            gc.collect()  # every connection's context released while pcscd still runs
            for process in reversed(started):
                stop(process)
    print("vpcd's reader in pcscd held the kit's card: ATR, SELECT and READ BINARY by pyscard and opensc-tool, "
          "removal and return")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
