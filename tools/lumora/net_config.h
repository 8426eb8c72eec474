// The DICOM network settings of the configuration the library uses, and the peers the
// commands take from their options or from it.
#pragma once
#include <optional>
#include <string>

#include "dicomnet/net_settings.h"
#include "library.h"

// Reads the [DICOM] section of the library's configuration file (Get_IniFileName), with the
// outbox beside the image folder the library resolves. LUMORA_OK or the code, *error set.
int LoadNetSettings(Library& library, dicomnet::NetSettings* out, std::string* error);

// The peer given on the command line (text not empty), else the configured one. False with
// *error ("no <what> given (--option) and none configured ([DICOM] Key)").
bool ChoosePeer(const std::string& text, const std::optional<dicomnet::Peer>& configured,
                const char* option, const char* key, dicomnet::Peer* out, std::string* error);
