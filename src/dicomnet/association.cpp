/*
 * Sets up and connects the DcmSCU that every network step of this layer uses. PrepareScu validates
 * our AE title and the peer, then loads the peer address, the time limits and non-blocking DIMSE
 * into the SCU. Presentation contexts are added with AddUncompressedContext between PrepareScu and
 * Connect, because negotiation can only propose contexts that are already added. Connect turns
 * DCMTK conditions into messages for people plus a ConnectFailure kind, so callers can tell a
 * passing outage from a rejection or a missing service. QuietDcmtkLog lowers DCMTK's own logging
 * to fatal.
 */
#include "dicomnet/association.h"

#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/oflog/oflog.h>

namespace dicomnet {

void QuietDcmtkLog() {
    // The initializer of a function-local static runs only on the first call, so OFLog::configure
    // is applied once however often PrepareScu runs.
    static const bool done = [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        return true;
    }();
    (void)done;
}

bool PrepareScu(DcmSCU& scu, const NetSettings& settings, const Peer& peer, std::string* error) {
    QuietDcmtkLog();
    // CheckAeTitle's message is prefixed so the user knows which title failed.
    if (!CheckAeTitle(settings.ourAeTitle, error)) {
        *error = "our AE title: " + *error;
        return false;
    }
    Peer checked;
    // Round-trips the peer through its text form so the same checks as for a configured peer
    // apply; only the success matters, and the SCU is then filled from peer itself, not from
    // checked.
    if (!ParsePeer(PeerText(peer), &checked, error)) return false;
    scu.setAETitle(settings.ourAeTitle.c_str());
    scu.setPeerAETitle(peer.aeTitle.c_str());
    scu.setPeerHostName(peer.host.c_str());
    scu.setPeerPort(peer.port);
    scu.setConnectionTimeout(settings.connectTimeoutS);
    scu.setACSETimeout(Uint32(settings.associationTimeoutS));
    // Non-blocking mode is what makes the DIMSE time limit apply to each wait for a message.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(Uint32(settings.dimseTimeoutS));
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
    scu.setVerbosePCMode(OFFalse);
    scu.setProgressNotificationMode(OFFalse);
    return true;
}

void AddUncompressedContext(DcmSCU& scu, const char* sopClass) {
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(sopClass, syntaxes);
}

std::string StepFailed(const char* step, const Peer& peer, const OFCondition& condition) {
    // For example, step "network set-up" gives "network set-up with <peer text> failed: <condition
    // text>".
    return std::string(step) + " with " + PeerText(peer) + " failed: " + condition.text();
}

bool Connect(DcmSCU& scu, const Peer& peer, std::string* error, ConnectFailure* why) {
    OFCondition c = scu.initNetwork();
    if (c.bad()) {
        *error = StepFailed("network set-up", peer, c);
        *why = ConnectFailure::Unreachable;
        return false;
    }
    c = scu.negotiateAssociation();
    if (c.good()) return true;
    // Any failure to negotiate other than a rejection or no accepted context is treated as
    // Unreachable, the only kind where trying again may help.
    if (c == DUL_ASSOCIATIONREJECTED) {
        *error = "the association was rejected by " + PeerText(peer) +
                 " (it does not know our AE title or its called AE title is not " +
                 peer.aeTitle + ")";
        *why = ConnectFailure::Rejected;
    } else if (c == NET_EC_NoAcceptablePresentationContexts) {
        *error = PeerText(peer) + " accepted none of the services asked for";
        *why = ConnectFailure::NoService;
    } else {
        *error = StepFailed("the association", peer, c) +
                 " (is it running and listening on that port?)";
        *why = ConnectFailure::Unreachable;
    }
    return false;
}

}  // namespace dicomnet
