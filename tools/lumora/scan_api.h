// What a scan session needs of liblumora.so, shared by lumora scan and lumora console: the
// functions, the parameter set by number or name, the image folder's files, and the open
// with its recovery of an interrupted session and its warnings.
#pragma once
#include <functional>
#include <set>
#include <string>

#include "library.h"

struct ScanApi {
    decltype(&::Open_Scanner) open;
    decltype(&::Close_Scanner) close;
    decltype(&::Aktivate_Scanner) arm;
    decltype(&::Deaktivate_Scanner) disarm;
    decltype(&::Get_Status) status;
    decltype(&::Get_ImageName) imageName;
    decltype(&::Get_ImageInfo) imageInfo;
    decltype(&::Read_DiskImage) readImage;
    decltype(&::Get_Paramcount) paramCount;
    decltype(&::Get_Paramname) paramName;
    decltype(&::ApiInit) apiInit;
    decltype(&::Get_FirstOldImageName) firstOld;
    decltype(&::Get_NextOldImageName) nextOld;

    // False (with library.error() set) when a function is missing.
    bool resolve(Library& l);
};

// A non-negative decimal number; false for anything else.
bool ParseNumber(const std::string& text, double* out);

// Image files in the image folder (the scanner closed).
std::set<std::string> ImageFiles(ScanApi& api);

// Parameter set by number, or by its name (without regard to case). -1 when unknown.
int FindSet(ScanApi& api, const std::string& set);

// Opens the scanner with the parameter set. When the scanner memory held data of an
// interrupted session, the open rebuilds those images: each is handed to recovered, and the
// scanner is opened again. A warning of the open (old images, lamp lifetime) is printed and
// the library initialised again; the scanner is then open. 0 when the scanner is open, else
// the failing result code, with *failedCall naming the call.
int OpenForScan(ScanApi& api, int set, const std::function<void(const std::string&)>& recovered,
                const char** failedCall);
