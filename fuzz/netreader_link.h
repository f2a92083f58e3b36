#pragma once
// A network reader card link kept Ready against an in-process memory card, for the
// targets whose input ends up in exchanges. Made once per process and never destroyed,
// so that no supervisor thread is joined while the fuzzer exits.

#include "fuzz/fuzz_support.h"
#include "netreader/supervised_card_link.h"
#include "netreader/console.h"
#include "tests/support/fake_card.h"

#include <chrono>
#include <thread>

namespace fuzzsupport {

struct NetreaderLink {
    testsupport::FakeCard card;
    netreader::Console console{null_output()};
    netreader::CardLink* link = nullptr;

    NetreaderLink() {
        card.set_responder(testsupport::memory_card_reply);
        check(card.start(), "the fake card listens");
        netreader::CardLinkSettings settings;
        settings.emulator = card.endpoint();
        settings.pass_pause = std::chrono::milliseconds(5);
        settings.stop_pause = std::chrono::milliseconds(0);
        link = new netreader::CardLink(
            console, [](netreader::CardLink&) {}, settings);
        link->start_card_link();
        link->start_supervisor_thread();
    }

    // The link, once Ready again (an input may have left stray bytes that cost it).
    netreader::CardLink& ready() {
        for (int i = 0; i < 2000 && link->state() != netreader::LinkState::Ready; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        check(link->state() == netreader::LinkState::Ready, "the card link is Ready again within 10 s");
        return *link;
    }
};

inline NetreaderLink& netreader_link() {
    static NetreaderLink* shared = new NetreaderLink;
    return *shared;
}

}  // namespace fuzzsupport
