// The worklist as the commands show it: one line per scheduled procedure step, or JSON.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "dicomnet/worklist.h"

// "YYYYMMDD", "today" (the local date) or "all" (any date: empty). False with *error.
bool ParseWorklistDate(const std::string& text, std::string* date, std::string* error);
// "N | name | id | birth | sex | accession | date time | modality | procedure | study uid"
// with control characters escaped, so that every entry is one line.
std::string WorklistEntryLine(size_t number, const dicomnet::WorklistEntry& entry);
nlohmann::json WorklistEntryJson(const dicomnet::WorklistEntry& entry);
