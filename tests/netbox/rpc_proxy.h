// A loopback relay between the client and a box: it passes each request (one per connection)
// on to the box and its answer back, counts requests by method, and lets a test act before a
// request is passed on (kill the box or the workstation at a chosen chunk).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// RpcProxy handles one connection at a time on its own thread, so a hook that blocks holds up
// every later request. Count and OnRequest run on the test's thread, so counts_ and hook_ are
// shared across threads and kept under mutex_.
class RpcProxy {
public:
    // Called with the method and its count so far (this one included); false: the request is
    // dropped (its connection closed unanswered).
    using Hook = std::function<bool(const std::string& method, size_t count)>;

    // Binding to port 0 lets the system pick a free loopback port, which getsockname then reads
    // back into port_. The thread is started last, so Run only sees listen_ after it is bound and
    // listening. The target is the box's port.
    explicit RpcProxy(int target) : target_(target) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        socklen_t n = sizeof a;
        bind(listen_, reinterpret_cast<sockaddr*>(&a), n);
        listen(listen_, 64);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks stop_ between polls of at most 50 ms, so the join waits for about one poll
    // interval plus any request being served. listen_ is closed only after the thread has ended,
    // so Run never polls a closed descriptor.
    ~RpcProxy() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Each request reads target_ when it connects, so a new target applies from the next request
    // on; a request already passed on keeps its box.
    void SetTarget(int target) { target_ = target; }
    void OnRequest(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }
    // operator[] inserts a method never seen with a count of 0, so asking about it returns 0
    // rather than failing.
    size_t Count(const std::string& method) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[method];
    }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    // A 10 s receive and send limit on each socket makes a silent peer fail recv or send instead
    // of blocking the proxy thread for good.
    static void Limit(int fd) {
        timeval t{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    }
    // send may take only part of the data, so the loop resends the rest. MSG_NOSIGNAL turns a
    // write to a closed peer into an error instead of a SIGPIPE that would end the test process.
    static bool SendAll(int fd, const std::string& data) {
        for (size_t sent = 0; sent < data.size();) {
            ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return true;
    }
    // One whole HTTP request (header and Content-length bytes of body).
    static std::string ReadRequest(int fd) {
        std::string in;
        char buffer[65536];
        for (;;) {
            // The body starts 4 bytes after the blank line. For example, with the blank line at
            // 100 and "Content-length: 30", the request is whole once 134 bytes have come. 16 is
            // the length of either header spelling, and a request with neither header has a body
            // of length 0.
            size_t blank = in.find("\r\n\r\n");
            if (blank != std::string::npos) {
                size_t at = in.find("Content-length: ");
                if (at == std::string::npos) at = in.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::strtoul(in.c_str() + at + 16, nullptr, 10);
                if (in.size() >= blank + 4 + length) return in;
            }
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // On close, error or timeout, whatever has arrived is returned, even a partial
            // request, and it is still counted and passed on.
            if (n <= 0) return in;
            in.append(buffer, size_t(n));
        }
    }
    void Serve(int client) {
        Limit(client);
        const std::string request = ReadRequest(client);
        // 12 is the length of "<methodName>". A request that lacks either tag is counted under the
        // empty method.
        const size_t from = request.find("<methodName>"), to = request.find("</methodName>");
        const std::string method =
            from != std::string::npos && to != std::string::npos ? request.substr(from + 12, to - from - 12) : "";
        Hook hook;
        size_t count;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The count is raised before the hook runs, so the hook sees this request in its
            // count. The hook is copied under the lock and called outside it, so it may call Count
            // or OnRequest without deadlocking on the mutex, which is not recursive.
            count = ++counts_[method];
            hook = hook_;
        }
        // A false hook returns before any connection to the box is made. The box never sees the
        // request, and Run closes the client unanswered.
        if (hook && !hook(method, count)) return;
        int box = socket(AF_INET, SOCK_STREAM, 0);
        Limit(box);
        sockaddr_in a = Loopback(target_);
        // With one request per connection, the box closing its end ends the answer. If the connect
        // or the send fails, the client gets no bytes and is closed.
        if (connect(box, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SendAll(box, request)) {
            char buffer[65536];
            ssize_t n;
            while ((n = recv(box, buffer, sizeof buffer, 0)) > 0)
                if (!SendAll(client, std::string(buffer, size_t(n)))) break;
        }
        close(box);
    }
    void Run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The 50 ms poll timeout keeps stop_ checked even when no client connects.
            if (poll(&p, 1, 50) != 1) continue;
            int client = accept(listen_, nullptr, nullptr);
            if (client < 0) continue;
            Serve(client);
            close(client);
        }
    }

    int listen_ = -1;
    int port_ = 0;
    // target_ is atomic because SetTarget runs on the test thread while Serve reads it on the
    // proxy thread.
    std::atomic<int> target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    Hook hook_;
    std::map<std::string, size_t> counts_;
};
