// Range detection: blocks are grouped into plate ranges, ranges merged, finished and judged.
#include <cstring>

#include "platform/log_channel.h"
#include "platform/range_drop_texts.h"
#include "config/scanner_settings.h"
#include "imagefind/imagefind.h"

namespace {

// Rangebuffer is 1-based with count entries, so slot count is the last used one; later entries
// shift down keeping their order, and the freed slot is cleared.
void DeleteRange(PlateRange* ranges, int32_t* count, int k) {
    for (int j = k; j < *count; ++j) ranges[j] = ranges[j + 1];
    ranges[*count] = PlateRange{};
    --*count;
}

// Overlapping or adjacent, diagonals included: x 0..9 touches x 10..20 when the y spans also meet
// or adjoin.
bool Touch(const PlateRange& a, const PlateRange& b) {
    return a.AnfX <= b.EndX + 1 && a.EndX + 1 >= b.AnfX && a.AnfY <= b.EndY + 1 &&
           a.EndY + 1 >= b.AnfY;
}

}  // namespace

void Imagefind::ProcessRanges(bool final) {
    // 1. Assign the blocks collected since the last call.
    for (int b = LastCollect; b < AnzBlocks; ++b) {
        const ScanBlock& block = Blockbuffer[b];
        int found = 0;
        for (int r = 1; r <= AnzRanges; ++r) {
            const PlateRange& range = Rangebuffer[r];
            if (block.Y <= range.EndY + 1 && block.AnfX <= range.EndX + 1 &&
                block.EndX + 1 >= range.AnfX) {
                found = r;
                break;
            }
        }
        if (found) {
            PlateRange& range = Rangebuffer[found];
            if (block.AnfX < range.AnfX) range.AnfX = block.AnfX;
            if (block.EndX > range.EndX) range.EndX = block.EndX;
            range.EndY = block.Y;
        } else if (AnzRanges < MAX_RANGES) {
            ++AnzRanges;
            Rangebuffer[AnzRanges] = PlateRange{block.AnfX, block.Y, block.EndX, block.Y};
        } else if (!OverflowLogged) {
            LogPrint(LOG_ERROR, "internal Rangebuffer overflow, this may be caused by too much light");
            OverflowLogged = 1;
        }
    }
    // The next call starts after the blocks assigned here.
    LastCollect = AnzBlocks;

    // 2. Merge touching ranges until nothing changes.
    bool merged = true;
    // After each merge the scan restarts, because deletion shifts indices and the grown range may
    // now touch one it was already compared with.
    while (merged) {
        merged = false;
        for (int a = 1; a < AnzRanges && !merged; ++a) {
            for (int b = a + 1; b <= AnzRanges; ++b) {
                PlateRange& ra = Rangebuffer[a];
                const PlateRange& rb = Rangebuffer[b];
                if (!Touch(ra, rb)) continue;
                if (rb.AnfX < ra.AnfX) ra.AnfX = rb.AnfX;
                if (rb.AnfY < ra.AnfY) ra.AnfY = rb.AnfY;
                if (rb.EndX > ra.EndX) ra.EndX = rb.EndX;
                if (rb.EndY > ra.EndY) ra.EndY = rb.EndY;
                DeleteRange(Rangebuffer, &AnzRanges, b);
                merged = true;
                break;
            }
        }
    }

    // While scanning, the in-memory image buffer is grown ahead for the largest current range.
    if (!final && !LineWriteMode) PrepareImageBuffer();

    // 3. Finish the ranges that have ended and judge them.
    int tooSmall = 0;
    // i is not advanced after a delete, because the next range shifts into slot i.
    for (int i = 1; i <= AnzRanges;) {
        const PlateRange range = Rangebuffer[i];
        // A range is finished once the last completed line added nothing to it; a final call
        // finishes all of them.
        if (!final && !(range.EndY < Akt_Y - 1)) {
            ++i;
            continue;
        }
        const int64_t w = int64_t(range.EndX) - range.AnfX + 1;
        const int64_t h = int64_t(range.EndY) - range.AnfY + 1;
        bool rejected = false;
        // Width 10 and height 5 give 50, rejected when MinImagePixels is 100. The size is computed
        // in 64 bits so the product cannot overflow.
        if (w * h < MinImagePixels) {
            ++tooSmall;
            rejected = true;
        } else {
            const double ratio = double(w) / double(h);
            // Both orientations are checked: 400 by 100 gives ratio 4, rejected when MaxImageRatio
            // is 3.
            if (ratio > Device.MaxImageRatio || 1 / ratio > Device.MaxImageRatio) {
                LogPrint(LOG_ERROR, "%s%5.2f", kBadRatioText, ratio);
                rejected = true;
            }
        }
        // EndX can reach AnzPixLine + 1, the limit StoreBlock clamps blocks to, so such a range
        // ran into the line's end.
        if (!rejected && range.EndX > AnzPixLine) {
            LogPrint(LOG_INFO, "remove range (too wide)");
            rejected = true;
        }
        // ProduceImage reads slot i, so it must run before the delete.
        if (!rejected) ProduceImage(i);
        DeleteRange(Rangebuffer, &AnzRanges, i);
    }
    if (tooSmall > 0) LogPrint(LOG_INFO, "%i%s", tooSmall, kTooSmallText);
}
