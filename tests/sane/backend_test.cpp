// The backend through its entry points, loaded and called as SANE's dll backend does.
#include <dlfcn.h>
#include <sane/sane.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../../sane/backend_config.h"
#include "platform/plugin_loader.h"
#include "sane_fixture.h"

namespace {

// Holds the dlopen handle and one pointer per backend entry point. The pointers stay unset until
// Load binds them, so a test calls none of them before Load returns true.
struct Backend {
    void* handle = nullptr;
    SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback);
    void (*exit)();
    SANE_Status (*getDevices)(const SANE_Device***, SANE_Bool);
    SANE_Status (*open)(SANE_String_Const, SANE_Handle*);
    void (*close)(SANE_Handle);
    const SANE_Option_Descriptor* (*descriptor)(SANE_Handle, SANE_Int);
    SANE_Status (*control)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
    SANE_Status (*parameters)(SANE_Handle, SANE_Parameters*);
    SANE_Status (*start)(SANE_Handle);
    SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
    void (*cancel)(SANE_Handle);

    bool Load() {
        // RTLD_NOW makes unresolved symbols fail at load time, not at the first call. RTLD_LOCAL
        // keeps the backend's symbols out of the global namespace, as a separately loaded backend
        // would be.
        handle = dlopen(SANE_BACKEND, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        // The generic lambda takes each member by reference, so one lambda serves every pointer
        // type. The && chain stops at the first name that fails, leaving later pointers unset and
        // Load returning false.
        auto bind = [&](auto& f, const char* name) { return platform::ResolveSymbol(handle, name, f); };
        return bind(init, "sane_lumora_init") && bind(exit, "sane_lumora_exit") &&
               bind(getDevices, "sane_lumora_get_devices") && bind(open, "sane_lumora_open") &&
               bind(close, "sane_lumora_close") &&
               bind(descriptor, "sane_lumora_get_option_descriptor") &&
               bind(control, "sane_lumora_control_option") &&
               bind(parameters, "sane_lumora_get_parameters") && bind(start, "sane_lumora_start") &&
               bind(read, "sane_lumora_read") && bind(cancel, "sane_lumora_cancel");
    }
};

// The configured library path under none/ is never written, so the driver cannot load. The backend
// still initialises, lists no device and refuses open with INVAL.
TEST(BackendConfig, WithoutTheDriverNoDeviceIsListed) {
    TempDir dir;
    dir.write("sane.d/lumora.conf", "library " + dir.file("none/liblumora.so") + "\n");
    // Set before init, because init is where the backend reads its configuration, as the re-init
    // in WithoutKeepImagesTheDriverFilesGoOnceRead relies on.
    setenv("SANE_CONFIG_DIR", dir.file("sane.d").c_str(), 1);
    Backend sane;
    ASSERT_TRUE(sane.Load());
    // The backend loads the driver once per process: this test runs in a process of its own.
    ASSERT_EQ(SANE_STATUS_GOOD, sane.init(nullptr, nullptr));
    const SANE_Device** devices = nullptr;
    ASSERT_EQ(SANE_STATUS_GOOD, sane.getDevices(&devices, SANE_TRUE));
    // The device list ends with a null entry, so a null first entry means an empty list.
    EXPECT_EQ(nullptr, devices[0]);
    SANE_Handle h = nullptr;
    EXPECT_EQ(SANE_STATUS_INVAL, sane.open("lumora", &h));
    sane.exit();
}

// Each ParseBackendConfig call starts from defaults. The second result keeps none of the first
// call's values. A trailing "# fast" comment is ignored, and an unknown key is skipped without
// failing the parse.
TEST(BackendConfig, KeysAndBounds) {
    BackendConfig c = ParseBackendConfig(
        "# comment\nlibrary /opt/x/liblumora.so\npoll-interval 5 # fast\nplate-timeout 30\n"
        "keep-images no\nunknown 1\n");
    EXPECT_EQ("/opt/x/liblumora.so", c.library);
    EXPECT_EQ(5, c.pollIntervalMs);
    EXPECT_EQ(30, c.plateTimeoutS);
    EXPECT_FALSE(c.keepImages);
    // Values out of bounds or malformed keep the defaults.
    c = ParseBackendConfig("poll-interval 0\nplate-timeout -1\nkeep-images maybe\npoll-interval 5 6\n");
    // poll-interval 0 is out of bounds, and "5 6" has an extra token, so both lines are rejected
    // and the default 20 stays. Likewise -1 leaves plate-timeout at 0, and "maybe" leaves
    // keep-images true.
    EXPECT_EQ(20, c.pollIntervalMs);
    EXPECT_EQ(0, c.plateTimeoutS);
    EXPECT_TRUE(c.keepImages);
}

// SetUp loads the backend and initialises it. TearDown closes h only when it is non-null, so a
// test that closes the handle itself must reset h to nullptr.
class Backend_ : public SaneTest {
public:
    void SetUp() override {
        SaneTest::SetUp();
        ASSERT_TRUE(sane.Load()) << dlerror();
        ASSERT_EQ(SANE_STATUS_GOOD, sane.init(nullptr, nullptr));
    }
    void TearDown() override {
        if (h) sane.close(h);
        sane.exit();
        SaneTest::TearDown();
    }

