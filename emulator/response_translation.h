#pragma once
// Turns a real card's replies into replies a client of the raw link can wait for.
//
// Such a client awaits P3 + 2 bytes (258 when P3 is 0) for a command of 5 bytes, or stops at
// a reply of exactly 2; for any other command it awaits 2. A card behind PC/SC answers as its
// protocol lets it (a T=1 card gives its data and 90 00 at once, and as many bytes as it has),
// so the reply is reshaped the T=0 way:
// - a 5-byte command answered with P3 data bytes, or with SW1 SW2 alone: passed as it is;
// - a 5-byte command answered with fewer data bytes than P3 asks: 6C XX, XX the bytes the
//   card has (the client asks again with that Le);
// - a 5-byte command answered with more: the first P3 bytes and 61 XX, the rest held;
// - any other command answered with data: 61 XX, the data held.
// Held data is served by the next command if it is a GET RESPONSE (C0 00 00 Le, of a class
// below 80), with the card's own SW1 SW2 once the last of it goes; any other command drops
// it. A T=0 card's own 61 XX and 6C XX carry no data, so they pass, and GET RESPONSE goes to
// the card whenever nothing is held. The rules are iso7816's T=0 shaping (iso7816/t0.h),
// named here for the relay.

#include "emulator/bytes.h"
#include "iso7816/t0.h"

namespace emulator {

// Response data waiting for GET RESPONSE on one client's link: the data and the card's own
// SW1 SW2, which go with the last of it.
using HeldResponse = iso7816::t0::HeldResponse;

// The reply to command out of what is held, when command is a GET RESPONSE and something is
// held; nullopt otherwise (the command goes to the card, and nothing stays held).
using iso7816::t0::answer_from_held;

// The reply to command that its client can wait for, out of the card's reply (data, then SW1
// SW2: at least 2 bytes); what the client cannot take at once goes into held.
using iso7816::t0::shape_reply;

}  // namespace emulator
