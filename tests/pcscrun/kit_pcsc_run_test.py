#!/usr/bin/env python3
"""kit-pcsc-run end to end: pyscard and opensc-tool through its private pcscd, as root and
as an unprivileged user, two runs at once, the exit status of a command that fails or dies,
and the teardown (no process left, temporary folder removed) also when kit-pcsc-run is
ended by a signal. Usage: kit_pcsc_run_test.py KIT_PCSC_RUN CARDEMU DRIVER CARDSCRIPT
Also cardscript --pcsc against the first reader, a second one named, and one missing."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

RUN, CARDEMU, DRIVER, CARDSCRIPT = sys.argv[1:5]
PYTHON = "/usr/bin/python3"
BOUND = 60

PYSCARD_PROBE = """
from smartcard.System import readers
names = [str(r) for r in readers()]
print(len(names))
card = readers()[-1].createConnection()
card.connect()
data, sw1, sw2 = card.transmit([0x00, 0xB0, 0x00, 0x00, 0x04])
print("%02X%02X" % (sw1, sw2))
"""

# Writes the socket's path and the pids of kit-pcsc-run's children (pcscd, the emulators,
# this command) to FILE, then does what the rest of its arguments say.
RECORD = 'echo "$PCSCLITE_CSOCK_NAME" > "$0"; cat /proc/$PPID/task/*/children >> "$0"; shift 0; exec "$@"'


def kit_pcsc_run(*command, cards=1, user=None, card=None, **kwargs):
    argv = [RUN, "--cards", str(cards), "--driver", DRIVER, "--cardemu", CARDEMU]
    argv += ["--card", card] if card else []
    argv += ["--", *command]
    if user:
        argv = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups", *argv]
    return subprocess.run(argv, capture_output=True, text=True, timeout=BOUND, **kwargs)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_gone(pids):
    give_up = time.monotonic() + 10
    while any(alive(pid) for pid in pids) and time.monotonic() < give_up:
        time.sleep(0.05)
    return [pid for pid in pids if alive(pid)]


class KitPcscRunTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kit-pcsc-run-test-")
        os.chmod(self.folder, 0o777)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def read_record(self, path):
        with open(path) as record:
            lines = record.read().split()
        return lines[0], [int(pid) for pid in lines[1:]]

    def assert_torn_down(self, record):
        socket_path, pids = self.read_record(record)
        self.assertFalse(os.path.exists(os.path.dirname(socket_path)), "temporary folder left")
        self.assertEqual(wait_gone(pids), [], "processes left")

    def test_pyscard_sees_every_card(self):
        users = [None] + (["nobody"] if os.geteuid() == 0 else [])
        for user in users:
            with self.subTest(user=user or "self"):
                result = kit_pcsc_run(PYTHON, "-c", PYSCARD_PROBE, cards=2, user=user)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(), ["2", "9000"])

    def test_opensc_tool_lists_the_reader(self):
        if not shutil.which("opensc-tool"):
            self.skipTest("opensc-tool not installed")
        result = kit_pcsc_run("opensc-tool", "--list-readers")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Smartcard Kit Emulator", result.stdout)

    def test_pkcs11_tool_finds_the_piv_token(self):
        module = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"
        if not shutil.which("pkcs11-tool") or not os.path.exists(module):
            self.skipTest("OpenSC's pkcs11-tool or module not installed")
        result = kit_pcsc_run("pkcs11-tool", "--module", module, "-L", card="piv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("PIV_II", result.stdout)

    def test_cardscript_through_pcsc(self):
        script = os.path.join(self.folder, "read.txt")
        with open(script, "w") as out:
            out.write("00 B0 00 00 04\n/= 00 00 00 00 90 00\n")
        cases = [("--pcsc", 0, "Checks: 1 passed, 0 failed"),
                 ("--pcsc=Smartcard Kit Emulator 2", 0, "Checks: 1 passed, 0 failed"),
                 ("--pcsc=No Such Reader", 3, "")]
        for option, expected, printed in cases:
            with self.subTest(option=option):
                result = kit_pcsc_run(CARDSCRIPT, option, "--wait", "1", script, cards=2)
                self.assertEqual(result.returncode, expected, result.stdout + result.stderr)
                self.assertIn(printed, result.stdout)

    def test_two_runs_at_once(self):
        argv = [RUN, "--driver", DRIVER, "--cardemu", CARDEMU, "--", PYTHON, "-c", PYSCARD_PROBE]
        runs = [subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
        for run in runs:
            out, err = run.communicate(timeout=BOUND)
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(out.split(), ["1", "9000"])

    def test_exit_status_and_teardown(self):
        cases = [("exit 7", 7), ("kill -KILL $$", 128 + signal.SIGKILL), ("kill -SEGV $$", 128 + signal.SIGSEGV)]
        for script, expected in cases:
            with self.subTest(script=script):
                record = os.path.join(self.folder, "record")
                result = kit_pcsc_run("sh", "-c", RECORD, record, "sh", "-c", script)
                self.assertEqual(result.returncode, expected, result.stderr)
                self.assert_torn_down(record)

    def test_signal_to_kit_pcsc_run_ends_the_command_and_the_stack(self):
        record = os.path.join(self.folder, "record")
        run = subprocess.Popen([RUN, "--driver", DRIVER, "--cardemu", CARDEMU, "--", "sh", "-c", RECORD, record,
                                "sleep", "600"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        give_up = time.monotonic() + BOUND
        while not (os.path.exists(record) and len(open(record).read().split()) >= 4):
            self.assertLess(time.monotonic(), give_up, "the command never started")
            time.sleep(0.05)
        run.send_signal(signal.SIGTERM)
        run.communicate(timeout=BOUND)
        self.assertEqual(run.returncode, 128 + signal.SIGTERM)
        self.assert_torn_down(record)

    def test_signal_during_start_up_ends_the_run_at_once(self):
        # A card emulator that never listens keeps kit-pcsc-run in its start-up wait.
        pids = os.path.join(self.folder, "pids")
        silent = os.path.join(self.folder, "silent-cardemu")
        with open(silent, "w") as out:
            out.write('#!/bin/sh\necho $$ >> "%s"\nexec sleep 600\n' % pids)
        os.chmod(silent, 0o755)
        run = subprocess.Popen([RUN, "--driver", DRIVER, "--cardemu", silent, "--", "true"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        give_up = time.monotonic() + BOUND
        while not os.path.exists(pids):
            self.assertLess(time.monotonic(), give_up, "the card emulator never started")
            time.sleep(0.05)
        run.send_signal(signal.SIGINT)
        # Well inside the 20 s kit-pcsc-run would otherwise wait for the emulator to listen.
        run.communicate(timeout=10)
        self.assertEqual(run.returncode, 128 + signal.SIGINT)
        with open(pids) as started:
            self.assertEqual(wait_gone([int(pid) for pid in started.read().split()]), [], "emulator left")

    def test_the_system_pcscd_keeps_its_files(self):
        pid_file = "/run/pcscd/pcscd.pid"
        before = open(pid_file).read() if os.path.exists(pid_file) else None
        result = kit_pcsc_run("true")
        self.assertEqual(result.returncode, 0, result.stderr)
        after = open(pid_file).read() if os.path.exists(pid_file) else None
        self.assertEqual(before, after)

    def test_usage_errors(self):
        for argv in [[], ["--cards", "0", "--", "true"], ["--cards", "x", "--", "true"], ["--bogus", "--", "true"]]:
            with self.subTest(argv=argv):
                self.assertEqual(subprocess.run([RUN, *argv], capture_output=True).returncode, 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
