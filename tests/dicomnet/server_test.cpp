// Echo, storage with the outbox and Storage Commitment, and the Modality Worklist against
// real servers: Orthanc as the PACS, wlmscpfs as the worklist server, a misbehaving worklist
// server of our own; then the lumora command as the clinic runs it, a scan included. The
// servers start once for the binary.
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <filesystem>
#include <memory>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "dicomnet/fake_worklist_scp.h"
#include "dicomnet/servers.h"
#include "dicomnet/store.h"
#include "dicomnet/verify.h"
#include "dicomnet/worklist.h"
#include "export/dicom_export.h"
#include "export/dicom_uid.h"
#include "export/plate_files.h"
#include "scanner/scanner_fixture.h"

namespace fs = std::filesystem;

namespace {

// The servers of the binary.
struct Servers : ::testing::Environment {
    // Picked before Orthanc is configured, because Orthanc's configuration names this port as
    // where it sends Storage Commitment reports; the commitment test uses the same value.
    uint16_t commitPort = FreePort();
    std::unique_ptr<OrthancServer> pacs;
    std::unique_ptr<WorklistServer> worklist;

    // Both servers run once for the whole binary, and every test below reaches them through the
    // global servers pointer.
    void SetUp() override {
        pacs = std::make_unique<OrthancServer>("LUMORA", commitPort);
        ASSERT_TRUE(pacs->Start()) << pacs->LogText();
        worklist = std::make_unique<WorklistServer>();
        const std::string data = LUMORA_TEST_DATA;
        // Two dumps are scheduled on 20300105 and one on 20300106, which the date queries of the
        // Worklist tests rely on.
        ASSERT_TRUE(worklist->Start({data + "/io_20300105.dump", data + "/px_20300105.dump",
                                     data + "/io_20300106.dump"}));
    }
    // Resetting the pointers stops the child processes through the servers' destructors.
    void TearDown() override {
        pacs.reset();
        worklist.reset();
    }
};
// Google Test owns the environment once it is registered; the raw pointer is kept only to reach
// its servers.
Servers* servers = static_cast<Servers*>(::testing::AddGlobalTestEnvironment(new Servers));

// Uses EXPECT rather than ASSERT because the helper returns a value; on a bad address the failure
// is recorded and the test goes on with a default Peer.
dicomnet::Peer PeerOf(const std::string& address) {
    dicomnet::Peer p;
    std::string error;
    EXPECT_TRUE(dicomnet::ParsePeer(address, &p, &error)) << error;
    return p;
}

// Five-second connect, association and DIMSE timeouts keep the failing cases short.
dicomnet::NetSettings Quick() {
    dicomnet::NetSettings s;
    s.connectTimeoutS = 5;
    s.associationTimeoutS = 5;
    s.dimseTimeoutS = 5;
    return s;
}

// Gives an empty string when the file cannot be loaded or lacks the tag; a multi-valued attribute
// comes back whole, its values joined by backslashes.
std::string Tag(const std::string& file, const DcmTagKey& tag) {
    DcmFileFormat f;
    OFString s;
    if (f.loadFile(file.c_str()).good()) f.getDataset()->findAndGetOFStringArray(tag, s);
    return s.c_str();
}

// A DICOM file of a small synthetic plate with that patient.
std::string MakeDicom(const TempDir& dir, const std::string& name, const std::string& patientId) {
    TestPlate plate;
    PlateImage image;
    image.info = PlateInfo(plate);
    image.width = plate.width;
    image.height = plate.height;
    image.pixels = PlatePixels(plate);
    DicomOptions options;
    options.patientName = "Test^Patient";
    options.patientId = patientId;
    ExportFacts facts;
    facts.kind = PlateKind::Intra;
    std::string error;
    const std::string path = dir.file(name);
    // A failed write is recorded, but the path is still returned.
    EXPECT_EQ(LUMORA_OK, WriteDicom(image, facts, options, path, &error)) << error;
    return path;
}

// Four outcomes of Echo: answered; refused by Orthanc for a wrong called AE title, which it
// checks; no listener on a fresh free port; and our own 21-character AE title, refused as a range
// error.
TEST(Pacs, EchoAnswersAndRefusalsSayWhy) {
    std::string error;
    EXPECT_EQ(LUMORA_OK, dicomnet::Echo(Quick(), PeerOf(servers->pacs->Address()), &error)) << error;
    EXPECT_EQ(LUMORA_E_REMOTE, dicomnet::Echo(Quick(), PeerOf(servers->pacs->Address("NOTORTHANC")), &error));
    EXPECT_NE(std::string::npos, error.find("rejected")) << error;
    EXPECT_EQ(LUMORA_E_REMOTE, dicomnet::Echo(Quick(), PeerOf("NOBODY@127.0.0.1:" + std::to_string(FreePort())), &error));
    EXPECT_NE(std::string::npos, error.find("Connection refused")) << error;
    dicomnet::NetSettings bad = Quick();
    bad.ourAeTitle = "FAR_TOO_LONG_AE_TITLE";
    EXPECT_EQ(LUMORA_E_RANGE, dicomnet::Echo(bad, PeerOf(servers->pacs->Address()), &error));
    EXPECT_NE(std::string::npos, error.find("our AE title")) << error;
}

// Checks the copy held by the PACS through Orthanc's REST lookup by SOP Instance UID, not only the
// status that Store returned.
TEST(Pacs, StoredInstanceHasTheSameUidAndPatient) {
    TempDir dir;
    const std::string file = MakeDicom(dir, "a.dcm", "STORE-1");
    const dicomnet::StoreOutcome o = dicomnet::StoreFile(Quick(), PeerOf(servers->pacs->Address()), file);
    ASSERT_TRUE(o.stored) << o.reason;
    const nlohmann::json tags = servers->pacs->Instance(Tag(file, DCM_SOPInstanceUID));
    ASSERT_TRUE(tags.is_object()) << servers->pacs->LogText();
    EXPECT_EQ("STORE-1", tags.value("PatientID", ""));
    EXPECT_EQ("Test^Patient", tags.value("PatientName", ""));
    EXPECT_EQ(Tag(file, DCM_StudyInstanceUID), tags.value("StudyInstanceUID", ""));
}

TEST(Pacs, RefusedSopClassIsKeptAndNotRetried) {
    TempDir dir;
    const std::string file = MakeDicom(dir, "odd.dcm", "REFUSED-1");
    {
        DcmFileFormat f;
        ASSERT_TRUE(f.loadFile(file.c_str()).good());
        // The SOP class is changed in both the dataset and the meta header and the file is saved
        // again, so the file stays consistent and the class is the only thing the PACS refuses.
        f.getDataset()->putAndInsertString(DCM_SOPClassUID, "1.2.826.0.1.3680043.10.543.99.1");
        f.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, "1.2.826.0.1.3680043.10.543.99.1");
        ASSERT_TRUE(f.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
    }
    // SendOrKeep keeps the refused file in the outbox and marks it as not retryable.
    dicomnet::Outbox outbox(dir.file("outbox"));
    const dicomnet::StoreOutcome o =
        dicomnet::SendOrKeep(Quick(), PeerOf(servers->pacs->Address()), file, outbox);
    EXPECT_FALSE(o.stored);
    EXPECT_FALSE(o.retryable);
    EXPECT_NE(std::string::npos, o.reason.find("does not accept the SOP class")) << o.reason;
    ASSERT_EQ(1u, outbox.Items().size());
    EXPECT_FALSE(outbox.Items()[0].retryable);

    std::vector<std::pair<std::string, dicomnet::StoreOutcome>> outcomes;
    // Flushing skips the non-retryable item: it reports the item as not retried, leaves it in the
    // outbox, and the PACS still has no such instance.
    EXPECT_EQ(LUMORA_E_REMOTE,
              dicomnet::FlushOutbox(Quick(), PeerOf(servers->pacs->Address()), outbox, &outcomes));
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_NE(std::string::npos, outcomes[0].second.reason.find("not retried")) << outcomes[0].second.reason;
    EXPECT_EQ(1u, outbox.Items().size());
    EXPECT_TRUE(servers->pacs->Instance(Tag(file, DCM_SOPInstanceUID)).is_null());
}

TEST(Pacs, ImagesWaitInTheOutboxWhileThePacsIsDownAndGoOnceItIsBack) {
    TempDir dir;
    const std::string a = MakeDicom(dir, "a.dcm", "DOWN-1"), b = MakeDicom(dir, "b.dcm", "DOWN-2");
    dicomnet::Outbox outbox(dir.file("outbox"));
    const dicomnet::Peer pacs = PeerOf(servers->pacs->Address());
    // Stopping the shared PACS would affect every test that follows, so this test starts it again
    // below.
    servers->pacs->Stop();
    // Each file is refused at the TCP level while Orthanc is down and is kept as retryable with
    // that reason.
    for (const std::string& file : {a, b}) {
        const dicomnet::StoreOutcome o = dicomnet::SendOrKeep(Quick(), pacs, file, outbox);
        EXPECT_FALSE(o.stored);
        EXPECT_TRUE(o.retryable);
        EXPECT_NE(std::string::npos, o.reason.find("Connection refused")) << o.reason;
    }
    ASSERT_EQ(2u, outbox.Items().size());
    EXPECT_NE(std::string::npos, outbox.Items()[0].reason.find("Connection refused"));
    std::vector<std::pair<std::string, dicomnet::StoreOutcome>> outcomes;
    // A flush while the PACS is still down fails with a remote error and keeps both items.
    EXPECT_EQ(LUMORA_E_REMOTE, dicomnet::FlushOutbox(Quick(), pacs, outbox, &outcomes));
    EXPECT_EQ(2u, outbox.Items().size());  // still down: nothing lost

    // Start reuses the same ports and configuration file, so the Peer made above still reaches the
    // PACS.
    ASSERT_TRUE(servers->pacs->Start()) << servers->pacs->LogText();
    outcomes.clear();
    // Both items go through and each outcome is stored; the outbox ends empty, and Orthanc holds
    // each instance with its patient ID.
    EXPECT_EQ(LUMORA_OK, dicomnet::FlushOutbox(Quick(), pacs, outbox, &outcomes));
    ASSERT_EQ(2u, outcomes.size());
    for (const auto& [file, o] : outcomes) EXPECT_TRUE(o.stored) << file << ": " << o.reason;
    EXPECT_TRUE(outbox.Items().empty());
    EXPECT_EQ("DOWN-1", servers->pacs->Instance(Tag(a, DCM_SOPInstanceUID)).value("PatientID", ""));
    EXPECT_EQ("DOWN-2", servers->pacs->Instance(Tag(b, DCM_SOPInstanceUID)).value("PatientID", ""));
}

TEST(Pacs, StorageCommitmentLeavesTheOutboxOnlyOnceCommitted) {
    TempDir dir;
    dicomnet::NetSettings s = Quick();
    s.storageCommitment = true;
    // Orthanc sends its commitment report to commitPort, which Servers wrote into its
    // configuration, so the report arrives here and the file leaves the outbox.
    s.commitmentPort = servers->commitPort;
    const std::string file = MakeDicom(dir, "c.dcm", "COMMIT-1");
    dicomnet::Outbox outbox(dir.file("outbox"));
    const dicomnet::StoreOutcome o = dicomnet::SendOrKeep(s, PeerOf(servers->pacs->Address()), file, outbox);
    EXPECT_TRUE(o.stored) << o.reason << "\n" << servers->pacs->LogText();
    EXPECT_EQ("stored and committed", o.reason);
    EXPECT_TRUE(outbox.Items().empty());

    // A PACS that sends its report elsewhere: stored, but not committed here, so kept.
    s.commitmentPort = 0;
    // The two-second DIMSE timeout bounds the wait for a report that never arrives here.
    s.dimseTimeoutS = 2;
    const std::string other = MakeDicom(dir, "d.dcm", "COMMIT-2");
    const dicomnet::StoreOutcome kept = dicomnet::SendOrKeep(s, PeerOf(servers->pacs->Address()), other, outbox);
    EXPECT_FALSE(kept.stored);
    EXPECT_TRUE(kept.retryable);
    EXPECT_NE(std::string::npos, kept.reason.find("no commitment report")) << kept.reason;
    EXPECT_EQ(1u, outbox.Items().size());
}

// Returns accession numbers in the order QueryWorklist returned the entries, so each case also
// checks that order.
std::vector<std::string> Accessions(const std::vector<dicomnet::WorklistEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.accessionNumber);
    return out;
}

