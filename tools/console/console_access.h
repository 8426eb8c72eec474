// Who may use the console. On a loopback address anyone on this machine may, unless a token
// file is given; on any other address the token file is required. A page signs in once with
// the token and then carries a session cookie; a program may send the token as a bearer
// token. Every request must name this console in its Host header (a page of another site
// reaching loopback through its own name is refused), and a request that changes something
// must come from this console's own page (Origin).
#pragma once
#include <string>
#include <vector>

struct ConsoleAccess {
    bool tokenRequired = false;
    std::string token;       // the shared secret of the token file
    std::string session;     // the cookie value of a signed-in page (random, per run)
    bool anyHost = false;    // token-protected on a network address: the machine's names vary
    std::vector<std::string> hosts;  // the Host header values this console answers to
};

// The cookie that carries a signed-in page's session.
constexpr const char* kSessionCookie = "lumora_console";
// The smallest token accepted.
constexpr size_t kMinTokenLength = 16;

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);

// Reads the token: the file's first line without surrounding blanks. False with *error when
// the file cannot be read, is readable or writable by others than its owner, or holds a token
// shorter than kMinTokenLength.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

// Sets up the access rules for a console listening on host. False with *error when the
// address is not loopback and no token file is given, or the token file is refused.
bool MakeAccess(const std::string& host, const std::string& tokenFile, ConsoleAccess* out,
                std::string* error);
// The Host header values of a console listening on host:port (once the port is bound).
void AnswerTo(const std::string& host, int port, ConsoleAccess* access);

// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// The request's credentials: the session cookie from a Cookie header or the token from an
// Authorization header ("Bearer TOKEN"). True when either is right or none is required.
bool Authenticated(const ConsoleAccess& access, const std::string& cookieHeader,
                   const std::string& authorizationHeader);

// True when the Host header names this console.
bool HostAllowed(const ConsoleAccess& access, const std::string& hostHeader);

// True when a state-changing request comes from this console's page: its Origin header is
// "http://" and the Host header.
bool OriginAllowed(const std::string& originHeader, const std::string& hostHeader);
