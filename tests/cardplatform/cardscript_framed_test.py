"""cardscript --framed runs a script over cardemu's framed link: an extended UPDATE BINARY
of 4,096 bytes written over continued lines, and an extended READ BINARY checked whole."""
import re
import subprocess
import sys
import tempfile
import time
import os

BOUND = 30


def main(cardemu, cardscript):
    with tempfile.TemporaryDirectory() as folder:
        log_path = os.path.join(folder, "cardemu.log")
        with open(log_path, "wb") as log:
            emulator = subprocess.Popen([cardemu, "--port", "0", "--framed-port", "0"], stdout=log,
                                        stderr=subprocess.STDOUT)
        try:
            port = None
            until = time.monotonic() + BOUND
            while port is None and time.monotonic() < until and emulator.poll() is None:
                found = re.search(rb"framed link on 127\.0\.0\.1:(\d+)", open(log_path, "rb").read())
                port = found and found.group(1).decode()
                time.sleep(0.02)
            if port is None:
                sys.exit("cardemu did not say where its framed link is:\n" + open(log_path).read())
            data = bytes((i * 3) & 0xFF for i in range(4096))
            pairs = [data[i:i + 64].hex(" ").upper() for i in range(0, len(data), 64)]
            script = os.path.join(folder, "extended.txt")
            with open(script, "w") as out:
                out.write("// 4,096 bytes at offset 0100, one extended APDU over 64 continued lines\n")
                out.write("00 D6 01 00 00 10 00 \\\n" + " \\\n".join(pairs) + "\n")
                out.write("/= 90 00\n")
                out.write("00 B0 01 00 00 10 00\n")
                out.write("/= " + " ".join(pairs) + " 90 00\n")
                out.write("00 B0 01 00 00 00 04\n")
                out.write("/= " + data[:4].hex(" ").upper() + " 90 00\n")
            done = subprocess.run([cardscript, "--framed", f"127.0.0.1:{port}", script], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=BOUND)
            if done.returncode != 0 or "3 passed" not in done.stdout:
                sys.exit(f"cardscript --framed gave status {done.returncode}:\n{done.stdout[-3000:]}")
        finally:
            emulator.terminate()
            emulator.wait(BOUND)
    print("cardscript --framed: 4,096 bytes written and read back in one extended APDU each")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
