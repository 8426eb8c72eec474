/*
 * Serves the scanner driver over XML-RPC to one network peer at a time. Register binds method
 * names to bodies that first refresh the idle clock, and most bodies answer busy to any peer other
 * than the one holding the open session. scanner.open writes the client's configuration, with its
 * file keys confined to the box's folders, opens the scanner and starts a session keyed by the
 * peer. image.name then offers images from the box's image folder under names numbered after the
 * client's highest number. file.getsize, file.getdata and image.delete reach only names recorded
 * in served_, while Tick ends sessions that fall silent.
 */
#include "box_service.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "http_front.h"
#include "platform/ini2.h"
#include "platform/tools.h"

using XmlRpc::XmlRpcException;
using XmlRpc::XmlRpcValue;
using Bytes = XmlRpcValue::BinaryData;

namespace {

// The code for a request of another client while a session is open: the scanner is open.
constexpr int kBusy = LUMORA_E_SCANNER_OPEN;
// The Ext_ScannerCTRL code that writes a report file. ctrl.ext refuses it, and ctrl.report issues
// it with the box's own path.
constexpr unsigned kWriteReport = 0x100F;
// Buffer sizes matching the driver's prescan line and serial number buffers.
constexpr size_t kPrescanLine = 1024;
constexpr size_t kSerialText = 64;
constexpr size_t kMaxSideFile = 1024 * 1024;  // info file and report text
constexpr size_t kMaxRememberedFolders = 1024;  // client folders whose highest number is kept

// Gives the absolute path with links resolved, or empty when it cannot be resolved. BoxFile treats
// empty as not found.
std::string Resolve(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A zero-size write skips fwrite. The fclose result counts too, so a failed flush returns false.
bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// At most limit bytes of a file; false when it cannot be read or is longer.
bool ReadFile(const std::string& path, size_t limit, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // The size comes from seeking to the end. A file over the limit is refused whole, not cut
    // short.
    if (size < 0 || size_t(size) > limit) return false;
    in.seekg(0);
    out->resize(size_t(size));
    return size == 0 || bool(in.read(reinterpret_cast<char*>(out->data()), size));
}

// Bytes without the one terminating zero the client adds.
size_t WithoutTerminator(const Bytes& bytes) {
    // For example {'a','b',0} gives 2. Only one trailing zero is dropped.
    return !bytes.empty() && bytes.back() == 0 ? bytes.size() - 1 : bytes.size();
}

XmlRpcValue ByteValue(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    return XmlRpcValue(Bytes(p, p + size));
}

}  // namespace

// firmware is a bare name: it is joined to devices when written, and stored bare in the
// configuration's firmware keys.
BoxFolders::BoxFolders(const std::string& dir)
    : root(dir),
      settings(dir + "/zrconfig.ini"),
      configuration(dir + "/lumora.ini"),
      devices(dir + "/devices"),
      images(dir + "/images"),
      firmware("netbox.mcs"),
      report(dir + "/report.txt") {}

// Creates the three folders, rewrites the settings file on every call, and creates the
// configuration only when it is missing. An existing configuration is kept, but its Network key is
// forced to 0. The first failure returns false with error set.
bool BoxService::Prepare(const BoxFolders& f, std::string* error) {
    for (const std::string& d : {f.root, f.devices, f.images}) {
        if (mkdir_ex(d.c_str()) != 0) {
            *error = "cannot create " + d;
            return false;
        }
    }
    const std::string settings =
        "; written by lumora-boxd: the box's own folders\n[Paths]\nConfig=lumora.ini\n"
        "DeviceDir=devices\nImageDir=images\nScriptDir=scripts\n[Log]\nTarget=file:driver.log\n"
        "Level=5\n";
    if (!WriteFile(f.settings, settings.data(), settings.size())) {
        *error = "cannot write " + f.settings;
        return false;
    }
    struct stat st {};
    if (stat(f.configuration.c_str(), &st) != 0) {
        const std::string first = "[Scanner]\nScannerType=Lumora\n[Interface]\nNetwork=0\nType=EPP\n";
        if (!WriteFile(f.configuration, first.data(), first.size())) {
            *error = "cannot write " + f.configuration;
            return false;
        }
    } else {
        ini2 config;
        config.load(f.configuration.c_str());
        config.set("Interface", "Network", 0L);
        if (config.write() != 0) {
            *error = "cannot write " + f.configuration;
            return false;
        }
    }
    return true;
}

BoxService::BoxService(DriverLibrary& driver, BoxFolders folders, BoxLimits limits,
                       std::string interfaceType, LogFn log)
    : driver_(driver),
      folders_(std::move(folders)),
      limits_(limits),
      interfaceType_(std::move(interfaceType)),
      log_(std::move(log)) {}

// Every method is wrapped so Touch runs before its body. The RpcMethod objects stay in methods_
// for the service's lifetime.
void BoxService::Add(XmlRpc::XmlRpcServer& server, const char* name, RpcMethod::Body body) {
    methods_.push_back(std::make_unique<RpcMethod>(
        name, &server, [this, body = std::move(body)](XmlRpcValue& params, XmlRpcValue& result) {
            Touch();
            body(params, result);
        }));
}

// True only while a session is open and the current request comes from another peer. With no
// session, every peer is accepted.
bool BoxService::Foreign() { return open_ && HttpFront::CurrentPeer() != sessionPeer_; }

// Only the session peer's requests, or any request when no session is open, restart the idle
// clock. Another client's calls cannot keep a session alive.
void BoxService::Touch() {
    if (!Foreign()) lastRequest_ = std::chrono::steady_clock::now();
}

// Clears session state without touching the driver. highestGiven_ and firmwareStored_ carry over
// to later sessions.
void BoxService::EndSession() {
    open_ = false;
    sessionPeer_.clear();
    clientFolder_.clear();
    numbering_ = Numbering{};
    served_.clear();
    waiting_.clear();
    reopenAllowed_ = false;
}

void BoxService::CloseSession(const std::string& why) {
    // Logged once the scanner is closed: whoever reads the line finds it free.
    driver_.Deaktivate_Scanner();
    const int r = driver_.Close_Scanner();
    log_("session of " + sessionPeer_ + " " + why + ": scanner closed (" + std::to_string(r) + ")");
    EndSession();
}

// Closes the session once its peer has been silent for sessionIdleSeconds. With 60 s, a session
// last touched 61 s ago is closed.
void BoxService::Tick() {
    if (!open_) return;
    if (std::chrono::steady_clock::now() - lastRequest_ <
        std::chrono::seconds(limits_.sessionIdleSeconds))
        return;
    CloseSession("silent for " + std::to_string(limits_.sessionIdleSeconds) + " s");
}

// Decides whether api.init may go on. It always may with no session. For the session's own peer,
// it also lets the next open replace the session. For another peer, it may only when the session
// peer has no open connections (or no counter is set) and has been silent at least
// takeoverSilenceSeconds; that session is then closed first.
bool BoxService::TakeOver() {
    if (!open_) return true;
    const std::string peer = HttpFront::CurrentPeer();
    if (peer == sessionPeer_) {
        // The session's own machine started again: its next open replaces the session.
        reopenAllowed_ = true;
        return true;
    }
    const bool gone = (!connections_ || connections_(sessionPeer_) == 0) &&
                      std::chrono::steady_clock::now() - lastRequest_ >=
                          std::chrono::seconds(limits_.takeoverSilenceSeconds);
    if (!gone) return false;
    CloseSession("taken over by " + peer);
    return true;
}

void BoxService::FindLeftImages() {
    DIR* dir = opendir(folders_.images.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        char* end = nullptr;
        // Only 12-character names of the form LM, six characters, .XYZ count. The six characters
        // must parse as a positive number that ends right at the extension.
        if (name.size() != 12 || name.compare(0, 2, "LM") != 0 || name.compare(8, 4, ".XYZ") != 0)
            continue;
        const long number = std::strtol(name.c_str() + 2, &end, 10);
        if (end != name.c_str() + 8 || number <= 0) continue;
        // An image without its info file is not handed out: it stays where it is.
        const std::string path = folders_.images + "/" + name;
        struct stat st {};
        if (stat((path.substr(0, path.size() - 3) + "txt").c_str(), &st) != 0) continue;
        // Keyed by number, so image.name offers these images in ascending order. The client name
        // is assigned when an image is first offered.
        waiting_[number] = Waiting{path, ""};
    }
    closedir(dir);
    if (!waiting_.empty())
        log_(std::to_string(waiting_.size()) + " image(s) left from earlier sessions offered first");
}

// The offset is fixed by a session's first name. With client highest 41 and box number 7 the
// offset is 35, so box image 7 becomes LM000042 and box image 8 becomes LM000043. The extension is
// cut at 200 characters.
std::string BoxService::ClientName(long number, const std::string& extension) {
    // The driver goes on with the box's own numbers from session to session; the client's
    // names follow its highest number: the session's first image gets the next one.
    if (!numbering_.fixed) {
        numbering_.offset = long(numbering_.clientHighest) + 1 - number;
        numbering_.fixed = true;
    }
    char clientBase[300];
    std::snprintf(clientBase, sizeof clientBase, "LM%06ld%.200s", number + numbering_.offset,
                  extension.c_str());
    return clientFolder_ + (clientFolder_.back() == '/' ? "" : "/") + clientBase;
}

// Runs when the box itself ends: the scanner is closed only if a session is open.
void BoxService::Shutdown() {
    if (!open_) return;
    driver_.Deaktivate_Scanner();
    int r = driver_.Close_Scanner();
    log_("scanner closed at the end of the box (" + std::to_string(r) + ")");
    EndSession();
}

// Rewrites file-naming keys so the driver sees plain names. A plain name stays as it is, and a
// path is cut to its last part. A value whose last part is empty, ., .. or holds a colon is
// replaced by the key's fallback. Kalibrierdaten alone gets the devices folder prefixed. For
// example, Script=../x/run.imo becomes run.imo, and DemoImage=/tmp/ becomes Demo.XYZ.
void BoxService::ConfineFileKeys(ini2& config, const std::string& text) {
    struct Key {
        const char* name;
        const char* folder;  // where the driver looks for a plain name
        const char* fallback;
    };
    // Keys naming a file, and sections holding them (every section for the last two).
    static const Key scannerKeys[] = {{"TempFile", "images", "Lumora.tmp"},
                                      {"Kalibrierdaten", "devices", ""},
                                      {"Firmware", "devices", "Default.mcs"},
                                      {"FirmwareUSB", "devices", "Default.mcs"},
                                      {"FirmwareCalyx", "devices", "Default.mcs"}};
    static const Key anyKeys[] = {{"Script", "scripts", ""}, {"DemoImage", "devices", "Demo.XYZ"}};
    std::vector<std::string> sections;
    // Section names come from the client's raw text, so Script and DemoImage are checked in every
    // section it declared. A line counts when, after blanks, it starts with [ and has a ] within
    // its first 200 characters.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        const size_t close = line.find(']');
        if (!line.empty() && line[0] == '[' && close != std::string::npos && close < 200)
            sections.push_back(line.substr(1, close - 1));
    }
    const std::string peer = HttpFront::CurrentPeer();
    auto confine = [&](const std::string& section, const Key& key) {
        char value[1024] = "";
        // A missing or empty key is left alone.
        if (config.get(section.c_str(), key.name, value, "", sizeof value) != 0 || !value[0]) return;
        const std::string given = value;
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so base is the whole value.
        std::string base = given.substr(given.rfind('/') + 1);
        if (base == given) {
            if (base != "." && base != ".." && base.find(':') == std::string::npos) return;
        }
        const std::string what = section + "/" + key.name + "=" + given.substr(0, 300);
        if (base.empty() || base == "." || base == ".." || base.find(':') != std::string::npos) {
            log_("error: configuration key " + what + " of " + peer +
                 " names a file outside the box's folders: refused, " +
                 (key.fallback[0] ? std::string(key.fallback) : std::string("none")) + " used");
            config.set(section.c_str(), key.name, key.fallback);
            return;
        }
        if (std::string(key.name) == "Kalibrierdaten") base = folders_.devices + "/" + base;
        log_("configuration key " + what + " of " + peer + " confined to the box's " + key.folder +
             " folder: " + base);
        config.set(section.c_str(), key.name, base.c_str());
    };
    for (const Key& k : scannerKeys) confine("Scanner", k);
    for (const std::string& section : sections)
        for (const Key& k : anyKeys) confine(section, k);
}

