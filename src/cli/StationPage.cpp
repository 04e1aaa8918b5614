#include "StationPage.h"

#include "Station.h"
#include "StationPageHtml.h"

#include "FileSystem.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

TPageAnswer NotFound()
{
    return {404, "text/plain; charset=utf-8", "Not found\n"};
}

// The record whose history ID is id (digits only), or none.
const TStationDisc* DiscOf(const TStation& station, const std::string& id)
{
    if (id.empty() || id.size() > 9 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    for (const TStationDisc& disc : station.History().Discs())
        if (disc.Id == id)
            return &disc;
    return nullptr;
}

// One of the disc's own files, named by the history; 404 when it has none or it is gone.
TPageAnswer FileOf(const std::string& path, const QByteArray& type)
{
    if (path.empty())
        return NotFound();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return NotFound();
    return {200, type, file.readAll()};
}

QByteArray PictureType(const std::string& path)
{
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    return ext == ".png" || ext == ".PNG" ? "image/png" : "image/jpeg";
}

// A path of the history as the page gives it: below folder (given without its trailing "/"),
// the part under it ("flac/A/B/01 x.log"; the folder itself "./"); elsewhere its last name alone
// (an output folder changed since, whose place says nothing to whoever reads the page).
QString PathBelow(const QString& path, const std::string& folder)
{
    const std::string p = path.toStdString();
    if (p.empty())
        return path;
    const bool isFolder = p.back() == '/';
    const std::string bare = isFolder ? p.substr(0, p.find_last_not_of('/') + 1) : p;
    if (bare == folder)
        return QStringLiteral("./");
    if (IsBelow(bare, folder))
        return QString::fromStdString(p.substr(folder.size() + 1));
    return QString::fromStdString(FileNameOf(bare) + (isFolder ? "/" : ""));
}

// The history's text with its paths below the output folder.
QByteArray HistoryBelow(const std::string& text, std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    QJsonObject history = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    QJsonArray discs = history.value(QStringLiteral("discs")).toArray();
    for (QJsonValueRef value : discs) {
        QJsonObject disc = value.toObject();
        for (const char* key : {"folder", "log", "cue", "cover"})
            if (disc.contains(QLatin1String(key)))
                disc[QLatin1String(key)] = PathBelow(disc.value(QLatin1String(key)).toString(), folder);
        value = disc;
    }
    history[QStringLiteral("discs")] = discs;
    return QJsonDocument(history).toJson(QJsonDocument::Indented);
}

}  // namespace

TPageAnswer AnswerStationPage(const TPageSite& site, const std::string& method, const std::string& path,
                              const std::string& host)
{
    if (!HostServed(host, site.Address))
        return {421, "text/plain; charset=utf-8",
                "This page answers to the address it is served on and to localhost only.\n"};
    if (method != "GET" && method != "HEAD")
        return {405, "text/plain; charset=utf-8", "The station's page is read-only: GET and HEAD only.\n"};
    const TStation& station = site.Station;
    if (path == "/")
        return {200, "text/html; charset=utf-8", QByteArray(kStationPage)};
    if (path == "/api/status")
        return {200, "application/json", QJsonDocument(station.Status()).toJson(QJsonDocument::Compact)};
    if (path == "/api/history")
        return {200, "application/json", HistoryBelow(station.History().Text(), site.OutputFolder)};
    for (const char* kind : {"/log/", "/cue/", "/cover/"}) {
        const std::string prefix = kind;
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const TStationDisc* disc = DiscOf(station, path.substr(prefix.size()));
        if (!disc)
            return NotFound();
        if (prefix == "/log/")
            return FileOf(disc->Log, "text/plain; charset=utf-8");
        if (prefix == "/cue/")
            return FileOf(disc->Cue, "text/plain; charset=utf-8");
        return FileOf(disc->Cover, PictureType(disc->Cover));
    }
    return NotFound();
}

bool HostServed(const std::string& host, const std::string& address)
{
    if (host.empty())
        return true;
    // The name, and the port after it.
    std::string name, rest;
    bool bracketed = false;
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        name = host.substr(1, close - 1);
        rest = host.substr(close + 1);
        bracketed = true;
    } else {
        const std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : host.substr(colon);
    }
    if (!rest.empty() && (rest.size() < 2 || rest.size() > 6 || rest[0] != ':' ||
                          !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return false;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!bracketed && lower == "localhost")
        return true;
    // An address typed as numbers: IPv4 as it stands, IPv6 in brackets.
    unsigned char bytes[sizeof(in6_addr)] = {};
    const int family = bracketed ? AF_INET6 : AF_INET;
    if (inet_pton(family, name.c_str(), bytes) != 1)
        return false;
    const auto same = [&](const char* other) {
        unsigned char b[sizeof(in6_addr)] = {};
        return inet_pton(family, other, b) == 1 && std::memcmp(bytes, b, sizeof b) == 0;
    };
    if (same(bracketed ? "::1" : "127.0.0.1") || same(address.c_str()))
        return true;
    return address == "0.0.0.0" || address == "::";
}

