// LINE write mode: the range is rebuilt line by line straight into the image file, with a few
// line buffers whatever the plate size. The file is written under a temporary name and renamed
// when complete.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumora/lumora.h"
#include "platform/file_write.h"
#include "platform/log_channel.h"
#include "config/scanner_settings.h"
#include "imagefind/imagefind.h"

namespace {

constexpr size_t FILE_BUFFER = 1 << 20;

// 0 or the system error of the first write that failed.
int WriteRepeated(const uint16_t* values, int count, int times, FILE* file) {
    // A count of zero or less writes nothing and returns 0, whatever times is.
    if (count <= 0) return 0;
    for (int k = 0; k < times; ++k) {
        // errno is cleared before each write, so a short write that leaves errno untouched reports
        // EIO and not an older error code.
        errno = 0;
        if (std::fwrite(values, 2, size_t(count), file) != size_t(count)) return errno ? errno : EIO;
    }
    return 0;
}

}  // namespace

// With binning 1 each line goes out EffectiveInterpolation() times unchanged. With binning 2 the
// first line of a pair is only copied into accumulator. The second is averaged with it (rounded
// down), and with OvsFactor 2 only every second value is kept. Only the first failed write is kept
// in LineWriteErrno.
void Imagefind::WriteBinnedLine(uint16_t* line, int count, FILE* file, uint16_t* accumulator,
                                bool second) {
    const int interpolate = EffectiveInterpolation();
    auto write = [&](const uint16_t* values, int n) {
        const int err = WriteRepeated(values, n, interpolate, file);
        if (err != 0 && LineWriteErrno == 0) LineWriteErrno = err;
    };
    if (EffectiveBinning() == 1) {
        write(line, count);
        return;
    }
    if (!second) {
        std::memcpy(accumulator, line, size_t(count) * 2);
        return;
    }
    // The sum is taken in int, so two values of 65535 give 65535 and do not wrap.
    for (int i = 0; i < count; ++i) accumulator[i] = uint16_t((line[i] + accumulator[i]) >> 1);
    if (EffectiveOvsFactor() == 2) {
        // Compacting in place works because the source index 2 * i is never below i. With an odd
        // count the last value is dropped, e.g. 7 values give 3.
        for (int i = 0; i < count / 2; ++i) accumulator[i] = accumulator[2 * i];
        write(accumulator, count / 2);
    } else {
        write(accumulator, count);
    }
}

