// Image reconstruction from the temporary file: line rebuild, calibration, binning, and the
// in-memory image of block mode.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "lumora/lumora.h"
#include "platform/log_channel.h"
#include "config/scanner_settings.h"
#include "imagefind/imagefind.h"
#include "imagefind/pixel_kernels.h"

bool Imagefind::RangeUsable(int range) const {
    if (range < 1 || range > AnzRanges) {
        LogPrint(LOG_ERROR, "no range %i to rebuild (%i ranges)", range, AnzRanges);
        return false;
    }
    const PlateRange& r = Rangebuffer[range];
    if (r.AnfX < 0 || r.EndX < r.AnfX || r.EndX >= LineBufferLength() || r.EndY < r.AnfY) {
        LogPrint(LOG_ERROR, "range %i cannot be rebuilt: Anf X,Y=%i,%i , End X,Y=%i,%i", range,
                 r.AnfX, r.AnfY, r.EndX, r.EndY);
        return false;
    }
    return true;
}

void Imagefind::RebuildLine(int y, const PlateRange& r, uint16_t* out, uint16_t* line, int* cursor) {
    const int length = LineBufferLength();
    const uint16_t def = Device.DefPixVal;
    // Only the range's positions reach out; those no block delivers get the default value.
    // Positions of the range below next are already set.
    int next = r.AnfX;
    auto fill = [&](int from, int to) {  // positions from ... to - 1, within the range
        if (from < r.AnfX) from = r.AnfX;
        if (to > r.EndX + 1) to = r.EndX + 1;
        for (int x = from; x < to; ++x) out[x - r.AnfX] = def;
    };

    int b = *cursor;
    for (; b < LastCollect; ++b) {
        const ScanBlock& block = Blockbuffer[b];
        if (block.Y > y) break;
        if (block.Y < y || block.AnfX > r.EndX || block.EndX < r.AnfX) continue;
        // The whole block is read, clipped to the line buffer; a block inside the range goes
        // straight to out.
        const int lo = block.AnfX < 0 ? 0 : block.AnfX;
        const int hi = block.EndX < length ? block.EndX : length - 1;
        if (hi < lo) continue;
        if (lo > next) fill(next, lo);
        const int want = hi - lo + 1;
        const bool inside = lo >= r.AnfX && hi <= r.EndX;
        uint16_t* target = inside ? out + (lo - r.AnfX) : line + lo;
        const int got = ReadTemp(block.Offset + uint32_t(lo - block.AnfX) * 2, target, want);
        if (got < 0)
            LogPrint(LOG_ERROR, "can't set File readpointer to Offset Blk:%i=%i", b, block.Y);
        else if (got < want)
            LogPrint(LOG_ERROR, "missing data in tempfile Blk=%i", b);
        const int delivered = got > 0 ? lo + got : lo;  // first position without data
        if (!inside) {
            const int from = lo > r.AnfX ? lo : r.AnfX;
            const int to = delivered < r.EndX + 1 ? delivered : r.EndX + 1;
            if (to > from) std::memcpy(out + (from - r.AnfX), line + from, size_t(to - from) * 2);
        }
        // Positions the file did not deliver keep the default value.
        fill(delivered, hi + 1);
        if (hi + 1 > next) next = hi + 1;
    }
    *cursor = b;
    fill(next, r.EndX + 1);

    // Calibration. Positions past the table take its last factor; no table means PixScale.
    const double* factors = CalibFactors;
    const int last = CalibCount - 1;
    if (factors && last >= 0) {
        const int tableEnd = r.EndX < last ? r.EndX : last;
        if (tableEnd >= r.AnfX) RowKernels->calibrate(out, factors + r.AnfX, tableEnd - r.AnfX + 1);
        for (int x = tableEnd >= r.AnfX ? tableEnd + 1 : r.AnfX; x <= r.EndX; ++x)
            out[x - r.AnfX] = pixel::CalibratedValue(out[x - r.AnfX], factors[last]);
    } else {
        for (int x = r.AnfX; x <= r.EndX; ++x)
            out[x - r.AnfX] = pixel::CalibratedValue(out[x - r.AnfX], Device.PixScale);
    }
}

namespace {

// Bytes of the image buffer of a range (height + 2 rows), 0 when it gives no image.
size_t ImageBytes(const PlateRange& r, int lineBufferLength) {
    if (r.AnfX < 0 || r.EndX < r.AnfX || r.EndX >= lineBufferLength || r.EndY < r.AnfY) return 0;
    const RangeSizes s = SizesOf(r);
    if (s.width < 1 || s.height < 1 || s.width > 0xFFFF || s.height > 0xFFFF) return 0;
    return (size_t(s.height) + 2) * size_t(s.width) * 2 + 2;
}

}  // namespace

bool Imagefind::GrowImageBuffer(size_t bytes) {
    if (ImageBufferUsed) return false;
    if (bytes <= ImageBufferBytes) return true;
    if (ImageBuffer) munmap(ImageBuffer, ImageBufferBytes);
    ImageBuffer = nullptr;
    ImageBufferBytes = 0;
    // All pages at once: one call instead of a fault per page at the first write.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    ImageBuffer = static_cast<uint16_t*>(p);
    ImageBufferBytes = bytes;
    return true;
}

void Imagefind::PrepareImageBuffer() {
    size_t need = 0;
    for (int i = 1; i <= AnzRanges; ++i) {
        const size_t bytes = ImageBytes(Rangebuffer[i], LineBufferLength());
        if (bytes > need) need = bytes;
    }
    // The range is still growing: twice its size saves most of the steps.
    if (need > ImageBufferBytes) GrowImageBuffer(2 * need);
}

