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
                          poll_until, stop)
from smartcard import scard  # noqa: E402 (after pyscard_test, which skips without pyscard)
from smartcard.CardConnection import CardConnection  # noqa: E402

READ = [0x00, 0xB0, 0x00, 0x00, 0x04]
NOT_TRANSACTED = 0x80100016
HELD_REPLY = "3000ms"  # far longer than the steps between arming it and removing the card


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
    wait_in_file(cardemu_log, "delay 3000ms, 0 left")  # the reply is being held now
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
                entry.write(f'FRIENDLYNAME "{READER}"\nDEVICENAME   raw:127.0.0.1:2020\nLIBPATH      {driver_path}\n')
            pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", config], stdout=pcscd_log,
                                     stderr=subprocess.STDOUT, env=pcscd_environment())
            started.append(pcscd)
            check_removal_and_faults(ctl_path, socket, cardemu_log, pcscd, pcscd_log)
            if pcscd.poll() is not None:
                sys.exit(f"pcscd ended ({pcscd.poll()})")
        finally:
            for process in reversed(started):
                stop(process)
    print("faults through pcscd: 6F 00 seen by cardscript and pyscard, removal in flight gave SCARD_E_NOT_TRANSACTED, "
          "pcscd saw the reader empty")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
