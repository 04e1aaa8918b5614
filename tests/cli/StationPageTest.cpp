#include "StationPage.h"

#include "Station.h"
#include "TestSupport.h"
#include "akrip32Drives.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "[ADDR:]PORT": a port alone is 127.0.0.1's (any other address only when typed); 0 and 65535
// are ports, 65536 is not; an IPv6 address in brackets; anything else refused.
TEST(StationPageTest, ServeAddresses)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {"8650", true, "127.0.0.1", 8650},
        {"0", true, "127.0.0.1", 0},
        {"65535", true, "127.0.0.1", 65535},
        {"0.0.0.0:8650", true, "0.0.0.0", 8650},
        {"192.168.1.20:80", true, "192.168.1.20", 80},
        {"[::1]:8650", true, "::1", 8650},
        {"[::]:1", true, "::", 1},
        {"65536", false, "", 0},
        {"99999", false, "", 0},
        {"", false, "", 0},
        {":8650", false, "", 0},
        {"localhost:8650", false, "", 0},
        {"::1:8650", false, "", 0},
        {"1.2.3.4:", false, "", 0},
        {"1.2.3.4:-1", false, "", 0},
        {"8650x", false, "", 0},
        {"300.1.1.1:8650", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        int port = -1;
        EXPECT_EQ(ParseServeAddress(c.text, address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}


// The Host a request may carry: the address served or a loopback name, with or without a port.
// Served on every address, any address typed as numbers (no name: a name is whoever points it
// here). A name that only begins or ends like an allowed one is refused.
TEST(StationPageTest, HostsServed)
{
    struct Case {
        const char* host;
        const char* address;
        bool served;
    };
    const Case cases[] = {
        {"127.0.0.1:8650", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"localhost:8650", "127.0.0.1", true},
        {"localhost", "127.0.0.1", true},
        {"LocalHost:8650", "127.0.0.1", true},
        {"[::1]:8650", "127.0.0.1", true},
        {"[::1]", "::1", true},
        {"[0:0::1]:8650", "::1", true},
        {"", "127.0.0.1", true},  // HTTP/1.0 without one
        {"192.168.1.20:8650", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20:8650", "0.0.0.0", true},
        {"[fe80::1]:8650", "::", true},
        {"127.0.0.1:8650", "192.168.1.20", true},
        {"evil.example", "127.0.0.1", false},
        {"evil.example:8650", "127.0.0.1", false},
        {"evil.example:8650", "0.0.0.0", false},
        {"localhost.evil.example", "127.0.0.1", false},
        {"127.0.0.1.evil.example", "127.0.0.1", false},
        {"evil.localhost", "127.0.0.1", false},
        {"192.168.1.21:8650", "192.168.1.20", false},
        {"192.168.1.20:8650", "127.0.0.1", false},
        {"[::1]:8650x", "127.0.0.1", false},
        {"localhost:", "127.0.0.1", false},
        {"localhost:1234567", "127.0.0.1", false},
        {"::1", "::1", false},           // an IPv6 address without brackets is no host
        {"[localhost]", "127.0.0.1", false},
        {"[::1", "::1", false},
        {"127.1", "127.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostServed(c.host, c.address), c.served) << c.host << " served on " << c.address;
}

// A station that is not ripping, with a history of two discs: the first's files below the output
// folder, the second's log elsewhere (an output folder changed since).
class StationPageRoutes : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        AkripUseDrives({TScriptedDrive::Empty()});
        std::filesystem::create_directories(Path("music/flac/Band/Album"));
        std::filesystem::create_directories(Path("elsewhere"));
        WriteFile("music/flac/Band/Album/Album.log", "the rip log\n");
        WriteFile("music/flac/Band/Album/Album.cue", "FILE \"01 One.flac\" WAVE\n");
        WriteFile("elsewhere/Other.log", "another log\n");
        TStationHistory history(Path("data/station.json"));
        TStationDisc first;
        first.Artist = "Band";
        first.Album = "Album";
        first.Result = "ripped";
        first.Folder = Path("music/flac/Band/Album/");
        first.Log = Path("music/flac/Band/Album/Album.log");
        first.Cue = Path("music/flac/Band/Album/Album.cue");
        history.Add(first);
        TStationDisc second;
        second.Album = "Other";
        second.Result = "ripped";
        second.Folder = Path("elsewhere/");
        second.Log = Path("elsewhere/Other.log");
        history.Add(second);
        std::string error;
        ASSERT_TRUE(history.Save(error)) << error;
        TStationOptions options;
        options.HistoryPath = history.Path();
        station = std::make_unique<TStation>(options, TJobSettings{}, dialogs, [](const std::string&) {});
        ASSERT_TRUE(station->Start(nullptr));
    }
    void TearDown() override
    {
        station.reset();
        AkripUseDrives({});
        TempDirTest::TearDown();
    }
    TPageSite Site() const { return {*station, "127.0.0.1", Path("music")}; }

    ScriptedDialogs dialogs;
    std::unique_ptr<TStation> station;
};

// Every route's answer to each method, path and Host, without a socket: GET and HEAD alike (the
// server leaves HEAD's body out), any other method 405, a Host of another site 421 whatever it
// asks, a path that names nothing 404, and a disc's files by its history ID alone.
TEST_F(StationPageRoutes, Answers)
{
    struct Case {
        const char* method;
        const char* path;
        const char* host;
        int status;
        const char* type;  // its start
        const char* body;  // a part of it ("": not looked at)
    };
    const Case cases[] = {
        {"GET", "/", "127.0.0.1:8650", 200, "text/html", "<!DOCTYPE html>"},
        {"GET", "/", "localhost:8650", 200, "text/html", "<!DOCTYPE html>"},
        {"GET", "/", "", 200, "text/html", "<!DOCTYPE html>"},
        {"GET", "/api/status", "127.0.0.1:8650", 200, "application/json", "\"discs\":2"},
        {"GET", "/api/history", "127.0.0.1:8650", 200, "application/json", "\"result\": \"ripped\""},
        {"GET", "/log/1", "127.0.0.1:8650", 200, "text/plain", "the rip log"},
        {"GET", "/cue/1", "[::1]:8650", 200, "text/plain", "01 One.flac"},
        {"GET", "/log/2", "127.0.0.1:8650", 200, "text/plain", "another log"},
        {"GET", "/cover/1", "127.0.0.1:8650", 404, "text/plain", ""},  // none fetched
        {"GET", "/cue/2", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/log/3", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/log/1x", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/log/", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/log/../data/station.json", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/../data/station.json", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/api/statuses", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/api", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "/station.json", "127.0.0.1:8650", 404, "text/plain", ""},
        {"GET", "", "127.0.0.1:8650", 404, "text/plain", ""},
        {"POST", "/api/status", "127.0.0.1:8650", 405, "text/plain", "read-only"},
        {"DELETE", "/log/1", "127.0.0.1:8650", 405, "text/plain", "read-only"},
        {"DELETE", "/", "127.0.0.1:8650", 405, "text/plain", "read-only"},
        {"PUT", "/log/1", "127.0.0.1:8650", 405, "text/plain", ""},
        {"PATCH", "/api/history", "127.0.0.1:8650", 405, "text/plain", ""},
        {"OPTIONS", "/", "127.0.0.1:8650", 405, "text/plain", ""},
        {"get", "/", "127.0.0.1:8650", 405, "text/plain", ""},
        {"DELETE", "/nothing", "127.0.0.1:8650", 405, "text/plain", ""},
        {"GET", "/", "evil.example", 421, "text/plain", "localhost"},
        {"GET", "/api/history", "evil.example:8650", 421, "text/plain", ""},
        {"GET", "/log/1", "localhost.evil.example:8650", 421, "text/plain", ""},
        {"DELETE", "/log/1", "evil.example", 421, "text/plain", ""},
        {"GET", "/nothing", "evil.example", 421, "text/plain", ""},
    };
    for (const Case& c : cases) {
        const TPageAnswer answer = AnswerStationPage(Site(), c.method, c.path, c.host);
        const std::string what = std::string(c.method) + " " + c.path + " Host: " + c.host;
        EXPECT_EQ(answer.Status, c.status) << what;
        EXPECT_TRUE(answer.Type.startsWith(c.type)) << what << ": " << answer.Type.toStdString();
        EXPECT_TRUE(answer.Body.contains(c.body)) << what << ": " << answer.Body.left(200).toStdString();
        if (std::string(c.method) == "GET") {
            const TPageAnswer head = AnswerStationPage(Site(), "HEAD", c.path, c.host);
            EXPECT_EQ(head.Status, answer.Status) << "HEAD " << what;
            EXPECT_EQ(head.Type, answer.Type) << "HEAD " << what;
            EXPECT_EQ(head.Body.size(), answer.Body.size()) << "HEAD " << what;  // its Content-Length
        }
    }
}

// /api/history gives no path of this computer: below the output folder the part under it, a file
// elsewhere by its name alone; everything else as station.json has it.
TEST_F(StationPageRoutes, HistoryPathsBelowTheOutputFolder)
{
    for (const std::string& folder : {Path("music"), Path("music/")}) {
        const TPageAnswer answer = AnswerStationPage({*station, "127.0.0.1", folder}, "GET", "/api/history", "");
        const QJsonArray discs = QJsonDocument::fromJson(answer.Body).object().value("discs").toArray();
        ASSERT_EQ(discs.size(), 2) << answer.Body.toStdString();
        struct Case {
            int disc;
            const char* key;
            const char* given;
        };
        const Case cases[] = {
            {0, "folder", "flac/Band/Album/"}, {0, "log", "flac/Band/Album/Album.log"},
            {0, "cue", "flac/Band/Album/Album.cue"}, {0, "cover", ""},
            {1, "folder", "elsewhere/"}, {1, "log", "Other.log"},
            {0, "album", "Album"}, {0, "result", "ripped"}, {1, "id", "2"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(discs[c.disc].toObject().value(c.key).toString().toStdString(), c.given)
                << "disc " << c.disc << " " << c.key << " below " << folder;
        EXPECT_FALSE(answer.Body.contains(QByteArray::fromStdString(m_dir))) << answer.Body.toStdString();
    }
    // The output folder itself, and a folder whose name only begins as the output folder's.
    TStationHistory history(Path("data/station.json"));
    std::string error;
    ASSERT_TRUE(history.Load(error));
    TStationDisc flat;
    flat.Result = "ripped";
    flat.Folder = Path("music/");
    flat.Log = Path("music2/x.log");
    history.Add(flat);
    ASSERT_TRUE(history.Save(error));
    TStationOptions options;
    options.HistoryPath = history.Path();
    station = std::make_unique<TStation>(options, TJobSettings{}, dialogs, [](const std::string&) {});
    ASSERT_TRUE(station->Start(nullptr));
    const TPageAnswer answer = AnswerStationPage(Site(), "GET", "/api/history", "");
    const QJsonObject third = QJsonDocument::fromJson(answer.Body).object().value("discs").toArray()[2].toObject();
    EXPECT_EQ(third.value("folder").toString(), "./");
    EXPECT_EQ(third.value("log").toString(), "x.log");
}

// A client of the page over loopback. The server lives in this thread's event loop, which is
// turned while the client waits for an answer (up to a deadline, never a fixed sleep).
class TPageClient {
public:
    explicit TPageClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ~TPageClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TPageClient(const TPageClient&) = delete;
    TPageClient& operator=(const TPageClient&) = delete;

    // Sends all of bytes (as far as the server takes them: it may answer and close first).
    void Send(const std::string& bytes, std::chrono::milliseconds limit = 10s)
    {
        std::size_t sent = 0;
        const auto deadline = Clock::now() + limit;
        while (sent < bytes.size() && !m_closed && Clock::now() < deadline) {
            Turn(POLLOUT);
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS && errno != ENOTCONN)
                break;  // the server answered and closed
            Read();
        }
    }
    // Reads until text has come, the server closed the connection or the time is up.
    bool ReadUntil(const std::string& text, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = Clock::now() + limit;
        while (Received.find(text) == std::string::npos && !m_closed && Clock::now() < deadline) {
            Turn(POLLIN);
            Read();
        }
        return Received.find(text) != std::string::npos;
    }
    // Reads until the server closes the connection; false when it is still open at the deadline.
    bool ReadToClose(std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = Clock::now() + limit;
        while (!m_closed && Clock::now() < deadline) {
            Turn(POLLIN);
            Read();
        }
        return m_closed;
    }
    // "HTTP/1.1 200 OK" to 200; 0 before an answer.
    int Status() const { return Received.size() >= 12 ? std::atoi(Received.substr(9, 3).c_str()) : 0; }

    std::string Received;

private:
    // The server's turn, then a short wait for this socket.
    void Turn(short events)
    {
        QCoreApplication::processEvents();
        pollfd p{m_fd, events, 0};
        poll(&p, 1, 5);
        QCoreApplication::processEvents();
    }
    void Read()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                Received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN && errno != EINPROGRESS))
                m_closed = true;
            return;
        }
    }
    int m_fd = -1;
    bool m_closed = false;
};

class StationPageServer : public StationPageRoutes {
protected:
    // Serves on a free loopback port with limits.
    int Serve(TServeLimits limits = {})
    {
        server = std::make_unique<TStationServer>(*station, Path("music"), limits);
        std::string error;
        const int port = server->Listen("127.0.0.1", 0, error);
        EXPECT_GT(port, 0) << error;
        return port;
    }
    void TearDown() override
    {
        server.reset();
        StationPageRoutes::TearDown();
    }
    std::unique_ptr<TStationServer> server;
};

// A request's head is held to 64 KiB: one that fits is answered, a longer one (the headers a
// client could grow without end) is 431 and the connection closed.
TEST_F(StationPageServer, HeadLimit)
{
    const int port = Serve();
    struct Case {
        std::size_t header;  // bytes of one header's value
        int status;
    };
    const Case cases[] = {{100, 200}, {60 * 1024, 200}, {64 * 1024, 431}, {100 * 1000, 431}, {1024 * 1024, 431}};
    for (const Case& c : cases) {
        TPageClient client(port);
        client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(c.header, 'a') +
                    "\r\nConnection: close\r\n\r\n");
        client.ReadToClose();
        EXPECT_EQ(client.Status(), c.status) << c.header << " bytes: " << client.Received.substr(0, 200);
    }
}

