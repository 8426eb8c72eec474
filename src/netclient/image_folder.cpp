/*
 * Keeps the image folder under a mutex and confines every write, rename and removal of a box-named
 * file to a plain file directly inside it. Check splits the name, resolves the folder and the
 * name's parent with realpath, requires the two to be equal, and requires the last part to be
 * either absent or a regular file. The open, rename and remove functions then act through a
 * descriptor of the resolved folder, using the *at calls with the last part alone.
 * ImagePathOfConfiguration reads the folder from an INI-style text, and RemovePartialFiles clears
 * hidden ".LM*.part" leftovers.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "netclient/image_folder.h"
#include "platform/log_channel.h"
#include "platform/tools.h"

namespace {

// Guards imageFolder; BoxImageFolder returns a copy, so no caller keeps a reference past the lock.
std::mutex folderMutex;
std::string imageFolder;

// Empty when realpath fails, for example on a missing path, and callers treat empty as not
// resolvable; "/data/img/../img" and "/data/img" resolve to the same string.
std::string Resolve(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Splits name into its folder and last part; false when there is no last part.
bool Split(const std::string& name, std::string* folder, std::string* base) {
    // "/img/a" gives folder "/img" and base "a", "/a" gives "/" and "a", and "/img/" gives an
    // empty base and false.
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return false;  // a relative name is not in the folder
    *folder = slash == 0 ? "/" : name.substr(0, slash);
    *base = name.substr(slash + 1);
    return !base->empty() && *base != "." && *base != "..";
}

// The resolved image folder and the file's last part, or false (logged) when name is not a
// plain file directly inside the image folder.
bool Check(const std::string& name, bool createFolder, std::string* folderOut, std::string* baseOut) {
    std::string folder = BoxImageFolder();
    std::string parent, base;
    bool ok = !folder.empty() && Split(name, &parent, &base);
    std::string resolvedFolder;
    if (ok) {
        resolvedFolder = Resolve(folder);
        // The folder is created only when createFolder is set and it does not resolve yet, and it
        // is then resolved again.
        if (resolvedFolder.empty() && createFolder && mkdir_ex(folder.c_str()) == 0)
            resolvedFolder = Resolve(folder);
        std::string resolvedParent = Resolve(parent);
        ok = !resolvedFolder.empty() && resolvedParent == resolvedFolder;
    }
    if (ok) {
        struct stat st {};
        std::string full = resolvedFolder + "/" + base;
        // lstat does not follow links: a missing name (ENOENT) is accepted so it can be created,
        // while an existing one must be a regular file, so a symbolic link or a directory at the
        // name is refused.
        ok = lstat(full.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    }
    if (!ok) {
        LogPrint(LOG_ERROR, "box named a file outside the image folder %s: %.1000s refused",
                 folder.c_str(), name.c_str());
        return false;
    }
    *folderOut = resolvedFolder;
    *baseOut = base;
    return true;
}

}  // namespace

// Returns the first ImagePath in a [Scanner] section, with section and key matched
// case-insensitively; reading stops at a NUL or after size bytes. Example: "[scanner]\n imagepath
// = /img \r\n" trims the line to "imagepath = /img", the key to "imagepath" and the value to
// "/img".
std::string ImagePathOfConfiguration(const char* text, size_t size) {
    if (!text) return "";
    std::string all(text, strnlen(text, size));
    bool inScanner = false;
    std::string value;
    size_t pos = 0;
    // The bound is <= so a last line without '\n' is still read; after it pos is size+1 and the
    // loop ends.
    while (pos <= all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line.erase(0, start);
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without ']' counts as leaving the Scanner section.
            inScanner = close != std::string::npos &&
                        strcasecmp(line.substr(1, close - 1).c_str(), "Scanner") == 0;
            continue;
        }
        if (!inScanner || line[0] == ';' || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (strcasecmp(key.c_str(), "ImagePath") != 0) continue;
        // Only whole lines starting with ';' or '#' are comments, so "ImagePath=/x ; c" gives "/x
        // ; c".
        value = line.substr(eq + 1);
        size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        return value;
    }
    return "";
}

void SetBoxImageFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    imageFolder = folder;
}

std::string BoxImageFolder() {
    std::lock_guard<std::mutex> lock(folderMutex);
    return imageFolder;
}

bool InsideImageFolder(const std::string& name) {
    std::string folder, base;
    return Check(name, true, &folder, &base);
}

FILE* OpenInImageFolder(const std::string& name) {
    std::string folder, base;
    if (!Check(name, true, &folder, &base)) return nullptr;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return nullptr;
    // Opening by base name relative to the checked folder keeps the file in it; O_NOFOLLOW refuses
    // a link placed at the name after the check, and O_TRUNC empties an existing file.
    int fd = openat(dir, base.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(dir);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    // On success the descriptor belongs to the FILE and fclose closes it; on failure it is closed
    // here.
    if (!file) close(fd);
    return file;
}

bool RenameInImageFolder(const std::string& from, const std::string& to) {
    std::string folder, fromBase, toFolder, toBase;
    // Both names resolve to the same image folder, so one descriptor serves both sides; renameat
    // replaces an existing target.
    if (!Check(from, false, &folder, &fromBase) || !Check(to, false, &toFolder, &toBase)) return false;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = renameat(dir, fromBase.c_str(), dir, toBase.c_str()) == 0;
    close(dir);
    if (!ok) LogPrint(LOG_ERROR, "cannot rename %.1000s to %.1000s", from.c_str(), to.c_str());
    return ok;
}

void RemoveInImageFolder(const std::string& name) {
    std::string folder, base;
    if (!Check(name, false, &folder, &base)) return;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    // Any unlinkat error, a missing file included, is ignored.
    unlinkat(dir, base.c_str(), 0);
    close(dir);
}

void RemovePartialFiles() {
    const std::string folder = BoxImageFolder();
    if (folder.empty()) return;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    // The DIR gets a duplicate because closedir closes its descriptor, while dir must stay open
    // for unlinkat.
    DIR* list = fdopendir(dup(dir));
    while (list) {
        dirent* e = readdir(list);
        if (!e) break;
        const size_t n = std::strlen(e->d_name);
        // n > 8 requires at least one character between ".LM" and ".part", for example
        // ".LM000001.XYZ.part".
        if (std::strncmp(e->d_name, ".LM", 3) == 0 && n > 8 && std::strcmp(e->d_name + n - 5, ".part") == 0)
            unlinkat(dir, e->d_name, 0);
    }
    if (list) closedir(list);
    close(dir);
}
