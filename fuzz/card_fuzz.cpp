// Bytes arriving at the card emulator, in pieces of any size: the command assembler finds
// the commands and the card model answers each, on memories of any size, with saves that
// may fail.

#include "emulator/card.h"
#include "emulator/command_assembler.h"
#include "fuzz/fuzz_support.h"
#include "iso7816/status_words.h"

namespace {

void answer(emulator::Card& card, emulator::CardSession& session, const emulator::Bytes& command,
            std::size_t memory_size) {
    emulator::Bytes reply = card.process(session, command);
    // What a client of the raw link can wait for, and nothing else.
    if (command.size() == 5) {
        const std::size_t data = command[4] == 0 ? 256 : command[4];
        fuzzsupport::check(reply.size() == 2 || reply.size() == data + 2, "a 5-byte command gets P3 bytes or a status");
    } else {
        fuzzsupport::check(reply.size() == 2, "any other command gets a status word");
    }
    fuzzsupport::check(card.memory().size() == memory_size, "the memory keeps its size");
    iso7816::reply_meaning(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    const std::size_t memory_size = options & 0x80 ? emulator::kMemorySize : 1u + input.byte() * 7u;
    const bool saves_fail = options & 1;

    static const emulator::Bytes pattern = [] {
        emulator::Bytes bytes(emulator::kMemorySize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
        return bytes;
    }();
    const emulator::Bytes memory(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(memory_size));
    std::size_t saves = 0;
    emulator::Card card(memory, [&](std::span<const std::uint8_t> whole) {
        fuzzsupport::check(whole.size() == memory_size, "a save gets the whole memory");
        ++saves;
        return !saves_fail;
    });
    if (saves_fail) {
        auto before = card.memory();
        emulator::Bytes kept(before.begin(), before.end());
        fuzzsupport::check(kept == memory, "the card starts with its memory");
    }

    emulator::CardSession session;
    emulator::CommandAssembler assembler;
    while (input.size() > 0) {
        auto piece = input.take(input.byte() % 64u);
        assembler.feed(piece);
        while (auto command = assembler.next()) answer(card, session, *command, memory_size);
    }
    if (auto rest = assembler.flush()) answer(card, session, *rest, memory_size);
    fuzzsupport::check(assembler.empty(), "a flush leaves nothing");
    if (saves_fail) {
        emulator::Bytes after(card.memory().begin(), card.memory().end());
        fuzzsupport::check(after == memory, "a change that could not be saved is undone");
    }
    return 0;
}
