/*
 * ScanStation runs one worker thread, Loop, that makes the scanner library calls. The public
 * methods that need the scanner wrap their work in RunOnThread, which queues a packaged task and
 * blocks for its int result. Between jobs, while armed, the loop wakes every intervalMs. It then
 * either polls the status word and fetches finished images through AddImage, or disarms when no
 * Snapshot came for idleDisarmS. mutex_ guards the job queue, quit_, state_ and lastWatched_, and
 * web threads read copies through Snapshot, Images and FindImage. Start launches the thread and
 * opens the scanner; Shutdown closes it and joins the thread.
 */
#include "scan_station.h"

#include <cstdio>

#include "../lumora/commands.h"
#include "../lumora/diag_channels.h"
#include "export/dicom_uid.h"
#include "export/png_export.h"

namespace {

// Bounds the drain loop in Disarm, so a status that keeps reporting data on its way cannot hold
// the thread forever.
constexpr int kDrainPolls = 2000;  // polls after the disarm for data still on their way
constexpr int kNameBytes = 1024;
constexpr int kSerialBytes = 64;

// The text after the last '/', or the whole path when there is none; e.g. /data/LM000001.XYZ gives
// LM000001.XYZ.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot counts only after the last slash, so /a.b/img becomes /a.b/img.png rather than /a.png, and
// /d/x.XYZ becomes /d/x.png.
std::string WithExtension(const std::string& path, const char* extension) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has ? path.substr(0, dot) : path) + extension;
}

}  // namespace

// The final return covers values outside the enumerators, which the switch leaves without a
// result.
const char* SendStateName(SendState state) {
    switch (state) {
        case SendState::Off: return "off";
        case SendState::Waiting: return "waiting";
        case SendState::Sending: return "sending";
        case SendState::Stored: return "stored";
        case SendState::Outbox: return "outbox";
        case SendState::Failed: return "failed";
    }
    return "off";
}

// Only stores settings. Until Start launches the thread, RunOnThread refuses every job with
// LUMORA_E_NOT_OPEN because thread_ is not joinable.
ScanStation::ScanStation(Library& library, StationOptions options)
    : library_(library), options_(std::move(options)) {
    state_.state = "starting";
    state_.text = "Opening the scanner";
}

// Shutdown returns at once when Start never ran or Shutdown already joined the thread, so reaching
// it twice has no further effect.
ScanStation::~ScanStation() { Shutdown(); }

// Several codes share one piece of advice; any code not listed, 0 included, gets the generic retry
// advice.
std::string ScanStation::Advice(int code) {
    switch (code) {
        case LUMORA_E_LASER_TEMP: return "Let the scanner cool down for a few minutes, then press Scan again.";
        case LUMORA_E_INLET_BUSY: return "Take the plate out of the inlet, then press Scan again.";
        case LUMORA_E_PLATE_TIMEOUT: return "Feed the plate again; if it stays in the scanner, call service.";
        case LUMORA_E_DISK_SPACE:
        case LUMORA_E_NO_MEMORY: return "Free disk space in the image folder, then press Scan again.";
        case LUMORA_W_AMBIENT_LIGHT: return "Too much light reaches the scanner: close its cover or dim the room.";
        case LUMORA_E_REMOTE:
        case LUMORA_E_BOX_ANSWER: return "Check that the network box is switched on and connected.";
        case LUMORA_E_ERASE_UNIT: return "The erase unit or the power supply reports a fault: call service.";
        case LUMORA_E_NOT_OPEN:
        case LUMORA_E_INIT: return "Restart the console; if that does not help, check the scanner's cable and power.";
        default: return "Press Scan again; if the error comes back, restart the console and call service.";
    }
}

// The task sits in a shared_ptr because std::function needs a copyable callable and packaged_task
// is move-only. The caller blocks until the loop has run the job, so this must not be called from
// the station thread, which would then wait for a job only it can run.
int ScanStation::RunOnThread(std::function<int()> job) {
    auto task = std::make_shared<std::packaged_task<int()>>(std::move(job));
    std::future<int> done = task->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Before Start or after quit_ there is no loop to run the job, so the code is returned
        // without waiting.
        if (quit_ || !thread_.joinable()) return LUMORA_E_NOT_OPEN;
        jobs_.push_back([task] { (*task)(); });
    }
    wake_.notify_all();
    return done.get();
}

