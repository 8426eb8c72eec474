// The client operations against a scripted box: retries, the chunked image fetch, the
// confinement of received files to the image folder, answers cut to the local records, and
// answers of the wrong type.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "client_fixture.h"
#include "config/image_numbering.h"
#include "netclient/box_address.h"
#include "platform/xmlrpc_shape.h"

namespace {

namespace fs = std::filesystem;

TEST(BoxAddress, HostAloneKeepsThePortOfTheProtocol) {
    struct Case {
        const char* server;
        bool ok;
        const char* host;
        int port;
    };
    // A host alone keeps the default port 8080. An IPv6 host takes brackets when it has a port,
    // and a bare "::1" is read as a host, not as host and port. Ports 0 and 65536, an empty port
    // or host, an unclosed bracket and text after the bracket are all rejected.
    const Case cases[] = {
        {"box.clinic", true, "box.clinic", 8080}, {"10.1.2.3:9000", true, "10.1.2.3", 9000},
        {"[::1]:9001", true, "::1", 9001},       {"[fe80::1]", true, "fe80::1", 8080},
        {"::1", true, "::1", 8080},              {"host:0", false, "", 0},
        {"host:65536", false, "", 0},           {"host:", false, "", 0},
        {":80", false, "", 0},                  {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},               {"", false, "", 0}};
    for (const Case& c : cases) {
        BoxAddress a;
        ASSERT_EQ(ParseBoxAddress(c.server, &a), c.ok) << c.server;
        if (!c.ok) continue;
        EXPECT_EQ(a.host, c.host) << c.server;
        EXPECT_EQ(a.port, c.port) << c.server;
    }
    // BoxAuthority puts the brackets back around an IPv6 host, so its colons are not read as the
    // port separator.
    EXPECT_EQ(BoxAuthority(BoxAddress{"::1", 8080}), "[::1]:8080");
}

TEST_F(ClientTest, TalksToABoxOnIPv6) {
    FakeBox box("::1");
    // A box that cannot bind "::1" skips the test, so a machine without IPv6 loopback does not
    // count as a client failure.
    if (!box.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    Start(box.server());
    box.Answers("scanner.start", 0);
    EXPECT_EQ(client_Aktivate_Scanner(), 0);
    EXPECT_EQ(box.Count("scanner.start"), 1u);
}

TEST_F(ClientTest, RefusingBoxGivesRemoteErrorAfterSixAttempts) {
    Start("127.0.0.1:" + std::to_string(RefusingPort()));
    EXPECT_EQ(client_Close_Scanner(), LUMORA_E_REMOTE);
    // The six attempts of one call leave five retry lines, each with -2001, and one of them reads
    // retry=5.
    EXPECT_EQ(Lines(5, "xmlrpc scanner.close ret= -2001 retry="), 5);
    EXPECT_EQ(Lines(5, "xmlrpc scanner.close ret= -2001 retry=5"), 1);
    EXPECT_EQ(Lines(3, "rpcexecute -2001"), 1);
    // Every operation reports the failed call; the file size reads as 0.
    EXPECT_EQ(client_GetFileSize("/x"), 0);
    EXPECT_EQ(client_Get_LightStatus(), LUMORA_E_REMOTE);
    EXPECT_EQ(Lines(3, "client_Get_LightStatus -2001 retry="), 3);
    // The buffer starts as "junk" so the check proves that a failed call clears the name. outLen
    // starts at 7 for the same reason, proving it is reset to 0.
    char name[1024] = "junk";
    EXPECT_EQ(client_Get_ImageName(name), LUMORA_E_REMOTE);
    EXPECT_STREQ(name, "");
    int outLen = 7;
    EXPECT_EQ(client_Ext_ScannerCTRL(0x1001, nullptr, 0, nullptr, 0, &outLen), LUMORA_E_REMOTE);
    EXPECT_EQ(outLen, 0);
}

TEST_F(ClientTest, OpenSendsSetHighestNumberAndConfigurationWithItsZero) {
    FakeBox box;
    Start(box.server());
    EXPECT_EQ(Open(3, 41), 0);
    EXPECT_EQ(ClientOpened.load(), 1);
    // scanner.open carries the two numbers given to Open, then the configuration as binary data.
    auto sent = box.Requests("scanner.open");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 3);
    EXPECT_EQ(int(sent[0][0]), 3);
    EXPECT_EQ(int(sent[0][1]), 41);
    const XmlRpcValue::BinaryData& config = sent[0][2];
    ASSERT_FALSE(config.empty());
    // The configuration bytes end with a zero byte, and they carry the fixture's image folder as
    // ImagePath.
    EXPECT_EQ(config.back(), 0);
    EXPECT_NE(std::string(config.begin(), config.end()).find("ImagePath=" + images), std::string::npos);

    // Opened on warnings too, not on errors; closing clears it before the call.
    for (int answer : {-10001, -4}) {
        // ClientOpened is reset before each answer, so the value checked comes from this Open
        // alone. It becomes 1 with -10001 and stays 0 with -4.
        ClientOpened = 0;
        box.Answers("scanner.open", answer);
        EXPECT_EQ(Open(), answer);
        EXPECT_EQ(ClientOpened.load(), answer == -4 ? 0 : 1) << answer;
    }
    // Close clears ClientOpened even though the box answers -2.
    box.Answers("scanner.close", -2);
    EXPECT_EQ(client_Close_Scanner(), -2);
    EXPECT_EQ(ClientOpened.load(), 0);
}

TEST_F(ClientTest, StartSetsStartedOnArmedAndWarningsStopClearsIt) {
    FakeBox box;
    Start(box.server());
    // The armed and ambient-light answers set ClientStarted just as 0 does; only -4 leaves it at
    // 0.
    for (int answer : {0, int(LUMORA_E_ARMED), int(LUMORA_W_AMBIENT_LIGHT), -4}) {
        ClientStarted = 0;
        box.Answers("scanner.start", answer);
        EXPECT_EQ(client_Aktivate_Scanner(), answer);
        EXPECT_EQ(ClientStarted.load(), answer == -4 ? 0 : 1) << answer;
    }
    // ClientStarted is set by hand, so the stop answered with -4 shows the flag is cleared
    // whatever the answer is.
    ClientStarted = 1;
    box.Answers("scanner.stop", -4);
    EXPECT_EQ(client_Deaktivate_Scanner(), -4);
    EXPECT_EQ(ClientStarted.load(), 0);
}

struct Fetch {
    std::string content;
    // The offset and the end are clamped to the content, so the last chunk is short and a request
    // past the end gets empty data. For 250000 bytes, offset 204800 with length 102400 returns
    // 45200 bytes.
    XmlRpcValue::BinaryData Chunk(int offset, int length) const {
        size_t from = std::min(content.size(), size_t(offset));
        size_t to = std::min(content.size(), from + size_t(length));
        return XmlRpcValue::BinaryData(content.begin() + long(from), content.begin() + long(to));
    }
};

// ServeImage scripts every answer a fetch needs: the name with its result and "INFO" metadata, the
// size, and a file.getdata handler that slices the content by the offset p[1] and the length p[2].
// Fetch is captured by value, so the handler does not depend on the caller's object.
void ServeImage(FakeBox& box, const std::string& name, int result, const Fetch& fetch) {
    box.Answers("image.name", Struct({{"result", result}, {"name", name}, {"metadata", BytesOf("INFO")}}));
    box.Answers("file.getsize", int(fetch.content.size()));
    box.On("file.getdata", [fetch](XmlRpcValue& p, XmlRpcValue& r) {
        r["result"] = 0;
        r["data"] = fetch.Chunk(int(p[1]), int(p[2]));
    });
}

TEST_F(ClientTest, ImageComesInChunksAndIsDeletedOnTheBox) {
    FakeBox box;
    Start(box.server());
    ASSERT_EQ(Open(), 0);
    Fetch fetch;
    // The pattern repeats every 251 bytes, which does not divide 102400, so a chunk written at a
    // wrong offset would change the file. At 250000 bytes the fetch takes three chunks: 102400,
    // 102400 and 45200.
    for (int i = 0; i < 250000; ++i) fetch.content.push_back(char(i * 7 % 251));
    const std::string name = images + "/LM000007.XYZ";
    ServeImage(box, name, 2, fetch);

    char out[1024] = "";
    EXPECT_EQ(client_Get_ImageName(out), 2);
    EXPECT_EQ(std::string(out), name);
    EXPECT_EQ(TempDir::read(name), fetch.content);
    // The metadata is written beside the image under the same name with .txt in place of .XYZ.
    EXPECT_EQ(TempDir::read(images + "/LM000007.txt"), "INFO");
    auto chunks = box.Requests("file.getdata");
    ASSERT_EQ(chunks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(chunks[i][0]), name);
        EXPECT_EQ(int(chunks[i][1]), int(i) * 102400);
        // Every request asks for a full 102400 bytes, the last one included; the box sends back
        // fewer.
        EXPECT_EQ(int(chunks[i][2]), 102400);
    }
    auto deleted = box.Requests("image.delete");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(std::string(deleted[0][0]), name);

