"""The file-system card through pcscd and the driver's framed: device: opensc-explorer's file
commands, pyscard's logical channels with different current files, and a PIN blocked after
its tries that stays blocked when cardemu restarts on the same state file."""
import os
import stat
import subprocess

from pcsc_session import Failed, check, run, scard

READER = "Kit Files"
APPLICATION = bytes.fromhex("F0 4B 49 54 46 53 30 31")
SELECT_APPLICATION = bytes([0x00, 0xA4, 0x04, 0x0C, len(APPLICATION)]) + APPLICATION
EXPLORER_BOUND = 60


def explorer(reader, commands):
    """opensc-explorer's output for the commands, one a line."""
    done = subprocess.run(["opensc-explorer", "--reader", reader], input="\n".join(commands) + "\n", text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=EXPLORER_BOUND)
    return done.stdout


def expect_in(output, *texts):
    for text in texts:
        if text not in output:
            raise Failed(f"no {text!r} in opensc-explorer's output:\n{output}")


def opensc_explorer_reads_and_writes_files(reader):
    output = explorer(reader, ["cd aid:F04B495446533031", "info 0101", "cat 0101", "cat 0103", "verify CHV1 31:32:33:34",
                       "cat 0103", 'update_binary 0101 0 "Jelly"', "cat 0101", "cd ..", "asn1 2F00 1", "cd 5000",
                       "cat 0102"])
    expect_in(output, "Working Elementary File  ID 0101", "File size:               64 bytes",
              "EF structure:            Transparent",
              "Hello from the k", "Code correct.", "a secret behind", "Total of 5 bytes written to 0101",
              "Jelly from the k", "4F Application 15 (8 bytes): F0 4B 49 54 46 53 30 31",
              "Record 3:", "third record")
    before = output.index("cat 0103")
    if "a secret behind" in output[before:output.index("verify CHV1")]:
        raise Failed(f"0103 was read before VERIFY:\n{output}")


def channels_keep_their_own_files(card):
    reply = card.transmit(bytes.fromhex("00 70 00 00 01"))
    if len(reply) != 3 or reply[1:] != b"\x90\x00":
        raise Failed(f"MANAGE CHANNEL open gave {reply.hex(' ')}")
    channel = reply[0]
    card.expect(SELECT_APPLICATION, b"", b"\x90\x00")
    card.expect(bytes([0x00, 0xA4, 0x00, 0x0C, 0x02, 0x01, 0x01]), b"", b"\x90\x00")
    card.expect(bytes([channel, 0xA4, 0x08, 0x0C, 0x04, 0x50, 0x00, 0x01, 0x02]), b"", b"\x90\x00")
    card.expect(bytes.fromhex("00 B0 00 00 05"), b"Hello", b"\x90\x00")               # 0101 on the basic channel
    card.expect(bytes([channel, 0xB2, 0x01, 0x04, 0x00]), b"first record" + bytes(4), b"\x90\x00")  # 0102 on the other
    card.expect(bytes([0x00, 0xB2, 0x01, 0x04, 0x00]), b"", b"\x69\x81")             # 0101 holds no records
    card.expect(bytes([0x00, 0x70, 0x80, channel]), b"", b"\x90\x00")


def block_pin(card):
    for left in (2, 1, 0):
        card.expect(bytes.fromhex("00 20 00 01 04 30 30 30 30"), b"", bytes([0x63, 0xC0 | left]))
    card.expect(bytes.fromhex("00 20 00 01 04 31 32 33 34"), b"", b"\x69\x83")


def test(session):
    state = session.path("card.json")
    emulator = session.start_cardemu("--card", "filesystem", "--state", state, "--log")
    session.start_pcscd([(READER, "framed:127.0.0.1:2120")])

    card = session.connect(READER, scard.SCARD_PROTOCOL_T1)
    if isinstance(card, int):
        check(card, "connecting")
    channels_keep_their_own_files(card)
    card.disconnect()
    opensc_explorer_reads_and_writes_files(session.reader(READER))

    card = session.connect(READER, scard.SCARD_PROTOCOL_T1)
    card.expect(SELECT_APPLICATION, b"", b"\x90\x00")
    block_pin(card)
    card.disconnect()
    mode = stat.S_IMODE(os.stat(state).st_mode)
    if mode != 0o600:
        raise Failed(f"the state file has mode {mode:o}, not 600")

    session.stop_cardemu(emulator)
    session.wait_for_state(READER, scard.SCARD_STATE_EMPTY)  # the card is out before the new one comes
    session.start_cardemu("--card", "filesystem", "--state", state)
    card = session.connect(READER, scard.SCARD_PROTOCOL_T1)
    if isinstance(card, int):
        check(card, "connecting after the restart")
    card.expect(SELECT_APPLICATION, b"", b"\x90\x00")
    card.expect(bytes.fromhex("00 20 00 01"), b"", b"\x69\x83")
    card.expect(bytes.fromhex("00 20 00 01 04 31 32 33 34"), b"", b"\x69\x83")
    card.expect(bytes.fromhex("00 B0 81 00 05"), b"Jelly", b"\x90\x00")  # what opensc-explorer wrote stayed too
    card.disconnect()
    return "file-system card: opensc-explorer's commands, two channels, a PIN blocked across a restart"


if __name__ == "__main__":
    run(test)
