// Why plates passed the scan without an image, as the driver's log says it: the lines this
// process wrote to the log file since the session began. Only a file target can be read back;
// with another target (a UDP receiver) no reason is known.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "library.h"

class DropReasons {
public:
    // Notes the log file of the configuration and where it ends now.
    explicit DropReasons(Library& library);

    // One text for each range the driver removed since ("its side ratio 4.65 is beyond
    // MaxImageRatio", "its area is below MinBild"): side ratios first (small ranges may also
    // be dust), each kind in the log's order.
    std::vector<std::string> Read() const;

private:
    std::string path_;  // empty: the log is not a file
    uintmax_t start_ = 0;
};
