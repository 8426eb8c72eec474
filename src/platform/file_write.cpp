/*
 * Writes at explicit offsets with pwrite and pwritev, retrying after EINTR and after partial
 * writes until everything is written, and returns the errno of a failure rather than a flag.
 * InjectedWriteError lets the environment make chosen kinds of writes fail.
 */
#include "platform/file_write.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

int WriteAt(int fd, const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // Each retry's offset moves on by the bytes already done, so a partial write resumes where
        // it stopped and the file position is never used.
        const ssize_t n = pwrite(fd, p + done, size - done, off_t(offset + int64_t(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            // An errno of 0 after a failure becomes EIO, so a failure never reads as success.
            return errno ? errno : EIO;
        }
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

int WriteVectorAt(int fd, const iovec* pieces, int count, int64_t offset, size_t* done) {
    *done = 0;
    // Each call takes up to IOV_MAX pieces, and the first of them is shortened by into.
    iovec group[IOV_MAX];
    int next = 0;       // first piece not completely written
    size_t into = 0;    // bytes of it already written
    while (next < count) {
        int n = 0;
        for (int k = next; k < count && n < IOV_MAX; ++k, ++n) {
            group[n] = pieces[k];
            if (k == next) {
                group[n].iov_base = static_cast<char*>(pieces[k].iov_base) + into;
                group[n].iov_len -= into;
            }
        }
        const ssize_t w = pwritev(fd, group, n, off_t(offset + int64_t(*done)));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno ? errno : EIO;
        }
        bool empty = true;
        for (int k = 0; k < n; ++k) empty = empty && group[k].iov_len == 0;
        // A zero-byte write fails only when bytes remained; a group of empty pieces simply
        // completes.
        if (w == 0 && !empty) return EIO;
        *done += size_t(w);
        // Step over the pieces written completely.
        size_t left = size_t(w);
        // Example: pieces of 4 and 6 bytes, into 0, w = 7: the first piece is passed, left becomes
        // 3, next becomes 1 and into becomes 3, so the next call writes the last 3 bytes at
        // offset+7. Zero-length pieces are passed here too.
        while (next < count && left >= pieces[next].iov_len - into) {
            left -= pieces[next].iov_len - into;
            into = 0;
            ++next;
        }
        into += left;
    }
    return 0;
}

int InjectedWriteError(WriteTarget target) {
    const char* setting = std::getenv("LUMORA_FAKE_WRITE_ERROR");
    if (!setting || !*setting) return 0;
    const char* name = target == WriteTarget::Temporary ? "temp"
                       : target == WriteTarget::Image   ? "image"
                       : target == WriteTarget::Info    ? "info"
                                                        : "numbering";
    const size_t length = std::strlen(name);
    for (const char* p = setting; *p;) {
        // The name must be followed by '=', so "images=5" does not match "image".
        if (std::strncmp(p, name, length) == 0 && p[length] == '=') {
            const long e = std::strtol(p + length + 1, nullptr, 10);
            // A value outside 1..4095, or no number at all, gives EIO.
            return e > 0 && e < 4096 ? int(e) : EIO;
        }
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    return 0;
}

}  // namespace platform