bool ParseServeAddress(const std::string& text, std::string& address, int& port)
{
    std::string portText = text;
    address = "127.0.0.1";
    if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        else if (address.find(':') != std::string::npos)
            return false;  // an IPv6 address goes in brackets: [::1]:8650
        unsigned char bytes[sizeof(in6_addr)];
        if (inet_pton(address.find(':') != std::string::npos ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1)
            return false;
    }
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = std::stoi(portText);
    return port <= 65535;
}

namespace {

// One request. GET and HEAD, whose heads are all there is, are answered once libmicrohttpd has the
// whole request (answered sooner, their connection could not be kept for the next request);
// anything else at once, from its head: its body, which no route takes, is never read (the
// connection is closed after the answer).
MHD_Result AnswerRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, std::size_t* uploadSize, void** request)
{
    static int headSeen;
    const bool bodyless = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    if (bodyless && *request == nullptr) {
        *request = &headSeen;
        return MHD_YES;
    }
    if (bodyless && *uploadSize != 0) {  // a body on a GET: passed over
        *uploadSize = 0;
        return MHD_YES;
    }
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    const TPageAnswer answer = AnswerStationPage(static_cast<TStationServer*>(server)->Site(), method, url,
                                                 host ? host : "");
    MHD_Response* response = MHD_create_response_from_buffer(static_cast<std::size_t>(answer.Body.size()),
                                                              const_cast<char*>(answer.Body.constData()),
                                                              MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    // Nothing of the page comes from elsewhere, and nothing it shows runs as a script.
    MHD_add_response_header(response, "Content-Type", answer.Type.constData());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                            "img-src 'self'; connect-src 'self'");
    if (answer.Status == 405)
        MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

TStationServer::TStationServer(const TStation& station, std::string outputFolder, TServeLimits limits)
    : m_site{station, {}, std::move(outputFolder)}
    , m_limits(limits)
{
    m_timeout.setSingleShot(true);
    QObject::connect(&m_timeout, &QTimer::timeout, [this] { Run(); });
}

TStationServer::~TStationServer()
{
    m_ready.reset();
    m_waiting.reset();
    if (m_daemon)
        MHD_stop_daemon(m_daemon);  // closes the listening socket with it
}

int TStationServer::Listen(const std::string& address, int port, std::string& error)
{
    // The socket is bound here, so that a refusal is said with the system's reason.
    const auto refused = [&](int code) {
        error = "Cannot serve the status page on " + address + ":" + std::to_string(port) + ": " + std::strerror(code) + ".";
        return 0;
    };
    sockaddr_storage where{};
    socklen_t size = 0;
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
            return refused(EINVAL);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
            return refused(EINVAL);
        size = sizeof *a;
    }
    const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return refused(errno);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);  // [::]: IPv6 only, as typed
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        const int code = errno;
        close(fd);
        return refused(code);
    }
    const int bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&where)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&where)->sin_port);
    // The head of a request is read into the connection's memory (which later also holds the
    // answer's headers): a head that does not fit in it is 431.
    const std::size_t memory = m_limits.HeadBytes;
    m_daemon = MHD_start_daemon(MHD_USE_EPOLL, static_cast<uint16_t>(bound), nullptr, nullptr,
                                &AnswerRequest, this, MHD_OPTION_LISTEN_SOCKET, fd,
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,
                                MHD_OPTION_CONNECTION_LIMIT, m_limits.Connections,
                                MHD_OPTION_CONNECTION_TIMEOUT, m_limits.IdleSeconds, MHD_OPTION_END);
    if (!m_daemon) {
        close(fd);
        return refused(errno ? errno : EINVAL);
    }
    m_site.Address = address;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    m_ready = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
    QObject::connect(m_ready.get(), &QSocketNotifier::activated, [this] { Run(); });
    m_waiting = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_waiting.get(), &QSocketNotifier::activated, [this] { Run(); });
    Run();
    return bound;
}

void TStationServer::Run()
{
    MHD_run(m_daemon);
    const MHD_DaemonInfo* open = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    m_waiting->setEnabled(!open || open->num_connections < m_limits.Connections);
    // What is left to do without a socket becoming ready: a connection's time-out, or work
    // libmicrohttpd keeps for its next run (0 ms).
    MHD_UNSIGNED_LONG_LONG wait = 0;
    if (MHD_get_timeout(m_daemon, &wait) == MHD_YES)
        m_timeout.start(static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(wait, 60000)));
    else
        m_timeout.stop();
}
