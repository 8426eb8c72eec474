/*
 * Runs a DICOM Verification: it prepares an SCU for the peer and proposes only the Verification
 * SOP class, uncompressed. It then connects, sends one C-ECHO and releases the association,
 * aborting instead when the echo fails.
 */
#include "dicomnet/verify.h"

#include "dicomnet/association.h"
#include "lumora/lumora.h"

namespace dicomnet {

int Echo(const NetSettings& settings, const Peer& peer, std::string* error) {
    DcmSCU scu;
    if (!PrepareScu(scu, settings, peer, error)) return LUMORA_E_RANGE;
    AddUncompressedContext(scu, UID_VerificationSOPClass);
    ConnectFailure why;
    if (!Connect(scu, peer, error, &why)) return LUMORA_E_REMOTE;
    const OFCondition c = scu.sendECHORequest(0);
    if (c.bad()) {
        *error = StepFailed("C-ECHO", peer, c);
        scu.abortAssociation();
        return LUMORA_E_REMOTE;
    }
    scu.releaseAssociation();
    return LUMORA_OK;
}

}  // namespace dicomnet
