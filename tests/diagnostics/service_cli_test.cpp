// lumora service as a technician runs it: a child process against the emulator.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <thread>

#include "common/child_process.h"
#include "scanner/scanner_fixture.h"

namespace {

// Runs the command-line program's service subcommand as a child process against the same emulator
// and settings as the scanner tests, with its output captured in out.txt.
class ServiceCli : public ScannerTest {
public:
    // "service" goes in front, so the arguments are a subcommand and its options; the process id
    // is returned at once, which the Ctrl-C test needs in order to signal it while it runs.
    pid_t Start(std::vector<std::string> args) {
        args.insert(args.begin(), "service");
        return StartProgram(LUMORA_CLI, args, dir.file("out.txt"));
    }
    // The exit codes checked here: 0 on success, 1 when a command fails, 2 on a usage error and
    // 130 after SIGINT.
    int Run(const std::vector<std::string>& args) { return WaitForExit(Start(args)); }
    // The file is read again on each call, so polling sees output as the child writes it.
    std::string Output() const { return TempDir::read(dir.file("out.txt")); }
};

// Each channel is matched as a whole line with its spacing and unit, so a change in the column
// width fails the test.
TEST_F(ServiceCli, DiagShowsEveryChannelWithItsUnit) {
    ASSERT_EQ(0, Run({"diag"})) << Output();
    const std::string out = Output();
    for (const char* line : {"high voltage            0.00 V\n", "+5 V supply             5.01 V\n",
                             "+3.3 V supply           3.30 V\n", "+24 V supply           24.05 V\n",
                             "laser temperature      25.00 C\n", "second temperature     30.00 C\n"})
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
}

TEST_F(ServiceCli, ReportLineTestAndRegisters) {
    ASSERT_EQ(0, Run({"report", dir.file("r/report.txt")})) << Output();
    EXPECT_NE(std::string::npos, TempDir::read(dir.file("r/report.txt")).find("\nend of report\n"));

    ASSERT_EQ(0, Run({"line-test", "650", "--csv", dir.file("line.csv"), "--png", dir.file("line.png")}))
        << Output();
    const std::string csv = TempDir::read(dir.file("line.csv"));
    // A header line, then one line per pixel; pixels 0 and 1 read 48.
    EXPECT_EQ(0u, csv.find("pixel,value\n0,48\n1,48\n"));  // ambient light at gain 1
    // 2345 newlines are the header plus 2344 pixel lines.
    EXPECT_EQ(2345, std::count(csv.begin(), csv.end(), '\n'));
    EXPECT_EQ(0u, TempDir::read(dir.file("line.png")).find("\x89PNG"));

    ASSERT_EQ(0, Run({"reg", "read", "0xC2", "16"})) << Output();
    EXPECT_NE(std::string::npos, Output().find("register 0xC2 = 0x")) << Output();
    ASSERT_EQ(0, Run({"prom", "read", "0xA8", "16"})) << Output();
    EXPECT_NE(std::string::npos, Output().find("LS2026-000117")) << Output();
    // Four transfers of 4096 bytes make the 16384 bytes expected.
    ASSERT_EQ(0, Run({"transfer-test", "4096", "4", "3"})) << Output();
    EXPECT_NE(std::string::npos, Output().find("16384 of 16384 bytes received, 0 transfers repeated"));
}

TEST_F(ServiceCli, FailuresAndUsage) {
    EXPECT_EQ(1, Run({"calibrate", dir.file("none.XYZ")}));
    EXPECT_NE(std::string::npos, Output().find("reference image not found: " + dir.file("none.XYZ")))
        << Output();
    dir.write("lone.XYZ", "x");
    // The image exists, but its info file, the same name with .txt, does not: lone.XYZ needs
    // lone.txt.
    EXPECT_EQ(1, Run({"calibrate", dir.file("lone.XYZ")}));
    EXPECT_NE(std::string::npos,
              Output().find("info file of the reference image not found: " + dir.file("lone.txt")))
        << Output();
    EXPECT_EQ(1, Run({"calibrate", dir.file(std::string(300, 'a') + ".XYZ")}));
    EXPECT_NE(std::string::npos, Output().find("the path of the reference image is too long"))
        << Output();
    // Usage errors give 2: an argument that is not a number, register 0x300, an unknown command
    // and no command at all.
    EXPECT_EQ(2, Run({"hv-calibrate", "many"}));
    EXPECT_EQ(2, Run({"reg", "write", "0x300", "1"}));
    EXPECT_EQ(2, Run({"frobnicate"}));
    EXPECT_EQ(2, Run({}));
    EXPECT_EQ(0, Close_Scanner());
}

// The README's calibration: the reference image stays in the image folder while the service
// commands run; they go on with a warning, leave the image alone and no temporary file.
TEST_F(ServiceCli, ImagesLeftInTheFolderWarnAndTheReferenceIsJudgedWithAdvice) {
    // MinBild=1 lets the small phantom plate become an image, which calibrate must then refuse as
    // too small.
    Config({{"Scanner", "MinBild", "1"}});
    Emulator("[Plate_1]\nImage=phantom:flat\nSlot=1\nAt=0.5\n");
    ASSERT_EQ(0, Open_Scanner(1));
    ASSERT_EQ(0, Aktivate_Scanner());
    std::vector<std::string> names;
    ScanImages(1, &names);
    ASSERT_EQ(1u, names.size()) << Log();
    ASSERT_EQ(0, Deaktivate_Scanner());
    ASSERT_EQ(0, Close_Scanner());
    const std::string image = names[0];
    // The image's content is kept, so that the later commands can be shown to have left it
    // unchanged.
    const std::string before = TempDir::read(image);

    ASSERT_EQ(0, Run({"diag"})) << Output();
    EXPECT_NE(std::string::npos, Output().find("warning: image files were left over")) << Output();
    // A small plate: refused with what is wrong and what to scan instead.
    EXPECT_EQ(1, Run({"calibrate", image}));
    EXPECT_NE(std::string::npos,
              Output().find("too small: it must cover at least 70 % of the scan line and be at "
                            "least 10 cm long; scan a large plate exposed evenly all over (code -1014)"))
        << Output();
    EXPECT_EQ(before, TempDir::read(image));
    // Calibration must not leave a temporary file behind in the image folder.
    for (const auto& e : std::filesystem::directory_iterator(ImageDir()))
        EXPECT_EQ(std::string::npos, e.path().string().find(".tmp")) << e.path();
}

TEST_F(ServiceCli, CtrlCStopsTheWizardAndLeavesTheScannerAtRest) {
    // Real time and no plate: the wizard would wait for one for about 25 s. Its target
    // level needs the 16-bit scaling.
    Config({{"Scanner", "Scale16Bit", "1"}});
    // With the real-time clock the wizard actually waits, so the signal arrives while it is still
    // searching.
    dir.write("emulator.ini", "[Clock]\nMode=realtime\n");
    const pid_t pid = Start({"hv-wizard"});
    bool started = false;
    // Polls for up to 200 x 50 ms = 10 s for the first coarse step's progress line, so SIGINT is
    // sent only once the wizard is running.
    for (int i = 0; i < 200 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = Output().find("hv-wizard coarse 1/5") != std::string::npos;
    }
    ASSERT_TRUE(started) << Output();
    kill(pid, SIGINT);
    // 130 is 128 plus SIGINT's number 2, the usual exit code after an interruption.
    EXPECT_EQ(130, WaitForExit(pid));
    const std::string out = Output();
    EXPECT_NE(std::string::npos, out.find("interrupted: stopping the scanner")) << out;
    EXPECT_NE(std::string::npos, out.find("the scanner was stopped and closed")) << out;
    // The open and close after the interruption are in the log: the scanner was usable.
    EXPECT_GE(CountLogged("enter Close_Scanner"), 1) << Log().substr(0, 2000);
}

}  // namespace
