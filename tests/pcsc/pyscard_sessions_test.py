"""Short pyscard sessions back to back, cold resets and a removal, through pcscd and the kit's driver.

On raw: and reader:, each round is what a short program does: connect, transmit, disconnect with
SCARD_UNPOWER_CARD, the next one at once; then cold resets (SCardReconnect with SCARD_UNPOWER_CARD)
each followed by a transmit. Every connect, reset and exchange must answer the first time.
Then, on raw:, the card goes (the emulator is killed) while one application transmits and another
holds its handle idle: as with a hardware reader, the transmitting one gets SCARD_E_NOT_TRANSACTED
until pcscd has seen the removal, then SCARD_W_REMOVED_CARD, never SCARD_E_NO_SMARTCARD; the idle
one gets SCARD_W_REMOVED_CARD.

Usage (inside tests/pcsc/in_private_pcsc, which gives it private ports and /run):
    python3 pyscard_sessions_test.py CARDEMU OSKARO LIBKIT_IFD
"""
import os
import subprocess
import sys
import tempfile
import time

from pyscard_test import (PCSCD_SOCKET, READER, STARTUP_BOUND, pcscd_environment, stop, wait_for_output)

SKIP = 77
ROUNDS = 50
try:
    from smartcard import scard
except ImportError as error:
    print(f"SKIPPED: {sys.executable} cannot import pyscard (install python3-pyscard): {error}", file=sys.stderr)
    sys.exit(SKIP)

READ_TWO = [0x00, 0xB0, 0x00, 0x00, 0x02]


class Failed(Exception):
    pass


def check(what, hresult):
    if hresult != scard.SCARD_S_SUCCESS:
        raise Failed(f"{what}: {scard.SCardGetErrorMessage(hresult)} (0x{hresult & 0xFFFFFFFF:08X})")


def kit_reader(context, pcscd):
    until = time.monotonic() + STARTUP_BOUND
    while time.monotonic() < until and pcscd.poll() is None:
        hresult, names = scard.SCardListReaders(context, [])
        if hresult == scard.SCARD_S_SUCCESS:
            found = [name for name in names if name.startswith(READER + " ")]
            if found:
                return found[0]
        time.sleep(0.05)
    raise Failed("the kit's reader was not listed")


def wait_present(context, reader):
    until = time.monotonic() + STARTUP_BOUND
    state = scard.SCARD_STATE_UNAWARE
    while time.monotonic() < until:
        hresult, states = scard.SCardGetStatusChange(context, 1000, [(reader, state)])
        if hresult == scard.SCARD_S_SUCCESS:
            state = states[0][1] & ~scard.SCARD_STATE_CHANGED
            if state & scard.SCARD_STATE_PRESENT:
                return
    raise Failed("no card in the kit's reader")


def transmit(card, where):
    hresult, reply = scard.SCardTransmit(card, scard.SCARD_PCI_T0, READ_TWO)
    check(f"{where}: transmit", hresult)
    if len(reply) != 4 or reply[-2:] != [0x90, 0x00]:
        raise Failed(f"{where}: reply {bytes(reply).hex(' ')}, wanted two bytes and 90 00")


def back_to_back_sessions(context, reader):
    for round_number in range(ROUNDS):
        where = f"session {round_number + 1}"
        hresult, card, _ = scard.SCardConnect(context, reader, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0)
        check(f"{where}: connect", hresult)
        try:
            transmit(card, where)
        finally:
            check(f"{where}: disconnect", scard.SCardDisconnect(card, scard.SCARD_UNPOWER_CARD))


def cold_resets(context, reader):
    hresult, card, _ = scard.SCardConnect(context, reader, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0)
    check("connect before the resets", hresult)
    try:
        for round_number in range(ROUNDS):
            where = f"cold reset {round_number + 1}"
            hresult, _ = scard.SCardReconnect(card, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0,
                                              scard.SCARD_UNPOWER_CARD)
            check(where, hresult)
            transmit(card, where)
    finally:
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)