// Empty query fields match anything: modality IO with no date finds entries on both days, and a
// date with no entries gives an empty list and no error.
TEST(Worklist, ByDateAndModality) {
    const dicomnet::Peer server = PeerOf(servers->worklist->Address());
    struct Case {
        dicomnet::WorklistQuery query;
        std::vector<std::string> accessions;
    } cases[] = {
        {{"20300105", "", ""}, {"ACC1001", "ACC1002"}},
        {{"20300105", "IO", ""}, {"ACC1001"}},
        {{"20300106", "", ""}, {"ACC1003"}},
        {{"", "IO", ""}, {"ACC1001", "ACC1003"}},
        {{"", "", "ACC1002"}, {"ACC1002"}},
        {{"20300107", "", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.date + " " + c.query.modality + " " + c.query.accessionNumber);
        std::vector<dicomnet::WorklistEntry> entries;
        std::string error;
        ASSERT_EQ(LUMORA_OK, dicomnet::QueryWorklist(Quick(), server, c.query, &entries, &error)) << error;
        EXPECT_EQ("", error);
        EXPECT_EQ(c.accessions, Accessions(entries));
    }
    std::vector<dicomnet::WorklistEntry> entries;
    std::string error;
    // Reads every field of one entry to check that the whole mapping from the worklist file is
    // right; the name is compared as UTF-8 bytes.
    ASSERT_EQ(LUMORA_OK, dicomnet::QueryWorklist(Quick(), server, {"", "", "ACC1001"}, &entries, &error));
    ASSERT_EQ(1u, entries.size());
    const dicomnet::WorklistEntry& e = entries[0];
    EXPECT_EQ("M\xC3\xBCller^J\xC3\xBCrgen", e.patientName);
    EXPECT_EQ("P1001", e.patientId);
    EXPECT_EQ("19800229", e.birthDate);
    EXPECT_EQ("M", e.sex);
    EXPECT_EQ("1.2.826.0.1.3680043.10.543.1001", e.studyInstanceUid);
    EXPECT_EQ("Bitewings left and right", e.requestedProcedureDescription);
    EXPECT_EQ("RP1001", e.requestedProcedureId);
    EXPECT_EQ("Weber^Anna", e.referringPhysician);
    EXPECT_EQ("093000", e.scheduledTime);
    EXPECT_EQ("IO", e.modality);
    EXPECT_EQ("SPS1001", e.scheduledStepId);
    EXPECT_EQ("LUMORA", e.scheduledStationAeTitle);

    // A date written with dashes and modality CT are both refused as range errors.
    EXPECT_EQ(LUMORA_E_RANGE, dicomnet::QueryWorklist(Quick(), server, {"2030-01-05", "", ""}, &entries, &error));
    EXPECT_EQ(LUMORA_E_RANGE, dicomnet::QueryWorklist(Quick(), server, {"", "CT", ""}, &entries, &error));
}

// Builds one worklist answer with UTF-8 text (ISO_IR 192), a patient ID of "ID" plus the
// accession, a fixed study UID, and one scheduled step on 20300105.
std::shared_ptr<DcmDataset> Answer(const std::string& accession, const std::string& name,
                                   const std::string& birthDate = "19700101") {
    auto d = std::make_shared<DcmDataset>();
    d->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    d->putAndInsertString(DCM_AccessionNumber, accession.c_str());
    // Built from data and size, so embedded bytes such as the bell character, and names of 200000
    // bytes, reach the dataset as given.
    d->putAndInsertOFStringArray(DCM_PatientName, OFString(name.data(), name.size()));
    d->putAndInsertString(DCM_PatientID, ("ID" + accession).c_str());
    d->putAndInsertString(DCM_PatientBirthDate, birthDate.c_str());
    d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.543.7");
    DcmItem* step = nullptr;
    // Item position -2 appends a new item to the Scheduled Procedure Step Sequence and returns it
    // in step.
    d->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2);
    step->putAndInsertString(DCM_Modality, "IO");
    step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20300105");
    return d;
}

