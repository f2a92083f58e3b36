"""Runs cardemu and a pcscd of its own with the kit's driver, for the card platform's tests.

Used inside tests/pcsc/in_private_pcsc, which gives it a private network and /run.
KIT_PCSCD_PRELOAD, when set, is preloaded into pcscd (a sanitized driver needs its runtimes).
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
STARTUP_BOUND = 30  # seconds for the emulator, pcscd, the readers and the card to show up
STOP_BOUND = 20
PCSCD_SOCKET = "/run/pcscd/pcscd.comm"

try:
    from smartcard import scard
except ImportError as error:
    print(f"SKIPPED: {sys.executable} cannot import pyscard (install python3-pyscard): {error}", file=sys.stderr)
    sys.exit(SKIP)


class Failed(Exception):
    """The card, the driver or pcscd answered other than they should."""


def wait_for_output(process, log_path, text, bound=STARTUP_BOUND):
    """Waits until the process's log holds text; fails with what came if it does not."""
    until = time.monotonic() + bound
    while True:
        with open(log_path, "rb") as log:
            seen = log.read()
        if text.encode() in seen:
            return
        if process.poll() is not None:
            raise Failed(f"exited ({process.returncode}) before {text!r}; output:\n{seen.decode(errors='replace')}")
        if time.monotonic() > until:
            raise Failed(f"no {text!r} in {bound} s; output so far:\n{seen.decode(errors='replace')}")
        time.sleep(0.02)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def check(hresult, what):
    if hresult != scard.SCARD_S_SUCCESS:
        raise Failed(f"{what}: {scard.SCardGetErrorMessage(hresult)} ({hresult & 0xFFFFFFFF:#010x})")


