// Plates fed at an inlet come out of the buffer RAM as a decodable scan-data stream.
#include <png.h>

#include <cmath>
#include <cstring>
#include <map>

#include "device_config.h"
#include "device_map.h"
#include "lumora_emu/driver.h"
#include "test_util.h"

using namespace emutest;
namespace requests = lumora_emu::requests;

namespace {

// Pixel count per line that Arm writes to register 0xC2. The tests' position checks are made
// against it, such as u = pos / 1199 and run-out lines starting at 1199 or beyond.
constexpr uint16_t kAnzPix = 1200;
// Dark level set on the device in SetUp. Arm also passes it as the offset, so with 16 samples a
// stream value is the plate signal alone.
constexpr uint16_t kDark = 320;

// Decoded stream: per line, the values by pixel position, and the marker parameter.
struct Decoded {
    // One map per line marker, keyed by pixel position. Tests use count() on it to tell whether a
    // pair was sent at all.
    std::vector<std::map<uint32_t, uint16_t>> lines;
    // Parallel to lines: the position each 0xFFFE marker carries, where that line's first pair
    // lands.
    std::vector<uint16_t> lineStart;
    // Counts markers above 0xFFF0 other than 0xFFFE. Each one moves the position forward without
    // data, as happens where the threshold drops pairs.
    size_t skipMarkers = 0;
    // Cleared by any data unit that comes before the first line marker or has a half above 0xFFEF.
    // Once cleared it stays false.
    bool wellFormed = true;
};

// Reads 32-bit units as low half a and high half b. Example: a = 0xFFFE with b = 316 opens a line
// at x = 316. A following data unit (5, 6) stores 5 at 316 and 6 at 317 and leaves x at 318. A
// skip marker with b = 4 then moves x to 322 and stores nothing.
Decoded Walk(const std::vector<uint32_t>& units) {
    Decoded d;
    uint32_t x = 0;
    for (uint32_t u : units) {
        uint16_t a = uint16_t(u), b = uint16_t(u >> 16);
        // Markers are recognised by the low half alone, so any a from 0xFFF1 to 0xFFFF is a
        // marker.
        if (a > 0xFFF0) {
            if (a == 0xFFFE) {
                d.lines.emplace_back();
                d.lineStart.push_back(b);
                x = b;
            } else {
                ++d.skipMarkers;
                x += b;
            }
            continue;
        }
        // At this point a is at most 0xFFF0, so a > 0xFFEF catches only 0xFFF0, while b is checked
        // over its whole range.
        if (d.lines.empty() || a > 0xFFEF || b > 0xFFEF) d.wellFormed = false;
        // Data with no open line is flagged and dropped, so no value is ever placed against an
        // undefined start position.
        if (d.lines.empty()) continue;
        d.lines.back()[x] = a;
        d.lines.back()[x + 1] = b;
        x += 2;
    }
    return d;
}

// Adds a driver handle h to the device model dev that EmuTest provides. SetUp opens h only after
// the dark level is set, and TearDown closes it. Every test therefore reads the buffer through the
// driver requests a client program would use.
class PlateTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        dev.SetDarkLevel(kDark);
        h = lumora_emu_open();
    }
    void TearDown() override { lumora_emu_close(h); }

    // The registers a scan set-up and arming program.
    void Arm(uint8_t ovsReg, uint16_t threshold, uint16_t offset, uint8_t slotLines = 0xFF) {
        // Sets up and arms a scan. Tests that need another pixel count or offset overwrite the
        // register after this returns. Writing 0x88 then 0x08 to 0xF0 resets the buffer, so
        // earlier data cannot enter the stream. The final write of 8 to 0xF8 clears the plate-end
        // flag, as the first test shows. slotLines 0xFF lets plates in, while 0xAA holds them at
        // the inlet.
        MotorWord(dev, 4223 - 6000000 / 4000);
        dev.WriteRegister16(0xC2, kAnzPix);
        dev.WriteRegister8(0xD0, ovsReg);
        dev.WriteRegister16(0xE0, threshold);
        dev.WriteRegister16(0xD2, offset);
        // OpticsTest::SetDac sends the same three bytes. The last byte is the DAC value, 150 here,
        // which is why OpticsTest uses Gain(150) for scans armed this way.
        dev.I2cStart(0x90);
        dev.I2cWrite(0x40);
        dev.I2cWrite(150);
        dev.I2cStop();
        dev.WriteRegister8(0xF0, 0x08);
        dev.WriteRegister16(0xA0, 299);
        dev.WriteRegister8(0xF0, 0x88);  // buffer reset
        dev.WriteRegister8(0xF0, 0x08);
        dev.WriteRegister8(0xA3, 0x73);
        dev.WriteRegister8(0xB0, 0x60);
        dev.WriteRegister8(0x90, slotLines);
        dev.WriteRegister8(0xF8, 8);
    }
    // Selects with a zero word, then reads at most 10240 units (40960 bytes). ret is the byte
    // count delivered, so ret / 4 units are appended. Anything still buffered waits for the next
    // call, which is why callers loop on FifoWords().
    void Drain(std::vector<uint32_t>& into) {
        uint32_t zero = 0, ret = 0;
        lumora_emu_request(h, requests::kSelect, &zero, 4, nullptr, 0, nullptr);
        std::vector<uint32_t> buf(10240);
        lumora_emu_request(h, requests::kRead16, nullptr, 0, buf.data(), uint32_t(buf.size() * 4), &ret);
        into.insert(into.end(), buf.begin(), buf.begin() + ret / 4);
    }
    // Polls as a status loop does, until every plate is through (or a poll limit).
    std::vector<uint32_t> RunScan(uint8_t* inletSeen = nullptr, bool* inScanSeen = nullptr) {
        // Each iteration is one poll. inletSeen ORs together the low nibble of 0xA4 from every
        // poll, and inScanSeen latches bit 0 of 0xF8, so states that last only a few polls are
        // still caught. The buffer is drained every 16th poll. The loop ends when every plate is
        // Done and the buffer is empty, or after 200000 polls.
        std::vector<uint32_t> stream;
        for (int poll = 0; poll < 200000; ++poll) {
            uint8_t status = dev.ReadRegister8(0xF8);
            uint8_t inlet = dev.ReadRegister8(0xA4) & 0x0F;
            if (inletSeen) *inletSeen |= inlet;
            if (inScanSeen && (status & 1)) *inScanSeen = true;
            if (poll % 16 == 0) Drain(stream);
            bool done = true;
            // With no plates, done stays true, so the loop ends as soon as the buffer is empty.
            for (auto& p : dev.Plates()) done = done && p.stage == lumora_emu::PlateStage::Done;
            if (done && dev.FifoWords() == 0) break;
        }
        return stream;
    }
    int h = 0;
};

