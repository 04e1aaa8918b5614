#include "StationPage.h"

#include "Station.h"
#include "StationPageHtml.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpServer>

#include <algorithm>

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

}  // namespace

TPageAnswer AnswerStationPage(const TStation& station, const std::string& method, const std::string& path)
{
    if (method != "GET")
        return {405, "text/plain; charset=utf-8", "The station's page is read-only: GET only.\n"};
    if (path == "/")
        return {200, "text/html; charset=utf-8", QByteArray(kStationPage)};
    if (path == "/api/status")
        return {200, "application/json", QJsonDocument(station.Status()).toJson(QJsonDocument::Compact)};
    if (path == "/api/history")
        return {200, "application/json", QByteArray::fromStdString(station.History().Text())};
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
        if (QHostAddress(QString::fromStdString(address)).isNull())
            return false;
    }
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = std::stoi(portText);
    return port <= 65535;
}

TStationServer::TStationServer(const TStation& station)
    : m_station(station)
{
}

int TStationServer::Listen(const std::string& address, int port, std::string& error)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress(QString::fromStdString(address)), static_cast<quint16>(port))) {
        error = "Cannot serve the status page on " + address + ":" + std::to_string(port) + ": " +
                server->errorString().toStdString() + ".";
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

bool TStationServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    static const std::pair<QHttpServerRequest::Method, const char*> methods[] = {
        {QHttpServerRequest::Method::Get, "GET"},         {QHttpServerRequest::Method::Head, "HEAD"},
        {QHttpServerRequest::Method::Post, "POST"},       {QHttpServerRequest::Method::Put, "PUT"},
        {QHttpServerRequest::Method::Delete, "DELETE"},   {QHttpServerRequest::Method::Patch, "PATCH"},
        {QHttpServerRequest::Method::Options, "OPTIONS"}};
    std::string method = "OTHER";
    for (const auto& [m, name] : methods)
        if (request.method() == m)
            method = name;
    const TPageAnswer answer = AnswerStationPage(m_station, method, request.url().path().toStdString());
    QHttpServerResponder responder = makeResponder(request, socket);
    // Nothing of the page comes from elsewhere, and nothing it shows runs as a script.
    responder.write(answer.Body,
                    {{"Content-Type", answer.Type},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Security-Policy",
                      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                      "img-src 'self'; connect-src 'self'"}},
                    static_cast<QHttpServerResponder::StatusCode>(answer.Status));
    return true;
}

void TStationServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