class Session:
    """cardemu processes and one pcscd with a reader entry per (name, device) pair."""

    def __init__(self, cardemu_path, driver_path):
        if os.path.exists(PCSCD_SOCKET):
            sys.exit(f"{PCSCD_SOCKET} exists: another pcscd runs here (run inside tests/pcsc/in_private_pcsc)")
        self.cardemu_path = cardemu_path
        self.driver_path = driver_path
        self.folder = tempfile.TemporaryDirectory()
        self.pcscd_log = tempfile.TemporaryFile("w+")
        self.emulators = []
        self.logs = []
        self.pcscd = None
        self.context = None
        # ctest ends a test that runs too long with SIGTERM: stop what was started all the same.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.context is not None:
            scard.SCardReleaseContext(self.context)
        if self.pcscd:
            stop(self.pcscd)
        for emulator in self.emulators:
            stop(emulator)
        self.pcscd_log.close()
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def start_cardemu(self, *arguments, ready="card ready on"):
        """A cardemu whose output goes to a log of its own (a pipe nobody reads would fill)."""
        log_path = self.path(f"cardemu-{len(self.logs)}.log")
        with open(log_path, "wb") as log:
            emulator = subprocess.Popen([self.cardemu_path, *arguments], stdout=log, stderr=subprocess.STDOUT)
        self.emulators.append(emulator)
        self.logs.append(log_path)
        wait_for_output(emulator, log_path, ready)
        return emulator

    def stop_cardemu(self, emulator):
        stop(emulator)
        self.emulators.remove(emulator)

    def start_pcscd(self, readers):
        """readers: (friendly name, DEVICENAME) pairs."""
        config = self.path("reader.conf.d")
        os.mkdir(config)
        with open(os.path.join(config, "readers"), "w") as entry:
            for name, device in readers:
                entry.write(f'FRIENDLYNAME "{name}"\nDEVICENAME   {device}\nLIBPATH      {self.driver_path}\n\n')
        environment = dict(os.environ)
        preload = os.environ.get("KIT_PCSCD_PRELOAD")
        if preload:
            environment["LD_PRELOAD"] = preload
            environment["ASAN_OPTIONS"] = "halt_on_error=1:detect_leaks=0"
        self.pcscd = subprocess.Popen(["pcscd", "--foreground", "--config", config], stdout=self.pcscd_log,
                                      stderr=subprocess.STDOUT, env=environment)
        until = time.monotonic() + STARTUP_BOUND
        while time.monotonic() < until and self.pcscd.poll() is None:
            hresult, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
            if hresult == scard.SCARD_S_SUCCESS:
                hresult, listed = scard.SCardListReaders(context, [])
                if hresult == scard.SCARD_S_SUCCESS and len(listed) >= len(readers):
                    self.context = context
                    return
                scard.SCardReleaseContext(context)
            time.sleep(0.05)
        raise Failed(f"pcscd did not list {len(readers)} readers")

    def emulator_output(self):
        texts = []
        for log_path in self.logs:
            with open(log_path, "rb") as log:
                texts.append(log.read().decode(errors="replace"))
        return "\n".join(texts)

    def pcscd_output(self):
        self.pcscd_log.seek(0)
        return self.pcscd_log.read()

    def reader(self, name):
        hresult, listed = scard.SCardListReaders(self.context, [])
        check(hresult, "listing the readers")
        for reader in listed:
            if reader.startswith(name + " "):
                return reader
        raise Failed(f"no reader {name!r} among {listed}")

    def wait_for_state(self, name, flag, bound=STARTUP_BOUND):
        """Waits until pcscd shows the reader's state with flag set (SCARD_STATE_EMPTY, ...)."""
        reader = self.reader(name)
        until = time.monotonic() + bound
        known = scard.SCARD_STATE_UNAWARE
        while time.monotonic() < until:
            hresult, states = scard.SCardGetStatusChange(self.context, 100, [(reader, known)])
            if hresult == scard.SCARD_S_SUCCESS:
                known = states[0][1] & ~scard.SCARD_STATE_CHANGED
                if known & flag:
                    return
        raise Failed(f"the reader {name!r} never showed state {flag:#x}")

    def connect(self, name, protocols, bound=STARTUP_BOUND):
        """A card handle and the protocol pcscd chose, waiting until the card is in."""
        reader = self.reader(name)
        until = time.monotonic() + bound
        while True:
            hresult, card, protocol = scard.SCardConnect(self.context, reader, scard.SCARD_SHARE_SHARED, protocols)
            if hresult == scard.SCARD_S_SUCCESS:
                return Card(card, protocol)
            if hresult not in (scard.SCARD_E_NO_SMARTCARD, scard.SCARD_W_REMOVED_CARD, scard.SCARD_E_READER_UNAVAILABLE,
                               scard.SCARD_W_UNPOWERED_CARD, scard.SCARD_E_NOT_READY) or time.monotonic() > until:
                return hresult
            time.sleep(0.05)


class Card:
    def __init__(self, handle, protocol):
        self.handle = handle
        self.protocol = protocol

    def transmit(self, command):
        hresult, reply = scard.SCardTransmit(self.handle, self.protocol, list(command))
        check(hresult, f"sending {bytes(command[:8]).hex(' ')}...")
        return bytes(reply)

    def expect(self, command, data, status):
        reply = self.transmit(command)
        if reply != bytes(data) + bytes(status):
            shown = bytes(command[:16]).hex(" ")
            raise Failed(f"{shown}: got {reply[:32].hex(' ')} ({len(reply)} bytes), "
                         f"wanted {(bytes(data) + bytes(status))[:32].hex(' ')} ({len(data) + len(status)} bytes)")

    def atr(self):
        hresult, _, _, _, atr = scard.SCardStatus(self.handle)
        check(hresult, "asking the card's status")
        return bytes(atr)

    def disconnect(self, disposition=scard.SCARD_LEAVE_CARD):
        scard.SCardDisconnect(self.handle, disposition)


def run(test):
    """Runs test(session) with cardemu and the driver from the command line; exit status as ctest wants it."""
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} CARDEMU LIBKIT_IFD")
    with Session(sys.argv[1], sys.argv[2]) as session:
        try:
            done = test(session)
        except Failed as failure:
            sys.exit(f"FAILED: {failure}\ncardemu output:\n{session.emulator_output()}\n"
                     f"pcscd output:\n{session.pcscd_output() if session.pcscd else ''}")
    print(done)
