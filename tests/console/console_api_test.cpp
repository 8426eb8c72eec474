// The console's web interface as the page and other programs use it: lumora console in a
// child process on a free loopback port, over the emulated scanner.
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include "common/child_process.h"
#include "scanner/scanner_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs lumora console as a child process over the emulated scanner, one console per test, and
// drives its HTTP interface with httplib and JSON. StartConsole launches the console on loopback
// port 0 and reads the chosen port from its listening line on stdout. Client, Status, Post and
// WaitForImages therefore need StartConsole to have succeeded first; before that, port_ is 0.
// Every launched process stays in running_ until TearDown sends it SIGTERM and waits for it, and a
// test that reaps a process itself takes it out of that list. kDeadline bounds every polling loop.
constexpr auto kDeadline = std::chrono::seconds(60);

class Console : public ScannerTest {
public:
    void SetUp() override {
        ScannerTest::SetUp();
        Config({{"Scanner", "MinBild", "1"}});
        // The emulator holds one plate in slot 1, which the arming tests expect to arrive as
        // LM000001.XYZ.
        Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
    }
    void TearDown() override {
        // Every console still registered is ended and reaped before the base teardown, so none
        // holds the scanner when the next test starts. The refusal test shows that a live console
        // blocks another one.
        for (pid_t pid : running_) {
            kill(pid, SIGTERM);
            WaitForExit(pid);
        }
        ScannerTest::TearDown();
    }

