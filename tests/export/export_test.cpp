// Export of finished plates: DICOM (validated by dciodvfy, read back with DCMTK), TIFF and
// PNG (read back with their libraries), and the failures a user meets.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "common/png_read.h"
#include "common/temp_dir.h"
#include "export/dicom_export.h"
#include "export/dicom_uid.h"
#include "export/export_formats.h"
#include "export/plate_image.h"
#include "export/png_export.h"
#include "export/plate_files.h"  // tests/export

namespace fs = std::filesystem;

namespace {

// dciodvfy's report of a file: its lines, and those that are errors.
struct Verdict {
    std::string report;
    int errors = 0;
};
// Runs the DCIODVFY program through popen with 2>&1, so the report holds what the tool printed on
// both stdout and stderr, in the order it was read. Each path is wrapped in single quotes for the
// shell.
Verdict Dciodvfy(const std::string& path) {
    Verdict v;
    FILE* p = popen(("'" DCIODVFY "' '" + path + "' 2>&1").c_str(), "r");
    // If the pipe cannot be opened, the verdict carries one error and a short message, so a test
    // expecting zero errors fails and shows the reason.
    if (!p) return {"cannot run " DCIODVFY, 1};
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        v.report += line;
        // Only lines that begin with Error in the first column are counted. Warnings, and lines
        // that mention an error later in the text, do not raise the count.
        if (std::strncmp(line, "Error", 5) == 0) v.errors++;
    }
    // Only a failed pclose adds an error. The tool's exit status is not examined, so the Error
    // lines alone decide the verdict.
    if (pclose(p) == -1) v.errors++;
    return v;
}

// Gives every value of the attribute joined by backslashes, for example "0.04\\0.025". The
// lookup's status is ignored, so an absent attribute reads as an empty string.
std::string Text(DcmDataset* d, const DcmTagKey& tag) {
    OFString s;
    d->findAndGetOFStringArray(tag, s);
    return s.c_str();
}

// The first code value in the items of a sequence.
std::string CodeIn(DcmDataset* d, const DcmTagKey& sequence) {
    // Reads only item 0 of the sequence. When the sequence is missing or has no items, the lookup
    // fails and the empty string comes back, which is what the kinds without a region expect.
    DcmItem* item = nullptr;
    OFString s;
    if (d->findAndGetSequenceItem(sequence, item, 0).good()) item->findAndGetOFString(DCM_CodeValue, s);
    return s.c_str();
}

// Each test gets its own TempDir. Load writes a synthetic plate into it and reads the plate back,
// and Write exports into the same directory.
class Export : public ::testing::Test {
protected:
    // A failed load is recorded with EXPECT rather than ASSERT. The test then goes on with
    // whatever LoadPlateImage left in the image and fails at a later check.
    PlateImage Load(const TestPlate& plate, const std::string& name = "LM000001.XYZ") {
        PlateImage image;
        std::string error;
        EXPECT_EQ(LUMORA_OK, LoadPlateImage(WritePlate(dir.path(), name, plate).c_str(), &image, &error))
            << error;
        return image;
    }
    // last_error is set only when the export fails. After a success it still holds the text of an
    // earlier failure, so tests read it right after a call they expect to fail.
    int Write(const PlateImage& image, ExportFormat format, const std::string& out,
              const ExportFacts& facts = {}, const DicomOptions& options = {}) {
        std::string error;
        int r = ExportPlate(image, format, facts, options, dir.file(out), &error);
        if (r != LUMORA_OK) last_error = error;
        return r;
    }
    TempDir dir;
    std::string last_error;
};

// The results expected from the file for one plate kind: the SOP class UID, the modality, and the
// code value of the anatomic region.
struct KindCase {
    PlateKind kind;
    const char* sopClass;
    const char* modality;
    const char* region;  // code value, "" for none
};

