"""A small PC/SC client for the package test, run inside the system copy.

  pcsc_peek.py readers NAME...        waits until every reader named (by the start of its
                                      name) is listed; prints the readers
  pcsc_peek.py exchange NAME APDU     waits for a card in that reader, sends the APDU (hex)
                                      and prints the reply; fails without one
  pcsc_peek.py card PORT              a card in vpcd's reader: connects to vpcd on PORT and
                                      answers every command with 90 00, until vpcd goes

vpcd's link carries each message with a two-byte length; a one-byte message is a control
(00 power off, 01 power on, 02 reset, 04 the ATR asked for, which alone is answered).

Each waits at most 30 s, so that a pcscd still starting, or a card still arriving, is not
taken for a fault.
"""
import socket
import struct
import sys
import time

from smartcard.scard import (SCARD_LEAVE_CARD, SCARD_PCI_T0, SCARD_PCI_T1,
                             SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1, SCARD_S_SUCCESS, SCARD_SCOPE_USER,
                             SCARD_SHARE_SHARED, SCardConnect, SCardDisconnect, SCardEstablishContext,
                             SCardListReaders, SCardReleaseContext, SCardTransmit)

BOUND_SECONDS = 30
PAUSE_SECONDS = 0.1


def listed_readers():
    result, context = SCardEstablishContext(SCARD_SCOPE_USER)
    if result != SCARD_S_SUCCESS:
        return []
    try:
        result, readers = SCardListReaders(context, [])
        return readers if result == SCARD_S_SUCCESS else []
    finally:
        SCardReleaseContext(context)


def named(readers, name):
    return [reader for reader in readers if reader.startswith(name)]


def wait_for_readers(names):
    readers = []
    deadline = time.monotonic() + BOUND_SECONDS
    while time.monotonic() < deadline:
        readers = listed_readers()
        if all(named(readers, name) for name in names):
            print("\n".join(readers))
            return 0
        time.sleep(PAUSE_SECONDS)
    print(", ".join(readers))
    return 1


def exchange(name, apdu):
    command = list(bytes.fromhex(apdu))
    deadline = time.monotonic() + BOUND_SECONDS
    last = "no reader"
    while time.monotonic() < deadline:
        readers = named(listed_readers(), name)
        if readers:
            result, context = SCardEstablishContext(SCARD_SCOPE_USER)
            if result == SCARD_S_SUCCESS:
                try:
                    result, card, protocol = SCardConnect(context, readers[0], SCARD_SHARE_SHARED,
                                                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
                    if result == SCARD_S_SUCCESS:
                        pci = SCARD_PCI_T1 if protocol == SCARD_PROTOCOL_T1 else SCARD_PCI_T0
                        result, reply = SCardTransmit(card, pci, command)
                        SCardDisconnect(card, SCARD_LEAVE_CARD)
                        if result == SCARD_S_SUCCESS and len(reply) >= 2:
                            print(bytes(reply).hex(" ").upper())
                            return 0
                    last = "PC/SC result 0x%08X" % (result & 0xFFFFFFFF)
                finally:
                    SCardReleaseContext(context)
        time.sleep(PAUSE_SECONDS)
    print(last)
    return 1


CARD_ATR = bytes.fromhex("3B00")
GET_ATR = 0x04


def receive_exactly(link, count):
    data = b""
    while len(data) < count:
        chunk = link.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def play_card(port):
    deadline = time.monotonic() + BOUND_SECONDS
    while True:
        try:
            link = socket.create_connection(("127.0.0.1", port), timeout=BOUND_SECONDS)
            break
        except OSError:
            if time.monotonic() > deadline:
                return 1
            time.sleep(PAUSE_SECONDS)
    link.settimeout(None)
    while True:
        head = receive_exactly(link, 2)
        if head is None:
            return 0
        message = receive_exactly(link, struct.unpack(">H", head)[0])
        if message is None:
            return 0
        if len(message) == 1 and message[0] != GET_ATR:
            continue
        reply = CARD_ATR if len(message) == 1 else bytes.fromhex("9000")
        link.sendall(struct.pack(">H", len(reply)) + reply)


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "readers":
        return wait_for_readers(arguments[1:])
    if len(arguments) == 3 and arguments[0] == "exchange":
        return exchange(arguments[1], arguments[2])
    if len(arguments) == 2 and arguments[0] == "card":
        return play_card(int(arguments[1]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
