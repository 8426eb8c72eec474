// lumora-boxd over the emulator, asked directly over XML-RPC: every method of the protocol,
// files outside its image folder, one session at a time, and requests that are not XML-RPC.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "box_process.h"
#include "example_configuration.h"
#include "lumora/lumora.h"
#include "netclient/box_address.h"
#include "netclient/box_connection.h"
#include "platform/ini2.h"

namespace {

namespace fs = std::filesystem;
using XmlRpc::XmlRpcValue;
using Bytes = XmlRpcValue::BinaryData;

// Firmware text uploaded by api.init; the first test expects the box to store exactly these bytes
// as devices/netbox.mcs.
const char* const kFirmware = ":0400000001020304F2\n:00000001FF\n";

// Copies the text into binary data and appends one zero byte, so the box receives firmware and
// configuration as NUL-terminated buffers: "ab" becomes the three bytes 'a', 'b', 0.
Bytes WithZero(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

// Each test gets a fresh folder, an emulator description, and the client configuration whose
// ImagePath is client-images; the tests check that names handed out begin with that path while the
// box keeps its files under its own folder.
class BoxServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every BoxProcess started in a test reads this same emulator file.
        emulator = dir.write("emulator.ini", "[Clock]\nMode=fast\nFactor=20\n");
        clientImages = dir.file("client-images");
        // The configuration is read back from the written example file and sent as raw bytes, both
        // to api.init and to scanner.open.
        configuration = WithZero(TempDir::read(
            WriteExampleConfiguration(dir, "client.ini", {{"Scanner", "ImagePath", clientImages}})));
    }

    // One call; false when the box gave no answer or a fault.
    bool Call(BoxProcess& box, const char* method, const XmlRpcValue& params, XmlRpcValue& result) {
        BoxAddress address;
        ParseBoxAddress(box.server().c_str(), &address);
        BoxConnection connection(address);
        return connection.Exchange(method, params, result, 30.0);
    }
    // After recording the failure it returns -99999 for a missing or non-int answer, so a caller
    // comparing it with a result code fails too instead of reading a wrong value.
    int IntCall(BoxProcess& box, const char* method, const XmlRpcValue& params = XmlRpcValue()) {
        XmlRpcValue result;
        EXPECT_TRUE(Call(box, method, params, result)) << method;
        EXPECT_EQ(result.getType(), XmlRpcValue::TypeInt) << method;
        return result.getType() == XmlRpcValue::TypeInt ? int(result) : -99999;
    }
    // Records a failure when the answer is not a struct but still returns it, so the test goes on
    // to report its field checks.
    XmlRpcValue StructCall(BoxProcess& box, const char* method, const XmlRpcValue& params = XmlRpcValue()) {
        XmlRpcValue result;
        EXPECT_TRUE(Call(box, method, params, result)) << method;
        EXPECT_EQ(result.getType(), XmlRpcValue::TypeStruct) << method;
        return result;
    }
    // Opening takes two calls in this order: api.init with firmware and configuration, then
    // scanner.open with the parameter set, the highest image number the client already has, and
    // the configuration again. With highest 20 the first image is named LM000021. Only api.init's
    // result is checked here; scanner.open's is returned.
    int Open(BoxProcess& box, int set = 1, int highest = 0) {
        XmlRpcValue init;
        init[0] = XmlRpcValue(WithZero(kFirmware));
        init[1] = XmlRpcValue(configuration);
        EXPECT_EQ(IntCall(box, "api.init", init), 0);
        XmlRpcValue open;
        open[0] = set;
        open[1] = highest;
        open[2] = XmlRpcValue(configuration);
        return IntCall(box, "scanner.open", open);
    }

    TempDir dir;
    std::string emulator, clientImages;
    Bytes configuration;
};