// WTempfile is flushed so that reads of the same file through RTempfile see every value written so
// far. The read-back window is dropped so that no stale bytes are served.
int Imagefind::WriteImageLines(int range, const char* fileName) {
    if (WTempfile) std::fflush(WTempfile);
    DropReadAhead();
    LineWriteErrno = 0;
    if (!RangeUsable(range)) return LUMORA_E_NO_MEMORY;
    const PlateRange r = Rangebuffer[range];
    const RangeSizes s = SizesOf(r);
    // The sizes are cut to 16 bits for the header and the log, so a width above 65535 wraps.
    const uint16_t width = uint16_t(s.width);
    const uint16_t height = uint16_t(s.height);

    char partial[1100];
    int injected = platform::InjectedWriteError(platform::WriteTarget::Image);
    errno = 0;
    // When a write error is injected no file is opened, and that error is reported as the cause. A
    // name that does not fit gives ENAMETOOLONG unless errno was set.
    FILE* file = injected == 0 && PartialName(partial, sizeof partial, fileName)
                     ? std::fopen(partial, "wb")
                     : nullptr;
    if (!file) {
        LineWriteErrno = injected ? injected : errno ? errno : ENAMETOOLONG;
        LogPrint(LOG_ERROR, "can't write Imagefile: %s", fileName);
        LogPrint(LOG_ERROR, "image file %s not written: %s", fileName, std::strerror(LineWriteErrno));
        return LUMORA_E_NOT_OPEN;
    }
    // The 1 MiB buffer must outlive the stream, so it is freed only after fclose. If malloc fails,
    // the stream keeps its default buffer.
    char* fileBuffer = static_cast<char*>(std::malloc(FILE_BUFFER));
    if (fileBuffer) std::setvbuf(file, fileBuffer, _IOFBF, FILE_BUFFER);

    LogPrint(LOG_INFO, "write Imagefile: %s Raw Size: %i x %i", fileName, s.rawWidth, s.rawHeight);
    LogPrint(LOG_INFO, "      Image Size: %i x %i = %i Bytes", int(width), int(height),
             ByteCount(width, height));
    LogPrint(LOG_INFO, "      Anf X,Y=%i,%i , End X,Y=%i,%i", r.AnfX, r.AnfY, r.EndX, r.EndY);
    LogPrint(LOG_INFO, "      Binning=%i", Settings.Binning);
    LogPrint(LOG_INFO, "      Akt_Y=%i , LastCollect=%i , AnzPixLine=%i", Akt_Y, LastCollect,
             AnzPixLine);
    LogPrint(LOG_INFO, "      current Rang=%i, AnzRanges=%i", range, AnzRanges);
    LogPrint(LOG_INFO, "      R-Tempfile=%i", RTempfile ? fileno(RTempfile) : -1);
    LogPrint(LOG_INFO, "      W-Tempfile=%i", WTempfile ? fileno(WTempfile) : -1);
    if (Settings.Mirror) LogPrint(LOG_INFO, "      mirror mode aktive");

    // The header is width and height as two 16-bit values in native byte order. A failure here is
    // only recorded; the checks after the loop decide the outcome.
    const uint16_t header[2] = {width, height};
    if (std::fwrite(header, 2, 2, file) != 2 && LineWriteErrno == 0) LineWriteErrno = errno ? errno : EIO;
    BinToggle = 0;

    const int w = s.rawWidth;
    const bool deflash = Settings.DeFlash != 0;
    // acc holds 2 * w values: the first w are the binning accumulator, and the second w take the
    // rebuilt line when there is no flash filter. ring holds three lines of w values.
    uint16_t* line = static_cast<uint16_t*>(std::malloc(size_t(LineBufferLength()) * 2));
    uint16_t* acc = static_cast<uint16_t*>(std::malloc(size_t(w) * 2 * 2));
    uint16_t* ring = deflash ? static_cast<uint16_t*>(std::malloc(size_t(w) * 2 * 3)) : nullptr;
    // On any failed allocation, the partial file is closed and removed before returning.
    if (!line || !acc || (deflash && !ring)) {
        LogPrint(LOG_ERROR, "can't allocate Buffer for line reconstruction");
        std::free(line);
        std::free(acc);
        std::free(ring);
        std::fclose(file);
        std::free(fileBuffer);
        std::remove(partial);
        return LUMORA_E_NO_MEMORY;
    }

    const int binning = EffectiveBinning();
    auto secondOfPair = [&](int y) { return binning == 1 || (y - r.AnfY) % 2 == 1; };
    int cursor = 0;
    for (int y = r.AnfY; y <= r.EndY; ++y) {
        // With the flash filter the line is rebuilt into its slot of the ring of lines y - 2,
        // y - 1, y (slot of line n: n mod 3).
        uint16_t* values = deflash ? ring + size_t((y - r.AnfY) % 3) * w : acc + w;
        // Without the filter, rebuilding into acc + w leaves the accumulator in acc[0 ... w)
        // intact. The cursor carries over between lines because it only moves forward.
        RebuildLine(y, r, values, line, &cursor);
        BinToggle = secondOfPair(y) ? 1 : 0;
        // Mirroring happens before filtering, so the filter works on the mirrored rows.
        if (Settings.Mirror)
            for (int i = 0; i < w / 2; ++i) {
                const uint16_t t = values[i];
                values[i] = values[w - 1 - i];
                values[w - 1 - i] = t;
            }
        if (!deflash) {
            WriteBinnedLine(values, w, file, acc, BinToggle != 0);
            continue;
        }
        const uint16_t* current = values;
        // Line y - 1 is filtered once line y exists: above is line y - 2, which is already
        // filtered, and below is line y, which is not yet filtered. The first and last lines are
        // never filtered.
        if (y >= r.AnfY + 2) {
            uint16_t* middle = ring + size_t((y - 1 - r.AnfY) % 3) * w;
            const uint16_t* above = ring + size_t((y - 2 - r.AnfY) % 3) * w;
            RowKernels->deflash(middle, above, current, w, Settings.DeFlash);
        }
        if (y > r.AnfY)
            WriteBinnedLine(ring + size_t((y - 1 - r.AnfY) % 3) * w, w, file, acc,
                            secondOfPair(y - 1));
    }
    if (deflash) {
        WriteBinnedLine(ring + size_t((r.EndY - r.AnfY) % 3) * w, w, file, acc,
                        secondOfPair(r.EndY));
        LogPrint(LOG_INFO, "      using DeFlash filter DeFlash=%i", int(Settings.DeFlash));
    }

    LogPrint(LOG_INFO, "      last block to search %i with Y=%i", cursor, Blockbuffer[cursor].Y);
    // fclose may still flush buffered data and fail, so its result also counts toward success.
    const bool written = std::ferror(file) == 0 && LineWriteErrno == 0;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed && LineWriteErrno == 0) LineWriteErrno = errno ? errno : EIO;
    std::free(fileBuffer);
    std::free(line);
    std::free(acc);
    std::free(ring);
    errno = 0;
    // errno is cleared first so that a failing rename supplies its own error. The image only
    // appears under fileName through the rename; on any failure the partial file is removed.
    if (!written || !closed || std::rename(partial, fileName) != 0) {
        if (LineWriteErrno == 0) LineWriteErrno = errno ? errno : EIO;
        LogPrint(LOG_ERROR, "can't write Imagefile: %s", fileName);
        LogPrint(LOG_ERROR, "image file %s not written: %s", fileName, std::strerror(LineWriteErrno));
        std::remove(partial);
        return LUMORA_E_NOT_OPEN;
    }
    return 0;
}
