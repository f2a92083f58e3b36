#!/usr/bin/python3
"""A pinentry for the tests: answers gpg-agent's Assuan questions with the PINs the test
wrote to $GNUPGHOME/pins.json ("user", "admin", "new"), chosen by what the prompt asks for,
and logs each request to $GNUPGHOME/pinentry.log."""
import json
import os
import sys
import urllib.parse

home = os.environ.get("GNUPGHOME", ".")


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    answer("OK test pinentry ready")
    asked = {"SETDESC": "", "SETPROMPT": ""}
    for line in sys.stdin:
        command, _, argument = line.rstrip("\n").partition(" ")
        if command in asked:
            asked[command] = urllib.parse.unquote(argument)
        if command == "GETPIN":
            with open(os.path.join(home, "pins.json")) as file:
                pins = json.load(file)
            text = asked["SETDESC"] + " " + asked["SETPROMPT"]
            if "New" in text or "new" in text:
                kind = "new"
            elif "Admin" in text:
                kind = "admin"
            else:
                kind = "user"
            with open(os.path.join(home, "pinentry.log"), "a") as log:
                log.write(f"{kind}: {text!r}\n")
            answer("D " + pins[kind])
        if command == "BYE":
            answer("OK")
            return
        answer("OK")


main()
