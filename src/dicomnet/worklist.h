// Modality Worklist (C-FIND): the scheduled procedure steps the practice or hospital system
// publishes, and the patient and study attributes they give an image.
#pragma once
#include <string>
#include <vector>

#include "dicomnet/net_settings.h"
#include "export/export_formats.h"

namespace dicomnet {

struct WorklistEntry {
    std::string patientName, patientId, birthDate, sex;
    std::string accessionNumber, studyInstanceUid, requestedProcedureDescription,
        requestedProcedureId, referringPhysician;
    std::string scheduledDate, scheduledTime, modality, scheduledStepId,
        scheduledStepDescription, scheduledStationAeTitle;
    std::string specificCharacterSet;  // values above are UTF-8 already
};

struct WorklistQuery {
    std::string date;             // YYYYMMDD; empty = any date
    std::string modality;         // IO, DX, PX or empty
    std::string accessionNumber;  // empty = any
};

// Bounds of an answer: more entries end the query with an error.
constexpr size_t kMaxWorklistEntries = 2000;

// Asks the peer for the matching scheduled procedure steps. Every value of every answer is
// checked against its value representation (and converted to UTF-8 from the answer's
// Specific Character Set); an entry with a value that fails is left out and named in *error
// ("entry N refused: <attribute>: <rule>: '<value>'"), the others are returned. LUMORA_OK
// (*error empty unless entries were left out); LUMORA_E_RANGE for a bad query or peer
// (nothing sent); LUMORA_E_REMOTE when the network or the peer failed, or the answer has
// more than kMaxWorklistEntries entries. The entries are sorted by scheduled date and time,
// then accession number.
int QueryWorklist(const NetSettings& settings, const Peer& peer, const WorklistQuery& query,
                  std::vector<WorklistEntry>* out, std::string* error);

// Patient and study attributes of the entry into the export options (Request Attributes
// Sequence included).
void ApplyWorklistEntry(const WorklistEntry& entry, DicomOptions* options);

}  // namespace dicomnet
