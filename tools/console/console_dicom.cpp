/*
 * Connects the console to a DICOM worklist server and a PACS. Worklist queries and choices run on
 * the caller's thread, keeping the last answer in entries_ for Choose. Sending is queued as Jobs
 * that one background thread, started in the constructor, takes one at a time from jobs_ under
 * mutex_, delivering each without the lock and reporting progress through the station's send
 * states. MakeDicomLink builds the link from the library's settings and hands it new images;
 * DicomRoutes offers query, choose and resend over HTTP.
 */
#include "console_dicom.h"

#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "../lumora/commands.h"
#include "../lumora/net_config.h"
#include "../lumora/worklist_text.h"
#include "dicomnet/store.h"
#include "export/dicom_values.h"
#include "scan_station.h"

using nlohmann::json;

namespace {

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The outbox item holding a copy of dicomFile, or null.
const dicomnet::OutboxItem* ItemOf(const std::vector<dicomnet::OutboxItem>& items, const std::string& dicomFile) {
    // Items are matched by identical content, not by name; an empty or unreadable file matches
    // nothing, and each item's file is read in full in turn, so the cost grows with the outbox.
    const std::string bytes = FileBytes(dicomFile);
    if (bytes.empty()) return nullptr;
    for (const dicomnet::OutboxItem& item : items)
        if (FileBytes(item.file) == bytes) return &item;
    return nullptr;
}

SendState StateOf(const dicomnet::StoreOutcome& o) {
    // Stored wins; a failure the outcome marks retryable stays in the outbox, any other is Failed.
    return o.stored ? SendState::Stored : o.retryable ? SendState::Outbox : SendState::Failed;
}

// Invalid UTF-8 in the texts is replaced instead of making the dump throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(Dump(body), "application/json");
}

}  // namespace

DicomLink::DicomLink(ScanStation& station, dicomnet::NetSettings settings)
    : station_(station), settings_(std::move(settings)), outbox_(settings_.outboxDir) {
    thread_ = std::thread([this] { Loop(); });
}

// Joins the sending thread so no Deliver call outlives the link.
DicomLink::~DicomLink() { Shutdown(); }

std::string DicomLink::PacsText() const { return settings_.pacs ? dicomnet::PeerText(*settings_.pacs) : ""; }

int DicomLink::Query(const dicomnet::WorklistQuery& query, std::vector<dicomnet::WorklistEntry>* out,
                     std::string* error) {
    if (!settings_.worklist) {
        *error = std::string("no worklist server configured ([") + dicomnet::kNetSection + "] Worklist)";
        return LUMORA_E_NOT_FOUND;
    }
    std::vector<dicomnet::WorklistEntry> entries;
    // The network query runs without the lock; only storing the answer takes it, so a slow server
    // does not stop jobs being queued.
    const int r = dicomnet::QueryWorklist(settings_, *settings_.worklist, query, &entries, error);
    if (r != LUMORA_OK) return r;
    std::lock_guard<std::mutex> lock(mutex_);
    // A successful answer replaces the previous one, even when empty; a failed query leaves the
    // old list for Choose.
    entries_ = entries;
    *out = entries;
    return LUMORA_OK;
}

int DicomLink::Choose(size_t index, std::string* error) {
    dicomnet::WorklistEntry entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= entries_.size()) {
            *error = "the worklist list has no entry " + std::to_string(index) + ": look it up again";
            return LUMORA_E_RANGE;
        }
        entry = entries_[index];
    }
    DicomOptions patient;
    dicomnet::ApplyWorklistEntry(entry, &patient);
    // Checked before the station is touched, so an entry with unusable values leaves the current
    // patient as it was.
    if (!CheckDicomOptions(patient, error)) return LUMORA_E_RANGE;
    if (station_.SetPatient(patient, "worklist") != 0) {
        *error = "the patient cannot change while the scanner is armed: press Stop first";
        return LUMORA_E_ARMED;
    }
    return LUMORA_OK;
}

void DicomLink::Send(const std::string& name, const std::string& dicomFile) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only queued here; the network work happens on the sending thread, so the caller returns
        // at once.
        jobs_.push_back({Job::Send, name, dicomFile});
    }
    wake_.notify_all();
}