TEST(Worklist, HostileAnswersAreBoundedAndChecked) {
    {
        // The inner scope ends this fake server before the next one starts.
        FakeWorklistScp flood({Answer("FLOOD", "Many^Entries")}, 5000);
        ASSERT_TRUE(flood.Start());
        std::vector<dicomnet::WorklistEntry> entries;
        std::string error;
        // With 5000 answers against a cap of 2000, the query fails as a remote error and returns
        // no entries at all, rather than the first 2000.
        EXPECT_EQ(LUMORA_E_REMOTE, dicomnet::QueryWorklist(Quick(), PeerOf("FAKE@127.0.0.1:" + std::to_string(flood.port())),
                                                           {}, &entries, &error));
        EXPECT_NE(std::string::npos, error.find("more than 2000 entries")) << error;
        EXPECT_TRUE(entries.empty());
    }
    // Six answers with a count of six, so each is sent once, in order; entries 1 to 5 each break
    // one value rule, and only the sixth is valid.
    FakeWorklistScp odd({Answer("BIG", std::string(200000, 'A')),
                         Answer("LONG", std::string(70, 'B') + "^C"),
                         Answer("BELL", "Ring\x07^Bell"),
                         Answer("FUTURE", "Not^Born", "29991231"),
                         Answer("BADDATE", "Bad^Date", "19800230"),
                         Answer("GOOD", "Good^Entry")},
                        6);
    ASSERT_TRUE(odd.Start());
    std::vector<dicomnet::WorklistEntry> entries;
    std::string error;
    // Refused entries do not fail the query: it succeeds, returns the one good entry, and lists
    // each refusal with its entry number in error.
    ASSERT_EQ(LUMORA_OK, dicomnet::QueryWorklist(Quick(), PeerOf("FAKE@127.0.0.1:" + std::to_string(odd.port())),
                                                 {}, &entries, &error));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("GOOD", entries[0].accessionNumber);
    for (const char* part : {"entry 1 refused: Patient's Name: a value of 200000 bytes",
                             "entry 2 refused: Patient's Name: a name component is longer than 64",
                             "entry 3 refused: Patient's Name: control characters are not allowed: 'Ring\\x07^Bell'",
                             "entry 4 refused: Patient's Birth Date: a birth date in the future",
                             "entry 5 refused: Patient's Birth Date: a date is YYYYMMDD"})
        EXPECT_NE(std::string::npos, error.find(part)) << part << "\n" << error;
    // The message stays under 2000 bytes even though entry 1 carried a 200000-byte name, since the
    // reason gives the value's size rather than the value itself.
    EXPECT_LT(error.size(), 2000u);
}

