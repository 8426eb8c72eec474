/*
 * Reads the [DICOM] section of the configuration into NetSettings. It starts from the struct's
 * defaults and overrides each key that is present and non-empty. Each value is checked as it is
 * read: AE title, peer addresses, timeouts, a 0/1 flag and a port. The first bad value returns
 * LUMORA_E_RANGE, and its message names the key. *out is written only when every key passed.
 */
#include "dicomnet/net_settings.h"

#include <cstdlib>

#include "lumora/lumora.h"
#include "platform/ini2.h"

namespace dicomnet {

const char* const kNetSection = "DICOM";

namespace {

constexpr int kMaxTimeoutS = 600;

// Builds the key name used in messages, for example "[DICOM] AETitle".
std::string Key(const char* key) { return std::string("[") + kNetSection + "] " + key; }

}  // namespace

int ReadNetSettings(const std::string& configFile, const std::string& imageDir, NetSettings* out,
                    std::string* error) {
    NetSettings s;
    ini2 ini;
    // With an empty path nothing is loaded, so every key reads as absent and the defaults stay.
    if (!configFile.empty()) ini.load(configFile.c_str());
    char value[1024];
    // Returns true only when the key exists and is non-empty, so "Key=" leaves the default too.
    auto text = [&](const char* key, std::string* into) {
        value[0] = '\0';
        if (ini.get(kNetSection, key, value, "", sizeof value) != 0) return false;
        // Forces termination in case a value fills the whole buffer.
        value[sizeof value - 1] = '\0';
        *into = value;
        return !into->empty();
    };
    std::string v;
    if (text("AETitle", &v)) {
        if (!CheckAeTitle(v, error)) {
            *error = Key("AETitle") + ": " + *error;
            return LUMORA_E_RANGE;
        }
        s.ourAeTitle = v;
    }
    for (auto [key, peer] : {std::pair{"PACS", &s.pacs}, std::pair{"Worklist", &s.worklist}}) {
        if (!text(key, &v)) continue;
        Peer p;
        if (!ParsePeer(v, &p, error)) {
            *error = Key(key) + ": " + *error;
            return LUMORA_E_RANGE;
        }
        *peer = p;
    }
    if (text("Outbox", &v)) {
        s.outboxDir = v;
    } else {
        // Trailing slashes are trimmed before the parent is found. "/data/images/" becomes
        // "/data/images" and then gives "/data/outbox". "/images" gives "/outbox", while "images"
        // or an empty imageDir gives "outbox".
        std::string images = imageDir;
        while (images.size() > 1 && images.back() == '/') images.pop_back();
        const size_t slash = images.rfind('/');
        s.outboxDir = slash == std::string::npos ? std::string("outbox")
                      : slash == 0              ? std::string("/outbox")
                                                : images.substr(0, slash) + "/outbox";
    }
    for (auto [key, seconds] : {std::pair{"ConnectTimeout", &s.connectTimeoutS},
                                std::pair{"AssociationTimeout", &s.associationTimeoutS},
                                std::pair{"DimseTimeout", &s.dimseTimeoutS}}) {
        if (!text(key, &v)) continue;
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // A non-empty *end rejects trailing text, as in "30s", and the range check rejects "0" or
        // "601".
        if (*end || n < 1 || n > kMaxTimeoutS) {
            *error = Key(key) + ": seconds 1 ... " + std::to_string(kMaxTimeoutS) + ": '" + v + "'";
            return LUMORA_E_RANGE;
        }
        *seconds = int(n);
    }
    if (text("StorageCommitment", &v)) {
        if (v != "0" && v != "1") {
            *error = Key("StorageCommitment") + ": 0 or 1: '" + v + "'";
            return LUMORA_E_RANGE;
        }
        s.storageCommitment = v == "1";
    }
    if (text("CommitmentPort", &v)) {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // 0 is allowed here and means the report comes on the storing association.
        if (*end || n < 0 || n > 65535) {
            *error = Key("CommitmentPort") + ": a port 1 ... 65535, or 0: '" + v + "'";
            return LUMORA_E_RANGE;
        }
        s.commitmentPort = uint16_t(n);
    }
    *out = s;
    return LUMORA_OK;
}

}  // namespace dicomnet