bool DicomLink::Resend(const std::string& name) {
    StationImage image;
    // Only images with a DICOM file in the Outbox or Failed state qualify; Waiting, Sending and
    // Stored ones are refused.
    if (!station_.FindImage(name, &image) || image.dicom.empty() ||
        (image.send != SendState::Outbox && image.send != SendState::Failed))
        return false;
    // Marked Waiting before queueing, so another resend of the same image is refused until this
    // one is delivered.
    station_.SetSendState(name, SendState::Waiting, "");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({Job::Resend, name, image.dicom});
    }
    wake_.notify_all();
    return true;
}

void DicomLink::FlushOutbox() {
    // Without a PACS nothing is queued, as Deliver needs the PACS peer.
    if (!settings_.pacs) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({Job::Flush, "", ""});
    }
    wake_.notify_all();
}

void DicomLink::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A later call, such as the destructor's after an explicit Shutdown, finds the thread
        // already joined and returns.
        if (!thread_.joinable()) return;
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DicomLink::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes on a new job or on shutdown; jobs still queued when quit_ is set are all delivered
        // before the loop ends.
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // quit_ with nothing left to do
        const Job job = jobs_.front();
        jobs_.pop_front();
        // The lock is released during delivery so Send, Resend, Query and Choose are not held up
        // by a slow PACS.
        lock.unlock();
        Deliver(job);
        lock.lock();
    }
}

void DicomLink::Deliver(const Job& job) {
    const dicomnet::Peer& pacs = *settings_.pacs;
    if (job.kind == Job::Flush) {
        std::vector<std::pair<std::string, dicomnet::StoreOutcome>> outcomes;
        // The station's states are then rebuilt from what is still in the outbox afterwards, not
        // from the returned outcomes.
        dicomnet::FlushOutbox(settings_, pacs, outbox_, &outcomes);
        // The images of this run whose copy left the outbox are on the PACS now.
        const std::vector<dicomnet::OutboxItem> items = outbox_.Items();
        // Only images in the Outbox state with a DICOM file are updated: one whose content no
        // longer matches any item becomes Stored, one still present takes the item's retryable
        // flag and reason.
        for (const StationImage& image : station_.Images()) {
            if (image.send != SendState::Outbox || image.dicom.empty()) continue;
            const dicomnet::OutboxItem* item = ItemOf(items, image.dicom);
            if (!item)
                station_.SetSendState(image.name, SendState::Stored, "sent from the outbox");
            else
                station_.SetSendState(image.name, item->retryable ? SendState::Outbox : SendState::Failed, item->reason);
        }
        return;
    }
    // Shown as Sending while the network work runs.
    station_.SetSendState(job.name, SendState::Sending, "");
    dicomnet::StoreOutcome o;
    if (job.kind == Job::Send) {
        // SendOrKeep is handed the outbox; its outcome alone decides the image's new state.
        o = dicomnet::SendOrKeep(settings_, pacs, job.file, outbox_);
    } else {
        // Again from the image's own file; its copy leaves the outbox once stored.
        o = dicomnet::StoreFile(settings_, pacs, job.file);
        const std::vector<dicomnet::OutboxItem> items = outbox_.Items();
        const dicomnet::OutboxItem* item = ItemOf(items, job.file);
        // A stored resend removes the matching outbox copy when there is one; a failed one is
        // handed to the outbox again with the new outcome.
        if (o.stored && item)
            outbox_.Remove(item->file);
        else if (!o.stored)
            outbox_.Keep(job.file, o);
    }
    if (o.stored)
        std::printf("  sent: %s to %s (%s)\n", job.file.c_str(), PacsText().c_str(), o.reason.c_str());
    else
        std::fprintf(stderr, "lumora console: %s not stored on %s: %s; it waits in the outbox %s\n",
                     job.file.c_str(), PacsText().c_str(), o.reason.c_str(), outbox_.dir().c_str());
    // Flushed so the line appears at once even when stdout is a file or pipe.
    std::fflush(stdout);
    // The final state follows StateOf, with the outcome's reason.
    station_.SetSendState(job.name, StateOf(o), o.reason);
}

