/*
 * Serves XML-RPC over plain HTTP from one poll loop: a non-blocking listening socket accepts
 * connections, filters them by peer and caps them per peer and in all, and reads each one's single
 * request. The header is checked for path, method and Content-length before the body is collected.
 * The body is handed to the XmlRpcServer while currentPeer names its sender, and the answer is
 * sent before the connection is closed. Refusals are folded into one periodic summary line so a
 * flood cannot fill the log.
 */
#include "http_front.h"

#include "platform/xmlrpc_shape.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRpcPath = "/RPC2";  // the one path the box answers on
constexpr int kBacklog = 128;               // connections the kernel holds until accepted

// Set only around rpc_.executeRequest, so methods can ask CurrentPeer who is calling; empty at all
// other times.
std::string currentPeer;

// Every refusal goes out through this reply with an empty body and Connection: close, e.g. (404,
// "Not Found") starts "HTTP/1.1 404 Not Found".
std::string StatusResponse(int code, const char* text) {
    return "HTTP/1.1 " + std::to_string(code) + " " + text +
           "\r\nContent-Type: text/plain\r\nContent-length: 0\r\nConnection: close\r\n\r\n";
}

// Content-Length of a header block; -1 when missing or malformed.
long ContentLength(const std::string& header) {
    // Only the first Content-Length line counts and its key is matched case-insensitively. After
    // trimming spaces and tabs the value must be 1 to 12 digits, so "Content-Length:  42 " gives
    // 42, while "4 2", "-1" or an empty value give -1.
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find("\r\n", pos);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(pos, end - pos);
        pos = end + 2;
        const char* key = "content-length:";
        if (line.size() > std::strlen(key) && strncasecmp(line.c_str(), key, std::strlen(key)) == 0) {
            std::string v = line.substr(std::strlen(key));
            v.erase(0, v.find_first_not_of(" \t"));
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
            if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos)
                return -1;
            return std::stol(v);
        }
    }
    return -1;
}

}  // namespace

// headerEnd is where the body starts in `in`, and bodyLength comes from the header. `writing`
// switches poll interest from POLLIN to POLLOUT. deadline is fixed at accept and covers the whole
// exchange.
struct HttpFront::Connection {
    int fd = -1;
    std::string peer;
    Clock::time_point deadline;
    std::string in;
    size_t headerEnd = 0;  // 0 until the blank line was seen
    long bodyLength = -1;
    std::string out;
    size_t written = 0;
    bool writing = false;
};

HttpFront::HttpFront(XmlRpc::XmlRpcServer& rpc, HttpLimits limits, PeerFilter peers, LogFn log)
    : rpc_(rpc), limits_(limits), peers_(std::move(peers)), log_(std::move(log)) {}

// Connections are owned through raw pointers, so each one is closed and deleted here.
HttpFront::~HttpFront() {
    for (Connection* c : connections_) {
        ::close(c->fd);
        delete c;
    }
    if (listenFd_ >= 0) ::close(listenFd_);
}

const std::string& HttpFront::CurrentPeer() { return currentPeer; }

bool SplitListenAddress(const std::string& text, std::string* address, int* port) {
    std::string host, portText;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find("]:");
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (host.empty() || portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int p = std::stoi(portText);
    if (p > 65535) return false;
    *address = host;
    *port = p;
    return true;
}

// Accepts only IPv4 or IPv6 literals, with no name lookup.
bool HttpFront::Listen(const std::string& address, int port, std::string* error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        *error = "not an IP address: " + address;
        return false;
    }
    // Non-blocking, because Accept keeps calling accept4 until it fails.
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, kBacklog) != 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // Reads back the bound port, so a requested port 0 leaves the kernel's choice in port_.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    listenFd_ = fd;
    return true;
}

size_t HttpFront::ConnectionsFrom(const std::string& peer) const {
    return size_t(std::count_if(connections_.begin(), connections_.end(),
                                [&peer](const Connection* c) { return c->peer == peer; }));
}

// With a peer, only that peer's connections are candidates. With "", every connection except the
// favoured peer's is a candidate. A writing connection already has its whole request and is never
// dropped. Because the test is a strict >, ties keep the earlier connection. Example: A holds 3
// and B holds 2, all reading, so A's oldest is closed.
bool HttpFront::MakeRoom(const std::string& peer, const std::string& favoured) {
    std::map<std::string, size_t> held;
    for (const Connection* c : connections_) ++held[c->peer];
    auto victim = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Connection* c = *it;
        if (c->writing || (peer.empty() ? c->peer == favoured : c->peer != peer)) continue;
        // Oldest first (connections are kept in the order they came), of the peer holding most.
        if (victim == connections_.end() || held[c->peer] > held[(*victim)->peer]) victim = it;
    }
    if (victim == connections_.end()) return false;
    Refused((*victim)->peer, "closed a connection from " + (*victim)->peer +
                                 " before its request was complete (connection limit)");
    ::close((*victim)->fd);
    delete *victim;
    connections_.erase(victim);
    return true;
}

