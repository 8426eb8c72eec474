// The network client's control connection while the backend runs inside saned. saned reads
// the client's requests only between calls into the backend, so a wait inside a call (the
// plate awaited in sane_start) watches the connection itself: the protocol lets the client
// send nothing but a cancel before the reply, so any byte, or a hang-up, ends the wait.
// A cancel sent while a request is unanswered cannot be paired with its reply (the net
// backend sends it from a signal handler and takes the request's reply for the cancel's, then
// waits for the rest of a reply that never comes), so the session ends there: saned reads no
// more from the client, closes the scanner and ends, and the client sees the connection end.
#pragma once
#include <vector>

class ClientWatch {
public:
    // The connected TCP stream sockets (not listening ones) this process holds when it is
    // saned; none in any other program, whose sockets are its own business.
    static ClientWatch OfSaned();

    // Waits up to ms milliseconds (a signal ends it early). True when the client sent data
    // or hung up.
    bool Pause(long ms) const;
    // Shuts the reading side of the client's connection (saned's next read sees its end; its
    // reply still goes out).
    void EndSession() const;

private:
    std::vector<int> fds_;
};
