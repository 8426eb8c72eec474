/*
 * Sends one DICOM file to a peer with C-STORE and turns the answer into a StoreOutcome: whether
 * the image is held and whether trying again could help. StoreFile loads the file and proposes its
 * SOP class with the file's own transfer syntax plus the two uncompressed little-endian ones. It
 * then connects and sends. When the settings ask for it, the outcome is replaced by that of a
 * Storage Commitment request on the same association. SendOrKeep and FlushOutbox wrap StoreFile
 * around the outbox: the first keeps a failed file there, and the second retries kept files and
 * removes those that get stored.
 */
#include "dicomnet/store.h"

#include <cstdio>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "dicomnet/association.h"
#include "dicomnet/commitment.h"
#include "lumora/lumora.h"

namespace dicomnet {

namespace {

// Formats a status as four upper-case hex digits; for example, 42752 gives '0xA700'.
std::string Hex(Uint16 status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(status));
    return text;
}

// What a C-STORE response status means for the image.
StoreOutcome FromStatus(Uint16 status) {
    // The resource branch sets only the reason, so it keeps StoreOutcome's default retryable flag.
    // Each refusing branch clears that flag.
    StoreOutcome o;
    if (status == 0x0000) {
        o.stored = true;
        o.reason = "stored";
    } else if (status == 0xB000 || status == 0xB006 || status == 0xB007) {
        o.stored = true;  // warnings: the PACS holds the image
        o.reason = "stored with warning status " + Hex(status);
    } else if ((status & 0xFF00) == 0xA700 || status == 0x0110 || status == 0x0213) {
        o.reason = "the PACS is out of resources or failed to process it (status " + Hex(status) +
                   ")";
    } else if (status == 0x0122 || status == 0x0124) {
        o.retryable = false;
        o.reason = "the PACS refuses this SOP class (status " + Hex(status) + ")";
    } else if ((status & 0xFF00) == 0xA900 || (status & 0xF000) == 0xC000) {
        o.retryable = false;
        o.reason = "the PACS refuses the image: it does not match the SOP class or cannot be "
                   "understood (status " + Hex(status) + ")";
    } else {
        o.retryable = false;
        o.reason = "the PACS answered with failure status " + Hex(status);
    }
    return o;
}

}  // namespace

// Fails at once, not retryable, when the file cannot be loaded or lacks a SOP Class or SOP
// Instance UID. Those two UIDs name the presentation context and the commitment request.
StoreOutcome StoreFile(const NetSettings& settings, const Peer& peer, const std::string& dicomFile) {
    StoreOutcome o;
    DcmFileFormat file;
    OFCondition c = file.loadFile(dicomFile.c_str());
    OFString sopClass, sopInstance;
    if (c.bad() || file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass).bad() ||
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance).bad() ||
        sopClass.empty() || sopInstance.empty()) {
        o.retryable = false;
        o.reason = dicomFile + ": not a DICOM file with a SOP class and instance" +
                   (c.bad() ? std::string(" (") + c.text() + ")" : std::string());
        return o;
    }
    const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    const char* xferUid = DcmXfer(xfer).getXferID();

    DcmSCU scu;
    if (!PrepareScu(scu, settings, peer, &o.reason)) {
        o.retryable = false;
        return o;
    }
    OFList<OFString> syntaxes;
    // The file's own syntax goes first. Explicit and implicit little endian are added unless the
    // file is already in that syntax, so no syntax is listed twice. Example: an implicit
    // little-endian file proposes implicit, then explicit.
    if (xferUid && *xferUid) syntaxes.push_back(xferUid);
    if (xfer != EXS_LittleEndianExplicit) syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    if (xfer != EXS_LittleEndianImplicit) syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(sopClass, syntaxes);
    if (settings.storageCommitment) AddCommitmentContext(scu);
    // Connect fills in the reason and the retryable flag. The string match picks out a rejected
    // context so the reason can name the SOP class; any other connect failure keeps Connect's own
    // wording.
    if (!Connect(scu, peer, &o.reason, &o.retryable)) {
        if (!o.retryable && o.reason.find("none of the services") != std::string::npos)
            o.reason = PeerText(peer) + " does not accept the SOP class " +
                       dcmFindNameOfUID(sopClass.c_str(), sopClass.c_str());
        return o;
    }
    // A zero here means no accepted context for this SOP class. The association can still be
    // accepted, for instance for the commitment context alone.
    const T_ASC_PresentationContextID pc = scu.findAnyPresentationContextID(sopClass, xferUid);
    if (pc == 0) {
        scu.releaseAssociation();
        o.retryable = false;
        o.reason = PeerText(peer) + " does not accept the SOP class " +
                   dcmFindNameOfUID(sopClass.c_str(), sopClass.c_str());
        return o;
    }
    Uint16 status = 0;
    // The empty OFFilename makes the call send the loaded data set passed next, rather than
    // reading a file from disk.
    c = scu.sendSTORERequest(pc, OFFilename(), file.getDataset(), status);
    if (c.bad()) {
        o.reason = StepFailed("C-STORE", peer, c);
        // After a failed exchange the association is aborted rather than released.
        scu.abortAssociation();
        return o;
    }
    // Commitment runs only when the PACS took the image. Its outcome replaces the store outcome
    // entirely, so a warning-status reason does not survive once commitment is asked for.
    o = FromStatus(status);
    if (o.stored && settings.storageCommitment) {
        o = RequestCommitment(scu, settings, peer, sopClass.c_str(), sopInstance.c_str());
    }
    // The association may already be closed after the commitment step, hence the check before
    // releasing it.
    if (scu.isConnected()) scu.releaseAssociation();
    return o;
}

// A failed keep only extends the reason. The outcome still says not stored, and the source file
// stays where it was.
StoreOutcome SendOrKeep(const NetSettings& settings, const Peer& peer, const std::string& dicomFile,
                        Outbox& outbox) {
    StoreOutcome o = StoreFile(settings, peer, dicomFile);
    // Keep receives the whole outcome; FlushOutbox later reads each item's reason and retryable
    // flag from the outbox.
    if (!o.stored && outbox.Keep(dicomFile, o) != LUMORA_OK)
        o.reason += "; and the copy into the outbox " + outbox.dir() + " failed: the file stays only at " +
                    dicomFile;
    return o;
}

int FlushOutbox(const NetSettings& settings, const Peer& peer, Outbox& outbox,
                std::vector<std::pair<std::string, StoreOutcome>>* outcomes, bool includeRefused) {
    // Each failing item overwrites this code. A refused or failed item sets the remote error and a
    // stored but unremovable item sets the file error, so the last such item decides the result.
    int result = LUMORA_OK;
    for (const OutboxItem& item : outbox.Items()) {
        StoreOutcome o;
        // Items the PACS refused stay in the outbox untouched and are reported with their stored
        // reason. They also make the result a remote error.
        if (!item.retryable && !includeRefused) {
            o.retryable = false;
            o.reason = "kept, not retried: " + item.reason;
            result = LUMORA_E_REMOTE;
        } else {
            o = StoreFile(settings, peer, item.file);
            if (o.stored) {
                if (outbox.Remove(item.file) != LUMORA_OK) {
                    o.reason += "; but it could not be removed from the outbox";
                    result = LUMORA_E_FILE;
                }
            } else {
                // The item is kept again so that its reason and retry flag reflect this latest
                // attempt.
                outbox.Keep(item.file, o);
                result = LUMORA_E_REMOTE;
            }
        }
        if (outcomes) outcomes->emplace_back(item.file, o);
    }
    return result;
}

}  // namespace dicomnet