    // Index of the option of that name, -1 when none.
    int Option(const char* name) {
        // Under the SANE standard, option 0 holds the option count. The scan therefore starts at
        // 1. A name that is not found gives -1, which makes the EXPECT in Text or Word fail.
        SANE_Int count = 0;
        sane.control(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
        for (int i = 1; i < count; i++)
            if (const SANE_Option_Descriptor* d = sane.descriptor(h, i); d && d->name && !strcmp(d->name, name))
                return i;
        return -1;
    }
    std::string Text(const char* name) {
        // Must be large enough for the option's string value, which the backend writes in place.
        char value[512] = "";
        EXPECT_EQ(SANE_STATUS_GOOD, sane.control(h, Option(name), SANE_ACTION_GET_VALUE, value, nullptr));
        return value;
    }
    SANE_Word Word(const char* name) {
        // Starts at -1 so a refused get returns a value no option here would hold.
        SANE_Word value = -1;
        EXPECT_EQ(SANE_STATUS_GOOD, sane.control(h, Option(name), SANE_ACTION_GET_VALUE, &value, nullptr));
        return value;
    }
    // Reads the frame to its end in small pieces.
    std::vector<SANE_Byte> ReadAll(SANE_Status* last) {
        std::vector<SANE_Byte> all;
        // Frames span many reads. A 320x256 16-bit plate is 163840 bytes, taking 40 full reads
        // plus one of 3840, then EOF. The status that ends the loop is left in *last, and that
        // call's bytes are not appended.
        SANE_Byte buffer[4000];
        SANE_Int n = 0;
        while ((*last = sane.read(h, buffer, sizeof buffer, &n)) == SANE_STATUS_GOOD)
            all.insert(all.end(), buffer, buffer + n);
        return all;
    }

    Backend sane;
    SANE_Handle h = nullptr;
};

TEST_F(Backend_, ListsOpensAndDescribesTheParameterSet) {
    const SANE_Device** devices = nullptr;
    ASSERT_EQ(SANE_STATUS_GOOD, sane.getDevices(&devices, SANE_TRUE));
    ASSERT_NE(nullptr, devices[0]);
    EXPECT_STREQ("lumora", devices[0]->name);
    EXPECT_EQ(nullptr, devices[1]);
    ASSERT_EQ(SANE_STATUS_GOOD, sane.open("lumora", &h));
    SANE_Handle second = nullptr;
    // Only one handle at a time: a second open of the same device reports busy, and an unknown
    // name is invalid.
    EXPECT_EQ(SANE_STATUS_DEVICE_BUSY, sane.open("lumora", &second));
    EXPECT_EQ(SANE_STATUS_INVAL, sane.open("other", &second));

    const SANE_Option_Descriptor* sets = sane.descriptor(h, Option("parameter-set"));
    ASSERT_NE(nullptr, sets);
    ASSERT_EQ(SANE_CONSTRAINT_STRING_LIST, sets->constraint_type);
    std::vector<std::string> names;
    // The constraint's string list ends with a null pointer.
    for (auto* s = sets->constraint.string_list; *s; ++s) names.push_back(*s);
    ASSERT_EQ(6u, names.size());
    EXPECT_EQ("Intra-oral high resolution 25um", names[0]);
    EXPECT_EQ(names[0], Text("parameter-set"));
    // The values follow 25400 divided by the pixel size in micrometres: 25400/25 gives 1016, and
    // 25400/50 gives 508.
    EXPECT_EQ(1016, Word("resolution"));  // 25 um
    EXPECT_EQ("intra", Text("plate-kind"));
    EXPECT_EQ("Gray", Text("mode"));
    EXPECT_EQ(16, Word("depth"));

    // Read-only options refuse a value; a set of another name is refused.
    SANE_Word dpi = 600;
    EXPECT_EQ(SANE_STATUS_INVAL, sane.control(h, Option("resolution"), SANE_ACTION_SET_VALUE, &dpi, nullptr));
    char bad[64] = "no such set";
    EXPECT_EQ(SANE_STATUS_INVAL, sane.control(h, Option("parameter-set"), SANE_ACTION_SET_VALUE, bad, nullptr));
    SANE_Word depth = 12;
    EXPECT_EQ(SANE_STATUS_INVAL, sane.control(h, Option("depth"), SANE_ACTION_SET_VALUE, &depth, nullptr));

    // Another set reopens the scanner with it.
    char pano[260];
    // SET_VALUE takes a writable buffer, so the set name is copied into one. snprintf truncates
    // anything longer than 259 characters.
    std::snprintf(pano, sizeof pano, "%s", names[3].c_str());
    SANE_Int info = 0;
    ASSERT_EQ(SANE_STATUS_GOOD, sane.control(h, Option("parameter-set"), SANE_ACTION_SET_VALUE, pano, &info));
    // RELOAD_OPTIONS tells the frontend that descriptors and values changed, as plate-kind and
    // resolution do here.
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_EQ("pano", Text("plate-kind"));
    EXPECT_EQ(508, Word("resolution"));  // 50 um
    EXPECT_TRUE(Logged(6, "Open_Scanner ret=0")) << Log();
}

TEST_F(Backend_, AcquiresThePlateAsTheDriverWroteIt) {
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n[Plate_2]\nImage=phantom:shapes\nSlot=2\nAt=1\n");
    // The empty name is accepted as well as "lumora", per the SANE convention of opening the first
    // device.
    ASSERT_EQ(SANE_STATUS_GOOD, sane.open("", &h));
    SANE_Parameters p{};
    ASSERT_EQ(SANE_STATUS_GOOD, sane.parameters(h, &p));
    // Before start the height is unknown, so lines is -1. After start it matches the driver's
    // image file.
    EXPECT_EQ(-1, p.lines);  // not known before the plate is read
    ASSERT_EQ(SANE_STATUS_GOOD, sane.start(h));
    ASSERT_EQ(SANE_STATUS_GOOD, sane.parameters(h, &p));
    PlateImage first = DriverImage("LM000001.XYZ");
    EXPECT_EQ(SANE_FRAME_GRAY, p.format);
    EXPECT_TRUE(p.last_frame);
    EXPECT_EQ(16, p.depth);
    EXPECT_EQ(first.width, p.pixels_per_line);
    EXPECT_EQ(first.height, p.lines);
    // Two bytes per 16-bit sample.
    EXPECT_EQ(2 * first.width, p.bytes_per_line);
    SANE_Status last;
    std::vector<SANE_Byte> bytes = ReadAll(&last);
    EXPECT_EQ(SANE_STATUS_EOF, last);
    ASSERT_EQ(first.pixels.size() * 2, bytes.size());
    // Comparing raw bytes checks that the samples arrive in host byte order, unswapped.
    EXPECT_EQ(0, std::memcmp(first.pixels.data(), bytes.data(), bytes.size()));  // host order
    // Read to its end, the frame keeps its parameters until the acquisition ends: saned may
    // read the whole frame before it forwards the client's sane_get_parameters.
    ASSERT_EQ(SANE_STATUS_GOOD, sane.parameters(h, &p));
    EXPECT_EQ(first.height, p.lines);
    EXPECT_EQ(2 * first.width, p.bytes_per_line);

    // The second plate in 8 bits, negative: the driver's own square-root coding, inverted.
    SANE_Word depth = 8, negative = SANE_TRUE;
    ASSERT_EQ(SANE_STATUS_GOOD, sane.control(h, Option("depth"), SANE_ACTION_SET_VALUE, &depth, nullptr));
    ASSERT_EQ(SANE_STATUS_GOOD, sane.control(h, Option("negative"), SANE_ACTION_SET_VALUE, &negative, nullptr));
    ASSERT_EQ(SANE_STATUS_GOOD, sane.start(h));
    bytes = ReadAll(&last);
    EXPECT_EQ(SANE_STATUS_EOF, last);
    PlateImage second = DriverImage("LM000002.XYZ");
    std::vector<unsigned char> coded(second.pixels.size());
    unsigned short white = 0;
    // The expected 8-bit bytes come from the same conversion call the driver exposes. Each byte is
    // then inverted for negative. ASSERT inside the loop stops at the first differing index and
    // reports it.
    Convert_Image16_8(second.pixels.data(), coded.data(), second.width, second.height, 0, &white);
    ASSERT_EQ(coded.size(), bytes.size());
    for (size_t i = 0; i < coded.size(); ++i) ASSERT_EQ(255 - coded[i], bytes[i]) << i;
    sane.cancel(h);
    EXPECT_TRUE(Logged(6, "Deaktivate_Scanner ret=0"));
}

TEST_F(Backend_, CancelWhileWaitingDisarmsAndKeepsTheScannerOpen) {
    ASSERT_EQ(SANE_STATUS_GOOD, sane.open("lumora", &h));
    // Polls the log every 5 ms until activation is logged, then cancels from this thread while the
    // main thread is still blocked in start.
    std::thread canceller([this] {
        while (!Logged(6, "Aktivate_Scanner ret=0")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sane.cancel(h);
    });
    EXPECT_EQ(SANE_STATUS_CANCELLED, sane.start(h));  // no plate comes
    canceller.join();
    EXPECT_TRUE(Logged(6, "Deaktivate_Scanner ret=0"));
    // Cancel only deactivates: without a Close_Scanner line, the same handle can start again
    // below.
    EXPECT_FALSE(LoggedContaining(6, "Close_Scanner"));

    // The next plate arrives after the cancel: the open scanner reads it.
    lumora_emu::PlateEntry plate;
    plate.image = "phantom:bars";
    plate.slot = 1;
    plate.atSeconds = 0.5;
    Emu().FeedPlate(plate);
    ASSERT_EQ(SANE_STATUS_GOOD, sane.start(h));
    SANE_Status last;
    std::vector<SANE_Byte> bytes = ReadAll(&last);
    EXPECT_EQ(SANE_STATUS_EOF, last);
    EXPECT_EQ(DriverImage("LM000001.XYZ").pixels.size() * 2, bytes.size());
    sane.close(h);
    // Reset so TearDown does not close the handle a second time.
    h = nullptr;
    EXPECT_TRUE(Logged(6, "Close_Scanner ret=0"));
}

TEST_F(Backend_, WithoutKeepImagesTheDriverFilesGoOnceRead) {
    // A 1 ms poll interval, and driver image files are deleted once read. exit followed by init
    // applies the new file.
    dir.write("sane.d/lumora.conf", "poll-interval 1\nkeep-images no\n");
    sane.exit();
    ASSERT_EQ(SANE_STATUS_GOOD, sane.init(nullptr, nullptr));  // reads the configuration again
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
    ASSERT_EQ(SANE_STATUS_GOOD, sane.open("lumora", &h));
    ASSERT_EQ(SANE_STATUS_GOOD, sane.start(h));
    SANE_Status last;
    EXPECT_EQ(320u * 256u * 2u, ReadAll(&last).size());
    EXPECT_EQ(SANE_STATUS_EOF, last);
    // No driver file for the first plate may remain after its frame has been read to EOF.
    for (const std::string& f : ImageFiles()) EXPECT_EQ(std::string::npos, f.find("LM000001")) << f;
}

TEST_F(Backend_, CancelWhileReadingEndsTheFrame) {
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
    ASSERT_EQ(SANE_STATUS_GOOD, sane.open("lumora", &h));
    ASSERT_EQ(SANE_STATUS_GOOD, sane.start(h));
    SANE_Byte buffer[100];
    SANE_Int n = 0;
    // Reads only the first 100 bytes, so the frame is still unfinished when cancel arrives.
    ASSERT_EQ(SANE_STATUS_GOOD, sane.read(h, buffer, sizeof buffer, &n));
    sane.cancel(h);
    EXPECT_EQ(SANE_STATUS_CANCELLED, sane.read(h, buffer, sizeof buffer, &n));
    // A cancelled read delivers no bytes.
    EXPECT_EQ(0, n);
    EXPECT_TRUE(Logged(6, "Deaktivate_Scanner ret=0"));
}

}  // namespace
