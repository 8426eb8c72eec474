// lumora scan: a scan session. Opens the scanner with a parameter set, arms it, polls the
// status at a steady rate, fetches every image as soon as it waits, and always disarms and
// closes at the end (plates done, time up, Ctrl-C or an error).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "drop_reasons.h"
#include "export/dicom_uid.h"
#include "export/png_export.h"
#include "plate_export.h"
#include "scan_api.h"
#include "scan_delivery.h"

namespace {

int RunScan(Library& library, const std::vector<std::string>& args);

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

constexpr double kDrainSeconds = 30;  // after the end: images still on their way are taken

struct Options {
    std::string set = "1";
    long plates = 0;       // 0: no limit
    double seconds = 0;    // 0: no limit
    bool png = false;
    bool png8 = false;
    long intervalMs = 50;
    std::vector<ExportFormat> save;  // --save: exports written beside each image
    ExportSettings exportSettings;
    ScanNetOptions net;                 // --worklist, --worklist-entry, --send
    ScanDelivery* delivery = nullptr;  // the worklist entry and the PACS, when asked for
};

void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && !stopRequested) {
    }
}

class Session {
public:
    Session(ScanApi& api, Library& library, Options& o)
        : api_(api), library_(library), o_(o), tty_(isatty(STDOUT_FILENO)) {
        // The images of one session are one study and one series.
        if (o_.exportSettings.dicom.studyUid.empty()) o_.exportSettings.dicom.studyUid = NewDicomUid();
        o_.exportSettings.dicom.seriesUid = NewDicomUid();
    }

    // Fetches at most the count of images the status showed waiting, and ends as soon as
    // done() says the session is over (a box may always have one more).
    void FetchImages(const std::function<bool()>& done, int waiting) {
        char name[1024];
        for (int n = 0; n < waiting && !done() && api_.imageName(name) > 0; ++n) {
            fetched_++;
            EndStatusLine();
            std::printf("image %ld: %s\n", fetched_, name);
            if (o_.png || o_.png8) Preview(name);
            Save(name);
            std::fflush(stdout);
        }
    }

    void ShowStatus(int word, double elapsed) {
        const bool plate = word & (LUMORA_STATUS_PLATE_IN_SCAN | LUMORA_STATUS_RECEIVING);
        if (plateSeen_ && !plate) plates_++;  // a plate has passed
        plateSeen_ = plate;
        char line[160];
        std::snprintf(line, sizeof line,
                      "%6.1fs  plate in scan: %-3s  receiving: %-3s  images waiting: %3d  fetched: %ld",
                      elapsed, (word & LUMORA_STATUS_PLATE_IN_SCAN) ? "yes" : "no",
                      (word & LUMORA_STATUS_RECEIVING) ? "yes" : "no", word & 0xFF, fetched_);
        if (tty_) {
            std::printf("\r%s", line);
            open_ = true;
        } else if (line + 9 != last_) {  // without a terminal: only when something changed
            last_ = line + 9;
            std::printf("%s\n", line);
        }
        std::fflush(stdout);
    }

    // An image rebuilt at the open from what an interrupted session left in the scanner.
    void Recovered(const std::string& name) {
        fetched_++;
        std::printf("image %ld: %s (recovered from the scanner memory)\n", fetched_, name.c_str());
        if (o_.png || o_.png8) Preview(name.c_str());
        Save(name.c_str());
        std::fflush(stdout);
    }

    void EndStatusLine() {
        if (open_) std::printf("\n");
        open_ = false;
    }

    long fetched() const { return fetched_; }
    long plates() const { return plates_; }  // plates seen passing the scan
    bool previewFailed() const { return previewFailed_; }

private:
    void Preview(const char* name) {
        ImageInfo info{};
        int r = api_.imageInfo(&info, name);
        if (r != 0 || info.width == 0 || info.height == 0 || info.width > 65535 || info.height > 65535) {
            std::fprintf(stderr, "lumora: %s: no image information for a preview (code %d)\n", name, r);
            previewFailed_ = true;
            return;
        }
        PlateImage image;
        image.info = info;  // the pixel size goes into the preview
        image.width = uint16_t(info.width);
        image.height = uint16_t(info.height);
        image.pixels.resize(size_t(info.width) * info.height);
        r = api_.readImage(image.pixels.data(), name);
        std::string png = std::string(name);
        png = png.substr(0, png.rfind('.')) + ".png";
        std::string error;
        if (r != 0)
            error = "cannot read the image (code " + std::to_string(r) + ")";
        else
            WritePng(image, o_.png8, png, &error);
        if (!error.empty()) {
            std::fprintf(stderr, "lumora: preview of %s: %s\n", name, error.c_str());
            previewFailed_ = true;
        } else {
            std::printf("  preview: %s\n", png.c_str());
        }
    }