// Stores the client's text as the configuration, reloads it and adapts it to the box. The client's
// ImagePath goes back through clientFolder and is replaced by the box's image folder, and the
// network flag is forced off. File keys are confined, stored firmware replaces the three firmware
// keys, and a set interface type overrides the client's. An unreadable or empty file fails.
bool BoxService::WriteConfiguration(const Bytes& text, std::string* clientFolder) {
    if (!WriteFile(folders_.configuration, text.data(), WithoutTerminator(text))) return false;
    ini2 config;
    if (config.load(folders_.configuration.c_str()) != 0 || config.getSize() == 0) return false;
    char folder[1024] = "";
    config.get("Scanner", "ImagePath", folder, "", sizeof folder);
    *clientFolder = folder;
    config.set("Interface", "Network", 0L);
    config.set("Scanner", "ImagePath", folders_.images.c_str());
    // The box hands out the images it holds from earlier sessions itself.
    config.set("Scanner", "CheckTempImage", 0L);
    ConfineFileKeys(config, std::string(text.begin(), text.begin() + long(WithoutTerminator(text))));
    if (firmwareStored_) {
        config.set("Scanner", "Firmware", folders_.firmware.c_str());
        config.set("Scanner", "FirmwareUSB", folders_.firmware.c_str());
        config.set("Scanner", "FirmwareCalyx", folders_.firmware.c_str());
    }
    if (!interfaceType_.empty()) config.set("Interface", "Type", interfaceType_.c_str());
    return config.write() == 0;
}

