// cardtool: decodes what a card says (ATRs, BER-TLV, command APDUs, status words) and the
// exchanges of a capture file.

#include "cardtool/commands.h"
#include "iso7816/card_list.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return cardtool::run(args, std::cout, std::cerr, iso7816::kSmartcardList);
}