int ScanStation::Start(std::string* what) {
    // The thread starts first because the opening itself runs as a job on it, which keeps every
    // library call on that one thread.
    thread_ = std::thread([this] { Loop(); });
    return RunOnThread([this, what] {
        if (!api_.resolve(library_) || !(control_ = LUMORA_FUNCTION(library_, Ext_ScannerCTRL)) ||
            !(serial_ = LUMORA_FUNCTION(library_, Get_Serialnumber))) {
            *what = library_.error();
            return int(LUMORA_E_INIT);
        }
        const int set = FindSet(api_, options_.set);
        if (set < 0) {
            *what = "parameter set " + options_.set;
            return int(LUMORA_E_NOT_FOUND);
        }
        const char* failed = nullptr;
        // Each name OpenForScan hands to the callback goes through AddImage on this thread, like
        // an image found by polling.
        const int r = OpenForScan(api_, set, [this](const std::string& name) { AddImage(name); }, &failed);
        if (r != 0) {
            *what = failed ? failed : "Open_Scanner";
            return r;
        }
        open_ = true;
        std::printf("scanner open with parameter set %d\n", set);
        std::fflush(stdout);
        SetState("ready", "Ready: press Scan to arm the scanner");
        return 0;
    });
}

// Closing runs as a last job before quit_ is set, since RunOnThread refuses jobs once quit_ is
// true. Only then can the loop return and be joined.
void ScanStation::Shutdown() {
    if (!thread_.joinable()) return;
    RunOnThread([this] {
        if (!open_) return 0;
        Disarm(true);
        const int r = api_.close();
        open_ = false;
        if (r != 0) std::fprintf(stderr, "lumora console: Close_Scanner: %s (code %d)\n", Explain(r), r);
        return r;
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// Holds mutex_ except while a job runs or the scanner is polled, so web threads can read the state
// meanwhile. Unarmed, it sleeps until a job or quit arrives; armed, it also wakes after intervalMs
// to poll.
void ScanStation::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Skips the wait when work was queued while the lock was released. A spurious wakeup only
        // costs an extra poll.
        if (jobs_.empty() && !quit_) {
            if (state_.armed)
                wake_.wait_for(lock, std::chrono::milliseconds(options_.intervalMs));
            else
                wake_.wait(lock);
        }
        // Jobs run without the lock because they take mutex_ themselves, for example in SetState
        // and SetError.
        while (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
        // Quit is checked after the queue is drained, so the closing job queued by Shutdown has
        // run first.
        if (quit_) return;
        if (!state_.armed) continue;
        // Snapshot and Arm refresh lastWatched_. With idleDisarmS 120 and the last Snapshot 121 s
        // ago, this pass disarms instead of polling.
        const bool unwatched = std::chrono::steady_clock::now() - lastWatched_ >
                               std::chrono::duration<double>(options_.idleDisarmS);
        lock.unlock();
        // The idle disarm still drains the scanner. Its message carries code 0, so the page shows
        // why without the state becoming "error".
        if (unwatched) {
            Disarm(true);
            std::lock_guard<std::mutex> guard(mutex_);
            state_.errorText = "The scanner was disarmed: no page watched it for " +
                               std::to_string(long(options_.idleDisarmS)) + " s.";
            state_.errorAdvice = "Press Scan to arm it again.";
            state_.errorCode = 0;
            std::printf("no page watched the scanner: disarmed\n");
            std::fflush(stdout);
        } else {
            Poll();
        }
        lock.lock();
    }
}

void ScanStation::SetState(const char* state, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.state = state;
    state_.text = text;
}

// The "error" state survives Disarm and lasts until Arm or Poll rewrites state_.state.
void ScanStation::SetError(const std::string& what, int code) {
    std::fprintf(stderr, "lumora console: %s: %s (code %d)\n", what.c_str(), Explain(code), code);
    std::lock_guard<std::mutex> lock(mutex_);
    state_.state = "error";
    state_.text = "Error: " + std::string(Explain(code));
    state_.errorText = what + ": " + Explain(code) + " (code " + std::to_string(code) + ")";
    state_.errorAdvice = Advice(code);
    state_.errorCode = code;
}

// Arming an armed scanner returns 0 without calling the library. The ambient-light warning counts
// as success, and arming goes on with the warning kept in the error fields.
int ScanStation::Arm() {
    return RunOnThread([this] {
        if (!open_) return int(LUMORA_E_NOT_OPEN);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_.armed) return 0;
        }
        int r = api_.arm();
        const bool brightLight = r == LUMORA_W_AMBIENT_LIGHT;
        if (brightLight) r = 0;
        if (r != 0) {
            SetError("Aktivate_Scanner", r);
            return r;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The images of one session are one study (the worklist entry's, when it names one)
        // and one series.
        export_.dicom = state_.patient;
        // A study UID from the patient is kept, otherwise a new one is made; the series UID is
        // always new. Instance numbers restart, so the first image gets 1.
        if (export_.dicom.studyUid.empty()) export_.dicom.studyUid = NewDicomUid();
        export_.dicom.seriesUid = NewDicomUid();
        instance_ = 0;
        state_.armed = true;
        state_.state = "armed";
        state_.text = "Armed: feed a plate";
        state_.errorText = brightLight ? std::string("Warning: ") + Explain(LUMORA_W_AMBIENT_LIGHT) : "";
        state_.errorAdvice = brightLight ? Advice(LUMORA_W_AMBIENT_LIGHT) : "";
        state_.errorCode = brightLight ? LUMORA_W_AMBIENT_LIGHT : 0;
        // Arming counts as being watched, so the idle timer starts now rather than at the last
        // page visit.
        lastWatched_ = std::chrono::steady_clock::now();
        std::printf("armed: feed plates\n");
        std::fflush(stdout);
        return 0;
    });
}

int ScanStation::Stop() {
    return RunOnThread([this] {
        if (!open_) return int(LUMORA_E_NOT_OPEN);
        Disarm(true);
        return 0;
    });
}

// Runs on the caller's thread under mutex_ only. The patient reaches export_ only at the next Arm,
// so a change during a session is refused.
int ScanStation::SetPatient(const DicomOptions& patient, const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.armed) return LUMORA_E_ARMED;
    state_.patient = patient;
    state_.patientSource = source;
    return 0;
}

// Returns early when not armed, so Stop, Shutdown and the idle check can all call it.
void ScanStation::Disarm(bool fetchRemaining) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!state_.armed) return;
    }
    // The disarm result is only logged: the state is cleared even when this call fails.
    const int r = api_.disarm();
    if (fetchRemaining) {
        // Take what is still on its way: data left in the scanner memory and images
        // finished meanwhile.
        for (int polls = 0; polls < kDrainPolls; polls++) {
            // The loop ends on a status error, when neither receiving nor plate-in-scan is set, or
            // after kDrainPolls passes. Images reported along the way are fetched on each pass.
            const int word = api_.status();
            if (word < 0) break;
            if (word & LUMORA_STATUS_IMAGES_MASK) FetchImages();
            if (!(word & (LUMORA_STATUS_RECEIVING | LUMORA_STATUS_PLATE_IN_SCAN))) break;
        }
    }
    // This fetch catches images finished after the last status. With fetchRemaining false, after a
    // status error, it is the only fetch.
    FetchImages();
    std::lock_guard<std::mutex> lock(mutex_);
    state_.armed = false;
    // An error set earlier, for example by Poll, stays on the page after the disarm.
    if (state_.state != "error") {
        state_.state = "ready";
        state_.text = "Ready: press Scan to arm the scanner";
    }
    if (r != 0) std::fprintf(stderr, "lumora console: Deaktivate_Scanner: %s (code %d)\n", Explain(r), r);
    std::printf("disarmed\n");
    std::fflush(stdout);
}

