// The console's worklist picker and its sending, against real servers: wlmscpfs as the
// worklist server and Orthanc as the PACS, the scanner in lumora-emud so that the test feeds
// each plate when it wants it.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include "dicomnet/servers.h"
#include "emud/daemon.h"
#include "scanner/scanner_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs one clinical round through lumora console against a worklist server and a PACS started in
// the test, with lumora-emud as the scanner; the console finds emud through LUMORA_EPP_DEVICE. The
// fixture starts the console, reads its port from stdout and talks to it through httplib clients
// that carry the console's own Origin. WaitForSendState polls the state until an image reaches a
// given send state. The test chooses a worklist entry, arms, feeds a plate and checks the PACS
// copy. It then stops the PACS so the next image waits in the outbox, restarts the PACS and sends
// that image again.
constexpr auto kDeadline = std::chrono::seconds(60);

// Returns an empty string when the file cannot be loaded or has no SOP Instance UID.
std::string SopInstanceUid(const std::string& file) {
    DcmFileFormat dicom;
    OFString uid;
    if (dicom.loadFile(file.c_str()).good()) dicom.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return uid.c_str();
}

// The error_code overloads keep a missing outbox from throwing: it counts as 0, and counting stops
// at the first error.
size_t OutboxFiles(const std::string& dir) {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->path().extension() == ".dcm";
    return n;
}

class ConsoleClinic : public ScannerTest {
public:
    void TearDown() override {
        // console_ is positive only after StartConsole has launched the console.
        if (console_ > 0) {
            kill(console_, SIGTERM);
            WaitForExit(console_);
        }
        ScannerTest::TearDown();
    }