// Oversized parameters throw before any state changes. Once TakeOver succeeds, the firmware is
// written to the devices folder without its trailing zero, and the configuration text is kept. The
// driver is initialised only when the firmware was stored.
int BoxService::ApiInitMethod(XmlRpcValue& params) {
    const Bytes& firmware = BytesParam(params, 0, "firmware");
    const Bytes& configuration = BytesParam(params, 1, "configuration");
    if (firmware.size() > limits_.maxFirmware)
        throw XmlRpcException("firmware larger than " + std::to_string(limits_.maxFirmware) + " bytes");
    if (configuration.size() > limits_.maxConfiguration)
        throw XmlRpcException("configuration larger than " +
                              std::to_string(limits_.maxConfiguration) + " bytes");
    if (!TakeOver()) return kBusy;
    const std::string path = folders_.devices + "/" + folders_.firmware;
    firmwareStored_ = WriteFile(path, firmware.data(), WithoutTerminator(firmware));
    if (!firmwareStored_) log_("cannot store the firmware in " + path);
    initConfiguration_.assign(configuration.begin(),
                              configuration.begin() + long(WithoutTerminator(configuration)));
    return firmwareStored_ ? driver_.ApiInit() : LUMORA_E_INIT;
}

int BoxService::OpenMethod(XmlRpcValue& params) {
    const int set = IntParam(params, 0, "parameter set");
    const int clientHighest = IntParam(params, 1, "highest image number");
    const Bytes& configuration = BytesParam(params, 2, "configuration");
    if (configuration.size() > limits_.maxConfiguration)
        throw XmlRpcException("configuration larger than " +
                              std::to_string(limits_.maxConfiguration) + " bytes");
    // The session's own peer, after api.init, may reopen and replace its session. Any other open
    // while a session exists is refused as busy.
    if (open_ && !Foreign() && reopenAllowed_) CloseSession("opened again by its peer");
    if (open_) {
        log_("scanner.open from " + HttpFront::CurrentPeer() + " refused: open for " + sessionPeer_);
        return kBusy;
    }
    std::string clientFolder;
    if (!WriteConfiguration(configuration, &clientFolder)) {
        log_("cannot write the configuration " + folders_.configuration);
        return LUMORA_E_NO_CONFIG_FILE;
    }
    // Without the client's ImagePath, no client names can be formed.
    if (clientFolder.empty()) {
        log_("scanner.open without an image folder of the client");
        return LUMORA_E_INIT;
    }
    int result = driver_.Open_Scanner(set);
    // Both 0 and results of -10000 or below open the session. For example, -10001 opens it and -3
    // does not.
    if (result == 0 || result <= LUMORA_W_AMBIENT_LIGHT) {
        if (result != 0) driver_.ApiInit();  // a warning returned the driver to its loaded state
        open_ = true;
        sessionPeer_ = HttpFront::CurrentPeer();
        lastRequest_ = std::chrono::steady_clock::now();
        clientFolder_ = clientFolder;
        numbering_ = Numbering{};
        // A client that deleted the images it took over reports a lower highest number than
        // the box already gave it: never hand out one of its names again.
        const auto given = highestGiven_.find(sessionPeer_ + "\n" + clientFolder_);
        // Starts from the largest of the client's report, zero, and what the box already gave this
        // peer and folder. A report of 5 after the box gave 12 starts at 12.
        numbering_.clientHighest =
            std::max({clientHighest, 0, given == highestGiven_.end() ? 0 : given->second});
        served_.clear();
        waiting_.clear();
        // Images left from earlier sessions are queued ahead of any new one.
        FindLeftImages();
        log_("session of " + sessionPeer_ + " opened with set " + std::to_string(set) + " (" +
             std::to_string(result) + "), images for " + clientFolder_);
    }
    return result;
}

