/*
 * Checks attribute values bound for a DICOM file against the rules of their value representation
 * and builds a message naming the attribute, the broken rule and the value. Rule picks the check
 * for each representation: text kinds go through TextRule, which decodes UTF-8 with Utf8Length and
 * counts code points; dates and times are parsed digit by digit; person names and UIDs are split
 * into components first. CheckDicomValue wraps Rule for one value and accepts an empty one.
 * CheckDicomOptions runs it over a fixed list of option fields and stops at the first refusal,
 * then adds the sex and birth-date checks. EscapedForMessage keeps refused values readable and
 * cuts them after kShownValue characters.
 */
#include "export/dicom_values.h"

#include <time.h>

#include <cstdio>
#include <vector>

namespace {

// Counted in shown characters, where an escape counts as one; past it the message ends with the
// value's total byte count.
constexpr size_t kShownValue = 80;  // characters of a refused value shown in the message

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not valid UTF-8.
size_t Utf8Length(const std::string& text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    unsigned int code;
    if (c < 0x80) return 1;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would pass
    // U+10FFFF, so they fall through to 0. For "é" (C3 A9): n = 2, code = 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is invalid rather than read past the end.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        code = (code << 6) | (d & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points past
    // U+10FFFF; two-byte overlongs were already excluded by the C2 lower bound.
    if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return n;
}

// Characters (code points) of valid UTF-8 text; false when it is not valid UTF-8.
bool CountCharacters(const std::string& text, size_t* count) {
    size_t n = 0;
    // n counts code points, not bytes: "aé" is 3 bytes and gives 2.
    for (size_t i = 0; i < text.size(); ++n) {
        const size_t len = Utf8Length(text, i);
        if (len == 0) return false;
        i += len;
    }
    *count = n;
    return true;
}

// Keeps empty parts: "a..b" gives "a", "", "b", a trailing separator gives a trailing empty part,
// and "" gives one empty part. The UI check relies on this to refuse doubled or trailing dots.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// A range running past the end is refused; a count of 0 is true.
bool Digits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Only meaningful after Digits has accepted the same range.
int Number(const std::string& text, size_t from, size_t count) {
    int n = 0;
    for (size_t i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
    return n;
}

bool ValidDate(const std::string& v) {
    if (v.size() != 8 || !Digits(v, 0, 8)) return false;
    const int year = Number(v, 0, 4), month = Number(v, 4, 2), day = Number(v, 6, 2);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Year 0000 is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    // Gregorian rule: "20240229" passes, "19000229" does not (divisible by 100 but not by 400).
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool ValidTime(const std::string& v) {
    // HH[MM[SS[.F{1,6}]]]
    const size_t dot = v.find('.');
    // With no dot, substr takes the whole value.
    const std::string whole = v.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) return false;
    if (!Digits(whole, 0, whole.size())) return false;
    if (Number(whole, 0, 2) > 23) return false;
    if (whole.size() >= 4 && Number(whole, 2, 2) > 59) return false;
    if (whole.size() == 6 && Number(whole, 4, 2) > 60) return false;  // leap second
    if (dot == std::string::npos) return true;
    const size_t fraction = v.size() - dot - 1;
    // A fraction is allowed only after seconds: "123000.5" passes, "1230.5" does not. Seconds up
    // to 60 pass.
    return whole.size() == 6 && fraction >= 1 && fraction <= 6 && Digits(v, dot + 1, fraction);
}

// The rule a text value breaks ("" when it keeps them): valid UTF-8, no control characters,
// no backslash, at most `limit` characters.
std::string TextRule(const std::string& v, size_t limit, bool allowFormatting) {
    // Validity is checked first, so the byte loop below sees only valid UTF-8. Bytes of multibyte
    // characters are 0x80 or above and never count as control characters. The limit is in code
    // points, not bytes.
    size_t count = 0;
    if (!CountCharacters(v, &count)) return "not valid UTF-8";
    for (char c : v) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool formatting = c == '\n' || c == '\r' || c == '\t' || c == '\f';
        // allowFormatting lets LF, CR, TAB and FF through; only ST passes true.
        if ((u < 0x20 || u == 0x7F) && !(allowFormatting && formatting))
            return "control characters are not allowed";
        if (c == '\\') return "a backslash is not allowed";
    }
    if (count > limit) return "longer than " + std::to_string(limit) + " characters";
    return "";
}

std::string Rule(DicomVr vr, const std::string& v) {
    switch (vr) {
        case DicomVr::AE: {
            // After the ASCII check below, 16 characters are also 16 bytes.
            std::string r = TextRule(v, 16, false);
            if (r.empty())
                for (char c : v)
                    if (static_cast<unsigned char>(c) >= 0x80)
                        return "an AE title takes ASCII characters only";
            return r;
        }
        case DicomVr::CS:
            // Counted in bytes. Lowercase is refused, so "m" fails here before the sex check in
            // CheckDicomOptions.
            if (v.size() > 16) return "a code string has at most 16 characters";
            for (char c : v)
                if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_'))
                    return "a code string takes only A-Z, 0-9, space and underscore";
            return "";
        case DicomVr::DA:
            return ValidDate(v) ? "" : "a date is YYYYMMDD, a day of the calendar";
        case DicomVr::TM:
            return ValidTime(v) ? "" : "a time is HHMMSS (HH, HHMM, HHMMSS.FFFFFF), within the day";
        case DicomVr::LO: return TextRule(v, 64, false);
        case DicomVr::SH: return TextRule(v, 16, false);
        case DicomVr::ST: return TextRule(v, 1024, true);
        case DicomVr::PN: {
            // 3 groups × 5 components × 64 characters, plus 3 × 4 '^' and 2 '=' separators: 974 in
            // all.
            std::string r = TextRule(v, 3 * 5 * 64 + 3 * 4 + 2, false);
            if (!r.empty()) return r;
            const std::vector<std::string> groups = Split(v, '=');
            if (groups.size() > 3) return "a person name has at most 3 component groups ('=')";
            for (const std::string& group : groups) {
                const std::vector<std::string> components = Split(group, '^');
                if (components.size() > 5) return "a person name has at most 5 components ('^')";
                for (const std::string& component : components) {
                    size_t n = 0;
                    CountCharacters(component, &n);
                    if (n > 64) return "a name component is longer than 64 characters";
                }
            }
            return "";
        }
        case DicomVr::UI: {
            // "1.2.840" passes; "1.02" is refused for its leading zero, and "1..2" or "1.2." for
            // an empty component. A lone "0" passes.
            if (v.size() > 64) return "a UID has at most 64 characters";
            for (const std::string& part : Split(v, '.')) {
                if (part.empty() || !Digits(part, 0, part.size()))
                    return "a UID is digits in components separated by dots";
                if (part.size() > 1 && part[0] == '0')
                    return "a UID component has no leading zero";
            }
            return "";
        }
    }
    // Reached only for a value outside the enumerators.
    return "unknown value representation";
}

// Local date as YYYYMMDD, for comparison with a birth date.
std::string Today() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

}  // namespace

