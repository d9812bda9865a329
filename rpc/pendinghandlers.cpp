// Handlers whose commands are not served yet: each answers every call with its usage line, as a
// handler does for a wrong parameter count. A command's own handler file replaces its line here.

#include <stdexcept>

#include "rpc/handlers.h"

#define TARMELON_PENDING_HANDLER(name, usage) \
    CJsonValue name(const CJsonArray&, bool) { throw std::runtime_error(usage); }