TEST_F(PlateTest, PlateAtItsSlotComesOutPixelForPixel) {
    lumora_emu::PlateEntry entry;
    entry.image = "phantom:shapes";
    entry.slot = 2;
    entry.atSeconds = 0.5;
    entry.width = 64;
    entry.height = 48;
    lumora_emu::PlateImage plate;
    ASSERT_TRUE(lumora_emu::Device::LoadPlateImage(entry, &plate, nullptr));
    dev.FeedPlate(entry);
    Arm(15, 100, kDark);  // 16 samples, offset = dark level
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Pending);

    uint8_t inlet = 0;
    bool inScan = false;
    auto stream = RunScan(&inlet, &inScan);
    EXPECT_EQ(inlet, 0x02);  // slot 2 → bit 1
    EXPECT_TRUE(inScan);
    EXPECT_EQ(dev.ReadRegister8(0xF8) & 0x09, 0x08);  // out of the scan, plate-end flag up
    // Writing 8 to 0xF8 clears the plate-end flag, as the next read checks.
    dev.WriteRegister8(0xF8, 8);
    EXPECT_EQ(dev.ReadRegister8(0xF8) & 0x08, 0);

    auto ps = dev.Plates()[0];
    EXPECT_EQ(ps.xOffset, 316u);  // 45° of 180° → a quarter of 1200, even, + 16
    Decoded d = Walk(stream);
    ASSERT_TRUE(d.wellFormed);
    // A scanned plate yields 8 empty lines before its first row and 12 after its last. This 48-row
    // plate therefore gives 68 lines, and the device's line counter must agree.
    const uint32_t lead = 8, runOut = 12;
    ASSERT_EQ(d.lines.size(), lead + plate.height + runOut);
    EXPECT_EQ(dev.LineCounter(), d.lines.size());
    EXPECT_EQ(ps.firstLine, lead);
    for (size_t y = 0; y < d.lines.size(); ++y) {
        bool plateRow = y >= lead && y < lead + plate.height;
        if (!plateRow) {
            EXPECT_TRUE(d.lines[y].empty()) << y;
            // Lines outside the plate carry no data, and their marker points at or past the last
            // pixel.
            EXPECT_GE(d.lineStart[y], kAnzPix - 1) << y;
            continue;
        }
        ASSERT_EQ(d.lines[y].size(), plate.width) << y;
        EXPECT_EQ(d.lineStart[y], 316) << y;
        // Plate pixel x must appear at position 316 + x of its row unchanged, because 16 samples
        // with offset = dark give the raw value.
        for (int x = 0; x < plate.width; ++x)
            ASSERT_EQ(d.lines[y].at(316 + x), plate.At(x, int(y - lead))) << x << "," << y;
    }
    // At threshold 100 every pair of this phantom is sent, so no skip markers appear.
    EXPECT_EQ(d.skipMarkers, 0u);
}

