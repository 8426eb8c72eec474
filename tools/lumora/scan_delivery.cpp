/*
 * Parses the network options of a scan and carries out a session's network work in three calls:
 * Prepare before the scanner is touched, Deliver once per image, Finish at the end. Prepare loads
 * the settings, puts the worklist entry into the DICOM options and, with --send, picks the PACS
 * and creates the outbox; only then is sending_ set. The stored and kept counters decide whether
 * Finish flushes the outbox and what it returns.
 */
#include "scan_delivery.h"

#include <cstdio>
#include <cstdlib>

#include "dicomnet/store.h"
#include "dicomnet/worklist.h"
#include "export/dicom_values.h"
#include "net_config.h"
#include "worklist_text.h"

namespace {

// An optional address after the option: the next argument when it is not an option.
std::string OptionalAddress(const std::vector<std::string>& args, size_t* i) {
    // An address is taken only if the next argument is non-empty, does not start with '-' and
    // contains '@', so "--send --worklist" leaves sendTo empty.
    if (*i + 1 < args.size() && !args[*i + 1].empty() && args[*i + 1][0] != '-' &&
        args[*i + 1].find('@') != std::string::npos)
        return args[++*i];
    return "";
}

}  // namespace

bool TakeScanNetOption(const std::vector<std::string>& args, size_t* i, ScanNetOptions* o,
                       std::string* error) {
    const std::string& a = args[*i];
    if (a == "--worklist") {
        o->worklist = true;
        o->worklistFrom = OptionalAddress(args, i);
    } else if (a == "--send") {
        o->send = true;
        o->sendTo = OptionalAddress(args, i);
    } else if (a == "--worklist-entry") {
        char* end = nullptr;
        const long n = *i + 1 < args.size() ? std::strtol(args[++*i].c_str(), &end, 10) : 0;
        // The error is only recorded: the option still counts as taken, so the caller must check
        // *error after a true result.
        if (!end || *end || n < 1 || n > long(dicomnet::kMaxWorklistEntries))
            *error = "--worklist-entry takes an entry number of the list (1, 2 ...)";
        o->worklist = true;
        o->worklistEntry = n;
    } else {
        return false;
    }
    dicomnet::Peer peer;
    // Both addresses are checked each time one of these options is taken, only while no error is
    // recorded yet; the message is prefixed with the option being parsed.
    for (const std::string* address : {&o->worklistFrom, &o->sendTo})
        if (error->empty() && !address->empty() && !dicomnet::ParsePeer(*address, &peer, error))
            *error = a + ": " + *error;
    return true;
}