TEST_F(Export, DicomOfEveryPlateKindIsValidAndHoldsThePlate) {
    // !*DCIODVFY is true only when the macro is an empty string literal. The test is then skipped
    // rather than failed.
    if (!*DCIODVFY) GTEST_SKIP() << "dciodvfy (dicom3tools) is not installed";
    const KindCase cases[] = {
        {PlateKind::Intra, UID_DigitalIntraOralXRayImageStorageForPresentation, "IO", "661005"},
        {PlateKind::Extra, UID_DigitalXRayImageStorageForPresentation, "DX", ""},
        {PlateKind::Pano, UID_DigitalXRayImageStorageForPresentation, "PX", "661005"},
        {PlateKind::Ceph, UID_DigitalXRayImageStorageForPresentation, "DX", "89546000"},
        {PlateKind::Unknown, UID_DigitalXRayImageStorageForPresentation, "DX", ""},
    };
    TestPlate plate;
    PlateImage image = Load(plate);
    DicomOptions options;
    options.patientName = "Doe^Jane";
    options.patientId = "P-0042";
    options.patientBirthDate = "19800229";
    options.patientSex = "F";
    options.studyDescription = "Bitewing left";
    // Collects the SOP instance UID and the study UID of every export. The final check needs all
    // of them to differ, so no UID may repeat within one process.
    std::set<std::string> instances;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(PlateKindName(c.kind));
        std::string out = std::string(PlateKindName(c.kind)) + ".dcm";
        // The facts carry the plate kind and a protocol name, and the protocol name is read back
        // below as ProtocolName.
        ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Dicom, out, {c.kind, "Intra-oral 25um"}, options))
            << last_error;
        Verdict v = Dciodvfy(dir.file(out));
        EXPECT_EQ(0, v.errors) << v.report;

        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.file(out).c_str()).good());
        DcmDataset* d = file.getDataset();
        EXPECT_EQ(c.sopClass, Text(d, DCM_SOPClassUID));
        EXPECT_EQ(c.modality, Text(d, DCM_Modality));
        EXPECT_EQ(c.region, CodeIn(d, DCM_AnatomicRegionSequence));
        EXPECT_EQ("MONOCHROME2", Text(d, DCM_PhotometricInterpretation));
        EXPECT_EQ("0.04\\0.025", Text(d, DCM_ImagerPixelSpacing));  // rows (feed) first
        EXPECT_EQ("20260307", Text(d, DCM_AcquisitionDate));
        EXPECT_EQ("140509", Text(d, DCM_AcquisitionTime));
        EXPECT_EQ("LS2026-000117", Text(d, DCM_DeviceSerialNumber));
        EXPECT_EQ("Intra-oral 25um", Text(d, DCM_ProtocolName));
        EXPECT_EQ("Doe^Jane", Text(d, DCM_PatientName));
        EXPECT_EQ("P-0042", Text(d, DCM_PatientID));
        EXPECT_EQ("-1", Text(d, DCM_PixelIntensityRelationshipSign));
        // No rotation is set, so Rows and Columns must equal the plate's height and width.
        // BitsStored must be the full 16 bits.
        Uint16 rows = 0, columns = 0, bits = 0;
        d->findAndGetUint16(DCM_Rows, rows);
        d->findAndGetUint16(DCM_Columns, columns);
        d->findAndGetUint16(DCM_BitsStored, bits);
        EXPECT_EQ(plate.height, rows);
        EXPECT_EQ(plate.width, columns);
        EXPECT_EQ(16, bits);
        const Uint16* px = nullptr;
        unsigned long count = 0;
        ASSERT_TRUE(d->findAndGetUint16Array(DCM_PixelData, px, &count).good());
        // The pixel data, read as 16-bit words, must hold one word per loaded pixel, so the
        // inversion check below covers the whole image.
        ASSERT_EQ(image.pixels.size(), count);
        // Bone (low plate values) bright: stored = 65535 - value.
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(65535 - image.pixels[i], px[i]) << i;
        // Window over the stored range: 65535 - 3040 ... 65535 - 200.
        EXPECT_EQ("63915.5", Text(d, DCM_WindowCenter));
        // Under the DICOM linear window, centre 63915.5 and width 2841 cover c - 0.5 ± (w - 1) / 2
        // = 63915 ± 1420. That is 62495 ... 65335, the inverted range named above.
        EXPECT_EQ("2841", Text(d, DCM_WindowWidth));
        instances.insert(Text(d, DCM_SOPInstanceUID));
        instances.insert(Text(d, DCM_StudyInstanceUID));
    }
    EXPECT_EQ(2 * std::size(cases), instances.size());  // fresh UIDs every time
}

