// What is checked before anything goes on the wire or into a file: attribute values against
// their value representation, peer addresses and AE titles, the [DICOM] settings; and the
// outbox on disk.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <filesystem>

#include "common/temp_dir.h"
#include "dicomnet/net_settings.h"
#include "dicomnet/outbox.h"
#include "dicomnet/peer.h"
#include "export/dicom_values.h"
#include "lumora/lumora.h"

namespace {

// Local date in YYYYMMDD form, moved by addDays whole days of 86400 seconds each; Today(2) is the
// day after tomorrow.
std::string Today(int addDays = 0) {
    time_t t = time(nullptr) + addDays * 86400;
    struct tm local {};
    localtime_r(&t, &local);
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

// PN limits apply per component: 64 A, a caret and 64 B passes, while 70 A fails. 32 plus 32 ASCII
// letters plus one two-byte character makes 65 characters and fails, so length counts characters,
// not bytes.
TEST(DicomValues, EachRepresentationKeepsItsRules) {
    struct Case {
        DicomVr vr;
        std::string value;
        const char* rule;  // part of the refusal, "" when accepted
    } cases[] = {
        {DicomVr::PN, std::string(64, 'A') + "^" + std::string(64, 'B'), ""},
        {DicomVr::PN, std::string(70, 'A'), "component is longer than 64"},
        {DicomVr::PN, "M\xC3\xBCller^J\xC3\xBCrgen", ""},  // UTF-8 counts characters
        {DicomVr::PN, std::string(32, 'a') + std::string(32, 'x') + "\xC3\xBC", "longer than 64"},
        {DicomVr::PN, "A^B^C^D^E^F", "at most 5 components"},
        {DicomVr::PN, "A=B=C=D", "at most 3 component groups"},
        {DicomVr::PN, "Doe\\John", "backslash"},
        {DicomVr::PN, "M\xFCller", "not valid UTF-8"},
        {DicomVr::LO, std::string(64, '1'), ""},
        {DicomVr::LO, std::string(65, '1'), "longer than 64"},
        {DicomVr::LO, "bell\x07", "control characters"},
        {DicomVr::SH, "ACC-0001", ""},
        {DicomVr::SH, "MUCH-TOO-LONG-STUDY-ID", "longer than 16"},
        {DicomVr::DA, "19800229", ""},
        {DicomVr::DA, "19810229", "a day of the calendar"},
        {DicomVr::DA, "1980-02-29", "YYYYMMDD"},
        {DicomVr::DA, "20001301", "YYYYMMDD"},
        {DicomVr::TM, "093000", ""},
        {DicomVr::TM, "0930", ""},
        {DicomVr::TM, "093000.25", ""},
        {DicomVr::TM, "250000", "within the day"},
        {DicomVr::TM, "09:30", "HHMMSS"},
        {DicomVr::CS, "IO", ""},
        {DicomVr::CS, "io", "A-Z, 0-9"},
        {DicomVr::CS, "FOR PRESENTATION_1", "at most 16"},
        {DicomVr::UI, "1.2.826.0.1.3680043.10.543.1001", ""},
        {DicomVr::UI, "1.2.abc", "digits"},
        {DicomVr::UI, "1.02.3", "leading zero"},
        {DicomVr::UI, "1..2", "digits"},
        {DicomVr::UI, "1." + std::string(64, '1'), "at most 64"},
        {DicomVr::AE, "LUMORA", ""},
        {DicomVr::AE, "L\xC3\x9CMORA", "ASCII"},
    };
    // More worked cases: FOR PRESENTATION_1 has 18 characters, over the CS limit of 16; "1."
    // followed by 64 ones has 66; 19810229 fails because 1981 had no leap day, while 1980 did;
    // 1..2 has an empty component.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        const bool ok = CheckDicomValue(c.vr, "Attr", c.value, &error);
        // A value is accepted exactly when its rule is empty; every refusal must start with the
        // attribute name and contain the rule.
        EXPECT_EQ(*c.rule == '\0', ok) << error;
        if (*c.rule) {
            // rfind at position 0 tests for a prefix: it returns 0 only when error starts with
            // "Attr: ".
            EXPECT_EQ(0u, error.rfind("Attr: ", 0)) << error;
            EXPECT_NE(std::string::npos, error.find(c.rule)) << error;
        }
    }
}

// Checks whole DicomOptions: each refusal names the attribute by its DICOM name. A birth date of
// today passes, while one two days ahead is in the future.
TEST(DicomValues, OptionsNameTheAttributeAndShowControlCharactersEscaped) {
    struct Case {
        DicomOptions options;
        const char* message;  // expected part of the refusal, "" when accepted
    } cases[] = {
        {[] { DicomOptions o; o.patientName = std::string(70, 'N'); return o; }(),
         "Patient's Name: a name component is longer than 64 characters"},
        {[] { DicomOptions o; o.patientId = "P\x07" "1"; return o; }(),
         "Patient ID: control characters are not allowed: 'P\\x071'"},
        {[] { DicomOptions o; o.patientBirthDate = Today(); return o; }(), ""},
        {[] { DicomOptions o; o.patientBirthDate = Today(2); return o; }(),
         "Patient's Birth Date: a birth date in the future"},
        {[] { DicomOptions o; o.patientSex = "X"; return o; }(), "Patient's Sex: M, F or O"},
        {[] { DicomOptions o; o.patientSex = "m"; return o; }(), "Patient's Sex: a code string"},
        {[] { DicomOptions o; o.accessionNumber = std::string(17, '9'); return o; }(),
         "Accession Number: longer than 16"},
        {[] { DicomOptions o; o.referringPhysician = "Dr\nWho"; return o; }(),
         "Referring Physician's Name: control characters are not allowed: 'Dr\\x0AWho'"},
        {[] { DicomOptions o; o.studyUid = "1.2.abc"; return o; }(), "Study Instance UID: "},
        {[] { DicomOptions o; o.scheduledStepDescription = std::string(65, 's'); return o; }(),
         "Scheduled Procedure Step Description: longer than 64"},
    };
    // The literal "P\x07" "1" is split because a hex escape would otherwise take in the 1; errors
    // show control bytes as \xNN, for example newline as \x0A.
    for (const Case& c : cases) {
        std::string error;
        const bool ok = CheckDicomOptions(c.options, &error);
        SCOPED_TRACE(error);
        EXPECT_EQ(*c.message == '\0', ok);
        if (*c.message) {
            EXPECT_NE(std::string::npos, error.find(c.message));
        }
        // No error, accepted or refused, may carry a raw byte below 0x20.
        for (char ch : error) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << "raw control";
    }
}

// An accepted text must come back unchanged from PeerText, IPv6 brackets included, while the host
// field holds the address without them.
TEST(Peer, AddressesAndAeTitlesAreCheckedBeforeAnyConnection) {
    struct Case {
        const char* text;
        const char* aet;
        const char* host;
        uint16_t port;
        const char* error;  // part of the refusal, null when accepted
    } cases[] = {
        {"PACS@pacs.clinic:104", "PACS", "pacs.clinic", 104, nullptr},
        {"ORTHANC@127.0.0.1:4242", "ORTHANC", "127.0.0.1", 4242, nullptr},
        {"PACS@[::1]:11112", "PACS", "::1", 11112, nullptr},
        {"MY PACS@host:1", "MY PACS", "host", 1, nullptr},
        {"SIXTEEN_CHARS_AE@h:65535", "SIXTEEN_CHARS_AE", "h", 65535, nullptr},
        {"SEVENTEEN_CHARS_A@h:104", nullptr, nullptr, 0, "longer than 16"},
        {"@h:104", nullptr, nullptr, 0, "empty"},
        {"    @h:104", nullptr, nullptr, 0, "all spaces"},
        {"A\\B@h:104", nullptr, nullptr, 0, "not allowed"},
        {"A\x07@h:104", nullptr, nullptr, 0, "'A\\x07'"},
        {"PACS@h:0", nullptr, nullptr, 0, "1 ... 65535"},
        {"PACS@h:65536", nullptr, nullptr, 0, "1 ... 65535"},
        {"PACS@h:-1", nullptr, nullptr, 0, "1 ... 65535"},
        {"PACS@h:10x", nullptr, nullptr, 0, "1 ... 65535"},
        {"PACS@h", nullptr, nullptr, 0, "no port"},
        {"PACS@:104", nullptr, nullptr, 0, "no host"},
        {"PACS@h/x:104", nullptr, nullptr, 0, "host with a character"},
        {"PACS@[::1:104", nullptr, nullptr, 0, "IPv6"},
        {"pacs.clinic:104", nullptr, nullptr, 0, "AET@HOST:PORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dicomnet::Peer peer;
        std::string error;
        const bool ok = dicomnet::ParsePeer(c.text, &peer, &error);
        // AE titles may hold inner spaces but must not be all spaces; 16 characters pass and 17
        // fail; ports 0, 65536, -1 and 10x all give the same range message.
        EXPECT_EQ(c.error == nullptr, ok) << error;
        if (c.error) {
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
            continue;
        }
        EXPECT_EQ(c.aet, peer.aeTitle);
        EXPECT_EQ(c.host, peer.host);
        EXPECT_EQ(c.port, peer.port);
        EXPECT_EQ(c.text, dicomnet::PeerText(peer));
    }
}

// With no file the defaults apply, and the outbox sits beside the image folder:
// /data/lumora/images/ gives /data/lumora/outbox.
TEST(NetSettings, DefaultsAndTheConfigurationSection) {
    TempDir dir;
    dicomnet::NetSettings s;
    std::string error;
    ASSERT_EQ(LUMORA_OK, dicomnet::ReadNetSettings(dir.file("missing.ini"), "/data/lumora/images/", &s, &error));
    EXPECT_EQ("LUMORA", s.ourAeTitle);
    EXPECT_FALSE(s.pacs);
    EXPECT_EQ("/data/lumora/outbox", s.outboxDir);
    EXPECT_EQ(10, s.connectTimeoutS);
    EXPECT_FALSE(s.storageCommitment);

    dir.write("a.ini", "[DICOM]\nAETitle=XRAY1\nPACS=PACS@pacs:104\nWorklist=RIS@ris:105\n"
                       "Outbox=/var/out\nConnectTimeout=3\nDimseTimeout=60\nStorageCommitment=1\n"
                       "CommitmentPort=11113\n");
    // Each key of the section is read and overrides its default; s already holds the defaults from
    // the first read.
    ASSERT_EQ(LUMORA_OK, dicomnet::ReadNetSettings(dir.file("a.ini"), "images", &s, &error)) << error;
    EXPECT_EQ("XRAY1", s.ourAeTitle);
    ASSERT_TRUE(s.pacs && s.worklist);
    EXPECT_EQ("PACS@pacs:104", dicomnet::PeerText(*s.pacs));
    EXPECT_EQ("RIS@ris:105", dicomnet::PeerText(*s.worklist));
    EXPECT_EQ("/var/out", s.outboxDir);
    EXPECT_EQ(3, s.connectTimeoutS);
    EXPECT_EQ(60, s.dimseTimeoutS);
    EXPECT_TRUE(s.storageCommitment);
    EXPECT_EQ(11113, s.commitmentPort);

    // Each bad value alone makes ReadNetSettings fail with a range error whose text starts with
    // [DICOM] and the key.
    for (const char* bad : {"PACS=PACS@pacs:99999", "AETitle=MUCH_TOO_LONG_AE_TITLE", "ConnectTimeout=0",
                            "DimseTimeout=ten", "StorageCommitment=yes"}) {
        SCOPED_TRACE(bad);
        dir.write("b.ini", std::string("[DICOM]\n") + bad + "\n");
        EXPECT_EQ(LUMORA_E_RANGE, dicomnet::ReadNetSettings(dir.file("b.ini"), "images", &s, &error));
        // The key is the text before '=', for example ConnectTimeout from ConnectTimeout=0.
        const std::string key = std::string(bad).substr(0, std::string(bad).find('='));
        EXPECT_EQ(0u, error.rfind("[DICOM] " + key, 0)) << error;
    }
}

// Two files with the same name from different folders are both kept, the second as LM000001-2.dcm;
// keeping the same source again updates its copy's reason instead of adding an item.
TEST(Outbox, KeepsCopiesWithTheirReasonAndNeverReplacesAnotherImage) {
    TempDir dir;
    const std::string a = dir.write("scan1/LM000001.dcm", "first image");
    const std::string b = dir.write("scan2/LM000001.dcm", "another image, same name");
    dicomnet::Outbox outbox(dir.file("outbox"));
    EXPECT_TRUE(outbox.Items().empty());
    ASSERT_EQ(LUMORA_OK, outbox.Keep(a, {false, true, "connection refused"}));
    // A newline in the reason comes back as a space when Items reads it.
    ASSERT_EQ(LUMORA_OK, outbox.Keep(b, {false, false, "the PACS refuses this SOP class\nsecond line"}));
    ASSERT_EQ(LUMORA_OK, outbox.Keep(a, {false, true, "timeout"}));  // the same image again
    // Items lists LM000001-2.dcm before LM000001.dcm, and the index checks below depend on that
    // order.
    std::vector<dicomnet::OutboxItem> items = outbox.Items();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(dir.file("outbox/LM000001-2.dcm"), items[0].file);
    EXPECT_EQ("another image, same name", TempDir::read(items[0].file));
    EXPECT_FALSE(items[0].retryable);
    EXPECT_EQ("the PACS refuses this SOP class second line", items[0].reason);
    EXPECT_EQ(dir.file("outbox/LM000001.dcm"), items[1].file);
    EXPECT_EQ("first image", TempDir::read(items[1].file));
    EXPECT_TRUE(items[1].retryable);
    EXPECT_EQ("timeout", items[1].reason);
    EXPECT_TRUE(std::filesystem::exists(a));  // the original stays where it was

    // A retry of an item rewrites its reason in place.
    ASSERT_EQ(LUMORA_OK, outbox.Keep(items[1].file, {false, true, "still down"}));
    EXPECT_EQ("still down", outbox.Items()[1].reason);
    EXPECT_EQ(2u, outbox.Items().size());

    // Remove refuses a path outside the outbox and leaves that file in place.
    EXPECT_EQ(LUMORA_E_FILE, outbox.Remove(a));  // not an outbox file
    EXPECT_TRUE(std::filesystem::exists(a));
    // Removing an item also deletes its .reason file.
    ASSERT_EQ(LUMORA_OK, outbox.Remove(items[1].file));
    EXPECT_FALSE(std::filesystem::exists(items[1].file + ".reason"));
    EXPECT_EQ(1u, outbox.Items().size());
    // Keeping a file that does not exist fails with E_FILE.
    EXPECT_EQ(LUMORA_E_FILE, outbox.Keep(dir.file("nothing.dcm"), {}));
}

}  // namespace
