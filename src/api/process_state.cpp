// Lazy initialisation (ApiInit), its undoing (ApiExit) and the ScannerApi object.
#include "lumora/lumora.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "config/log_configuration.h"
#include "platform/log_channel.h"
#include "api/process_state.h"
#include "config/config_file.h"
#include "config/zrconfigwr.h"
#include "imagefile/extra_header.h"
#include "netclient/box_address.h"
#include "netclient/client.h"
#include "netclient/client_state.h"
#include "platform/api_lock.h"
#include "platform/tools.h"

// Set only at the end of ApiInit's local-interface path; the network path returns before reaching
// it, and nothing in this file clears it again.
bool ApiExitAtUnload = false;

// Each new ScannerApi rebuilds the log channel, so the replacement made by ApiInit or InitNetwork
// rebuilds it a second time after ApiInit's own call.
ScannerApi::ScannerApi() { RebuildLogChannel(); }
ScannerApi::~ScannerApi() = default;

namespace {

constexpr const char* kScanner = "Scanner";
constexpr const char* kInterface = "Interface";

// With std::nothrow, a failed allocation leaves TheScannerApi null instead of throwing; ApiExit
// checks for null before logging and deleting.
void ReplaceScannerApi() {
    delete TheScannerApi;
    TheScannerApi = new (std::nothrow) ScannerApi();
}

// A failed write is only logged, and the caller goes on with the values already changed in memory.
void WriteBackConfiguration() {
    if (ConfigIni.write() != 0)
        LogPrint(LOG_ERROR, "Unable to write ini file %s", ConfigIni.getFilename());
}

// Reads a whole file with one added zero byte; false when it cannot be read.
bool ReadFirmware(const char* path, std::vector<char>& data) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(file) : -1;
    ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            // A file too large to hold makes assign throw bad_alloc, and catching it turns that
            // into a false result. Example: a 1000-byte file gives a 1001-byte vector whose last
            // byte is zero.
            data.assign(size_t(size) + 1, '\0');
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    // A short read also counts as failure; the file is closed on every path after a successful
    // open.
    if (ok) ok = std::fread(data.data(), 1, size_t(size), file) == size_t(size);
    std::fclose(file);
    return ok;
}

