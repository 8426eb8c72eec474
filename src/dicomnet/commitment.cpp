/*
 * Runs Storage Commitment push model after a C-STORE. RequestCommitment sends an N-ACTION naming
 * one instance under a fresh transaction UID. It then waits for the N-EVENT-REPORT on one of two
 * paths. With CommitmentPort 0, the report is awaited on the same association. Otherwise the
 * storing association is released, and ReportListener accepts associations the PACS opens to our
 * port, serving echoes and event reports. ReadReport turns a report into a StoreOutcome. A report
 * counts only when its transaction UID matches the request and it lists the instance as committed.
 * Every wait is bounded by the DIMSE time limit from NetSettings.
 */
#include "dicomnet/commitment.h"

#include <chrono>
#include <memory>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include "dicomnet/association.h"
#include "dicomnet/net_settings.h"
#include "export/dicom_uid.h"

namespace dicomnet {

namespace {

// Action type 1 is the commitment request; event type 1 means every instance was committed, and 2
// means some failed.
constexpr Uint16 kRequestCommitment = 1;       // N-ACTION action type
constexpr Uint16 kEventAllCommitted = 1;       // N-EVENT-REPORT event types
constexpr Uint16 kEventFailuresExist = 2;

// Reads a commitment report: stored when the transaction matches and the instance is listed
// among the committed ones.
StoreOutcome ReadReport(DcmDataset* report, Uint16 eventType, const std::string& transaction,
                        const std::string& sopInstance, bool* ours = nullptr) {
    StoreOutcome o;
    // ours starts false so that every early return reports "not this transaction".
    if (ours) *ours = false;
    OFString uid;
    // A missing dataset or a missing transaction UID is treated like another transaction, so the
    // caller keeps waiting instead of taking it as an answer.
    if (!report || report->findAndGetOFString(DCM_TransactionUID, uid).bad() ||
        uid.c_str() != transaction) {
        o.reason = "the PACS sent a commitment report of another transaction";
        return o;
    }
    if (ours) *ours = true;
    // Walks the items of a sequence by index until findAndGetSequenceItem fails, which happens
    // past the last item or when the sequence is absent; it returns true on the first item whose
    // referenced instance UID equals sopInstance.
    auto listed = [&](const DcmTagKey& sequence) {
        for (unsigned long i = 0;; ++i) {
            DcmItem* item = nullptr;
            if (report->findAndGetSequenceItem(sequence, item, long(i)).bad() || !item) return false;
            OFString instance;
            if (item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, instance).good() &&
                instance.c_str() == sopInstance)
                return true;
        }
    };
    // Event type 2 can still list our instance among the successes, so both event types accept the
    // Referenced SOP Sequence; only after that is the failed sequence consulted.
    if ((eventType == kEventAllCommitted || eventType == kEventFailuresExist) &&
        listed(DCM_ReferencedSOPSequence)) {
        o.stored = true;
        o.reason = "stored and committed";
    } else if (listed(DCM_FailedSOPSequence)) {
        o.reason = "stored, but the PACS did not commit it";
    } else {
        o.reason = "the PACS's commitment report does not list the image";
    }
    return o;
}

// Waits for the PACS to open an association to our port and send the report.
class ReportListener {
public:
    // Keeps a reference to settings, so the NetSettings must outlive the listener.
    ReportListener(const NetSettings& settings) : settings_(settings) {}
    ~ReportListener() {
        if (net_) ASC_dropNetwork(&net_);
    }
    bool Open(std::string* error) {
        // Opens an acceptor network on commitmentPort; Wait must only be called after this
        // succeeded, since net_ stays null otherwise.
        OFCondition c = ASC_initializeNetwork(NET_ACCEPTOR, settings_.commitmentPort,
                                              settings_.associationTimeoutS, &net_);
        if (c.bad()) {
            *error = "cannot listen on the commitment port " +
                     std::to_string(settings_.commitmentPort) + ": " + c.text();
            return false;
        }
        return true;
    }
    StoreOutcome Wait(const std::string& transaction, const std::string& sopInstance) {
        StoreOutcome o;
        // The deadline covers the whole wait, across however many associations arrive, not each
        // association.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.dimseTimeoutS);
        while (std::chrono::steady_clock::now() < until) {
            // Whole seconds left plus one, so a fraction is not dropped: 2.4 s left gives 2 + 1 =
            // 3 s of waiting.
            const int left = int(std::chrono::duration_cast<std::chrono::seconds>(
                                     until - std::chrono::steady_clock::now()).count()) + 1;
            // False means no association arrived within that time, which ends the loop with the
            // "no report" outcome.
            if (!ASC_associationWaiting(net_, left)) break;
            T_ASC_Association* assoc = nullptr;
            OFCondition c = ASC_receiveAssociation(net_, &assoc, ASC_DEFAULTMAXPDU, nullptr,
                                                   nullptr, OFFalse, DUL_NOBLOCK,
                                                   settings_.associationTimeoutS);
            bool ours = false;
            if (c.good()) o = Serve(assoc, transaction, sopInstance, &ours);
            // The association is dropped and destroyed even when receiving failed, if DCMTK
            // allocated one.
            if (assoc) {
                ASC_dropSCPAssociation(assoc);
                ASC_destroyAssociation(&assoc);
            }
            // An association that carried only other transactions' reports leaves ours false, so
            // the loop keeps listening until the deadline.
            if (ours) return o;
        }
        o.reason = "stored, but no commitment report came within " +
                   std::to_string(settings_.dimseTimeoutS) + " s";
        return o;
    }

private:
    StoreOutcome Serve(T_ASC_Association* assoc, const std::string& transaction,
                       const std::string& sopInstance, bool* ours) {
        StoreOutcome o;
        char called[20] = "";
        ASC_getAPTitles(assoc->params, nullptr, 0, called, sizeof called, nullptr, 0);
        const int count = ASC_countPresentationContexts(assoc->params);
        // Accepts only Storage Commitment and Verification contexts, each with the first little
        // endian syntax the PACS proposed; any other context is left unaccepted.
        for (int i = 0; i < count; ++i) {
            T_ASC_PresentationContext pc;
            ASC_getPresentationContext(assoc->params, i, &pc);
            const std::string as = pc.abstractSyntax;
            if (as != UID_StorageCommitmentPushModelSOPClass && as != UID_VerificationSOPClass)
                continue;
            for (int t = 0; t < pc.transferSyntaxCount; ++t) {
                const std::string ts = pc.proposedTransferSyntaxes[t];
                if (ts == UID_LittleEndianExplicitTransferSyntax ||
                    ts == UID_LittleEndianImplicitTransferSyntax) {
                    ASC_acceptPresentationContext(assoc->params, pc.presentationContextID,
                                                  ts.c_str(), pc.proposedRole);
                    break;
                }
            }
        }
        // If acknowledging fails, ours stays false, and Wait goes on listening.
        if (ASC_acknowledgeAssociation(assoc).bad()) return o;
        // Serves commands until the PACS releases or an error occurs, so one association can carry
        // echoes and several reports.
        for (;;) {
            T_DIMSE_Message msg;
            T_ASC_PresentationContextID pcId = 0;
            OFCondition c = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, settings_.dimseTimeoutS,
                                                 &pcId, &msg, nullptr);
            // A release is the normal end; o holds our report's outcome if one came, or the
            // default not-stored outcome.
            if (c == DUL_PEERREQUESTEDRELEASE) {
                ASC_acknowledgeRelease(assoc);
                return o;
            }
            if (c.bad()) return o;
            if (msg.CommandField == DIMSE_C_ECHO_RQ) {
                DIMSE_sendEchoResponse(assoc, pcId, &msg.msg.CEchoRQ, STATUS_Success, nullptr);
                continue;
            }
            // Any command other than an echo or an event report ends serving without a response.
            if (msg.CommandField != DIMSE_N_EVENT_REPORT_RQ) return o;
            T_DIMSE_N_EventReportRQ& rq = msg.msg.NEventReportRQ;
            DcmDataset* raw = nullptr;
            // A dataset is read only when the request announces one; otherwise raw stays null, and
            // ReadReport treats the report as another transaction's.
            if (rq.DataSetType != DIMSE_DATASET_NULL &&
                DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, settings_.dimseTimeoutS,
                                             &pcId, &raw, nullptr, nullptr).bad())
                return o;
            std::unique_ptr<DcmDataset> report(raw);
            bool mine = false;
            // Only a report of our transaction replaces o; reports of other transactions are still
            // answered below.
            StoreOutcome read = ReadReport(report.get(), rq.EventTypeID, transaction, sopInstance, &mine);
            if (mine) {
                o = read;
                *ours = true;
            }
            // The response echoes the message ID, the event type and the affected UIDs, and it
            // gives Success whatever the report says; the opts flags mark which optional fields
            // are present.
            T_DIMSE_Message rsp{};
            rsp.CommandField = DIMSE_N_EVENT_REPORT_RSP;
            T_DIMSE_N_EventReportRSP& r = rsp.msg.NEventReportRSP;
            r.MessageIDBeingRespondedTo = rq.MessageID;
            r.DimseStatus = STATUS_Success;
            r.DataSetType = DIMSE_DATASET_NULL;
            r.EventTypeID = rq.EventTypeID;
            OFStandard::strlcpy(r.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof r.AffectedSOPClassUID);
            OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.AffectedSOPInstanceUID,
                                sizeof r.AffectedSOPInstanceUID);
            r.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
                     O_NEVENTREPORT_EVENTTYPEID;
            DIMSE_sendMessageUsingMemoryData(assoc, pcId, &rsp, nullptr, nullptr, nullptr, nullptr);
        }
    }

    const NetSettings& settings_;
    T_ASC_Network* net_ = nullptr;
};

}  // namespace