TEST_F(BoxServerTest, EveryMethodAnswersInTheProtocolsTypes) {
    BoxProcess box(dir, emulator);
    ASSERT_GT(box.port(), 0);
    // Opened over the network; the box now holds the session for 127.0.0.1.
    EXPECT_EQ(Open(box), 0);
    // The box keeps the firmware and writes the configuration as its own, local.
    EXPECT_EQ(TempDir::read(box.folder() + "/devices/netbox.mcs"), kFirmware);
    const std::string own = TempDir::read(box.folder() + "/lumora.ini");
    // The box's own copy switches Network off and moves ImagePath into its images folder, while
    // its log still names the client's path.
    EXPECT_NE(own.find("Network=0"), std::string::npos);
    EXPECT_NE(own.find("ImagePath=" + box.folder() + "/images"), std::string::npos);
    EXPECT_NE(box.Log().find("images for " + clientImages), std::string::npos) << box.Log();

    // A status of 0 or more means no error code.
    EXPECT_EQ(IntCall(box, "scanner.start"), 0);
    EXPECT_GE(IntCall(box, "scanner.status"), 0);
    EXPECT_EQ(IntCall(box, "scanner.stop"), 0);
    // Only checked to answer an int.
    IntCall(box, "scanner.light_status");

    // Before any plate is read, image.name gives result 0, an empty name and no metadata.
    XmlRpcValue name = StructCall(box, "image.name");
    EXPECT_EQ(int(name["result"]), 0);
    EXPECT_EQ(std::string(name["name"]), "");
    EXPECT_EQ(name["metadata"].size(), 0);

    // These calls are only checked to answer in the expected XML-RPC type; their values come from
    // the emulator.
    IntCall(box, "header.set", XmlRpcValue(Bytes{1, 2, 3}));
    IntCall(box, "prescan.mode", XmlRpcValue(0));
    XmlRpcValue prescan = StructCall(box, "prescan.get");
    // Buffer sizes fixed by the protocol: 1024 for prescan, 52 for features, 24 for diagnosis.
    EXPECT_EQ(prescan["buffer"].size(), 1024);
    XmlRpcValue atrium;
    atrium[0] = 0;
    atrium[1] = 0;
    IntCall(box, "ctrl.ATRIUMMode", atrium);
    IntCall(box, "ctrl.beltdrive", XmlRpcValue(0));
    IntCall(box, "ctrl.clearscanner", XmlRpcValue(0));
    IntCall(box, "erasemode.set", XmlRpcValue(0));
    XmlRpcValue features = StructCall(box, "scannerfeatures.get");
    EXPECT_EQ(int(features["result"]), 0);
    EXPECT_EQ(features["buffer"].size(), 52);
    XmlRpcValue diag = StructCall(box, "scannerdiag.get");
    EXPECT_EQ(diag["buffer"].size(), 24);
    XmlRpcValue serial = StructCall(box, "serial.get");
    EXPECT_EQ(int(serial["result"]), 0);
    EXPECT_EQ(std::string(serial["serial"]), "LS2026-000117");
    XmlRpcValue ext;
    // ctrl.ext takes a code, a length and a byte buffer; only the type of its result is checked.
    ext[0] = 0x1001;
    ext[1] = 16;
    ext[2] = XmlRpcValue(Bytes{});
    XmlRpcValue extAnswer = StructCall(box, "ctrl.ext", ext);
    EXPECT_EQ(extAnswer["result"].getType(), XmlRpcValue::TypeInt);
    // ctrl.report is given a client-side path: the report comes back as base64 in the answer, and
    // nothing is created at that path.
    XmlRpcValue report = StructCall(box, "ctrl.report", XmlRpcValue("/client/report.txt"));
    EXPECT_EQ(report["result"].getType(), XmlRpcValue::TypeInt);
    EXPECT_EQ(report["report"].getType(), XmlRpcValue::TypeBase64);
    EXPECT_FALSE(std::filesystem::exists("/client/report.txt"));

    // Parameters of the wrong type are faults; the box goes on.
    XmlRpcValue result;
    // A string where scanner.open expects its parameter array, and an unknown method, both give
    // XML-RPC faults without ending the box.
    EXPECT_FALSE(Call(box, "scanner.open", XmlRpcValue("1"), result));
    EXPECT_FALSE(Call(box, "no.such.method", XmlRpcValue(), result));
    EXPECT_EQ(IntCall(box, "scanner.close"), 0);
    EXPECT_TRUE(box.Running());
    // Exit status 0 after SIGTERM.
    EXPECT_EQ(box.Stop(), 0);
}

