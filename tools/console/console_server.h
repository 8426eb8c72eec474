// The console's web server: the page and its assets, and the JSON interface the page uses.
//
//   GET  /                          the page            GET /api/status   state and images
//   POST /api/login {token}         sign in (cookie)    POST /api/arm, /api/stop
//   POST /api/patient {...}         hand-typed patient  GET /api/service  serial, voltages
//   GET  /api/images/NAME/preview.png   8-bit PNG preview of an image of this run
//   GET  /api/images/NAME/pixels        its pixels: width x height 16-bit little-endian
//   GET  /api/worklist?date=YYYYMMDD|today|all&modality=IO|DX|PX   the worklist server's list
//   POST /api/worklist/choose {index}   that entry's patient for the next session
//   POST /api/images/NAME/send          send an image in the outbox again
//
// Answers are JSON; a refusal is a 4xx status with {"error": "..."}.
#pragma once
#include <memory>
#include <string>

#include "console_access.h"

class ScanStation;
class DicomLink;
namespace httplib {
class Server;
}

class ConsoleServer {
public:
    // dicom may be null (no usable DICOM network settings).
    ConsoleServer(ScanStation& station, DicomLink* dicom, ConsoleAccess access, std::string assetDir);
    ~ConsoleServer();

    // Binds host:port (0: a free port). The port bound, or -1.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); false when serving failed.
    bool Serve();
    void Stop();

private:
    void Routes();

    ScanStation& station_;
    DicomLink* dicom_;
    ConsoleAccess access_;
    std::string assetDir_;
    std::unique_ptr<httplib::Server> server_;
};

// The folder of the page's files: installed beside the data folder, else in the source tree.
// "" when neither holds the page.
std::string ConsoleAssetDir();