    // The folder keeps the highest number fetched, for the box's numbering at the next open.
    EXPECT_EQ(TempDir::read(images + "/" + NUMBERING_FILE), "7\n");

    // A refused delete replaces the result. A lower number leaves the record as it is.
    ServeImage(box, images + "/LM000003.XYZ", 1, Fetch{"three"});
    // The image is already written when the delete is refused, and the delete's -2 becomes the
    // call's result.
    box.Answers("image.delete", -2);
    EXPECT_EQ(client_Get_ImageName(out), -2);
    EXPECT_EQ(TempDir::read(images + "/LM000003.XYZ"), "three");
    // 3 is below the recorded 7, so the numbering record stays at 7.
    EXPECT_EQ(TempDir::read(images + "/" + NUMBERING_FILE), "7\n");
}

TEST_F(ClientTest, ResultZeroIsFetchedButNotDeleted) {
    FakeBox box;
    Start(box.server());
    ASSERT_EQ(Open(), 0);
    ServeImage(box, images + "/LM000001.XYZ", 0, Fetch{"pixels"});
    char out[1024] = "";
    EXPECT_EQ(client_Get_ImageName(out), 0);
    EXPECT_EQ(TempDir::read(images + "/LM000001.XYZ"), "pixels");
    // Result 0 with a name still fetches and writes the image, but no image.delete is sent.
    EXPECT_EQ(box.Count("image.delete"), 0u);
}