// The lumora command against the servers, with a scanner of its own (the emulator).
class Clinic : public ScannerTest {
public:
    // Points the command's configuration at the shared PACS and worklist server, with five-second
    // timeouts.
    void SetUp() override {
        ScannerTest::SetUp();
        Config({{"Scanner", "MinBild", "1"},
                {"DICOM", "PACS", servers->pacs->Address()},
                {"DICOM", "Worklist", servers->worklist->Address()},
                {"DICOM", "ConnectTimeout", "5"},
                {"DICOM", "DimseTimeout", "5"}});
    }
    // Runs the command with stdout and stderr sent to files in the test folder, which Out and Err
    // read back, and returns its exit code.
    int Run(const std::vector<std::string>& args) {
        return WaitForExit(StartProgram(LUMORA_CLI, args, dir.file("out.txt"), dir.file("err.txt")));
    }
    std::string Out() const { return TempDir::read(dir.file("out.txt")); }
    std::string Err() const { return TempDir::read(dir.file("err.txt")); }
};

// Exit codes as checked here: 0 on success, 1 when a peer or a file fails, and 2 for input refused
// before any connection, such as port 70000.
TEST_F(Clinic, EchoSendWorklistAndWhere) {
    EXPECT_EQ(0, Run({"echo", servers->pacs->Address()})) << Err();
    EXPECT_EQ(1, Run({"echo", servers->pacs->Address("WRONG")}));
    EXPECT_NE(std::string::npos, Err().find("rejected")) << Err();
    EXPECT_EQ(2, Run({"echo", "PACS@host:70000"}));
    EXPECT_NE(std::string::npos, Err().find("1 ... 65535")) << Err();

    // Two entries on that date, one line each; the line for ACC1001 shows its fields separated by
    // bars.
    ASSERT_EQ(0, Run({"worklist", "--from", servers->worklist->Address(), "--date", "20300105"})) << Err();
    const std::string list = Out();
    EXPECT_EQ(2, std::count(list.begin(), list.end(), '\n')) << list;
    EXPECT_NE(std::string::npos, list.find("1 | M\xC3\xBCller^J\xC3\xBCrgen | P1001 | 19800229 | M | ACC1001 | 20300105 093000 | IO | Bitewings left and right | 1.2.826.0.1.3680043.10.543.1001")) << list;
    // --date all drops the date filter; with modality PX only ACC1002 remains, and --json prints
    // an array.
    ASSERT_EQ(0, Run({"worklist", "--date", "all", "--modality", "PX", "--json"})) << Err();
    const nlohmann::json json = nlohmann::json::parse(Out(), nullptr, false);
    ASSERT_TRUE(json.is_array()) << Out();
    ASSERT_EQ(1u, json.size());
    EXPECT_EQ("Novak^Eva", json[0].value("patientName", ""));
    EXPECT_EQ("ACC1002", json[0].value("accessionNumber", ""));
    EXPECT_EQ(2, Run({"worklist", "--date", "2030-01-05"}));

    TempDir files;
    const std::string good = MakeDicom(files, "good.dcm", "CLI-1");
    const std::string missing = files.file("missing.dcm");
    // One good file and one that does not exist: the good one is stored, the missing one is
    // reported on stderr, and the exit code is 1.
    EXPECT_EQ(1, Run({"send", good, missing, "--to", servers->pacs->Address()}));
    EXPECT_NE(std::string::npos, Out().find("stored: " + good)) << Out();
    EXPECT_NE(std::string::npos, Err().find(missing + " not stored")) << Err();
    EXPECT_EQ("CLI-1", servers->pacs->Instance(Tag(good, DCM_SOPInstanceUID)).value("PatientID", ""));

    // where reports the outbox as the folder named outbox inside the test folder.
    ASSERT_EQ(0, Run({"where"})) << Err();
    EXPECT_NE(std::string::npos, Out().find("DICOM outbox           " + dir.file("outbox"))) << Out();
}

