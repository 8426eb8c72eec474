// DICOM servers of the tests, each on a free loopback port with its own folders: Orthanc as
// the PACS (checked through its REST API) and DCMTK's wlmscpfs as the worklist server.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/child_process.h"
#include "common/temp_dir.h"

// A loopback TCP port nobody listens on at the moment of asking.
inline uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// True once something accepts TCP connections on the loopback port (polled, at most 20 s).
inline bool WaitForListener(uint16_t port, pid_t child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) return false;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends a child with SIGTERM and waits until it has exited.
inline void StopChild(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

class OrthancServer {
public:
    static constexpr const char* kAeTitle = "ORTHANC";

    // ourAeTitle/commitPort: the modality Orthanc knows and sends commitment reports to.
    OrthancServer(const std::string& ourAeTitle, uint16_t commitPort)
        : dicomPort_(FreePort()), httpPort_(FreePort()) {
        nlohmann::json config = {
            {"Name", "lumora-test"},
            {"StorageDirectory", dir_.file("storage")},
            {"IndexDirectory", dir_.file("index")},
            {"Plugins", nlohmann::json::array()},
            {"LuaScripts", nlohmann::json::array()},
            {"DicomAet", kAeTitle},
            {"DicomPort", dicomPort_},
            {"HttpPort", httpPort_},
            {"RemoteAccessAllowed", false},
            {"AuthenticationEnabled", false},
            {"DicomCheckCalledAet", true},
            {"UnknownSopClassAccepted", false},
            {"DicomModalities",
             {{"lumora",
               {{"AET", ourAeTitle}, {"Host", "127.0.0.1"}, {"Port", commitPort},
                {"AllowStorageCommitment", true}}}}},
        };
        dir_.write("orthanc.json", config.dump(2));
    }
    ~OrthancServer() { Stop(); }

    bool Start() {
        pid_ = StartProgram(ORTHANC, {dir_.file("orthanc.json")}, dir_.file("orthanc.log"));
        return WaitForListener(httpPort_, pid_) && WaitForListener(dicomPort_, pid_);
    }
    // Stops and waits for the exit (its database lock goes with it).
    void Stop() { StopChild(&pid_); }

    uint16_t dicomPort() const { return dicomPort_; }
    std::string Address(const std::string& aet = kAeTitle) const {
        return aet + "@127.0.0.1:" + std::to_string(dicomPort_);
    }
    std::string LogText() const { return TempDir::read(dir_.file("orthanc.log")); }

    // The main tags of the instance with that SOP Instance UID (null when Orthanc has none).
    nlohmann::json Instance(const std::string& sopInstanceUid) const {
        httplib::Client http("127.0.0.1", httpPort_);
        nlohmann::json find = {{"Level", "Instance"}, {"Query", {{"SOPInstanceUID", sopInstanceUid}}}};
        auto found = http.Post("/tools/find", find.dump(), "application/json");
        if (!found || found->status != 200) return nullptr;
        nlohmann::json ids = nlohmann::json::parse(found->body, nullptr, false);
        if (!ids.is_array() || ids.size() != 1) return nullptr;
        auto tags = http.Get(("/instances/" + ids[0].get<std::string>() + "/simplified-tags").c_str());
        if (!tags || tags->status != 200) return nullptr;
        return nlohmann::json::parse(tags->body, nullptr, false);
    }

private:
    TempDir dir_;
    uint16_t dicomPort_, httpPort_;
    pid_t pid_ = -1;
};

// wlmscpfs over worklist files made by dump2dcm from the text dumps of the test data.
class WorklistServer {
public:
    static constexpr const char* kAeTitle = "WLSERVER";

    WorklistServer() : port_(FreePort()) {}
    ~WorklistServer() { StopChild(&pid_); }

    // Makes the worklist files from the dumps; then starts the server.
    bool Start(const std::vector<std::string>& dumps) {
        const std::string ae = dir_.file(kAeTitle);
        std::filesystem::create_directories(ae);
        dir_.write(std::string(kAeTitle) + "/lockfile", "");
        int n = 0;
        for (const std::string& dump : dumps) {
            const std::string out = ae + "/entry" + std::to_string(++n) + ".wl";
            if (WaitForExit(StartProgram(DUMP2DCM, {"-q", dump, out}, dir_.file("dump2dcm.log"))) != 0)
                return false;
        }
        pid_ = StartProgram(WLMSCPFS,
                            {"-dfp", dir_.path(), "-dfr", "-csk", "-ta", "10", "-td", "10", "--single-process",
                             std::to_string(port_)},
                            dir_.file("wlmscpfs.log"));
        return WaitForListener(port_, pid_);
    }
    std::string Address() const { return std::string(kAeTitle) + "@127.0.0.1:" + std::to_string(port_); }

private:
    TempDir dir_;
    uint16_t port_;
    pid_t pid_ = -1;
};
