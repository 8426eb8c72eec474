// A DICOM application entity on the network: its AE title and where it listens.
#pragma once
#include <cstdint>
#include <string>

namespace dicomnet {

struct Peer {
    std::string aeTitle;
    std::string host;
    uint16_t port = 0;
};

// "AET@HOST:PORT" (an IPv6 host in brackets: "AET@[::1]:104"). The AE title has 1 to 16
// characters of the default repertoire without backslash or control characters and is not
// all spaces; the port is 1 ... 65535. False with *error saying what is wrong; no connection
// is made.
bool ParsePeer(const std::string& text, Peer* out, std::string* error);
bool CheckAeTitle(const std::string& aet, std::string* error);
// Back to "AET@HOST:PORT" (brackets around an IPv6 host).
std::string PeerText(const Peer& peer);

}  // namespace dicomnet
