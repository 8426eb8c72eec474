// The network client's control connection while the backend runs inside saned. saned reads
// the client's requests only between calls into the backend, so a wait inside a call (the
// plate awaited in sane_start) watches the connection itself: the protocol lets the client
// send nothing but a cancel before the reply, so any byte, or a hang-up, ends the wait.
// The data are left for saned to read.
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
    bool Watching() const { return !fds_.empty(); }

private:
    std::vector<int> fds_;
};
