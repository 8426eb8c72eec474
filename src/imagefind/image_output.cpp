// Image production: numbering and names, rebuild, post-processing, scripts, image and info
// files, plate counting. Files appear under their final names only when complete.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file_write.h"
#include "platform/log_channel.h"
#include "imagefile/extra_header.h"
#include "config/image_numbering.h"
#include "config/paths.h"
#include "config/scanner_settings.h"
#include "diagnostics/device_memory.h"
#include "imagefile/image_file.h"
#include "imagefile/zrip_wrapper.h"
#include "imagefind/imagefind.h"

namespace {

// Rounds half up to whole nanometres: 100 µm gives 100000. Zero, negative values and NaN give 0,
// and values beyond 32 bits saturate.
uint32_t Nanometres(double metres) {
    const double v = metres * 1e9 + 0.5;
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}

// A Penta of 0 counts as 1. Example: height 2000, binning 2, Penta 100 gives 2000 × 2 × 60 / 100 =
// 2400. Only the low 16 bits are kept.
void SetScanTime(ImageInfo* info) {
    const int penta = Settings.Penta ? Settings.Penta : 1;
    const int64_t t = int64_t(info->height) * EffectiveBinning() * 60 / penta;
    info->scanTime = uint16_t(t);
}

// Info-file name: the image name with "txt" as its last three characters.
bool InfoName(char* out, size_t size, const char* imageName) {
    const size_t length = std::strlen(imageName);
    // Refusing length >= size leaves room for the terminator: length - 3 bytes plus "txt\0" is
    // length + 1. "LM000011.XYZ" becomes "LM000011.txt".
    if (length < 3 || length >= size) return false;
    std::memcpy(out, imageName, length - 3);
    std::memcpy(out + length - 3, "txt", 4);
    return true;
}

// Writes the info file under a temporary name and renames it when complete. 0 or the system
// error.
int WriteInfoFile(const ImageInfo& info, const char* imageName) {
    char name[1100], partial[1200];
    if (!InfoName(name, sizeof name, imageName) || !PartialName(partial, sizeof partial, name))
        return ENAMETOOLONG;
    // A nonzero injected error skips the write and follows the failure path.
    int err = platform::InjectedWriteError(platform::WriteTarget::Info);
    if (err == 0) {
        // errno is cleared so that a stale value is not reported. EIO stands in when the call
        // fails without setting errno.
        errno = 0;
        if (WriteImageInfo(info, partial) != 0)
            err = errno ? errno : EIO;
        else if (std::rename(partial, name) != 0)
            err = errno ? errno : EIO;
    }
    if (err != 0) {
        // The partial file is removed on any failure, so no incomplete info file remains.
        std::remove(partial);
        LogPrint(LOG_ERROR, "info file %s not written: %s", name, std::strerror(err));
    }
    return err;
}

}  // namespace

// Only the first error is kept: the exchange succeeds only while OutputError is still 0.
void Imagefind::ReportOutputError(int err) {
    int expected = 0;
    OutputError.compare_exchange_strong(expected, WriteErrorCode(err));
}

// ImageDir need not be terminated, hence strnlen, and a slash is added only when the directory
// lacks one. out must hold 1024 bytes. Number 11 gives ".../LM000011.XYZ".
void Imagefind::MakeImageName(char* out, int number) const {
    const size_t length = strnlen(ImageDir, sizeof ImageDir);
    const bool slash = length > 0 && ImageDir[length - 1] == '/';
    std::snprintf(out, 1024, "%.*s%sLM%06i.XYZ", int(length), ImageDir, slash ? "" : "/", number);
}

int Imagefind::NextImageName(char* out) {
    // Two callers never take the same number: the one whose exchange succeeds owns it.
    int32_t reported = ImagesReported.load(std::memory_order_acquire);
    for (;;) {
        // Images made but not yet handed out. On a failed exchange, reported is reloaded and this
        // difference is recomputed.
        const int pending = ImageCounter.load(std::memory_order_acquire) - reported;
        if (pending < 1) {
            out[0] = '\0';
            return pending;
        }
        if (ImagesReported.compare_exchange_weak(reported, reported + 1, std::memory_order_acq_rel)) {
            // Example: counter 12, reported 10: pending is 2, this caller takes 11 and gets
            // LM000011.XYZ. The return is the count before the claim.
            MakeImageName(out, reported + 1);
            return pending;
        }
    }
}