// A busy status is skipped and tried again at the next wake. Any other negative word is recorded
// as an error and disarms without draining, since the status cannot be read.
void ScanStation::Poll() {
    const int word = api_.status();
    if (word < 0) {
        if (word == LUMORA_E_STATUS_BUSY) return;
        SetError("Get_Status", word);
        Disarm(false);
        return;
    }
    const bool fetched = (word & LUMORA_STATUS_IMAGES_MASK) != 0;
    if (fetched) FetchImages();
    std::lock_guard<std::mutex> lock(mutex_);
    state_.statusWord = word;
    if (word & LUMORA_STATUS_PLATE_IN_SCAN) {
        state_.state = "scanning";
        state_.text = "Plate in scan";
    } else if (word & LUMORA_STATUS_RECEIVING) {
        state_.state = "reading";
        state_.text = "Reading the plate";
    } else if (fetched || state_.state == "image-ready") {
        state_.state = "image-ready";
        state_.text = "Image ready: feed the next plate or press Stop";
    } else {
        state_.state = "armed";
        state_.text = "Armed: feed a plate";
    }
}

// The last byte is forced to NUL in case the driver filled the buffer without one.
void ScanStation::FetchImages() {
    char name[kNameBytes];
    while (api_.imageName(name) > 0) {
        name[kNameBytes - 1] = '\0';
        AddImage(name);
    }
}

