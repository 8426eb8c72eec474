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

// Why an association could not be had.
enum class ConnectFailure {
    Unreachable,  // no connection, or no answer in time: trying again later may help
    Rejected,     // the peer rejected the association (AE titles)
    NoService,    // the peer accepted none of the presentation contexts asked for
};

// Asks for sopClass in explicit and implicit little endian, the syntaxes every peer takes.
void AddUncompressedContext(DcmSCU& scu, const char* sopClass);

// Opens the network and negotiates the association. False with *error and *why.
bool Connect(DcmSCU& scu, const Peer& peer, std::string* error, ConnectFailure* why);

// "connection to ... failed: <condition>" style words for a failed step.
std::string StepFailed(const char* step, const Peer& peer, const OFCondition& condition);

// Quiets DCMTK's own log (our messages say what happened) and loads nothing else.
void QuietDcmtkLog();

}  // namespace dicomnet