TEST_F(ClientTest, NoImageWaitingWritesNothing) {
    FakeBox box;
    Start(box.server());
    ASSERT_EQ(Open(), 0);
    // An empty name means nothing is waiting: the out buffer is cleared from "junk" and nothing is
    // fetched.
    box.Answers("image.name", Struct({{"result", 0}, {"name", ""}, {"metadata", BytesOf("INFO")}}));
    char out[1024] = "junk";
    EXPECT_EQ(client_Get_ImageName(out), 0);
    EXPECT_STREQ(out, "");
    box.Answers("image.name", Struct({{"result", 1}, {"name", images + "/LM000002.XYZ"}}));
    EXPECT_EQ(client_Get_ImageName(out), 1);  // no metadata: nothing waits
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(fs::is_empty(images));
    // The folder is still empty and no size was asked for, so neither case began a fetch.
    EXPECT_EQ(box.Count("file.getsize"), 0u);
}

TEST_F(ClientTest, ChunkFailuresEndTheFetchAfterThreeInARow) {
    FakeBox box;
    Start(box.server());
    ASSERT_EQ(Open(), 0);
    const std::string name = images + "/LM000003.XYZ";
    // Every answer but the bytes asked for is a failed chunk; a positive result is no count of
    // bytes (such a box once had an image of zeros handed over and deleted on it).
    struct Bad {
        XmlRpcValue answer;
        int result;
    };
    // -100 passes through unchanged. Result 0 without data gives the file error. Every other case
    // gives the answer error: a positive result with or without data, 102401 bytes when 102400
    // were asked, and 5001 bytes from a 5000-byte image.
    const std::vector<Bad> bad = {
        {Struct({{"result", -100}}), -100},
        {Struct({{"result", 0}}), LUMORA_E_FILE},
        {Struct({{"result", 5}}), LUMORA_E_BOX_ANSWER},
        {Struct({{"result", 102400}, {"data", BytesOf("xx")}}), LUMORA_E_BOX_ANSWER},
        {Struct({{"result", 0}, {"data", BytesOf(std::string(102401, 'c'))}}), LUMORA_E_BOX_ANSWER},
        {Struct({{"result", 0}, {"data", BytesOf(std::string(5001, 'c'))}}), LUMORA_E_BOX_ANSWER}};
    // Each case fails three chunk requests in a row and then ends, so the running total grows by 3
    // per case.
    size_t requests = 0;
    for (const Bad& b : bad) {
        ServeImage(box, name, 1, Fetch{std::string(5000, 'x')});
        // This fixed answer is given after ServeImage and replaces its file.getdata handler for
        // this round.
        box.Answers("file.getdata", b.answer);
        char out[1024] = "";
        EXPECT_EQ(client_Get_ImageName(out), b.result) << b.answer.toXml();
        // A failed fetch leaves the image's path in out, whereas a refused name clears it.
        EXPECT_EQ(std::string(out), name);  // the failed image's path
        EXPECT_EQ(box.Count("file.getdata"), requests += 3);
        EXPECT_EQ(box.Count("image.delete"), 0u);
        // Neither the image nor its info file, nor a part of them, is left.
        EXPECT_TRUE(fs::is_empty(images)) << b.answer.toXml();
    }
    // The four answer-error cases each log at least one "not a chunk" line, hence the bound of 4.
    EXPECT_GE(Lines(3, "not a chunk"), 4);

    // Cut off after two chunks: nothing under the image's name; the next try fetches it whole.
    Fetch fetch;
    fetch.content.assign(250000, 'y');
    ServeImage(box, name, 1, fetch);
    box.On("file.getdata", [fetch](XmlRpcValue& p, XmlRpcValue& r) {
        // Offsets 0 and 102400 are answered; the third chunk at 204800 fails with -100 on all
        // three tries, so the fetch ends after two good chunks.
        r["result"] = int(p[1]) < 2 * 102400 ? 0 : -100;
        r["data"] = int(p[1]) < 2 * 102400 ? XmlRpcValue(fetch.Chunk(int(p[1]), int(p[2]))) : BytesOf("");
    });
    char out[1024] = "";
    EXPECT_EQ(client_Get_ImageName(out), -100);
    EXPECT_TRUE(fs::is_empty(images));
    ServeImage(box, name, 1, fetch);
    // ServeImage restores the full handler, and the same name is then fetched again from offset 0.
    EXPECT_EQ(client_Get_ImageName(out), 1);
    EXPECT_EQ(TempDir::read(name), fetch.content);
    EXPECT_EQ(TempDir::read(images + "/LM000003.txt"), "INFO");
    EXPECT_EQ(box.Count("image.delete"), 1u);
    // No image had been fetched before in this folder, so the numbering record is created with 3.
    EXPECT_EQ(TempDir::read(images + "/" + NUMBERING_FILE), "3\n");
}

