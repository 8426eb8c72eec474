/*
 * Turns the page's patient form into DICOM attributes and back through one table that pairs each
 * JSON key with a DicomOptions member pointer. Parsing looks each key up in that table, and
 * PatientToJson walks the same table, so both directions share one set of seven names.
 */
#include "patient_form.h"

#include "export/dicom_values.h"

namespace {

constexpr size_t kMaxFieldBytes = 256;  // far above any of these attributes' limits

struct Field {
    const char* name;
    std::string DicomOptions::*member;
};
constexpr Field kFields[] = {{"patientName", &DicomOptions::patientName},
                             {"patientId", &DicomOptions::patientId},
                             {"birthDate", &DicomOptions::patientBirthDate},
                             {"sex", &DicomOptions::patientSex},
                             {"accessionNumber", &DicomOptions::accessionNumber},
                             {"referringPhysician", &DicomOptions::referringPhysician},
                             {"studyDescription", &DicomOptions::studyDescription}};

}  // namespace

bool PatientFromForm(const nlohmann::json& form, DicomOptions* out, std::string* error) {
    if (!form.is_object()) {
        *error = "the patient must be a JSON object";
        return false;
    }
    DicomOptions patient;
    for (const auto& [key, value] : form.items()) {
        const Field* field = nullptr;
        for (const Field& f : kFields)
            if (key == f.name) field = &f;
        if (!field) {
            *error = "unknown field: " + EscapedForMessage(key.substr(0, kMaxFieldBytes));
            return false;
        }
        if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxFieldBytes) {
            *error = key + ": must be a text of at most " + std::to_string(kMaxFieldBytes) + " bytes";
            return false;
        }
        patient.*(field->member) = value.get<std::string>();
    }
    if (patient.patientName.empty()) {
        *error = "patientName: the patient's name is needed (Family^Given)";
        return false;
    }
    // The form is built in a local and copied to *out only after every check passes, so a refused
    // form leaves *out as it was.
    if (!CheckDicomOptions(patient, error)) return false;
    *out = patient;
    return true;
}

nlohmann::json PatientToJson(const DicomOptions& patient) {
    nlohmann::json j = nlohmann::json::object();
    // Every field is written, empty ones as "", so the page always receives all seven keys.
    for (const Field& f : kFields) j[f.name] = patient.*(f.member);
    return j;
}