TEST_F(PlateTest, ThresholdCutsRunsAndOversamplingScalesValues) {
    lumora_emu::PlateEntry entry;
    entry.image = "phantom:bars";
    entry.slot = 1;
    entry.atSeconds = 0.1;
    entry.width = 64;
    entry.height = 16;
    lumora_emu::PlateImage plate;
    ASSERT_TRUE(lumora_emu::Device::LoadPlateImage(entry, &plate, nullptr));
    dev.FeedPlate(entry);
    // 4 samples, no offset: value = (pixel + dark) * 4 / 16; the threshold sits between
    // the dark and bright bars.
    Arm(3, 8000, 0);
    Decoded d = Walk(RunScan());
    ASSERT_TRUE(d.wellFormed);
    ASSERT_EQ(d.lines.size(), 8u + 16 + 12);
    // The dark bars fall under the threshold, so their pairs are skipped and skip markers take
    // their place.
    EXPECT_GT(d.skipMarkers, 0u);
    uint32_t x0 = dev.Plates()[0].xOffset;
    // Slot 1 starts at 16, the same +16 that appears in the slot 2 offset.
    EXPECT_EQ(x0, 16u);
    for (int y = 0; y < plate.height; ++y) {
        const auto& line = d.lines[8 + y];
        // Stepping by 2 mirrors the data units: a pair is sent whole or skipped whole.
        for (int x = 0; x < plate.width; x += 2) {
            // Example: pixel 31680 with dark 320 gives 32000 × 4 / 16 = 8000. That is not above
            // 8000, so the pair is sent only if its partner exceeds the threshold.
            uint16_t a = uint16_t((plate.At(x, y) + kDark) * 4 / 16);
            uint16_t b = uint16_t((plate.At(x + 1, y) + kDark) * 4 / 16);
            bool sent = a > 8000 || b > 8000;
            ASSERT_EQ(line.count(x0 + x) == 1, sent) << x << "," << y;
            if (sent) {
                EXPECT_EQ(line.at(x0 + x), a);
                EXPECT_EQ(line.at(x0 + x + 1), b);
            }
        }
    }
}

