// The box's HTTP side: one listening socket (IPv4 or IPv6), connections served from one poll
// loop without blocking, each bounded in size and time, and every complete request handed to
// libflxmlrpc's XmlRpcServer for parsing, dispatch and the answer.
#pragma once
#include <flxmlrpc/XmlRpcServer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "peer_filter.h"

struct HttpLimits {
    size_t maxHeader = 16 * 1024;        // request line and header fields
    size_t maxBody = 8 * 1024 * 1024;    // XML-RPC request body
    int exchangeSeconds = 10;            // whole request and answer of one connection
    size_t maxConnections = 16;          // in all
    size_t maxPeerConnections = 8;       // from one peer address
    int refusalLogSeconds = 10;          // refusals after the first are summed up this often
};

class HttpFront {
public:
    using LogFn = std::function<void(const std::string&)>;

    HttpFront(XmlRpc::XmlRpcServer& rpc, HttpLimits limits, PeerFilter peers, LogFn log);
    ~HttpFront();

    // Binds "address" (an IPv4 or IPv6 address text) and port (0: any free port).
    bool Listen(const std::string& address, int port, std::string* error);
    int Port() const { return port_; }

    // Serves until stop turns true (checked at least every 100 ms); tick runs as often.
    void Run(const std::atomic<bool>& stop, const std::function<void()>& tick = {});

    // The peer address of the request being executed (for the methods).
    static const std::string& CurrentPeer();
    // The peer whose requests are always served (the open session's; "" for none).
    void SetFavouredPeer(std::function<std::string()> favoured) { favoured_ = std::move(favoured); }
    // Connections open from peer.
    size_t ConnectionsFrom(const std::string& peer) const;

private:
    struct Connection;
    void Accept();
    // Closes the oldest connection that has not sent a whole request, of peer (or, for "",
    // of the peer holding most, never the favoured peer's); false when there is none.
    bool MakeRoom(const std::string& peer, const std::string& favoured);
    // A refused or early-closed connection: the first of an interval is logged, the others
    // summed up in one line at its end (or at the end of Run).
    void Refused(const std::string& peer, const std::string& line);
    void FlushRefusals(bool force);
    bool Read(Connection& c);    // false: close
    bool Write(Connection& c);   // false: close (done or failed)
    void Execute(Connection& c);

    XmlRpc::XmlRpcServer& rpc_;
    HttpLimits limits_;
    PeerFilter peers_;
    LogFn log_;
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<Connection*> connections_;
    std::function<std::string()> favoured_;
    struct Refusals {
        std::chrono::steady_clock::time_point since;
        size_t count = 0;                  // after the logged first one
        std::vector<std::string> peers;    // a few of them, for the summary
        bool morePeers = false;            // than those named
        bool open = false;
    } refusals_;
};

// Splits "ADDR:PORT" or "[V6ADDR]:PORT"; false when malformed.
bool SplitListenAddress(const std::string& text, std::string* address, int* port);
