"""Faults injected with cardemu --control, seen through pcscd and the kit's driver by pyscard,
and by cardscript on the raw link.

Usage (inside tests/pcsc/in_private_pcsc, which gives it a private 2020 and /run):
    python3 pyscard_faults_test.py CARDEMU CARDEMU_CTL CARDSCRIPT LIBKIT_IFD
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

from pyscard_test import (PCSC_ERRORS, READER, SKIP, STARTUP_BOUND, connected, kit_reader, pcscd_environment,
                          poll_until, readers, stop)
from smartcard import scard  # noqa: E402 (after pyscard_test, which skips without pyscard)
from smartcard.CardConnection import CardConnection  # noqa: E402

READ = [0x00, 0xB0, 0x00, 0x00, 0x04]
NOT_TRANSACTED = 0x80100016
# Far longer than the steps between arming it and removing the card. Should a loaded machine
# take longer than the raw reader's 3 s timeout to remove it, that timeout ends the transmit
# with the same error instead of the held reply arriving and passing for a working card.
HELD_REPLY = "10000ms"
FRAMED_READER = "Kit Framed Reader"
# The driver's reply timeouts (pcsc/card_link.h): raw link, framed link; cardscript's own.
RAW_REPLY_TIMEOUT = 3
FRAMED_REPLY_TIMEOUT = 30
CARDSCRIPT_TIMEOUT = 30
LATE = 10  # how much later than its timeout a client may give up on a busy machine


def wait_in_file(path, text, bound=STARTUP_BOUND):
    until = time.monotonic() + bound
    while time.monotonic() < until:
        with open(path, errors="replace") as log:
            if text in log.read():
                return
        time.sleep(0.02)
    with open(path, errors="replace") as log:
        sys.exit(f"no {text!r} in {bound} s; cardemu's output:\n{log.read()}")


def control(ctl_path, socket, *words):
    done = subprocess.run([ctl_path, socket, *words], capture_output=True, text=True, timeout=STARTUP_BOUND)
    if done.returncode != 0:
        sys.exit(f"cardemu-ctl {' '.join(words)}: {done.returncode}: {done.stdout}{done.stderr}")
    return done.stdout


def check_cardscript_sees_injected_error(cardscript_path, ctl_path, socket, folder):
    script = os.path.join(folder, "read.txt")
    with open(script, "w") as text:
        text.write("00 B0 00 00 04\n/= 00 00 00 00 90 00\n")
    control(ctl_path, socket, "answer", "1", "6F00")
    failed = subprocess.run([cardscript_path, "--emulator", "127.0.0.1:2020", script], capture_output=True, text=True,
                            timeout=STARTUP_BOUND)
    if failed.returncode != 1 or "6F 00" not in failed.stdout + failed.stderr:
        sys.exit(f"cardscript with 6F 00 injected: status {failed.returncode}, wanted 1 and 6F 00 shown:\n"
                 f"{failed.stdout}{failed.stderr}")
    passed = subprocess.run([cardscript_path, "--emulator", "127.0.0.1:2020", script], capture_output=True, text=True,
                            timeout=STARTUP_BOUND)
    if passed.returncode != 0:
        sys.exit(f"cardscript after the one-shot fault: status {passed.returncode}:\n{passed.stdout}{passed.stderr}")


def transmit_outcome(connection, outcome):
    """Transmits through pyscard's PC/SC layer itself, which keeps the call's result code."""
    card = getattr(connection, "component", connection)
    protocol = scard.SCARD_PCI_T1 if card.getProtocol() == CardConnection.T1_protocol else scard.SCARD_PCI_T0
    result, reply = scard.SCardTransmit(card.hcard, protocol, READ)
    outcome["hresult"] = result & 0xFFFFFFFF
    outcome["reply"] = reply


def absent(reader):
    """Whether pcscd itself shows the reader empty (not only this application's handle gone)."""
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if result != scard.SCARD_S_SUCCESS:
        return False
    try:
        result, states = scard.SCardGetStatusChange(context, 0, [(str(reader), scard.SCARD_STATE_UNAWARE)])
        return result == scard.SCARD_S_SUCCESS and bool(states[0][1] & scard.SCARD_STATE_EMPTY)
    finally:
        scard.SCardReleaseContext(context)


def read_ok(connection, what):
    data, sw1, sw2 = connection.transmit(READ)
    if (data, sw1, sw2) != ([0, 0, 0, 0], 0x90, 0x00):
        sys.exit(f"READ BINARY {what}: {data} {sw1:02x} {sw2:02x}")


def check_removal_and_faults(ctl_path, socket, cardemu_log, pcscd, pcscd_log):
    reader = poll_until("listing the kit's reader", kit_reader, pcscd, pcscd_log)
    connection = poll_until(f"connecting to the card in {reader}", lambda: connected(reader), pcscd, pcscd_log)
    read_ok(connection, "before any fault")
    control(ctl_path, socket, "answer", "1", "6F", "00")
    _, sw1, sw2 = connection.transmit(READ)
    if (sw1, sw2) != (0x6F, 0x00):
        sys.exit(f"the injected status word came through pcscd as {sw1:02x} {sw2:02x}, wanted 6f 00")

    # Removed while a reply is held: the command in flight is not transacted, and pcscd sees
    # the reader empty.
    control(ctl_path, socket, "delay", HELD_REPLY, "times", "1")
    outcome = {}
    transmitting = threading.Thread(target=transmit_outcome, args=(connection, outcome))
    transmitting.start()
    wait_in_file(cardemu_log, f"delay {HELD_REPLY}, 0 left")  # the reply is being held now
    control(ctl_path, socket, "remove")
    transmitting.join(STARTUP_BOUND)
    if transmitting.is_alive():
        sys.exit("the transmit in flight did not end when the card was removed")
    if outcome.get("hresult") != NOT_TRANSACTED:
        sys.exit(f"a transmit in flight at removal gave {outcome}, wanted SCARD_E_NOT_TRANSACTED ({NOT_TRANSACTED:#x})")
    poll_until("pcscd showing the reader empty", lambda: absent(reader), pcscd, pcscd_log)
    try:
        connection.disconnect()
    except PCSC_ERRORS:
        pass


def reader_named(name):
    return next((reader for reader in readers() if str(reader).startswith(name + " ")), None)


def timed_transmit(connection, outcome):
    start = time.monotonic()
    transmit_outcome(connection, outcome)
    outcome["seconds"] = time.monotonic() - start


def working_card(reader, pcscd, pcscd_log, what):
    """The next card in reader answers READ BINARY; returns its connection."""
    def attempt():
        connection = connected(reader)
        read_ok(connection, what)
        return connection
    return poll_until(what, attempt, pcscd, pcscd_log)


def check_insert_after_removal(ctl_path, socket, cardemu_log, pcscd, pcscd_log):
    """The card removed with a reply in flight and put back at once: pcscd takes the new card."""
    reader = kit_reader()
    control(ctl_path, socket, "insert")
    connection = working_card(reader, pcscd, pcscd_log, "the card inserted again after the removal")
    control(ctl_path, socket, "delay", HELD_REPLY, "times", "1")
    outcome = {}
    transmitting = threading.Thread(target=transmit_outcome, args=(connection, outcome))
    transmitting.start()
    wait_in_file(cardemu_log, f"delay {HELD_REPLY}, 0 left")
    control(ctl_path, socket, "remove")
    transmitting.join(STARTUP_BOUND)
    if outcome.get("hresult") != NOT_TRANSACTED:
        sys.exit(f"the second removal in flight gave {outcome}, wanted SCARD_E_NOT_TRANSACTED")
    try:
        connection.disconnect()  # pcscd asks the driver for presence as it powers the card down
    except PCSC_ERRORS:
        pass
    control(ctl_path, socket, "insert")  # before pcscd's own poll has seen the card go
    working_card(reader, pcscd, pcscd_log, "a card inserted at once after a removal").disconnect()


def check_delay_beyond_reply_timeout(ctl_path, socket, pcscd, pcscd_log):
    """A reply later than the driver waits: not transacted, the link rebuilt, the next card served."""
    reader = kit_reader()
    connection = working_card(reader, pcscd, pcscd_log, "the card before the long delay")
    control(ctl_path, socket, "delay", f"{RAW_REPLY_TIMEOUT + 2}s", "times", "1")
    outcome = {}
    timed_transmit(connection, outcome)
    if outcome.get("hresult") != NOT_TRANSACTED or not RAW_REPLY_TIMEOUT <= outcome["seconds"] < RAW_REPLY_TIMEOUT + LATE:
        sys.exit(f"a reply {RAW_REPLY_TIMEOUT + 2} s late gave {outcome}, wanted SCARD_E_NOT_TRANSACTED after "
                 f"{RAW_REPLY_TIMEOUT} s")
    try:
        connection.disconnect()
    except PCSC_ERRORS:
        pass
    working_card(reader, pcscd, pcscd_log, "the card after the reply timeout").disconnect()


def check_stalled_reply(ctl_path, cardscript_path, socket, folder, pcscd, pcscd_log):
    """One stalled reply for each client at once; each gives up after its own timeout."""
    raw = working_card(kit_reader(), pcscd, pcscd_log, "the raw reader's card before the stall")
    framed_reader = poll_until("listing the framed reader", lambda: reader_named(FRAMED_READER), pcscd, pcscd_log)
    framed = working_card(framed_reader, pcscd, pcscd_log, "the framed reader's card before the stall")
    script = os.path.join(folder, "read.txt")
    control(ctl_path, socket, "stall", "times", "3")
    outcomes = {"raw": {}, "framed": {}}
    threads = [threading.Thread(target=timed_transmit, args=(raw, outcomes["raw"])),
               threading.Thread(target=timed_transmit, args=(framed, outcomes["framed"]))]
    for thread in threads:
        thread.start()
    start = time.monotonic()
    stalled = subprocess.run([cardscript_path, "--emulator", "127.0.0.1:2020", script], capture_output=True,
                             text=True, timeout=CARDSCRIPT_TIMEOUT + LATE + STARTUP_BOUND)
    cardscript_seconds = time.monotonic() - start
    for thread in threads:
        thread.join(FRAMED_REPLY_TIMEOUT + LATE + STARTUP_BOUND)
    for name, bound in (("raw", RAW_REPLY_TIMEOUT), ("framed", FRAMED_REPLY_TIMEOUT)):
        outcome = outcomes[name]
        if outcome.get("hresult") != NOT_TRANSACTED or not bound <= outcome["seconds"] < bound + LATE:
            sys.exit(f"a stalled reply on the {name} reader gave {outcome}, wanted SCARD_E_NOT_TRANSACTED after "
                     f"{bound} s")
    if stalled.returncode != 1 or not CARDSCRIPT_TIMEOUT <= cardscript_seconds < CARDSCRIPT_TIMEOUT + LATE:
        sys.exit(f"cardscript with its reply stalled: status {stalled.returncode} after {cardscript_seconds:.1f} s, "
                 f"wanted 1 after {CARDSCRIPT_TIMEOUT} s:\n{stalled.stdout}{stalled.stderr}")
    for connection in (raw, framed):
        try:
            connection.disconnect()
        except PCSC_ERRORS:
            pass
    # The stalled exchanges end with the card; the card put back serves both readers.
    control(ctl_path, socket, "remove")
    control(ctl_path, socket, "insert")
    for reader in (kit_reader(), framed_reader):
        working_card(reader, pcscd, pcscd_log, f"{reader} after the stall").disconnect()


def main(cardemu_path, ctl_path, cardscript_path, driver_path):
    if os.path.exists("/run/pcscd/pcscd.comm"):
        sys.exit("another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
    started = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile("w+") as pcscd_log:
        socket = os.path.join(folder, "control")
        cardemu_log = os.path.join(folder, "cardemu.log")
        try:
            with open(cardemu_log, "w") as output:
                started.append(subprocess.Popen([cardemu_path, "--log", "--control", socket], stdout=output,
                                                stderr=subprocess.STDOUT))
            wait_in_file(cardemu_log, "card ready on 127.0.0.1:2020")
            check_cardscript_sees_injected_error(cardscript_path, ctl_path, socket, folder)

            config = os.path.join(folder, "reader.conf.d")  # pcscd reads every file in it
            os.mkdir(config)
            with open(os.path.join(config, "readers"), "w") as entry:
                entry.write(f'FRIENDLYNAME "{READER}"\nDEVICENAME   raw:127.0.0.1:2020\nLIBPATH      {driver_path}\n\n'
                            f'FRIENDLYNAME "{FRAMED_READER}"\nDEVICENAME   framed:127.0.0.1:2120\n'
                            f'LIBPATH      {driver_path}\n')
            pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", config], stdout=pcscd_log,
                                     stderr=subprocess.STDOUT, env=pcscd_environment())
            started.append(pcscd)
            check_removal_and_faults(ctl_path, socket, cardemu_log, pcscd, pcscd_log)
            check_insert_after_removal(ctl_path, socket, cardemu_log, pcscd, pcscd_log)
            check_delay_beyond_reply_timeout(ctl_path, socket, pcscd, pcscd_log)
            check_stalled_reply(ctl_path, cardscript_path, socket, folder, pcscd, pcscd_log)
            if pcscd.poll() is not None:
                sys.exit(f"pcscd ended ({pcscd.poll()})")
        finally:
            for process in reversed(started):
                stop(process)
    print("faults through pcscd: 6F 00 seen by cardscript and pyscard, removal in flight gave SCARD_E_NOT_TRANSACTED, "
          "pcscd saw the reader empty and took the card put back at once; a late reply and stalled ones ended after "
          "each client's timeout, and pcscd went on serving")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
