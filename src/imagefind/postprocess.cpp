// Post-processing of a finished image in memory: mirroring, flash filter, window statistics.
#include "lumora/lumora.h"
#include "config/scanner_settings.h"
#include "imagefind/imagefind.h"

// Each row is reversed in place, and an odd width leaves the middle column where it is. A null
// image or null pixels is left alone.
void Imagefind::MirrorImage(ImageDesc* image) {
    if (!image || !image->pixels) return;
    const int width = image->width;
    for (int y = 0; y < image->height; ++y) {
        uint16_t* row = image->pixels + size_t(y) * width;
        for (int x = 0; x < width / 2; ++x) {
            const uint16_t t = row[x];
            row[x] = row[width - 1 - x];
            row[width - 1 - x] = t;
        }
    }
}

int Imagefind::DeFlashFilter(uint32_t size, uint16_t* pixels, uint16_t threshold) {
    return DeFlashFilter(size, pixels, threshold, pixel::Best());
}

int Imagefind::DeFlashFilter(uint32_t size, uint16_t* pixels, uint16_t threshold,
                             const pixel::Kernels& kernels) {
    if (!pixels) return LUMORA_E_RANGE;
    const int width = SizeWidth(size);
    const int height = SizeHeight(size);
    // Images under 3 x 3 are left unchanged and still return 0.
    if (height < 3 || width < 3) return 0;
    // Row by row: row y - 1 is already filtered when row y is.
    for (int y = 1; y <= height - 2; ++y) {
        uint16_t* row = pixels + size_t(y) * width;
        // The kernel covers columns 1 ... width - 2, so the border rows and columns are never
        // changed. above points to the previous row, already filtered, and below to the next row,
        // not yet filtered.
        kernels.deflash(row + 1, row + 1 - width, row + 1 + width, width - 2, threshold);
    }
    return 0;
}

int Imagefind::WindowStatistics(uint32_t size, const uint16_t* pixels, uint8_t winX, uint8_t winY,
                                ImageInfo* info) {
    return WindowStatistics(size, pixels, winX, winY, info, pixel::Best());
}

Imagefind::Window Imagefind::StatisticsWindow(int width, int height, uint8_t winX, uint8_t winY) {
    // Window bounds, kept inside the image for window values above 100.
    auto clampTo = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    Window w{};
    // For width 1000 and winX 80, x0 is 200 and x1 is 800. winX above 100 makes x0 negative, so it
    // clamps to 0 and x1 to width. winX 0 gives x0 = width and x1 = 0, an empty window.
    w.x0 = clampTo((100 - winX) * width / 100, width);
    w.x1 = clampTo(width - w.x0, width);
    w.y0 = clampTo((100 - winY) * height / 100, height);
    w.y1 = clampTo(height - w.y0, height);
    return w;
}

void Imagefind::StoreStatistics(ImageInfo* info, int width, int height, uint16_t maximum,
                                uint64_t sum, uint64_t count) {
    info->maxValue = maximum;
    // The mean is truncated, and it is 0 for an empty window. Any rotation other than 0 or 180
    // swaps the stored width and height.
    info->meanValue = count ? uint16_t(sum / count) : 0;
    if (info->rotation != 0 && info->rotation != 180) {
        info->width = uint32_t(height);
        info->height = uint32_t(width);
    } else {
        info->width = uint32_t(width);
        info->height = uint32_t(height);
    }
}

int Imagefind::WindowStatistics(uint32_t size, const uint16_t* pixels, uint8_t winX, uint8_t winY,
                                ImageInfo* info, const pixel::Kernels& kernels) {
    if (!pixels) return LUMORA_E_RANGE;
    const int width = SizeWidth(size);
    const int height = SizeHeight(size);
    const Window w = StatisticsWindow(width, height, winX, winY);
    uint16_t maximum = 0;
    uint64_t sum = 0;
    uint64_t count = 0;
    // An empty window, with x1 <= x0 or y1 <= y0, leaves the maximum and the mean at 0.
    if (w.x1 > w.x0)
        for (int y = w.y0; y < w.y1; ++y) {
            kernels.rowStats(pixels + size_t(y) * width + w.x0, w.x1 - w.x0, &maximum, &sum);
            count += uint64_t(w.x1 - w.x0);
        }
    StoreStatistics(info, width, height, maximum, sum, count);
    return 0;
}
