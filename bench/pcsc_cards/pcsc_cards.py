"""READ BINARY of 16 bytes through pcscd and the kit's driver: the file-system card against the
memory card, each on the raw link (raw:) and on the framed link (framed:), in the same run
with the same pcscd. Blocks of round trips take turns, so a noisy moment falls on all alike;
the median block of each is reported, and the file-system card's time over the memory
card's (target: at most x1.1).

Run through bench/pcsc_cards/run, which gives it private network and mount namespaces.
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "cardplatform"))
from pcsc_session import Session, check, scard  # noqa: E402

BLOCK = 200
BLOCKS = 25
TARGET = 1.1
SELECT_APPLICATION = [0x00, 0xA4, 0x04, 0x0C, 0x08, 0xF0, 0x4B, 0x49, 0x54, 0x46, 0x53, 0x30, 0x31]
READ = {"memory": [0x00, 0xB0, 0x00, 0x00, 0x10], "filesystem": [0x00, 0xB0, 0x81, 0x00, 0x10]}


def block_time(card, command):
    start = time.perf_counter()
    for _ in range(BLOCK):
        hresult, reply = scard.SCardTransmit(card.handle, card.protocol, command)
        if hresult != scard.SCARD_S_SUCCESS or reply[-2:] != [0x90, 0x00]:
            raise SystemExit(f"READ BINARY failed: {hresult:#x} {reply}")
    return (time.perf_counter() - start) / BLOCK * 1e6


def main():
    with Session(sys.argv[1], sys.argv[2]) as session:
        session.start_cardemu("--port", "2020", "--framed-port", "2120")
        session.start_cardemu("--card", "filesystem", "--port", "2021", "--framed-port", "2121")
        readers = [("memory raw", "raw:127.0.0.1:2020"), ("filesystem raw", "raw:127.0.0.1:2021"),
                   ("memory framed", "framed:127.0.0.1:2120"), ("filesystem framed", "framed:127.0.0.1:2121")]
        session.start_pcscd(readers)
        cards = {}
        for name, _ in readers:
            card = session.connect(name, scard.SCARD_PROTOCOL_T0)
            if isinstance(card, int):
                check(card, f"connecting to {name}")
            if name.startswith("filesystem"):
                card.expect(SELECT_APPLICATION, b"", b"\x90\x00")
            cards[name] = card
        times = {name: [] for name in cards}
        for _ in range(BLOCKS):
            for name, card in cards.items():
                times[name].append(block_time(card, READ[name.split()[0]]))
        medians = {name: statistics.median(values) for name, values in times.items()}
        print(f"READ BINARY 16 through pcscd and the driver, T=0, median of {BLOCKS} blocks of {BLOCK}")
        for name, value in medians.items():
            print(f"  {name:18s} {value:8.1f} us per round trip")
        for link in ("raw", "framed"):
            ratio = medians[f"filesystem {link}"] / medians[f"memory {link}"]
            verdict = "within target" if ratio <= TARGET else "NOT within target"
            print(f"  {link:6s} link: the file-system card x{ratio:.3f} of the memory card ({verdict}: at most x{TARGET})")
        for card in cards.values():
            card.disconnect()


if __name__ == "__main__":
    main()