TEST_F(BoxServerTest, OnlyItsOwnImagesAreServed) {
    BoxProcess box(dir, emulator);
    ASSERT_EQ(Open(box), 0);
    // One file beside the box folder and one in the box's image folder that no session handed out.
    const std::string secret = dir.write("secret.txt", "not for the network");
    const std::string inFolder = dir.write("box/images/LM000001.XYZ", "box image not handed out");
    // An absolute path outside, the box's own unlisted image, a path escaping through "..", the
    // client's name for an image and a bare relative name: each gets NOT_FOUND from getsize,
    // getdata and delete alike, whether the file exists or not.
    for (const std::string& path : {secret, inFolder, box.folder() + "/images/../../secret.txt",
                                    clientImages + "/LM000001.XYZ", std::string("LM000001.XYZ")}) {
        EXPECT_EQ(IntCall(box, "file.getsize", XmlRpcValue(path)), LUMORA_E_NOT_FOUND) << path;
        XmlRpcValue get;
        get[0] = path;
        get[1] = 0;
        // getdata parameters: path, offset, length.
        get[2] = 100;
        XmlRpcValue data = StructCall(box, "file.getdata", get);
        EXPECT_EQ(int(data["result"]), LUMORA_E_NOT_FOUND) << path;
        EXPECT_EQ(data["data"].size(), 0) << path;
        EXPECT_EQ(IntCall(box, "image.delete", XmlRpcValue(path)), LUMORA_E_NOT_FOUND) << path;
    }
    // The deletes left both files as they were.
    EXPECT_EQ(TempDir::read(secret), "not for the network");
    EXPECT_EQ(TempDir::read(inFolder), "box image not handed out");
    // A chunk larger than the box serves is refused as out of range.
    XmlRpcValue big;
    big[0] = secret;
    big[1] = 0;
    // 64 MiB is refused with LUMORA_E_RANGE even for a path outside the folder, so the length is
    // checked before the path.
    big[2] = 64 * 1024 * 1024;
    EXPECT_EQ(int(StructCall(box, "file.getdata", big)["result"]), LUMORA_E_RANGE);
}

