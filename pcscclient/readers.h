#pragma once
// The readers a PC/SC context lists, as every client of the kit reads them.

#include <winscard.h>

#include <string>
#include <string_view>
#include <vector>

namespace pcscclient {

// The reader names pcscd lists, in its order; empty while it lists none or cannot be reached.
std::vector<std::string> listed_readers(SCARDCONTEXT context);

// The first listed reader whose name is the friendly name of its reader.conf.d entry and the
// numbers pcscd adds to it ("Kit Raw" is listed as "Kit Raw 00 00"); empty when there is none.
std::string reader_named(SCARDCONTEXT context, std::string_view friendly_name);

}  // namespace pcscclient
