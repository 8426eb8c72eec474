// lumora where: the files and folders the library uses, resolved as the library resolves
// them. The configuration file comes from the library (Get_IniFileName); the folders and the
// log target, which the C interface does not expose, come from the configuration service
// libzrconfig.so, loaded the way the library loads it, with the library's fallbacks: the INI
// keys of the configuration file and the registry file.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "config_service.h"
#include "dicomnet/net_settings.h"
#include "platform/ini2.h"
#include "platform/library_search.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "platform/tools.h"

namespace {

constexpr int kConfigFile = 1;

// Prints the label and value (a dash when empty), then the source in parentheses on a second line,
// indented to the value column.
void Show(const char* what, const std::string& value, const char* source) {
    std::printf("%-22s %s\n%-22s   (%s)\n", what, value.empty() ? "-" : value.c_str(), "", source);
}

int RunWhere(Library& library, const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError("where", "no arguments expected");
    auto iniFile = LUMORA_FUNCTION(library, Get_IniFileName);
    if (!iniFile) return Failure(library.error().c_str(), LUMORA_E_INIT);

    std::printf("%-22s %s\n", "library", library.path().c_str());
    // Filled by Get_IniFileName; the file is loaded only when that call returns 0, otherwise the
    // empty ini makes every lookup below miss.
    char iniPath[260] = "";
    bool haveIni = iniFile(iniPath) == 0;
    Show("configuration file", iniPath, haveIni ? "Get_IniFileName" : "none: Get_IniFileName failed");
    ini2 ini;
    if (haveIni) ini.load(iniPath);

    ConfigService service(library.directory());
    std::printf("%-22s %s\n", "configuration service",
                service.present() ? service.version() : "libzrconfig.so not found");

    std::string imageDir;
    // The service is tried first; its image folder also decides below whether the temporary file
    // name is placed inside that folder.
    bool serviceImages = service.dir(kImageDir, imageDir);
    if (serviceImages) {
        Show("image folder", imageDir, "configuration service");
    } else {
        char value[kBuffer] = "";
        bool found = ini.get("Scanner", "ImagePath", value, nullptr, sizeof value) == 0;
        // Terminates the buffer in case the stored value filled it completely.
        value[kBuffer - 1] = '\0';
        imageDir = found ? value : "";
        Show("image folder", imageDir, found ? "lumora.ini [Scanner] ImagePath" : "not configured");
    }

    char tempName[kBuffer] = "";
    // Derives the shown name: a relative name goes under the service image folder, the extension
    // after the last slash is dropped, and "-<pid>.tmp" is appended. Example: folder /data/img
    // with Lumora.tmp gives /data/img/Lumora-<pid>.tmp; a dot inside a folder name, as in
    // /a.b/tmp, is kept.
    bool tempKey = ini.get("Scanner", "TempFile", tempName, "Lumora.tmp", sizeof tempName) == 0;
    std::string temp = serviceImages && tempName[0] != '/' ? imageDir + "/" + tempName : tempName;
    size_t slash = temp.rfind('/');
    size_t dot = temp.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) temp.resize(dot);
    temp += "-<pid>.tmp";
    // Shown as empty when the key lookup does not return 0, even though a default name was
    // supplied to the lookup.
    Show("temporary file", tempKey ? temp : "",
         tempKey ? (serviceImages ? "image folder and lumora.ini [Scanner] TempFile"
                                  : "lumora.ini [Scanner] TempFile")
                 : "none: lumora.ini has no [Scanner] TempFile");

    std::string scripts;
    if (service.dir(kScriptDir, scripts)) {
        Show("script folder", scripts, "configuration service");
    } else {
        char value[kBuffer] = "";
        // The fallback reads the ScriptDir value from the registry file; the buffer starts empty.
        Get_RegStr(HKEY_LOCAL_MACHINE, "Software\\Halvorn\\scripts", "ScriptDir", value,
                   sizeof value);
        Show("script folder", value, "registry file, ScriptDir");
    }

    std::string devices;
    bool haveDevices = service.dir(kDeviceDir, devices);
    Show("device folder", devices,
         haveDevices ? "configuration service" : "not configured: firmware names are used as given");

    std::string target;
    int level = LUMORA_DEFAULT_LOG_LEVEL;
    // Without the service, the compiled-in default target and level are shown.
    if (service.log(target, level)) {
        Show("log", target + " level " + std::to_string(level), "configuration service");
    } else {
        Show("log", std::string(LUMORA_DEFAULT_LOG_TARGET) + " level " +
                        std::to_string(LUMORA_DEFAULT_LOG_LEVEL),
             "initial channel");
    }
    dicomnet::NetSettings net;
    std::string netError;
    // Gets the configuration file path (empty when there is none) and the image folder resolved
    // above, from which a default outbox is derived.
    if (dicomnet::ReadNetSettings(haveIni ? iniPath : "", imageDir, &net, &netError) == LUMORA_OK) {
        char outboxKey[kBuffer] = "";
        // Counts as configured only when the Outbox key exists and is non-empty.
        const bool configured =
            ini.get(dicomnet::kNetSection, "Outbox", outboxKey, "", sizeof outboxKey) == 0 && outboxKey[0];
        Show("DICOM outbox", net.outboxDir,
             configured ? "lumora.ini [DICOM] Outbox" : "\"outbox\" beside the image folder");
        Show("DICOM AE title", net.ourAeTitle, "lumora.ini [DICOM] AETitle, default LUMORA");
        Show("DICOM PACS", net.pacs ? dicomnet::PeerText(*net.pacs) : "", "lumora.ini [DICOM] PACS");
        Show("DICOM worklist", net.worklist ? dicomnet::PeerText(*net.worklist) : "",
             "lumora.ini [DICOM] Worklist");
    } else {
        Show("DICOM outbox", "", netError.c_str());
    }
    (void)kConfigFile;
    // Every value is printed first; the command still fails when there is no configuration file.
    return haveIni ? 0 : Failure("no configuration file", LUMORA_E_NO_CONFIG_FILE);
}

}  // namespace

LUMORA_COMMAND(where, "show the files and folders the driver uses",
               "usage: lumora where\n\n"
               "Shows the configuration file (from the library), and the image folder, the\n"
               "temporary file, the script folder, the device folder and the log target as the\n"
               "library resolves them: from the configuration service libzrconfig.so (loaded as\n"
               "the library loads it), else from the configuration file and the registry file;\n"
               "then the DICOM outbox folder, our AE title, the PACS and the worklist server\n"
               "of the [DICOM] section. Each value is followed by its source.\n",
               RunWhere);