// After its answer the connection is closed when the client says "Connection: close" or speaks
// HTTP/1.0 (a client reading to the end gets the end); HTTP/1.1 keeps it for the next request.
// HEAD has GET's headers and no body.
TEST_F(StationPageServer, ClosesWhenAsked)
{
    const int port = Serve();
    const std::size_t page = AnswerStationPage(Site(), "GET", "/", "").Body.size();
    struct Case {
        const char* request;
        bool closes;
        bool body;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true, true},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nconnection: Close\r\n\r\n", true, true},
        {"GET / HTTP/1.0\r\n\r\n", true, true},
        {"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n", true, true},
        {"HEAD / HTTP/1.0\r\n\r\n", true, false},
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, true},
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, false},
    };
    for (const Case& c : cases) {
        TPageClient client(port);
        client.Send(c.request);
        const std::string length = "Content-Length: " + std::to_string(page) + "\r\n";
        if (c.closes) {
            EXPECT_TRUE(client.ReadToClose()) << c.request;
        } else {
            // Still open: a second request on it is answered too.
            ASSERT_TRUE(client.ReadUntil(c.body ? "</html>" : "\r\n\r\n")) << c.request << client.Received;
            client.Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            EXPECT_TRUE(client.ReadToClose()) << c.request;
            EXPECT_NE(client.Received.find("\"drives\":"), std::string::npos) << c.request << client.Received;
        }
        EXPECT_EQ(client.Status(), 200) << c.request << client.Received.substr(0, 200);
        EXPECT_NE(client.Received.find(length), std::string::npos) << c.request << client.Received.substr(0, 400);
        const std::size_t head = client.Received.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << c.request;
        const std::string rest = client.Received.substr(head + 4);
        if (c.body) {
            EXPECT_EQ(rest.substr(0, 15), "<!DOCTYPE html>") << c.request;
        }
        // After the body (none for HEAD): the end, or the answer to the second request.
        const std::string after = rest.substr(std::min(rest.size(), c.body ? page : 0));
        if (c.closes) {
            EXPECT_EQ(after, "") << c.request;
        } else {
            EXPECT_EQ(after.substr(0, 15), "HTTP/1.1 200 OK") << c.request << after.substr(0, 100);
        }
    }
}