TEST_F(Clinic, ScanWithWorklistAndSendCarriesTheEntryIntoThePacs) {
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
    // --worklist with --accession ACC1001 fills the patient and study from that entry, and --send
    // stores the image on the configured PACS.
    ASSERT_EQ(0, Run({"scan", "--plates", "1", "--seconds", "120", "--interval", "1", "--worklist",
                      "--accession", "ACC1001", "--send"}))
        << Out() << Err();
    const std::string file = ImageDir() + "/LM000001.dcm";
    ASSERT_TRUE(fs::exists(file)) << Out();
    EXPECT_NE(std::string::npos, Out().find("1 image stored on " + servers->pacs->Address())) << Out();
    const nlohmann::json tags = servers->pacs->Instance(Tag(file, DCM_SOPInstanceUID));
    ASSERT_TRUE(tags.is_object()) << Out() << Err();
    EXPECT_EQ("M\xC3\xBCller^J\xC3\xBCrgen", tags.value("PatientName", ""));
    EXPECT_EQ("P1001", tags.value("PatientID", ""));
    EXPECT_EQ("ACC1001", tags.value("AccessionNumber", ""));
    EXPECT_EQ("1.2.826.0.1.3680043.10.543.1001", tags.value("StudyInstanceUID", ""));
    EXPECT_EQ("19800229", Tag(file, DCM_PatientBirthDate));
    EXPECT_EQ("Weber^Anna", Tag(file, DCM_ReferringPhysicianName));
    DcmFileFormat f;
    ASSERT_TRUE(f.loadFile(file.c_str()).good());
    // The Request Attributes Sequence carries the scheduled step ID taken from the worklist entry.
    DcmItem* request = nullptr;
    ASSERT_TRUE(f.getDataset()->findAndGetSequenceItem(DCM_RequestAttributesSequence, request, 0).good());
    OFString step;
    request->findAndGetOFString(DCM_ScheduledProcedureStepID, step);
    EXPECT_EQ("SPS1001", std::string(step.c_str()));

    // An accession the worklist does not have: refused before the scanner opens.
    EXPECT_EQ(1, Run({"scan", "--plates", "1", "--worklist", "--accession", "NOPE"}));
    EXPECT_NE(std::string::npos, Err().find("no entry with accession number NOPE")) << Err();
    EXPECT_EQ(std::string::npos, Out().find("scanner open")) << Out();
}