TEST_F(PlateTest, PlateWaitsAtTheInletUntilItsSlotLineIsEnabled) {
    lumora_emu::PlateEntry entry;
    entry.slot = 3;
    entry.atSeconds = 0.2;
    entry.width = 16;
    entry.height = 8;
    dev.FeedPlate(entry);
    // Before Arm runs, the plate stays Pending however long the clock advances.
    dev.AdvanceMs(5000);  // not armed: the plate never arrives
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Pending);
    Arm(15, 100, kDark, 0xAA);  // armed, slot lines in the disarmed pattern
    dev.AdvanceMs(300);
    // 300 ms is past its 0.2 s arrival, and slot 3 shows as bit 2 (0x04) of 0xA4.
    EXPECT_EQ(dev.ReadRegister8(0xA4) & 0x0F, 0x04);
    dev.AdvanceMs(10000);
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::AtInlet);
    // A plate held at the inlet produces no data.
    EXPECT_EQ(dev.FifoWords(), 0u);
    // Enabling every slot line releases the plate. Afterwards its inlet bit is clear and 8 + 8 +
    // 12 lines have been counted.
    dev.WriteRegister8(0x90, 0xFF);
    dev.AdvanceMs(60000);
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Done);
    EXPECT_EQ(dev.ReadRegister8(0xA4) & 0x0F, 0);
    EXPECT_EQ(dev.LineCounter(), 8u + 8 + 12);
}

TEST_F(PlateTest, OldDataIsADecodableStream) {
    // 3000 units of leftover buffer content must decode like a real stream, with no data before a
    // line marker and more than ten lines.
    dev.FillOldData(3000);
    std::vector<uint32_t> stream;
    while (dev.FifoWords()) Drain(stream);
    // Draining until FifoWords() is zero delivers all 3000 units.
    ASSERT_EQ(stream.size(), 3000u);
    Decoded d = Walk(stream);
    EXPECT_TRUE(d.wellFormed);
    EXPECT_GT(d.lines.size(), 10u);
}

}  // namespace

namespace {

TEST_F(PlateTest, LineTestRegisterCapturesOneFullLine) {
    // Ambient light 480, with offset = kDark and 16 samples (0xD0 = 15), makes every one of the 64
    // positions read exactly 480.
    dev.SetAmbientLight(480);
    MotorWord(dev, 4223 - 6000000 / 4000);
    dev.WriteRegister16(0xC2, 64);
    dev.WriteRegister8(0xD0, 15);
    dev.WriteRegister16(0xD2, kDark);
    dev.I2cStart(0x90);
    dev.I2cWrite(0x40);
    dev.I2cWrite(100);
    dev.I2cStop();
    dev.WriteRegister8(0xF0, 0x08);
    // Triggering the line test before 0xB0 is written yields nothing. After 0xB0 = 0x40, the same
    // trigger yields one full line.
    dev.WriteRegister8(0xC4, 1);  // acquisition off: nothing
    EXPECT_EQ(dev.FifoWords(), 0u);
    dev.WriteRegister8(0xB0, 0x40);
    dev.WriteRegister8(0xC4, 1);
    std::vector<uint32_t> stream;
    Drain(stream);
    Decoded d = Walk(stream);
    ASSERT_EQ(d.lines.size(), 1u);
    ASSERT_EQ(d.lines[0].size(), 64u);
    EXPECT_EQ(d.lines[0].at(0), 480);
    EXPECT_EQ(d.lines[0].at(63), 480);
}

TEST_F(PlateTest, PlateImagesFromFiles) {
    TempDir tmp;
    // Our own image file: width, height, pixels, little-endian.
    std::string raw;
    // Appends v low byte first.
    auto put16 = [&](uint16_t v) { raw += char(v & 0xFF); raw += char(v >> 8); };
    // Header of width 4 and height 2, followed by 8 pixels row by row.
    put16(4);
    put16(2);
    for (uint16_t v : {1, 2, 3, 4, 500, 600, 700, 0xFFFF}) put16(v);
    WriteFile(tmp.file("plate.xyz"), raw);
    lumora_emu::PlateEntry entry;
    entry.image = tmp.file("plate.xyz");
    lumora_emu::PlateImage im;
    std::string error;
    ASSERT_TRUE(lumora_emu::Device::LoadPlateImage(entry, &im, &error)) << error;
    EXPECT_EQ(im.width, 4);
    EXPECT_EQ(im.height, 2);
    // At(x, y) is row-major: (3, 1) is the last stored value and (0, 1) the fifth, 500.
    EXPECT_EQ(im.At(3, 1), 0xFFFF);
    EXPECT_EQ(im.At(0, 1), 500);

    // 10 bytes hold the header and only 3 of the 8 pixels. The loader must refuse the file with an
    // error that mentions "shorter".
    WriteFile(tmp.file("short.xyz"), raw.substr(0, 10));
    entry.image = tmp.file("short.xyz");
    EXPECT_FALSE(lumora_emu::Device::LoadPlateImage(entry, &im, &error));
    EXPECT_NE(error.find("shorter"), std::string::npos);

    // A 16-bit grey PNG.
    std::vector<uint16_t> px = {0, 1000, 40000, 65535, 7, 8};
    // libpng's simplified writer with PNG_FORMAT_LINEAR_Y takes 16-bit grey samples, and row
    // stride 0 means packed rows. The loaded pixels must equal px exactly.
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = 3;
    out.height = 2;
    out.format = PNG_FORMAT_LINEAR_Y;
    ASSERT_TRUE(png_image_write_to_file(&out, tmp.file("plate.png").c_str(), 0, px.data(), 0, nullptr));
    entry.image = tmp.file("plate.png");
    ASSERT_TRUE(lumora_emu::Device::LoadPlateImage(entry, &im, &error)) << error;
    EXPECT_EQ(im.width, 3);
    EXPECT_EQ(im.pixels, px);

    // An unknown phantom name is refused.
    entry.image = "phantom:unknown";
    EXPECT_FALSE(lumora_emu::Device::LoadPlateImage(entry, &im, &error));
}

}  // namespace

