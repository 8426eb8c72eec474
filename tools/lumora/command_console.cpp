// lumora console: the acquisition console for clinic staff, a web page served from here. It
// opens the scanner at the start and holds it until Ctrl-C (or SIGTERM), which disarms it,
// fetches what is still on its way and closes it.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "../console/console_dicom.h"
#include "../console/console_server.h"
#include "../console/scan_station.h"
#include "commands.h"
#include "platform/device_lock_name.h"
#include "platform/runtime_lock.h"

namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 8470;

int RunConsole(Library& library, const std::vector<std::string>& args);

// "HOST:PORT" or "[IPV6]:PORT"; port 0 takes a free one.
bool ParseListen(const std::string& text, std::string* host, int* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        return false;
    }
    double p = 0;
    if (!ParseNumber(text.substr(colon + 1), &p) || p > 65535 || p != double(int(p))) return false;
    *host = h;
    *port = int(p);
    return true;
}

// After a refused open: the driver's words for the process that holds the scanner's lock, or
// "" when the lock is free (the open failed for another reason).
std::string HolderOfScanner() {
    const std::string device = platform::EppDeviceName();
    int holder = 0;
    const int fd = platform::TakeRuntimeLock(platform::EppLockName(device), &holder);
    if (fd >= 0) {
        platform::ReleaseRuntimeLock(fd);
        return "";
    }
    return errno == EWOULDBLOCK ? platform::ScannerInUseMessage(device, holder) : "";
}

std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

int RunConsole(Library& library, const std::vector<std::string>& args) {
    std::string host = kDefaultHost, tokenFile;
    int port = kDefaultPort;
    StationOptions options;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        double v = 0;
        if (a == "--listen" && hasValue) {
            if (!ParseListen(args[++i], &host, &port))
                return UsageError("console", "--listen takes ADDRESS:PORT: " + args[i]);
        } else if (a == "--set" && hasValue) {
            options.set = args[++i];
        } else if (a == "--token-file" && hasValue) {
            tokenFile = args[++i];
        } else if (a == "--interval" && hasValue && ParseNumber(args[++i], &v) && v >= 1 && v <= 10000) {
            options.intervalMs = long(v);
        } else if (a == "--idle-disarm" && hasValue && ParseNumber(args[++i], &v) && v >= 1) {
            options.idleDisarmS = v;
        } else {
            return UsageError("console", "unexpected argument: " + a);
        }
    }
    ConsoleAccess access;
    std::string error;
    if (!MakeAccess(host, tokenFile, &access, &error)) {
        std::fprintf(stderr, "lumora console: %s\n", error.c_str());
        return 2;
    }
    const std::string assets = ConsoleAssetDir();
    if (assets.empty()) {
        std::fprintf(stderr, "lumora console: the console's page files are not installed\n");
        return 1;
    }

    // A browser that goes away in the middle of an answer must not end the console.
    signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and SIGTERM are taken by one thread of their own; every other thread has them
    // blocked (they inherit the mask set here).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ScanStation station(library, options);
    std::string what;
    const int opened = station.Start(&what);
    if (opened != 0) {
        std::fprintf(stderr, "lumora console: cannot open the scanner: %s: %s (code %d)\n", what.c_str(),
                     Explain(opened), opened);
        const std::string holder = opened == LUMORA_E_INIT ? HolderOfScanner() : "";
        if (!holder.empty()) std::fprintf(stderr, "lumora console: %s\n", holder.c_str());
        return 1;
    }
    std::unique_ptr<DicomLink> dicom = MakeDicomLink(library, station);

    ConsoleServer server(station, dicom.get(), access, assets);
    const int bound = server.Bind(host, port);
    if (bound <= 0) {
        std::fprintf(stderr, "lumora console: cannot listen on %s:%d\n", UrlHost(host).c_str(), port);
        station.Shutdown();
        if (dicom) dicom->Shutdown();
        return 1;
    }
    std::printf("lumora console listening on http://%s:%d/\n", UrlHost(host).c_str(), bound);
    std::fflush(stdout);

    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
    });
    const bool served = server.Serve();
    if (!served) {
        // The server ended by itself: wake the signal thread.
        pthread_kill(signals.native_handle(), SIGTERM);
    }
    signals.join();
    // The scanner first (its last images are handed over), then what waits to be sent.
    station.Shutdown();
    if (dicom) dicom->Shutdown();
    std::printf("console stopped; the scanner is closed\n");
    return served ? 0 : 1;
}

}  // namespace

LUMORA_COMMAND(console, "serve the acquisition console for clinic staff (a web page)",
               "usage: lumora console [--listen ADDRESS:PORT] [--set N|NAME] [--token-file FILE]\n"
               "                      [--interval MS] [--idle-disarm S]\n\n"
               "Opens the scanner with parameter set N (default 1) and holds it, and serves the\n"
               "acquisition console at http://ADDRESS:PORT/ (default 127.0.0.1:8470; port 0 takes\n"
               "a free one). The page arms the scanner, shows each plate as it arrives, and sends\n"
               "the images to the configured PACS; the patient comes from the configured worklist\n"
               "server or is typed in. A second console on the same scanner is refused.\n\n"
               "On a loopback address anyone on this machine may use it. On any other address\n"
               "--token-file is required: a file only its owner can read (chmod 600) whose first\n"
               "line is the token (at least 16 characters); the page asks for it once, a program\n"
               "sends it as \"Authorization: Bearer TOKEN\". It may be given on loopback too.\n\n"
               "While armed the status is polled every MS milliseconds (default 50). When no page\n"
               "has asked for the state for S seconds (default 120: the browser was closed), the\n"
               "scanner is disarmed. Ctrl-C disarms it, fetches what is on its way and closes it.\n",
               RunConsole);