// Network interface: force the configuration to the box's needs, read the firmware file and
// start the client.
int InitNetwork() {
    char server[1024] = "";
    ConfigIni.get(kInterface, "Server", server, "localhost", sizeof server);
    // An empty server value fails before the scanner object or the configuration is touched.
    if (!server[0]) return LUMORA_E_INIT;
    // "host" keeps the protocol's port 8080; "host:port" and "[v6addr]:port" name another.
    BoxAddress address;
    if (!ParseBoxAddress(server, &address)) {
        LogPrint(LOG_ERROR, "Invalid server address: %s", server);
        return LUMORA_E_INIT;
    }
    LogPrint(LOG_INFO, "using NET interface http://%s%s", BoxAuthority(address).c_str(), kBoxPath);

    // The object is replaced before the checks below, so a later failure still leaves a fresh
    // ScannerApi in place.
    ReplaceScannerApi();

    // This is read before the forced settings below are written, so it describes the configuration
    // as loaded.
    bool configurationPresent = ConfigIni.getSize() > 0;
    char scannerType[1024] = "";
    ConfigIni.get(kScanner, "ScannerType", scannerType, "Lumora", sizeof scannerType);
    if (strcasecmp(scannerType, "Lumora") != 0) {
        ConfigIni.set(kScanner, "ScannerType", "Lumora");
        LogPrint(LOG_INFO, "Scannertype set to Lumora because of network interface");
        WriteBackConfiguration();
    }
    // The initialisation goes on with the type it forced.
    char type[1024] = "";
    ConfigIni.get(kInterface, "Type", type, "No_Int", sizeof type);
    if (std::strcmp(type, "EPP") != 0) {
        LogPrint(LOG_INFO, "Interface Type set to EPP because of network interface");
        ConfigIni.set(kInterface, "Type", "EPP");
        WriteBackConfiguration();
        // The local copy is updated too, so the firmware choice uses EPP even when the write-back
        // failed.
        strxcpy(type, "EPP", sizeof type);
    }

    const char* firmwareKey;
    if (std::strcmp(type, "USB") == 0) {
        firmwareKey = "FirmwareUSB";
    } else if (std::strcmp(type, "EPP") == 0) {
        firmwareKey = "Firmware";
    } else {
        LogPrint(LOG_ERROR, "Invalid interface type: %s", type);
        return LUMORA_E_INIT;
    }
    char name[1024] = "";
    ConfigIni.get(kScanner, firmwareKey, name, "Default.mcs", sizeof name);
    char directory[ZRC_BUFFER] = "";
    char path[2 * ZRC_BUFFER + 2] = "";
    // A relative name is joined to the devices directory when ZRCGetDir succeeds: "/opt/dev" and
    // "Default.mcs" give "/opt/dev/Default.mcs". A name starting with '/', or a failed lookup, is
    // used as given.
    if (FirmwareConfigService().ZRCGetDir(ZRC_DIR_DEVICES, directory, 0) == 0 && name[0] != '/') {
        directory[sizeof directory - 1] = '\0';
        std::snprintf(path, sizeof path, "%s/%s", directory, name);
    } else {
        LogPrint(LOG_INFO, "file not found or using absolute filepath: \"%s\"", name);
        std::snprintf(path, sizeof path, "%s", name);
    }
    LogPrint(LOG_INFO, "MCS firmware file used: \"%s\"", path);

    // An empty configuration fails here, after any forced settings have already been written back.
    if (!configurationPresent) {
        LogPrint(LOG_INFO, " missing!");
        return LUMORA_E_INIT;
    }
    LogPrint(LOG_INFO, " found");
    std::vector<char> firmware;
    if (!ReadFirmware(path, firmware)) return LUMORA_E_INIT;

    SetRemoteSwitch(&remote);
    int started = client_Start(server);
    if (started != 0) return started;
    // The configuration length is passed one larger than getSize(), just as the firmware length
    // counts its added zero byte.
    return client_ApiInit(firmware.data(), int(firmware.size()), ConfigIni.getBuffer(),
                          int(ConfigIni.getSize()) + 1);
}

}  // namespace

extern "C" LUMORA_API int ApiInit(void) {
    if (ApiInitialised) return 0;

    RebuildLogChannel();
    LogPrint(LOG_INFO,
             "%s ***********************************************************************",
             "ApiInit");
    char iniPath[CONFIG_PATH_MAX + 1] = "";
    // A missing ini file fails before the semaphore is created or the flag is set.
    if (IniFileName(iniPath) != 0) {
        LogPrint(LOG_ERROR, "Inifile %s missing!", iniPath);
        return LUMORA_E_INIT;
    }
    LogPrint(LOG_INFO, "Inifile %s found", iniPath);

    CreateApiSemaphore();
    FreeExtraHeader();
    // The flag is set before the interface is chosen, so after a failed InitNetwork a further
    // ApiInit returns 0 at once until ApiExit runs.
    ApiInitialised = true;

    if (remote) {
        long network = 0;
        ConfigIni.get(kInterface, "Network", &network, 0);
        if (network != 0) return InitNetwork();
        __atomic_store_n(&remote, false, __ATOMIC_RELAXED);  // the status thread reads it
    }

    LogPrint(LOG_INFO, "using local interface");
    ReplaceScannerApi();
    ApiExitAtUnload = true;  // ApiExit runs when the library is unloaded
    return 0;
}

extern "C" LUMORA_API void ApiExit(void) {
    // ApiExit restores remote to true so the next ApiInit reads the Network setting again; the
    // object is logged and deleted only when one exists.
    CloseApiSemaphore();
    ApiInitialised = false;
    __atomic_store_n(&remote, true, __ATOMIC_RELAXED);  // the status thread reads it
    if (TheScannerApi) {
        LogPrint(LOG_CALL, "ApiExit");
        delete TheScannerApi;
        TheScannerApi = nullptr;
    }
}
