// Checks of attribute values against their value representation, for values from outside
// (the command line, a worklist, a hand-typed patient): length per component, allowed
// characters, valid dates and times, code strings and UIDs. A refusal names the attribute
// and the rule, with control characters shown escaped ("\x07").
#pragma once
#include <string>

#include "export/export_formats.h"

enum class DicomVr { AE, CS, DA, TM, LO, SH, PN, UI, ST };

// Checks one value (UTF-8 for the text VRs). False with *error "<attribute>: <rule>: '<value>'".
bool CheckDicomValue(DicomVr vr, const char* attribute, const std::string& value,
                     std::string* error);
// Every attribute of the options (the patient's sex is M, F, O or empty; a birth date is not
// in the future).
bool CheckDicomOptions(const DicomOptions& options, std::string* error);
// The text with control characters, backslash and bytes that are not UTF-8 shown escaped.
std::string EscapedForMessage(const std::string& text);