// Backslash is doubled so that the "\xNN" escapes stay unambiguous. Control characters and each
// byte that does not start valid UTF-8 are escaped one byte at a time, so a broken sequence of
// three bytes shows as three escapes.
std::string EscapedForMessage(const std::string& text) {
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++shown) {
        if (shown == kShownValue) {
            out += "... (" + std::to_string(text.size()) + " bytes)";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = Utf8Length(text, i);
        if (c == '\\') {
            out += "\\\\";
        } else if (len == 0 || c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            i += 1;
            continue;
        } else {
            out.append(text, i, len);
        }
        i += len ? len : 1;
    }
    return out;
}

bool CheckDicomValue(DicomVr vr, const char* attribute, const std::string& value,
                     std::string* error) {
    // Empty values are always accepted; the attributes are written empty.
    if (value.empty()) return true;
    const std::string rule = Rule(vr, value);
    // Otherwise *error takes the form "<attribute>: <rule>: '<escaped value>'".
    if (rule.empty()) return true;
    *error = std::string(attribute) + ": " + rule + ": '" + EscapedForMessage(value) + "'";
    return false;
}

bool CheckDicomOptions(const DicomOptions& o, std::string* error) {
    // The fields refer to the option strings rather than copying them; the table lives only during
    // this call.
    struct Field {
        DicomVr vr;
        const char* attribute;
        const std::string& value;
    } const fields[] = {
        {DicomVr::PN, "Patient's Name", o.patientName},
        {DicomVr::LO, "Patient ID", o.patientId},
        {DicomVr::DA, "Patient's Birth Date", o.patientBirthDate},
        {DicomVr::CS, "Patient's Sex", o.patientSex},
        {DicomVr::LO, "Study Description", o.studyDescription},
        {DicomVr::SH, "Study ID", o.studyId},
        {DicomVr::SH, "Accession Number", o.accessionNumber},
        {DicomVr::PN, "Referring Physician's Name", o.referringPhysician},
        {DicomVr::LO, "Institution Name", o.institution},
        {DicomVr::UI, "Study Instance UID", o.studyUid},
        {DicomVr::UI, "Series Instance UID", o.seriesUid},
        {DicomVr::SH, "Requested Procedure ID", o.requestedProcedureId},
        {DicomVr::LO, "Requested Procedure Description", o.requestedProcedureDescription},
        {DicomVr::SH, "Scheduled Procedure Step ID", o.scheduledStepId},
        {DicomVr::LO, "Scheduled Procedure Step Description", o.scheduledStepDescription},
    };
    // Fields are checked in the listed order, and only the first refusal is reported.
    for (const Field& f : fields)
        if (!CheckDicomValue(f.vr, f.attribute, f.value, error)) return false;
    if (!o.patientSex.empty() && o.patientSex != "M" && o.patientSex != "F" && o.patientSex != "O") {
        *error = "Patient's Sex: M, F or O: '" + EscapedForMessage(o.patientSex) + "'";
        return false;
    }
    // The birth date has already passed the DA check, so both strings are eight digits, and their
    // comparison as strings matches their order as dates.
    if (!o.patientBirthDate.empty() && o.patientBirthDate > Today()) {
        *error = "Patient's Birth Date: a birth date in the future: '" + o.patientBirthDate + "'";
        return false;
    }
    return true;
}
