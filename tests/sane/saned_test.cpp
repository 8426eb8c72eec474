// The backend behind saned (sane-utils), with scanimage and SANE's net backend as the network
// client. The net backend takes no port: it always connects to the sane-port service (6566).
// So each test runs in a network namespace of its own, where 127.0.0.1:6566 is free and
// nothing else can reach it; saned runs as the test's own user.
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/child_process.h"
#include "common/png_read.h"
#include "sane_fixture.h"

namespace {

constexpr uint16_t SANE_PORT = 6566;

bool WriteFile(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return bool(f.flush());
}

// Moves this process into a network namespace of its own (inside a user namespace when it
// is not root) and brings its loopback up. False with *why set when the system refuses.
bool PrivateNetwork(std::string* why) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *why = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    if (uid != 0 && !(WriteFile("/proc/self/setgroups", "deny") &&
                      WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                      WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
        *why = "cannot map the user into the namespace";
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (!up) *why = std::string("loopback: ") + std::strerror(errno);
    if (s >= 0) close(s);
    return up;
}

bool Listening(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    return ok;
}

// The children of a process (saned's avahi helper, its child for each connection).
std::vector<pid_t> ChildrenOf(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::ifstream f("/proc/" + id + "/task/" + id + "/children");
    std::vector<pid_t> children;
    for (pid_t c = 0; f >> c;) children.push_back(c);
    return children;
}

class Saned : public SaneTest {
public:
    void SetUp() override {
        if (!*SANED || !*SCANIMAGE) GTEST_SKIP() << "saned or scanimage (sane-utils) is not installed";
        std::string why;
        if (!PrivateNetwork(&why)) GTEST_SKIP() << "no network namespace of our own: " << why;
        SaneTest::SetUp();
        dir.write("sane.d/saned.conf", "127.0.0.1\nlocalhost\n");
        dir.write("client.d/dll.conf", "net\n");
        dir.write("client.d/net.conf", "connect_timeout = 10\n127.0.0.1\n");
        ChildEnvironment env{{"LD_LIBRARY_PATH", SANE_BACKEND_DIR}};
        if (*SANITIZER_PRELOAD) {  // a sanitizer build's backend needs its runtime first
            env.push_back({"LD_PRELOAD", SANITIZER_PRELOAD});
            env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
        }
        saned_ = StartProgram(SANED, {"-l", "-e", "-d", "1", "-b", "127.0.0.1", "-p",
                                      std::to_string(SANE_PORT)},
                              dir.file("saned.txt"), "", env);
        for (int i = 0; i < 10000 && !Listening(SANE_PORT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(Listening(SANE_PORT)) << TempDir::read(dir.file("saned.txt"));
    }
    void TearDown() override {
        if (saned_ > 0) {
            // saned's children end with it: under a sanitizer's preloaded runtime its avahi
            // helper hangs in a lock it inherited, and nothing may outlive the test.
            for (pid_t child : ChildrenOf(saned_)) kill(child, SIGTERM);
            kill(saned_, SIGTERM);
            WaitForExit(saned_);
            // A sanitizer build's backend runs inside saned: its reports go to saned's output.
            EXPECT_EQ(std::string::npos, TempDir::read(dir.file("saned.txt")).find("Sanitizer"))
                << TempDir::read(dir.file("saned.txt"));
        }
        SaneTest::TearDown();
    }

    pid_t Client(const std::vector<std::string>& args, const std::string& out) {
        return StartProgram(SCANIMAGE, args, dir.file(out), dir.file("err.txt"),
                            {{"SANE_CONFIG_DIR", dir.file("client.d")}});
    }
    std::string Errors() const {
        return TempDir::read(dir.file("err.txt")) + "\n---- saned ----\n" +
               TempDir::read(dir.file("saned.txt"));
    }
    // Waits (up to `seconds`) until the log holds a level-6 line ending in message.
    bool Eventually(const std::string& message, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!Logged(6, message) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Logged(6, message);
    }

    pid_t saned_ = -1;
};

const char* const DEVICE = "net:127.0.0.1:lumora:lumora";

TEST_F(Saned, ListsTheScannerAndScansAPlate) {
    ASSERT_EQ(0, WaitForExit(Client({"-L"}, "list.txt"))) << Errors();
    EXPECT_NE(std::string::npos, TempDir::read(dir.file("list.txt")).find("`net:127.0.0.1:lumora:lumora'"))
        << TempDir::read(dir.file("list.txt")) << Errors();

    Emulator("[Plate_1]\nImage=phantom:shapes\nSlot=3\nAt=0.5\n");
    ASSERT_EQ(0, WaitForExit(Client({"-d", DEVICE, "--format=png"}, "plate.png"))) << Errors();
    PngImage png;
    ASSERT_TRUE(ReadPng(dir.file("plate.png"), &png)) << Errors();
    const PlateImage driver = DriverImage("LM000001.XYZ");
    EXPECT_EQ(driver.width, png.width);
    EXPECT_EQ(driver.height, png.height);
    EXPECT_EQ(driver.pixels, png.samples);
}

// A client that cancels while the plate is awaited, or one that vanishes, frees the scanner
// within seconds, and the next client scans. saned reads the client's requests only between
// calls into the backend, and the plate is awaited inside sane_start: the backend watches the
// connection. scanimage's Ctrl-C sends the cancel while the start is unanswered, so the
// session ends there and scanimage with it.
TEST_F(Saned, AClientThatCancelsOrVanishesWhileWaitingFreesTheScanner) {
    const struct {
        int signal;
        const char* what;
    } cases[] = {{SIGINT, "Ctrl-C"}, {SIGKILL, "client killed"}};
    int plates = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove(dir.file("log.txt"), ec);
        Emulator("");
        const pid_t client = Client({"-d", DEVICE, "--format=png"}, "none.png");
        ASSERT_TRUE(Eventually("Aktivate_Scanner ret=0", 30)) << Errors();
        kill(client, c.signal);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!HasEnded(client, &status) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (kill(client, SIGKILL) == 0) {
            WaitForExit(client);
            ADD_FAILURE() << "the client did not end after " << c.what << "\n" << Errors();
        }
        EXPECT_TRUE(Eventually("Close_Scanner ret=0", 5)) << Errors();
        EXPECT_TRUE(Logged(6, "Deaktivate_Scanner ret=0")) << Errors();

        Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
        ASSERT_EQ(0, WaitForExit(Client({"-d", DEVICE, "--format=png"}, "plate.png"))) << Errors();
        ++plates;
        PngImage png;
        ASSERT_TRUE(ReadPng(dir.file("plate.png"), &png)) << Errors();
        char name[16];
        std::snprintf(name, sizeof name, "LM%06d.XYZ", plates);
        EXPECT_EQ(DriverImage(name).pixels, png.samples);
    }
    EXPECT_EQ(0, kill(saned_, 0)) << "saned ended\n" << Errors();
}

}  // namespace
