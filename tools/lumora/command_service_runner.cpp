/*
 * Runs a list of scanner control requests in a forked child process while the parent watches a
 * pipe, shows progress and handles Ctrl-C. The child opens the scanner, writes the open result and
 * then one record per request to the pipe, and closes the scanner. The parent collects the bytes,
 * wakes at least every POLL_MS to echo new measurement-file lines or an elapsed-time line, and at
 * end of file parses the records into a ServiceSession. On Ctrl-C the parent kills the child, then
 * opens and closes the scanner itself. The measurement file path is exported before the fork so
 * the child inherits it; a temporary file is created when none is given and is removed afterwards.
 */
#include "command_service_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// If this variable is set and non-empty its path is used as given; otherwise a temporary file is
// created and its path is exported under this name for the session.
constexpr const char* MEASUREMENT_ENV = "LUMORA_MEASUREMENT_FILE";
// Poll timeout: the loop wakes at least this often to check the interrupt flag and refresh
// progress, even when the child sends nothing.
constexpr int POLL_MS = 200;
constexpr int QUIET_REPORT_S = 5;  // a line of elapsed time after this many quiet seconds

// Written only by OnInterrupt and read by the parent loop; volatile sig_atomic_t keeps the
// handler's store visible there.
volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Holds the library entry points; Resolve fails if any one of the four is missing, and
// RunServiceSession then returns an empty session.
struct Api {
    decltype(&::ApiInit) apiInit;
    decltype(&::Open_Scanner) open;
    decltype(&::Close_Scanner) close;
    decltype(&::Ext_ScannerCTRL) control;
    bool Resolve(Library& l) {
        apiInit = LUMORA_FUNCTION(l, ApiInit);
        open = LUMORA_FUNCTION(l, Open_Scanner);
        close = LUMORA_FUNCTION(l, Close_Scanner);
        control = LUMORA_FUNCTION(l, Ext_ScannerCTRL);
        return apiInit && open && close && control;
    }
};

// Open_Scanner leaves the scanner open when it returns 0 or one of these warnings; a warning
// returns the library to its loaded state, so it is initialised again.
bool OpenWarning(int result) { return result == LUMORA_W_OLD_IMAGES || result == LUMORA_W_LAMP_LIFETIME; }
// A plain 0 or either open warning means the scanner is open and must be closed later.
bool Opened(int result) { return result == 0 || OpenWarning(result); }

// Opens the scanner as `lumora scan` does; the open's result (a warning counts as open).
int OpenScanner(Api& api, int paramSet) {
    // On a warning the library is re-initialised; if that succeeds the warning is returned (still
    // counted as open), otherwise the scanner is closed and the init error is returned. Example:
    // open gives LUMORA_W_LAMP_LIFETIME and init gives 0, so the result is LUMORA_W_LAMP_LIFETIME
    // and Opened is true.
    const int open = api.open(paramSet);
    if (!OpenWarning(open)) return open;
    const int init = api.apiInit();
    if (init == 0) return open;
    api.close();
    return init;
}

// Loops until every byte is written, since write may take only part of the buffer; EINTR retries,
// and an error or a zero-byte write returns false.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The child: one record per request (result, out length, out bytes) after the open's result.
[[noreturn]] void Child(Api& api, int paramSet, const std::vector<ServiceRequest>& requests,
                        int fd) {
    // The parent stops a running child with SIGKILL, so the child itself must not die on SIGINT
    // from the terminal.
    signal(SIGINT, SIG_IGN);  // the parent decides what Ctrl-C means
    int32_t open = OpenScanner(api, paramSet);
    // The open result always comes first; when the open failed the child exits after these 4
    // bytes, and the parent reports OpenFailed.
    WriteAll(fd, &open, sizeof open);
    if (!Opened(open)) _exit(0);
    for (const ServiceRequest& r : requests) {
        // An outSize of 0 gives an empty buffer, passed as a null pointer.
        std::vector<uint8_t> out(size_t(r.outSize));
        int outLen = 0;
        int32_t head[2];
        head[0] = api.control(r.code, r.in.empty() ? nullptr : r.in.data(), int(r.in.size()),
                              out.empty() ? nullptr : out.data(), r.outSize, &outLen);
        // An out length outside 0..outSize is sent as 0, so the payload never reads beyond out.
        // Example: outSize 16 and outLen 20 send a length of 0.
        head[1] = outLen >= 0 && outLen <= r.outSize ? outLen : 0;
        // If the pipe breaks, the child stops sending but still closes the scanner.
        if (!WriteAll(fd, head, sizeof head) || !WriteAll(fd, out.data(), size_t(head[1]))) break;
    }
    api.close();
    close(fd);
    // _exit skips the exit handlers and stdio flushing of the copied parent state.
    _exit(0);
}

// Parses the child's records from the bytes received so far.
void Parse(const std::vector<uint8_t>& bytes, ServiceSession* s, bool* opened) {
    // The layout is a 4-byte open result, then records of an 8-byte header (result, length)
    // followed by that many bytes. A trailing incomplete record is ignored. Example: 15 bytes
    // whose length field is 3 yield one reply; 14 bytes yield none.
    size_t at = 0;
    if (bytes.size() < 4) return;
    int32_t open;
    std::memcpy(&open, bytes.data(), 4);
    s->openResult = open;
    *opened = true;
    at = 4;
    // The list is rebuilt from the first record, so parsing the same bytes twice does not
    // duplicate replies.
    s->replies.clear();
    while (bytes.size() >= at + 8) {
        int32_t head[2];
        std::memcpy(head, bytes.data() + at, 8);
        if (bytes.size() < at + 8 + size_t(head[1])) break;
        ServiceReply reply;
        reply.result = head[0];
        reply.out.assign(bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + size_t(head[1])));
        s->replies.push_back(reply);
        at += 8 + size_t(head[1]);
    }
}

