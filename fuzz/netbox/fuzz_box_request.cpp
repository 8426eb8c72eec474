// Requests of any bytes to the box server: each input is sent as it stands on a fresh loopback
// connection to the box's HTTP front (then the sending side is shut), and the answer is read
// to its end. The box's methods run over a driver of stand-in functions that keep one image
// in the box's image folder. Nothing may crash, hang, or touch a file outside the box folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "box_service.h"
#include "common/temp_dir.h"
#include "http_front.h"
#include "platform/ini2.h"
#include "protocol_server.h"

namespace {

// The box's image folder, set once by Box's constructor and read by ImageName, a plain function
// with no access to the Box.
std::string imagesFolder;

void WriteFile(const std::string& path, const char* text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

int Zero() { return 0; }
void Nothing() {}
int OneInt(int) { return 0; }
int TwoInts(int, int) { return 0; }
// A status word with 1 in its low byte, the count of finished images, so clients are told an image
// is ready.
int Status() { return 0x00000001; }
// Each call writes a fresh image and its info file, so image.name always finds an image with
// readable metadata. The name is written within the 1024 bytes the driver interface gives that
// buffer.
int ImageName(char* name) {
    const std::string image = imagesFolder + "/LM000001.XYZ";
    WriteFile(image, "pixels");
    WriteFile(imagesFolder + "/LM000001.txt", "info");
    std::snprintf(name, 1024, "%s", image.c_str());
    return 1;
}
int DeleteImage(const char* name) { return std::remove(name) == 0 ? 0 : -2; }
int ExtraHeader(int, const void*) { return 0; }
int Buffer(void*) { return 0; }
// Constant bytes fill the whole record, so answers carry data of the record's full size.
int Diag(ScannerDiag* d) {
    std::memset(d, 1, sizeof *d);
    return 0;
}
int Features(ScannerFeatures* f) {
    std::memset(f, 2, sizeof *f);
    return 0;
}
int Serial(char* text) {
    std::snprintf(text, 64, "LS2026-000117");
    return 0;
}
int Ext(unsigned, const void*, int, void* out, int outSize, int* outLen) {
    if (out && outSize > 0) std::memset(out, 3, size_t(outSize));
    *outLen = outSize;
    return 0;
}
int IniName(char* path) {
    path[0] = 0;
    return 0;
}

struct Box {
    TempDir folder;
    // Refers to folder's path, so it must stay declared after folder.
    const std::string& dir = folder.path();
    DriverLibrary driver;
    bool remote = false;
    ProtocolServer rpc;
    std::unique_ptr<BoxService> service;
    std::unique_ptr<HttpFront> front;
    std::atomic<bool> stop{false};
    std::thread thread;

    Box() {
        if (dir.empty()) std::abort();  // no folder of its own: nothing to fuzz in
        BoxFolders folders(dir);
        imagesFolder = folders.images;
        std::string error;
        // Creates the box's folders and settings files before the service is built on them.
        BoxService::Prepare(folders, &error);
        driver.ApiInit = Zero;
        driver.ApiExit = Nothing;
        driver.Open_Scanner = OneInt;
        driver.Close_Scanner = Zero;
        driver.Aktivate_Scanner = Zero;
        driver.Deaktivate_Scanner = Zero;
        driver.Get_Status = Status;
        driver.Get_LightStatus = Zero;
        driver.ClearScanner = OneInt;
        driver.Get_ImageName = ImageName;
        driver.Delete_Image = DeleteImage;
        driver.Set_ImageExtraHeader = ExtraHeader;
        driver.Get_Prescanline = Buffer;
        driver.Set_Prescanmode = OneInt;
        driver.Get_ScannerDiag = Diag;
        driver.Get_ScannerFeatures = Features;
        driver.Get_Serialnumber = Serial;
        driver.Run_BeltdriveEx = OneInt;
        driver.SetEraseMode = OneInt;
        driver.Ext_ScannerCTRL = Ext;
        driver.ATRIUM_Mode = TwoInts;
        driver.Get_IniFileName = IniName;
        driver.remote = &remote;
        service = std::make_unique<BoxService>(driver, folders, BoxLimits{}, "", [](const std::string&) {});
        service->Register(rpc);
        HttpLimits limits;
        limits.exchangeSeconds = 2;
        front = std::make_unique<HttpFront>(rpc, limits, PeerFilter{}, [](const std::string&) {});
        // Port 0 on loopback lets the system pick a free port, read back through Port() for each
        // input.
        front->Listen("127.0.0.1", 0, &error);
        // The front runs until stop is set, with the service's Tick passed as its callback.
        thread = std::thread([this] { front->Run(stop, [this] { service->Tick(); }); });
    }
    // Sets stop and joins the thread, so the front has stopped before the members it uses are
    // destroyed.
    ~Box() {
        stop = true;
        thread.join();
    }
};

// After any open: every key of the box's configuration that names a file stays in its folders.
void CheckConfinedKeys(const std::string& dir) {
    ini2 config;
    // With no readable configuration there is nothing to check.
    if (config.load((dir + "/lumora.ini").c_str()) != 0) return;
    auto value = [&config](const char* section, const char* key) {
        char text[1024] = "";
        config.get(section, key, text, "", sizeof text);
        return std::string(text);
    };
    for (const char* key : {"TempFile", "Firmware", "FirmwareUSB", "FirmwareCalyx"}) {
        const std::string v = value("Scanner", key);
        // These keys must stay plain names: a slash, a colon or a bare .. ends the run.
        if (v.find('/') != std::string::npos || v.find(':') != std::string::npos || v == "..") std::abort();
    }
    for (const char* section : {"Param_1", "Demo_Param_1"})
        for (const char* key : {"Script", "DemoImage"}) {
            const std::string v = value(section, key);
            if (v.find('/') != std::string::npos || v.find(':') != std::string::npos || v == "..") std::abort();
        }
    // The calibration key is the exception: it must lie directly in the devices folder, with no
    // slash after that prefix.
    const std::string calibration = value("Scanner", "Kalibrierdaten");
    const std::string devices = dir + "/devices/";
    if (!calibration.empty() && (calibration.rfind(devices, 0) != 0 ||
                                 calibration.find('/', devices.size()) != std::string::npos))
        std::abort();
}

// The function-local static builds the box on the first input only.
Box& TheBox() {
    static Box box;
    return box;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Box& box = TheBox();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(box.front->Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A five-second receive timeout stops recv waiting on a silent server.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (size_t sent = 0; sent < size;) {
            // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE. Partial sends loop
            // until every byte is out or send fails.
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        // Shutting the write side marks the end of the request, so the server can answer and
        // close.
        shutdown(fd, SHUT_WR);
        char buffer[4096];
        // Drains the answer until the server closes or the timeout expires. The content is not
        // inspected.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    close(fd);
    // Checked after every input, since any request may have rewritten the configuration.
    CheckConfinedKeys(box.dir);
    return 0;
}