TEST_F(ClientTest, AStalledBoxCostsEveryAttemptItsLimit) {
    // Every chunk request outlasts the limit of an attempt: 3 chunk tries of 6 attempts each,
    // which at the protocol's 10 s make Get_ImageName block for 180 s before -2001.
    ClientTimings t = CurrentClientTimings();
    // A 50 ms limit against a 100 ms stall makes every attempt time out, which keeps the test
    // short.
    t.callLimitSeconds = 0.05;
    SetClientTimings(t);
    FakeBox box;
    Start(box.server());
    ASSERT_EQ(Open(), 0);
    const std::string name = images + "/LM000004.XYZ";
    ServeImage(box, name, 1, Fetch{"data"});
    box.On("file.getdata", [](XmlRpcValue&, XmlRpcValue& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the box stalls
        r = Struct({{"result", 0}, {"data", BytesOf("data")}});
    });
    char out[1024] = "";
    EXPECT_EQ(client_Get_ImageName(out), LUMORA_E_REMOTE);
    // Six attempts per chunk try (five retry lines each), three times.
    EXPECT_EQ(Lines(5, "xmlrpc file.getdata ret= -2001 retry="), 15);
    // At most 18 requests (3 tries × 6 attempts) can reach the box.
    EXPECT_LE(box.Count("file.getdata"), 18u);
    EXPECT_EQ(box.Count("image.delete"), 0u);
    EXPECT_TRUE(fs::is_empty(images));
}