TEST_F(Clinic, ScanWhileThePacsIsDownKeepsTheImageAndTheNextScanSendsIt) {
    // Replaces the PACS address with a free port where nothing listens, so sending fails with
    // Connection refused.
    Config({{"Scanner", "MinBild", "1"},
            {"DICOM", "PACS", "ORTHANC@127.0.0.1:" + std::to_string(FreePort())},
            {"DICOM", "ConnectTimeout", "5"}});
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
    // The scan exits with 1 although the image was taken, because it could not be sent; the copy
    // and its .reason file stay in the outbox.
    EXPECT_EQ(1, Run({"scan", "--plates", "1", "--seconds", "120", "--interval", "1", "--send",
                      "--patient-id", "KEPT-1"}))
        << Out() << Err();
    EXPECT_NE(std::string::npos, Err().find("it waits in the outbox " + dir.file("outbox"))) << Err();
    EXPECT_NE(std::string::npos, Out().find("1 file waits in the outbox")) << Out();
    ASSERT_TRUE(fs::exists(dir.file("outbox/LM000001.dcm")));
    EXPECT_NE(std::string::npos, TempDir::read(dir.file("outbox/LM000001.dcm.reason")).find("Connection refused"));

    // send --outbox delivers the kept copy to the real PACS and removes it; the instance carries
    // the patient ID given to the scan.
    ASSERT_EQ(0, Run({"send", "--outbox", "--to", servers->pacs->Address()})) << Out() << Err();
    EXPECT_NE(std::string::npos, Out().find("1 sent, 0 left")) << Out();
    EXPECT_FALSE(fs::exists(dir.file("outbox/LM000001.dcm")));
    EXPECT_EQ("KEPT-1",
              servers->pacs->Instance(Tag(ImageDir() + "/LM000001.dcm", DCM_SOPInstanceUID)).value("PatientID", ""));

    // A name a DICOM file cannot hold is refused before the scanner opens.
    EXPECT_EQ(2, Run({"scan", "--plates", "1", "--patient-name", std::string(70, 'N')}));
    // Exit code 2, with the same message that CheckDicomOptions gives.
    EXPECT_NE(std::string::npos, Err().find("Patient's Name: a name component is longer than 64")) << Err();
}

}  // namespace