    void Save(const char* name) {
        o_.exportSettings.dicom.instanceNumber = int(fetched_);
        std::string dicomFile;
        for (ExportFormat format : o_.save) {
            std::string written;
            if (ExportImageFile(library_, name, format, o_.exportSettings, "", &written) != 0)
                previewFailed_ = true;
            if (format == ExportFormat::Dicom) dicomFile = written;
        }
        if (o_.delivery && o_.delivery->sending()) {
            // --send makes the DICOM file without --save dicom.
            if (dicomFile.empty() &&
                ExportImageFile(library_, name, ExportFormat::Dicom, o_.exportSettings, "", &dicomFile) != 0)
                previewFailed_ = true;
            o_.delivery->Deliver(dicomFile);
        }
    }

    ScanApi& api_;
    Library& library_;
    Options& o_;
    bool tty_;
    bool open_ = false;
    long fetched_ = 0;
    long plates_ = 0;
    bool plateSeen_ = false;
    bool previewFailed_ = false;
    std::string last_;
};

// Reads the command's options into *o; false with *exitCode set for a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* o, int* exitCode) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&](double* out) { return i + 1 < args.size() && ParseNumber(args[++i], out); };
        double v = 0;
        std::string error;
        if (a == "--set" && i + 1 < args.size()) {
            o->set = args[++i];
        } else if (a == "--plates" && value(&v) && v >= 1 && v == double(long(v))) {
            o->plates = long(v);
        } else if (a == "--seconds" && value(&v) && v > 0) {
            o->seconds = v;
        } else if (a == "--interval" && value(&v) && v >= 1 && v <= 10000) {
            o->intervalMs = long(v);
        } else if (a == "--png") {
            o->png = true;
        } else if (a == "--png8") {
            o->png8 = true;
        } else if (a == "--save" && i + 1 < args.size()) {
            ExportFormat format;
            if (!ParseExportFormat(args[++i], &format) || format == ExportFormat::Png8)
                error = "--save takes dicom, tiff or png16: " + args[i];
            else
                o->save.push_back(format);
        } else if (TakeScanNetOption(args, &i, &o->net, &error) ||
                   TakeExportOption(args, &i, &o->exportSettings, &error)) {
        } else {
            error = "unexpected argument: " + a;
        }
        if (!error.empty()) {
            *exitCode = UsageError("scan", error);
            return false;
        }
    }
    return true;
}