    bool StartConsole() {
        // Port 0 leaves the choice of port to the system, and the console's printed address
        // reports it back.
        console_ = StartProgram(LUMORA_CLI, {"console", "--listen", "127.0.0.1:0", "--interval", "1"},
                                dir.file("console.out"), dir.file("console.err"));
        const std::string prefix = "lumora console listening on http://127.0.0.1:";
        for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < kDeadline;) {
            const std::string out = TempDir::read(dir.file("console.out"));
            const size_t at = out.find(prefix);
            // The address must be complete up to its trailing slash and newline before the port is
            // parsed.
            if (at != std::string::npos && out.find("/\n", at) != std::string::npos) {
                port_ = std::stoi(out.substr(at + prefix.size()));
                return true;
            }
            int status = 0;
            // A console that has ended stops the wait, and the start reports false.
            if (HasEnded(console_, &status)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_default_headers({{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
        c.set_read_timeout(60, 0);
        return c;
    }
    json Get(const std::string& path, int* status = nullptr) const {
        auto r = Client().Get(path.c_str());
        if (status) *status = r ? r->status : -1;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json Post(const std::string& path, const json& body, int* status) const {
        auto r = Client().Post(path.c_str(), body.dump(), "application/json");
        *status = r ? r->status : -1;
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    // Polls the state until the image `name` has the send state (or the deadline passed).
    json WaitForSendState(const std::string& name, const std::string& state) const {
        json s;
        for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < kDeadline;) {
            s = Get("/api/status");
            for (const json& image : s.value("images", json::array()))
                if (image["name"] == name && image["send"]["state"] == state) return image;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << name << " never became " << state << ": " << s.dump() << "\n"
                      << TempDir::read(dir.file("console.err"));
        // Returns a null json on timeout, after the failure has been recorded.
        return json();
    }
    std::string Console() const {
        // Combines both output files for failure messages.
        return TempDir::read(dir.file("console.out")) + TempDir::read(dir.file("console.err"));
    }

    pid_t console_ = -1;
    int port_ = 0;
};

TEST_F(ConsoleClinic, WorklistPatientGoesToThePacsAndAnImageTheOutboxKeptIsSentAgain) {
    WorklistServer worklist;
    ASSERT_TRUE(worklist.Start({std::string(LUMORA_TEST_DATA) + "/io_20300105.dump"}));
    OrthancServer pacs("LUMORA", FreePort());
    ASSERT_TRUE(pacs.Start()) << pacs.LogText();
    Config({{"Scanner", "MinBild", "1"},
            {"DICOM", "AETitle", "LUMORA"},
            {"DICOM", "PACS", pacs.Address()},
            {"DICOM", "Worklist", worklist.Address()}});
    EmudProcess emud(dir.path(), dir.file("emulator.ini"));
    ASSERT_GT(emud.pid(), 0) << emud.output();
    // Set before StartConsole, so the console's process inherits it.
    setenv("LUMORA_EPP_DEVICE", emud.address().c_str(), 1);
    ASSERT_TRUE(StartConsole()) << Console();

    json s = Get("/api/status");
    // The state shows that a worklist is configured and names the PACS address.
    EXPECT_EQ(true, s["worklist"]);
    EXPECT_EQ(pacs.Address(), s["pacs"]);

    // The worklist of the day, and its entry as the session's patient.
    int status = 0;
    json list = Get("/api/worklist?date=20300105", &status);
    ASSERT_EQ(200, status) << list.dump();
    ASSERT_EQ(1u, list["entries"].size()) << list.dump();
    EXPECT_EQ("Müller^Jürgen", list["entries"][0]["patientName"]);
    // The list has a single entry, so index 1 is out of range and gives 400, as does a date that
    // is not given in digits.
    Post("/api/worklist/choose", {{"index", 1}}, &status);
    EXPECT_EQ(400, status);
    Get("/api/worklist?date=yesterday", &status);
    EXPECT_EQ(400, status);
    Post("/api/worklist/choose", {{"index", 0}}, &status);
    ASSERT_EQ(200, status);
    s = Get("/api/status");
    EXPECT_EQ("worklist", s["patientSource"]);
    EXPECT_EQ("Müller^Jürgen", s["patient"]["patientName"]);

    // A plate: its image is stored in the PACS with the entry's patient and study.
    Post("/api/arm", json::object(), &status);
    ASSERT_EQ(200, status);
    // emud answers a feed with a reply that starts with ok.
    ASSERT_EQ(0u, emud.Command("feed phantom:bars slot=1").rfind("ok", 0));
    WaitForSendState("LM000001.XYZ", "stored");
    // The PACS copy is found by the SOP Instance UID of the local DICOM file. It must carry the
    // entry's patient, accession number and study instance UID.
    json instance = pacs.Instance(SopInstanceUid(ImageDir() + "/LM000001.dcm"));
    ASSERT_TRUE(instance.is_object()) << pacs.LogText();
    EXPECT_EQ("Müller^Jürgen", instance["PatientName"]);
    EXPECT_EQ("ACC1001", instance["AccessionNumber"]);
    EXPECT_EQ("1.2.826.0.1.3680043.10.543.1001", instance["StudyInstanceUID"]);

    // The PACS goes away: the next image waits in the outbox with the reason.
    pacs.Stop();
    ASSERT_EQ(0u, emud.Command("feed phantom:shapes slot=1").rfind("ok", 0));
    json kept = WaitForSendState("LM000002.XYZ", "outbox");
    // The kept image names a reason, and exactly one .dcm file waits in the outbox directory.
    EXPECT_FALSE(kept["send"]["reason"].get<std::string>().empty());
    EXPECT_EQ(1u, OutboxFiles(dir.file("outbox")));

    // Back again: sent again from the page, it leaves the outbox.
    ASSERT_TRUE(pacs.Start()) << pacs.LogText();
    // A send request for an outbox image is accepted with 202 and finishes later, so the test
    // waits for the stored state.
    auto again = Client().Post("/api/images/LM000002.XYZ/send", "", "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(202, again->status);
    WaitForSendState("LM000002.XYZ", "stored");
    EXPECT_TRUE(pacs.Instance(SopInstanceUid(ImageDir() + "/LM000002.dcm")).is_object());
    // Once the image is stored, its file leaves the outbox.
    EXPECT_EQ(0u, OutboxFiles(dir.file("outbox")));
    Post("/api/images/LM000001.XYZ/send", json::object(), &status);
    EXPECT_EQ(404, status);  // stored: nothing to send again

    Post("/api/stop", json::object(), &status);
    // Stopping ends the session with 200.
    EXPECT_EQ(200, status);
}

}  // namespace
