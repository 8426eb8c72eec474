/*
 * Serves the console's web page and JSON API on an httplib server. The constructor registers every
 * route; Bind then fixes the port and completes the allowed Host list, and Serve answers requests
 * until Stop. Each request passes the pre-routing checks of Host, Origin and credentials before
 * any route runs; routes read and change the ScanStation and, when a DicomLink exists, the
 * worklist and PACS routes are added. Catch-all routes registered last turn every other path into
 * a JSON 404.
 */
#include "console_server.h"

#include <httplib.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../lumora/commands.h"
#include "console_dicom.h"
#include "patient_form.h"
#include "scan_station.h"

using nlohmann::json;

namespace {

// Larger bodies are refused by the library with 413, which the error handler turns into JSON.
constexpr size_t kMaxBodyBytes = 64 * 1024;
// A browser keeps up to six connections open per page: room for a few pages at once.
constexpr size_t kServerThreads = 16;
// One path segment of 1 to 64 letters, digits, underscores, dots or hyphens, with no slash; the
// capture becomes req.matches[1].
constexpr const char* kImageName = "([A-Za-z0-9_.-]{1,64})";

// The page's files: request path, file and type. Nothing else is served from the folder.
struct Asset {
    const char* path;
    const char* file;
    const char* type;
};
// Only these exact paths serve files; both favicon paths serve the same SVG.
constexpr Asset kAssets[] = {{"/", "index.html", "text/html; charset=utf-8"},
                             {"/console.css", "console.css", "text/css; charset=utf-8"},
                             {"/console.js", "console.js", "text/javascript; charset=utf-8"},
                             {"/favicon.svg", "favicon.svg", "image/svg+xml"},
                             {"/favicon.ico", "favicon.svg", "image/svg+xml"}};

// Scripts, styles, images and fetches come only from this console; forms, framing and base changes
// are forbidden.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(Dump(body), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& error) {
    Reply(res, status, json{{"error", error}});
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    // True when the read ended cleanly or at end of file; a file that cannot be opened gives false
    // with *out untouched.
    return bool(in) || in.eof();
}

// The request's JSON body (an empty body is an empty object). False with the refusal sent.
bool Body(const httplib::Request& req, httplib::Response& res, json* out) {
    // A non-empty body needs a Content-Type starting with application/json, so a charset parameter
    // after it is accepted; an empty body needs none.
    if (!req.body.empty() && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        Refuse(res, 415, "the request body must be application/json");
        return false;
    }
    if (req.body.empty()) {
        *out = json::object();
        return true;
    }
    *out = json::parse(req.body, nullptr, false);
    // Parsing without exceptions returns a discarded value for bad JSON.
    if (out->is_discarded()) {
        Refuse(res, 400, "the request body is not JSON");
        return false;
    }
    return true;
}

json ImageJson(const StationImage& image) {
    // Links are built from the name, which the image routes match with kImageName; an image
    // without a preview file gets an empty preview link.
    const std::string base = "/api/images/" + image.name;
    return json{{"name", image.name},
                {"preview", image.preview.empty() ? "" : base + "/preview.png"},
                {"pixels", base + "/pixels"},
                {"width", image.width},
                {"height", image.height},
                {"maxValue", image.maxValue},
                {"patientName", image.patientName},
                {"dicom", !image.dicom.empty()},
                {"send", {{"state", SendStateName(image.send)}, {"reason", image.sendReason}}}};
}

json StatusJson(const StationState& s, const DicomLink* dicom) {
    json images = json::array();
    for (const StationImage& image : s.images) images.push_back(ImageJson(image));
    // error stays null when there is no error text, whatever advice or code is set.
    json error = nullptr;
    if (!s.errorText.empty())
        error = json{{"text", s.errorText}, {"advice", s.errorAdvice}, {"code", s.errorCode}};
    // pacs is the PACS text or null, so the page can tell no PACS apart from any text.
    return json{{"state", s.state},
                {"text", s.text},
                {"armed", s.armed},
                {"error", error},
                {"patient", PatientToJson(s.patient)},
                {"patientSource", s.patientSource},
                {"worklist", dicom && dicom->HasWorklist()},
                {"pacs", dicom && dicom->HasPacs() ? json(dicom->PacsText()) : json(nullptr)},
                {"images", images}};
}

}  // namespace

