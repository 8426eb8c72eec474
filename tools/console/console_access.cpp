/*
 * Turns a listening address and an optional token file into access rules, then checks each
 * request's Host, Origin and credentials against them. MakeAccess reads the token and draws a
 * random session value, AnswerTo adds the Host header values once the port is known, and the
 * request checks (HostAllowed, OriginAllowed, Authenticated) only read the resulting
 * ConsoleAccess. Secrets are compared with SameSecret, which runs over the whole of its first text
 * whatever it finds.
 */
#include "console_access.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// 32 random bytes become a session value of 64 hex digits.
constexpr size_t kSessionBytes = 32;
// The limit applies to the raw first line before trimming, so a short token padded with blanks
// past 1024 characters is still refused.
constexpr size_t kMaxTokenLength = 1024;

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank text gives an empty string.
// Example: " ab\r" has first 1 and last 2, so the result is "ab".
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool RandomHex(size_t bytes, std::string* out) {
    std::vector<unsigned char> buffer(bytes);
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop keeps filling from where it
    // stopped; a call interrupted by a signal is retried, and any other failure or a zero return
    // gives false with *out untouched.
    while (got < bytes) {
        const ssize_t n = getrandom(buffer.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    out->clear();
    // Each byte becomes two lowercase digits, high half first: 0xA7 gives "a7".
    for (unsigned char b : buffer) {
        out->push_back(digits[b >> 4]);
        out->push_back(digits[b & 15]);
    }
    return true;
}

// host as it appears in a Host header: IPv6 in brackets.
std::string HostPart(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // Only the address ::1 counts; any other name than localhost is not loopback.
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        *error = "token file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Refused when it is not a regular file or when any group or other bit is set, read, write or
    // execute alike; modes 600 and 400 pass.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        *error = "token file " + path + " must be a file only its owner can read (chmod 600)";
        return false;
    }
    std::ifstream in(path);
    std::string line;
    // Only the first line is read; an empty file fails getline and is refused here.
    if (!in || !std::getline(in, line) || line.size() > kMaxTokenLength) {
        *error = "token file " + path + " cannot be read";
        return false;
    }
    *token = Trim(line);
    // Length is counted after trimming, so surrounding blanks do not help reach the minimum.
    if (token->size() < kMinTokenLength) {
        *error = "token file " + path + ": the token must have at least " +
                 std::to_string(kMinTokenLength) + " characters";
        return false;
    }
    return true;
}

bool MakeAccess(const std::string& host, const std::string& tokenFile, ConsoleAccess* out,
                std::string* error) {
    ConsoleAccess access;
    const bool loopback = IsLoopbackHost(host);
    if (!loopback && tokenFile.empty()) {
        *error = "listening on " + host + " (not loopback) needs --token-file FILE";
        return false;
    }
    if (!tokenFile.empty()) {
        // A token file is honoured on loopback too, so the token is required there as well once
        // one is given.
        if (!ReadTokenFile(tokenFile, &access.token, error)) return false;
        access.tokenRequired = true;
        if (!RandomHex(kSessionBytes, &access.session)) {
            *error = "no random numbers for a session";
            return false;
        }
    }
    // A non-loopback listener accepts any non-empty Host header; a loopback one keeps the list
    // AnswerTo fills.
    access.anyHost = !loopback;
    *out = access;
    return true;
}

void AnswerTo(const std::string& host, int port, ConsoleAccess* access) {
    const std::string suffix = ":" + std::to_string(port);
    access->hosts = {HostPart(host) + suffix};
    if (IsLoopbackHost(host))
        for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) access->hosts.push_back(name + suffix);
}

bool SameSecret(const std::string& a, const std::string& b) {
    // A length mismatch is recorded up front and a is then compared with itself, so the loop still
    // covers all of a and its time depends on a's length, not on the first differing character.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::string& probe = a.size() == b.size() ? b : a;
    for (size_t i = 0; i < a.size(); i++) differ |= static_cast<unsigned char>(a[i] ^ probe[i]);
    return differ == 0;
}

bool Authenticated(const ConsoleAccess& access, const std::string& cookieHeader,
                   const std::string& authorizationHeader) {
    // Without a token file every request counts as signed in.
    if (!access.tokenRequired) return true;
    const std::string bearer = "Bearer ";
    // The prefix must match exactly, case and single space included; the rest is trimmed before
    // the comparison.
    if (authorizationHeader.compare(0, bearer.size(), bearer) == 0 &&
        SameSecret(Trim(authorizationHeader.substr(bearer.size())), access.token))
        return true;
    // Cookie: name=value; name2=value2
    const std::string name = std::string(kSessionCookie) + "=";
    size_t at = 0;
    // Each ';'-separated pair is trimmed and checked for the session cookie name, so a later pair
    // can still match when an earlier one with the same name did not.
    while (at < cookieHeader.size()) {
        size_t end = cookieHeader.find(';', at);
        if (end == std::string::npos) end = cookieHeader.size();
        const std::string pair = Trim(cookieHeader.substr(at, end - at));
        if (pair.compare(0, name.size(), name) == 0 && SameSecret(pair.substr(name.size()), access.session))
            return true;
        // Steps past the semicolon; at the header's end this goes beyond its size and ends the
        // loop.
        at = end + 1;
    }
    return false;
}

bool HostAllowed(const ConsoleAccess& access, const std::string& hostHeader) {
    // A missing Host header is refused even when any name is accepted.
    if (access.anyHost) return !hostHeader.empty();
    for (const std::string& h : access.hosts)
        if (h == hostHeader) return true;
    return false;
}

bool OriginAllowed(const std::string& originHeader, const std::string& hostHeader) {
    return !hostHeader.empty() && originHeader == "http://" + hostHeader;
}