// The first refusal of a window is logged in full at once. Later ones are only counted, naming up
// to 4 distinct peers, until FlushRefusals reports them.
void HttpFront::Refused(const std::string& peer, const std::string& line) {
    constexpr size_t kPeersNamed = 4;
    if (!refusals_.open) {
        refusals_ = Refusals{};
        refusals_.since = Clock::now();
        refusals_.open = true;
        log_(line);
        return;
    }
    ++refusals_.count;
    if (std::find(refusals_.peers.begin(), refusals_.peers.end(), peer) == refusals_.peers.end()) {
        if (refusals_.peers.size() < kPeersNamed)
            refusals_.peers.push_back(peer);
        else
            refusals_.morePeers = true;
    }
}

// Once refusalLogSeconds have passed since the window opened, or when forced at the end of Run,
// logs a summary if anything followed the first refusal. It then resets, so the next refusal is
// logged in full again.
void HttpFront::FlushRefusals(bool force) {
    if (!refusals_.open) return;
    const auto interval = std::chrono::seconds(limits_.refusalLogSeconds);
    if (!force && Clock::now() - refusals_.since < interval) return;
    if (refusals_.count > 0) {
        std::string peers;
        for (const std::string& p : refusals_.peers) peers += (peers.empty() ? "" : ", ") + p;
        log_("refused or closed " + std::to_string(refusals_.count) + " more connections in " +
             std::to_string(limits_.refusalLogSeconds) + " s (from " + peers +
             (refusals_.morePeers ? ", ..." : "") + ")");
    }
    refusals_ = Refusals{};
}

void HttpFront::Accept() {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Returns once the backlog is drained (EAGAIN) or on any accept error.
        if (fd < 0) return;
        const sockaddr* p = reinterpret_cast<sockaddr*>(&address);
        const std::string peer = PeerText(p);
        if (!peers_.Allows(p)) {
            Refused(peer, "refused a connection from " + peer + " (not in --allow)");
            ::close(fd);
            continue;
        }
        // A peer at its own cap makes room among its own connections; at the cap in all, the
        // peer holding most gives one up. The session's peer is served beyond the cap in all.
        const std::string favoured = favoured_ ? favoured_() : std::string();
        // Example with a cap of 4 per peer and 10 in all: a peer holding 4 must give up its own
        // oldest reading connection, and if all of its connections are writing it is refused.
        // Making room this way also lowers the total, so the check in all may then pass.
        bool room = ConnectionsFrom(peer) < limits_.maxPeerConnections || MakeRoom(peer, favoured);
        if (room && connections_.size() >= limits_.maxConnections)
            room = MakeRoom("", favoured) || (!favoured.empty() && peer == favoured);
        if (!room) {
            Refused(peer, "refused a connection from " + peer + " (too many connections)");
            ::close(fd);
            continue;
        }
        auto* c = new Connection;
        c->fd = fd;
        c->peer = peer;
        c->deadline = Clock::now() + std::chrono::seconds(limits_.exchangeSeconds);
        connections_.push_back(c);
    }
}

