// Storage (C-STORE) to the PACS, with Storage Commitment when the settings ask for it, and
// the outbox for what could not be stored.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dicomnet/net_settings.h"
#include "dicomnet/outbox.h"

namespace dicomnet {

// Stores one DICOM file. With settings.storageCommitment, stored only once the PACS has
// committed the instance (N-ACTION, then its N-EVENT-REPORT within the DIMSE time limit).
StoreOutcome StoreFile(const NetSettings& settings, const Peer& peer, const std::string& dicomFile);
// Store; on failure keep a copy in the outbox with the reason. Returns the outcome.
StoreOutcome SendOrKeep(const NetSettings& settings, const Peer& peer, const std::string& dicomFile,
                        Outbox& outbox);
// Retries every retryable outbox item (with includeRefused also those a PACS refused, after
// its set-up was changed); removes each once stored. An item not retried keeps its reason
// and is listed with it. Fills outcomes per item (file in the outbox, outcome). LUMORA_OK
// when the outbox is empty afterwards, LUMORA_E_REMOTE when items remain, LUMORA_E_FILE when
// a stored item could not be removed.
int FlushOutbox(const NetSettings& settings, const Peer& peer, Outbox& outbox,
                std::vector<std::pair<std::string, StoreOutcome>>* outcomes,
                bool includeRefused = false);

}  // namespace dicomnet
