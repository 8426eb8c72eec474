/*
 * Writes a scanned plate image as a DICOM file with a file meta header. ClassOf maps the plate
 * kind to a storage SOP class, modality, anatomy codes and orientation, and DicomBitsStored picks
 * the stored bit depth. WriteDicom maps the pixels and fills the data set through DatasetBuilder,
 * which stops at the first refused value and keeps its message. It saves to a '.part' file and
 * then renames that onto the target path. Options are checked before anything is built, and
 * HasNonAscii decides whether the data set declares UTF-8.
 */
#include "export/dicom_export.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "export/dicom_uid.h"
#include "export/dicom_values.h"
#include "platform/version.h"

namespace {

const char* const MANUFACTURER = "Lumora";
const char* const MODEL_NAME = "Lumora plate scanner";

// Coded anatomic regions (SNOMED CT).
struct Code {
    const char* value;
    const char* meaning;
};
constexpr Code JAW_REGION{"661005", "Jaw region"};
constexpr Code SKULL{"89546000", "Skull"};
constexpr Code TOOTH{"38199008", "Tooth"};

// What the plate kind tells. The scanner knows neither the side nor the tooth nor how the
// plate lay: an intra-oral image shows teeth of the jaw region (both sides possible), and
// the orientation is the viewing one (patient's left to the right, feet down; a lateral
// cephalogram facing right).
struct StorageClass {
    const char* sopClass;
    const char* modality;
    const Code* region;      // Anatomic Region Sequence (null: empty)
    const Code* structure;   // Primary Anatomic Structure Sequence (null: none)
    const char* laterality;  // Image Laterality
    const char* orientation; // Patient Orientation
};

// Intra-oral plates get the intra-oral storage class, modality IO and tooth as structure.
// Panoramic and cephalometric plates get the general digital X-ray class with PX or DX. Any other
// kind gets DX, laterality U and an empty region sequence.
StorageClass ClassOf(PlateKind kind) {
    switch (kind) {
        case PlateKind::Intra:
            return {UID_DigitalIntraOralXRayImageStorageForPresentation, "IO", &JAW_REGION, &TOOTH,
                    "B", "L\\F"};
        case PlateKind::Pano:
            return {UID_DigitalXRayImageStorageForPresentation, "PX", &JAW_REGION, nullptr, "B",
                    "L\\F"};
        case PlateKind::Ceph:
            // The backslash separates the row direction from the column direction in Patient
            // Orientation.
            return {UID_DigitalXRayImageStorageForPresentation, "DX", &SKULL, nullptr, "B", "A\\F"};
        default:
            return {UID_DigitalXRayImageStorageForPresentation, "DX", nullptr, nullptr, "U", "L\\F"};
    }
}

// Both numbers are passed whatever the pattern uses, so a one-value pattern ignores b. Output past
// 63 characters is cut off.
std::string Format(const char* pattern, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Builds the data set; false with *error set when a value is refused.
class DatasetBuilder {
public:
    // Once a call fails, ok_ stays false and every later call does nothing, so error() describes
    // the first failing call.
    explicit DatasetBuilder(DcmDataset& d) : d_(d) {}

    void Put(const DcmTagKey& tag, const std::string& value) {
        // A value the library refuses to store sets the error, naming the tag and the escaped
        // value.
        if (ok_ && d_.putAndInsertString(tag, value.c_str()).bad()) Fail(tag, value);
    }
    // A value from the configuration or the image files: checked against its VR.
    void PutChecked(DicomVr vr, const DcmTagKey& tag, const char* name, const std::string& value) {
        // CheckDicomValue writes its own reason into error_. The following Put then does nothing,
        // so that reason is the one reported.
        if (ok_ && !CheckDicomValue(vr, name, value, &error_)) ok_ = false;
        Put(tag, value);
    }
    // Request Attributes Sequence: one item of the worklist's request.
    void PutRequest(const DicomOptions& o) {
        DcmItem* item = nullptr;
        if (!ok_) return;
        // -2 appends an item. WriteDicom calls this at most once per data set, so the sequence
        // holds one item.
        if (d_.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2).bad()) {
            Fail(DCM_RequestAttributesSequence, "");
            return;
        }
        const std::pair<DcmTagKey, const std::string*> values[] = {
            {DCM_RequestedProcedureID, &o.requestedProcedureId},
            {DCM_RequestedProcedureDescription, &o.requestedProcedureDescription},
            {DCM_ScheduledProcedureStepID, &o.scheduledStepId},
            {DCM_ScheduledProcedureStepDescription, &o.scheduledStepDescription},
        };
        // Empty values are left out of the item rather than written as empty elements.
        for (const auto& [tag, value] : values)
            if (!value->empty() && item->putAndInsertString(tag, value->c_str()).bad())
                Fail(tag, *value);
    }
    void PutUs(const DcmTagKey& tag, Uint16 value) {
        if (ok_ && d_.putAndInsertUint16(tag, value).bad()) Fail(tag, std::to_string(value));
    }
    void PutCode(const DcmTagKey& sequence, const Code& code) {
        DcmItem* item = nullptr;
        if (!ok_) return;
        // Each code item gets a value, the scheme SCT and a meaning. If any step fails, the error
        // is reported under the sequence tag with the code meaning.
        if (d_.findOrCreateSequenceItem(sequence, item, -2).bad() ||
            item->putAndInsertString(DCM_CodeValue, code.value).bad() ||
            item->putAndInsertString(DCM_CodingSchemeDesignator, "SCT").bad() ||
            item->putAndInsertString(DCM_CodeMeaning, code.meaning).bad())
            Fail(sequence, code.meaning);
    }
    void PutEmptySequence(const DcmTagKey& sequence) {
        // Writes the sequence with zero items.
        if (ok_ && d_.insertEmptyElement(sequence).bad()) Fail(sequence, "");
    }
    void PutPixels(const std::vector<Uint16>& pixels) {
        // The pixel count is narrowed to unsigned long for the library call.
        if (ok_ && d_.putAndInsertUint16Array(DCM_PixelData, pixels.data(),
                                              static_cast<unsigned long>(pixels.size())).bad())
            Fail(DCM_PixelData, "");
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    // DcmTag looks up the name in the loaded data dictionary, which WriteDicom requires before
    // building.
    void Fail(const DcmTagKey& tag, const std::string& value) {
        ok_ = false;
        DcmTag t(tag);
        error_ = std::string("value not valid for ") + t.getTagName() + ": '" +
                 EscapedForMessage(value) + "'";
    }

    DcmDataset& d_;
    bool ok_ = true;
    std::string error_;
};

// Looks only at these free-text options. A byte at 0x80 or above is taken as UTF-8 and makes
// WriteDicom declare ISO_IR 192; otherwise no Specific Character Set is written.
bool HasNonAscii(const DicomOptions& o) {
    for (const std::string* s : {&o.patientName, &o.patientId, &o.studyDescription,
                                 &o.referringPhysician, &o.institution, &o.requestedProcedureId,
                                 &o.requestedProcedureDescription, &o.scheduledStepId,
                                 &o.scheduledStepDescription, &o.accessionNumber, &o.studyId})
        for (char c : *s)
            if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace

// Keeps the image's bit depth only when it is 8 to 15 and the brightest pixel fits in it;
// otherwise the result is 16. Example: 12 bits with a maximum of 4095 gives 12, and a maximum of
// 4096 gives 16.
int DicomBitsStored(const PlateImage& image) {
    const int bits = image.info.bitsPerPixel;
    if (bits < 8 || bits >= 16) return 16;
    const uint16_t top = *std::max_element(image.pixels.begin(), image.pixels.end());
    return top < (1u << bits) ? bits : 16;
}

int WriteDicom(const PlateImage& image, const ExportFacts& facts, const DicomOptions& options,
               const std::string& path, std::string* error) {
    if (!dcmDataDict.isDictionaryLoaded()) {
        *error = "no DICOM data dictionary (DCMTK)";
        return LUMORA_E_FILE;
    }
    // The option check comes first, so refused options return before any pixels are copied.
    if (!CheckDicomOptions(options, error)) return LUMORA_E_NOT_FOUND;
    const ImageInfo& info = image.info;
    const StorageClass storage = ClassOf(facts.kind);
    const int bits = DicomBitsStored(image);

    // DicomPixel maps each value for the chosen depth, while lo and hi track the stored range used
    // for the window below.
    std::vector<Uint16> stored(image.pixels.size());
    Uint16 lo = 0xFFFF, hi = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        stored[i] = DicomPixel(image.pixels[i], bits);
        lo = std::min(lo, stored[i]);
        hi = std::max(hi, stored[i]);
    }

    char date[16], time[16];
    // The modulo keeps each field to its width so the text fits the 16-byte buffers; a year of
    // 12345 becomes 2345.
    std::snprintf(date, sizeof date, "%04u%02u%02u", unsigned(info.year) % 10000,
                  unsigned(info.month) % 100, unsigned(info.day) % 100);
    std::snprintf(time, sizeof time, "%02u%02u%02u", unsigned(info.hour) % 100,
                  unsigned(info.minute) % 100, unsigned(info.second) % 100);
    // An empty study or series UID gets a fresh one, so each call without a UID starts a new study
    // or series.
    const std::string studyUid = options.studyUid.empty() ? NewDicomUid() : options.studyUid;
    const std::string seriesUid = options.seriesUid.empty() ? NewDicomUid() : options.seriesUid;

    DcmFileFormat file;
    DatasetBuilder b(*file.getDataset());
    // UTF-8 is declared only when needed, so plain-ASCII files carry no Specific Character Set.
    if (HasNonAscii(options)) b.Put(DCM_SpecificCharacterSet, "ISO_IR 192");
    // SOP common, patient, study, series
    b.Put(DCM_SOPClassUID, storage.sopClass);
    // A new SOP Instance UID is made on every call, so writing the same image twice gives two
    // instances.
    b.Put(DCM_SOPInstanceUID, NewDicomUid());
    b.Put(DCM_PatientName, options.patientName);
    b.Put(DCM_PatientID, options.patientId);
    b.Put(DCM_PatientBirthDate, options.patientBirthDate);
    b.Put(DCM_PatientSex, options.patientSex);
    b.Put(DCM_StudyInstanceUID, studyUid);
    b.Put(DCM_SeriesInstanceUID, seriesUid);
    b.Put(DCM_StudyDate, date);
    b.Put(DCM_StudyTime, time);
    b.Put(DCM_ReferringPhysicianName, options.referringPhysician);
    b.Put(DCM_StudyID, options.studyId);
    b.Put(DCM_AccessionNumber, options.accessionNumber);
    b.Put(DCM_StudyDescription, options.studyDescription);
    b.Put(DCM_Modality, storage.modality);
    b.Put(DCM_SeriesNumber, std::to_string(options.seriesNumber));
    // The parameter set name fills both the protocol name and the series description. It is
    // checked against LO because it is not among the options CheckDicomOptions covers.
    b.PutChecked(DicomVr::LO, DCM_ProtocolName, "Protocol Name", facts.paramSetName);
    b.PutChecked(DicomVr::LO, DCM_SeriesDescription, "Series Description", facts.paramSetName);
    b.Put(DCM_PresentationIntentType, "FOR PRESENTATION");
    // The Request Attributes Sequence is written only when at least one of the four request values
    // is set.
    if (!options.requestedProcedureId.empty() || !options.requestedProcedureDescription.empty() ||
        !options.scheduledStepId.empty() || !options.scheduledStepDescription.empty())
        b.PutRequest(options);
    // equipment
    b.Put(DCM_Manufacturer, MANUFACTURER);
    b.Put(DCM_ManufacturerModelName, MODEL_NAME);
    b.Put(DCM_InstitutionName, options.institution);
    b.PutChecked(DicomVr::LO, DCM_DeviceSerialNumber, "Device Serial Number", image.Serial());
    b.Put(DCM_SoftwareVersions, LUMORA_DRIVER_VERSION);
    // image
    b.Put(DCM_ImageType, "ORIGINAL\\PRIMARY");
    b.Put(DCM_InstanceNumber, std::to_string(options.instanceNumber));
    b.Put(DCM_AcquisitionDate, date);
    b.Put(DCM_AcquisitionTime, time);
    b.Put(DCM_ContentDate, date);
    b.Put(DCM_ContentTime, time);
    b.Put(DCM_PatientOrientation, storage.orientation);
    b.Put(DCM_ImageLaterality, storage.laterality);
    if (storage.region)
        b.PutCode(DCM_AnatomicRegionSequence, *storage.region);
    else
        b.PutEmptySequence(DCM_AnatomicRegionSequence);
    if (storage.structure) b.PutCode(DCM_PrimaryAnatomicStructureSequence, *storage.structure);
    // Positioner Type NONE is written only for intra-oral images.
    if (facts.kind == PlateKind::Intra) b.Put(DCM_PositionerType, "NONE");
    b.PutEmptySequence(DCM_AcquisitionContextSequence);
    b.Put(DCM_DetectorType, "STORAGE");
    // Row spacing comes first, then column spacing, joined by a backslash; %.6g keeps six
    // significant digits.
    b.Put(DCM_ImagerPixelSpacing,
          Format("%.6g\\%.6g", image.RowSpacingMm(), image.ColumnSpacingMm()));
    b.Put(DCM_BurnedInAnnotation, "NO");
    b.Put(DCM_LossyImageCompression, "00");
    b.Put(DCM_PixelIntensityRelationship, "LIN");
    b.Put(DCM_PixelIntensityRelationshipSign, "-1");
    b.Put(DCM_RescaleIntercept, "0");
    b.Put(DCM_RescaleSlope, "1");
    b.Put(DCM_RescaleType, "US");
    b.Put(DCM_PresentationLUTShape, "IDENTITY");
    // The window spans exactly the stored range. With lo 100 and hi 4095, the center is (100 +
    // 4095 + 1) / 2 = 2098.0 and the width is 4095 - 100 + 1 = 3996.
    b.Put(DCM_WindowCenter, Format("%.1f", (double(lo) + hi + 1) / 2.0));
    b.Put(DCM_WindowWidth, Format("%.0f", double(hi) - lo + 1));
    // pixels
    b.PutUs(DCM_SamplesPerPixel, 1);
    b.Put(DCM_PhotometricInterpretation, "MONOCHROME2");
    b.PutUs(DCM_Rows, image.height);
    b.PutUs(DCM_Columns, image.width);
    b.PutUs(DCM_BitsAllocated, 16);
    b.PutUs(DCM_BitsStored, Uint16(bits));
    // High Bit is one below Bits Stored, so values sit in the low bits of each 16-bit word; 12
    // stored bits give high bit 11.
    b.PutUs(DCM_HighBit, Uint16(bits - 1));
    b.PutUs(DCM_PixelRepresentation, 0);
    b.PutPixels(stored);
    // This one check covers every put above.
    if (!b.ok()) {
        *error = b.error();
        return LUMORA_E_NOT_FOUND;
    }

    // Saving under a '.part' name and then renaming keeps an incomplete write from appearing under
    // the target path. On any failure the partial file is removed.
    const std::string partial = path + ".part";
    // The data set is always saved as explicit VR little endian.
    OFCondition saved = file.saveFile(partial.c_str(), EXS_LittleEndianExplicit);
    // When the save succeeds but the rename fails, the message carries no library text, because
    // saved is good.
    if (saved.bad() || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        *error = path + ": cannot write the DICOM file" +
                 (saved.bad() ? std::string(" (") + saved.text() + ")" : std::string());
        return LUMORA_E_FILE;
    }
    return LUMORA_OK;
}