// All three result fields are set first, so every early return still answers with each of them.
void BoxService::ImageNameMethod(XmlRpcValue& result) {
    result["result"] = 0;
    result["name"] = std::string();
    result["metadata"] = Bytes();
    if (Foreign()) {
        result["result"] = kBusy;
        return;
    }
    // First what was handed out and not deleted, or left by earlier sessions, in number order.
    while (open_ && !clientFolder_.empty() && !waiting_.empty()) {
        auto first = waiting_.begin();
        Waiting& w = first->second;
        // An offered image stays in waiting_ until image.delete removes it, so each call offers it
        // again. The result then counts the images still waiting.
        if (w.clientName.empty()) w.clientName = ClientName(first->first, ".XYZ");
        Bytes metadata;
        if (Offer(w.boxPath, w.clientName, &metadata)) {
            result["result"] = int(waiting_.size());
            result["name"] = w.clientName;
            result["metadata"] = metadata;
            return;
        }
        // An image whose info file cannot be read leaves the queue but stays on disk.
        waiting_.erase(first);
    }
    char name[1024] = "";
    // The driver's count is passed through as the result. Only a positive count with a name goes
    // on to naming.
    const int n = driver_.Get_ImageName(name);
    result["result"] = n;
    if (n < 1 || !name[0]) return;
    if (clientFolder_.empty()) {
        log_(std::string("image ") + name + " without a client session: kept on the box");
        return;
    }
    const std::string boxPath = name;
    const std::string base = boxPath.substr(boxPath.rfind('/') + 1);
    char* end = nullptr;
    // The number is read after the two-letter prefix, and end points at the extension, which
    // ClientName keeps. LM000007.XYZ gives 7 and .XYZ.
    const long number = std::strtol(base.c_str() + std::min<size_t>(2, base.size()), &end, 10);
    const std::string clientName = ClientName(number, end);
    Bytes metadata;
    // Only an image with readable metadata is queued, but its name is returned either way.
    if (Offer(boxPath, clientName, &metadata)) waiting_[number] = Waiting{boxPath, clientName};
    result["name"] = clientName;
    result["metadata"] = metadata;
}

