/*
 * Parses and checks the text form of a DICOM peer, AET@HOST:PORT, and formats a Peer back into it.
 * ParsePeer splits off the AE title at the last '@' and validates it with CheckAeTitle. It then
 * takes the host either from square brackets or up to the last ':', validates it with the local
 * CheckHost, and reads a decimal port. Each check reports its first problem through *error and
 * returns false, and *out is written only when every part has passed. PeerText reverses the split
 * and brackets any host that contains a colon.
 */
#include "dicomnet/peer.h"

#include <cstdlib>

#include "export/dicom_values.h"

namespace dicomnet {

// The rules run in order, so the first one that fails names the error. A title must be 1 to 16
// bytes of printable ASCII (0x20 to 0x7E) other than backslash, and not all spaces. Example: three
// spaces pass the character loop and then fail the all-spaces test.
bool CheckAeTitle(const std::string& aet, std::string* error) {
    if (aet.empty()) {
        *error = "an AE title must not be empty";
        return false;
    }
    if (aet.size() > 16) {
        *error = "AE title longer than 16 characters: '" + EscapedForMessage(aet) + "'";
        return false;
    }
    bool allSpaces = true;
    for (char c : aet) {
        // The cast to unsigned makes bytes at 0x80 and above compare as large values, which are
        // refused, rather than as negative chars.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '\\') {
            *error = "AE title with a character that is not allowed (control, backslash or "
                     "not ASCII): '" + EscapedForMessage(aet) + "'";
            return false;
        }
        if (c != ' ') allSpaces = false;
    }
    if (allSpaces) {
        *error = "an AE title must not be all spaces";
        return false;
    }
    return true;
}

namespace {

// Allows letters, digits, dot, hyphen and underscore, up to 253 characters. ':' and '%' are
// allowed only when the host came from brackets. The name is not resolved here.
bool CheckHost(const std::string& host, bool bracketed, std::string* error) {
    if (host.empty() || host.size() > 253) {
        *error = host.empty() ? "no host" : "host name longer than 253 characters";
        return false;
    }
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_' || (bracketed && (c == ':' || c == '%'));
        if (!ok) {
            *error = "host with a character that is not allowed: '" + EscapedForMessage(host) + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParsePeer(const std::string& text, Peer* out, std::string* error) {
    // The split uses the last '@', so 'A@B@host:104' gives the title 'A@B', which CheckAeTitle
    // accepts because '@' is printable.
    const size_t at = text.rfind('@');
    if (at == std::string::npos) {
        *error = "an address is AET@HOST:PORT: '" + EscapedForMessage(text) + "'";
        return false;
    }
    Peer peer;
    peer.aeTitle = text.substr(0, at);
    if (!CheckAeTitle(peer.aeTitle, error)) return false;
    std::string rest = text.substr(at + 1);
    std::string portText;
    bool bracketed = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // The closing bracket must be followed directly by ':'. An empty port after it is refused
        // later, by the port check.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = "an IPv6 address is AET@[ADDRESS]:PORT: '" + EscapedForMessage(text) + "'";
            return false;
        }
        // For '[::1]:104', close is 4, so the host is '::1' and portText is '104'.
        peer.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
        bracketed = true;
    } else {
        // The split uses the last ':', so an unbracketed '::1:104' yields the host '::1'.
        // CheckHost then refuses that host, because ':' is allowed only when bracketed.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *error = "no port in the address (AET@HOST:PORT): '" + EscapedForMessage(text) + "'";
            return false;
        }
        peer.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    if (!CheckHost(peer.host, bracketed, error)) return false;
    char* end = nullptr;
    // Port text that is empty, longer than five characters or starts with a sign never reaches
    // strtol. It becomes -1 and fails the range check. In that case end stays null, so the
    // trailing-text test only applies after a real parse.
    const long port = portText.empty() || portText.size() > 5 || portText[0] == '-' || portText[0] == '+'
                          ? -1
                          : std::strtol(portText.c_str(), &end, 10);
    // A non-null end that points at a remaining character means trailing text: '10a' parses as 10
    // but is still refused.
    if (port < 1 || port > 65535 || (end && *end)) {
        *error = "the port must be 1 ... 65535: '" + EscapedForMessage(portText) + "'";
        return false;
    }
    peer.port = static_cast<uint16_t>(port);
    *out = peer;
    return true;
}

std::string PeerText(const Peer& peer) {
    // A colon can only reach a host through the bracketed form of ParsePeer, so a Peer from
    // ParsePeer formats into text that parses back to the same Peer.
    const bool v6 = peer.host.find(':') != std::string::npos;
    return peer.aeTitle + "@" + (v6 ? "[" + peer.host + "]" : peer.host) + ":" +
           std::to_string(peer.port);
}

}  // namespace dicomnet