// Prints the lines added to the measurement file since the last call.
class Follower {
public:
    // Starts at the file's current end so only lines written during the session are shown; a
    // missing file starts at offset 0.
    explicit Follower(std::string path) : path_(std::move(path)) {
        FILE* f = std::fopen(path_.c_str(), "r");
        if (f) {
            std::fseek(f, 0, SEEK_END);
            offset_ = std::ftell(f);
            std::fclose(f);
        }
    }
    // Reopens the file on each call and returns true only if at least one complete line was
    // printed.
    bool Show() {
        FILE* f = std::fopen(path_.c_str(), "r");
        if (!f) return false;
        bool any = false;
        if (std::fseek(f, offset_, SEEK_SET) == 0) {
            char line[600];
            while (std::fgets(line, sizeof line, f)) {
                // A partial line leaves the offset unchanged, so it is read again whole on a later
                // call.
                if (!std::strchr(line, '\n')) break;  // not complete yet
                offset_ = std::ftell(f);
                std::printf("  %s", line);
                any = true;
            }
        }
        std::fclose(f);
        std::fflush(stdout);
        return any;
    }

private:
    std::string path_;
    long offset_ = 0;
};

}  // namespace

ServiceSession RunServiceSession(Library& library, int paramSet,
                                 const std::vector<ServiceRequest>& requests,
                                 const std::string& progressLabel) {
    ServiceSession session;
    Api api;
    if (!api.Resolve(library)) return session;

    // The measurement file: the user's, or one of our own for the time of the session.
    std::string measurements;
    bool ownFile = false;
    // A file named by the user is followed but never removed.
    if (const char* given = std::getenv(MEASUREMENT_ENV); given && *given) {
        measurements = given;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-measure-XXXXXX";
        // mkstemp creates the file with a unique name; only the path is kept, so the descriptor is
        // closed at once.
        int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            measurements = pattern;
            ownFile = true;
            // Set before the fork so the child and the library in it inherit the path.
            setenv(MEASUREMENT_ENV, measurements.c_str(), 1);
        }
    }
    Follower follower(measurements);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return session;
    // Unflushed output would otherwise be copied into the child and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return session;
    }
    if (child == 0) {
        close(pipeFds[0]);
        Child(api, paramSet, requests, pipeFds[1]);
    }
    // With the parent's write end closed, read returns 0 once the child closes its end or exits.
    close(pipeFds[1]);

    struct sigaction action {}, previous {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Installed only after the fork, with no SA_RESTART, so Ctrl-C interrupts poll and the loop
    // sees the flag straight away.
    sigaction(SIGINT, &action, &previous);
    interrupted = 0;

    if (!progressLabel.empty()) {
        std::printf("%s (Ctrl-C stops it)\n", progressLabel.c_str());
        std::fflush(stdout);
    }
    const auto start = std::chrono::steady_clock::now();
    auto lastNews = start;
    std::vector<uint8_t> bytes;
    bool opened = false, finished = false;
    while (!finished && !interrupted) {
        pollfd p{pipeFds[0], POLLIN, 0};
        int ready = poll(&p, 1, POLL_MS);
        if (ready > 0) {
            uint8_t buffer[8192];
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            // Zero bytes means the child closed the pipe; any read error other than EINTR also
            // ends the loop.
            if (n > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            else if (n == 0 || errno != EINTR)
                finished = true;
        }
        if (!progressLabel.empty()) {
            const auto now = std::chrono::steady_clock::now();
            // With no new measurement lines for QUIET_REPORT_S, an elapsed-time line appears about
            // every 5 s (at 5, 10, 15 s ...).
            if (follower.Show()) {
                lastNews = now;
            } else if (now - lastNews >= std::chrono::seconds(QUIET_REPORT_S)) {
                lastNews = now;
                std::printf("  ... %lld s\n", (long long)std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
                std::fflush(stdout);
            }
        }
    }
    close(pipeFds[0]);
    if (interrupted) {
        // The child is killed and reaped before the parent reopens the scanner.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::printf("interrupted: stopping the scanner\n");
        std::fflush(stdout);
        // A fresh open and close sets the scanner to rest: high voltage, laser, motors off.
        if (api.apiInit() >= 0 && Opened(OpenScanner(api, paramSet))) api.close();
        session.end = SessionEnd::Interrupted;
    } else {
        int status = 0;
        waitpid(child, &status, 0);
        // Prints lines the child wrote after the last poll.
        if (!progressLabel.empty()) follower.Show();
        Parse(bytes, &session, &opened);
        // Less than 4 bytes is Lost; a failed open is OpenFailed; otherwise all replies means Done
        // and fewer means Lost (for example 2 replies to 3 requests).
        if (!opened)
            session.end = SessionEnd::Lost;
        else if (!Opened(session.openResult))
            session.end = SessionEnd::OpenFailed;
        else
            session.end = session.replies.size() == requests.size() ? SessionEnd::Done
                                                                     : SessionEnd::Lost;
    }
    // Restores the caller's SIGINT handling in every non-early return path.
    sigaction(SIGINT, &previous, nullptr);
    // Only a file created here is removed and its variable unset.
    if (ownFile) {
        std::remove(measurements.c_str());
        unsetenv(MEASUREMENT_ENV);
    }
    return session;
}