    // Starts a console with these arguments; its output in NAME.out and NAME.err.
    pid_t Launch(const std::vector<std::string>& args, const std::string& name = "console") {
        // Every launch gets --interval 1, and the caller's arguments follow it.
        std::vector<std::string> all = {"console", "--interval", "1"};
        all.insert(all.end(), args.begin(), args.end());
        // The output files are named after the name argument, so two consoles in one test keep
        // separate logs, which Out and Err read back.
        pid_t pid = StartProgram(LUMORA_CLI, all, dir.file(name + ".out"), dir.file(name + ".err"));
        // Registering the process lets TearDown end it. Callers that wait for an exit themselves
        // remove it again.
        running_.push_back(pid);
        return pid;
    }
    // Starts a console on a free loopback port and waits until it listens; its port.
    int StartConsole(const std::vector<std::string>& extra = {}) {
        // Port 0 lets the system choose a free port; the console's own announcement is the only
        // place the test learns which one.
        std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Only this launch sets pid_, which StopConsole signals and which the refusal test looks
        // for in the second console's message.
        pid_ = Launch(args);
        const std::string prefix = "lumora console listening on http://127.0.0.1:";
        for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < kDeadline;) {
            const std::string out = Out();
            const size_t at = out.find(prefix);
            // The line must be complete up to the trailing slash and newline. Otherwise a port
            // still being written, say the 4 of 43817, would be read.
            if (at != std::string::npos && out.find("/\n", at) != std::string::npos)
                return port_ = std::stoi(out.substr(at + prefix.size()));
            int status = 0;
            // A console that has already exited fails the start at once and reports its stderr,
            // instead of waiting out the deadline.
            if (HasEnded(pid_, &status)) {
                ADD_FAILURE() << "the console ended (" << status << "): " << Err();
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the console did not start: " << Err();
        // Zero signals failure, and every caller asserts a positive port.
        return 0;
    }
    std::string Out(const std::string& name = "console") const { return TempDir::read(dir.file(name + ".out")); }
    std::string Err(const std::string& name = "console") const { return TempDir::read(dir.file(name + ".err")); }

    // A client of the console, with the page's own Origin.
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", port_);
        // The Origin equals the console's own address. The refusal test shows that a POST without
        // it gets 403.
        c.set_default_headers({{"Origin", Origin()}});
        // Waits up to 30 seconds for each response.
        c.set_read_timeout(30, 0);
        return c;
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    json Status() {
        auto r = Client().Get("/api/status");
        // A failed or non-200 request gives a null json, so later comparisons on its fields fail
        // instead of throwing on a missing response.
        if (!r || r->status != 200) return json();
        return json::parse(r->body);
    }
    json Post(const std::string& path, const json& body = json::object(), int* status = nullptr) {
        auto r = Client().Post(path.c_str(), body.dump(), "application/json");
        if (status) *status = r ? r->status : -1;
        // Parsing without exceptions turns a non-JSON body into a discarded value. Without any
        // response, the status is -1.
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    // Polls the state until it has `count` images (or the deadline passed).
    json WaitForImages(size_t count) {
        json s;
        for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < kDeadline;) {
            s = Status();
            // Accepts at least count images, because more may already have arrived by the time the
            // state is read.
            if (s.is_object() && s["images"].size() >= count) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The failure message includes the last state seen and the console's stderr.
        ADD_FAILURE() << "no image arrived: " << s.dump() << Err();
        return s;
    }
    // Ends the console as Ctrl-C does; its exit status.
    int StopConsole() {
        kill(pid_, SIGINT);
        // The process leaves running_ before the wait, so TearDown does not signal one that has
        // already been reaped.
        running_.erase(std::remove(running_.begin(), running_.end(), pid_), running_.end());
        // The result is what WaitForExit reports, and the arming test requires it to be 0.
        return WaitForExit(pid_);
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::vector<pid_t> running_;
};

bool IsJsonError(const httplib::Result& r) {
    // The header must equal application/json exactly; a charset parameter would make this return
    // false.
    if (!r || r->get_header_value("Content-Type") != "application/json") return false;
    json j = json::parse(r->body, nullptr, false);
    return j.is_object() && j.contains("error") && j["error"].is_string();
}

TEST_F(Console, ServesThePageWithItsFilesAndTheSecurityHeaders) {
    ASSERT_GT(StartConsole(), 0);
    httplib::Client c = Client();
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(200, page->status);
    // rfind at position 0 is a prefix test, so a charset after text/html still passes.
    EXPECT_EQ(0u, page->get_header_value("Content-Type").rfind("text/html", 0));
    EXPECT_NE(std::string::npos, page->body.find("<title>Lumora"));
    for (const char* path : {"/", "/console.js", "/console.css", "/favicon.svg", "/favicon.ico", "/api/status"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(200, r->status) << path;
        EXPECT_EQ("no-store", r->get_header_value("Cache-Control")) << path;
        EXPECT_EQ("nosniff", r->get_header_value("X-Content-Type-Options")) << path;
        // This is checked for the page, its assets and the status endpoint alike.
        EXPECT_NE(std::string::npos, r->get_header_value("Content-Security-Policy").find("default-src 'none'"));
    }
    // All of these must give 404 with a JSON error body: unknown routes, path traversal through
    // the page and image routes, and an image that does not exist because nothing was armed yet.
    for (const char* path : {"/nothing", "/api/nothing", "/index.html/../../etc/passwd", "/api/images/LM000001.XYZ/pixels",
                             "/api/images/..%2F..%2Fetc%2Fpasswd/pixels", "/api/images/../lumora.ini/preview.png"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(404, r->status) << path;
        EXPECT_TRUE(IsJsonError(r)) << path << ": " << r->body;
    }
    json s = Status();
    // A fresh console reports ready and has an images array.
    EXPECT_EQ("ready", s["state"]);
    EXPECT_TRUE(s["images"].is_array());
}

TEST_F(Console, ArmShowsThePlateAsItArrivesAndStopLeavesTheScannerUsable) {
    ASSERT_GT(StartConsole(), 0);
    int status = 0;
    json armed = Post("/api/arm", json::object(), &status);
    ASSERT_EQ(200, status) << armed.dump();
    EXPECT_EQ(true, armed["armed"]);

    json s = WaitForImages(1);
    ASSERT_EQ(1u, s["images"].size());
    const json image = s["images"][0];
    EXPECT_EQ("LM000001.XYZ", image["name"]);
    EXPECT_EQ(true, image["dicom"]);
    EXPECT_EQ("off", image["send"]["state"]);  // no PACS configured
    httplib::Client c = Client();
    auto preview = c.Get(image["preview"].get<std::string>().c_str());
    ASSERT_TRUE(preview);
    EXPECT_EQ(200, preview->status);
    EXPECT_EQ("image/png", preview->get_header_value("Content-Type"));
    // The body must start with the PNG signature bytes.
    EXPECT_EQ(0u, preview->body.rfind("\x89PNG", 0));

    // The pixels are the image file's.
    auto pixels = c.Get(image["pixels"].get<std::string>().c_str());
    ASSERT_TRUE(pixels);
    ASSERT_EQ(200, pixels->status);
    const int width = image["width"], height = image["height"];
    // The pixels use two bytes each: a 1000 by 800 image would give 1,600,000 bytes.
    ASSERT_EQ(size_t(width) * size_t(height) * 2, pixels->body.size());
    std::vector<unsigned short> file(size_t(width) * size_t(height));
    ASSERT_EQ(0, Read_DiskImage(file.data(), (ImageDir() + "/LM000001.XYZ").c_str()));
    // Every 97th pixel is compared, low byte first: bytes 0x34 then 0x12 make 0x1234.
    for (size_t i = 0; i < file.size(); i += 97)
        ASSERT_EQ(file[i], uint8_t(pixels->body[2 * i]) | uint8_t(pixels->body[2 * i + 1]) << 8) << i;

    json stopped = Post("/api/stop", json::object(), &status);
    EXPECT_EQ(200, status);
    EXPECT_EQ(false, stopped["armed"]);
    // Stopping disarms the scanner and returns the console to ready.
    EXPECT_EQ("ready", stopped["state"]);

    // Ctrl-C closes the scanner: another program can open it (the image files stay).
    EXPECT_EQ(0, StopConsole()) << Err();
    EXPECT_EQ(LUMORA_W_OLD_IMAGES, Open_Scanner(1)) << Log();
}

TEST_F(Console, ASecondConsoleOnTheSameScannerIsRefusedAndTheFirstKeepsServing) {
    ASSERT_GT(StartConsole(), 0);
    pid_t second = Launch({"--listen", "127.0.0.1:0"}, "second");
    // The second console exits with status 1 and names the first console's process in its error
    // output.
    EXPECT_EQ(1, WaitForExit(second));
    // pop_back removes the second launch, the last one added, and leaves the first registered for
    // TearDown.
    running_.pop_back();
    EXPECT_NE(std::string::npos, Err("second").find("is in use by process " + std::to_string(pid_))) << Err("second");
    // The first console still answers and can still arm.
    EXPECT_EQ("ready", Status()["state"]);
    int status = 0;
    Post("/api/arm", json::object(), &status);
    EXPECT_EQ(200, status);
}

TEST_F(Console, RefusesForeignOriginsHostsAndMalformedRequests) {
    ASSERT_GT(StartConsole(), 0);
    // Each case posts to /api/arm with a fresh client that has no default headers, so only the
    // listed headers are sent. A missing or foreign Origin gives 403, a foreign Host gives 421, a
    // form content type gives 415 and a broken JSON body gives 400.
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body, type;
        int status;
    } cases[] = {
        {"no Origin", {}, "{}", "application/json", 403},
        {"another site's Origin", {{"Origin", "http://evil.example"}}, "{}", "application/json", 403},
        {"a name rebound to loopback", {{"Origin", "http://evil.example:1"}, {"Host", "evil.example:1"}}, "{}", "application/json", 421},
        {"a form post", {{"Origin", Origin()}}, "a=b", "application/x-www-form-urlencoded", 415},
        {"no JSON", {{"Origin", Origin()}}, "{not json", "application/json", 400},
    };
    for (const Case& k : cases) {
        httplib::Client c("127.0.0.1", port_);
        auto r = c.Post("/api/arm", k.headers, k.body, k.type.c_str());
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(k.status, r->status) << k.what;
        EXPECT_TRUE(IsJsonError(r)) << k.what;
    }
    // A page of another site cannot read the state through a rebound name either.
    httplib::Client c("127.0.0.1", port_);
    // The Host check also covers reads, so a GET of the state under another name gives 421.
    auto r = c.Get("/api/status", {{"Host", "evil.example:" + std::to_string(port_)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(421, r->status);
    EXPECT_EQ(false, Status()["armed"]);  // nothing of the above armed it
}

TEST_F(Console, TokenFileGuardsTheInterfaceAndTheImages) {
    const std::string token = "a-token-of-some-length-0123";
    const std::string file = dir.write("token", token + "\n");
    // A token file that others can read makes the console exit with status 2 and ask for chmod
    // 600.
    chmod(file.c_str(), 0644);
    EXPECT_EQ(2, WaitForExit(Launch({"--listen", "127.0.0.1:0", "--token-file", file}, "loose")));
    EXPECT_NE(std::string::npos, Err("loose").find("chmod 600")) << Err("loose");
    // A network address without a token is refused before the scanner is opened.
    EXPECT_EQ(2, WaitForExit(Launch({"--listen", "0.0.0.0:0"}, "open")));
    // Both refused launches have already been waited for, so nothing is left for TearDown.
    running_.clear();
    chmod(file.c_str(), 0600);

    ASSERT_GT(StartConsole({"--token-file", file}), 0);
    httplib::Client c = Client();
    auto page = c.Get("/");  // the page holds no patient data
    ASSERT_TRUE(page);
    EXPECT_EQ(200, page->status);
    // Without credentials, the state, the service panel and the image pixels all give 401 with a
    // JSON error.
    for (const char* path : {"/api/status", "/api/service", "/api/images/LM000001.XYZ/pixels"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(401, r->status) << path;
        EXPECT_TRUE(IsJsonError(r)) << path;
    }
    int status = 0;
    Post("/api/arm", json::object(), &status);
    EXPECT_EQ(401, status);
    // A token with one extra character is refused.
    Post("/api/login", {{"token", token + "x"}}, &status);
    EXPECT_EQ(401, status);

    // The token is also accepted in a Bearer header.
    auto bearer = c.Get("/api/status", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(200, bearer->status);
    auto login = c.Post("/api/login", json{{"token", token}}.dump(), "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(200, login->status);
    // The login cookie must be HttpOnly and SameSite=Strict. Only its name=value part, before the
    // first semicolon, is sent back.
    std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(std::string::npos, cookie.find("HttpOnly"));
    EXPECT_NE(std::string::npos, cookie.find("SameSite=Strict"));
    cookie = cookie.substr(0, cookie.find(';'));
    auto signedIn = c.Get("/api/status", {{"Cookie", cookie}});
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(200, signedIn->status);
    // A cookie value the console did not issue is refused.
    auto forged = c.Get("/api/status", {{"Cookie", "lumora_console=0000"}});
    ASSERT_TRUE(forged);
    EXPECT_EQ(401, forged->status);
}

TEST_F(Console, HandTypedPatientIsCheckedAndGoesIntoEveryImage) {
    ASSERT_GT(StartConsole(), 0);
    // Each form breaks one rule: an empty name, month 13, an unknown sex code, an accession number
    // of 17 characters, a control character in the name, a numeric patient ID, an unknown field,
    // or an array instead of an object.
    const json refused[] = {
        {{"patientName", ""}},
        {{"patientName", "Doe^Jane"}, {"birthDate", "19801301"}},
        {{"patientName", "Doe^Jane"}, {"sex", "X"}},
        {{"patientName", "Doe^Jane"}, {"accessionNumber", "12345678901234567"}},
        {{"patientName", "Doe^Jane\u0007"}},
        {{"patientName", "Doe^Jane"}, {"patientId", 17}},
        {{"patientName", "Doe^Jane"}, {"favouriteColour", "blue"}},
        json::array({"Doe^Jane"}),
    };
    for (const json& form : refused) {
        int status = 0;
        json r = Post("/api/patient", form, &status);
        EXPECT_EQ(400, status) << form.dump();
        EXPECT_TRUE(r.contains("error")) << form.dump();
    }
    int status = 0;
    const json jane = {{"patientName", "Doe^Jane"}, {"patientId", "P-17"}, {"birthDate", "19800214"},
                       {"sex", "F"}, {"accessionNumber", "ACC-9"}};
    json s = Post("/api/patient", jane, &status);
    ASSERT_EQ(200, status) << s.dump();
    EXPECT_EQ("Doe^Jane", s["patient"]["patientName"]);
    // The session's patient is marked as typed.
    EXPECT_EQ("typed", s["patientSource"]);

    Post("/api/arm", json::object(), &status);
    ASSERT_EQ(200, status);
    Post("/api/patient", {{"patientName", "Roe^Richard"}}, &status);
    EXPECT_EQ(409, status);  // not in the middle of a session
    s = WaitForImages(1);
    // The image entry carries the typed patient.
    EXPECT_EQ("Doe^Jane", s["images"][0]["patientName"]);

    DcmFileFormat dicom;
    // The DICOM file written next to the image must hold every typed field.
    ASSERT_TRUE(dicom.loadFile((ImageDir() + "/LM000001.dcm").c_str()).good());
    OFString name, id, accession, birth;
    dicom.getDataset()->findAndGetOFString(DCM_PatientName, name);
    dicom.getDataset()->findAndGetOFString(DCM_PatientID, id);
    dicom.getDataset()->findAndGetOFString(DCM_AccessionNumber, accession);
    dicom.getDataset()->findAndGetOFString(DCM_PatientBirthDate, birth);
    EXPECT_EQ("Doe^Jane", std::string(name.c_str()));
    EXPECT_EQ("P-17", std::string(id.c_str()));
    EXPECT_EQ("ACC-9", std::string(accession.c_str()));
    EXPECT_EQ("19800214", std::string(birth.c_str()));
}

TEST_F(Console, ServicePanelReadsTheScannerWhileItIsNotArmed) {
    ASSERT_GT(StartConsole(), 0);
    auto r = Client().Get("/api/service");
    ASSERT_TRUE(r);
    ASSERT_EQ(200, r->status) << r->body;
    json service = json::parse(r->body);
    // The serial number comes from the emulated scanner.
    EXPECT_EQ("LS2026-000117", service["serial"]);
    std::map<std::string, double> values;
    // Readings are keyed by name. A reading without a value becomes -1 and fails the tolerance
    // checks below.
    for (const json& v : service["readings"]) values[v["name"]] = v.value("value", -1.0);
    EXPECT_NEAR(5.0, values["+5 V supply"], 0.1);
    EXPECT_NEAR(24.0, values["+24 V supply"], 0.3);
    EXPECT_NEAR(25.0, values["laser temperature"], 0.5);
    int status = 0;
    Post("/api/arm", json::object(), &status);
    ASSERT_EQ(200, status);
    r = Client().Get("/api/service");
    ASSERT_TRUE(r);
    // Once the scanner is armed, the service panel answers 409.
    EXPECT_EQ(409, r->status);
}

TEST_F(Console, AScannerNoPageWatchesIsDisarmed) {
    // A closed browser: nobody asks for the state after the arm.
    Emulator("");
    ASSERT_GT(StartConsole({"--idle-disarm", "1"}), 0);
    int status = 0;
    Post("/api/arm", json::object(), &status);
    ASSERT_EQ(200, status);
    bool disarmed = false;
    // Polls the console's stdout every 20 ms until it reports the disarm or the deadline passes.
    for (auto start = std::chrono::steady_clock::now(); !disarmed && std::chrono::steady_clock::now() - start < kDeadline;) {
        disarmed = Out().find("no page watched the scanner: disarmed") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(disarmed) << Out();
    json s = Status();
    EXPECT_EQ(false, s["armed"]);
    // The state shows the disarm, with its reason in error.text.
    EXPECT_NE(std::string::npos, s["error"]["text"].get<std::string>().find("no page watched"));
    Post("/api/arm", json::object(), &status);
    EXPECT_EQ(200, status);  // and it arms again
}

}  // namespace
