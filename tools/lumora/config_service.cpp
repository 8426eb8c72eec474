/*
 * Resolves the image folder from the configuration service, else from the INI file's [Scanner]
 * ImagePath, else returns an empty string.
 */
#include "config_service.h"

#include "platform/ini2.h"

std::string ResolveImageFolder(Library& library, const std::string& configFile) {
    ConfigService service(library.directory());
    std::string dir;
    if (service.dir(kImageDir, dir)) return dir;
    ini2 ini;
    if (!configFile.empty()) ini.load(configFile.c_str());
    char value[kBuffer] = "";
    if (ini.get("Scanner", "ImagePath", value, "", sizeof value) != 0) return "";
    value[kBuffer - 1] = '\0';
    return value;
}
