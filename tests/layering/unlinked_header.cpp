// cardlink does not link netreader: the build must not find its header.
#include "netreader/console.h"