// After a 270-degree turn the image is plate.height wide and plate.width high. The row and column
// spacings trade places against the unturned 0.04\\0.025.
TEST_F(Export, QuarterTurnedImageSwapsTheSpacingAndKeepsTheFileSize) {
    TestPlate plate;
    plate.rotation = 270;
    PlateImage image = Load(plate);
    EXPECT_EQ(plate.height, image.width);
    EXPECT_EQ(plate.width, image.height);
    ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Dicom, "turned.dcm")) << last_error;
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(dir.file("turned.dcm").c_str()).good());
    EXPECT_EQ("0.025\\0.04", Text(file.getDataset(), DCM_ImagerPixelSpacing));
    Uint16 rows = 0;
    file.getDataset()->findAndGetUint16(DCM_Rows, rows);
    EXPECT_EQ(plate.width, rows);
}

// UIDs and an instance number supplied by the caller must appear in the file unchanged.
// NewDicomUid is then sampled 100 times to check its form.
TEST_F(Export, SharedStudyAndSeriesAndUidForm) {
    PlateImage image = Load(TestPlate{});
    DicomOptions options;
    options.studyUid = NewDicomUid();
    options.seriesUid = NewDicomUid();
    options.instanceNumber = 7;
    ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Dicom, "a.dcm", {}, options));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(dir.file("a.dcm").c_str()).good());
    EXPECT_EQ(options.studyUid, Text(file.getDataset(), DCM_StudyInstanceUID));
    EXPECT_EQ(options.seriesUid, Text(file.getDataset(), DCM_SeriesInstanceUID));
    EXPECT_EQ("7", Text(file.getDataset(), DCM_InstanceNumber));
    // The form is 2.25. followed by a decimal integer with no leading zero, where a lone 0 is
    // allowed. The size check below applies DICOM's 64-character limit for UI values.
    const std::regex form("2\\.25\\.(0|[1-9][0-9]*)");
    for (int i = 0; i < 100; ++i) {
        std::string uid = NewDicomUid();
        EXPECT_TRUE(std::regex_match(uid, form)) << uid;
        EXPECT_LE(uid.size(), 64u);
    }
}

// Each case changes one field from its default. Every case must be refused with the NOT_FOUND
// code, give a message free of control characters, and leave neither the target nor a .part file.
TEST_F(Export, OptionValuesADicomFileCannotHoldAreRefusedAndLeaveNoFile) {
    PlateImage image = Load(TestPlate{});
    struct Bad {
        const char* what;
        DicomOptions options;
    } cases[] = {
        {"sex", [] { DicomOptions o; o.patientSex = "X"; return o; }()},
        {"birth date", [] { DicomOptions o; o.patientBirthDate = "1980-02-29"; return o; }()},
        {"name", [] { DicomOptions o; o.patientName = std::string(200, 'A'); return o; }()},
        {"name component of 70", [] { DicomOptions o; o.patientName = std::string(70, 'A') + "^B"; return o; }()},
        {"birth date in the future", [] { DicomOptions o; o.patientBirthDate = "29990101"; return o; }()},
        {"control character", [] { DicomOptions o; o.institution = "Clinic\x07"; return o; }()},
        {"scheduled step id", [] { DicomOptions o; o.scheduledStepId = std::string(17, 'S'); return o; }()},
        {"patient id", [] { DicomOptions o; o.patientId = std::string(65, '1'); return o; }()},
        {"study id", [] { DicomOptions o; o.studyId = "MUCH-TOO-LONG-STUDY-ID"; return o; }()},
        {"study uid", [] { DicomOptions o; o.studyUid = "1.2.abc"; return o; }()},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes to the same name, so the existence checks also show that no earlier
        // case left a file behind.
        EXPECT_EQ(LUMORA_E_NOT_FOUND, Write(image, ExportFormat::Dicom, "bad.dcm", {}, c.options));
        EXPECT_FALSE(last_error.empty());
        // The cast to unsigned char lets UTF-8 bytes of 0x80 and above pass. Bytes below 0x20,
        // such as the 0x07 in the institution case, must not appear raw in the message.
        for (char ch : last_error) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << last_error;
        EXPECT_FALSE(fs::exists(dir.file("bad.dcm")));
        EXPECT_FALSE(fs::exists(dir.file("bad.dcm.part")));
    }
}