def connect(context, reader, where):
    hresult, card, _ = scard.SCardConnect(context, reader, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0)
    check(where, hresult)
    return card


def name_of(hresult):
    return f"{scard.SCardGetErrorMessage(hresult)} (0x{hresult & 0xFFFFFFFF:08X})"


def card_removed(cardemu, context, reader):
    idle = connect(context, reader, "connect the idle application")
    busy = connect(context, reader, "connect the transmitting application")
    for _ in range(5):
        transmit(busy, "before the removal")
    cardemu.kill()
    results = []
    until = time.monotonic() + STARTUP_BOUND
    while time.monotonic() < until:
        hresult, _ = scard.SCardTransmit(busy, scard.SCARD_PCI_T0, READ_TWO)
        results.append(hresult)
        if hresult != scard.SCARD_E_NOT_TRANSACTED:
            break
    if results[-1] != scard.SCARD_W_REMOVED_CARD:
        raise Failed("transmitting while the card went: " + ", ".join(name_of(result) for result in results))
    hresult, _ = scard.SCardTransmit(idle, scard.SCARD_PCI_T0, READ_TWO)
    if hresult != scard.SCARD_W_REMOVED_CARD:
        raise Failed(f"the idle handle after the removal: {name_of(hresult)}")
    for card in (idle, busy):
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)


def run_link(device_name, driver_path, folder, log, cardemu=None):
    with open(os.path.join(folder, "readers"), "w") as entry:
        entry.write(f'FRIENDLYNAME "{READER}"\nDEVICENAME   {device_name}\nLIBPATH      {driver_path}\n')
    pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", folder], stdout=log, stderr=subprocess.STDOUT,
                             env=pcscd_environment())
    try:
        hresult, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        until = time.monotonic() + STARTUP_BOUND
        while hresult != scard.SCARD_S_SUCCESS and time.monotonic() < until:
            time.sleep(0.05)
            hresult, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        check("establishing a context", hresult)
        try:
            reader = kit_reader(context, pcscd)
            wait_present(context, reader)
            if cardemu is None:
                back_to_back_sessions(context, reader)
                cold_resets(context, reader)
            else:
                card_removed(cardemu, context, reader)
        finally:
            scard.SCardReleaseContext(context)
    finally:
        stop(pcscd)


def main(cardemu_path, oskaro_path, driver_path):
    if os.path.exists(PCSCD_SOCKET):
        sys.exit(f"{PCSCD_SOCKET} exists: another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
    started = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile("w+") as log:
        try:
            cardemu = subprocess.Popen([cardemu_path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            started.append(cardemu)
            wait_for_output(cardemu, "card ready on 127.0.0.1:2020", STARTUP_BOUND)
            oskaro = subprocess.Popen([oskaro_path], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
            started.append(oskaro)
            wait_for_output(oskaro, "Network Reader ready on port 8080", STARTUP_BOUND)
            for device_name in ("raw:127.0.0.1:2020", "reader:127.0.0.1:8080"):
                try:
                    run_link(device_name, driver_path, folder, log)
                    if device_name.startswith("reader:"):
                        wait_for_output(oskaro, "NET: DA 00 B0 00 00 02", STARTUP_BOUND)  # it went through oskaro
                except Failed as failure:
                    log.seek(0)
                    sys.exit(f"{device_name}: {failure}\npcscd output:\n{log.read()}")
            try:
                run_link("raw:127.0.0.1:2020", driver_path, folder, log, cardemu)
            except Failed as failure:
                log.seek(0)
                sys.exit(f"removal on raw: {failure}\npcscd output:\n{log.read()}")
        finally:
            for process in reversed(started):
                stop(process)
    print(f"{ROUNDS} back-to-back sessions and {ROUNDS} cold resets answered on raw: and reader:; "
          "a removal gave the transmitting and the idle application SCARD_W_REMOVED_CARD")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
