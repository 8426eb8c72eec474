// The name of the one-owner lock of the EPP scanner, and the words for a scanner that another
// process holds, shared by the open sequence that takes the lock and by programs that want
// to tell their user who holds it.
#pragma once
#include <string>

namespace platform {

// The device the EPP path opens: the device node (LUMORA_EPP_DEVICE or the default), or for
// the built-in emulator "emulator:" and its description file (LUMORA_EMULATOR).
std::string EppDeviceName();
// Lock-file name: "EPP_SCANNER_USED" and the device with '/' turned into '_'.
std::string EppLockName(const std::string& device);
// "scanner DEVICE is in use by process N" (holder 0: "... by another process").
std::string ScannerInUseMessage(const std::string& device, int holder);

}  // namespace platform
