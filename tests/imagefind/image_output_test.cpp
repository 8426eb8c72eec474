// Image output: numbering, names, rotation and the record, AtriumMode, window statistics,
// files that appear only when complete, and the guards of the production.
#include <cstddef>
#include <filesystem>
#include <random>

#include "config/image_numbering.h"
#include "diagnostics/device_memory.h"
#include "imagefind/fixture.h"
#include "imagefile/zrip_wrapper.h"

namespace {

// Reads a T from any byte offset through memcpy, so alignment does not matter. An offset reaching
// past the end gives a value-initialized T, so a short record fails the comparison instead of
// being read past its end.
template <typename T>
T At(const std::string& bytes, size_t offset) {
    T v{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

// The helpers place a tiny plate in the scanner's block buffer and find the image, the record and
// any other LM or dot files that ProduceImage leaves in the directory.
class ImageOutputTest : public ImagefindTest {
protected:
    // A 3 x 2 plate (values 1 ... 6) at x 10 ... 12 on lines 1 and 2, as range 1.
    void Plate() {
        const uint16_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
        for (int y = 0; y < 2; ++y) scanner->AddBlock(rows[y], 3, 10, 12, y + 1);
        // All added blocks are marked as collected, and range 1 is declared as PlateRange{10, 1,
        // 12, 2}. ProduceImage(1) can then rebuild the 3 x 2 image from these two blocks alone.
        scanner->LastCollect = scanner->AnzBlocks;
        scanner->AnzRanges = 1;
        scanner->Rangebuffer[1] = PlateRange{10, 1, 12, 2};
    }
    std::string Name(int n) const {
        char name[1024];
        scanner->MakeImageName(name, n);
        return name;
    }
    // The record has the same stem as the image: its last three characters, XYZ, are replaced by
    // txt.
    std::string Info(int n) const {
        std::string name = Name(n);
        return TempDir::read(name.substr(0, name.size() - 3) + "txt");
    }
    // Dot files are listed too, so a leftover temporary file would show up. The numbering file is
    // left out, and the list is sorted so comparisons do not depend on directory order.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if ((n.rfind("LM", 0) == 0 || n[0] == '.') && n != NUMBERING_FILE) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A trailing slash on ImageDir must not double the separator. Names are LM, the number in six
// digits, and .XYZ.
TEST_F(ImageOutputTest, NamesAndCounters) {
    std::snprintf(scanner->ImageDir, sizeof scanner->ImageDir, "/d/img");
    EXPECT_EQ(Name(7), "/d/img/LM000007.XYZ");
    std::snprintf(scanner->ImageDir, sizeof scanner->ImageDir, "/d/img/");
    EXPECT_EQ(Name(7), "/d/img/LM000007.XYZ");

    char out[1024] = "x";
    // With nothing pending, NextImageName returns 0 and empties the buffer.
    EXPECT_EQ(scanner->NextImageName(out), 0);
    EXPECT_STREQ(out, "");
    // ImageCounter 3 and ImagesReported 1 leave two images pending. NextImageName hands out the
    // oldest unreported one, number 2, and one image then remains.
    scanner->ImageCounter = 3;
    scanner->ImagesReported = 1;
    EXPECT_EQ(scanner->PendingImages(), 2);
    EXPECT_EQ(scanner->NextImageName(out), 2);
    EXPECT_STREQ(out, "/d/img/LM000002.XYZ");
    EXPECT_EQ(scanner->PendingImages(), 1);
}

TEST_F(ImageOutputTest, NumberingContinuesAfterExistingImages) {
    dir.write("LM000012.XYZ", "");
    dir.write("LM000003.txt", "");
    dir.write("other.XYZ", "");
    // With LM000012.XYZ the highest numbered image present, both counters start at 12, so the next
    // produced image is number 13.
    scanner->InitImageCounter();
    EXPECT_EQ(scanner->ImageCounter.load(), 12);
    EXPECT_EQ(scanner->ImagesReported.load(), 12);
    Plate();
    scanner->ProduceImage(1);
    EXPECT_TRUE(std::filesystem::exists(Name(13)));

    char path[260];
    std::snprintf(path, sizeof path, "%s", dir.path().c_str());
    std::vector<std::string> found;
    // FindOldImage(path, true) starts a scan and false continues it. Each 0 return leaves one
    // image path in the buffer, and when the scan ends the buffer is emptied. The order is not
    // fixed, hence the sort.
    for (int r = scanner->FindOldImage(path, true); r == 0; r = scanner->FindOldImage(path, false))
        found.push_back(path);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{Name(12), Name(13)}));
    EXPECT_STREQ(path, "");
}

TEST_F(ImageOutputTest, RotationInBlockModeAndLineMode) {
    struct Case {
        int rotation;
        bool line;
        uint16_t fileWidth, fileHeight;
        std::vector<uint16_t> pixels;
        uint32_t recordWidth, recordHeight;
        uint8_t rotationByte;
    } cases[] = {
        {0, false, 3, 2, {1, 2, 3, 4, 5, 6}, 3, 2, 0},
        {90, false, 2, 3, {3, 6, 2, 5, 1, 4}, 2, 3, 90},
        {270, false, 2, 3, {4, 1, 5, 2, 6, 3}, 2, 3, 14},
        {-90, false, 2, 3, {4, 1, 5, 2, 6, 3}, 2, 3, 14},
        {180, false, 3, 2, {6, 5, 4, 3, 2, 1}, 3, 2, 180},
        {90, true, 3, 2, {1, 2, 3, 4, 5, 6}, 3, 2, 90},
    };
    for (const Case& c : cases) {
        // SetUp is run again for each case, so every case writes image 1 into a directory holding
        // only its own files.
        SetUp();
        Settings.Rotation = c.rotation;
        LineWriteMode = c.line ? 1 : 0;
        Device.ImageType = 2;
        // A serial number filling its field (and the record's tail) without a terminator.
        const size_t serial = offsetof(DeviceRecord, SerialId);
        // Device is filled with 'S' from SerialId to its end. The record must still hold 31 of
        // them and a zero in its 32-byte field at offset 33.
        std::memset(reinterpret_cast<char*>(&Device) + serial, 'S', sizeof Device - serial);
        // DatpromCounter(2) must rise by exactly one for each image produced.
        const uint32_t before = DatpromCounter(2);
        Plate();
        scanner->ProduceImage(1);
        int w = 0, h = 0;
        EXPECT_EQ(ReadImage(Name(1), &w, &h), c.pixels) << c.rotation << c.line;
        EXPECT_EQ(w, c.fileWidth);
        EXPECT_EQ(h, c.fileHeight);
        const std::string info = Info(1);
        ASSERT_EQ(info.size(), 101u) << c.rotation << c.line;
        EXPECT_EQ(At<uint32_t>(info, 0), 108u);
        EXPECT_EQ(At<uint32_t>(info, 4), c.recordWidth);
        EXPECT_EQ(At<uint32_t>(info, 8), c.recordHeight);
        EXPECT_EQ(At<uint32_t>(info, 12), 50000u);
        EXPECT_EQ(At<int32_t>(info, 21), 10);
        EXPECT_EQ(info.substr(33, 32), std::string(31, 'S') + '\0');
        // The rotation is stored in one byte, so 270 and -90 both appear as 270 mod 256 = 14. Line
        // mode writes unturned pixels but still records the rotation.
        EXPECT_EQ(At<uint8_t>(info, 81), c.rotationByte);
        EXPECT_EQ(At<uint16_t>(info, 90), c.line ? 0 : 6);  // maxValue (window of the 80 % middle)
        EXPECT_EQ(DatpromCounter(2), before + 1);
        EXPECT_EQ(Files(), (std::vector<std::string>{"LM000001.XYZ", "LM000001.txt"}));
    }
}

// In AtriumMode, mirror and rotation are ignored and logged, and Settings.Rotation is reset to 0.
// The greyscale step is not run, so the pixels come out as fed.
TEST_F(ImageOutputTest, AtriumModeSkipsMirrorRotationAndScripts) {
    AtriumMode = true;
    Settings.Mirror = 1;
    Settings.Rotation = 90;
    Settings.RangeHtyp = 1;  // a stretching curve, were the greyscale limitation run
    Plate();
    scanner->ProduceImage(1);
    AtriumMode = false;
    int w = 0, h = 0;
    EXPECT_EQ(ReadImage(Name(1), &w, &h), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Settings.Rotation, 0);
    EXPECT_TRUE(Logged(5, "      mirror mode disabled for ATRIUM"));
    EXPECT_TRUE(Logged(5, "      Image Rotation disabled for ATRIUM / LumoraConfig"));
    EXPECT_EQ(LogCount("running Opt_Greyscale"), 0);
}

TEST_F(ImageOutputTest, MirrorAndWindowStatistics) {
    Settings.Mirror = 1;
    Plate();
    scanner->ProduceImage(1);
    int w = 0, h = 0;
    EXPECT_EQ(ReadImage(Name(1), &w, &h), (std::vector<uint16_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_TRUE(Logged(5, "      mirror mode active"));
    // The mean of 1 ... 6 is 21 / 6, truncated to 3. The maximum is 6, with the default 80 %
    // windows.
    EXPECT_TRUE(Logged(5, "      Avg=3, Max=6, WinX=80, WinY=80"));

    // 4 x 4 ramp: the 80 % window is the whole image; 50 % is empty; 70 % the middle 2 x 2.
    std::vector<uint16_t> px(16);
    for (int i = 0; i < 16; ++i) px[size_t(i)] = uint16_t(i);
    // At 70 %, the middle 2 x 2 holds 5, 6, 9 and 10: the maximum is 10 and the mean is 30 / 4,
    // truncated to 7. A window of 200 gives the same result as 80 %, the full image.
    struct Case {
        uint8_t win;
        uint16_t max, mean;
    } cases[] = {{80, 15, 7}, {50, 0, 0}, {70, 10, 7}, {200, 15, 7}};
    for (const Case& c : cases) {
        ImageInfo info{};
        ASSERT_EQ(Imagefind::WindowStatistics(ImageSizeWord(4, 4), px.data(), c.win, c.win, &info), 0);
        EXPECT_EQ(info.maxValue, c.max) << int(c.win);
        EXPECT_EQ(info.meanValue, c.mean) << int(c.win);
    }
    ImageInfo info{};
    // A null pixel pointer is rejected with -102, and nothing is read.
    EXPECT_EQ(Imagefind::WindowStatistics(ImageSizeWord(4, 4), nullptr, 80, 80, &info), -102);
}

// The flash filter and the statistics done row by row during the rebuild give what the
// filters give on the finished (mirrored) image, in every binning mode.
TEST_F(ImageOutputTest, RowFinishingMatchesTheFilteredImage) {
    // The cases vary binning, oversampling, Y interpolation, the deflash threshold (0 switches the
    // filter off) and the X window. The Y window is five less, and line counts as small as 2 are
    // included.
    struct Case {
        int binning, ovs, interpolate;
        uint16_t deflash;
        uint8_t window;
        int lines;
    } cases[] = {{1, 1, 1, 500, 80, 29}, {1, 1, 3, 500, 70, 29}, {2, 1, 2, 300, 100, 29},
                 {2, 2, 1, 500, 80, 30}, {1, 2, 1, 1, 90, 3},   {1, 1, 1, 500, 50, 2},
                 {1, 1, 2, 0, 80, 17},   {2, 1, 1, 65535, 80, 5}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SetUp();
        Settings.Binning = c.binning;
        Settings.OvsFactor = c.ovs;
        Settings.Interpolate_Y = c.interpolate;
        Settings.DeFlash = c.deflash;
        Settings.MWindow_X = c.window;
        Settings.MWindow_Y = uint8_t(c.window - 5);
        Settings.Mirror = 1;
        const int width = 37;
        for (int y = 1; y <= c.lines; ++y) {
            std::vector<uint16_t> row(width);
            // Values stay below 4000, and about one in seven is lifted by 3000, so the flash
            // filter and the window statistics have peaks to act on.
            for (auto& v : row) v = uint16_t(random() % 4000 + (random() % 7 == 0 ? 3000 : 0));
            scanner->AddBlock(row.data(), width, 20, 20 + width - 1, y);
        }
        scanner->LastCollect = scanner->AnzBlocks;
        scanner->AnzRanges = 1;
        scanner->Rangebuffer[1] = PlateRange{20, 1, 20 + width - 1, c.lines};

        // The reference: the plain filters on the finished image, in the production's order.
        ImageDesc image;
        // CollectImage allocates image.pixels, and the buffer is released with std::free once it
        // has been copied.
        ASSERT_EQ(scanner->CollectImage(1, &image), 0);
        const uint32_t size = ImageSizeWord(image.width, image.height);
        Imagefind::MirrorImage(&image);
        if (c.deflash) Imagefind::DeFlashFilter(size, image.pixels, c.deflash, pixel::Variant(0));
        ImageInfo expected{};
        Imagefind::WindowStatistics(size, image.pixels, Settings.MWindow_X, Settings.MWindow_Y,
                                    &expected, pixel::Variant(0));
        // The greyscale mapping runs in place after the statistics, so the expected maximum and
        // mean describe the filtered values before the mapping.
        Zrip().Opt_GreyscaleLim(image, image, Settings.RangeLo, Settings.RangeUp, Settings.RangeHtyp);
        const std::vector<uint16_t> pixels(image.pixels,
                                           image.pixels + size_t(image.width) * image.height);
        std::free(image.pixels);

        scanner->ProduceImage(1);
        int w = 0, h = 0;
        EXPECT_EQ(ReadImage(Name(1), &w, &h), pixels) << c.binning << c.ovs << c.interpolate;
        const std::string info = Info(1);
        // Offsets 90 and 92 of the record hold maxValue and meanValue.
        EXPECT_EQ(At<uint16_t>(info, 90), expected.maxValue) << int(c.window);
        EXPECT_EQ(At<uint16_t>(info, 92), expected.meanValue) << int(c.window);
    }
}

TEST_F(ImageOutputTest, FailuresLeaveNoPartialFiles) {
    // The image directory is missing: no file, no number used, the error kept for the status.
    std::snprintf(scanner->ImageDir, sizeof scanner->ImageDir, "%s/missing", dir.path().c_str());
    Plate();
    scanner->ProduceImage(1);
    // ImageCounter stays 0 because a number is used only once its file is written. The error is
    // kept until TakeOutputError collects it.
    EXPECT_EQ(scanner->ImageCounter.load(), 0);
    EXPECT_TRUE(Logged(3, "can't write image file " + Name(1)));
    EXPECT_TRUE(Logged(3, "image file " + Name(1) + " not written: No such file or directory"));
    EXPECT_EQ(scanner->TakeOutputError(), LUMORA_E_FILE);
    EXPECT_EQ(scanner->TakeOutputError(), 0);  // reported once
    // Line mode fails through its own path with a different log message, but keeps the same error
    // for the status.
    LineWriteMode = 1;
    scanner->ProduceImage(1);
    EXPECT_EQ(scanner->ImageCounter.load(), 0);
    EXPECT_TRUE(Logged(3, "can't write Imagefile: " + Name(1)));
    EXPECT_EQ(scanner->TakeOutputError(), LUMORA_E_FILE);

    // A range that cannot be rebuilt uses no number and writes nothing.
    std::snprintf(scanner->ImageDir, sizeof scanner->ImageDir, "%s", dir.path().c_str());
    // The range reaches x 1000, far past the blocks that were added. The image cannot be rebuilt
    // in either write mode, and no number is used.
    scanner->Rangebuffer[1] = PlateRange{10, 1, 1000, 2};
    for (int mode : {0, 1}) {
        LineWriteMode = mode;
        scanner->ProduceImage(1);
        EXPECT_EQ(scanner->ImageCounter.load(), 0);
    }
    // A range too short for one binned row gives no image either.
    Settings.Binning = 2;
    scanner->Rangebuffer[1] = PlateRange{10, 1, 12, 1};
    scanner->ProduceImage(1);
    EXPECT_EQ(scanner->ImageCounter.load(), 0);
    EXPECT_TRUE(Files().empty());
    // These failures, where nothing could be rebuilt, leave no output error behind.
    EXPECT_EQ(scanner->TakeOutputError(), 0);
}

}  // namespace