namespace {

TEST_F(PlateTest, TypeLockKeepsOutPlatesOfOtherTypes) {
    lumora_emu::PlateEntry entry;
    entry.slot = 1;
    entry.atSeconds = 0.1;
    entry.width = 16;
    entry.height = 8;
    entry.type = 2;  // extra-oral
    dev.FeedPlate(entry);
    dev.WriteRegister8(0xA4, 0x4F);  // intra-oral plates only
    Arm(15, 100, kDark);
    dev.AdvanceMs(20000);
    // While the lock is set, the plate reaches its inlet but is not taken in, even after 20 s.
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::AtInlet);
    // Writing 0xCF lifts the lock for this type, so the plate goes through and data arrives.
    dev.WriteRegister8(0xA4, 0xCF);
    dev.AdvanceMs(20000);
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Done);
    EXPECT_GT(dev.FifoWords(), 0u);
}

TEST_F(PlateTest, NoDataWithoutAcquisitionButLinesAreCounted) {
    lumora_emu::PlateEntry entry;
    entry.atSeconds = 0.1;
    entry.width = 16;
    entry.height = 8;
    dev.FeedPlate(entry);
    Arm(15, 100, kDark);
    dev.AdvanceMs(3200);  // travelling: distance A at 3.33 mm/s
    ASSERT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::InScan);
    size_t before = dev.FifoWords();
    dev.WriteRegister8(0xB0, 0x20);  // acquisition off: the plate passes, nothing is recorded
    dev.AdvanceMs(20000);
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Done);
    // The buffer gains no units while acquisition is off.
    EXPECT_EQ(dev.FifoWords(), before);
    // The line counter still advances by the usual 8 + 8 + 12.
    EXPECT_EQ(dev.LineCounter(), 8u + 8 + 12);
}

}  // namespace

namespace {

TEST_F(PlateTest, PlateReachingPastTheLineEndIsCut) {
    lumora_emu::PlateEntry entry;
    entry.image = "phantom:stepwedge";
    entry.slot = 4;
    entry.atSeconds = 0.1;
    entry.width = 128;
    entry.height = 8;
    dev.FeedPlate(entry);
    Arm(15, 100, kDark);
    dev.WriteRegister16(0xC2, 441);  // odd pixel count; slot 4 starts at 346
    std::vector<uint32_t> stream;
    dev.AdvanceMs(20000);
    while (dev.FifoWords()) Drain(stream);
    Decoded d = Walk(stream);
    ASSERT_TRUE(d.wellFormed);
    // Cutting at the line end removes pixels, not lines.
    ASSERT_EQ(d.lines.size(), 8u + 8 + 12);
    EXPECT_EQ(dev.Plates()[0].xOffset, 346u);
    for (const auto& line : d.lines)
        for (const auto& [x, v] : line) EXPECT_LT(x, 441u);
    // Pairs start at even offsets from 346. The last pair that fits is 438–439, because the next
    // one would reach 441. That leaves 47 pairs.
    EXPECT_EQ(d.lines[8].size(), 94u);  // whole pairs before position 441
}

}  // namespace