TEST_F(ClientTest, NamesOutsideTheImageFolderAreRefused) {
    FakeBox box;
    Start(box.server());
    ASSERT_EQ(Open(), 0);
    const std::string other = dir.file("other");
    fs::create_directories(other);
    fs::create_symlink(other + "/target.XYZ", images + "/link.XYZ");
    fs::create_directory_symlink(other, images + "/linkdir");
    // The refused names are: an escape through "..", a name in another folder, a subfolder, a bare
    // relative name, a symlink to a file outside, a path through a symlinked folder, the folder's
    // parent, the folder itself, and the root.
    const std::vector<std::string> refused = {
        images + "/../LM000001.XYZ", other + "/LM000001.XYZ", images + "/sub/LM000001.XYZ",
        "LM000001.XYZ", images + "/link.XYZ", images + "/linkdir/LM000001.XYZ", images + "/..",
        images + "/", "/"};
    for (const std::string& name : refused) {
        ServeImage(box, name, 1, Fetch{"data"});
        char out[1024] = "junk";
        EXPECT_EQ(client_Get_ImageName(out), LUMORA_E_FILE) << name;
        EXPECT_STREQ(out, "") << name;
    }
    // Each refusal logs one "refused" line. No size request was made, so a refusal happens before
    // any fetch starts.
    EXPECT_EQ(Lines(3, "refused"), int(refused.size()));
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_FALSE(fs::exists(images + "/sub"));
    EXPECT_FALSE(fs::exists(dir.file("LM000001.XYZ")));
    // Neither the image nor its .txt file appears in the parent folder.
    EXPECT_FALSE(fs::exists(dir.file("LM000001.txt")));
    EXPECT_EQ(box.Count("file.getsize"), 0u);

    // Inside the folder, also through "." and a missing folder created on the way.
    fs::remove_all(images);
    ServeImage(box, images + "/./LM000009.XYZ", 1, Fetch{"data"});
    char out[1024] = "";
    EXPECT_EQ(client_Get_ImageName(out), 1);
    EXPECT_EQ(TempDir::read(images + "/LM000009.XYZ"), "data");
}

