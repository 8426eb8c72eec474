// The network side of a scan session: the patient from the Modality Worklist before the
// scan, and each image's DICOM file stored on the PACS as it arrives, with the outbox for
// what cannot be stored.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dicomnet/net_settings.h"
#include "dicomnet/outbox.h"
#include "export/export_formats.h"
#include "library.h"

// The scan options of the network side.
struct ScanNetOptions {
    bool worklist = false;       // --worklist [AET@HOST:PORT]
    std::string worklistFrom;    // empty: the configured server
    long worklistEntry = 0;      // --worklist-entry N (1-based), 0: by accession number
    bool send = false;           // --send [AET@HOST:PORT]
    std::string sendTo;          // empty: the configured PACS
};

// Takes --worklist, --worklist-entry and --send (with their optional addresses) at args[*i]:
// true with *i on the last argument taken; *error set for a bad value.
bool TakeScanNetOption(const std::vector<std::string>& args, size_t* i, ScanNetOptions* options,
                       std::string* error);

#define LUMORA_SCAN_NET_USAGE                                                                  \
    "Worklist and PACS:\n"                                                                     \
    "  --worklist [AET@HOST:PORT] --accession ACC\n"                                           \
    "                           the patient and study of the worklist entry with that\n"      \
    "                           accession number (any date, any station); without an address\n" \
    "                           the configured [DICOM] Worklist\n"                             \
    "  --worklist-entry N       entry N of today's list as `lumora worklist` numbers it\n"     \
    "  --send [AET@HOST:PORT]   writes each image's DICOM file and stores it on the PACS as\n" \
    "                           it arrives (default: [DICOM] PACS); what cannot be stored\n"   \
    "                           waits in the outbox with the reason and is tried again at\n"  \
    "                           the end of this and every later --send session\n"

class ScanDelivery {
public:
    explicit ScanDelivery(Library& library) : library_(library) {}
    // Reads the settings, queries the worklist and puts the entry into *dicom; checks every
    // attribute. False with *error (nothing has touched the scanner yet).
    bool Prepare(const ScanNetOptions& options, DicomOptions* dicom, std::string* error);
    bool sending() const { return sending_; }
    // Stores the image's DICOM file (or keeps it in the outbox) and prints what happened.
    void Deliver(const std::string& dicomFile);
    // Tries the outbox again and prints the summary. True when every image of the session
    // was stored.
    bool Finish();

private:
    Library& library_;
    dicomnet::NetSettings settings_;
    dicomnet::Peer pacs_;
    std::unique_ptr<dicomnet::Outbox> outbox_;
    bool sending_ = false;
    long stored_ = 0, kept_ = 0;
};
