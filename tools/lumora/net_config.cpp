/*
 * Reads the DICOM settings from the configuration file the library names, and picks each peer from
 * a command-line option before the configuration.
 */
#include "net_config.h"

#include "config_service.h"

int LoadNetSettings(Library& library, dicomnet::NetSettings* out, std::string* error) {
    auto iniFile = LUMORA_FUNCTION(library, Get_IniFileName);
    char path[260] = "";
    // Without Get_IniFileName, or when it fails, the path stays empty and is still passed on to
    // both lookups below.
    if (!iniFile || iniFile(path) != 0) path[0] = '\0';
    path[sizeof path - 1] = '\0';
    return dicomnet::ReadNetSettings(path, ResolveImageFolder(library, path), out, error);
}

bool ChoosePeer(const std::string& text, const std::optional<dicomnet::Peer>& configured,
                const char* option, const char* key, dicomnet::Peer* out, std::string* error) {
    if (!text.empty()) return dicomnet::ParsePeer(text, out, error);
    if (configured) {
        *out = *configured;
        return true;
    }
    *error = std::string("no address given (") + option + " AET@HOST:PORT) and none configured ([" +
             dicomnet::kNetSection + "] " + key + ")";
    return false;
}
