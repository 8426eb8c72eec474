// The patient typed by hand on the page: the form's JSON fields into the DICOM attributes,
// each checked against its value representation as the command line's values are.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "export/export_formats.h"

// Fills *out from the form (an object of strings; unknown fields and other types refused).
// False with *error naming the field and what is wrong.
bool PatientFromForm(const nlohmann::json& form, DicomOptions* out, std::string* error);

// The patient and study attributes as the page shows them.
nlohmann::json PatientToJson(const DicomOptions& patient);