bool ScanDelivery::Prepare(const ScanNetOptions& options, DicomOptions* dicom, std::string* error) {
    if (options.worklist || options.send) {
        if (LoadNetSettings(library_, &settings_, error) != LUMORA_OK) return false;
    }
    if (options.worklist) {
        dicomnet::Peer server;
        if (!ChoosePeer(options.worklistFrom, settings_.worklist, "--worklist", "Worklist", &server,
                        error))
            return false;
        dicomnet::WorklistQuery query;
        // With no entry number the query is by accession number over any date; with one, today's
        // date is queried, so the numbers match the list that lumora worklist shows.
        if (options.worklistEntry == 0) {
            if (dicom->accessionNumber.empty()) {
                *error = "--worklist needs --accession ACC or --worklist-entry N";
                return false;
            }
            query.accessionNumber = dicom->accessionNumber;
        } else if (!ParseWorklistDate("today", &query.date, error)) {
            return false;
        }
        std::vector<dicomnet::WorklistEntry> entries;
        if (dicomnet::QueryWorklist(settings_, server, query, &entries, error) != LUMORA_OK)
            return false;
        // A successful query can still leave a note in *error; it is printed as a warning and
        // cleared so the later checks start clean.
        if (!error->empty()) std::fprintf(stderr, "lumora scan: worklist: %s\n", error->c_str());
        error->clear();
        const dicomnet::WorklistEntry* entry = nullptr;
        if (options.worklistEntry > 0) {
            // The number is 1-based: entry 2 is entries[1]; a number past the end leaves entry
            // null.
            if (size_t(options.worklistEntry) <= entries.size()) entry = &entries[size_t(options.worklistEntry - 1)];
        } else {
            for (const dicomnet::WorklistEntry& e : entries)
                if (e.accessionNumber == dicom->accessionNumber) {
                    // Several rows with the same accession number are accepted when they share a
                    // study UID, such as two steps of one study; the first such row is used.
                    if (entry && entry->studyInstanceUid != e.studyInstanceUid) {
                        *error = "the worklist has several studies with accession number " +
                                 EscapedForMessage(dicom->accessionNumber) +
                                 ": choose one with --worklist-entry";
                        return false;
                    }
                    if (!entry) entry = &e;
                }
        }
        if (!entry) {
            *error = options.worklistEntry > 0
                         ? "today's worklist has no entry " + std::to_string(options.worklistEntry) +
                               " (it has " + std::to_string(entries.size()) + ")"
                         : "the worklist has no entry with accession number " +
                               EscapedForMessage(dicom->accessionNumber);
            return false;
        }
        dicomnet::ApplyWorklistEntry(*entry, dicom);
        // substr(4) drops the first four characters, "1 | ", of the numbered line.
        std::printf("worklist entry: %s\n", WorklistEntryLine(1, *entry).substr(4).c_str());
    }
    if (!CheckDicomOptions(*dicom, error)) return false;
    if (options.send) {
        if (!ChoosePeer(options.sendTo, settings_.pacs, "--send", "PACS", &pacs_, error)) return false;
        // The outbox is created only when sending, so Deliver and Finish may dereference it once
        // sending_ is true.
        outbox_ = std::make_unique<dicomnet::Outbox>(settings_.outboxDir);
        sending_ = true;
    }
    return true;
}

void ScanDelivery::Deliver(const std::string& dicomFile) {
    if (!sending_) return;
    if (dicomFile.empty()) {
        // An image without a DICOM file counts as kept, so Finish reports it as not stored and
        // skips the outbox flush.
        ++kept_;
        std::fprintf(stderr, "lumora scan: no DICOM file to send for this image\n");
        return;
    }
    const dicomnet::StoreOutcome o = dicomnet::SendOrKeep(settings_, pacs_, dicomFile, *outbox_);
    if (o.stored) {
        ++stored_;
        std::printf("  sent: %s (%s)\n", dicomnet::PeerText(pacs_).c_str(), o.reason.c_str());
    } else {
        ++kept_;
        std::fprintf(stderr, "lumora scan: %s not stored on %s: %s; it waits in the outbox %s\n",
                     dicomFile.c_str(), dicomnet::PeerText(pacs_).c_str(), o.reason.c_str(),
                     outbox_->dir().c_str());
    }
}

bool ScanDelivery::Finish() {
    if (!sending_) return true;
    std::vector<std::pair<std::string, dicomnet::StoreOutcome>> outcomes;
    if (kept_ == 0) {
        // The PACS took this session's images: try what earlier sessions left.
        dicomnet::FlushOutbox(settings_, pacs_, *outbox_, &outcomes);
        for (const auto& [file, o] : outcomes)
            if (o.stored) std::printf("  sent from the outbox: %s\n", file.c_str());
    }
    const size_t waiting = outbox_->Items().size();
    std::printf("%ld image%s stored on %s", stored_, stored_ == 1 ? "" : "s",
                dicomnet::PeerText(pacs_).c_str());
    if (kept_ > 0) std::printf(", %ld not stored", kept_);
    if (waiting > 0) std::printf("; %zu file%s wait%s in the outbox %s", waiting, waiting == 1 ? "" : "s",
                                 waiting == 1 ? "s" : "", outbox_->dir().c_str());
    std::printf("\n");
    // A session with no images returns true; any kept image makes it false.
    return kept_ == 0;
}
