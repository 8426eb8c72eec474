// Storage Commitment (push model) after a C-STORE: N-ACTION asks the PACS to commit the
// instance, its N-EVENT-REPORT answers, on the storing association or on one the PACS opens
// to our commitment port.
#pragma once
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scu.h>

#include "dicomnet/outbox.h"

namespace dicomnet {

struct NetSettings;
struct Peer;

// Proposes the Storage Commitment Push Model SOP class on the association to come.
void AddCommitmentContext(DcmSCU& scu);
// Asks for the commitment of one stored instance and waits for the report (at most the DIMSE
// time limit). Stored only when the report lists the instance as committed.
StoreOutcome RequestCommitment(DcmSCU& scu, const NetSettings& settings, const Peer& peer,
                               const std::string& sopClass, const std::string& sopInstance);

}  // namespace dicomnet
