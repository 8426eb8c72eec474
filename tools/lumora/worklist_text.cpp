/*
 * Turns the date option of the worklist commands into a query date, and formats worklist entries
 * as one text line or as a JSON object.
 */
#include "worklist_text.h"

#include <time.h>

#include <cstdio>

#include "export/dicom_values.h"

bool ParseWorklistDate(const std::string& text, std::string* date, std::string* error) {
    if (text == "all") {
        date->clear();
        return true;
    }
    if (text == "today") {
        const time_t now = time(nullptr);
        struct tm local {};
        // The local calendar date, not UTC, is written as eight digits, with year, month and day
        // zero-padded.
        localtime_r(&now, &local);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday);
        *date = buffer;
        return true;
    }
    // An empty text fails here even if CheckDicomValue passes it, and its message replaces
    // whatever the check wrote.
    if (!CheckDicomValue(DicomVr::DA, "--date", text, error) || text.empty()) {
        if (text.empty()) *error = "--date takes YYYYMMDD, today or all";
        return false;
    }
    *date = text;
    return true;
}

std::string WorklistEntryLine(size_t number, const dicomnet::WorklistEntry& e) {
    std::string line = std::to_string(number);
    for (const std::string* v : {&e.patientName, &e.patientId, &e.birthDate, &e.sex,
                                 &e.accessionNumber}) {
        line += " | " + EscapedForMessage(*v);
    }
    // Date and time form one column joined by a space; an empty time leaves a trailing space
    // inside that column.
    line += " | " + EscapedForMessage(e.scheduledDate + " " + e.scheduledTime);
    for (const std::string* v : {&e.modality, &e.requestedProcedureDescription, &e.studyInstanceUid})
        line += " | " + EscapedForMessage(*v);
    return line;
}

nlohmann::json WorklistEntryJson(const dicomnet::WorklistEntry& e) {
    // The JSON keeps more fields than the line shows, such as the procedure and step ids and the
    // station AE title, and the values are not escaped here.
    return {{"patientName", e.patientName},
            {"patientId", e.patientId},
            {"birthDate", e.birthDate},
            {"sex", e.sex},
            {"accessionNumber", e.accessionNumber},
            {"studyInstanceUid", e.studyInstanceUid},
            {"requestedProcedureDescription", e.requestedProcedureDescription},
            {"requestedProcedureId", e.requestedProcedureId},
            {"referringPhysician", e.referringPhysician},
            {"scheduledDate", e.scheduledDate},
            {"scheduledTime", e.scheduledTime},
            {"modality", e.modality},
            {"scheduledStepId", e.scheduledStepId},
            {"scheduledStepDescription", e.scheduledStepDescription},
            {"scheduledStationAeTitle", e.scheduledStationAeTitle},
            {"specificCharacterSet", e.specificCharacterSet}};
}
