// Verification (C-ECHO).
#pragma once
#include <string>

#include "dicomnet/net_settings.h"

namespace dicomnet {

// LUMORA_OK when the peer answered the echo with success; LUMORA_E_RANGE for a bad AE title
// or address (nothing sent), LUMORA_E_REMOTE when the connection, the association or the
// answer failed. *error says what happened.
int Echo(const NetSettings& settings, const Peer& peer, std::string* error);

}  // namespace dicomnet
