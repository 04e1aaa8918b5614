// Times the ripping station the way `sonvale-cli station` runs it, on tray folders whose reads
// take a drive's time (BenchDrive.h): every disc already in its tray, the clock stops when the
// last one is in the history.
//
//   station_bench TRAY[,TRAY...] SPEED OUTPUT_FOLDER HISTORY
//
// Each TRAY is a folder drive read at SPEED x; its images are ripped one after another (the
// oldest first), the trays at once. Secure rips with burst-first to FLAC, one encoder per tray.
// The servers are those of options.ini beside the program (the bench script points them at a
// local stand-in). Prints "seconds=S discs=N".

#include "BenchDrive.h"
#include "Dialogs.h"
#include "FileSystem.h"
#include "GlobalOptions.h"
#include "JobSettings.h"
#include "OutputFormats.h"
#include "Station.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Nobody answers: every question is No, every message goes to standard error.
class TBenchDialogs : public Dialogs {
public:
    void MessageBox(const QString& text, Icon) override { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }
    Answer AskYesNo(const QString&, Icon, Answer) override { return Answer::No; }
    Answer AskYesNoCancel(const QString&, Icon, Answer) override { return Answer::No; }
    QStringList OpenFiles(const QString&, bool, const FileDialogSetup&) override { return {}; }
    QString SaveFile(const QString&, const QString&, const FileDialogSetup&) override { return {}; }
    QString BrowseFolder(const QString&, const QString&) override { return {}; }
    bool OpenWithShell(const QString&) override { return false; }
    int ShowModal(QDialog&) override { return 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: station_bench TRAY[,TRAY...] SPEED OUTPUT_FOLDER HISTORY\n");
        return 2;
    }
    LoadSaveOptions(true);
    std::vector<std::shared_ptr<TDriveBackend>> drives;
    std::stringstream trays(argv[1]);
    for (std::string tray; std::getline(trays, tray, ',');)
        drives.push_back(std::make_shared<TDriveSpeed>(OpenFolderDrive(tray), std::atof(argv[2])));
    AkripUseDrives(drives);
    const std::size_t discs = static_cast<std::size_t>(std::atoi(std::getenv("BENCH_DISCS") ? std::getenv("BENCH_DISCS") : "2"));

    TJobSettings settings = TJobSettings::FromOptions();
    settings.Common.OutputFolder = argv[3];
    settings.Common.OutputFormat = FormatOfKey("flac")->Stored;
    settings.AlsoFormats.clear();
    TStationOptions options;
    options.Jobs = static_cast<int>(drives.size());
    options.HistoryPath = argv[4];
    TBenchDialogs dialogs;
    QEventLoop loop;
    TStation station(options, settings, dialogs, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    const auto start = std::chrono::steady_clock::now();
    if (!station.Start(nullptr))
        return 1;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (station.History().Discs().size() >= discs) {
            done.stop();
            station.Stop([&loop] { loop.quit(); });
        }
    });
    done.start(50);
    loop.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const TStationDisc& disc : station.History().Discs())
        if (disc.Result != "ripped") {
            std::fprintf(stderr, "%s: %s (%s)\n", disc.Album.c_str(), disc.Result.c_str(), disc.Note.c_str());
            return 1;
        }
    std::printf("seconds=%.3f discs=%zu\n", seconds, station.History().Discs().size());
    return 0;
}