TEST_F(ClientTest, AnswersAreCutToTheLocalRecords) {
    FakeBox box;
    Start(box.server());
    box.Answers("scannerdiag.get", Struct({{"result", 5}, {"buffer", BytesOf(std::string(40, 'D'))}}));
    unsigned char diag[64];
    std::memset(diag, 0, sizeof diag);
    EXPECT_EQ(client_Get_ScannerDiag(reinterpret_cast<ScannerDiag*>(diag)), 5);
    // The buffer is zeroed, so the byte after the 24 copied ends the string; the extra 16 bytes of
    // the answer are dropped.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(diag)), std::string(24, 'D'));

    box.Answers("scannerfeatures.get", Struct({{"result", 0}, {"buffer", BytesOf(std::string(60, 'F'))}}));
    unsigned char features[64] = {};
    EXPECT_EQ(client_Get_ScannerFeatures(reinterpret_cast<ScannerFeatures*>(features)), 0);
    // 60 bytes are sent and only 52 are copied.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(features)), std::string(52, 'F'));

    box.Answers("serial.get", Struct({{"result", 0}, {"serial", std::string(100, 'S')}}));
    char serial[80];
    std::memset(serial, 'x', sizeof serial);
    EXPECT_EQ(client_Get_Serialnumber(serial), 0);
    // The buffer is prefilled with 'x', so the string ends only because the client writes a
    // terminator after 63 characters.
    EXPECT_EQ(std::string(serial), std::string(63, 'S'));

    box.Answers("prescan.get", Struct({{"result", 0}, {"buffer", BytesOf(std::string(2000, 'P'))}}));
    std::vector<char> line(1100, 0);
    EXPECT_EQ(client_Get_Prescanline(line.data()), 0);
    // 2000 bytes are sent and only 1024 reach the 1100-byte zeroed line.
    EXPECT_EQ(std::string(line.data()), std::string(1024, 'P'));

    // Extended control: the out buffer up to out size; with out size 0 it is ignored.
    box.Answers("ctrl.ext", Struct({{"result", 3}, {"outbuffer", BytesOf("abcdef")}}));
    char out[8] = {};
    int outLen = -1;
    EXPECT_EQ(client_Ext_ScannerCTRL(0x1002, "in", 2, out, 4, &outLen), 3);
    // 6 bytes are sent, 4 fit the out size, and outLen reports the 4 copied.
    EXPECT_EQ(outLen, 4);
    EXPECT_EQ(std::string(out), "abcd");
    char untouched[4] = {'u', 'u', 'u', 0};
    EXPECT_EQ(client_Ext_ScannerCTRL(0x1002, "in", 2, untouched, 0, &outLen), 3);
    EXPECT_EQ(outLen, 0);
    // With out size 0 the buffer keeps "uuu" and outLen is set to 0.
    EXPECT_STREQ(untouched, "uuu");
    auto sent = box.Requests("ctrl.ext");
    ASSERT_EQ(sent[0].size(), 3);
    EXPECT_EQ(int(sent[0][0]), 0x1002);
    // The request carries the code, the out size 4 and the 2 input bytes of the first call.
    EXPECT_EQ(int(sent[0][1]), 4);
    EXPECT_EQ(sent[0][2].size(), 2);
    EXPECT_EQ(Lines(8, "client_Ext_ScannerCTRL 1111 InBufferSize=2, OutbufferSize=4, Bytecount=4"), 1);

    // A data chunk longer than asked is no chunk.
    box.Answers("file.getdata", Struct({{"result", 0}, {"data", BytesOf(std::string(300, 'c'))}}));
    std::vector<char> chunk(102400, 0);
    // 300 bytes in answer to a request for 100 is the answer error; 100 bytes returns the byte
    // count.
    EXPECT_EQ(client_GetFileData("/x", 0, 100, chunk.data()), LUMORA_E_BOX_ANSWER);
    box.Answers("file.getdata", Struct({{"result", 0}, {"data", BytesOf(std::string(100, 'c'))}}));
    EXPECT_EQ(client_GetFileData("/x", 0, 100, chunk.data()), 100);
}

