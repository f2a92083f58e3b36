// cardlink links platform: its header is found.
#include "platform/socket.h"
