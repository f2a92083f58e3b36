"""pyscard through pcscd and the driver's framed: device: T=1 chosen from the card's own ATR,
an extended READ BINARY of 4,096 bytes in one APDU, the longest APDU the reader tells, reset
through the framed link's control, and a T=1-only connect to a T=0-only card refused."""
from pcsc_session import Failed, check, run, scard

T0_AND_T1 = "3B 80 80 01 01"  # TD1 names T=0, TD2 T=1; TCK follows since T=1 is offered
SIZE = 4096


def extended(ins, offset, data=b"", le=None):
    command = bytes([0x00, ins, offset >> 8, offset & 0xFF, 0x00])
    if data:
        command += len(data).to_bytes(2, "big") + data
    if le is not None:
        command += le.to_bytes(2, "big")
    return command


def test(session):
    session.start_cardemu("--atr", T0_AND_T1)
    session.start_cardemu("--port", "2021", "--framed-port", "2121")  # 3B 00: T=0 only
    session.start_pcscd([("Kit Framed", "framed:127.0.0.1:2120"), ("Kit Framed T0", "framed:127.0.0.1:2121")])

    card = session.connect("Kit Framed", scard.SCARD_PROTOCOL_T1)
    if isinstance(card, int):
        check(card, "connecting with T=1")
    if card.protocol != scard.SCARD_PROTOCOL_T1:
        raise Failed(f"protocol {card.protocol}, wanted T=1")
    if card.atr() != bytes.fromhex(T0_AND_T1):
        raise Failed(f"ATR {card.atr().hex(' ')}, wanted the card's {T0_AND_T1}")

    pattern = bytes((i * 7 + 3) & 0xFF for i in range(SIZE))
    card.expect(extended(0xD6, 0x0100, data=pattern), b"", b"\x90\x00")
    card.expect(extended(0xB0, 0x0100, le=SIZE), pattern, b"\x90\x00")
    # A short case 4 under T=1 gets its data at once, with no 61 XX.
    reply = card.transmit(bytes.fromhex("00 A4 00 00 02 3F 00 00"))
    if reply[:1] != b"\x62" or reply[-2:] != b"\x90\x00":
        raise Failed(f"SELECT 3F00 under T=1 gave {reply.hex(' ')}, wanted its FCP and 90 00")

    hresult, attribute = scard.SCardGetAttrib(card.handle, scard.SCARD_ATTR_MAXINPUT)
    check(hresult, "SCARD_ATTR_MAXINPUT")
    longest = int.from_bytes(bytes(attribute), "little")
    if longest != 65535:
        raise Failed(f"SCARD_ATTR_MAXINPUT {longest}, wanted 65535")

    hresult, protocol = scard.SCardReconnect(card.handle, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T1,
                                             scard.SCARD_RESET_CARD)
    check(hresult, "resetting the card")
    card.protocol = protocol
    card.expect(extended(0xB0, 0x0100, le=16), pattern[:16], b"\x90\x00")
    card.disconnect()

    refused = session.connect("Kit Framed T0", scard.SCARD_PROTOCOL_T1)
    if refused != scard.SCARD_E_PROTO_MISMATCH:
        raise Failed(f"T=1-only connect to a T=0-only card gave {refused!r}, wanted SCARD_E_PROTO_MISMATCH")
    t0 = session.connect("Kit Framed T0", scard.SCARD_PROTOCOL_T0)
    if isinstance(t0, int):
        check(t0, "connecting with T=0")
    t0.expect(bytes.fromhex("00 B0 00 00 04"), b"\x00" * 4, b"\x90\x00")
    t0.disconnect()
    return "framed link: T=1 from the ATR, 4,096 bytes in one extended READ BINARY, MAXINPUT, reset, T=0 and its mismatch"


if __name__ == "__main__":
    run(test)