std::string ConsoleAssetDir() {
    std::vector<std::string> candidates;
    char exe[PATH_MAX];
    // readlink does not end the text with a NUL, so one byte is kept free and the end is added by
    // hand; a failure leaves only the source candidate.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // Keeps the trailing slash: /opt/x/bin/lumora gives /opt/x/bin/.
        dir = dir.substr(0, dir.rfind('/') + 1);
        candidates.push_back(dir + LUMORA_CONSOLE_INSTALLED_ASSETS);
    }
    candidates.push_back(LUMORA_CONSOLE_SOURCE_ASSETS);
    // The installed folder is tried before the source tree; the first holding a readable
    // index.html is used, and none gives an empty string.
    for (const std::string& c : candidates)
        if (access((c + "/index.html").c_str(), R_OK) == 0) return c;
    return "";
}

ConsoleServer::ConsoleServer(ScanStation& station, DicomLink* dicom, ConsoleAccess access,
                             std::string assetDir)
    : station_(station), dicom_(dicom), access_(std::move(access)), assetDir_(std::move(assetDir)),
      server_(std::make_unique<httplib::Server>()) {
    // Routes are registered once here, before Bind, so they are in place when Serve starts.
    Routes();
}

ConsoleServer::~ConsoleServer() = default;

int ConsoleServer::Bind(const std::string& host, int port) {
    // Port 0 lets the library pick a free port and returns it; otherwise the given port on success
    // or -1.
    const int bound = port == 0 ? server_->bind_to_any_port(host) : server_->bind_to_port(host, port) ? port : -1;
    // The allowed Host values depend on the real port, so they are set only after a successful
    // bind and before Serve.
    if (bound > 0) AnswerTo(host, bound, &access_);
    return bound;
}

bool ConsoleServer::Serve() { return server_->listen_after_bind(); }

void ConsoleServer::Stop() { server_->stop(); }

