/*
 * Binds the scan functions of the library and builds the start of a scan session on them. resolve
 * has to succeed first, since every other function here calls through the pointers it fills.
 * OpenForScan compares ImageFiles before and after an open to find the images an interrupted
 * session left.
 */
#include "scan_api.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "commands.h"

bool ScanApi::resolve(Library& l) {
    open = LUMORA_FUNCTION(l, Open_Scanner);
    close = LUMORA_FUNCTION(l, Close_Scanner);
    arm = LUMORA_FUNCTION(l, Aktivate_Scanner);
    disarm = LUMORA_FUNCTION(l, Deaktivate_Scanner);
    status = LUMORA_FUNCTION(l, Get_Status);
    imageName = LUMORA_FUNCTION(l, Get_ImageName);
    imageInfo = LUMORA_FUNCTION(l, Get_ImageInfo);
    readImage = LUMORA_FUNCTION(l, Read_DiskImage);
    paramCount = LUMORA_FUNCTION(l, Get_Paramcount);
    paramName = LUMORA_FUNCTION(l, Get_Paramname);
    apiInit = LUMORA_FUNCTION(l, ApiInit);
    firstOld = LUMORA_FUNCTION(l, Get_FirstOldImageName);
    nextOld = LUMORA_FUNCTION(l, Get_NextOldImageName);
    // One missing function makes the whole set unusable.
    return open && close && arm && disarm && status && imageName && imageInfo && readImage &&
           paramCount && paramName && apiInit && firstOld && nextOld;
}

bool ParseNumber(const std::string& text, double* out) {
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // Rejects an empty string, trailing characters such as "3x", and negatives; "2.5" passes as
    // 2.5.
    if (text.empty() || *end || v < 0) return false;
    *out = v;
    return true;
}

std::set<std::string> ImageFiles(ScanApi& api) {
    std::set<std::string> names;
    char name[1024];
    // The iteration ends at the first nonzero result from either call.
    for (int r = api.firstOld(name); r == 0; r = api.nextOld(name)) names.insert(name);
    return names;
}

int FindSet(ScanApi& api, const std::string& set) {
    double n;
    // A whole number such as "3" is taken as the set number without checking it against the count;
    // "3.5" or a name falls through to the name search.
    if (ParseNumber(set, &n) && n == double(int(n))) return int(n);
    int count = api.paramCount();
    for (int i = 1; i <= count; i++) {
        char name[260] = "";
        if (api.paramName(name, i) == 0 && strcasecmp(name, set.c_str()) == 0) return i;
    }
    return -1;
}

int OpenForScan(ScanApi& api, int set, const std::function<void(const std::string&)>& recovered,
                const char** failedCall) {
    std::set<std::string> before = ImageFiles(api);
    int r = api.open(set);
    if (r == LUMORA_E_OLD_DATA) {
        // The scanner memory held data of an interrupted session: the open rebuilt those
        // images and asks for another open.
        std::printf("the scanner held data of an interrupted session: images rebuilt\n");
        for (const std::string& name : ImageFiles(api))
            if (!before.count(name)) recovered(name);
        r = api.open(set);
    }
    if (r == LUMORA_W_OLD_IMAGES || r == LUMORA_W_LAMP_LIFETIME) {
        // The scanner is open; the warning returned the library to its loaded state.
        std::fprintf(stderr, "lumora: warning: %s (code %d)\n", Explain(r), r);
        // If the re-initialisation fails, the scanner is closed before its code is returned, so
        // the caller never gets an open scanner together with a failure.
        int init = api.apiInit();
        if (init != 0) {
            api.close();
            *failedCall = "initialisation after the open";
            return init;
        }
        return 0;
    }
    if (r != 0) *failedCall = "Open_Scanner";
    return r;
}
