/*
 * Serves Modality Worklist C-FIND on its own thread as a peer that misbehaves on purpose. Start
 * binds the port and launches Serve, which accepts one association at a time and hands it to
 * Answer. Answer reads each query, discards it, and sends count_ pending responses cycling through
 * answers_, then a final success. stop_ is shared with the test thread: the destructor sets it,
 * joins, and only then drops the network that the loop reads. sent_ counts pending responses that
 * went out, so a test can see where the querier stopped listening.
 */
#include "fake_worklist_scp.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include "dicomnet/servers.h"

FakeWorklistScp::FakeWorklistScp(std::vector<std::shared_ptr<DcmDataset>> answers, size_t count)
    : answers_(std::move(answers)), count_(count) {}

FakeWorklistScp::~FakeWorklistScp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (net_) ASC_dropNetwork(&net_);
}

bool FakeWorklistScp::Start() {
    port_ = FreePort();
    if (ASC_initializeNetwork(NET_ACCEPTOR, port_, 10, &net_).bad()) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void FakeWorklistScp::Serve() {
    while (!stop_) {
        // Waits at most one second, so a set stop_ is noticed within about a second even when no
        // client calls.
        if (!ASC_associationWaiting(net_, 1)) continue;
        T_ASC_Association* assoc = nullptr;
        if (ASC_receiveAssociation(net_, &assoc, ASC_DEFAULTMAXPDU).good()) {
            const char* abstract[] = {UID_FINDModalityWorklistInformationModel, UID_VerificationSOPClass};
            const char* transfer[] = {UID_LittleEndianExplicitTransferSyntax,
                                      UID_LittleEndianImplicitTransferSyntax};
            ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, abstract, 2, transfer, 2);
            if (ASC_acknowledgeAssociation(assoc).good()) Answer(assoc);
        }
        // Cleanup depends on whether assoc was set, not on the receive result, and each
        // association is freed before the next wait.
        if (assoc) {
            ASC_dropSCPAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
    }
}

void FakeWorklistScp::Answer(T_ASC_Association* assoc) {
    for (;;) {
        T_DIMSE_Message msg;
        T_ASC_PresentationContextID pc = 0;
        OFCondition c = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &pc, &msg, nullptr);
        if (c == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (c.bad() || msg.CommandField != DIMSE_C_FIND_RQ) return;
        DcmDataset* query = nullptr;
        if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 10, &pc, &query, nullptr, nullptr).bad())
            return;
        delete query;
        T_DIMSE_C_FindRQ request = msg.msg.CFindRQ;
        T_DIMSE_C_FindRSP rsp{};
        rsp.MessageIDBeingRespondedTo = request.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
        for (size_t i = 0; i < count_ && !stop_; ++i) {
            rsp.DimseStatus = STATUS_Pending;
            rsp.DataSetType = DIMSE_DATASET_PRESENT;
            // i % size repeats the answers: one answer with count 5000 is sent 5000 times, and six
            // answers with count 6 are each sent once, in order.
            DcmDataset copy(*answers_[i % answers_.size()]);
            if (DIMSE_sendFindResponse(assoc, pc, &request, &rsp, &copy, nullptr).bad()) return;
            ++sent_;
        }
        rsp.DimseStatus = STATUS_Success;
        rsp.DataSetType = DIMSE_DATASET_NULL;
        if (DIMSE_sendFindResponse(assoc, pc, &request, &rsp, nullptr, nullptr).bad()) return;
    }
}