// Records clientName first, because BoxFile looks names up in served_. The entry is removed again
// when the path lies outside the image folder or the info file (the same name ending in txt)
// cannot be read within 1 MiB.
bool BoxService::Offer(const std::string& boxPath, const std::string& clientName, Bytes* metadata) {
    const std::string info = boxPath.size() >= 3 ? boxPath.substr(0, boxPath.size() - 3) + "txt" : "";
    served_[clientName] = boxPath;
    if (BoxFile(clientName).empty() || info.empty() || !ReadFile(info, kMaxSideFile, metadata)) {
        log_("image " + boxPath + " has no readable info file: kept on the box");
        served_.erase(clientName);
        metadata->clear();
        return false;
    }
    return true;
}

// Keeps the highest client number given per peer and folder, never lowering it: with highest 12, a
// clientNumber of 9 leaves 12. Once the map holds kMaxRememberedFolders keys, a new key empties it
// first.
void BoxService::RememberGiven(long clientNumber) {
    const std::string key = sessionPeer_ + "\n" + clientFolder_;
    if (highestGiven_.size() >= kMaxRememberedFolders && !highestGiven_.count(key)) highestGiven_.clear();
    int& highest = highestGiven_[key];
    highest = int(std::clamp<long>(clientNumber, highest, INT_MAX));
}

