/*
 * Inside saned only, collects the process's connected TCP sockets once by scanning /proc/self/fd.
 * Later, Pause polls those sockets for a byte from the client or a hang-up, and EndSession shuts
 * their reading side. In any other program the list stays empty, and Pause then merely sleeps.
 */
#include "client_watch.h"

#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

namespace {

const char* const SANED = "saned";
constexpr size_t MAX_WATCHED = 16;

// Accepts stream sockets that are not listening and whose peer is IPv4 or IPv6. Unix-domain and
// unconnected sockets fail the getpeername call or the family check.
bool IsClientConnection(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int type = 0, listening = 0;
    socklen_t n = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM) return false;
    n = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || listening) return false;
    sockaddr_storage peer{};
    n = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return false;
    return peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
}

}  // namespace

ClientWatch ClientWatch::OfSaned() {
    ClientWatch watch;
    // program_invocation_short_name is glibc's name of the running program.
    if (std::strcmp(program_invocation_short_name, SANED) != 0) return watch;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return watch;
    // The directory stream's own descriptor appears in its listing and is skipped.
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long fd = strtol(e->d_name, &end, 10);
        // Skips ".", ".." and every entry that is not a whole number.
        if (end == e->d_name || *end || fd == own || fd < 0) continue;
        // Capped at MAX_WATCHED because Pause copies the sockets into a fixed array of that size.
        if (IsClientConnection(int(fd)) && watch.fds_.size() < MAX_WATCHED)
            watch.fds_.push_back(int(fd));
    }
    closedir(d);
    return watch;
}

bool ClientWatch::Pause(long ms) const {
    pollfd fds[MAX_WATCHED];
    for (size_t i = 0; i < fds_.size(); ++i) fds[i] = {fds_[i], POLLIN | POLLRDHUP, 0};
    const int n = poll(fds, nfds_t(fds_.size()), int(ms));  // EINTR: the caller looks at its flag
    // Zero means the timeout ran out and -1 means a signal or an error; both count as no client
    // activity.
    if (n <= 0) return false;
    for (size_t i = 0; i < fds_.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    return false;
}

void ClientWatch::EndSession() const {
    for (int fd : fds_) shutdown(fd, SHUT_RD);
}