void ConsoleServer::Routes() {
    httplib::Server& s = *server_;
    s.set_payload_max_length(kMaxBodyBytes);
    // A pool of kServerThreads workers serves requests in parallel.
    s.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // no-store keeps API answers and images out of caches; the other headers stop type sniffing,
    // framing and referrer leaks.
    s.set_default_headers({{"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Content-Security-Policy", kContentSecurityPolicy},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Cross-Origin-Resource-Policy", "same-origin"}});

    // Every request: the Host must name this console; the API needs the credentials;
    // anything that changes state must come from this console's page.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        // Checked first for every request, page files included; 421 says this server does not
        // serve that name, and the echoed host is cut to 80 characters.
        if (!HostAllowed(access_, host)) {
            Refuse(res, 421, "this console does not answer to the host '" + host.substr(0, 80) + "'");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && !OriginAllowed(req.get_header_value("Origin"), host)) {
            Refuse(res, 403, "a request that changes something must come from the console's page");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Page files need no sign-in so the page can load and show its login; /api/login is exempt
        // as it is how one signs in.
        const bool api = req.path.rfind("/api/", 0) == 0;
        if (api && req.path != "/api/login" &&
            !Authenticated(access_, req.get_header_value("Cookie"), req.get_header_value("Authorization"))) {
            Refuse(res, 401, "sign in with the console's token first");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Unhandled lets routing go on to the matching route.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // A refusal of the library itself (no route, a body too large) gets a JSON error too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A body a route already set with its own refusal is kept; only the library's bare errors
        // get a JSON text.
        if (!res.body.empty()) return;
        const char* text = res.status == 404 ? "no such page or resource"
                           : res.status == 413 ? "the request is too large"
                                               : "bad request";
        res.set_content(Dump(json{{"error", text}}), "application/json");
    });

    for (const Asset& asset : kAssets) {
        // The asset is captured by value and its file read anew on every request, so an edited
        // file is served without a restart.
        s.Get(asset.path, [this, asset](const httplib::Request&, httplib::Response& res) {
            std::string content;
            if (!ReadFile(assetDir_ + "/" + asset.file, &content))
                return Refuse(res, 404, std::string("the console's file ") + asset.file + " is missing");
            res.set_content(content, asset.type);
        });
    }

    // An action: its body checked first.
    auto action = [&s](const char* path, std::function<void(const json&, httplib::Response&)> handler) {
        s.Post(path, [handler](const httplib::Request& req, httplib::Response& res) {
            json body;
            if (Body(req, res, &body)) handler(body, res);
        });
    };

    action("/api/login", [this](const json& body, httplib::Response& res) {
        // Without a token the page is told it is signed in and no cookie is set.
        if (!access_.tokenRequired) return Reply(res, 200, json{{"signedIn", true}});
        // value gives null when token is absent, which fails is_string like any non-text token.
        const json token = body.value("token", json());
        if (!token.is_string() || !SameSecret(token.get<std::string>(), access_.token))
            return Refuse(res, 401, "wrong token");
        // Every sign-in of this run gets the same session value; HttpOnly keeps it from scripts
        // and SameSite=Strict from other sites' requests.
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + access_.session +
                                         "; Path=/; HttpOnly; SameSite=Strict");
        Reply(res, 200, json{{"signedIn", true}});
    });

    s.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, StatusJson(station_.Snapshot(), dicom_));
    });

    action("/api/arm", [this](const json&, httplib::Response& res) {
        // A nonzero result is a station error code, explained with Explain and Advice in a 409
        // answer.
        const int r = station_.Arm();
        if (r != 0)
            return Reply(res, 409, json{{"error", std::string("the scanner cannot be armed: ") + Explain(r)},
                                        {"advice", ScanStation::Advice(r)},
                                        {"code", r}});
        Reply(res, 200, StatusJson(station_.Snapshot(), dicom_));
    });

    action("/api/stop", [this](const json&, httplib::Response& res) {
        const int r = station_.Stop();
        if (r != 0) return Reply(res, 409, json{{"error", Explain(r)}, {"code", r}});
        // Only after a successful stop is the outbox tried again.
        if (dicom_) dicom_->FlushOutbox();  // the session is over: what waits goes again
        Reply(res, 200, StatusJson(station_.Snapshot(), dicom_));
    });

    action("/api/patient", [this](const json& body, httplib::Response& res) {
        DicomOptions patient;
        std::string error;
        if (!PatientFromForm(body, &patient, &error)) return Refuse(res, 400, error);
        // The form is checked first; a valid form is still refused with 409 while armed.
        if (station_.SetPatient(patient, "typed") != 0)
            return Refuse(res, 409, "the patient cannot change while the scanner is armed: press Stop first");
        Reply(res, 200, StatusJson(station_.Snapshot(), dicom_));
    });

    s.Get("/api/service", [this](const httplib::Request&, httplib::Response& res) {
        const ServiceInfo info = station_.ReadService();
        // Only the armed state refuses the whole answer; other failures still return 200 with the
        // serial, the readings and the error text.
        if (info.result == LUMORA_E_ARMED)
            return Refuse(res, 409, "the service values are read while the scanner is not armed: press Stop first");
        json readings = json::array();
        for (const ServiceReading& r : info.readings) {
            json v = {{"name", r.name}, {"unit", r.unit}};
            // Each reading carries either its value or its error, by its own result.
            if (r.result == 0)
                v["value"] = r.value;
            else
                v["error"] = Explain(r.result);
            readings.push_back(v);
        }
        Reply(res, 200, json{{"serial", info.serial}, {"readings", readings},
                             {"error", info.result == 0 ? json(nullptr) : json(Explain(info.result))}});
    });

    s.Get(std::string("/api/images/") + kImageName + "/preview.png",
          [this](const httplib::Request& req, httplib::Response& res) {
              StationImage image;
              std::string content;
              // An unknown image, no preview and an unreadable preview file all give the same 404.
              if (!station_.FindImage(req.matches[1], &image) || image.preview.empty() ||
                  !ReadFile(image.preview, &content))
                  return Refuse(res, 404, "no preview of that image");
              res.set_content(content, "image/png");
          });

    s.Get(std::string("/api/images/") + kImageName + "/pixels",
          [this](const httplib::Request& req, httplib::Response& res) {
              StationImage image;
              if (!station_.FindImage(req.matches[1], &image)) return Refuse(res, 404, "no such image");
              PlateImage plate;
              std::string error;
              // The pixels are loaded from the image's file on each request.
              if (LoadPlateImage(image.path.c_str(), &plate, &error) != LUMORA_OK)
                  return Refuse(res, 404, error);
              // Sent as 16-bit little-endian samples in the plate's order, with width and height
              // in headers: a pixel of 0x1234 becomes the bytes 0x34, 0x12.
              std::string bytes(plate.pixels.size() * 2, '\0');
              for (size_t i = 0; i < plate.pixels.size(); i++) {
                  bytes[2 * i] = char(plate.pixels[i] & 0xFF);
                  bytes[2 * i + 1] = char(plate.pixels[i] >> 8);
              }
              res.set_header("X-Image-Width", std::to_string(plate.width));
              res.set_header("X-Image-Height", std::to_string(plate.height));
              res.set_content(bytes, "application/octet-stream");
          });

    // Added before the catch-alls so their paths are matched first; without a link these paths
    // fall to the 404 routes.
    if (dicom_) DicomRoutes(s, station_, *dicom_);

    // Nothing else: the API's unknown paths and every other path are 404 with JSON.
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        Refuse(res, 404, "no such page or resource");
    });
    s.Post(".*", [](const httplib::Request&, httplib::Response& res) {
        Refuse(res, 404, "no such action");
    });
}
