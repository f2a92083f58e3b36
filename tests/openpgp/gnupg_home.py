"""A private GNUPGHOME whose scdaemon reaches the card through pcsc-lite and the kit's reader,
and the test pinentry; gpg runs with bounds, and its non-interactive card editing answers
each prompt from a table."""
import json
import os
import subprocess
import sys

from pcsc_session import Failed

GPG_BOUND = 120  # seconds for one gpg run (an RSA-4096 key is made on the card in a few)
PCSC_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpcsclite.so.1"
HERE = os.path.dirname(os.path.abspath(__file__))


def pcsc_library():
    for candidate in (PCSC_LIBRARY, "/usr/lib/libpcsclite.so.1"):
        if os.path.exists(candidate):
            return candidate
    print("SKIPPED: no libpcsclite.so.1 for scdaemon's pcsc-driver", file=sys.stderr)
    sys.exit(77)


class GnupgHome:
    def __init__(self, folder, reader):
        self.path = os.path.join(folder, "gnupg")
        os.mkdir(self.path, 0o700)
        with open(os.path.join(self.path, "scdaemon.conf"), "w") as conf:
            conf.write(f"disable-ccid\npcsc-driver {pcsc_library()}\nreader-port {reader}\n")
        with open(os.path.join(self.path, "gpg-agent.conf"), "w") as conf:
            conf.write(f"pinentry-program {os.path.join(HERE, 'test_pinentry.py')}\n")
        self.environment = dict(os.environ, GNUPGHOME=self.path)
        self.environment.pop("GPG_AGENT_INFO", None)
        self.set_pins(user="123456", admin="12345678", new="123456")

    def set_pins(self, **pins):
        with open(os.path.join(self.path, "pins.json"), "w") as file:
            json.dump(pins, file)

    def gpg(self, *arguments, input_bytes=None, check=True):
        """gpg's exit status, output and error text."""
        try:
            done = subprocess.run(["gpg", "--no-tty", *arguments], input=input_bytes, capture_output=True,
                                  env=self.environment, timeout=GPG_BOUND)
        except subprocess.TimeoutExpired:
            raise Failed(f"gpg {' '.join(arguments)} took over {GPG_BOUND} s")
        if check and done.returncode != 0:
            raise Failed(f"gpg {' '.join(arguments)} exited {done.returncode}:\n{done.stderr.decode(errors='replace')}")
        return done.returncode, done.stdout, done.stderr.decode(errors="replace")

    def card_status(self):
        return self.gpg("--card-status")[1].decode(errors="replace")

    def card_edit(self, commands, answers):
        """Runs `gpg --card-edit`: commands answer its cardedit.prompt in turn (then quit);
        answers maps any other prompt's keyword to its answer. Returns the status lines."""
        return self.edit(["--card-edit"], "cardedit.prompt", commands, answers)

    def edit_key(self, key, commands, answers):
        """Runs `gpg --edit-key KEY` the same way (its commands should end with save)."""
        return self.edit(["--edit-key", key], "keyedit.prompt", commands, answers)

    def edit(self, arguments, prompt, commands, answers):
        process = subprocess.Popen(["gpg", "--no-tty", "--command-fd", "0", "--status-fd", "1", *arguments],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.environment, text=True)
        pending = list(commands) + ["quit"]
        seen = []
        try:
            for line in process.stdout:
                seen.append(line.rstrip("\n"))
                parts = line.split()
                if len(parts) < 3 or parts[0] != "[GNUPG:]" or not parts[1].startswith("GET_"):
                    continue
                keyword = parts[2]
                if keyword == prompt:
                    reply = pending.pop(0) if pending else "quit"
                elif keyword in answers:
                    reply = answers[keyword]
                else:
                    raise Failed(f"gpg {arguments[0]} asked {keyword!r}, which the test does not answer:\n" +
                                 "\n".join(seen))
                process.stdin.write(reply + "\n")
                process.stdin.flush()
            process.wait(GPG_BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failed(f"gpg {arguments[0]} took too long:\n" + "\n".join(seen))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        error = process.stderr.read()
        return seen, error

    def agent(self, command):
        """One gpg-agent command through gpg-connect-agent; its answer."""
        done = subprocess.run(["gpg-connect-agent", command, "/bye"], capture_output=True, text=True,
                              env=self.environment, timeout=GPG_BOUND)
        return done.stdout

    def stop_daemons(self):
        subprocess.run(["gpgconf", "--kill", "all"], env=self.environment, capture_output=True, timeout=GPG_BOUND)