int Imagefind::InitImageCounter() {
    const int highest = GetHighestImageNumber(ImageDir);
    const int kept = ReadNumberingFile(ImageDir);
    // The larger of the numbering file and the highest number on disk, so numbers already used are
    // not reused even if their files were deleted. Both counters get it, leaving nothing pending.
    // The return is only the disk's highest.
    const int used = kept > highest ? kept : highest;
    if (used != 0) {
        ImageCounter.store(used);
        ImagesReported.store(used);
    }
    return highest;
}

void Imagefind::FillImageInfo(ImageInfo* info, int range) {
    // A range index outside 0 ... MAX_RANGES falls back to entry 0.
    const PlateRange& r = Rangebuffer[range >= 0 && range <= MAX_RANGES ? range : 0];
    info->size = sizeof(ImageInfo);
    info->pixelSizeX = Nanometres(Device.PixelSizeX);
    info->pixelSizeY = Nanometres(Device.PixelSizeY);
    info->bitsPerPixel = 16;
    info->startX = r.AnfX;
    uint8_t sectors = 0;
    // Bit k is set when the range's x span overlaps sector k between AngleTable[k] and
    // AngleTable[k+1]. With a table of 0, 100, 200, 300 ... and a range from 150 to 250, sectors 1
    // and 2 give 6. Comparing as int64_t keeps mixed types from converting.
    for (int k = 0; k < 6; ++k)
        if (int64_t(r.AnfX) < int64_t(Device.AngleTable[k + 1]) &&
            int64_t(r.EndX) > int64_t(Device.AngleTable[k]))
            sectors |= uint8_t(1 << k);
    info->sectorBits = sectors;
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    info->year = uint16_t(local.tm_year + 1900);
    info->month = uint8_t(local.tm_mon + 1);
    info->day = uint8_t(local.tm_mday);
    info->hour = uint8_t(local.tm_hour);
    info->minute = uint8_t(local.tm_min);
    info->second = uint8_t(local.tm_sec);
    std::memset(info->text, 0, sizeof info->text);
    // The serial number need not be terminated within its field.
    std::snprintf(info->text, sizeof info->text, "%.*s",
                  int(strnlen(Device.SerialId, sizeof Device.SerialId)), Device.SerialId);
    std::memset(info->reserved1, 0, sizeof info->reserved1);
    info->reserved2 = 0;
    // -90 becomes 270. Only its low eight bits fit the field.
    const int rotation = Settings.Rotation < 0 ? Settings.Rotation + 360 : Settings.Rotation;
    info->rotation = uint8_t(rotation & 0xFF);
    const float scale = Settings.Scale;
    // The mean of the x and y pixel sizes divided by the scale: (100000 + 100000) / (2 × 2) =
    // 50000. A zero or negative scale, or a result past 32 bits, gives 0.
    const float result = float(info->pixelSizeX + info->pixelSizeY) / (scale * 2.0f);
    info->resultPixelSize = std::isfinite(result) && result > 0 && result < 4.2e9f ? uint32_t(result) : 0;
    info->scale = scale;
    info->paramSet = ParamSetNumber;
    info->whiteLevel = Device.MaxPixVal;
    info->extraHeaderSize = uint32_t(ExtraHeaderSize);
    SetScanTime(info);
}