// A connection that sends nothing, or stops in the middle of its head, is closed after the idle
// time (1 s here, 30 s by default) and not before.
TEST_F(StationPageServer, ClosesIdleConnections)
{
    TServeLimits limits;
    limits.IdleSeconds = 1;
    const int port = Serve(limits);
    for (const std::string& sent : {std::string(), std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")}) {
        TPageClient client(port);
        const auto began = Clock::now();
        client.Send(sent);
        EXPECT_TRUE(client.ReadToClose(15s)) << "idle after \"" << sent << "\"";
        EXPECT_GE(Clock::now() - began, 900ms) << "idle after \"" << sent << "\"";
        EXPECT_EQ(client.Status(), 0) << client.Received;
    }
    EXPECT_EQ(TServeLimits{}.IdleSeconds, 30u);
}

// Connections at once are limited: while the limit is held by clients that send nothing, another
// is not answered; once one of them goes, a new client is.
TEST_F(StationPageServer, LimitsConnections)
{
    TServeLimits limits;
    limits.Connections = 3;
    const int port = Serve(limits);
    std::vector<std::unique_ptr<TPageClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<TPageClient>(port));
        idle.back()->Send("GET / HTTP/1.1\r\n");
    }
    // Each of them is taken (it is answered once its head is whole).
    idle.front()->Send("Host: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(idle.front()->ReadUntil("</html>")) << idle.front()->Received;
    {
        TPageClient over(port);
        over.Send("GET /api/status HTTP/1.0\r\n\r\n");
        EXPECT_FALSE(over.ReadUntil("\"drives\"", 500ms)) << over.Received;
    }
    idle.pop_back();
    TPageClient next(port);
    next.Send("GET /api/status HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(next.ReadUntil("\"drives\"")) << next.Received;
}

}  // namespace