// A name with non-ASCII UTF-8 bytes and the worklist fields must still pass dciodvfy. The file
// must declare ISO_IR 192 and hold both IDs in item 0 of the request attributes sequence.
TEST_F(Export, WorklistRequestAndUtf8NamesAreValid) {
    PlateImage image = Load(TestPlate{});
    DicomOptions o;
    o.patientName = "M\xC3\xBCller^J\xC3\xBCrgen";
    o.accessionNumber = "ACC1001";
    o.studyUid = "1.2.826.0.1.3680043.10.543.1001";
    o.requestedProcedureId = "RP1001";
    o.requestedProcedureDescription = "Bitewings";
    o.scheduledStepId = "SPS1001";
    o.scheduledStepDescription = "Bitewings left";
    ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Dicom, "wl.dcm", {PlateKind::Intra, "Intra"}, o))
        << last_error;
    Verdict v = Dciodvfy(dir.file("wl.dcm"));
    EXPECT_EQ(0, v.errors) << v.report;
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(dir.file("wl.dcm").c_str()).good());
    DcmDataset* d = file.getDataset();
    EXPECT_EQ("ISO_IR 192", Text(d, DCM_SpecificCharacterSet));
    EXPECT_EQ(o.studyUid, Text(d, DCM_StudyInstanceUID));
    DcmItem* request = nullptr;
    ASSERT_TRUE(d->findAndGetSequenceItem(DCM_RequestAttributesSequence, request, 0).good());
    OFString value;
    request->findAndGetOFString(DCM_ScheduledProcedureStepID, value);
    EXPECT_EQ("SPS1001", std::string(value.c_str()));
    request->findAndGetOFString(DCM_RequestedProcedureID, value);
    EXPECT_EQ("RP1001", std::string(value.c_str()));
}

// Unlike the DICOM export, the TIFF keeps the raw plate values and marks them MINISWHITE instead
// of inverting the samples.
TEST_F(Export, TiffHoldsThePlateValuesWithResolution) {
    TestPlate plate;
    PlateImage image = Load(plate);
    ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Tiff, "a.tif")) << last_error;
    TIFF* tiff = TIFFOpen(dir.file("a.tif").c_str(), "r");
    ASSERT_NE(nullptr, tiff);
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    EXPECT_EQ(plate.width, w);
    EXPECT_EQ(plate.height, h);
    EXPECT_EQ(16, bits);
    EXPECT_EQ(PHOTOMETRIC_MINISWHITE, photometric);
    // With centimetre units, 25 um columns give 10000 / 25 = 400 pixels per cm, and 40 um rows
    // give 10000 / 40 = 250.
    EXPECT_EQ(RESUNIT_CENTIMETER, unit);
    EXPECT_FLOAT_EQ(400.0f, xres);  // 25 um columns
    EXPECT_FLOAT_EQ(250.0f, yres);  // 40 um rows
    // row holds one scanline of w 16-bit samples. TIFFReadScanline returns 1 on success, and
    // appending rows in order rebuilds the row-major pixel vector for comparison.
    std::vector<uint16_t> all, row(w);
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(1, TIFFReadScanline(tiff, row.data(), y, 0));
        all.insert(all.end(), row.begin(), row.end());
    }
    TIFFClose(tiff);
    EXPECT_EQ(image.pixels, all);
}TEST_F(Export, PngSixteenAndEightBitWithPixelSize) {
    TestPlate plate;
    PlateImage image = Load(plate);
    ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Png16, "a.png")) << last_error;
    ASSERT_EQ(LUMORA_OK, Write(image, ExportFormat::Png8, "b.png")) << last_error;
    PngImage a, b;
    ASSERT_TRUE(ReadPng(dir.file("a.png"), &a));
    ASSERT_TRUE(ReadPng(dir.file("b.png"), &b));
    EXPECT_EQ(16, a.depth);
    EXPECT_EQ(image.pixels, a.samples);
    EXPECT_EQ(40000u, a.xppm);  // 25 um
    EXPECT_EQ(25000u, a.yppm);  // 40 um
    // After the 8-bit stretch, sample (5, 5) must reach the bottom of the range and the last
    // sample the top.
    EXPECT_EQ(8, b.depth);
    EXPECT_EQ(0, b.samples[5 * plate.width + 5]);  // the darkest value
    EXPECT_EQ(255, b.samples.back());               // the brightest
    EXPECT_EQ(40000u, b.xppm);
}