void AddCommitmentContext(DcmSCU& scu) {
    AddUncompressedContext(scu, UID_StorageCommitmentPushModelSOPClass);
}

StoreOutcome RequestCommitment(DcmSCU& scu, const NetSettings& settings, const Peer& peer,
                               const std::string& sopClass, const std::string& sopInstance) {
    StoreOutcome o;
    // An empty transfer syntax matches any accepted context for the class; 0 means none was
    // accepted.
    const T_ASC_PresentationContextID pc =
        scu.findAnyPresentationContextID(UID_StorageCommitmentPushModelSOPClass, "");
    if (pc == 0) {
        o.reason = "stored, but " + PeerText(peer) + " does not offer Storage Commitment "
                   "(switch it off in the configuration or on the PACS)";
        // Not retryable, because the peer will not offer the service on a later attempt either.
        o.retryable = false;
        return o;
    }
    ReportListener listener(settings);
    // The listener is opened before the N-ACTION, so the port is already open when the PACS
    // connects back; with port 0 it is never opened.
    if (settings.commitmentPort != 0 && !listener.Open(&o.reason)) return o;

    // A fresh transaction UID ties the report to this request; ReadReport ignores reports carrying
    // any other UID.
    const std::string transaction = NewDicomUid();
    DcmDataset request;
    DcmItem* item = nullptr;
    request.putAndInsertString(DCM_TransactionUID, transaction.c_str());
    // Position -2 appends a new item to the Referenced SOP Sequence and returns it in item.
    request.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2);
    item->putAndInsertString(DCM_ReferencedSOPClassUID, sopClass.c_str());
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, sopInstance.c_str());
    Uint16 status = 0;
    OFCondition c = scu.sendACTIONRequest(pc, UID_StorageCommitmentPushModelSOPInstance,
                                          kRequestCommitment, &request, status);
    // A failed send reports the DCMTK condition; a bad status reports its number.
    if (c.bad() || status != STATUS_Success) {
        o.reason = c.bad() ? StepFailed("N-ACTION (commitment request)", peer, c)
                           : "stored, but the PACS refused the commitment request (status " +
                                 std::to_string(status) + ")";
        return o;
    }
    if (settings.commitmentPort != 0) {
        // The storing association is released before waiting, because on this path the report is
        // expected on an association the PACS opens to the listener.
        scu.releaseAssociation();
        return listener.Wait(transaction, sopInstance);
    }
    DcmDataset* raw = nullptr;
    Uint16 eventType = 0;
    c = scu.handleEVENTREPORTRequest(raw, eventType, settings.dimseTimeoutS);
    // Taken into ownership before the status check, so a dataset is freed on failure too.
    std::unique_ptr<DcmDataset> report(raw);
    if (c.bad()) {
        o.reason = "stored, but no commitment report came on the association (" +
                   std::string(c.text()) + "); a PACS that reports on an association of its "
                   "own needs [DICOM] CommitmentPort";
        return o;
    }
    return ReadReport(report.get(), eventType, transaction, sopInstance);
}

}  // namespace dicomnet
