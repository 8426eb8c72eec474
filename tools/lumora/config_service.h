// The configuration service libzrconfig.so as the command line reaches it: loaded as the
// library loads it (LUMORA_LIBDIR first, then beside liblumora.so, then the library path).
#pragma once
#include <dlfcn.h>

#include <string>
#include <vector>

#include "library.h"
#include "platform/library_search.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"

constexpr int kBuffer = 1024;
constexpr int kDeviceDir = 2, kImageDir = 4, kScriptDir = 7, kLogChannel = 1;

class ConfigService {
public:
    explicit ConfigService(const std::string& besideLibrary) {
        std::vector<std::string> candidates;
        if (const std::string dir = platform::ExtraLibraryDirectory(); !dir.empty())
            candidates.push_back(dir + "libzrconfig.so");
        candidates.push_back(besideLibrary + "libzrconfig.so");
        candidates.push_back("libzrconfig.so");
        std::string reasons;
        handle_ = platform::OpenFirstLibrary(candidates, 0, &reasons);
        if (!handle_) return;
        int (*init)() = nullptr;
        if (platform::ResolveSymbol(handle_, "ZRCInit", init)) init();
        platform::ResolveSymbol(handle_, "ZRCGetDir", getDir_);
        platform::ResolveSymbol(handle_, "ZRCGetLogConfiguration", getLog_);
        platform::ResolveSymbol(handle_, "ZRCGetVersion", getVersion_);
    }
    ~ConfigService() {
        if (handle_) dlclose(handle_);
    }
    bool present() const { return handle_ != nullptr; }
    const char* version() const {
        return getVersion_ ? getVersion_() : "zrconfig.dll not available";
    }
    // The folder of that kind, or false.
    bool dir(int selector, std::string& out) const {
        char buffer[kBuffer] = "";
        if (!getDir_ || getDir_(selector, buffer, 0) != 0) return false;
        buffer[kBuffer - 1] = '\0';
        out = buffer;
        return true;
    }
    bool log(std::string& target, int& level) const {
        char text[kBuffer] = "";
        char option[kBuffer] = "";
        level = LUMORA_DEFAULT_LOG_LEVEL;
        if (!getLog_ || getLog_(kLogChannel, text, &level, option) != 0) return false;
        text[kBuffer - 1] = '\0';
        target = text;
        return true;
    }

private:
    void* handle_ = nullptr;
    int (*getDir_)(int, char*, int) = nullptr;
    int (*getLog_)(int, char*, int*, char*) = nullptr;
    const char* (*getVersion_)() = nullptr;
};


// The image folder as the library resolves it: the configuration service's, else the
// configuration file's [Scanner] ImagePath ("" when neither names one).
std::string ResolveImageFolder(Library& library, const std::string& configFile);
