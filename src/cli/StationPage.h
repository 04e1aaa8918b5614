#pragma once
// The station's status page, served from the station's own process: read-only, and nothing a
// request names ever reaches the file system. A log, cue sheet or cover is asked for by the
// history's ID of its disc; its path is the history's.
//
//   GET /              one self-contained HTML page (no other files), refreshed from the two below
//   GET /api/status    what each drive does now (TStation::Status)
//   GET /api/history   the history as station.json holds it, its paths given below the output
//                      folder ("flac/Artist/Album/Album.log"; a file elsewhere by its name alone)
//   GET /log/ID, /cue/ID, /cover/ID   that disc's files
//
// HEAD is answered as GET, without the body. A Host that is neither the address served nor a
// loopback name is 421 (a page of another site, its name pointed at this computer, reads
// nothing); anything else is 404 (another method: 405).
//
// The server is GNU libmicrohttpd in the event loop of the thread that listens (its epoll file
// descriptor watched there, its time-outs on a timer), so every answer is made on the station's
// own thread.

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>

#include <cstddef>
#include <memory>
#include <string>

class TStation;
struct MHD_Daemon;

struct TPageAnswer {
    int Status = 200;
    QByteArray Type;  // Content-Type
    QByteArray Body;
};

// What the answers depend on beside the request.
struct TPageSite {
    const TStation& Station;
    std::string Address;       // the address served, as ParseServeAddress gives it ("0.0.0.0", "::1")
    std::string OutputFolder;  // the station's; /api/history's paths are given below it
};

// The answer to a request: its method, its path (decoded, without the query) and its Host header
// ("" when it has none), for the station as it is now.
TPageAnswer AnswerStationPage(const TPageSite& site, const std::string& method, const std::string& path,
                              const std::string& host);

// Whether a Host header names the page for address (served): the address itself, or localhost,
// 127.0.0.1, [::1], each with or without a port; served on every address (0.0.0.0, ::), any
// address typed as numbers (a name could be anyone's, pointed here). "" (an HTTP/1.0 request
// without one) is taken.
bool HostServed(const std::string& host, const std::string& address);

// "[ADDR:]PORT" (ADDR an IPv4 address, or an IPv6 one in brackets): the address (127.0.0.1 when
// none is typed) and the port; false for anything else.
bool ParseServeAddress(const std::string& text, std::string& address, int& port);

struct TServeLimits {
    std::size_t HeadBytes = 64 * 1024;  // a request's line and headers; a longer head is 431
    unsigned Connections = 32;          // at once; more wait until one ends
    unsigned IdleSeconds = 30;          // a connection that sends nothing for this long is closed
};

class TStationServer {
public:
    TStationServer(const TStation& station, std::string outputFolder, TServeLimits limits = {});
    ~TStationServer();
    TStationServer(const TStationServer&) = delete;
    TStationServer& operator=(const TStationServer&) = delete;

    // Listens; the port (the one chosen when port is 0), or 0 with the reason in error.
    int Listen(const std::string& address, int port, std::string& error);
    const TPageSite& Site() const { return m_site; }

private:
    // libmicrohttpd's work for whatever is ready, then its next time-out armed.
    void Run();

    TPageSite m_site;
    TServeLimits m_limits;
    MHD_Daemon* m_daemon = nullptr;
    std::unique_ptr<QSocketNotifier> m_ready;  // the daemon's epoll descriptor
    // The listening socket, watched while fewer connections than the limit are open: at the
    // limit libmicrohttpd takes the socket out of its epoll set, and puts it back only in a run
    // after one ended, which nothing else would start.
    std::unique_ptr<QSocketNotifier> m_waiting;
    QTimer m_timeout;
};
