#include "dicomnet/outbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lumora/lumora.h"

namespace fs = std::filesystem;

namespace dicomnet {

namespace {

const char* const kReasonSuffix = ".reason";
const char* const kRetryLine = "retry: ";
const char* const kReasonLine = "reason: ";
constexpr size_t kMaxReason = 4096;
constexpr int kMaxSameName = 10000;

// Sizes are compared first, so files of different lengths are not read; any size error counts as
// different.
bool SameContent(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// Writes text to path through a temporary name renamed when complete.
bool WriteWhole(const fs::path& path, const std::string& text) {
    // The ".part" suffix is what Items skips, so a write cut short is never listed.
    const fs::path partial = path.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(partial, ec);
            return false;
        }
    }
    std::error_code ec, ignored;
    fs::rename(partial, path, ec);
    if (ec) fs::remove(partial, ignored);
    return !ec;
}

bool CopyWhole(const fs::path& from, const fs::path& to) {
    const fs::path partial = to.string() + ".part";
    std::error_code ec, ignored;
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(partial, to, ec);
    if (ec) fs::remove(partial, ignored);
    return !ec;
}

std::string OneLine(std::string text) {
    // Line breaks become spaces, because Items reads the reason file line by line and takes a
    // single "reason: " line.
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (text.size() > kMaxReason) text.resize(kMaxReason);
    return text;
}

}  // namespace

Outbox::Outbox(std::string dir) : dir_(std::move(dir)) {}

const std::string& Outbox::dir() const { return dir_; }

int Outbox::Keep(const std::string& dicomFile, const StoreOutcome& why) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_, ec)) return LUMORA_E_FILE;
    const fs::path source(dicomFile);
    fs::path target;
    // A file already in the outbox (an empty parent means the current folder) is kept in place,
    // and only its reason is rewritten.
    if (fs::equivalent(source.parent_path().empty() ? "." : source.parent_path(), dir_, ec)) {
        target = source;  // an item of this outbox: only its reason changes
    } else {
        const std::string stem = source.stem().string(), ext = source.extension().string();
        // Tries the plain name first, then stem-n, so "img.dcm" may become "img-2.dcm",
        // "img-3.dcm" and so on, up to 10000. A name is taken when it is free or already holds
        // identical content.
        for (int n = 1; n <= kMaxSameName && target.empty(); ++n) {
            fs::path candidate = fs::path(dir_) /
                                 (n == 1 ? source.filename().string()
                                         : stem + "-" + std::to_string(n) + ext);
            // Never replace another image that waits under the same name.
            if (!fs::exists(candidate, ec) || SameContent(candidate, source)) target = candidate;
        }
        if (target.empty() || !CopyWhole(source, target)) return LUMORA_E_FILE;
    }
    // Gives two lines, "retry: yes|no" and "reason: <text>", the format Items parses.
    const std::string reason = std::string(kRetryLine) + (why.retryable ? "yes" : "no") + "\n" +
                               kReasonLine + OneLine(why.reason) + "\n";
    return WriteWhole(target.string() + kReasonSuffix, reason) ? LUMORA_OK : LUMORA_E_FILE;
}

std::vector<OutboxItem> Outbox::Items() const {
    std::vector<OutboxItem> items;
    std::error_code ec;
    // An iteration error, such as a missing folder, ends the listing quietly with what was
    // gathered so far.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!it->is_regular_file(ec) || path.extension() == kReasonSuffix ||
            path.extension() == ".part" || name.empty() || name[0] == '.')
            continue;
        OutboxItem item{path.string(), "no reason recorded", true};
        std::ifstream in(path.string() + kReasonSuffix);
        std::string line;
        // Reading stops at an over-long line. The offsets 7 and 8 are the lengths of "retry: " and
        // "reason: ". An item stays retryable unless its retry line says exactly "no".
        while (std::getline(in, line) && line.size() <= kMaxReason + 16) {
            if (line.rfind(kRetryLine, 0) == 0) item.retryable = line.substr(7) != "no";
            if (line.rfind(kReasonLine, 0) == 0) item.reason = line.substr(8);
        }
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(),
              [](const OutboxItem& a, const OutboxItem& b) { return a.file < b.file; });
    return items;
}

int Outbox::Remove(const std::string& file) {
    std::error_code ec;
    const fs::path path(file);
    // Refuses paths outside this outbox, so Remove cannot delete arbitrary files.
    if (!fs::equivalent(path.parent_path().empty() ? "." : path.parent_path(), dir_, ec))
        return LUMORA_E_FILE;  // only files of this outbox
    const bool removed = fs::remove(path, ec) && !ec;
    // The reason file is removed whatever happened to the image, but the result reflects only the
    // image's removal.
    fs::remove(path.string() + kReasonSuffix, ec);
    return removed ? LUMORA_OK : LUMORA_E_FILE;
}

}  // namespace dicomnet