namespace {

TEST_F(PlateTest, PlateFedWhileArmedArrivesAfterItsDelayFromNow) {
    Arm(15, 100, kDark);
    // Armed for 10 s before the plate is fed.
    dev.AdvanceMs(10000);
    lumora_emu::PlateEntry entry;
    entry.atSeconds = 2.0;
    entry.width = 16;
    entry.height = 8;
    dev.FeedPlate(entry);
    // atSeconds counts from the FeedPlate call: at 1999 ms the plate is still Pending, and at 2000
    // ms it has left.
    dev.AdvanceMs(1999);
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Pending);
    dev.AdvanceMs(1);
    EXPECT_NE(dev.Plates()[0].stage, lumora_emu::PlateStage::Pending);
    EXPECT_EQ(dev.FifoWords(), 0u);  // no burst of lines from the past
}

}  // namespace

// ---- optics: gain, dark signal, noise, light-collection profile; staying plates ---------

class OpticsTest : public PlateTest {
protected:
    // Loads a description with clock and firmware sections placed in front of the given text. It
    // fails the test on any warning, then sets the dark level back to kDark.
    void Describe(const std::string& text) {
        std::vector<std::string> warnings;
        dev.LoadDescriptionText("[Clock]\nMode=stepped\n[Firmware]\nRunning=1\n" + text, &warnings);
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        dev.SetDarkLevel(kDark);
    }
    // The same three I2C bytes Arm sends. The last byte is the DAC value.
    void SetDac(uint8_t value) {
        dev.I2cStart(0x90);
        dev.I2cWrite(0x40);
        dev.I2cWrite(value);
        dev.I2cStop();
    }
    // One test line (every position, ambient light) at the DAC value.
    std::vector<uint16_t> TestLine(uint8_t dac) {
        // Resets the buffer before triggering, so units holds only this line. Returns the values
        // in position order (map order), or an empty vector if no line came back.
        SetDac(dac);
        dev.WriteRegister8(0xF0, 0x88);
        dev.WriteRegister8(0xF0, 0x08);
        dev.WriteRegister8(0xC4, 1);
        std::vector<uint32_t> units;
        Drain(units);
        Decoded d = Walk(units);
        std::vector<uint16_t> out;
        if (d.lines.empty()) return out;
        for (auto& [x, v] : d.lines[0]) out.push_back(v);
        return out;
    }
    // Gain the descriptions configure with GainExponent=7 and GainReference=650: DAC × 4.883 gives
    // a voltage, which is divided by 650 and raised to the 7th power. DAC 133 gives about 649 V
    // and a gain of about 0.99, 150 gives about 2.31, and 170 gives about 830 V and a gain of
    // about 5.5.
    static double Gain(uint8_t dac) { return std::pow(dac * 4.883 / 650.0, 7.0); }
};

