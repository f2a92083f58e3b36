"""A card removed and inserted 100 times a second for 10 s while 4 pyscard applications transmit
through pcscd and the kit's driver: pcscd stays up, no application hangs, every exchange is
either answered rightly or refused with one of the errors a card pulled out gives, and cardemu
neither dies nor keeps descriptors or threads it took during the churn.

Usage (inside tests/pcsc/in_private_pcsc, which gives it private ports and /run):
    python3 pyscard_flapping_test.py CARDEMU LIBKIT_IFD
"""
import json
import os
import socket as sockets
import subprocess
import sys
import tempfile
import time

from pyscard_test import READER, STARTUP_BOUND, kit_reader, pcscd_environment, poll_until, stop, wait_for_output
from smartcard import scard  # noqa: E402 (after pyscard_test, which skips without pyscard)

APPLICATIONS = 4
CHURN_SECONDS = 10
CYCLES_PER_SECOND = 100
CLIENT_BOUND = CHURN_SECONDS + 60  # an application that has not ended by then hangs
READ = [0x00, 0xB0, 0x00, 0x00, 0x04]
# What a transmit or connect may meet while the card comes and goes (docs/pcsc.md).
REFUSALS = {
    0x80100016: "SCARD_E_NOT_TRANSACTED",
    0x80100069: "SCARD_W_REMOVED_CARD",
    0x8010000C: "SCARD_E_NO_SMARTCARD",
    0x80100066: "SCARD_W_UNRESPONSIVE_CARD",
    0x80100067: "SCARD_W_UNPOWERED_CARD",  # a connect whose power-up found the card gone
    0x80100068: "SCARD_W_RESET_CARD",
    # pcscd's own answer to a connect when its poll sees the card go between the connect's
    # look at the card and its choice of protocol (the card's ATR is gone by then).
    0x8010000F: "SCARD_E_PROTO_MISMATCH",
}


def application(reader, seconds):
    """Connects and transmits until the time is up; prints its counts as JSON."""
    counts = {"answered": 0}
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    if result != scard.SCARD_S_SUCCESS:
        sys.exit(f"no context: {result:#x}")

    def refused(result, what):
        name = REFUSALS.get(result & 0xFFFFFFFF)
        if name is None:
            sys.exit(f"{what} gave {result & 0xFFFFFFFF:#x}, not an error of a card pulled out")
        counts[name] = counts.get(name, 0) + 1

    until = time.monotonic() + seconds
    while time.monotonic() < until:
        result, card, protocol = scard.SCardConnect(context, reader, scard.SCARD_SHARE_SHARED,
                                                    scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
        if result != scard.SCARD_S_SUCCESS:
            refused(result, "SCardConnect")
            time.sleep(0.005)  # pacing only: the next attempt, not a wait for anything
            continue
        pci = scard.SCARD_PCI_T1 if protocol == scard.SCARD_PROTOCOL_T1 else scard.SCARD_PCI_T0
        while time.monotonic() < until:
            result, reply = scard.SCardTransmit(card, pci, READ)
            if result != scard.SCARD_S_SUCCESS:
                refused(result, "SCardTransmit")
                break
            if reply != [0, 0, 0, 0, 0x90, 0x00]:
                sys.exit(f"READ BINARY answered {bytes(reply).hex(' ')}, wanted 00 00 00 00 90 00")
            counts["answered"] += 1
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    scard.SCardReleaseContext(context)
    print(json.dumps(counts))


def resources(pid):
    return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


def churn(control_path):
    """Removes and inserts the card CYCLES_PER_SECOND times a second; the number of cycles."""
    cycles = 0
    with sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM) as control:
        control.settimeout(STARTUP_BOUND)
        control.connect(control_path)
        answers = control.makefile("r")
        start = time.monotonic()
        while time.monotonic() - start < CHURN_SECONDS:
            for command in (b"remove\n", b"insert\n"):
                control.sendall(command)
                answer = answers.readline()
                if not answer.startswith("ok"):
                    sys.exit(f"{command.decode().strip()}: {answer!r}")
            cycles += 1
            next_cycle = start + cycles / CYCLES_PER_SECOND
            time.sleep(max(0.0, next_cycle - time.monotonic()))  # the rate, not a wait for an event
    return cycles


def main(cardemu_path, driver_path):
    if os.path.exists("/run/pcscd/pcscd.comm"):
        sys.exit("another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
    started = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile("w+") as pcscd_log:
        try:
            control_path = os.path.join(folder, "control")
            cardemu = subprocess.Popen([cardemu_path, "--control", control_path], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
            started.append(cardemu)
            wait_for_output(cardemu, "card ready on 127.0.0.1:2020", STARTUP_BOUND)
            with open(os.path.join(folder, "readers"), "w") as entry:
                entry.write(f'FRIENDLYNAME "{READER}"\nDEVICENAME   raw:127.0.0.1:2020\nLIBPATH      {driver_path}\n')
            pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", folder], stdout=pcscd_log,
                                     stderr=subprocess.STDOUT, env=pcscd_environment())
            started.append(pcscd)
            reader = str(poll_until("listing the kit's reader", kit_reader, pcscd, pcscd_log))
            before = resources(cardemu.pid)

            applications = [subprocess.Popen([sys.executable, __file__, "--application", reader,
                                              str(CHURN_SECONDS + 1)], stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT, text=True) for _ in range(APPLICATIONS)]
            started.extend(applications)
            cycles = churn(control_path)
            totals = {}
            for number, app in enumerate(applications, start=1):
                try:
                    output, _ = app.communicate(timeout=CLIENT_BOUND)
                except subprocess.TimeoutExpired:
                    sys.exit(f"application {number} hangs: no end within {CLIENT_BOUND} s")
                if app.returncode != 0:
                    sys.exit(f"application {number}: status {app.returncode}: {output}")
                for name, count in json.loads(output.strip().splitlines()[-1]).items():
                    totals[name] = totals.get(name, 0) + count
            if pcscd.poll() is not None or cardemu.poll() is not None:
                sys.exit(f"after the churn: pcscd status {pcscd.poll()}, cardemu status {cardemu.poll()}")

            # Every link of the churn is gone once pcscd holds only its own again.
            def settled():
                fds, threads = resources(cardemu.pid)
                return fds <= before[0] + 2 and threads <= before[1] + 2
            poll_until(f"cardemu back to its descriptors and threads {before} (now {resources(cardemu.pid)})",
                       settled, pcscd, pcscd_log)
            result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
            poll_until("a READ BINARY after the churn", lambda: transmitted(context, reader), pcscd, pcscd_log)
            scard.SCardReleaseContext(context)
        finally:
            for process in reversed(started):
                stop(process)
    print(f"{cycles} removals and insertions in {CHURN_SECONDS} s beside {APPLICATIONS} applications: {totals}; "
          "pcscd and cardemu alive, nothing left behind")


def transmitted(context, reader):
    result, card, protocol = scard.SCardConnect(context, reader, scard.SCARD_SHARE_SHARED,
                                                scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
    if result != scard.SCARD_S_SUCCESS:
        return False
    result, reply = scard.SCardTransmit(card, scard.SCARD_PCI_T0, READ)
    scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
    return result == scard.SCARD_S_SUCCESS and reply == [0, 0, 0, 0, 0x90, 0x00]


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--application":
        application(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) == 3:
        main(*sys.argv[1:])
    else:
        sys.exit(__doc__)
