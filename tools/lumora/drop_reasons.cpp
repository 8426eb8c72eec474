#include "drop_reasons.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config_service.h"
#include "platform/range_drop_texts.h"

namespace {

const char* const FILE_TARGET = "file:";
constexpr std::streamoff MAX_READ = 4 << 20;  // the session's part of the log that is read
constexpr size_t MAX_REASONS = 1000;

// The message of a log line this process wrote ("date time level channel pid:tid message"),
// or false for another process's line or a line of another form.
bool OwnMessage(const std::string& line, const std::string& pid, std::string* message) {
    std::istringstream in(line);
    std::string date, time, level, channel, ids;
    if (!(in >> date >> time >> level >> channel >> ids) || ids.rfind(pid, 0) != 0) return false;
    std::getline(in >> std::ws, *message);
    return true;
}

}  // namespace

DropReasons::DropReasons(Library& library) {
    ConfigService service(library.directory());
    std::string target;
    int level = 0;
    if (!service.log(target, level) || target.rfind(FILE_TARGET, 0) != 0) return;
    path_ = target.substr(std::strlen(FILE_TARGET));
    std::error_code ec;
    start_ = std::filesystem::file_size(path_, ec);
    if (ec) start_ = 0;  // not there yet: the session's lines start the file
}

std::vector<std::string> DropReasons::Read() const {
    std::vector<std::string> ratios, small;  // a side ratio is named before a small area
    if (path_.empty()) return ratios;
    std::ifstream log(path_, std::ios::binary);
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path_, ec);
    if (!log || ec || size < start_) return ratios;  // gone or started afresh
    const uintmax_t from = size - start_ > uintmax_t(MAX_READ) ? size - MAX_READ : start_;
    log.seekg(std::streamoff(from));
    const std::string pid = std::to_string(getpid()) + ":";
    std::string message;
    for (std::string line; std::getline(log, line) && ratios.size() + small.size() < MAX_REASONS;) {
        if (!OwnMessage(line, pid, &message)) continue;
        if (const size_t at = message.find(kBadRatioText); at != std::string::npos) {
            const double ratio = std::atof(message.c_str() + at + std::strlen(kBadRatioText));
            char text[96];
            std::snprintf(text, sizeof text, "its side ratio %.2f is beyond MaxImageRatio", ratio);
            ratios.push_back(text);
        } else if (const size_t at = message.find(kTooSmallText); at != std::string::npos) {
            size_t digits = at;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(message[digits - 1]))) --digits;
            const long n = std::atol(message.c_str() + digits);
            for (long i = 0; i < n && ratios.size() + small.size() < MAX_REASONS; ++i)
                small.push_back("its area is below MinBild");
        }
    }
    ratios.insert(ratios.end(), small.begin(), small.end());
    return ratios;
}