void Imagefind::ReleaseImage(ImageDesc* image) {
    if (image->pixels == ImageBuffer && ImageBuffer)
        ImageBufferUsed = false;
    else
        std::free(image->pixels);
    image->pixels = nullptr;
}

int Imagefind::CollectImage(int range, ImageDesc* out, RowFinish* finish) {
    if (WTempfile) std::fflush(WTempfile);
    DropReadAhead();
    if (!RangeUsable(range)) return LUMORA_E_NO_MEMORY;
    const PlateRange r = Rangebuffer[range];
    const RangeSizes s = SizesOf(r);
    out->width = uint16_t(s.width);
    out->height = uint16_t(s.height);
    const size_t pixelCount = (size_t(out->height) + 2) * out->width;
    const size_t bytes = pixelCount * 2 + 2;
    if (finish && GrowImageBuffer(bytes)) {
        out->pixels = ImageBuffer;
        ImageBufferUsed = true;
    } else {
        out->pixels = static_cast<uint16_t*>(std::malloc(bytes));
    }

    LogPrint(LOG_INFO, "start collecting Imagedata");
    LogPrint(LOG_INFO, "      Raw Size:   %i x %i", s.rawWidth, s.rawHeight);
    LogPrint(LOG_INFO, "      Image Size: %u x %u = %i Bytes", unsigned(out->width),
             unsigned(out->height), ByteCount(out->width, out->height));
    LogPrint(LOG_INFO, "      Anf X,Y=%i,%i , End X,Y=%i,%i", r.AnfX, r.AnfY, r.EndX, r.EndY);
    LogPrint(LOG_INFO, "      Binning=%i ,Interpolate_Y=%i", Settings.Binning, Settings.Interpolate_Y);
    LogPrint(LOG_INFO, "      Akt_Y=%i , LastCollect=%i , AnzPixLine=%i", Akt_Y, LastCollect,
             AnzPixLine);
    LogPrint(LOG_INFO, "      current Rang=%i, AnzRanges=%i", range, AnzRanges);

    if (!out->pixels) {
        LogPrint(LOG_ERROR, "can't allocate Imagebuffer for image reconstruction");
        return LUMORA_E_NO_MEMORY;
    }
    uint16_t* line = static_cast<uint16_t*>(std::malloc(size_t(LineBufferLength()) * 2));
    uint16_t* acc = static_cast<uint16_t*>(std::malloc(size_t(s.rawWidth) * 2 * 2));
    if (!line || !acc) {
        LogPrint(LOG_ERROR, "can't allocate Linebuffer for image reconstruction");
        std::free(line);
        std::free(acc);
        ReleaseImage(out);
        return LUMORA_E_NO_MEMORY;
    }
    uint16_t* values = acc + s.rawWidth;  // the rebuilt line when it cannot go to its row

    const int binning = EffectiveBinning();
    const int ovs = EffectiveOvsFactor();
    const int interpolate = EffectiveInterpolation();
    const int width = out->width;  // values per output row
    const int rawWidth = s.rawWidth;
    int row = 0;
    int cursor = 0;

    // Row finishing: row j (1 ... height - 2) is filtered once row j + 1 is written; a row
    // counts in the statistics once it is final.
    const int height = out->height;
    const Window window = finish ? StatisticsWindow(width, height, finish->winX, finish->winY)
                                 : Window{0, 0, 0, 0};
    auto final = [&](int j) {
        if (j < window.y0 || j >= window.y1 || window.x1 <= window.x0) return;
        RowKernels->rowStats(out->pixels + size_t(j) * width + window.x0, window.x1 - window.x0,
                             &finish->maximum, &finish->sum);
        finish->count += uint64_t(window.x1 - window.x0);
    };
    auto written = [&](int k) {  // row k has just been written
        if (!finish) return;
        if (finish->deflash == 0 || k == 0) {
            final(k);
            return;
        }
        if (k >= 2) {
            uint16_t* mid = out->pixels + size_t(k - 1) * width;
            if (width >= 3)
                RowKernels->deflash(mid + 1, mid + 1 - width, mid + 1 + width, width - 2,
                                    finish->deflash);
            final(k - 1);
        }
        if (k == height - 1) final(k);
    };

    for (int y = r.AnfY; y <= r.EndY; ++y) {
        uint16_t* first = out->pixels + size_t(row) * width;  // the next output row
        if (binning == 2) {
            const bool second = (y - r.AnfY) % 2 == 1;
            RebuildLine(y, r, second ? values : acc, line, &cursor);
            if (!second) continue;
            for (int i = 0; i < rawWidth; ++i) acc[i] = uint16_t((values[i] + acc[i]) >> 1);
            if (ovs == 2)
                for (int i = 0; i < rawWidth / 2; ++i) acc[i] = acc[2 * i];
            for (int k = 0; k < interpolate && row < out->height; ++k, ++row) {
                std::memcpy(out->pixels + size_t(row) * width, acc, size_t(width) * 2);
                written(row);
            }
            continue;
        }
        // Binning 1: the line goes straight to its first row when it fits there.
        const bool direct = rawWidth == width && row < out->height;
        RebuildLine(y, r, direct ? first : values, line, &cursor);
        // All copies are made before any of the rows is filtered.
        const int begin = row;
        int k = 0;
        if (direct) ++k, ++row;
        for (; k < interpolate && row < out->height; ++k, ++row)
            std::memcpy(out->pixels + size_t(row) * width, direct ? first : values, size_t(width) * 2);
        for (int j = begin; j < row; ++j) written(j);
    }

    LogPrint(LOG_INFO, "      last block to search %i with Y=%i", cursor, Blockbuffer[cursor].Y);
    LogPrint(LOG_INFO, "finish collecting Imagedata");
    std::free(line);
    std::free(acc);
    return 0;
}
