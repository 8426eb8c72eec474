// The DICOM network settings: our AE title, the default PACS and worklist server, the outbox
// folder and the time limits, from the [DICOM] section of the configuration file:
//
//     [DICOM]
//     AETitle=LUMORA                 our AE title
//     PACS=PACS@pacs.clinic:104      default store destination
//     Worklist=RIS@ris.clinic:104    default worklist server
//     Outbox=/var/lib/lumora/outbox  default: "outbox" beside the image folder
//     ConnectTimeout=10              seconds, 1 ... 600
//     AssociationTimeout=30
//     DimseTimeout=30
//     StorageCommitment=0            1: an image leaves the outbox only once committed
//     CommitmentPort=0               where we listen for the PACS's commitment report on an
//                                    association of its own (the PACS knows us as AETitle at
//                                    this host and port); 0: on the storing association
#pragma once
#include <optional>
#include <string>

#include "dicomnet/peer.h"

namespace dicomnet {

struct NetSettings {
    std::string ourAeTitle = "LUMORA";
    std::optional<Peer> pacs;      // default store destination
    std::optional<Peer> worklist;  // default worklist server
    std::string outboxDir;         // default: "outbox" beside the image folder
    int connectTimeoutS = 10, associationTimeoutS = 30, dimseTimeoutS = 30;
    bool storageCommitment = false;  // leave the outbox only once committed
    uint16_t commitmentPort = 0;     // our port for the commitment report; 0: same association
};

// The name of the configuration section.
extern const char* const kNetSection;

// Fills *out from the [DICOM] section of configFile (the file Get_IniFileName names; missing
// file or section: the defaults). imageDir is the image folder as the library resolves it
// (`lumora where` shows it); the default outbox is "outbox" beside it. LUMORA_OK, or
// LUMORA_E_RANGE with *error naming the key and what is wrong with its value.
int ReadNetSettings(const std::string& configFile, const std::string& imageDir, NetSettings* out,
                    std::string* error);

}  // namespace dicomnet