// What a session has come to: the first failed call and its code, the clock.
struct Progress {
    int result = 0;
    const char* failedCall = nullptr;
    bool armed = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Arms the scanner (the ambient-light warning is shown and the session goes on).
void Arm(ScanApi& api, const Options& o, Progress* p) {
    p->result = api.arm();
    if (p->result == LUMORA_W_AMBIENT_LIGHT) {
        std::fprintf(stderr, "lumora: warning: %s (code %d)\n", Explain(p->result), p->result);
        p->result = 0;
    }
    p->armed = p->result == 0;
    p->failedCall = p->armed ? nullptr : "Aktivate_Scanner";
    if (p->armed) std::printf("armed: feed plates%s\n", o.plates ? "" : " (Ctrl-C ends the session)");
    p->start = std::chrono::steady_clock::now();
}

// Polls the status at the steady rate and fetches what waits, until the session's end by its
// options, a signal or a failed status.
void PollUntilDone(ScanApi& api, Session& session, const Options& o, Progress* p) {
    // The session's end by its options or a signal; every loop below stops on it.
    auto done = [&] {
        return stopRequested || (o.plates && session.fetched() >= o.plates) ||
               (o.seconds && p->elapsed() >= o.seconds);
    };
    while (p->armed && !stopRequested) {
        int word = api.status();
        if (word < 0 && word != LUMORA_E_STATUS_BUSY) {
            p->result = word;
            p->failedCall = "Get_Status";
            break;
        }
        if (word >= 0) {
            if (word & 0xFF) session.FetchImages(done, word & 0xFF);
            session.ShowStatus(word, p->elapsed());
        }
        if (o.plates && session.fetched() >= o.plates) break;
        if (o.seconds && p->elapsed() >= o.seconds) break;
        SleepMs(o.intervalMs);
    }
}

// Disarms, then takes what is still on its way: data left in the scanner memory and images
// finished meanwhile.
void Drain(ScanApi& api, Session& session, const Options& o, const Progress& p) {
    if (p.armed) api.disarm();
    // What is still on its way is taken for a while after the end, never without an end.
    const double drainUntil = p.elapsed() + kDrainSeconds;
    auto drained = [&] {
        return stopRequested || (o.plates && session.fetched() >= o.plates) || p.elapsed() >= drainUntil;
    };
    if (p.result == 0) {
        for (int polls = 0; polls < 2000 && !drained(); polls++) {
            int word = api.status();
            if (word < 0) break;
            if (word & 0xFF) session.FetchImages(drained, word & 0xFF);
            if (!(word & (LUMORA_STATUS_RECEIVING | LUMORA_STATUS_PLATE_IN_SCAN))) break;
        }
    }
    // Images already finished are handed out even after an interrupt: only the wait ends.
    auto enough = [&] { return o.plates && session.fetched() >= o.plates; };
    if (!enough()) {
        const int word = api.status();
        if (word > 0) session.FetchImages(enough, word & 0xFF);
    }
}

// The plates that passed without an image, with the reasons the driver logged, else the two
// possible ones.
void ShowDropped(long dropped, const DropReasons& why) {
    std::vector<std::string> reasons = why.Read();
    if (reasons.size() > size_t(dropped)) reasons.resize(size_t(dropped));
    std::string text;
    for (const std::string& r : reasons) text += (text.empty() ? "" : "; ") + r;
    if (text.empty())
        text = "its side ratio is beyond MaxImageRatio or its area below MinBild (the driver's log "
               "names the reason)";
    std::printf("%ld plate%s dropped without an image: %s\n", dropped, dropped == 1 ? "" : "s",
                text.c_str());
}

// Closes, finishes the deliveries and reports; the command's exit code.
int Finish(ScanApi& api, Session& session, ScanDelivery& delivery, const DropReasons& why,
           const Progress& p) {
    session.EndStatusLine();
    int closed = api.close();
    const bool allStored = delivery.Finish();
    if (stopRequested) std::printf("interrupted\n");
    std::printf("%ld image%s received\n", session.fetched(), session.fetched() == 1 ? "" : "s");
    if (session.plates() > session.fetched()) ShowDropped(session.plates() - session.fetched(), why);
    if (p.failedCall) return Failure(p.failedCall, p.result);
    if (closed != 0) return Failure("Close_Scanner", closed);
    return session.previewFailed() || !allStored ? 1 : 0;
}

int RunScan(Library& library, const std::vector<std::string>& args) {
    Options o;
    if (int code = 0; !ParseOptions(args, &o, &code)) return code;
    ScanApi api{};
    if (!api.resolve(library)) return Failure(library.error().c_str(), LUMORA_E_INIT);

    int set = FindSet(api, o.set);
    if (set < 0) return Failure(("parameter set " + o.set).c_str(), LUMORA_E_NOT_FOUND);

    // The patient from the worklist, and every attribute checked, before the scanner opens.
    ScanDelivery delivery(library);
    if (std::string error; !delivery.Prepare(o.net, &o.exportSettings.dicom, &error)) {
        std::fprintf(stderr, "lumora scan: %s\n", error.c_str());
        return o.net.worklist || o.net.send ? 1 : 2;
    }
    o.delivery = &delivery;

    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const DropReasons why(library);
    Session session(api, library, o);
    const char* openCall = nullptr;
    int r = OpenForScan(api, set, [&](const std::string& name) { session.Recovered(name); }, &openCall);
    if (r != 0) return Failure(openCall, r);
    std::printf("scanner open with parameter set %d\n", set);

    Progress progress;
    Arm(api, o, &progress);
    PollUntilDone(api, session, o, &progress);
    Drain(api, session, o, progress);
    return Finish(api, session, delivery, why, progress);
}

}  // namespace

LUMORA_COMMAND(scan, "scan plates into image files",
               "usage: lumora scan [--set N|NAME] [--plates N] [--seconds S] [--png|--png8]\n"
               "                   [--interval MS] [--save dicom|tiff|png16 ...] [DICOM options]\n\n"
               "Opens the scanner with parameter set N (default 1) or the set of that name,\n"
               "arms it and polls its status every MS milliseconds (default 50), showing whether\n"
               "a plate is in the scan, whether data are being received and how many images\n"
               "wait. Every image is fetched as soon as it waits and its file name printed;\n"
               "images rebuilt at the open from an interrupted session's data are listed first;\n"
               "--png writes a 16-bit grayscale preview beside it, --png8 an 8-bit one with the\n"
               "image's range stretched. The session ends after N images (--plates), after S\n"
               "seconds (--seconds) or on Ctrl-C; the scanner is then disarmed, the remaining\n"
               "data are fetched, and it is closed.\n"
               "--save writes each image as it arrives also as DICOM (.dcm), 16-bit TIFF (.tif)\n"
               "or 16-bit PNG (.png) next to the driver's file (repeat it for several formats;\n"
               "the DICOM files of a session share one study and one series).\n\n"
               LUMORA_EXPORT_OPTIONS_USAGE
               LUMORA_SCAN_NET_USAGE,
               RunScan);
