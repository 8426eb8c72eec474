/*
 * Derives the EPP device name from the environment, the lock-file name from that device name, and
 * the message for a scanner held elsewhere.
 */
#include "platform/device_lock_name.h"

#include <cstdlib>

#include "platform/driver_port.h"

namespace platform {

namespace {
constexpr size_t kMaxLockName = 200;  // a file name, whatever the path
}

std::string EppDeviceName() {
    const char* configured = std::getenv("LUMORA_EPP_DEVICE");
    // An unset or empty variable falls back to LUMORA_DEFAULT_DEVICE; "emulator" with
    // LUMORA_EMULATOR unset gives "emulator:".
    std::string device = configured && *configured ? configured : LUMORA_DEFAULT_DEVICE;
    if (device == "emulator") {
        const char* file = std::getenv("LUMORA_EMULATOR");
        device = std::string("emulator:") + (file && *file ? file : "");
    }
    return device;
}

std::string EppLockName(const std::string& device) {
    std::string name = "EPP_SCANNER_USED" + device;
    // "/dev/parport0" gives "EPP_SCANNER_USED_dev_parport0.lock".
    for (char& c : name)
        if (c == '/') c = '_';
    // The cut comes before ".lock" is added, so the result is at most 205 characters.
    if (name.size() > kMaxLockName) name.resize(kMaxLockName);
    return name + ".lock";
}

std::string ScannerInUseMessage(const std::string& device, int holder) {
    return "scanner " + device + " is in use by " +
           (holder ? "process " + std::to_string(holder) : std::string("another process"));
}

}  // namespace platform