std::unique_ptr<DicomLink> MakeDicomLink(Library& library, ScanStation& station) {
    dicomnet::NetSettings settings;
    std::string error;
    // Unusable settings leave both worklist and sending off; the console runs on without a link.
    if (LoadNetSettings(library, &settings, &error) != LUMORA_OK) {
        std::fprintf(stderr, "lumora console: no worklist and no sending: %s\n", error.c_str());
        return nullptr;
    }
    auto link = std::make_unique<DicomLink>(station, settings);
    if (link->HasPacs()) {
        DicomLink* sender = link.get();
        // The callback holds a raw pointer, so the link must outlive the station's calls to it.
        station.OnImage([sender](const StationImage& image) { sender->Send(image.name, image.dicom); });
        std::printf("images go to the PACS %s; the outbox is %s\n", link->PacsText().c_str(),
                    settings.outboxDir.c_str());
    }
    if (link->HasWorklist())
        std::printf("worklist server: %s\n", dicomnet::PeerText(*settings.worklist).c_str());
    return link;
}

void DicomRoutes(httplib::Server& s, ScanStation& station, DicomLink& dicom) {
    s.Get("/api/worklist", [&dicom](const httplib::Request& req, httplib::Response& res) {
        dicomnet::WorklistQuery query;
        std::string error;
        // Without a date parameter the query is for today.
        if (!ParseWorklistDate(req.has_param("date") ? req.get_param_value("date") : "today", &query.date, &error))
            return Reply(res, 400, json{{"error", error}});
        query.modality = req.get_param_value("modality");
        // An empty modality means any; otherwise only IO, DX or PX are accepted.
        if (!query.modality.empty() && query.modality != "IO" && query.modality != "DX" && query.modality != "PX")
            return Reply(res, 400, json{{"error", "modality is IO, DX or PX"}});
        std::vector<dicomnet::WorklistEntry> entries;
        const int result = dicom.Query(query, &entries, &error);
        // No configured worklist server is 404; any other failure is 502, as the answer of the
        // remote server was at fault.
        if (result == LUMORA_E_NOT_FOUND) return Reply(res, 404, json{{"error", error}});
        if (result != LUMORA_OK)
            return Reply(res, 502, json{{"error", "the worklist server did not answer as it should: " + error}});
        json list = json::array();
        for (const dicomnet::WorklistEntry& e : entries) list.push_back(WorklistEntryJson(e));
        // A successful answer still carries error as a warning, empty when there is none.
        Reply(res, 200, json{{"entries", list}, {"warning", error}});
    });

    s.Post("/api/worklist/choose", [&dicom, &station](const httplib::Request& req, httplib::Response& res) {
        // Parses without exceptions: bad JSON gives a discarded value that fails is_object below.
        const json body = json::parse(req.body, nullptr, false);
        // A negative or fractional index fails is_number_unsigned; the Content-Type must start
        // with application/json.
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0 || !body.is_object() ||
            !body.contains("index") || !body["index"].is_number_unsigned())
            return Reply(res, 400, json{{"error", "choose takes {\"index\": N} of the last worklist answer"}});
        std::string error;
        const int r = dicom.Choose(body["index"].get<size_t>(), &error);
        // Armed is a conflict, 409; a bad index or unusable entry values are 400.
        if (r != LUMORA_OK) return Reply(res, r == LUMORA_E_ARMED ? 409 : 400, json{{"error", error}});
        const StationState state = station.Snapshot();
        Reply(res, 200, json{{"chosen", true}, {"patientName", state.patient.patientName}});
    });

    // The name is one path segment of 1 to 64 letters, digits, underscores, dots or hyphens, so it
    // holds no slash.
    s.Post(R"(/api/images/([A-Za-z0-9_.-]{1,64})/send)", [&dicom](const httplib::Request& req, httplib::Response& res) {
        if (!dicom.HasPacs()) return Reply(res, 409, json{{"error", "no PACS configured"}});
        // Resend refuses unknown images and those not in the Outbox or Failed state.
        if (!dicom.Resend(req.matches[1]))
            return Reply(res, 404, json{{"error", "that image is not waiting in the outbox"}});
        Reply(res, 202, json{{"sending", true}});
    });
}
