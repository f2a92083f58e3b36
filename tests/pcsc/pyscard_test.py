"""A Python application with pyscard reaches the emulated card through pcscd and the kit's driver.

Usage (inside tests/pcsc/in_private_pcsc, which gives it a private 2020 and /run):
    python3 pyscard_test.py CARDEMU LIBKIT_IFD
KIT_PCSCD_PRELOAD, when set, is preloaded into pcscd (a sanitized driver needs its runtimes).
"""
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
STARTUP_BOUND = 30  # seconds for the emulator, pcscd, the reader and the card to show up
STOP_BOUND = 20
READER = "Smartcard Kit Emulator"
PCSCD_SOCKET = "/run/pcscd/pcscd.comm"

try:
    from smartcard.Exceptions import SmartcardException
    from smartcard.pcsc.PCSCExceptions import BaseSCardException
    from smartcard.System import readers
except ImportError as error:
    print(f"SKIPPED: {sys.executable} cannot import pyscard (install python3-pyscard): {error}", file=sys.stderr)
    sys.exit(SKIP)

PCSC_ERRORS = (SmartcardException, BaseSCardException)


def wait_for_output(process, text, bound):
    """Reads the process's output until text appears; exits with what came if it does not."""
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


def poll_until(what, attempt, pcscd, pcscd_log):
    """Calls attempt until it returns something, pcscd ends or the bound passes."""
    until = time.monotonic() + STARTUP_BOUND
    while time.monotonic() < until and pcscd.poll() is None:
        try:
            result = attempt()
            if result:
                return result
        except PCSC_ERRORS:
            pass
        time.sleep(0.05)
    pcscd_log.seek(0)
    sys.exit(f"{what} did not happen (pcscd status {pcscd.poll()}); pcscd output:\n{pcscd_log.read()}")


def kit_reader():
    return next((reader for reader in readers() if str(reader).startswith(READER + " ")), None)


def connected(reader):
    connection = reader.createConnection()
    connection.connect()
    return connection


class Mismatch(Exception):
    """The card answered other than it should."""


def expect(connection, command, data, status):
    got_data, sw1, sw2 = connection.transmit(command)
    if (got_data, [sw1, sw2]) != (data, status):
        raise Mismatch(f"{bytes(command).hex(' ')}: got {bytes(got_data + [sw1, sw2]).hex(' ')}, "
                       f"wanted {bytes(data + status).hex(' ')}")


def exercise_card(connection):
    atr = connection.getATR()
    if atr != [0x3B, 0x00]:
        raise Mismatch(f"ATR {bytes(atr).hex(' ')}, wanted 3b 00")
    expect(connection, [0x00, 0xA4, 0x04, 0x00, 0x05, 0x4A, 0x54, 0x45, 0x53, 0x54], [], [0x90, 0x00])

    written = [0xDE, 0xAD, 0xBE, 0xEF]
    expect(connection, [0x00, 0xD6, 0x01, 0x00, len(written)] + written, [], [0x90, 0x00])
    expect(connection, [0x00, 0xB0, 0x01, 0x00, len(written)], written, [0x90, 0x00])

    # A case 4 SELECT: on T=0 its Le stays behind and the card announces its reply with 61 XX.
    _, sw1, waiting = connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00])
    if sw1 != 0x61 or waiting == 0:
        raise Mismatch(f"SELECT 3F00 gave {sw1:02x} {waiting:02x}, wanted 61 XX")
    got, sw1, sw2 = connection.transmit([0x00, 0xC0, 0x00, 0x00, waiting])
    if [sw1, sw2] != [0x90, 0x00] or len(got) != waiting or got[0] != 0x62:
        raise Mismatch(f"GET RESPONSE {waiting:02x}: got {bytes(got + [sw1, sw2]).hex(' ')}, "
                       f"wanted {waiting} bytes of file control parameters (62 ...) and 90 00")


def check_card(connection):
    """Returns what went wrong, or None. The connection is released here, while pcscd still runs."""
    try:
        exercise_card(connection)
    except Mismatch as mismatch:
        return str(mismatch)
    finally:
        connection.disconnect()
    return None


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def pcscd_environment():
    environment = dict(os.environ)
    preload = os.environ.get("KIT_PCSCD_PRELOAD")
    if preload:
        environment["LD_PRELOAD"] = preload
        # pcscd's own allocations that live until its exit are not the driver's to answer for.
        environment["ASAN_OPTIONS"] = "halt_on_error=1:detect_leaks=0"
    return environment


def main(cardemu_path, driver_path):
    if os.path.exists(PCSCD_SOCKET):
        sys.exit(f"{PCSCD_SOCKET} exists: another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
    # ctest ends a test that runs too long with SIGTERM: stop what was started all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    started = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile("w+") as pcscd_log:
        try:
            cardemu = subprocess.Popen([cardemu_path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            started.append(cardemu)
            wait_for_output(cardemu, "card ready on 127.0.0.1:2020", STARTUP_BOUND)

            with open(os.path.join(folder, "readers"), "w") as entry:
                entry.write(f'FRIENDLYNAME "{READER}"\nDEVICENAME   raw:127.0.0.1:2020\nLIBPATH      {driver_path}\n')
            pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", folder], stdout=pcscd_log,
                                     stderr=subprocess.STDOUT, env=pcscd_environment())
            started.append(pcscd)

            reader = poll_until("listing the kit's reader", kit_reader, pcscd, pcscd_log)
            failure = check_card(poll_until(f"connecting to the card in {reader}", lambda: connected(reader),
                                            pcscd, pcscd_log))
            if failure:
                sys.exit(failure)
        finally:
            for process in reversed(started):
                stop(process)
    print("pyscard reached the card: ATR, SELECT, UPDATE and READ BINARY, GET RESPONSE")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