// source binds the connection to that address before connecting; with readAnswer false nothing is
// read and the empty string comes back.
std::string Raw(int port, const std::string& request, bool readAnswer = true, const char* from = nullptr);
std::string CallFrom(int port, const char* from, const std::string& method, const XmlRpcValue& params);
// Wraps a body in a minimal HTTP/1.1 POST with a Content-length header; path "/" gives the request
// line "POST / HTTP/1.1".
std::string Post(int port, const std::string& body, const std::string& path = "/RPC2") {
    return Raw(port, "POST " + path + " HTTP/1.1\r\nContent-length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
}
bool HasTemporaryFile(const std::string& folder);
// A plain text search; enough because these answers come from the box's XML-RPC writer.
bool IsFault(const std::string& answer) { return answer.find("<fault>") != std::string::npos; }

TEST_F(BoxServerTest, OnlyTheProtocolsMethodsOnItsPathAreAnswered) {
    BoxProcess box(dir, emulator);
    ASSERT_EQ(Open(box), 0);
    // system.multicall inside itself recursed without end and ended the box with its session;
    // one multicall of hundreds of reports held every other client up.
    std::string nested = "<value><string>scanner.status</string></value>";
    // Each pass wraps the previous call in another system.multicall, giving four levels around
    // scanner.status.
    for (int i = 0; i < 4; ++i)
        nested = "<value><array><data><value><struct><member><name>methodName</name><value>system.multicall"
                 "</value></member><member><name>params</name><value><array><data>" + nested +
                 "</data></array></value></member></struct></value></data></array></value>";
    std::string reports;
    // 300 ctrl.report calls in one multicall.
    for (int i = 0; i < 300; ++i)
        reports += "<value><struct><member><name>methodName</name><value>ctrl.report</value></member>"
                   "<member><name>params</name><value><array><data><value>/r</value></data></array>"
                   "</value></member></struct></value>";
    // The two multicalls, the introspection methods, an unknown and an empty method name must all
    // get HTTP 200 with an XML-RPC fault, so no system.* method is served.
    const std::vector<std::string> calls = {
        "<methodCall><methodName>system.multicall</methodName><params><param>" + nested +
            "</param></params></methodCall>",
        "<methodCall><methodName>system.multicall</methodName><params><param><value><array><data>" +
            reports + "</data></array></value></param></params></methodCall>",
        "<methodCall><methodName>system.listMethods</methodName></methodCall>",
        "<methodCall><methodName>system.methodHelp</methodName><params><param><value>api.init</value>"
        "</param></params></methodCall>",
        "<methodCall><methodName>no.such.method</methodName></methodCall>",
        "<methodCall><methodName></methodName></methodCall>"};
    for (const std::string& call : calls) {
        const std::string answer = Post(box.port(), call);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        EXPECT_TRUE(IsFault(answer)) << call.substr(0, 80) << "\n" << answer;
    }
    // None of the 300 reports was written into the box folder.
    EXPECT_FALSE(fs::exists(box.folder() + "/report.txt"));
    // The box and its session live on.
    EXPECT_TRUE(box.Running());
    EXPECT_GE(IntCall(box, "scanner.status"), 0);
    EXPECT_NE(CallFrom(box.port(), "127.0.0.2", "scanner.start", XmlRpcValue()).find("<i4>-7</i4>"),
              std::string::npos);

    // Only /RPC2 is answered.
    const std::string status = "<methodCall><methodName>scanner.status</methodName></methodCall>";
    // The path must match exactly: a trailing slash, other case, a query, a doubled slash and the
    // asterisk form all get 404.
    for (const char* path : {"/", "/RPC", "/RPC2/", "/rpc2", "/RPC2?x=1", "//RPC2", "*"})
        EXPECT_EQ(Post(box.port(), status, path).rfind("HTTP/1.1 404", 0), 0u) << path;
    // GET / is 404 while GET /RPC2 is 405 further down, so the path is judged before the method; a
    // request line without a path is 404 too.
    EXPECT_EQ(Raw(box.port(), "GET / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(Raw(box.port(), "POST\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
    // The same call on /RPC2 is answered normally.
    EXPECT_FALSE(IsFault(Post(box.port(), status)));
    EXPECT_EQ(IntCall(box, "scanner.close"), 0);
    EXPECT_EQ(box.Stop(), 0);
}

TEST_F(BoxServerTest, FileKeysOfAClientsConfigurationStayInTheBoxFolders) {
    BoxProcess box(dir, emulator);
    ASSERT_GT(box.port(), 0);
    const std::string own = box.folder() + "/lumora.ini";
    // Reloads the box's lumora.ini at each call, so it sees what the last scanner.open wrote;
    // "(missing)" when the key is absent.
    auto key = [&own](const char* section, const char* name) {
        ini2 config;
        config.load(own.c_str());
        char value[1024] = "";
        config.get(section, name, value, "(missing)", sizeof value);
        return std::string(value);
    };
    // Builds a configuration of the client ImagePath plus the given keys; withFirmware first runs
    // api.init with it, then scanner.open is sent and its result returned.
    auto openWith = [&](const std::vector<IniKey>& keys, bool withFirmware) {
        std::vector<IniKey> all = {{"Scanner", "ImagePath", clientImages}};
        all.insert(all.end(), keys.begin(), keys.end());
        const Bytes text = WithZero(TempDir::read(WriteExampleConfiguration(dir, "hostile.ini", all)));
        if (withFirmware) {
            XmlRpcValue init;
            init[0] = XmlRpcValue(WithZero(kFirmware));
            init[1] = XmlRpcValue(text);
            EXPECT_EQ(IntCall(box, "api.init", init), 0);
        }
        XmlRpcValue open;
        open[0] = 1;
        open[1] = 0;
        open[2] = XmlRpcValue(text);
        return IntCall(box, "scanner.open", open);
    };

    // Without a firmware upload: the firmware keys name files in the box's device folder only.
    const std::string escaped = dir.file("escaped");
    // Without an upload the open fails, yet the box has written its confined configuration:
    // absolute paths and ".." parts are cut to their last name, and Kalibrierdaten becomes a full
    // path in the box's devices folder.
    EXPECT_NE(openWith({{"Scanner", "Firmware", "/etc/hostname"},
                        {"Scanner", "TempFile", "../../escaped/Evil.tmp"},
                        {"Scanner", "Kalibrierdaten", "/etc/passwd"},
                        {"Param_1", "Script", "../../../etc/shadow"},
                        {"Demo_Param_1", "DemoImage", "/etc/Demo.XYZ"}},
                       false),
              0);
    EXPECT_EQ(key("Scanner", "Firmware"), "hostname");
    EXPECT_EQ(key("Scanner", "TempFile"), "Evil.tmp");
    EXPECT_EQ(key("Scanner", "Kalibrierdaten"), box.folder() + "/devices/passwd");
    EXPECT_EQ(key("Param_1", "Script"), "shadow");
    EXPECT_EQ(key("Demo_Param_1", "DemoImage"), "Demo.XYZ");
    // The original path appears in the box log only in the confinement line, which names key,
    // value and peer, and not at all in driver.log.
    EXPECT_EQ(box.Log().find("/etc/hostname\""), std::string::npos);
    EXPECT_NE(box.Log().find("Scanner/Firmware=/etc/hostname of 127.0.0.1 confined"), std::string::npos)
        << box.Log();
    EXPECT_EQ(TempDir::read(box.folder() + "/driver.log").find("/etc/hostname"), std::string::npos);

    // What cannot be confined is refused; an open with the upload uses it and writes its
    // temporary file in the box's image folder.
    for (const char* temp : {"C:\\Tmp\\scan.dat", "/tmp/..", "dir/"}) {
        ASSERT_EQ(openWith({{"Scanner", "TempFile", temp}}, true), 0) << temp;
        EXPECT_EQ(key("Scanner", "TempFile"), "Lumora.tmp") << temp;
        EXPECT_TRUE(HasTemporaryFile(box.folder() + "/images"));
        EXPECT_EQ(IntCall(box, "scanner.close"), 0);
    }
    // The refused key is logged as an error naming value and peer.
    EXPECT_NE(box.Log().find("error: configuration key Scanner/TempFile=C:\\Tmp\\scan.dat of 127.0.0.1"),
              std::string::npos)
        << box.Log();
    // With an upload, Firmware names the uploaded netbox.mcs, and an absolute TempFile keeps only
    // its last name: a file beginning with "Evil-" appears in images, nothing outside.
    ASSERT_EQ(openWith({{"Scanner", "TempFile", "/somewhere/else/Evil.tmp"}}, true), 0);
    EXPECT_EQ(key("Scanner", "Firmware"), "netbox.mcs");
    bool evil = false;
    for (const auto& e : fs::directory_iterator(box.folder() + "/images"))
        evil |= e.path().filename().string().rfind("Evil-", 0) == 0;
    EXPECT_TRUE(evil);
    EXPECT_FALSE(fs::exists(escaped));
    EXPECT_FALSE(fs::exists("/somewhere"));
    EXPECT_EQ(IntCall(box, "scanner.close"), 0);
}

TEST_F(BoxServerTest, OnePeersConnectionsLockNobodyOut) {
    BoxProcess box(dir, emulator);
    ASSERT_EQ(Open(box), 0);  // the session of 127.0.0.1
    // Opens count connections from the loopback address from, which the box sees as its own peer;
    // each odd one sends 20 bytes of a request line and no complete request. Returns the
    // descriptors to be closed later.
    auto idle = [&box](const char* from, int count) {
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from, &source.sin_addr);
            // The bind result is not checked; a failed bind would leave the connection coming from
            // 127.0.0.1.
            bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(box.port()));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            if (i % 2) send(fd, "POST /RPC2 HTTP/1.1\r\n", 20, MSG_NOSIGNAL);  // half a request
            fds.push_back(fd);
        }
        return fds;
    };
    // Two peers each hold far more idle connections than the box keeps in all.
    std::vector<int> held = idle("127.0.0.2", 20);
    std::vector<int> more = idle("127.0.0.3", 20);
    held.insert(held.end(), more.begin(), more.end());
    // A third peer is answered (the session is not its own), and so is the session's peer.
    EXPECT_NE(CallFrom(box.port(), "127.0.0.4", "scanner.status", XmlRpcValue()).find("<i4>-7</i4>"),
              std::string::npos);
    more = idle("127.0.0.2", 20);
    held.insert(held.end(), more.begin(), more.end());
    EXPECT_GE(IntCall(box, "scanner.status"), 0);
    EXPECT_EQ(int(StructCall(box, "serial.get")["result"]), 0);
    for (int fd : held) close(fd);
    EXPECT_EQ(IntCall(box, "scanner.close"), 0);
    // Closing the half-sent connections is logged for their peer.
    EXPECT_NE(box.Log().find("closed a connection from 127.0.0.2 before its request was complete"),
              std::string::npos);

    // A refused peer's connections: one line, then one sum at the end of the interval.
    TempDir other;
    BoxProcess allowOnly(other, emulator, {"--allow", "192.0.2.0/24"});
    // 300 connections that send nothing and are not read.
    for (int i = 0; i < 300; ++i) Raw(allowOnly.port(), "", false);
    ASSERT_TRUE(allowOnly.WaitForLog("refused a connection from 127.0.0.1", 10));
    EXPECT_EQ(allowOnly.Stop(), 0);
    const std::string log = allowOnly.Log();
    size_t lines = 0;
    // Counts occurrences of "refused ": exactly two, the line for the first refusal and the
    // summary of the other 299 (300 = 1 + 299).
    for (size_t at = 0; (at = log.find("refused ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find("refused a connection from 127.0.0.1 (not in --allow)"), std::string::npos);
    EXPECT_NE(log.find("refused or closed 299 more connections in 10 s (from 127.0.0.1)"), std::string::npos) << log;
}

TEST_F(BoxServerTest, ImagesNotDeletedByAClientAreOfferedAgainFirst) {
    // Two images an earlier session of the box left behind (the box was killed mid-fetch).
    dir.write("box/images/LM000005.XYZ", "five");
    dir.write("box/images/LM000005.txt", "info 5");
    dir.write("box/images/LM000004.XYZ", "four");
    dir.write("box/images/LM000004.txt", "info 4");
    dir.write("box/images/LM000003.XYZ", "no info: stays");
    BoxProcess box(dir, emulator);
    // With highest 20, the box renames its leftovers from 21 on in the client's image folder.
    ASSERT_EQ(Open(box, 1, 20), 0);
    // The low byte of the status is 2: the two leftovers with info files.
    EXPECT_EQ(IntCall(box, "scanner.status") & 0xFF, 2);

    XmlRpcValue first = StructCall(box, "image.name");
    // The result counts the images waiting, this one included: 2 now, then 1, then 0. LM000004
    // comes first, as LM000021, with its info as metadata.
    EXPECT_EQ(int(first["result"]), 2);
    EXPECT_EQ(std::string(first["name"]), clientImages + "/LM000021.XYZ");
    const Bytes& info = first["metadata"];
    EXPECT_EQ(std::string(info.begin(), info.end()), "info 4");
    // 4 is the length of "four".
    EXPECT_EQ(IntCall(box, "file.getsize", first["name"]), 4);
    // Not deleted (the fetch failed): the same image, under the same name, again.
    XmlRpcValue again = StructCall(box, "image.name");
    EXPECT_EQ(std::string(again["name"]), clientImages + "/LM000021.XYZ");
    // Only image.delete moves on to the next image.
    EXPECT_EQ(IntCall(box, "image.delete", again["name"]), 0);
    XmlRpcValue second = StructCall(box, "image.name");
    EXPECT_EQ(int(second["result"]), 1);
    EXPECT_EQ(std::string(second["name"]), clientImages + "/LM000022.XYZ");
    EXPECT_EQ(IntCall(box, "image.delete", second["name"]), 0);
    EXPECT_EQ(int(StructCall(box, "image.name")["result"]), 0);
    EXPECT_EQ(IntCall(box, "scanner.status") & 0xFF, 0);
    EXPECT_TRUE(fs::exists(box.folder() + "/images/LM000003.XYZ"));
    EXPECT_FALSE(fs::exists(box.folder() + "/images/LM000004.XYZ"));

    // A new api.init from the session's own address (its workstation started again) lets its
    // next open replace the session; another peer's is refused while the session's peer talks.
    XmlRpcValue init;
    init[0] = XmlRpcValue(WithZero(kFirmware));
    init[1] = XmlRpcValue(configuration);
    // Another peer's api.init is refused with -7 while the session is held.
    EXPECT_NE(CallFrom(box.port(), "127.0.0.2", "api.init", init).find("<i4>-7</i4>"), std::string::npos);
    XmlRpcValue open;
    open[0] = 1;
    open[1] = 0;
    open[2] = XmlRpcValue(configuration);
    // An open from the session's peer without a new api.init is refused; Open's api.init followed
    // by scanner.open replaces the session, and the box logs that it closed the scanner.
    EXPECT_EQ(IntCall(box, "scanner.open", open), LUMORA_E_SCANNER_OPEN);
    EXPECT_EQ(Open(box), 0);
    EXPECT_NE(box.Log().find("session of 127.0.0.1 opened again by its peer: scanner closed (0)"),
              std::string::npos)
        << box.Log();
    EXPECT_EQ(IntCall(box, "scanner.close"), 0);
}

TEST_F(BoxServerTest, ASecondOpenIsRefusedWhileOneIsOpen) {
    BoxProcess box(dir, emulator);
    ASSERT_EQ(Open(box), 0);
    XmlRpcValue open;
    open[0] = 1;
    open[1] = 0;
    open[2] = XmlRpcValue(configuration);
    // A second open from the peer holding the session is refused and logged.
    EXPECT_EQ(IntCall(box, "scanner.open", open), LUMORA_E_SCANNER_OPEN);
    EXPECT_NE(box.Log().find("scanner.open from 127.0.0.1 refused"), std::string::npos);
    // Another peer's requests get the same code while the session is open.
    const std::string start = "<?xml version=\"1.0\"?><methodCall><methodName>scanner.start</methodName></methodCall>";
    std::string answer = Raw(box.port(), "POST /RPC2 HTTP/1.1\r\nContent-length: " +
                                             std::to_string(start.size()) + "\r\n\r\n" + start,
                             true, "127.0.0.2");
    EXPECT_NE(answer.find("<i4>-7</i4>"), std::string::npos) << answer;
    EXPECT_EQ(IntCall(box, "scanner.close"), 0);
    // After scanner.close any open is accepted again.
    EXPECT_EQ(IntCall(box, "scanner.open", open), 0);  // free again

    // SIGTERM with the scanner open: closed, its temporary file gone, a clean exit.
    bool temporary = false;
    for (const auto& e : std::filesystem::directory_iterator(box.folder() + "/images"))
        temporary |= e.path().extension() == ".tmp";
    EXPECT_TRUE(temporary);
    EXPECT_EQ(box.Stop(), 0);
    EXPECT_NE(box.Log().find("scanner closed at the end of the box (0)"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(box.folder() + "/images"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Sends raw bytes on a new connection and returns what came back before the box closed it.
std::string Raw(int port, const std::string& request, bool readAnswer, const char* from) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding before connect makes the box see the chosen loopback address as the peer.
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A failed connect gives the empty string.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // MSG_NOSIGNAL keeps a box that already closed the connection from ending the test process
        // with SIGPIPE.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        // Reads until the box closes the connection or recv fails.
        ssize_t n;
        while (readAnswer && (n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(n));
    }
    close(fd);
    return answer;
}

// One call from the source address from; the raw HTTP answer.
std::string CallFrom(int port, const char* from, const std::string& method, const XmlRpcValue& params) {
    // A single valid non-array value becomes the one parameter; a default (invalid) value gives a
    // call without parameters.
    if (params.getType() != XmlRpcValue::TypeArray && params.valid()) {
        XmlRpcValue one;
        one[0] = params;
        return CallFrom(port, from, method, one);
    }
    std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>";
    // Each parameter is written with the library's own toXml inside a param element.
    for (int i = 0; params.getType() == XmlRpcValue::TypeArray && i < params.size(); ++i) body += "<param>" + params[i].toXml() + "</param>";
    body += "</params></methodCall>";
    return Raw(port, "POST /RPC2 HTTP/1.1\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
               true, from);
}

// True when any entry of the folder ends in .tmp; directory_iterator throws if the folder does not
// exist.
bool HasTemporaryFile(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tmp") return true;
    return false;
}

TEST_F(BoxServerTest, ASilentSessionIsClosedAfterItsIdleTime) {
    using Clock = std::chrono::steady_clock;
    constexpr int kIdle = 2;
    // The box closes a session after 2 silent seconds.
    BoxProcess box(dir, emulator, {"--idle", std::to_string(kIdle)});
    ASSERT_EQ(Open(box), 0);
    ASSERT_TRUE(HasTemporaryFile(box.folder() + "/images"));
    XmlRpcValue open;
    open[0] = 1;
    open[1] = 0;
    open[2] = XmlRpcValue(configuration);
    const std::string refused = "<i4>" + std::to_string(LUMORA_E_SCANNER_OPEN) + "</i4>";
    const char* const closed = "silent for ";

    // A client that keeps asking keeps its session past the idle time.
    const auto talking = Clock::now();
    // Calls for 3 seconds, one more than the idle time: no "silent for" line, and another peer is
    // still refused.
    while (Clock::now() - talking < std::chrono::seconds(kIdle + 1))
        EXPECT_EQ(int(StructCall(box, "serial.get")["result"]), 0);
    EXPECT_EQ(box.Log().find(closed), std::string::npos) << box.Log();
    EXPECT_NE(CallFrom(box.port(), "127.0.0.2", "scanner.open", open).find(refused), std::string::npos);

    // Silent, it is closed: never before the idle time, and the scanner with it.
    const auto lastSent = Clock::now();
    // The last call; from here the session is silent.
    EXPECT_EQ(int(StructCall(box, "serial.get")["result"]), 0);
    // Waits up to the default 60 seconds for the closing line, then checks it came no sooner than
    // the idle time after the last call and that the temporary file went with the scanner.
    ASSERT_TRUE(box.WaitForLog("session of 127.0.0.1 silent for " + std::to_string(kIdle) +
                               " s: scanner closed (0)\n"))
        << box.Log();
    EXPECT_GE(Clock::now() - lastSent, std::chrono::seconds(kIdle));
    EXPECT_FALSE(HasTemporaryFile(box.folder() + "/images"));

    // Another client may open it now.
    const std::string answer = CallFrom(box.port(), "127.0.0.2", "scanner.open", open);
    EXPECT_NE(answer.find("<i4>0</i4>"), std::string::npos) << answer;
    EXPECT_NE(box.Log().find("session of 127.0.0.2 opened"), std::string::npos);
    EXPECT_NE(CallFrom(box.port(), "127.0.0.2", "scanner.close", XmlRpcValue()).find("<i4>0</i4>"),
              std::string::npos);
    EXPECT_EQ(box.Stop(), 0);
}

TEST_F(BoxServerTest, MalformedRequestsDoNotStopIt) {
    BoxProcess box(dir, emulator);
    ASSERT_GT(box.port(), 0);
    // GET on the right path is 405, a POST without Content-length 411, a length of 999999999 413.
    EXPECT_EQ(Raw(box.port(), "GET /RPC2 HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
    EXPECT_EQ(Raw(box.port(), "POST /RPC2 HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 411", 0), 0u);
    EXPECT_EQ(Raw(box.port(), "POST /RPC2 HTTP/1.1\r\nContent-length: 999999999\r\n\r\n").rfind("HTTP/1.1 413", 0), 0u);
    // Unfinished XML in a truncated base64 value must still get some HTTP answer.
    const std::string junk = "<methodCall><methodName>scanner.status</methodName><params><param><value><base64>@@@";
    std::string answer = Raw(box.port(), "POST /RPC2 HTTP/1.1\r\nContent-length: " +
                                             std::to_string(junk.size()) + "\r\n\r\n" + junk);
    EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u);
    // Well-formed XML that the XML-RPC library cannot read: an empty base64 element (it read
    // past its end and the box died), a scalar it rejects inside an array (it leaked the array).
    for (const char* value : {"<base64/>", "<array><data><value><i4>x</i4></value></data></array>"}) {
        const std::string call = std::string("<methodCall><methodName>scanner.status</methodName><params><param><value>") +
                                 value + "</value></param></params></methodCall>";
        EXPECT_EQ(Raw(box.port(), "POST /RPC2 HTTP/1.1\r\nContent-length: " + std::to_string(call.size()) +
                                      "\r\n\r\n" + call)
                      .rfind("HTTP/1.1 400", 0),
                  0u)
            << value;
    }
    // 20000 bytes without any line end; then a request promising 500 body bytes, cut off and
    // closed without reading.
    Raw(box.port(), std::string(20000, 'x'));  // a header without end
    Raw(box.port(), "POST /RPC2 HTTP/1.1\r\nContent-length: 500\r\n\r\n<method", false);  // gone mid-request

    // A client that sends half a request and waits does not hold up another.
    int slow = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(box.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    send(slow, "POST /RPC2 HTTP/1.1\r\nContent-length: 100\r\n\r\n<meth", 50, MSG_NOSIGNAL);
    // Answered while the slow request waits; NOT_OPEN because nothing opened the scanner in this
    // test.
    XmlRpcValue name = StructCall(box, "image.name");
    EXPECT_EQ(int(name["result"]), LUMORA_E_NOT_OPEN);
    close(slow);
    EXPECT_TRUE(box.Running());
}

TEST_F(BoxServerTest, PeersOutsideTheAllowedRangesAreTurnedAway) {
    BoxProcess box(dir, emulator, {"--allow", "192.0.2.0/24", "--allow", "2001:db8::/32"});
    ASSERT_GT(box.port(), 0);
    XmlRpcValue result;
    EXPECT_FALSE(Call(box, "scanner.status", XmlRpcValue(), result));
    EXPECT_NE(box.Log().find("refused a connection from 127.0.0.1 (not in --allow)"), std::string::npos);
    BoxProcess open(dir, emulator, {"--allow", "127.0.0.0/8"});
    EXPECT_EQ(IntCall(open, "scanner.status"), LUMORA_E_NOT_OPEN);
}

}  // namespace