// Returning false closes the connection, and true keeps it. Reads until the socket would block. A
// rejected header sets `out` and `writing`, so Run sends the status reply instead of reading
// further.
bool HttpFront::Read(Connection& c) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;  // the client went away mid-request
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.in.append(buffer, size_t(n));
        if (c.headerEnd == 0) {
            size_t blank = c.in.find("\r\n\r\n");
            if (blank == std::string::npos) {
                // Limits only the bytes before the blank line. Once the header is found, maxBody
                // bounds the rest.
                if (c.in.size() > limits_.maxHeader) {
                    log_("request header from " + c.peer + " too long: closed");
                    return false;
                }
                continue;
            }
            c.headerEnd = blank + 4;
            std::string header = c.in.substr(0, blank);
            // "POST /RPC2 HTTP/1.1" gives the path "/RPC2". A request line without two spaces
            // gives an empty path and so a 404, and the path is checked before the method.
            const std::string line = header.substr(0, header.find("\r\n"));
            const size_t pathStart = line.find(' ');
            const size_t pathEnd = pathStart == std::string::npos ? pathStart : line.find(' ', pathStart + 1);
            const std::string path = pathEnd == std::string::npos
                                         ? std::string()
                                         : line.substr(pathStart + 1, pathEnd - pathStart - 1);
            if (path != kRpcPath) {
                c.out = StatusResponse(404, "Not Found");
            } else if (line.compare(0, 5, "POST ") != 0) {
                c.out = StatusResponse(405, "Method Not Allowed");
            } else if ((c.bodyLength = ContentLength(header)) < 0) {
                c.out = StatusResponse(411, "Length Required");
            } else if (size_t(c.bodyLength) > limits_.maxBody) {
                log_("request from " + c.peer + " of " + std::to_string(c.bodyLength) +
                     " bytes refused (limit " + std::to_string(limits_.maxBody) + ")");
                c.out = StatusResponse(413, "Request Entity Too Large");
            }
            if (!c.out.empty()) {
                c.writing = true;
                return true;
            }
        }
        // Bytes beyond Content-length close the connection, including a second pipelined request.
        if (c.in.size() - c.headerEnd > size_t(c.bodyLength)) {
            log_("request from " + c.peer + " longer than its Content-length: closed");
            return false;
        }
        // A Content-length of 0 executes as soon as the header is complete.
        if (c.in.size() - c.headerEnd == size_t(c.bodyLength)) {
            Execute(c);
            return true;
        }
    }
}

// Any exception, from the shape check or from the server, becomes a logged 400 instead of ending
// the loop. A body that fails XmlRpcCallShapeOk never reaches rpc_.
void HttpFront::Execute(Connection& c) {
    std::string body = c.in.substr(c.headerEnd);
    c.in.clear();
    currentPeer = c.peer;
    try {
        if (!XmlRpcCallShapeOk(body)) throw std::runtime_error("not an XML-RPC call");
        c.out = rpc_.executeRequest(body);
    } catch (...) {
        log_("malformed request from " + c.peer + ": answered 400");
        c.out = StatusResponse(400, "Bad Request");
    }
    currentPeer.clear();
    c.writing = true;
}

// Returns true while the socket would block, to wait for POLLOUT. It returns false once all is
// sent or on a send error, and both close the connection. MSG_NOSIGNAL keeps a vanished client
// from raising SIGPIPE.
bool HttpFront::Write(Connection& c) {
    while (c.written < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.written += size_t(n);
    }
    return false;  // answered: one request per connection
}

void HttpFront::Run(const std::atomic<bool>& stop, const std::function<void()>& tick) {
    std::vector<pollfd> fds;
    while (!stop.load()) {
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        for (Connection* c : connections_) fds.push_back({c->fd, short(c->writing ? POLLOUT : POLLIN), 0});
        // The 100 ms timeout lets deadlines, refusal summaries and tick run even when nothing
        // arrives.
        int ready = ::poll(fds.data(), nfds_t(fds.size()), 100);
        // A poll failure other than EINTR ends the loop, and the pending refusals are still
        // flushed below.
        if (ready < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        std::vector<Connection*> kept;
        for (size_t i = 0; i < connections_.size(); ++i) {
            Connection* c = connections_[i];
            // fds[i + 1] matches connections_[i] because fds was built from this same list and
            // Accept only runs after the sweep.
            short events = ready > 0 ? fds[i + 1].revents : 0;
            bool keep = true;
            // A writing connection polls only POLLOUT, but POLLHUP or POLLERR can still arrive;
            // Write then sends or fails.
            if (events & (POLLIN | POLLHUP | POLLERR)) keep = c->writing ? Write(*c) : Read(*c);
            if (keep && c->writing && (events & POLLOUT)) keep = Write(*c);
            // Sends a fresh answer in the same pass it was made in, without waiting another poll
            // round.
            if (keep && c->writing && c->written == 0) keep = Write(*c);  // answer at once
            // Checked after the I/O, so an exchange that finishes in this pass is not cut off.
            if (keep && now > c->deadline) {
                log_("connection from " + c->peer + " took longer than " +
                     std::to_string(limits_.exchangeSeconds) + " s: closed");
                keep = false;
            }
            if (keep) {
                kept.push_back(c);
            } else {
                ::close(c->fd);
                delete c;
            }
        }
        connections_.swap(kept);
        if (ready > 0 && (fds[0].revents & POLLIN)) Accept();
        FlushRefusals(false);
        if (tick) tick();
    }
    FlushRefusals(true);
}