TEST_F(OpticsTest, PlateValuesFollowTheGainAndTheLightCollectionProfile) {
    Describe("[Optics]\nGainExponent=7\nGainReference=650\nProfileFalloff=0.1\n"
             "ProfileRipple=0.03\nRipplePeriods=5\n");
    lumora_emu::PlateEntry entry;
    entry.image = "phantom:flat";
    entry.level = 20000;
    entry.width = 1180;
    entry.height = 8;
    entry.atSeconds = 0.1;
    dev.FeedPlate(entry);
    Arm(15, 100, kDark);  // 16 samples, offset = dark: a stream value is the signal
    Decoded d = Walk(RunScan());
    ASSERT_EQ(d.lines.size(), 8u + 8 + 12);
    // Matches the DAC value 150 that Arm writes.
    const double gain = Gain(150);
    for (uint32_t pos : {16u, 100u, 333u, 600u, 901u, 1195u}) {
        // u runs from 0 to 1 along the line and x from −1 to 1, so the falloff term is 1 at the
        // centre and 0.9 at both ends. Example: pos 16 gives u ≈ 0.0133, x ≈ −0.973, and falloff ≈
        // 1 − 0.1 × 0.947 ≈ 0.905.
        const double u = pos / double(kAnzPix - 1), x = 2 * u - 1;
        const double profile = (1 - 0.1 * x * x) * (1 + 0.03 * std::sin(2 * M_PI * 5 * u));
        // Clamped at 65519 (0xFFEF), the largest value Walk accepts as data.
        const double expected = std::min(65519.0, 20000 * profile * gain);
        EXPECT_NEAR(expected, d.lines[9].at(pos), 1.0) << pos;
    }
}

// A measured, asymmetric profile: gains at evenly spaced points, interpolated between them.
// Nonsense tables are refused with a warning and leave the line flat.
TEST_F(OpticsTest, AProfileTableIsInterpolatedAlongTheLine) {
    const std::vector<double> table{0.80, 1.00, 1.05, 0.95, 0.60};
    // The third and fourth entries are separated by a space, not a comma, and still parse into the
    // table.
    Describe("[Optics]\nProfileTable=0.80, 1.00, 1.05 0.95,0.60\n");
    lumora_emu::PlateEntry entry;
    entry.image = "phantom:flat";
    entry.level = 20000;
    entry.width = 1180;
    entry.height = 8;
    entry.atSeconds = 0.1;
    dev.FeedPlate(entry);
    Arm(15, 100, kDark);
    Decoded d = Walk(RunScan());
    ASSERT_GE(d.lines.size(), 10u);
    for (uint32_t pos : {16u, 100u, 333u, 600u, 901u, 1195u}) {
        // Five points make four intervals across the line, and at is the position in interval
        // units. Example: pos 1195 gives at ≈ 3.987 and k = 3, so profile ≈ 0.95 − 0.35 × 0.987 ≈
        // 0.605.
        const double at = pos / double(kAnzPix - 1) * 4;
        // The min keeps k + 1 inside the table when at reaches 4 at the last pixel.
        const size_t k = std::min<size_t>(size_t(at), 3);
        const double profile = table[k] + (table[k + 1] - table[k]) * (at - double(k));
        EXPECT_NEAR(20000 * profile, d.lines[9].at(pos), 1.0) << pos;
    }
    // A single value, a negative, a non-number and a zero are each refused with exactly one
    // warning, leaving the table empty.
    for (const char* bad : {"1.0", "1.0,-0.2", "1.0,abc", "1.0,0"}) {
        std::vector<std::string> warnings;
        lumora_emu::DeviceConfig cfg;
        lumora_emu::ApplyDescription(std::string("[Optics]\nProfileTable=") + bad + "\n", cfg, warnings);
        EXPECT_TRUE(cfg.profileTable.empty()) << bad;
        EXPECT_EQ(1u, warnings.size()) << bad;
    }
}

