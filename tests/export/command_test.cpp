// lumora convert and lumora scan --save as a person runs them: child processes against the
// emulator, the files checked by their readers.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <filesystem>

#include "common/child_process.h"
#include "export/plate_image.h"
#include "scanner/scanner_fixture.h"

namespace fs = std::filesystem;

namespace {

// Fixture on ScannerTest that sets MinBild to 1 in both the Scanner and Param_4 sections before
// each test.
class Command : public ScannerTest {
public:
    void SetUp() override {
        ScannerTest::SetUp();
        Config({{"Scanner", "MinBild", "1"}, {"Param_4", "MinBild", "1"}});
    }
    // Runs LUMORA_CLI as a child process with its output captured in out.txt and returns its exit
    // code, so tests check both the code and the text.
    int Run(const std::vector<std::string>& args) {
        return WaitForExit(StartProgram(LUMORA_CLI, args, dir.file("out.txt")));
    }
    std::string Output() const { return TempDir::read(dir.file("out.txt")); }
    // Reads a tag as a string. The result is empty when the file does not load.
    static std::string Attribute(const std::string& file, const DcmTagKey& tag) {
        DcmFileFormat f;
        OFString s;
        if (f.loadFile(file.c_str()).good()) f.getDataset()->findAndGetOFStringArray(tag, s);
        return s.c_str();
    }
};

TEST_F(Command, ScanSavesEveryImageAsDicomAndTiffInOneStudy) {
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n[Plate_2]\nImage=phantom:shapes\nSlot=4\nAt=1\n");
    ASSERT_EQ(0, Run({"scan", "--set", "4", "--plates", "2", "--seconds", "120", "--interval", "1",
                      "--save", "dicom",
                      "--save", "tiff", "--patient-id", "P7"}))
        << Output();
    // Each of the two plates must give a DICOM and a TIFF file, numbered 1 and 2.
    for (const char* f : {"LM000001.dcm", "LM000001.tif", "LM000002.dcm", "LM000002.tif"})
        EXPECT_TRUE(fs::exists(ImageDir() + "/" + f)) << f << "\n" << Output();
    const std::string a = ImageDir() + "/LM000001.dcm", b = ImageDir() + "/LM000002.dcm";
    EXPECT_EQ("PX", Attribute(a, DCM_Modality));  // set 4 scans panoramic plates
    EXPECT_EQ("Panoramic 50um", Attribute(a, DCM_ProtocolName));
    EXPECT_EQ("P7", Attribute(b, DCM_PatientID));
    // Both images share study and series, but each has its own SOP instance UID, and the second is
    // instance 2.
    EXPECT_EQ(Attribute(a, DCM_StudyInstanceUID), Attribute(b, DCM_StudyInstanceUID));
    EXPECT_EQ(Attribute(a, DCM_SeriesInstanceUID), Attribute(b, DCM_SeriesInstanceUID));
    EXPECT_NE(Attribute(a, DCM_SOPInstanceUID), Attribute(b, DCM_SOPInstanceUID));
    EXPECT_EQ("2", Attribute(b, DCM_InstanceNumber));
    // Set 4 turns its images by 90 degrees: the rows run along the scan line.
    PlateImage image;
    std::string error;
    ASSERT_EQ(0, LoadPlateImage((ImageDir() + "/LM000001.XYZ").c_str(), &image, &error));
    ASSERT_EQ(90, image.info.rotation);
    // Pixel sizes are divided by 1e6 and joined with a backslash, the DICOM separator between the
    // values of a multi-valued attribute. The %.6g form must match what the writer stores.
    char spacing[64];
    std::snprintf(spacing, sizeof spacing, "%.6g\\%.6g", image.info.pixelSizeX / 1e6,
                  image.info.pixelSizeY / 1e6);
    EXPECT_EQ(spacing, Attribute(a, DCM_ImagerPixelSpacing));
    Uint16 rows = 0;
    DcmFileFormat f;
    ASSERT_TRUE(f.loadFile(a.c_str()).good());
    f.getDataset()->findAndGetUint16(DCM_Rows, rows);
    EXPECT_EQ(image.info.height, rows);  // the record carries the turned size, as the file
}

// A plate dropped for its side ratio is named by the session and logged as an error.
TEST_F(Command, ScanSaysThatAPlateWasDropped) {
    // A ratio limit of 1.05 makes the bars plate be dropped. The scan still exits with 0, and its
    // output names the drop and the reason.
    Config({{"Scanner", "MaxImageRatio", "1.05"}, {"Scanner", "MinBild", "1"}});
    Emulator("[Plate_1]\nImage=phantom:bars\nSlot=1\nAt=0.5\n");
    ASSERT_EQ(0, Run({"scan", "--seconds", "5", "--interval", "1"})) << Output();
    EXPECT_NE(std::string::npos, Output().find("0 images received\n1 plate dropped without an image: its side ratio"))
        << Output();
    EXPECT_TRUE(LoggedContaining(3, "remove range with bad X/Y ratio, ratio:")) << Log();
}

TEST_F(Command, ConvertWritesBesideTheImageOrWhereToldAndRefusesNonsense) {
    Emulator("[Plate_1]\nImage=phantom:stepwedge\nSlot=2\nAt=0.5\n");
    ASSERT_EQ(0, Run({"scan", "--plates", "1", "--seconds", "120", "--interval", "1"})) << Output();
    const std::string image = ImageDir() + "/LM000001.XYZ";
    // Without -o, convert writes beside the image, changing only the extension.
    ASSERT_EQ(0, Run({"convert", image, "--to", "png8"})) << Output();
    EXPECT_TRUE(fs::exists(ImageDir() + "/LM000001.png"));
    ASSERT_EQ(0, Run({"convert", image, "--to", "dicom", "-o", dir.file("out.dcm"), "--kind", "ceph"}))
        << Output();
    EXPECT_EQ("DX", Attribute(dir.file("out.dcm"), DCM_Modality));
    EXPECT_EQ("89546000", [&] {
        DcmFileFormat f;
        OFString s;
        f.loadFile(dir.file("out.dcm").c_str());
        // OFTrue searches into sequences, so the first CodeValue anywhere in the dataset is read.
        f.getDataset()->findAndGetOFString(DCM_CodeValue, s, 0, OFTrue);
        return std::string(s.c_str());
    }());

    // Refused arguments exit with 2: an unknown format, an unknown kind, no input file, and a save
    // format scan does not take. Failures after parsing exit with 1, such as a missing file or an
    // unreadable birth date, and the failed DICOM conversion writes no file beside the image.
    EXPECT_EQ(2, Run({"convert", image, "--to", "jpeg"}));
    EXPECT_EQ(2, Run({"convert", image, "--to", "dicom", "--kind", "foot"}));
    EXPECT_EQ(2, Run({"convert", "--to", "tiff"}));
    EXPECT_EQ(2, Run({"scan", "--save", "png8"}));
    EXPECT_EQ(1, Run({"convert", dir.file("none.XYZ"), "--to", "tiff"}));
    EXPECT_NE(std::string::npos, Output().find("cannot open the image file")) << Output();
    EXPECT_EQ(1, Run({"convert", image, "--to", "dicom", "--birth-date", "yesterday"}));
    EXPECT_FALSE(fs::exists(ImageDir() + "/LM000001.dcm"));
}

}  // namespace
