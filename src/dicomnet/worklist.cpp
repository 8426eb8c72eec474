/*
 * Queries a Modality Worklist peer with C-FIND and turns each answer into a checked WorklistEntry.
 * The kFields table drives both directions. QueryWorklist inserts every listed attribute as an
 * empty return key, either in the data set or in its single Scheduled Procedure Step item, and
 * WorklistScu::Convert reads the same attributes back. WorklistScu hooks each pending response: it
 * counts answers, stops once the entry limit is passed, and collects entries or refusal reasons.
 * QueryWorklist reads those members after sendFINDRequest returns, sorts the entries and hands
 * them out. ApplyWorklistEntry copies an entry into export options, and Convert reuses it to run
 * the export checks on each entry.
 */
#include "dicomnet/worklist.h"

#include <algorithm>
#include <tuple>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "dicomnet/association.h"
#include "export/dicom_values.h"
#include "lumora/lumora.h"

namespace dicomnet {

namespace {

// One attribute of an answer: where it is (the entry itself or its scheduled procedure step
// item), its value representation, and its field.
struct Field {
    DcmTagKey tag;
    // True for attributes queried in, and read from, the first item of the Scheduled Procedure
    // Step Sequence.
    bool inStep;
    DicomVr vr;
    const char* name;
    // Points at the WorklistEntry string this attribute fills; Convert uses it as entry->*member.
    std::string WorklistEntry::*member;
};

// Each row is both a return key in the query and a value checked against its VR in the answer. Row
// order decides which failing value is reported first.
const Field kFields[] = {
    {DCM_PatientName, false, DicomVr::PN, "Patient's Name", &WorklistEntry::patientName},
    {DCM_PatientID, false, DicomVr::LO, "Patient ID", &WorklistEntry::patientId},
    {DCM_PatientBirthDate, false, DicomVr::DA, "Patient's Birth Date", &WorklistEntry::birthDate},
    {DCM_PatientSex, false, DicomVr::CS, "Patient's Sex", &WorklistEntry::sex},
    {DCM_AccessionNumber, false, DicomVr::SH, "Accession Number", &WorklistEntry::accessionNumber},
    {DCM_StudyInstanceUID, false, DicomVr::UI, "Study Instance UID", &WorklistEntry::studyInstanceUid},
    {DCM_RequestedProcedureDescription, false, DicomVr::LO, "Requested Procedure Description",
     &WorklistEntry::requestedProcedureDescription},
    {DCM_RequestedProcedureID, false, DicomVr::SH, "Requested Procedure ID",
     &WorklistEntry::requestedProcedureId},
    {DCM_ReferringPhysicianName, false, DicomVr::PN, "Referring Physician's Name",
     &WorklistEntry::referringPhysician},
    {DCM_ScheduledProcedureStepStartDate, true, DicomVr::DA, "Scheduled Procedure Step Start Date",
     &WorklistEntry::scheduledDate},
    {DCM_ScheduledProcedureStepStartTime, true, DicomVr::TM, "Scheduled Procedure Step Start Time",
     &WorklistEntry::scheduledTime},
    {DCM_Modality, true, DicomVr::CS, "Modality", &WorklistEntry::modality},
    {DCM_ScheduledProcedureStepID, true, DicomVr::SH, "Scheduled Procedure Step ID",
     &WorklistEntry::scheduledStepId},
    {DCM_ScheduledProcedureStepDescription, true, DicomVr::LO,
     "Scheduled Procedure Step Description", &WorklistEntry::scheduledStepDescription},
    {DCM_ScheduledStationAETitle, true, DicomVr::AE, "Scheduled Station AE Title",
     &WorklistEntry::scheduledStationAeTitle},
};

// Values longer than this are refused before any conversion (no VR of an entry takes more).
constexpr unsigned long kMaxValueBytes = 4096;

// An SCU that turns each C-FIND answer into an entry as it arrives, within the bounds.
class WorklistScu : public DcmSCU {
public:
    // Filled during sendFINDRequest in arrival order; QueryWorklist sorts them afterwards.
    std::vector<WorklistEntry> entries;
    std::string refused;   // entries dropped for values that fail their checks
    std::string failure;   // the query ended: too many entries
    // Counts every pending answer that carries a data set, refused ones included. Refused entries
    // therefore count against kMaxWorklistEntries, and 'entry N' numbers answers in arrival order.
    size_t answers = 0;

    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override {
        // The base handler runs first so that its bookkeeping and return code are kept. Only
        // pending answers with a data set are converted; the final response passes straight
        // through.
        OFCondition c = DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
        if (!response || !response->m_dataset || !DICOM_PENDING_STATUS(response->m_status))
            return c;
        // With the limit of 2000, answer 2001 stops the wait and returns an error condition, so
        // sendFINDRequest fails. QueryWorklist checks failure before that condition, so the limit
        // message is the one reported.
        if (++answers > kMaxWorklistEntries) {
            failure = "the worklist server sent more than " + std::to_string(kMaxWorklistEntries) +
                      " entries: narrow the query (date, modality)";
            waitForNextResponse = OFFalse;
            return NET_EC_InvalidDatasetPointer;
        }
        WorklistEntry entry;
        std::string why;
        if (Convert(*response->m_dataset, &entry, &why)) {
            entries.push_back(entry);
        } else if (refused.size() < 4096) {
            refused += (refused.empty() ? "" : "; ") + std::string("entry ") +
                       std::to_string(answers) + " refused: " + why;
        }
        return c;
    }

private:
    // Checks in a fixed order: value sizes before any conversion, then the character-set
    // conversion, then each trimmed value against its VR, and last the export checks on the
    // options the entry would produce. Any failure returns false with *why set, and the caller
    // drops the entry, which may already be partly filled.
    static bool Convert(DcmDataset& answer, WorklistEntry* entry, std::string* why) {
        OFString charset;
        // Reads the whole multi-valued Specific Character Set as one backslash-joined string, so a
        // set with code extensions stays intact for the conversion.
        answer.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
        entry->specificCharacterSet = charset.c_str();
        // Refuse oversized values first: nothing large is converted or copied.
        for (const Field& f : kFields) {
            DcmItem* where = &answer;
            // Without a step item, step attributes are skipped in this size pass; in the value
            // pass below they read as empty.
            if (f.inStep && answer.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, where, 0).bad())
                continue;
            DcmElement* element = nullptr;
            if (where->findAndGetElement(f.tag, element).good() && element &&
                element->getLength() > kMaxValueBytes) {
                *why = std::string(f.name) + ": a value of " + std::to_string(element->getLength()) +
                       " bytes";
                return false;
            }
        }
        // An empty set, or UTF-8 already, needs no conversion. Otherwise the whole answer is
        // converted in place before any value is read.
        if (!charset.empty() && charset != "ISO_IR 192" && answer.convertToUTF8().bad()) {
            *why = "values in character set '" + EscapedForMessage(charset.c_str()) +
                   "' cannot be converted to UTF-8";
            return false;
        }
        DcmItem* step = nullptr;
        // Only the first step item is used; any further items in the sequence are ignored.
        answer.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0);
        for (const Field& f : kFields) {
            DcmItem* where = f.inStep ? step : &answer;
            OFString value;
            if (where) where->findAndGetOFStringArray(f.tag, value);
            // Trailing spaces are removed from every value. Leading spaces are removed except for
            // PN values, so ' 12345 ' read as LO becomes '12345'.
            std::string text = value.c_str();
            while (!text.empty() && text.back() == ' ') text.pop_back();
            while (!text.empty() && text.front() == ' ' && f.vr != DicomVr::PN) text.erase(0, 1);
            // The first value that fails its VR rule ends the conversion, and CheckDicomValue
            // writes the reason.
            if (!CheckDicomValue(f.vr, f.name, text, why)) return false;
            entry->*f.member = text;
        }
        // Applies the entry to default options and runs the export's own option checks. An entry
        // whose values the export would refuse is dropped here rather than at export time.
        DicomOptions asOptions;
        ApplyWorklistEntry(*entry, &asOptions);
        return CheckDicomOptions(asOptions, why);
    }
};

}  // namespace

