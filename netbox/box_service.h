// What the box does for each method of the protocol: it runs the driver locally on the
// scanner attached to this machine and keeps one client session at a time. See README.md.
#pragma once
#include <flxmlrpc/XmlRpcServer.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_library.h"
#include "rpc_method.h"

class ini2;

struct BoxLimits {
    size_t maxConfiguration = 1024 * 1024;     // configuration text of "api.init"/"scanner.open"
    size_t maxFirmware = 4 * 1024 * 1024;      // firmware image of "api.init"
    size_t maxChunk = 1024 * 1024;             // "file.getdata" length
    size_t maxOutBuffer = 1024 * 1024;         // "ctrl.ext" out size
    int sessionIdleSeconds = 60;               // an open session without requests is closed
    int takeoverSilenceSeconds = 5;            // another peer's "api.init" may take over a
                                               // session whose peer is gone this long
};

// The box's folders: DIR/zrconfig.ini, DIR/lumora.ini, DIR/devices, DIR/images.
struct BoxFolders {
    std::string root, settings, configuration, devices, images, firmware, report;
    explicit BoxFolders(const std::string& dir);
};

class BoxService {
public:
    using LogFn = std::function<void(const std::string&)>;

    BoxService(DriverLibrary& driver, BoxFolders folders, BoxLimits limits, std::string interfaceType,
               LogFn log);
    // Registers every method of the protocol on server.
    void Register(XmlRpc::XmlRpcServer& server);
    // Closes a session whose client fell silent; call regularly.
    void Tick();
    // Closes the scanner if a session is open (at the end of the box).
    void Shutdown();
    // The open session's peer, "" when none.
    std::string SessionPeer() const { return open_ ? sessionPeer_ : std::string(); }
    // How many connections a peer holds open (from the HTTP side).
    void SetConnectionCount(std::function<size_t(const std::string&)> count) {
        connections_ = std::move(count);
    }

    // Writes the box's own configuration-service settings and a first configuration
    // (local interface) when there is none. False with a message when a folder cannot be made.
    static bool Prepare(const BoxFolders& folders, std::string* error);

private:
    using Value = XmlRpc::XmlRpcValue;
    void Add(XmlRpc::XmlRpcServer& server, const char* name, RpcMethod::Body body);
    // True when the request comes from another peer than the open session's.
    bool Foreign();
    void Touch();
    void EndSession();
    // Closes the open session for a new "api.init" (logged with why); false when it may not.
    bool TakeOver();
    void CloseSession(const std::string& why);
    // The images left in the image folder, offered first in the next session.
    void FindLeftImages();
    // The client's name for a box image number (fixing the numbering at the first).
    std::string ClientName(long number, const std::string& extension);
    // Replaces or confines every key of the client's configuration that names a file or folder.
    void ConfineFileKeys(ini2& config, const std::string& text);
    int ApiInitMethod(Value& params);
    int OpenMethod(Value& params);
    void ImageNameMethod(Value& result);
    // The box's file behind a name this box handed out, or "" (logged).
    std::string BoxFile(const std::string& clientName);
    void RememberGiven(long clientNumber);
    // Names the box image for the client and reads its info file; false (logged) when it
    // cannot be handed out.
    bool Offer(const std::string& boxPath, const std::string& clientName,
               XmlRpc::XmlRpcValue::BinaryData* metadata);
    bool WriteConfiguration(const std::vector<unsigned char>& text, std::string* clientFolder);

    DriverLibrary& driver_;
    BoxFolders folders_;
    BoxLimits limits_;
    std::string interfaceType_;
    LogFn log_;
    std::vector<std::unique_ptr<RpcMethod>> methods_;

    bool open_ = false;
    std::string sessionPeer_;
    std::chrono::steady_clock::time_point lastRequest_;
    std::string clientFolder_;
    // Box image number + offset = client image number; fixed by the session's first image.
    struct Numbering {
        int clientHighest = 0;
        long offset = 0;
        bool fixed = false;
    } numbering_;
    // The highest number handed out to each client folder (peer and path) while the box runs.
    std::map<std::string, int> highestGiven_;
    bool firmwareStored_ = false;
    std::vector<unsigned char> initConfiguration_;
    std::map<std::string, std::string> served_;  // client's name -> box's file
    // Images handed out and not deleted, or left from earlier sessions, by box number: each is
    // offered again at the next "image.name" before any new one.
    struct Waiting {
        std::string boxPath, clientName;
    };
    std::map<long, Waiting> waiting_;
    bool reopenAllowed_ = false;  // the session's peer sent "api.init" since its open
    std::function<size_t(const std::string&)> connections_;
};