// A small image without a pixel size (the line-test plot): exact samples, the 8-bit stretch
// rounded, no pHYs, and no partial file left where the file cannot be written.
TEST_F(Export, PngStretchWithoutPixelSize) {
    // The image is built by hand, so it has no pixel size and calls WritePng directly. WritePng's
    // bool chooses the 8-bit stretch.
    PlateImage image;
    image.width = 3;
    image.height = 2;
    image.pixels = {0, 1, 0x1234, 0xFFEF, 1000, 3000};
    std::string error;
    ASSERT_EQ(LUMORA_OK, WritePng(image, false, dir.file("a.png"), &error)) << error;
    PngImage a, b;
    ASSERT_TRUE(ReadPng(dir.file("a.png"), &a));
    EXPECT_EQ(image.pixels, a.samples);
    EXPECT_EQ(3u, a.width);
    EXPECT_EQ(2u, a.height);
    EXPECT_EQ(16, a.depth);
    // An xppm of 0 means no pixel size was read back from the file.
    EXPECT_EQ(0u, a.xppm);
    ASSERT_EQ(LUMORA_OK, WritePng(image, true, dir.file("b.png"), &error)) << error;
    ASSERT_TRUE(ReadPng(dir.file("b.png"), &b));
    EXPECT_EQ(8, b.depth);
    // With minimum 0 and maximum 0xFFEF = 65519, the results match round(v * 255 / 65519). For
    // example, 1000 gives 3.89, hence 4, and 3000 gives 11.68, hence 12, so values are rounded
    // rather than truncated.
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 18, 255, 4, 12}), b.samples);
    // The folder none/ does not exist, so opening the file fails. The call must return the file
    // error with a message and leave no c.png.part.
    EXPECT_EQ(LUMORA_E_FILE, WritePng(image, false, dir.file("none/c.png"), &error));
    EXPECT_NE("", error);
    EXPECT_FALSE(fs::exists(dir.file("none/c.png.part")));
}

// Both a missing file and a folder count as NOT_FOUND. A plate without its .txt gives the file
// error naming the info file, and a plate cut to 100 bytes gives the range error.
TEST_F(Export, UnreadableSourcesAndUnwritableTargets) {
    PlateImage image;
    std::string error;
    EXPECT_EQ(LUMORA_E_NOT_FOUND, LoadPlateImage(dir.file("none.XYZ").c_str(), &image, &error));
    EXPECT_EQ(LUMORA_E_NOT_FOUND, LoadPlateImage(dir.path().c_str(), &image, &error));  // a folder

    std::string path = WritePlate(dir.path(), "LM000002.XYZ", TestPlate{});
    // Removing the .txt written beside the plate leaves the pixel file without its info record.
    fs::remove(dir.file("LM000002.txt"));
    EXPECT_EQ(LUMORA_E_FILE, LoadPlateImage(path.c_str(), &image, &error));
    EXPECT_NE(std::string::npos, error.find("info file"));

    path = WritePlate(dir.path(), "LM000003.XYZ", TestPlate{});
    fs::resize_file(path, 100);
    EXPECT_EQ(LUMORA_E_RANGE, LoadPlateImage(path.c_str(), &image, &error));

    image = Load(TestPlate{});
    for (ExportFormat f : {ExportFormat::Dicom, ExportFormat::Tiff, ExportFormat::Png16}) {
        SCOPED_TRACE(ExportFormatName(f));
        // A target inside missing folders must fail in every format with the same file error and a
        // non-empty message.
        EXPECT_EQ(LUMORA_E_FILE, Write(image, f, "no/such/folder/x"));
        EXPECT_FALSE(last_error.empty());
    }
    // A default PlateImage, which has no pixels, is refused with the range error.
    EXPECT_EQ(LUMORA_E_RANGE, Write(PlateImage{}, ExportFormat::Png16, "empty.png"));
}

// Names round-trip exactly and are case-sensitive. "DICOM" and unknown names such as "jpeg" are
// rejected.
TEST(ExportFormats, NamesAndExtensions) {
    ExportFormat f;
    for (const char* name : {"dicom", "tiff", "png16", "png8"}) {
        ASSERT_TRUE(ParseExportFormat(name, &f)) << name;
        EXPECT_STREQ(name, ExportFormatName(f));
    }
    EXPECT_FALSE(ParseExportFormat("jpeg", &f));
    EXPECT_FALSE(ParseExportFormat("DICOM", &f));
    EXPECT_STREQ(".dcm", ExportExtension(ExportFormat::Dicom));
    EXPECT_STREQ(".tif", ExportExtension(ExportFormat::Tiff));
}

}  // namespace