TEST_F(OpticsTest, DarkSignalAndNoiseGrowWithTheGain) {
    Describe("[Optics]\nGainExponent=7\nGainReference=650\nDarkSignal=100\nNoise=40\n");
    // 32 samples (0xD0 = 31). Arm's 16-bit offset is cleared byte by byte below.
    Arm(31, 0, kDark);
    dev.WriteRegister8(0xD2, 0);  // no offset: value = (signal + dark) x 32 / 32
    dev.WriteRegister8(0xD3, 0);
    // Returns the mean and writes the population standard deviation (dividing by n) to sd.
    auto stats = [](const std::vector<uint16_t>& v, double* sd) {
        double sum = 0, sq = 0;
        for (uint16_t x : v) sum += x;
        const double mean = sum / double(v.size());
        for (uint16_t x : v) sq += (x - mean) * (x - mean);
        *sd = std::sqrt(sq / double(v.size()));
        return mean;
    };
    double sdLow, sdHigh;
    const auto low = TestLine(133), high = TestLine(170);  // about 650 V and 830 V
    ASSERT_EQ(low.size(), kAnzPix);
    ASSERT_EQ(high.size(), kAnzPix);
    const double meanLow = stats(low, &sdLow), meanHigh = stats(high, &sdHigh);
    EXPECT_NEAR(kDark + Gain(133) * (48 + 100), meanLow, 10);   // ambient 48 + dark signal
    EXPECT_NEAR(kDark + Gain(170) * (48 + 100), meanHigh, 20);
    // The noise of 40 is scaled by the gain too, checked within 15%.
    EXPECT_NEAR(Gain(133) * 40, sdLow, 0.15 * Gain(133) * 40);
    EXPECT_NEAR(Gain(170) * 40, sdHigh, 0.15 * Gain(170) * 40);
}

TEST_F(OpticsTest, StayingPlateIsHeldWhileTheTransportRunsAndPutBackWhenItStops) {
    lumora_emu::PlateEntry entry;
    entry.image = "phantom:flat";
    entry.level = 30000;
    entry.slot = 2;
    entry.width = 64;
    entry.height = 10;
    entry.atSeconds = 0.2;
    entry.stay = true;
    dev.FeedPlate(entry);
    dev.AdvanceMs(300);  // put into its inlet by hand, no transport needed
    EXPECT_EQ(dev.ReadRegister8(0xA4) & 0x0F, 0x02);
    Arm(15, 100, kDark);
    dev.AdvanceMs(20000);  // far longer than its ten rows take
    // While the transport runs, the staying plate remains InScan with its inlet bit and the
    // in-scan bit set.
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::InScan);
    EXPECT_EQ(dev.ReadRegister8(0xA4) & 0x0F, 0x02);
    EXPECT_EQ(dev.ReadRegister8(0xF8) & 0x01, 0x01);
    dev.WriteRegister8(0xA3, 0x72);  // the transport stops: the plate is taken out
    dev.AdvanceMs(100);
    // Taken out: Pending, inlet clear, in-scan bit down and plate-end flag up.
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::Pending);
    EXPECT_EQ(dev.ReadRegister8(0xA4) & 0x0F, 0);
    EXPECT_EQ(dev.ReadRegister8(0xF8) & 0x09, 0x08);
    dev.AdvanceMs(200);  // and put back
    EXPECT_EQ(dev.Plates()[0].stage, lumora_emu::PlateStage::AtInlet);
}

TEST_F(OpticsTest, TransferTestPatternOnARewindAndAsAStream) {
    Arm(15, 100, kDark);
    dev.WriteRegister8(0xB0, 0x00);  // acquisition off
    dev.WriteRegister8(0xF0, 0x88);
    dev.WriteRegister8(0xF0, 0x08);
    // Register 0x33 reads 0 right after the buffer reset.
    EXPECT_EQ(dev.ReadRegister32(0x33), 0u);
    // Moving 0x08 back by 1024 brings nothing back unless 0x04 has been set. After 0x04 = 1, the
    // same rewind brings back 1024.
    dev.WriteRegister32(0x08, dev.ReadRegister32(0x08) - 1024);
    EXPECT_EQ(dev.ReadRegister32(0x33), 0u);  // not in the test: nothing comes back
    dev.WriteRegister8(0x04, 1);
    dev.WriteRegister32(0x08, dev.ReadRegister32(0x08) - 1024);
    EXPECT_EQ(dev.ReadRegister32(0x33), 1024u);
    // 0x05 = 1 starts the stream, which fills to at least 16384. A drain leaves it at 16384.
    dev.WriteRegister8(0x05, 1);
    EXPECT_GE(dev.ReadRegister32(0x33), 16384u);
    std::vector<uint32_t> units;
    Drain(units);
    EXPECT_EQ(dev.ReadRegister32(0x33), 16384u);  // kept full while the USB test runs
}
