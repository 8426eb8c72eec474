/*
 * Holds the single-owner lock of the EPP device for this process while the scanner is open, and
 * logs who holds it when taking the lock fails.
 */
#include "scanner/device_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumora/lumora.h"
#include "platform/device_lock_name.h"
#include "platform/log_channel.h"
#include "platform/runtime_lock.h"

namespace {

// The value is -1 while no lock is held.
int heldLock = -1;  // descriptor holding the lock while the scanner is open

}  // namespace

int LockEppDevice() {
    // Releasing first keeps a repeated open from holding two lock descriptors.
    UnlockEppDevice();
    const std::string device = platform::EppDeviceName();
    int holder = 0;
    heldLock = platform::TakeRuntimeLock(platform::EppLockName(device), &holder);
    if (heldLock >= 0) return 0;
    // EWOULDBLOCK means another process holds the lock, named by holder, or "another process" when
    // holder is 0.
    if (errno == EWOULDBLOCK) {
        LogPrint(LOG_ERROR, "%s", platform::ScannerInUseMessage(device, holder).c_str());
    } else {
        LogPrint(LOG_ERROR, "can't lock scanner %s in %s: %s", device.c_str(),
                 platform::RuntimeDir().c_str(), std::strerror(errno));
    }
    return LUMORA_E_INIT;
}

void UnlockEppDevice() {
    platform::ReleaseRuntimeLock(heldLock);
    heldLock = -1;
}
