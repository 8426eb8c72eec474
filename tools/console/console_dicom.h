// The console's DICOM network side: the worklist the staff pick the patient from, and the
// PACS each image's DICOM file goes to as it arrives, on a thread of its own so that a slow
// or absent PACS never holds up the scanner. What cannot be stored waits in the outbox with
// the reason; the page can send it again.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../lumora/library.h"
#include "dicomnet/net_settings.h"
#include "dicomnet/outbox.h"
#include "dicomnet/worklist.h"

class ScanStation;
namespace httplib {
class Server;
}

class DicomLink {
public:
    DicomLink(ScanStation& station, dicomnet::NetSettings settings);
    ~DicomLink();

    bool HasWorklist() const { return settings_.worklist.has_value(); }
    bool HasPacs() const { return settings_.pacs.has_value(); }
    std::string PacsText() const;

    // Asks the configured worklist server; the answer is kept for Choose. LUMORA_OK or the
    // code with *error (on success *error may hold a warning).
    int Query(const dicomnet::WorklistQuery& query, std::vector<dicomnet::WorklistEntry>* out,
              std::string* error);
    // Entry `index` of the last answer as the session's patient. LUMORA_OK; LUMORA_E_RANGE
    // for an index not in the list; LUMORA_E_ARMED while a session runs.
    int Choose(size_t index, std::string* error);

    // Sends the image's DICOM file (called for each new image).
    void Send(const std::string& name, const std::string& dicomFile);
    // Sends the image's file again; false when the image is not waiting in the outbox.
    bool Resend(const std::string& name);
    // Tries every retryable item of the outbox again (after a session).
    void FlushOutbox();
    // Ends the sending thread after the work it holds.
    void Shutdown();

private:
    struct Job {
        enum Kind { Send, Resend, Flush } kind;
        std::string name, file;
    };
    void Loop();
    void Deliver(const Job& job);

    ScanStation& station_;
    const dicomnet::NetSettings settings_;
    dicomnet::Outbox outbox_;

    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::vector<dicomnet::WorklistEntry> entries_;  // the last worklist answer
    std::thread thread_;
};

// The link of the configuration the library uses ([DICOM] section), with the station's new
// images handed to it. Null, with the reason on stderr, when the settings are unusable.
std::unique_ptr<DicomLink> MakeDicomLink(Library& library, ScanStation& station);

// The routes of the worklist and of sending again (see console_server.h).
void DicomRoutes(httplib::Server& server, ScanStation& station, DicomLink& dicom);