// A file that cannot be loaded still gets an entry and a DICOM export attempt, with width, height
// and maxValue left at 0 and no preview.
void ScanStation::AddImage(const std::string& path) {
    StationImage image;
    image.name = BaseName(path);
    image.path = path;
    PlateImage plate;
    std::string error;
    if (LoadPlateImage(path.c_str(), &plate, &error) == LUMORA_OK) {
        image.width = plate.width;
        image.height = plate.height;
        for (uint16_t v : plate.pixels) image.maxValue = v > image.maxValue ? v : image.maxValue;
        const std::string png = WithExtension(path, ".png");
        if (WritePng(plate, true, png, &error) == LUMORA_OK)
            image.preview = png;
        else
            std::fprintf(stderr, "lumora console: preview of %s: %s\n", path.c_str(), error.c_str());
    } else {
        std::fprintf(stderr, "lumora console: %s: %s\n", path.c_str(), error.c_str());
    }
    // instance_ counts every image of the session, loaded or not, so numbers run 1, 2, 3 in
    // arrival order.
    export_.dicom.instanceNumber = int(++instance_);
    std::string written;
    if (ExportImageFile(library_, path, ExportFormat::Dicom, export_, "", &written) == LUMORA_OK)
        image.dicom = written;
    image.patientName = export_.dicom.patientName;
    std::printf("image: %s\n", path.c_str());
    std::fflush(stdout);
    // The handler is copied under the lock and called after it is released, so it may call
    // SetSendState or FindImage, which take mutex_. Only images with a DICOM file are marked
    // Waiting and handed to it.
    std::function<void(const StationImage&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!image.dicom.empty() && onImage_) {
            image.send = SendState::Waiting;
            handler = onImage_;
        }
        state_.images.insert(state_.images.begin(), image);
    }
    if (handler) handler(image);
}

ServiceInfo ScanStation::ReadService() {
    ServiceInfo info;
    RunOnThread([this, &info] {
        // Nothing is read while unopened or armed; info.result then says why.
        if (!open_) return info.result = LUMORA_E_NOT_OPEN;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_.armed) return info.result = LUMORA_E_ARMED;
        }
        char serial[kSerialBytes] = "";
        const int sr = serial_(serial);
        serial[kSerialBytes - 1] = '\0';
        // The serial is kept only when its request returned 0.
        if (sr == 0) info.serial = serial;
        for (const DiagChannel& c : DIAG_CHANNELS) {
            uint8_t in = c.channel;
            uint8_t out[DIAGNOSTIC_REPLY_BYTES] = {};
            int outLen = 0;
            ServiceReading reading;
            reading.name = c.name;
            reading.unit = c.unit;
            // Each channel is asked separately. A failing channel keeps its own result and the
            // loop goes on; a reply of the wrong length counts as LUMORA_E_RANGE.
            reading.result = control_(DIAGNOSTIC_CONTROL, &in, 1, out, sizeof out, &outLen);
            if (reading.result == 0 && outLen != DIAGNOSTIC_REPLY_BYTES) reading.result = LUMORA_E_RANGE;
            // The reply's first four bytes form a little-endian signed 32-bit integer divided by
            // the channel's scale; e.g. bytes 0x10 0x27 0x00 0x00 give 10000, which is 10.0 with
            // scale 1000.
            const int32_t v = int32_t(uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
                                      uint32_t(out[3]) << 24);
            reading.value = v / c.scale;
            info.readings.push_back(reading);
        }
        // The overall result is that of the serial number request; channel failures show only in
        // their own readings.
        return info.result = sr;
    });
    return info;
}

// Refreshing lastWatched_ here is what keeps an armed scanner from the idle disarm; Images and
// FindImage do not refresh it.
StationState ScanStation::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    lastWatched_ = std::chrono::steady_clock::now();
    return state_;
}

void ScanStation::OnImage(std::function<void(const StationImage&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onImage_ = std::move(handler);
}

std::vector<StationImage> ScanStation::Images() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.images;
}

bool ScanStation::FindImage(const std::string& name, StationImage* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StationImage& image : state_.images) {
        if (image.name != name) continue;
        *out = image;
        return true;
    }
    return false;
}

// Updates every image with that name; a name not found changes nothing.
void ScanStation::SetSendState(const std::string& name, SendState state, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (StationImage& image : state_.images) {
        if (image.name != name) continue;
        image.send = state;
        image.sendReason = reason;
    }
}
