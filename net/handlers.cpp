/*
 * Gives each listed command a handler that leaves the payload unread, the peer and the flag
 * unchanged, and returns true.
 */
#include "net/handlers.h"

// Until the handlers are written every known command is ignored, as an unknown one is.
#define TARMELON_IGNORED_HANDLER(name)                                                       \
    bool name(CPeer*, const std::string&, CDataStream&, bool&) { return true; }

// Each use expands to a whole function definition, so no semicolon follows. The signature must
// match the declared one: a different parameter list would define an overload instead.
TARMELON_IGNORED_HANDLER(ProcessVersionMessage)
TARMELON_IGNORED_HANDLER(ProcessVerackMessage)
TARMELON_IGNORED_HANDLER(ProcessAddrMessage)
TARMELON_IGNORED_HANDLER(ProcessInvMessage)
TARMELON_IGNORED_HANDLER(ProcessGetDataMessage)
TARMELON_IGNORED_HANDLER(ProcessGetBlocksMessage)
TARMELON_IGNORED_HANDLER(ProcessGetHeadersMessage)
TARMELON_IGNORED_HANDLER(ProcessTxMessage)
TARMELON_IGNORED_HANDLER(ProcessBlockMessage)
TARMELON_IGNORED_HANDLER(ProcessGetAddrMessage)
TARMELON_IGNORED_HANDLER(ProcessCheckOrderMessage)
TARMELON_IGNORED_HANDLER(ProcessReplyMessage)
TARMELON_IGNORED_HANDLER(ProcessPingMessage)
TARMELON_IGNORED_HANDLER(ProcessAlertMessage)