TEST_F(ClientTest, WrongAnswerTypesAreProtocolErrors) {
    FakeBox box;
    Start(box.server());
    // An open answered by the string "0" instead of an int is the answer error, and ClientOpened
    // stays 0.
    box.Answers("scanner.open", "0");
    EXPECT_EQ(Open(), LUMORA_E_BOX_ANSWER);
    EXPECT_EQ(ClientOpened.load(), 0);
    EXPECT_EQ(Lines(3, "scanner.open: unexpected answer from the box (int)"), 1);

    // A name sent as an int clears the out buffer; a bare int instead of a struct is refused in
    // the same way.
    box.Answers("image.name", Struct({{"result", 1}, {"name", 5}, {"metadata", BytesOf("I")}}));
    char out[1024] = "junk";
    EXPECT_EQ(client_Get_ImageName(out), LUMORA_E_BOX_ANSWER);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Lines(3, "image.name: unexpected answer from the box (name)"), 1);
    box.Answers("image.name", 1);
    EXPECT_EQ(client_Get_ImageName(out), LUMORA_E_BOX_ANSWER);

    // Each of these answers has one member of the wrong type: serial as bytes, buffer as text,
    // result as a string, data as text, and light status as a double.
    box.Answers("serial.get", Struct({{"result", 0}, {"serial", BytesOf("S1")}}));
    char serial[64] = "";
    EXPECT_EQ(client_Get_Serialnumber(serial), LUMORA_E_BOX_ANSWER);
    box.Answers("scannerdiag.get", Struct({{"result", 0}, {"buffer", "text"}}));
    ScannerDiag diag{};
    EXPECT_EQ(client_Get_ScannerDiag(&diag), LUMORA_E_BOX_ANSWER);
    box.Answers("ctrl.ext", Struct({{"result", "0"}}));
    int outLen = 0;
    EXPECT_EQ(client_Ext_ScannerCTRL(0x1001, nullptr, 0, nullptr, 0, &outLen), LUMORA_E_BOX_ANSWER);
    box.Answers("file.getdata", Struct({{"result", 0}, {"data", "text"}}));
    std::vector<char> chunk(102400);
    EXPECT_EQ(client_GetFileData("/x", 0, 102400, chunk.data()), LUMORA_E_BOX_ANSWER);
    box.Answers("scanner.light_status", 2.5);
    EXPECT_EQ(client_Get_LightStatus(), LUMORA_E_BOX_ANSWER);
    // A single request shows that a wrong type is not retried, unlike a failed call.
    EXPECT_EQ(box.Count("scanner.light_status"), 1u);
}

TEST_F(ClientTest, ReportIsWrittenToTheApplicationsPath) {
    FakeBox box;
    Start(box.server());
    box.Answers("ctrl.report", Struct({{"result", 0}, {"report", BytesOf("line 1\nline 2\n")}}));
    const std::string path = dir.file("reports/today/report.txt");
    // The folders of the report path do not exist beforehand, so the client creates them before it
    // writes.
    EXPECT_EQ(client_Report(path.c_str()), 0);
    EXPECT_EQ(TempDir::read(path), "line 1\nline 2\n");
    EXPECT_EQ(std::string(box.Requests("ctrl.report")[0][0]), path);
}

TEST_F(ClientTest, ExtraHeaderNeedsBytes) {
    FakeBox box;
    Start(box.server());
    // A size of 0 or a null buffer is rejected before any call, so header.set is never sent.
    EXPECT_EQ(client_Set_ImageExtraHeader(0, "x"), LUMORA_E_NOT_FOUND);
    EXPECT_EQ(client_Set_ImageExtraHeader(3, nullptr), LUMORA_E_NOT_FOUND);
    EXPECT_EQ(box.Count("header.set"), 0u);
    EXPECT_EQ(client_Set_ImageExtraHeader(3, "abc"), 0);
    EXPECT_EQ(box.Requests("header.set")[0][0].size(), 3);
    // The simple int calls carry their arguments.
    EXPECT_EQ(client_ATRIUM_Mode(1, 9), 0);
    // Index 1 holds the second argument, 9.
    EXPECT_EQ(int(box.Requests("ctrl.ATRIUMMode")[0][1]), 9);
    EXPECT_EQ(client_Run_BeltdriveEx(-20), 0);
    EXPECT_EQ(int(box.Requests("ctrl.beltdrive")[0][0]), -20);
}

}  // namespace