// Validates the query before any network use. It then builds the keys, runs one C-FIND and returns
// the sorted entries; *error carries the refusal list even on success.
int QueryWorklist(const NetSettings& settings, const Peer& peer, const WorklistQuery& query,
                  std::vector<WorklistEntry>* out, std::string* error) {
    out->clear();
    error->clear();
    if (!CheckDicomValue(DicomVr::DA, "date", query.date, error) ||
        !CheckDicomValue(DicomVr::SH, "accession number", query.accessionNumber, error))
        return LUMORA_E_RANGE;
    if (!query.modality.empty() && query.modality != "IO" && query.modality != "DX" &&
        query.modality != "PX") {
        *error = "modality: IO, DX or PX: '" + EscapedForMessage(query.modality) + "'";
        return LUMORA_E_RANGE;
    }
    WorklistScu scu;
    if (!PrepareScu(scu, settings, peer, error)) return LUMORA_E_RANGE;
    AddUncompressedContext(scu, UID_FINDModalityWorklistInformationModel);

    DcmDataset keys;
    // Asks for answers in UTF-8. Convert still converts any other character set the peer answers
    // with.
    keys.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    DcmItem* step = nullptr;
    // -2 appends a new item. In this fresh data set that makes it the single step item that every
    // step key goes into.
    keys.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2);
    // Every kFields attribute becomes an empty return key so that the peer returns it. The three
    // filters below then overwrite their key with a value.
    for (const Field& f : kFields) (f.inStep ? step : static_cast<DcmItem*>(&keys))->insertEmptyElement(f.tag);
    if (!query.date.empty()) step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, query.date.c_str());
    if (!query.modality.empty()) step->putAndInsertString(DCM_Modality, query.modality.c_str());
    if (!query.accessionNumber.empty())
        keys.putAndInsertString(DCM_AccessionNumber, query.accessionNumber.c_str());

    ConnectFailure why;
    if (!Connect(scu, peer, error, &why)) return LUMORA_E_REMOTE;
    const T_ASC_PresentationContextID pc =
        scu.findAnyPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
    if (pc == 0) {
        *error = PeerText(peer) + " does not offer the Modality Worklist";
        scu.releaseAssociation();
        return LUMORA_E_REMOTE;
    }
    OFCondition c = scu.sendFINDRequest(pc, &keys, nullptr);
    // failure is checked before c because passing the limit also makes c bad. The association is
    // aborted rather than released.
    if (!scu.failure.empty()) {
        scu.abortAssociation();
        *error = scu.failure;
        return LUMORA_E_REMOTE;
    }
    if (c.bad()) {
        *error = StepFailed("C-FIND (worklist)", peer, c);
        scu.abortAssociation();
        return LUMORA_E_REMOTE;
    }
    scu.releaseAssociation();
    // A stable order (the servers answer in any order): entries are numbered by it.
    std::stable_sort(scu.entries.begin(), scu.entries.end(),
                     [](const WorklistEntry& a, const WorklistEntry& b) {
                         // Compared as strings, which puts YYYYMMDD dates and HHMMSS times in
                         // chronological order. Entries with an empty date sort first, and equal
                         // keys keep their arrival order.
                         return std::tie(a.scheduledDate, a.scheduledTime, a.accessionNumber) <
                                std::tie(b.scheduledDate, b.scheduledTime, b.accessionNumber);
                     });
    *out = std::move(scu.entries);
    *error = scu.refused;
    return LUMORA_OK;
}

// Overwrites the patient and request fields even with empty values. It keeps the options' study
// UID when the entry has none, and WriteDicom makes a new one when that UID is empty. The
// requested procedure description also becomes the study description.
void ApplyWorklistEntry(const WorklistEntry& e, DicomOptions* o) {
    o->patientName = e.patientName;
    o->patientId = e.patientId;
    o->patientBirthDate = e.birthDate;
    o->patientSex = e.sex;
    o->accessionNumber = e.accessionNumber;
    if (!e.studyInstanceUid.empty()) o->studyUid = e.studyInstanceUid;
    o->referringPhysician = e.referringPhysician;
    o->studyDescription = e.requestedProcedureDescription;
    o->requestedProcedureId = e.requestedProcedureId;
    o->requestedProcedureDescription = e.requestedProcedureDescription;
    o->scheduledStepId = e.scheduledStepId;
    o->scheduledStepDescription = e.scheduledStepDescription;
}

}  // namespace dicomnet
