#pragma once
// cardtool's commands, each writing what it decodes to out and its one line of complaint
// to err. Each returns the program's exit status: 0 when decoded, 2 for bad input.

#include <iosfwd>
#include <string>
#include <vector>

namespace cardtool {

inline constexpr int kDecoded = 0;
inline constexpr int kBadInput = 2;

// args: everything after the program's name. Runs one of "atr HEX", "tlv HEX", "apdu HEX",
// "sw XXXX", "capture FILE", "--help", "--version". HEX may be spread over several
// arguments; it is read as oskaro's prompt reads hex (successive digits pair up, other
// characters are ignored), but a last digit left without a partner is refused.
// card_list: where the card names for "atr" are looked up.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::string& card_list);

}  // namespace cardtool
