// What every network step of this layer shares: an SCU set up with our AE title, the peer
// and the time limits, and the words for what went wrong.
#pragma once
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scu.h>

#include "dicomnet/net_settings.h"

namespace dicomnet {

// Checks our AE title and the peer, then sets up scu (non-blocking DIMSE with the time
// limits). False with *error when a title or the address is not valid.
bool PrepareScu(DcmSCU& scu, const NetSettings& settings, const Peer& peer, std::string* error);

// Opens the network and negotiates the association. False with *error, *retryable telling
// whether trying again later may help (a refused or unreachable peer: yes; a rejected
// association: no).
bool Connect(DcmSCU& scu, const Peer& peer, std::string* error, bool* retryable);

// "connection to ... failed: <condition>" style words for a failed step.
std::string StepFailed(const char* step, const Peer& peer, const OFCondition& condition);

// Quiets DCMTK's own log (our messages say what happened) and loads nothing else.
void QuietDcmtkLog();

}  // namespace dicomnet
