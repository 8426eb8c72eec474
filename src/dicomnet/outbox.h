// The outbox: DICOM files that could not be stored yet, each with the reason beside it
// ("<name>.dcm" and "<name>.dcm.reason"). Nothing leaves it before the PACS holds the image.
#pragma once
#include <string>
#include <vector>

namespace dicomnet {

struct StoreOutcome {
    bool stored = false;     // success status (and committed, when commitment is on)
    bool retryable = true;   // false for a rejection that retrying will not change
    std::string reason;      // words for people: status or error
};

struct OutboxItem {
    std::string file;    // path of the DICOM file in the outbox
    std::string reason;  // why it is there
    bool retryable;
};

class Outbox {
public:
    explicit Outbox(std::string dir);
    // Copies dicomFile into the outbox (creating the folder) with the reason beside it; an
    // item of the same name is replaced. LUMORA_OK or LUMORA_E_FILE.
    int Keep(const std::string& dicomFile, const StoreOutcome& why);
    // The items, sorted by file name.
    std::vector<OutboxItem> Items() const;
    // Removes an item (a file of this outbox) and its reason. LUMORA_OK or LUMORA_E_FILE.
    int Remove(const std::string& file);
    const std::string& dir() const;

private:
    std::string dir_;
};

}  // namespace dicomnet