void Imagefind::ProduceImage(int range) {
    if (!RangeUsable(range)) return;
    const RangeSizes sizes = SizesOf(Rangebuffer[range]);
    // Widths and heights must fit 16 bits.
    if (sizes.width < 1 || sizes.height < 1 || sizes.width > 0xFFFF || sizes.height > 0xFFFF) {
        LogPrint(LOG_WARNING, "range %i gives no image (%i x %i), no image written", range,
                 sizes.width, sizes.height);
        return;
    }
    // A damaged range still counts as a read plate but takes no number, so the next image reuses
    // it.
    if (RangeDamaged(range)) {
        // The plate was read, but some of its values never reached the temporary file.
        const int err = TempWriteErrno ? TempWriteErrno : EIO;
        LogPrint(LOG_ERROR, "range %i lost data in temporary file %s (%s), no image produced",
                 range, TempFileName, std::strerror(err));
        ReportOutputError(err);
        CountPlateAndSave(this, Device.ImageType);
        return;
    }

    // The number is taken only when both files are complete.
    const int number = ImageCounter.load(std::memory_order_relaxed) + 1;
    char name[1024];
    MakeImageName(name, number);
    ImageInfo info{};
    int err = 0;  // system error of a failed write

    if (LineWriteMode) {
        LogPrint(LOG_INFO, "using line by line write methode");
        const int r = WriteImageLines(range, name);
        // This path returns without counting the plate; any other failure still goes on to fill
        // the info.
        if (r == LUMORA_E_NO_MEMORY) {  // nothing could be rebuilt
            LogPrint(LOG_ERROR, "image %s not produced", name);
            return;
        }
        if (r != 0) err = LineWriteErrno ? LineWriteErrno : EIO;
        info.width = uint32_t(sizes.width);
        info.height = uint32_t(sizes.height);
        // Line mode gathers no statistics.
        info.maxValue = info.meanValue = 0;
        FillImageInfo(&info, range);
    } else {
        ImageDesc image;
        // The flash filter and the statistics are done while the rows are filled; mirroring
        // changes neither (both are symmetric in x).
        RowFinish finish;
        finish.deflash = Settings.DeFlash;
        finish.winX = Settings.MWindow_X;
        finish.winY = Settings.MWindow_Y;
        if (CollectImage(range, &image, &finish) != 0) {
            LogPrint(LOG_ERROR, "image %s not produced", name);
            return;
        }
        // The size word is taken before mirroring and scripts and is reused for both of them and
        // for the write.
        const uint32_t size = ImageSizeWord(image.width, image.height);
        if (Settings.Mirror) {
            if (!AtriumMode) {
                MirrorImage(&image);
                LogPrint(LOG_INFO, "      mirror mode active");
            } else {
                LogPrint(LOG_INFO, "      mirror mode disabled for ATRIUM");
            }
        }
        LogPrint(LOG_INFO, "      Image Rotation = %i deg", Settings.Rotation);
        if (AtriumMode && Settings.Rotation != 0) {
            LogPrint(LOG_INFO, "      Image Rotation disabled for ATRIUM / LumoraConfig");
            // This changes the shared setting, so the rotation stays 0 for later images too.
            Settings.Rotation = 0;
        }
        if (Settings.DeFlash != 0)
            LogPrint(LOG_INFO, "      using DeFlash filter DeFlash=%i", int(Settings.DeFlash));
        FillImageInfo(&info, range);
        if (info.scale != 1.0f)
            LogPrint(LOG_INFO, "      scaling Pixel DPI by %5.3f -> result pixelsize=%5.3fum",
                     double(info.scale), info.resultPixelSize / 1000.0);
        // The statistics come from the collected rows, before the scripts and greyscale adjustment
        // below change the pixels.
        StoreStatistics(&info, image.width, image.height, finish.maximum, finish.sum, finish.count);
        SetScanTime(&info);
        LogPrint(LOG_INFO, "      Avg=%u, Max=%u, WinX=%u, WinY=%u", unsigned(info.meanValue),
                 unsigned(info.maxValue), unsigned(Settings.MWindow_X),
                 unsigned(Settings.MWindow_Y));
        if (!AtriumMode) {
            RunImoScript(size, image.pixels, Settings.TypeScript);
            RunImoScript(size, image.pixels, Settings.ParamScript);
            LogPrint(LOG_INFO, "      running Opt_Greyscale Type=%i low=%i high=%i", Settings.RangeLo,
                     Settings.RangeUp, Settings.RangeHtyp);
            Zrip().Opt_GreyscaleLim(image, image, Settings.RangeLo, Settings.RangeUp,
                                    Settings.RangeHtyp);
        }
        char partial[1200];
        if (!PartialName(partial, sizeof partial, name)) {
            err = ENAMETOOLONG;
        } else {
            // The image is written under its partial name and renamed only when complete; errno is
            // cleared first so a stale value is not reported.
            err = platform::InjectedWriteError(platform::WriteTarget::Image);
            errno = 0;
            if (err == 0 && WriteXyz16(size, image.pixels, partial, Settings.Rotation) != 0)
                err = errno ? errno : EIO;
            if (err == 0 && std::rename(partial, name) != 0) err = errno ? errno : EIO;
            if (err != 0) std::remove(partial);
        }
        if (err == 0) {
            LogPrint(LOG_INFO, "%s succesfully written using 16Bit XYZ-Mode", name);
        } else {
            LogPrint(LOG_ERROR, "can't write image file %s", name);
            LogPrint(LOG_ERROR, "image file %s not written: %s", name, std::strerror(err));
        }
        // Released whether or not the write succeeded.
        ReleaseImage(&image);
    }

    // The info file follows a complete image; without it the image goes too.
    if (err == 0 && (err = WriteInfoFile(info, name)) != 0) std::remove(name);
    // The plate is counted whether or not its files were written.
    CountPlateAndSave(this, Device.ImageType);
    if (err != 0) {
        ReportOutputError(err);
        return;
    }
    // The release store pairs with the acquire loads in NextImageName, so a caller that sees the
    // new number also sees complete files.
    ImageCounter.store(number, std::memory_order_release);
    WriteNumberingFile(ImageDir, number);
}
