// Prescan lines: a low-resolution copy of every PrescanStepY-th scan line in a ring of 32.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/scanner_settings.h"
#include "imagefind/imagefind.h"

// Any queued prescan lines are dropped. A length of 1 up to PRESCAN_MAX - 1 enables prescan.
// Anything else disables it, returning -102 only when the length is too long, and 0 for zero or a
// negative length.
int Imagefind::SetPrescanMode(int length) {
    PrescanWrite = 0;
    PrescanRead = 0;
    if (length >= 1 && length < PRESCAN_MAX) {
        PrescanLength = length;
        // Pixels per prescan value: with AnzPixLine 4000 and length 500, every 8th pixel is
        // sampled.
        PrescanStepX = AnzPixLine / length;
        // Lines per prescan line; at least 1 (short prescan lines can compute to 0).
        const double lines =
            std::trunc(EffectiveBinning() * Device.PixelSizeY / Device.PixelSizeX * PrescanStepX);
        // A NaN, infinite, huge or non-positive result becomes 0 before the int conversion, which
        // the clamp below then raises to 1.
        int32_t stepY = std::isfinite(lines) && lines < 1e9 && lines > 0 ? int32_t(lines) : 0;
        // Oversampling and interpolation multiply the lines per physical step, so they are divided
        // out here.
        stepY = stepY / EffectiveOvsFactor() / EffectiveInterpolation();
        PrescanStepY = stepY > 0 ? stepY : 1;
        // The divisor brings a pixel value into byte range: ADC_Ovs 4 gives 64 and ADC_Ovs 32
        // gives 256.
        if (DemoActive)
            PrescanDivisor = 256;
        else
            PrescanDivisor = Settings.ADC_Ovs <= 16 ? Settings.ADC_Ovs * 16 : Settings.ADC_Ovs * 8;
        // A zero or negative ADC_Ovs would give a divisor of 0 or less; 256 keeps BuildPrescanLine
        // from dividing by zero.
        if (PrescanDivisor <= 0) PrescanDivisor = 256;
        return 0;
    }
    PrescanLength = 0;
    PrescanStepX = 1;
    PrescanStepY = 1;
    PrescanDivisor = 256;
    return length >= PRESCAN_MAX ? -102 : 0;
}

void Imagefind::BuildPrescanLine() {
    // calloc zeroes the buffer, so positions no block of the line delivers read as 0.
    const int length = AnzPixLine + 10;
    if (length <= 0 || PrescanLength <= 0 || PrescanLength >= PRESCAN_MAX) return;
    uint16_t* values = static_cast<uint16_t*>(std::calloc(size_t(length), sizeof(uint16_t)));
    if (!values) return;
    // The flush and the dropped read-ahead make ReadTemp see the values just written rather than
    // stale buffered data.
    if (WTempfile) std::fflush(WTempfile);
    DropReadAhead();
    // Akt_Y has already been advanced past the line just finished.
    const int32_t y = Akt_Y - 1;
    // The walk runs back from the newest block and stops at the first block of another line, so it
    // relies on blocks being stored in line order.
    for (int b = AnzBlocks - 1; b >= 0 && Blockbuffer[b].Y == y; --b) {
        const ScanBlock& block = Blockbuffer[b];
        const int lo = block.AnfX < 0 ? 0 : block.AnfX;
        const int hi = block.EndX < length ? block.EndX : length - 1;
        if (hi < lo) continue;
        // Each value takes 2 bytes in the file, so clipping the start by lo - AnfX values skips
        // twice that many bytes.
        ReadTemp(block.Offset + uint32_t(lo - block.AnfX) * 2, values + lo, hi - lo + 1);
    }
    const int divisor = PrescanDivisor > 0 ? PrescanDivisor : 256;
    uint8_t* out = PrescanRing[PrescanWrite];
    for (int k = 0; k < PrescanLength; ++k) {
        const int64_t position = int64_t(k) * PrescanStepX;
        const int value = position >= 0 && position < length ? values[position] : 0;
        // The value is scaled and inverted into a byte: value 1280 with divisor 256 gives 5,
        // stored as 251.
        out[k] = uint8_t(-(value / divisor));
    }
    std::free(values);
    // The writer advances without looking at PrescanRead.
    PrescanWrite = (PrescanWrite + 1) % PRESCAN_LINES;
}

void Imagefind::GetPrescanLine(uint8_t* out) {
    const int length = PrescanLength > 0 && PrescanLength < PRESCAN_MAX ? PrescanLength : 0;
    // Equal indices mean no line is waiting; the caller then gets zeros.
    if (PrescanWrite != PrescanRead) {
        std::memcpy(out, PrescanRing[PrescanRead], size_t(length));
        PrescanRead = (PrescanRead + 1) % PRESCAN_LINES;
    } else {
        std::memset(out, 0, size_t(length));
    }
}
