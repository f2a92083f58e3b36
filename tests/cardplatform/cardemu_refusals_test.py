"""cardemu refuses, at start, what it cannot play: a profile with a fault, an unknown card, a
state file that is not the card's. One line on standard error each, status 2, the file
untouched."""
import os
import subprocess
import sys
import tempfile

BOUND = 30


def refused(cardemu, arguments, wanted):
    done = subprocess.run([cardemu, "--port", "0", "--framed-port", "0", *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=BOUND)
    lines = done.stderr.splitlines()
    if done.returncode != 2 or len(lines) != 1 or wanted not in lines[0]:
        sys.exit(f"{arguments}: status {done.returncode}, standard error {done.stderr!r}; wanted one line with {wanted!r}")


def main(cardemu):
    with tempfile.TemporaryDirectory() as folder:
        profile = os.path.join(folder, "card.json")
        with open(profile, "w") as out:
            out.write('{"name": "mine", "atr": "3B 00",\n "mf": {"files": [{"type": "cyclic", "id": "0101", "record_size": 300}]}}\n')
        refused(cardemu, ["--card", profile], f"{profile}: mf.files[0].record_size: 300 is not from 1 to 255")
        refused(cardemu, ["--card", "nosuchcard"], "unknown card 'nosuchcard'")
        state = os.path.join(folder, "state.json")
        for text, why in (("not json", "not JSON text"),
                          ('{"card": "pkcs15", "format": 1, "state": {}}', 'the state of card "pkcs15", not "filesystem"'),
                          ('{"card": "filesystem", "format": 1, "state": {"files": {"3F00/9999": {}}}}',
                           "file 3F00/9999 is not in the profile")):
            with open(state, "w") as out:
                out.write(text)
            refused(cardemu, ["--card", "filesystem", "--state", state], why)
            with open(state) as kept:
                if kept.read() != text:
                    sys.exit(f"the refused state file was changed: {text!r}")
    print("cardemu refused a faulty profile, an unknown card and three unusable state files, each in one line")


if __name__ == "__main__":
    main(sys.argv[1])