// Maps a handed-out client name back to its box file. The resolved path must sit directly inside
// the resolved image folder. images/LM000001.XYZ passes, while images/sub/x, or a link leading
// elsewhere, returns empty.
std::string BoxService::BoxFile(const std::string& clientName) {
    auto it = served_.find(clientName);
    if (it == served_.end()) return "";
    // Only a file directly inside the box's image folder is ever read or deleted.
    const std::string path = Resolve(it->second);
    const std::string folder = Resolve(folders_.images);
    if (path.empty() || folder.empty() || path.rfind(folder + "/", 0) != 0 ||
        path.find('/', folder.size() + 1) != std::string::npos)
        return "";
    return path;
}

void BoxService::Register(XmlRpc::XmlRpcServer& server) {
    // Wraps bodies that return one integer: a foreign peer gets kBusy and the body does not run.
    auto intMethod = [this, &server](const char* name, std::function<int(XmlRpcValue&)> fn) {
        Add(server, name, [this, fn](XmlRpcValue& params, XmlRpcValue& result) {
            result = Foreign() ? kBusy : fn(params);
        });
    };
    // api.init and scanner.open check the session themselves, through TakeOver and the open_ test.
    Add(server, "api.init", [this](XmlRpcValue& p, XmlRpcValue& r) { r = ApiInitMethod(p); });
    Add(server, "scanner.open", [this](XmlRpcValue& p, XmlRpcValue& r) { r = OpenMethod(p); });
    // Closes the driver and ends the session. A log line is written only when a session was open.
    intMethod("scanner.close", [this](XmlRpcValue&) {
        int r = driver_.Close_Scanner();
        if (open_) log_("session of " + sessionPeer_ + " closed (" + std::to_string(r) + ")");
        EndSession();
        return r;
    });
    intMethod("scanner.start", [this](XmlRpcValue&) { return driver_.Aktivate_Scanner(); });
    intMethod("scanner.stop", [this](XmlRpcValue&) { return driver_.Deaktivate_Scanner(); });
    intMethod("scanner.status", [this](XmlRpcValue&) {
        // The images still waiting on the box count among those ready in the low byte.
        int status = driver_.Get_Status();
        // With 2 ready from the driver and 3 waiting, the low byte becomes 5, capped at 255.
        // Negative codes pass through unchanged.
        if (status >= 0 && open_ && !waiting_.empty()) {
            const size_t ready = std::min<size_t>(255, (unsigned(status) & 0xFF) + waiting_.size());
            status = int((unsigned(status) & ~0xFFu) | unsigned(ready));
        }
        return status;
    });
    intMethod("scanner.light_status", [this](XmlRpcValue&) { return driver_.Get_LightStatus(); });
    Add(server, "image.name", [this](XmlRpcValue&, XmlRpcValue& r) { ImageNameMethod(r); });
    intMethod("file.getsize", [this](XmlRpcValue& p) {
        std::string path = BoxFile(StringParam(p, 0, "path"));
        struct stat st {};
        if (path.empty() || stat(path.c_str(), &st) != 0) return int(LUMORA_E_NOT_FOUND);
        // Sizes beyond the int range are reported as INT_MAX.
        return st.st_size > INT_MAX ? INT_MAX : int(st.st_size);
    });
    Add(server, "file.getdata", [this](XmlRpcValue& p, XmlRpcValue& r) {
        const std::string name = StringParam(p, 0, "path");
        const int offset = IntParam(p, 1, "offset");
        const int length = IntParam(p, 2, "length");
        r["result"] = 0;
        r["data"] = Bytes();
        if (Foreign()) {
            r["result"] = kBusy;
            return;
        }
        // Offset and length are checked before the file is opened. A read past the end returns
        // fewer bytes, or none, with result 0.
        if (offset < 0 || length < 0 || size_t(length) > limits_.maxChunk) {
            r["result"] = int(LUMORA_E_RANGE);
            return;
        }
        const std::string path = BoxFile(name);
        FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (!f) {
            r["result"] = int(LUMORA_E_NOT_FOUND);
            return;
        }
        Bytes data(static_cast<size_t>(length));
        size_t got = std::fseek(f, offset, SEEK_SET) == 0 ? std::fread(data.data(), 1, data.size(), f) : 0;
        std::fclose(f);
        data.resize(got);
        r["data"] = data;
    });
    intMethod("image.delete", [this](XmlRpcValue& p) {
        const std::string name = StringParam(p, 0, "path");
        const std::string path = BoxFile(name);
        if (path.empty()) return int(LUMORA_E_NOT_FOUND);
        // The name is forgotten first, so no later request reaches the file. The waiting entry's
        // client number is remembered, so a reopen never reuses it.
        served_.erase(name);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
            if (it->second.clientName == name) {
                RememberGiven(it->first + numbering_.offset);
                waiting_.erase(it);
                break;
            }
        return driver_.Delete_Image(path.c_str());
    });
    intMethod("header.set", [this](XmlRpcValue& p) {
        const Bytes& header = BytesParam(p, 0, "header");
        // An empty header goes to the driver as a null pointer with size 0.
        return driver_.Set_ImageExtraHeader(int(header.size()), header.empty() ? nullptr : header.data());
    });
    intMethod("prescan.mode", [this](XmlRpcValue& p) { return driver_.Set_Prescanmode(IntParam(p, 0, "mode")); });
    intMethod("ctrl.ATRIUMMode", [this](XmlRpcValue& p) {
        return driver_.ATRIUM_Mode(IntParam(p, 0, "mode"), IntParam(p, 1, "code"));
    });
    intMethod("ctrl.beltdrive", [this](XmlRpcValue& p) { return driver_.Run_BeltdriveEx(IntParam(p, 0, "speed")); });
    intMethod("ctrl.clearscanner", [this](XmlRpcValue& p) { return driver_.ClearScanner(IntParam(p, 0, "mode")); });
    intMethod("erasemode.set", [this](XmlRpcValue& p) { return driver_.SetEraseMode(IntParam(p, 0, "mode")); });

    // Builds methods that fill a zeroed buffer of fixed size. The whole buffer is returned even
    // when the peer is foreign or the driver fails.
    auto bufferMethod = [this, &server](const char* name, size_t size,
                                        std::function<int(unsigned char*)> fn) {
        Add(server, name, [this, size, fn](XmlRpcValue&, XmlRpcValue& r) {
            std::vector<unsigned char> buffer(size, 0);
            r["result"] = Foreign() ? kBusy : fn(buffer.data());
            r["buffer"] = ByteValue(buffer.data(), buffer.size());
        });
    };
    bufferMethod("prescan.get", kPrescanLine, [this](unsigned char* b) { return driver_.Get_Prescanline(b); });
    bufferMethod("scannerfeatures.get", sizeof(ScannerFeatures), [this](unsigned char* b) {
        return driver_.Get_ScannerFeatures(reinterpret_cast<ScannerFeatures*>(b));
    });
    bufferMethod("scannerdiag.get", sizeof(ScannerDiag), [this](unsigned char* b) {
        return driver_.Get_ScannerDiag(reinterpret_cast<ScannerDiag*>(b));
    });
    Add(server, "serial.get", [this](XmlRpcValue&, XmlRpcValue& r) {
        char text[kSerialText] = "";
        r["result"] = Foreign() ? kBusy : driver_.Get_Serialnumber(text);
        // Forces a terminator in case the driver filled all 64 bytes.
        text[sizeof text - 1] = '\0';
        r["serial"] = std::string(text);
    });
    Add(server, "ctrl.ext", [this](XmlRpcValue& p, XmlRpcValue& r) {
        const int code = IntParam(p, 0, "code");
        const int outSize = IntParam(p, 1, "out size");
        const Bytes& in = BytesParam(p, 2, "in-buffer");
        // The out size is checked before the busy test, so an oversized request throws for any
        // peer.
        if (outSize < 0 || size_t(outSize) > limits_.maxOutBuffer)
            throw XmlRpcException("out size above " + std::to_string(limits_.maxOutBuffer));
        if (Foreign()) {
            r["result"] = kBusy;
            return;
        }
        if (unsigned(code) == kWriteReport) {
            r["result"] = int(LUMORA_E_UNKNOWN_CTRL);  // the report has its own method
            return;
        }
        // One spare byte lies past outSize. Only outLength bytes, clamped to 0..outSize, are sent
        // back.
        std::vector<unsigned char> out(size_t(outSize) + 1, 0);
        int outLength = 0;
        r["result"] = driver_.Ext_ScannerCTRL(unsigned(code), in.empty() ? nullptr : in.data(),
                                             int(in.size()), outSize ? out.data() : nullptr,
                                             outSize, &outLength);
        if (outSize > 0)
            r["outbuffer"] = ByteValue(out.data(), size_t(std::clamp(outLength, 0, outSize)));
    });
    Add(server, "ctrl.report", [this](XmlRpcValue& p, XmlRpcValue& r) {
        StringParam(p, 0, "report path");  // the client's own path: the box writes its own file
        r["report"] = Bytes();
        if (Foreign()) {
            r["result"] = kBusy;
            return;
        }
        // The report file is removed before and after the call, so only this call's report is read
        // back and none stays on the box.
        std::remove(folders_.report.c_str());
        int outLength = 0;
        // The size passed includes the path's terminating zero.
        r["result"] = driver_.Ext_ScannerCTRL(kWriteReport, folders_.report.c_str(),
                                             int(folders_.report.size() + 1), nullptr, 0, &outLength);
        Bytes report;
        if (ReadFile(folders_.report, kMaxSideFile, &report)) r["report"] = report;
        std::remove(folders_.report.c_str());
    });
}
