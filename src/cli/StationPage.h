#pragma once
// The station's status page, served from the station's own process: read-only, and nothing a
// request names ever reaches the file system. A log, cue sheet or cover is asked for by the
// history's ID of its disc; its path is the history's.
//
//   GET /              one self-contained HTML page (no other files), refreshed from the two below
//   GET /api/status    what each drive does now (TStation::Status)
//   GET /api/history   the history, as station.json holds it
//   GET /log/ID, /cue/ID, /cover/ID   that disc's files
//
// Anything else is 404 (another method: 405).

#include <QAbstractHttpServer>
#include <QByteArray>

#include <string>

class TStation;

struct TPageAnswer {
    int Status = 200;
    QByteArray Type;  // Content-Type
    QByteArray Body;
};

// The answer to method and path (decoded, without the query) for the station as it is now.
TPageAnswer AnswerStationPage(const TStation& station, const std::string& method, const std::string& path);

// "[ADDR:]PORT" (ADDR an IPv4 address, or an IPv6 one in brackets): the address (127.0.0.1 when
// none is typed) and the port; false for anything else.
bool ParseServeAddress(const std::string& text, std::string& address, int& port);

class TStationServer : public QAbstractHttpServer {
public:
    explicit TStationServer(const TStation& station);
    // Listens; the port (the one chosen when port is 0), or 0 with the reason in error.
    int Listen(const std::string& address, int port, std::string& error);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    const TStation& m_station;
};
