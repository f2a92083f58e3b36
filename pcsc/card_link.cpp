#include "pcsc/card_link.h"

#include "pcsc/framed_link.h"
#include "pcsc/null_link.h"
#include "pcsc/raw_link.h"
#include "pcsc/network_reader_link.h"

namespace pcsc {

std::unique_ptr<CardLink> make_card_link(const DeviceSettings& settings) {
    switch (settings.kind) {
    case LinkKind::Reader: return std::make_unique<NetworkReaderLink>(settings.endpoint);
    case LinkKind::Null: return std::make_unique<NullLink>();
    case LinkKind::Framed: return std::make_unique<FramedLink>(settings.endpoint);
    case LinkKind::Raw: break;
    }
    return std::make_unique<RawLink>(settings.endpoint);
}

}  // namespace pcsc
