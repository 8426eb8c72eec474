// The scanner of the console: opened at the start and held until the end. One thread of its
// own makes every call into liblumora.so (the library expects a single thread to drive the
// scanner); the web requests hand it work and read a copy of its state.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../lumora/library.h"
#include "../lumora/plate_export.h"
#include "../lumora/scan_api.h"

// Where an image's DICOM file stands on its way to the PACS.
enum class SendState { Off, Waiting, Sending, Stored, Outbox, Failed };
const char* SendStateName(SendState state);

// A finished image of this console's run.
struct StationImage {
    std::string name;        // the driver's file name, e.g. LM000001.XYZ
    std::string path;        // the image file
    std::string preview;     // its 8-bit PNG preview beside it, range stretched ("" when none)
    std::string dicom;       // its DICOM file ("" when it could not be made)
    int width = 0, height = 0;
    int maxValue = 0;        // the largest pixel value
    std::string patientName;  // as written into the DICOM file
    SendState send = SendState::Off;
    std::string sendReason;  // words for people: why it is in the outbox or failed
};

// The scanner's state in the words of the page; the machine word is the first.
struct StationState {
    std::string state;       // "ready", "armed", "scanning", "reading", "image-ready", "error"
    std::string text;        // the state in words
    bool armed = false;
    int statusWord = 0;
    std::string errorText;   // the last error in words ("" when none)
    std::string errorAdvice; // what to do about it
    int errorCode = 0;
    std::vector<StationImage> images;  // newest first
    DicomOptions patient;    // the session's patient and study
    std::string patientSource;  // "" (none), "typed" or "worklist"
};

// One reading of the service panel.
struct ServiceReading {
    std::string name, unit;
    double value = 0;
    int result = 0;  // of the request; value is valid when 0
};
struct ServiceInfo {
    int result = 0;  // LUMORA_E_ARMED while armed (nothing read)
    std::string serial;
    std::vector<ServiceReading> readings;
};

struct StationOptions {
    std::string set = "1";
    long intervalMs = 50;   // status poll while armed
    double idleDisarmS = 120;  // disarm when no page asked for the state this long
};

class ScanStation {
public:
    ScanStation(Library& library, StationOptions options);
    ~ScanStation();

    // Opens the scanner on the station's thread. 0, or the failing code with *what naming
    // the step (the station is then unusable).
    int Start(std::string* what);
    // Disarms (fetching what is still on its way) and closes the scanner; ends the thread.
    void Shutdown();

    // 0 when armed (also with too much ambient light: then a warning shows), or the code.
    int Arm();
    // Disarms and fetches what is still on its way. 0 or the code.
    int Stop();
    // Sets the patient of the next session; LUMORA_E_ARMED while a session runs.
    int SetPatient(const DicomOptions& patient, const std::string& source);
    ServiceInfo ReadService();

    // A copy of the state; counts as a page watching.
    StationState Snapshot();
    // The images of this run, newest first (without counting as a page watching).
    std::vector<StationImage> Images();
    // The image of this run with that exact name; false when there is none.
    bool FindImage(const std::string& name, StationImage* out);
    // Called from the sender: the image's send state.
    void SetSendState(const std::string& name, SendState state, const std::string& reason);
    // Called with each new image that has a DICOM file (on the station's thread).
    void OnImage(std::function<void(const StationImage&)> handler);

    // Words for people about a result code, and what to do.
    static std::string Advice(int code);

private:
    int RunOnThread(std::function<int()> job);
    void Loop();
    void Poll();
    void FetchImages();
    void AddImage(const std::string& path);
    void Disarm(bool fetchRemaining);
    void SetError(const std::string& what, int code);
    void SetState(const char* state, const char* text);

    Library& library_;
    StationOptions options_;
    ScanApi api_{};
    decltype(&::Ext_ScannerCTRL) control_ = nullptr;
    decltype(&::Get_Serialnumber) serial_ = nullptr;
    std::function<void(const StationImage&)> onImage_;

    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    StationState state_;
    std::chrono::steady_clock::time_point lastWatched_;
    ExportSettings export_;  // the session's DICOM attributes (station thread; copied in state_)
    long instance_ = 0;

    bool open_ = false;  // station thread only
    std::thread thread_;
};