namespace {

TEST(XmlRpcShape, OnlyWholeProtocolMessagesPass) {
    const std::string v = "<value><struct><member><name>result</name><value><i4>1</i4></value></member>"
                          "<member><name>data</name><value><base64>AAEC\r\nAw==</base64></value></member>"
                          "</struct></value>";
    // A response passes with an XML prolog and whitespace around its parts, and so does a fault
    // response.
    EXPECT_TRUE(XmlRpcResponseShapeOk("<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>\r\n\t" + v +
                                      "\r\n</param></params></methodResponse>\r\n"));
    EXPECT_TRUE(XmlRpcResponseShapeOk("<methodResponse><fault><value><struct><member><name>faultCode</name>"
                                      "<value><i4>-1</i4></value></member></struct></value></fault></methodResponse>"));
    EXPECT_TRUE(XmlRpcCallShapeOk("<methodCall><methodName>a.b</methodName><params><param><value>text</value>"
                                  "</param><param><value><array><data><value><string/></value></data></array>"
                                  "</value></param></params></methodCall>"));
    // A call without a params element passes.
    EXPECT_TRUE(XmlRpcCallShapeOk("<methodCall><methodName>scanner.status</methodName></methodCall>"));
    // The broken calls are: an unclosed value, an extra element inside a value, a message cut off,
    // trailing text, a struct member without a name, and an empty string.
    const char* const broken[] = {
        "<methodCall><methodName>a</methodName><params><param><value><base64>AAEC</base64></param></params></methodCall>",
        "<methodCall><methodName>a</methodName><params><param><value><i4>1</i4><x/></value></param></params></methodCall>",
        "<methodCall><methodName>a</methodName><params><param><value><array><data><value><i4>1</i4></value>",
        "<methodCall><methodName>a</methodName></methodCall>trailing",
        "<methodCall><methodName>a</methodName><params><param><value><struct><member><value><i4>1</i4></value>"
        "</member></struct></value></param></params></methodCall>",
        ""};
    for (const char* xml : broken) EXPECT_FALSE(XmlRpcCallShapeOk(xml)) << xml;

    // Scalars pass only in forms the library reads as values: it leaks the array or struct
    // around one it cannot read, and reads past the end of an empty <base64/>.
    const struct {
        const char* value;
        bool passes;
    } scalars[] = {{"<i4>5</i4>", true},          {"<int> -3 </int>", true},
                   {"<i4>x</i4>", false},         {"<i4>5x</i4>", false},
                   {"<i4></i4>", false},          {"<i4/>", false},
                   {"<i8>5</i8>", false},         {"<boolean>1</boolean>", true},
                   {"<boolean>2</boolean>", false}, {"<double>-1.5e3</double>", true},
                   {"<double>.5</double>", false}, {"<double>nan</double>", false},
                   {"<string/>", true},           {"<string>a&amp;b</string>", true},
                   {"<base64>QUJD</base64>", true}, {"<base64></base64>", true},
                   {"<base64/>", false},          {"<dateTime.iso8601>20261210T10:11:12</dateTime.iso8601>", true},
                   {"<dateTime.iso8601>2026-12-10</dateTime.iso8601>", false},
                   {"<struct></struct>", true},   {"<struct/>", false},
                   {"<array><data/></array>", true},
                   {"text\x10", false},            {"tab\tand\r\nnewline", true}};
    for (const auto& c : scalars) {
        // Each form is checked on its own and inside an array, in both a call and a response: four
        // checks per case.
        const std::string inArray = std::string("<value><array><data><value>") + c.value + "</value></data></array></value>";
        for (const std::string& value : {std::string("<value>") + c.value + "</value>", inArray}) {
            EXPECT_EQ(XmlRpcCallShapeOk("<methodCall><methodName>a</methodName><params><param>" + value +
                                        "</param></params></methodCall>"),
                      c.passes)
                << value;
            EXPECT_EQ(XmlRpcResponseShapeOk("<methodResponse><params><param>" + value + "</param></params></methodResponse>"),
                      c.passes)
                << value;
        }
    }
    // A NUL ends the library's scan of a tag: never let one through.
    const char withNul[] = "<methodCall><methodName>a</methodName><params><param><value>a\0b"
                           "</value></param></params></methodCall>";
    // 61 is the index of the embedded NUL. The same message passes once the NUL becomes a space,
    // so the NUL alone makes it fail. sizeof − 1 drops only the literal's final terminator.
    EXPECT_TRUE(XmlRpcCallShapeOk(std::string(withNul, sizeof withNul - 1).replace(61, 1, " ")));
    EXPECT_FALSE(XmlRpcCallShapeOk(std::string(withNul, sizeof withNul - 1)));
    std::string deep = "<methodCall><methodName>a</methodName><params><param>";
    // A thousand nested arrays that are opened and never closed are refused.
    for (int i = 0; i < 1000; ++i) deep += "<value><array><data>";
    EXPECT_FALSE(XmlRpcCallShapeOk(deep));
}

}  // namespace
