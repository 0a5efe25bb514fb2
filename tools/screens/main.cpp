// Renders the main window offscreen in named states, one PNG each, for looking at the
// screens during development. Uses the real views, a throw-away profile and the engine
// stand-in; never the real home or the stock engine ports.
//
//   QT_QPA_PLATFORM=offscreen build/vantrel-screens [output folder, default ./screenshots]
//       [settings-engine | attachments: those scenes alone]
#include "app/AppState.h"
#include "app/LaunchAtLogin.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsView.h"
#include "conversations/views/ChatPane.h"
#include "conversations/views/ChatView.h"
#include "conversations/views/ModelSettingsView.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "core/Translations.h"
#include "core/views/Switch.h"
#include "engine/views/EngineInstallView.h"
#include "library/ModelCatalog.h"
#include "library/views/ModelDetailsView.h"
#include "library/views/ModelsView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStyleFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <memory>

using Kind = EngineManager::State::Kind;

namespace {

// Absolute path of the output folder. main sets it before the first scene runs, and save() builds
// each file path from it.
QString outDir;
// Root of the temporary profile, set by isolate(). The helpers that need files of their own, such
// as the broken program, the attachments and the models folders of the other servers, put them
// under this path so they go away with the profile.
QString profileRoot;
// Counts missed states and unwritten pictures. save() and note() add to it and let the run go on,
// so one bad scene does not cost the others their pictures; main turns a count above zero into
// exit status 1.
int failures = 0;

// Everything the program writes goes into a temporary profile, made before Qt reads any
// of these variables.
void isolate(QTemporaryDir &dir) {
    // The folder itself belongs to the QTemporaryDir in main, which deletes it when main returns.
    // This is just a copy of its path, so nothing may use it after that.
    profileRoot = dir.path();
    for (const char *sub : {"home", "data", "config", "cache", "runtime"})
        QDir().mkpath(profileRoot + "/" + sub);
    qputenv("HOME", (profileRoot + "/home").toUtf8());
    qputenv("XDG_DATA_HOME", (profileRoot + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (profileRoot + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (profileRoot + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (profileRoot + "/runtime").toUtf8());
    // The XDG base directory rules want the runtime folder open to its owner alone, and Qt checks
    // this when it looks the folder up.
    QFile::setPermissions(profileRoot + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The stand-in's --version must never reach a real engine on the stock port.
    qputenv("OLLAMA_HOST", "127.0.0.1:1");
    // A platform chosen by the caller wins, so the same scenes can be watched on a real display by
    // setting the variable beforehand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Asks the system for a port by listening on port 0 and reading back the number it chose. The
// listener closes when it leaves scope, which frees the port for the program that is to use it.
// Returns 0 when listening fails.
int freePort() {
    for (;;) {
        QTcpServer s;
        if (!s.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int p = s.serverPort();
        // The stock engine ports are refused and another port is drawn, so that a scene cannot
        // meet an engine the user really runs.
        if (p != 11434 && p != 11435)
            return p;
    }
}

// Runs the event loop in short steps until the condition holds or the time is up. The condition is
// tested before the deadline, so it is tried at least once, and a state reached during the last
// step still counts. It is called many times, so it should be cheap and have no lasting effect.
bool waitFor(const std::function<bool()> &done, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The conditions depend on timers, process output and network replies that arrive through
        // the event loop. Sleeping alone would leave them unchanged until the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(10);
    }
    return true;
}

// Gives layouts, posted events and the events they cause in turn time to finish before a picture
// is taken. Five rounds of 20 ms make about 100 ms. It waits for no particular state; where one is
// needed, use waitFor().
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qSleep(20);
    }
}

// One window over a fresh profile. Stand-in knobs are set for its lifetime only.
class Scene {
public:
    struct Options {
        bool engine = true;
        bool guideDone = true;
        AppTab tab = AppTab::models;
        QMap<QByteArray, QByteArray> knobs;
    };

    // Wipes the shared preferences and the app folder before building anything, so no scene sees
    // what an earlier one left. Because that state and the environment are shared by the whole
    // process, two scenes must not be alive at once.
    explicit Scene(const Options &o)
        : knobs(o.knobs) {
        Prefs::shared().clearAllForTesting();
        QDir(AppPaths::appDir()).removeRecursively();
        port = freePort();
        for (auto it = knobs.cbegin(); it != knobs.cend(); ++it) {
            QByteArray value = it.value();
            value.replace("{port}", QByteArray::number(port));
            // Set on this process before AppState exists, so that a program started later inherits
            // the value with the rest of the environment.
            qputenv(it.key().constData(), value);
        }
        if (o.engine)
            Prefs::shared().setManualEnginePath(QStringLiteral(VANTREL_STANDIN_PATH));
        // The preferences have to be complete before AppState is built below, since it and the
        // window come up from them.
        Prefs::shared().setPort(port);
        Prefs::shared().setGuideDone(o.guideDone);
        app = std::make_unique<AppState>(AppState::Timing{}, false);
        app->setTab(o.tab);
        // The window is given references to the app state and its engine, so both must outlive it;
        // the destructor keeps that order.
        window = std::make_unique<MainWindow>(*app, app->engine());
        window->show();
        settle();
    }

    ~Scene() {
        // Members would be destroyed after this body has run, which is too late: resetting both
        // here takes down the window, then the app state it refers to, while the knobs are still
        // set. The variables are cleared after that.
        window.reset();
        app.reset();
        for (auto it = knobs.cbegin(); it != knobs.cend(); ++it)
            qunsetenv(it.key().constData());
    }

    EngineManager &engine() { return app->engine(); }

    // Switches the server on and waits for one exact state, which may be running or failed. The
    // state is looked at between rounds of events, so the one asked for must last long enough to
    // be seen. False means it did not come within 15 seconds.
    bool startAndWait(Kind until) {
        app->setServer(true);
        return waitFor([&] { return engine().state().kind == until; });
    }

    // Draws the window with its child widgets into an image. A dialog is a window of its own and
    // is not part of the result, which is why withDialog() puts the two together.
    QImage image() {
        settle();
        return window->grab().toImage();
    }

    // The window dimmed, with a dialog drawn over its middle, as a modal sheet looks.
    QImage withDialog(QWidget *dialog) {
        QImage base = image();
        dialog->adjustSize();
        settle();
        const QImage top = dialog->grab().toImage();
        QPainter p(&base);
        p.fillRect(base.rect(), QColor(0, 0, 0, 70));
        // Centred across, with a third of the spare height above it. A dialog of 400x300 over a
        // window of 1000x700 lands at (300, 133). One larger than the window gets a negative
        // corner and is cut off, as the picture keeps the window's size.
        const QPoint at((base.width() - top.width()) / 2, (base.height() - top.height()) / 3);
        p.setPen(QColor(0, 0, 0, 90));
        // Puts a one-pixel frame just outside the dialog. At x = 300 and a width of 400 the dialog
        // covers columns 300 to 699; the rectangle starts at 299 and is 401 wide, and drawRect()
        // draws its right edge at 299 + 401 = 700.
        p.drawRect(QRect(at, top.size()).adjusted(-1, -1, 0, 0));
        p.drawImage(at, top);
        return base;
    }

    // The renderers reach through these two directly to change tabs, fill lists and find widgets
    // by object name.
    std::unique_ptr<AppState> app;
    std::unique_ptr<MainWindow> window;
    // The port set in the preferences for this scene's own engine. With a remote server in use,
    // that server has its own port and this one is not the one to talk to.
    int port = 0;

private:
    // A copy kept for the destructor, which needs the names to clear the variables again.
    QMap<QByteArray, QByteArray> knobs;
};

// Writes one PNG, the format following from the extension. An empty image or a failed write is
// counted and reported on stderr. Each finished path goes to stdout and is flushed, so progress
// shows even when the output is piped.
void save(const QString &name, const QImage &image) {
    const QString path = outDir + "/" + name + ".png";
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

// Records a state that was not reached and goes on. The picture that follows is still taken and
// shows whatever state there is, which often tells why.
void note(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "state not reached: %s\n", what);
        ++failures;
    }
}

// A program that answers --version with a crash report, for an error to show.
QString brokenProgram() {
    const QString path = profileRoot + "/broken/ollama";
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The script ignores its arguments, so it gives the same message and exit status 127
        // whatever it is asked.
        f.write(
            "#!/bin/sh\necho 'error while loading shared libraries: libcudart.so.12'\nexit 127\n");
        // Closed before it is made executable and used: Linux refuses to run a file that is still
        // open for writing.
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    return path;
}

// A server someone else runs, played by the stand-in on a port of its own, with its own
// models folder; it goes away with the object.
class ServerElsewhere {
public:
    // Starts from the environment as it is at this moment and then replaces the host that
    // isolate() had set. Knobs of a living Scene would be inherited too, so create this object
    // before the scenes that use it.
    explicit ServerElsewhere(const QByteArray &models)
        : port(freePort()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:%1").arg(port));
        env.insert(QStringLiteral("OLLAMA_MODELS"), profileRoot + "/elsewhere-models");
        env.insert(QStringLiteral("STANDIN_PRELOADED_MODELS"), QString::fromUtf8(models));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(VANTREL_STANDIN_PATH), {QStringLiteral("serve")});
        // This tells that the process exists, not that it already listens. connectTo() does the
        // second half by waiting for the running state.
        process.waitForStarted(10000);
    }
    ~ServerElsewhere() { stop(); }

    // Asks the process to end, waits up to 5 seconds, then kills it. Returns at once when it is
    // not running, so a scene may call it early to make the server vanish and the destructor may
    // call it again.
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)); }

    int port;
    QProcess process;
};

// The scene's engine moves to the server and its lists are asked once, as the poll would.
void connectTo(Scene &s, const ServerElsewhere &server) {
    // The state is awaited before the lists are asked, as a refresh needs a server that answers.
    // The second wait makes sure that pictures show the server's models and not a list still on
    // its way.
    s.engine().useServer(EngineEndpoint::remote(server.url()));
    note(waitFor([&] { return s.engine().state().kind == Kind::running; }), "connected");
    s.app->lists().refresh();
    note(waitFor([&] { return s.app->lists().installedKnown(); }), "server's models listed");
}

// Paints a progress state onto the install panels in the window; nothing is downloaded. The text
// and the bar are separate values and must be kept in step: 621 MB of 1.68 GB is 0.37 of the
// whole.
void showInstalling(Scene &scene) {
    const InstallStatus status{QStringLiteral("37% · 621 MB of 1.68 GB · 12.4 MB/s"), 0.37};
    for (EngineInstallView *panel : scene.window->findChildren<EngineInstallView *>())
        panel->showStatus(status, std::nullopt);
}

// Long enough to need several lines, to show how the banner wraps and how the page below makes
// room.
const QString longBanner = QStringLiteral(
    "The model could not be loaded because this computer does not have enough free memory "
    "right now. Close some programs, or pick a smaller model from the list below, and then "
    "try again. Models that are marked as a tight fit may still work when nothing else is "
    "running, but they will answer slowly while other programs need memory too.");

// Tables and quotes, which models write all the time.
const char *tableReply = "The three smallest models compared:\n\n"
                         "| Model | Size | Good for |\n"
                         "|:------|-----:|:--------:|\n"
                         "| qwen3:0.6b | 523 MB | drafts |\n"
                         "| qwen3:1.7b | 1.4 GB | **general** chat |\n"
                         "| llama3.2:3b | 2.0 GB | `tool` calls |\n\n"
                         "> A smaller model answers faster,\n"
                         "> but it knows less.\n"
                         ">> Pick the largest one that fits.\n\n"
                         "That is all.";

// These are defined further down, next to the data they use. The default for reply belongs here
// alone, since C++ does not allow it to be repeated at the definition.
void renderChat(const QString &prefix, const char *reply = nullptr);
void renderElsewhere();
void renderAttachments(const QString &prefix);
void renderLongName(const QString &name);

// Each block holds one Scene, so its window, app state and knobs are gone before the next block
// begins. Pictures within a block share that scene and its state, so their order matters. The
// numbers in the names keep the files sorted.
void renderAll() {
    {
        Scene s({.engine = false, .tab = AppTab::models});
        save("01-no-engine", s.image());
        s.app->setTab(AppTab::server);
        save("02-no-engine-server", s.image());
    }
    {
        Scene s({.tab = AppTab::models});
        save("03-stopped", s.image());
        s.app->setTab(AppTab::server);
        save("04-stopped-server", s.image());
    }
    {
        // A listening delay of 60 seconds is far beyond the 15 seconds waitFor() allows, so the
        // engine stays in its starting state for both pictures. The first log line is the sign
        // that the process is really up.
        Scene s({.tab = AppTab::models, .knobs = {{"STANDIN_LISTEN_DELAY_MS", "60000"}}});
        s.app->setServer(true);
        note(waitFor([&] { return !s.engine().logLines().isEmpty(); }), "starting");
        save("05-starting", s.image());
        s.app->setTab(AppTab::server);
        save("06-starting-server", s.image());
    }
    {
        Scene s({.tab = AppTab::server, .knobs = {{"STANDIN_STARTUP_LINES", "80"}}});
        note(s.startAndWait(Kind::running), "running");
        save("07-running-server", s.image());
        s.app->setTab(AppTab::models);
        save("08-running", s.image());
    }
    {
        // The program runs for 200 ms and then exits with an error that names this scene's own
        // port. Failing is not enough here: the engine must also have recognised the cause as a
        // port conflict, which selects other screens than a plain crash.
        Scene s({.tab = AppTab::server,
                 .knobs = {{"STANDIN_EXIT_AFTER_MS", "200"},
                           {"STANDIN_EXIT_CODE", "1"},
                           {"STANDIN_EXIT_MESSAGE",
                            "Error: listen tcp 127.0.0.1:{port}: bind: address already in use"}}});
        note(s.startAndWait(Kind::failed) && s.engine().portConflict(), "port conflict");
        save("09-port-conflict-server", s.image());
        s.app->setTab(AppTab::models);
        save("10-port-conflict", s.image());
    }
    {
        Scene s({.engine = false, .tab = AppTab::models});
        showInstalling(s);
        save("11-installing", s.image());
        s.app->setTab(AppTab::server);
        // Painted again after the tab change, so that the panels present at this point show the
        // progress too.
        showInstalling(s);
        save("12-installing-server", s.image());
    }
    {
        Scene s({.tab = AppTab::server});
        s.engine().chooseEngine(brokenProgram());
        note(waitFor([&] { return s.engine().installError().has_value(); }), "install error");
        save("13-install-error-server", s.image());
    }
    {
        Scene s({.engine = false, .tab = AppTab::models});
        s.engine().chooseEngine(brokenProgram());
        note(waitFor([&] { return s.engine().installError().has_value(); }), "choice error");
        save("14-choice-error", s.image());
    }
    {
        Scene s({.tab = AppTab::server});
        auto *share = s.window->findChild<Switch *>("shareSwitch");
        QTest::mouseClick(share, Qt::LeftButton);
        // The click runs the switch's handler before it returns, so the box is looked up straight
        // away without waiting. A missing box is counted, and its picture is left out.
        auto *box = s.window->findChild<QMessageBox *>("shareConfirmation");
        note(box != nullptr, "sharing confirmation");
        if (box)
            save("15-share-confirmation", s.withDialog(box));
    }
    {
        Scene s({.tab = AppTab::models});
        s.app->setBanner(longBanner);
        save("16-long-banner", s.image());
    }
    {
        Scene s({.guideDone = false});
        save("17-guide", s.image());
    }
    {
        Scene s({.tab = AppTab::models,
                 .knobs = {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"},
                           {"STANDIN_THINKING_MODELS", "qwen3:4b"}}});
        note(s.startAndWait(Kind::running), "running for details");
        auto *details =
            new ModelDetailsView(s.engine(), QStringLiteral("qwen3:4b"), s.window.get());
        note(waitFor([&] { return details->details().has_value(); }), "model details");
        save("18-model-details", s.withDialog(details));
        // The view is a child of the window and would go with it, but it is deleted now so that
        // the next one does not share the window with it.
        delete details;
        // This model is not among the preloaded ones, so the request for its details ends in the
        // error to be shown.
        auto *missing =
            new ModelDetailsView(s.engine(), QStringLiteral("nosuch:1b"), s.window.get());
        note(waitFor([&] { return missing->error().has_value(); }), "details error");
        save("19-model-details-error", s.withDialog(missing));
        delete missing;
    }
    {
        Scene s({.tab = AppTab::chat});
        save("20-chat", s.image());
    }
    renderChat(QStringLiteral("23"));
    // With a reply of its own, renderChat() takes a single picture and uses the prefix as its
    // whole name. Without one, as in the call above, it adds an ending for each of its pictures.
    renderChat(QStringLiteral("25-chat-table-quote"), tableReply);
    renderLongName(QStringLiteral("26-long-name-minimum"));
    renderAttachments(QStringLiteral("40-attachments"));
    {
        Scene s({.tab = AppTab::models,
                 .knobs = {{"STANDIN_EXIT_AFTER_MS", "1500"},
                           {"STANDIN_EXIT_CODE", "1"},
                           {"STANDIN_EXIT_MESSAGE", "panic: runner crashed"}}});
        // The engine has to be seen running first, as stopping after a good start is another case
        // than failing to start. The exit after 1500 ms leaves time to notice the running state
        // between two polls.
        note(s.startAndWait(Kind::running), "running before the crash");
        note(waitFor([&] { return s.engine().state().kind == Kind::failed; }), "engine stopped");
        save("27-engine-stopped", s.image());
        s.app->setTab(AppTab::server);
        save("28-engine-stopped-server", s.image());
    }
    renderElsewhere();
}

// A server someone else runs: its server screen, the toolbar over the models it has, the
// empty chat, a chat whose model it lacks, and the server gone.
void renderElsewhere() {
    // One server for all three scenes below, declared outside them so that it outlives each scene.
    // The last scene stops it, so a new scene that needs the server must come before that one.
    ServerElsewhere server("qwen3:4b,llama3.2:3b");
    {
        Scene s({.tab = AppTab::server});
        connectTo(s, server);
        save("29-remote-server", s.image());
        s.app->setTab(AppTab::models);
        save("30-remote-toolbar", s.image());
    }
    {
        Scene s({.tab = AppTab::chat});
        connectTo(s, server);
        s.app->openChat(QStringLiteral("qwen3:4b"));
        auto *view = s.window->findChild<ChatView *>();
        note(waitFor([&] { return view && view->pane(); }), "remote chat pane");
        save("31-remote-chat-empty", s.image());
        // The server was started with two models and this is neither of them, so the open chat has
        // to say that its model is missing.
        s.app->openChat(QStringLiteral("gemma3:4b"));
        // The widget is looked up anew on each try because it may be created later than the call
        // that opens the chat. Being present is not enough; it must also be visible.
        note(waitFor([&] {
                 auto *line = s.window->findChild<QWidget *>(QStringLiteral("modelMissing"));
                 return line && line->isVisible();
             }),
             "model not on the server");
        save("32-remote-chat-missing-model", s.image());
    }
    {
        Scene s({.tab = AppTab::models});
        connectTo(s, server);
        // The server goes away after the connection was made. The refresh then sends a request
        // that cannot succeed, so the failure is noticed now and not at some later poll.
        server.stop();
        s.app->lists().refresh();
        note(waitFor([&] { return s.engine().state().kind == Kind::failed; }), "server gone");
        save("33-remote-unreachable", s.image());
        s.app->setTab(AppTab::server);
        save("34-remote-unreachable-server", s.image());
    }
}

// A model with a long name, installed and downloading, in a window of its smallest size.
void renderLongName(const QString &name) {
    const QString longName =
        QStringLiteral("hf.co/someone/Some-Very-Long-Model-Name-Instruct-2507-GGUF:Q4_K_M");
    Scene s({.tab = AppTab::models, .knobs = {{"STANDIN_PRELOADED_MODELS", longName.toUtf8()}}});
    note(s.startAndWait(Kind::running), "running for a long name");
    note(waitFor([&] { return !s.app->lists().installed().isEmpty(); }), "long name installed");
    DownloadItem d;
    // The ending gives the download another name than the installed model, so the long name
    // appears in both kinds of row.
    d.pullName = longName + QStringLiteral("-copy");
    d.id = ModelCatalog::normalized(d.pullName);
    d.phase = DownloadItem::Phase::queued();
    s.app->queue().setItems({d});
    // The window shrinks before the scroll range is read, as the range depends on the size.
    // settle() lets the new layout take effect; without it the maximum could still be that of the
    // larger window.
    s.window->resize(s.window->minimumSize());
    auto *scroll = s.window->findChild<QScrollArea *>("modelsScroll");
    settle();
    if (scroll)
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    save(name, s.image());
}

// ---- chat screen -------------------------------------------------------------------------

const char *chatReply =
    "Here is a small **C++** program that prints a greeting:\n\n"
    "```cpp\n#include <cstdio>\n\nint main() {\n    std::puts(\"Hello\");\n}\n```\n\n"
    "## How it works\n\n"
    "- `std::puts` writes the text and a line break\n"
    "  - nested points are indented\n"
    "- see [the reference](https://en.cppreference.com) for more\n\n"
    "1. numbered lines and #### four hashes stay as typed";

// A conversation with a finished streamed reply (Thinking opened), then its settings sheet.
// With `reply`, only the reply is rendered.
void renderChat(const QString &prefix, const char *reply) {
    // The evaluation figures give a round speed to display: counted in nanoseconds, as Ollama
    // reports durations, 4000000000 is 4 seconds, so 170 tokens make 42.5 tokens per second.
    Scene s({.tab = AppTab::chat,
             .knobs = {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"},
                       {"STANDIN_THINKING_MODELS", "qwen3:4b"},
                       {"STANDIN_CHAT_REPLY", reply ? reply : chatReply},
                       {"STANDIN_CHAT_THINKING",
                        "The user wants a greeting program. A short example with a code "
                        "block and two notes is enough."},
                       {"STANDIN_CHAT_EVAL_COUNT", "170"},
                       {"STANDIN_CHAT_EVAL_DURATION", "4000000000"}}});
    note(s.startAndWait(Kind::running), "running for chat");
    note(waitFor([&] { return !s.app->lists().installed().isEmpty(); }), "installed for chat");
    s.app->newChat();
    auto *view = s.window->findChild<ChatView *>();
    note(waitFor([&] { return view && view->pane(); }), "chat pane");
    // The pane is used directly from here on. Going on without one would crash, and the note above
    // has already counted the failure.
    if (!view || !view->pane())
        return;
    ChatPane *pane = view->pane();
    // The message waits until the model's abilities are known, so that sending does not race with
    // that answer.
    note(
        waitFor([&] { return s.app->lists().capabilities().contains(QStringLiteral("qwen3:4b")); }),
        "capabilities");
    pane->setDraft(QStringLiteral("Write a hello world in C++, please."));
    pane->sendDraft();
    // Two waits are needed. Right after sending, there may be no generation yet, so waiting just
    // for none to be active could succeed at once and the picture would lack the reply.
    note(waitFor([&] { return s.app->generation().generatingID().has_value(); }), "generating");
    note(waitFor([&] { return !s.app->generation().generatingID().has_value(); }),
         "reply finished");
    settle();
    // Opens the thinking part of the finished reply, so the picture shows its text and not just
    // the folded heading.
    for (auto *toggle : pane->findChildren<QToolButton *>(QStringLiteral("thinkingToggle")))
        toggle->setChecked(true);
    if (reply) {
        save(prefix, s.image());
        return;
    }
    save(prefix + "-chat-reply", s.image());
    // The question is dismissed after its picture. The chat must survive, as the pane is still
    // used for the settings sheet and the pictures after it.
    if (QMessageBox *box = view->askDelete(pane->id())) {
        save(prefix + "-chat-delete-confirmation", s.withDialog(box));
        box->reject();
    } else {
        note(false, "chat delete confirmation");
    }
    ModelSettingsView *sheet = pane->openSettings();
    note(sheet != nullptr, "settings sheet");
    if (sheet) {
        save(prefix + "-chat-settings", s.withDialog(sheet));
        sheet->close();
    }
    // The smallest window: the list folds away behind "Show chats".
    s.window->resize(s.window->minimumSize());
    save(prefix + "-chat-minimum", s.image());
    // At the smallest size this button brings the folded list back, so it is clicked after the
    // resize and the window is taken once more.
    if (auto *toggle = view->findChild<QToolButton *>(QStringLiteral("toggleChatsButton"))) {
        toggle->click();
        save(prefix + "-chat-minimum-list", s.image());
    }
    s.window->showShortcuts();
    settle();
    // The shortcuts are a window of their own and are taken alone, while the About box further
    // down is drawn over the main window.
    if (auto *keys = s.window->findChild<QWidget *>(QStringLiteral("shortcutsWindow")))
        save(prefix + "-shortcuts", keys->grab().toImage());
    else
        note(false, "shortcuts window");
    s.window->showAbout();
    settle();
    if (auto *about = s.window->findChild<QWidget *>(QStringLiteral("aboutDialog")))
        save(prefix + "-about", s.withDialog(about));
    else
        note(false, "about dialog");
}

// A picture for the attachment scenes: a sky over hills, so a thumbnail reads as a photo.
QImage landscape(int width, int height, QColor sky) {
    // A new QImage has undefined pixels, so the sky is painted over the whole area before the
    // hills. The format has no transparency, which suits the JPEG one of the pictures is saved as.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient air(0, 0, 0, height);
    air.setColorAt(0, sky.lighter(140));
    air.setColorAt(1, sky);
    p.fillRect(image.rect(), air);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3F, 0x7D, 0x4A));
    // The hills are ellipses centred below the lower edge, so that just their tops show. At
    // 3000x2000 this one is centred at y = 2200 with a vertical radius of 1000, so its top is at
    // 1200; the other one peaks at 1300.
    p.drawEllipse(QPointF(width * 0.3, height * 1.1), width * 0.6, height * 0.5);
    p.setBrush(QColor(0x2E, 0x63, 0x3A));
    p.drawEllipse(QPointF(width * 0.85, height * 1.05), width * 0.5, height * 0.4);
    p.setBrush(QColor(0xFF, 0xD2, 0x5A));
    // Both radii come from the width, which keeps the sun round in any format: 180 pixels each way
    // at a width of 3000.
    p.drawEllipse(QPointF(width * 0.75, height * 0.25), width * 0.06, width * 0.06);
    return image;
}

// A one-page PDF with a text layer.
bool writeReport(const QString &path) {
    // Declared before the painter, so the painter is destroyed first on every way out; a paint
    // device has to outlive its painter.
    QPdfWriter pdf(path);
    pdf.setTitle(QStringLiteral("Quarterly report"));
    QPainter p;
    if (!p.begin(&pdf))
        return false;
    QFont font = p.font();
    font.setPointSize(14);
    p.setFont(font);
    // Drawn as text and not as an image, so the words stay readable for a program that extracts
    // them. The rectangle spans the writer's page area in its own units, and long lines wrap
    // inside it.
    p.drawText(QRect(0, 0, pdf.width(), pdf.height()), Qt::TextWordWrap,
               QStringLiteral("Quarterly report. Visitors rose by a fifth; the new trail "
                              "opened in May and the hut was repainted."));
    // Ending the painter finishes the document, so its result is the one that tells whether the
    // report is complete.
    return p.end();
}

// A question with two photos and a PDF sent to a model that sees: the chips before Send,
// the message with its thumbnails after, and one photo in the viewer.
void renderAttachments(const QString &prefix) {
    Scene s({.tab = AppTab::chat,
             .knobs = {{"STANDIN_PRELOADED_MODELS", "gemma3:4b"},
                       {"STANDIN_VISION_MODELS", "gemma3:4b"},
                       {"STANDIN_CHAT_REPLY", "The first photo shows green hills under a clear "
                                              "sky; the second, the same hills at dusk. The "
                                              "report says visitors rose by a fifth."}}});
    note(s.startAndWait(Kind::running), "running for attachments");
    note(waitFor([&] { return !s.app->lists().installed().isEmpty(); }),
         "installed for attachments");
    s.app->openChat(QStringLiteral("gemma3:4b"));
    auto *view = s.window->findChild<ChatView *>();
    note(waitFor([&] { return view && view->pane(); }), "attachments pane");
    if (!view || !view->pane())
        return;
    ChatPane *pane = view->pane();
    note(waitFor(
             [&] { return s.app->lists().capabilities().contains(QStringLiteral("gemma3:4b")); }),
         "vision capability");
    const QString files = profileRoot + "/files";
    QDir().mkpath(files);
    const QStringList paths{files + "/hills.jpg", files + "/dusk.png", files + "/report.pdf"};
    // One wide and one tall picture, in two file formats, so that the chips and thumbnails are
    // seen with both shapes. The format is named here; the next one follows from its extension.
    note(landscape(3000, 2000, QColor(0x4A, 0x90, 0xD9)).save(paths[0], "JPEG", 85), "photo");
    note(landscape(1200, 1600, QColor(0x8E, 0x5A, 0x9B)).save(paths[1]), "second photo");
    note(writeReport(paths[2]), "report");
    pane->attachFiles(paths);
    // All three names must be there before the message is sent, or a file still being read could
    // be left out of it.
    note(waitFor([&] { return pane->attachedNames().size() == 3; }), "three chips");
    pane->setDraft(QStringLiteral("What do these show?"));
    settle();
    save(prefix + "-chips", s.image());
    pane->sendDraft();
    note(waitFor([&] { return s.app->generation().generatingID().has_value(); }),
         "attachments generating");
    note(waitFor([&] { return !s.app->generation().generatingID().has_value(); }),
         "attachments reply finished");
    // Two thumbnails are expected from three files, since the PDF is not a picture. A button may
    // exist before its picture has been read, so the icons are checked as well.
    note(waitFor([&] {
             const auto thumbs = pane->findChildren<QToolButton *>(QStringLiteral("sentImage"));
             return thumbs.size() == 2 && std::all_of(thumbs.cbegin(), thumbs.cend(),
                                                      [](auto *b) { return !b->icon().isNull(); });
         }),
         "thumbnails");
    save(prefix + "-message", s.image());
    s.window->resize(s.window->minimumSize());
    save(prefix + "-message-minimum", s.image());
    const auto thumbs = pane->findChildren<QToolButton *>(QStringLiteral("sentImage"));
    if (thumbs.isEmpty())
        return;
    thumbs.first()->click();
    QWidget *viewer = nullptr;
    // The lookup is repeated until the viewer exists and is visible. It also fills the outer
    // pointer, which the block below uses.
    note(waitFor([&] {
             viewer = s.window->findChild<QWidget *>(QStringLiteral("imageViewer"));
             return viewer && viewer->isVisible();
         }),
         "image viewer");
    if (viewer) {
        viewer->resize(900, 640);
        QTest::qWait(300); // the full picture is read on a worker thread
        settle();
        save(prefix + "-viewer", viewer->grab().toImage());
        viewer->close();
    }
}

// A colour set without naming a group applies to the active, inactive and disabled groups alike.
// The grey for disabled text therefore has to be set last; earlier, the general text colours would
// overwrite it.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x26, 0x26, 0x28), base(0x1C, 0x1C, 0x1E), text(0xEC, 0xEC, 0xEE);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x4D, 0xA3, 0xFF));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    // The text colour at about half strength (128 of 255), so hints in empty fields stand apart
    // from typed text on the dark base.
    QColor placeholder = text;
    placeholder.setAlpha(128);
    p.setColor(QPalette::PlaceholderText, placeholder);
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4A));
    p.setColor(QPalette::Midlight, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1A));
    p.setColor(QPalette::Shadow, Qt::black);
    const QColor disabled(0x7A, 0x7A, 0x7E);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// The settings window: measuring, measured and a launch-at-login error, light and dark.
void renderSettings() {
    // Kept so that the normal look can be put back at the end; the palette belongs to the whole
    // application and would carry over into later scenes.
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        // Set before the scene is built, so its window and the settings view are created in the
        // right colours from the start.
        QApplication::setPalette(dark ? darkPalette() : light);
        const QString name = dark ? QStringLiteral("settings-dark-") : QStringLiteral("settings-");
        Scene s({});
        // A large model, as a sparse file: its size counts, its bytes cost nothing.
        const QString blob = AppPaths::modelsDir() + "/blobs/sha256-0001";
        QDir().mkpath(QFileInfo(blob).path());
        QFile model(blob);
        // The file is made after the Scene, whose constructor clears the app folder. Growing an
        // empty file writes no data, yet its length of 2468000000 bytes is what a measurement by
        // file size adds up.
        note(model.open(QIODevice::WriteOnly) && model.resize(2'468'000'000), "model file");
        model.close();
        // Starts at zero, so the measurement blocks in acquire() and the window can be pictured
        // while it is still measuring. This relies on the measurement running outside the GUI
        // thread; on it, settle() would hang. One release lets one measurement through.
        QSemaphore gate;
        SettingsView::setMeasureForTesting([&gate](const QString &folder) {
            gate.acquire();
            return AppPaths::directorySize(folder);
        });
        auto view = std::make_unique<SettingsView>(*s.app, s.engine(), true);
        view->show();
        settle();
        save(name + "measuring", view->grab().toImage());
        gate.release();
        note(waitFor([&] { return view->usedBytes().has_value(); }), "settings measured");
        save(name + "measured", view->grab().toImage());
        // A plain file where the autostart folder belongs makes the switch fail.
        const QString autostart = QFileInfo(LaunchAtLogin::entryPath()).path();
        // Clears the folder if there is one and makes sure its parent exists, so that the empty
        // file can take its place. Opening that file for writing is what creates it.
        QDir(autostart).removeRecursively();
        QDir().mkpath(QFileInfo(autostart).path());
        QFile blocker(autostart);
        note(blocker.open(QIODevice::WriteOnly), "autostart blocker");
        blocker.close();
        QTest::mouseClick(view->findChild<Switch *>("launchAtLogin"), Qt::LeftButton);
        // The click has already run the switch's handler, so the error is expected at once and not
        // waited for.
        note(view->loginError().has_value(), "login error");
        save(name + "login-error", view->grab().toImage());
        // Removes the plain file again, so the path is free for the scenes that follow.
        QFile::remove(autostart);
        // The order matters: first the view goes, then the hook that holds a reference to the
        // semaphore, and the semaphore itself last, when this round ends.
        view.reset();
        SettingsView::setMeasureForTesting({});
    }
    QApplication::setPalette(light);
}

// The settings window's Engine section: a server typed, a certificate to trust, connected,
// and the window at its smallest, light and dark.
void renderSettingsEngine() {
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : light);
        const QString name =
            dark ? QStringLiteral("settings-engine-dark-") : QStringLiteral("settings-engine-");
        Scene s({});
        note(s.startAndWait(Kind::running), "engine running");
        auto view = std::make_unique<SettingsView>(*s.app, s.engine(), true);
        view->show();
        settle();
        save(name + "this-computer", view->grab().toImage());
        auto *radio = view->findChild<QRadioButton *>("engineOllama");
        // Aims at the round mark near the left edge. The default is the middle of the widget,
        // which can lie beyond the label when the button is stretched, and a radio button does not
        // react there.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
        auto *address = view->findChild<QLineEdit *>("ollamaAddress");
        address->setFocus();
        QTest::keyClicks(address, "http://gpu-box.local:11434");
        QTest::keyClicks(view->findChild<QLineEdit *>("ollamaToken"), "secret");
        // The outcome is built by hand and given straight to the view, so the picture needs
        // neither a secure server nor a certificate.
        ServerChoice::Outcome untrusted;
        untrusted.sentence = QStringLiteral("The certificate of gpu-box.local is not trusted. "
                                            "Its fingerprint is AB:CD:EF:01:23:45.");
        untrusted.untrusted = ServerChoice::Certificate{"gpu-box.local", 11434, {}, "AB:CD"};
        view->showOutcome(untrusted);
        settle();
        save(name + "untrusted", view->grab().toImage());
        // The smallest the window goes.
        view->resize(1, 1);
        settle();
        save(name + "minimum", view->grab().toImage());
        // Back to an ordinary size, so that the connected pictures are not taken in the smallest
        // window.
        view->resize(520, 520);
        // Connected to a server "elsewhere" (the stand-in): the port waits meanwhile.
        address->selectAll();
        // Typing replaces the address selected just above; without the selection it would be added
        // to the old text. The server "elsewhere" is the scene's own engine, already running on
        // this port, so no second process is needed.
        QTest::keyClicks(address, QStringLiteral("http://127.0.0.1:%1").arg(s.port));
        QTest::keyClick(address, Qt::Key_Return);
        note(waitFor([&] { return s.engine().isRemote(); }), "connected elsewhere");
        settle();
        save(name + "connected", view->grab().toImage());
        auto *scroll = view->findChild<QScrollArea *>("settingsScroll");
        // The note lies further down the page than the window may show, so it is scrolled into
        // view before the last picture.
        scroll->ensureWidgetVisible(view->findChild<QWidget *>("remoteNote"));
        settle();
        save(name + "connected-port", view->grab().toImage());
        // Goes back to the local engine while the app state and the view still exist, so the round
        // ends with the choice it began with.
        s.app->serverChoice().useThisComputer();
        view.reset();
    }
    QApplication::setPalette(light);
}

void renderDark() {
    // Stays in force when this function returns. In main just the dark Models scenes follow, so a
    // light scene added after this call would have to set its own palette.
    QApplication::setPalette(darkPalette());
    {
        Scene s({.tab = AppTab::server, .knobs = {{"STANDIN_STARTUP_LINES", "12"}}});
        note(s.startAndWait(Kind::running), "running, dark");
        save("21-dark-running-server", s.image());
    }
    {
        Scene s({.engine = false, .tab = AppTab::models});
        s.app->setBanner(QStringLiteral("I can't reach the local engine. Is the Local server "
                                        "switched on?"));
        save("22-dark-no-engine", s.image());
    }
    renderChat(QStringLiteral("24-dark"));
    renderChat(QStringLiteral("25-dark-chat-table-quote"), tableReply);
    renderLongName(QStringLiteral("26-dark-long-name-minimum"));
    renderAttachments(QStringLiteral("41-dark-attachments"));
}

// The models screen and the first-run guide, light or dark: the guide fresh, downloading
// and done; the Models tab at 8 GiB and 16 GiB with every download state, an installed and
// loaded model, other models and the delete confirmation.
namespace models_screens {

// The suffix makes this a 64-bit product. 16 * GiB is 17179869184, which does not fit into 32
// bits.
constexpr quint64 GiB = 1024ull * 1024 * 1024;

// Loads a model in the engine, as a first chat would (an empty prompt only loads it).
bool loadModel(int port, const QString &model) {
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/generate").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The body has no prompt, so nothing is generated. Thirty minutes is far longer than a scene
    // lasts, so the model is still loaded when the lists are asked.
    const QByteArray body =
        QJsonDocument(QJsonObject{{"model", model}, {"keep_alive", "30m"}}).toJson();
    QNetworkReply *reply = net.post(request, body);
    const bool done = waitFor([&] { return reply->isFinished(); });
    // A reply that has not finished may report no error yet, so a timeout has to be ruled out
    // first.
    const bool ok = done && reply->error() == QNetworkReply::NoError;
    // Deleted by hand while the network manager, a local of this function, is still alive.
    delete reply;
    return ok;
}

DownloadItem item(const QString &name, DownloadItem::Phase phase, std::optional<qint64> size) {
    DownloadItem d;
    // The id is the normalised form of the name, as renderLongName() does it too, while the name
    // to pull stays as written. Without a size, the item stands for a download of unknown length.
    d.id = ModelCatalog::normalized(name);
    d.pullName = name;
    d.knownSize = size;
    d.phase = std::move(phase);
    return d;
}

// 42 % of the download, with a speed and a remaining time.
DownloadItem running(const QString &name, qint64 total) {
    DownloadItem d = item(name, DownloadItem::Phase::running(), total);
    d.status = QStringLiteral("pulling 3f4a9c81b2d0");
    d.total = total;
    // Multiplies before dividing, as 42 / 100 would be zero in whole numbers. For a total of
    // 2500000000 this gives 1050000000 done; at 12400000 bytes a second the other 1450000000 take
    // about 117 seconds.
    d.completed = total * 42 / 100;
    d.speed = 12400000;
    return d;
}

void scrollModels(Scene &s, bool toEnd) {
    auto *scroll = s.window->findChild<QScrollArea *>("modelsScroll");
    if (!scroll)
        return;
    // The scroll range is right only after the layout has taken in the new rows, so this waits
    // before reading the maximum.
    settle();
    scroll->verticalScrollBar()->setValue(toEnd ? scroll->verticalScrollBar()->maximum() : 0);
}

void render(bool dark) {
    const QPalette before = QApplication::palette();
    if (dark)
        QApplication::setPalette(darkPalette());
    // Light pictures are numbered from 50, dark ones from 60. Number 7 with "models-16gib-others"
    // becomes 57-models-16gib-others, or 67-models-16gib-others-dark in the dark round.
    const int base = dark ? 60 : 50;
    const QString look = dark ? QStringLiteral("-dark") : QString();
    const auto name = [&](int n, const char *what) {
        return QStringLiteral("%1-%2%3").arg(base + n).arg(QLatin1String(what)).arg(look);
    };
    {
        Scene s({.engine = false, .guideDone = false});
        // A fixed amount of memory keeps the pictures the same on any machine, since the advice on
        // which models fit depends on it.
        s.app->memory().setBytes(8 * GiB);
        save(name(0, "guide-fresh"), s.image());
    }
    {
        Scene s({.guideDone = false});
        s.app->memory().setBytes(8 * GiB);
        note(s.startAndWait(Kind::running), "guide, engine running");
        s.app->queue().setItems({running(QStringLiteral("qwen3:4b"), 2500000000)});
        save(name(1, "guide-downloading"), s.image());
    }
    {
        Scene s({.guideDone = false, .knobs = {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}}});
        s.app->memory().setBytes(8 * GiB);
        note(s.startAndWait(Kind::running), "guide, model installed");
        note(waitFor([&] { return !s.app->lists().installed().isEmpty(); }),
             "guide, installed list");
        save(name(2, "guide-done"), s.image());
    }
    for (const quint64 memory : {8 * GiB, 16 * GiB}) {
        // The 8 GiB round uses numbers 3, 4 and 5, the last for the delete confirmation; the 16
        // GiB round uses 6 and 7.
        const int at = memory == 8 * GiB ? 3 : 6;
        const char *size = memory == 8 * GiB ? "8gib" : "16gib";
        Scene s({.tab = AppTab::models,
                 .knobs = {{"STANDIN_PRELOADED_MODELS", "phi3.5,qwen3:4b,my-finetune:7b"}}});
        s.app->memory().setBytes(memory);
        note(s.startAndWait(Kind::running), "models, running");
        // Loaded over HTTP, behind the app's back, so the lists have to be refreshed before the
        // app can know of it.
        note(loadModel(s.port, QStringLiteral("qwen3:4b")), "models, loaded model");
        s.app->lists().refresh();
        note(waitFor([&] { return s.app->lists().isLoaded(QStringLiteral("qwen3:4b")); }),
             "models, loaded list");
        s.app->queue().setItems(
            {running(QStringLiteral("qwen3:0.6b"), 523000000),
             [] {
                 // item() sets no progress, so this entry is completed in place: stopped at 610 of
                 // 1400 MB, about 43 percent. Together with its neighbours it puts running,
                 // cancelled, failed and queued downloads on one page.
                 DownloadItem d = item(QStringLiteral("qwen3:1.7b"),
                                       DownloadItem::Phase::cancelled(), 1400000000);
                 d.total = 1400000000;
                 d.completed = 610000000;
                 return d;
             }(),
             item(QStringLiteral("llama3.2:3b"),
                  DownloadItem::Phase::failed(QStringLiteral(
                      "The download stopped early. Press Resume to continue where it left off.")),
                  2000000000),
             item(QStringLiteral("MyOrg/Custom-Model:Q4"), DownloadItem::Phase::queued(),
                  std::nullopt)});
        scrollModels(s, false);
        // The joined name is a temporary, which lives until the end of the whole statement. Its
        // character pointer is therefore still valid inside name().
        save(name(at, (QByteArray("models-") + size).constData()), s.image());
        scrollModels(s, true);
        save(name(at + 1, (QByteArray("models-") + size + "-others").constData()), s.image());
        // The question does not depend on the memory size, so it is pictured in one of the two
        // rounds.
        if (memory == 8 * GiB) {
            auto *page = s.window->findChild<ModelsView *>();
            scrollModels(s, false);
            page->askDelete(QStringLiteral("qwen3:4b"));
            QMessageBox *box = page->deleteConfirmation();
            note(box != nullptr, "delete confirmation");
            if (box)
                save(name(at + 2, "models-delete-confirmation"), s.withDialog(box));
        }
    }
    QApplication::setPalette(before);
}

} // namespace models_screens

// The Models screen with the engine elsewhere: an Ollama server (the stand-in on a port of
// its own, a model loaded there and a download on its way) and an OpenAI-compatible server
// (a few lines of HTTP that list its models), at the default and the minimum window size.
namespace server_screens {

constexpr quint64 GiB = 1024ull * 1024 * 1024;

// The stand-in run as a server someone else runs; ends with the object.
class RemoteStandIn {
public:
    // Like ServerElsewhere, but with another models folder and its standard output left alone. It
    // copies the environment when it is built, before the scene that connects to it.
    explicit RemoteStandIn(const QString &preloaded)
        : port(freePort()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:%1").arg(port));
        env.insert(QStringLiteral("OLLAMA_MODELS"), profileRoot + QStringLiteral("/remote-models"));
        env.insert(QStringLiteral("STANDIN_PRELOADED_MODELS"), preloaded);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VANTREL_STANDIN_PATH), {QStringLiteral("serve")});
        process.waitForStarted(10000);
    }
    ~RemoteStandIn() {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
    const int port;
    QProcess process;
};

// An OpenAI-compatible server that only lists its models, at /v1/models and, in Ollama's
// shape, at /v1/api/tags; anything else is not found.
class ListServer {
public:
    // Both answers are built once from the same names, so the two lists cannot disagree. The local
    // array hides the member of the same name, hence the this-> further down.
    explicit ListServer(const QStringList &names) {
        QJsonArray data;
        QJsonArray tags;
        for (const QString &n : names) {
            data.append(QJsonObject{{"id", n}, {"object", "model"}, {"owned_by", "someone"}});
            tags.append(QJsonObject{{"name", n}, {"model", n}, {"size", 0}});
        }
        models = QJsonDocument(QJsonObject{{"object", "list"}, {"data", data}}).toJson();
        this->tags = QJsonDocument(QJsonObject{{"models", tags}}).toJson();
        // Port 0 lets the system choose, and port() reads the choice back. Unlike with freePort(),
        // the listener stays open, so the number is held for as long as the object lives.
        server.listen(QHostAddress::LocalHost, 0);
        // The server lives on the GUI thread and answers while waitFor() or settle() run the event
        // loop. Code that blocks this thread waiting for an answer would wait in vain.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal may stand for several waiting connections, so all of them are taken. Each
            // socket deletes itself once its connection is closed.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
            }
        });
    }
    int port() const { return server.serverPort(); }

private:
    void answer(QTcpSocket *socket) {
        // A request may arrive in pieces. What has come so far is kept on the socket itself, and
        // the answer waits for the blank line that ends the headers.
        QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
        socket->setProperty("seen", seen);
        if (!seen.contains("\r\n\r\n"))
            return;
        // Takes the second word of the first line: "GET /v1/models HTTP/1.1" gives "/v1/models". A
        // line without one gives an empty path, which ends in 404. The method is not looked at.
        const QByteArray path = seen.left(seen.indexOf("\r\n")).split(' ').value(1);
        QByteArray body = R"({"error":"not found"})";
        QByteArray status = "404 Not Found";
        if (path == "/v1/models" || path == "/v1/api/tags" || path == "/v1/api/version") {
            status = "200 OK";
            body = path == "/v1/models"     ? models
                   : path == "/v1/api/tags" ? tags
                                            : QByteArray(R"({"version":"1"})");
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // Closes after the waiting bytes have been sent, so the answer is not cut short. It
        // matches the Connection: close header: one request for each connection.
        socket->disconnectFromHost();
    }
    QTcpServer server;
    QByteArray models;
    QByteArray tags;
};

// For an engine elsewhere there is nothing to switch on, so this just waits, where
// Scene::startAndWait() would first start the local server.
bool untilRunning(Scene &s) {
    return waitFor([&] { return s.engine().state().kind == Kind::running; });
}

void render() {
    {
        // Declared before the scene, so it is still there while the scene's window and app state
        // are taken down.
        RemoteStandIn remote(QStringLiteral("qwen3:4b,phi3.5,my-finetune:7b"));
        Scene s({.engine = false, .tab = AppTab::models});
        s.app->memory().setBytes(8 * GiB);
        s.engine().useServer(
            EngineEndpoint::remote(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(remote.port))));
        note(untilRunning(s), "Ollama server, connected");
        // Uses the remote server's port. The scene's own port has no engine behind it here.
        note(models_screens::loadModel(remote.port, QStringLiteral("qwen3:4b")),
             "Ollama server, loaded model");
        s.app->lists().refresh();
        note(waitFor([&] { return s.app->lists().isLoaded(QStringLiteral("qwen3:4b")); }),
             "Ollama server, lists");
        DownloadItem d = models_screens::running(QStringLiteral("qwen3:0.6b"), 523000000);
        d.freeSpaceUnknown = true;
        s.app->queue().setItems({d});
        models_screens::scrollModels(s, false);
        save(QStringLiteral("80-models-ollama-server"), s.image());
        models_screens::scrollModels(s, true);
        save(QStringLiteral("81-models-ollama-server-others"), s.image());
        // The smaller window comes after the two full-size pictures, and the page goes back to the
        // top because the last one had scrolled it to the end.
        s.window->resize(s.window->minimumSize());
        models_screens::scrollModels(s, false);
        save(QStringLiteral("82-models-ollama-server-minimum"), s.image());
    }
    {
        ListServer list({QStringLiteral("meta-llama/Llama-3.1-70B-Instruct"),
                         QStringLiteral("Qwen/Qwen2.5-Coder-32B-Instruct"),
                         QStringLiteral("mistralai/Mistral-Small-24B-Instruct-2501")});
        Scene s({.engine = false, .tab = AppTab::models});
        s.app->memory().setBytes(8 * GiB);
        // The address ends in /v1, so the paths asked for begin with it; ListServer::answer()
        // knows them in that form.
        s.engine().useServer(
            EngineEndpoint::remote(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(list.port())),
                                   EngineEndpoint::Api::openAI));
        note(untilRunning(s), "OpenAI-compatible server, connected");
        s.app->lists().refresh();
        // Three is the number of names given to the ListServer above; change the two together.
        note(waitFor([&] { return s.app->lists().installed().size() == 3; }),
             "OpenAI-compatible server, list");
        save(QStringLiteral("83-models-openai-server"), s.image());
        s.window->resize(s.window->minimumSize());
        save(QStringLiteral("84-models-openai-server-minimum"), s.image());
    }
}

} // namespace server_screens

// The screens whose words are longest in other languages: the Models screen stopped and
// running, at the default and the smallest size, the guide, and the chat.
void renderLanguage() {
    {
        // These names begin with "l-" and do not clash with the other pictures. The Models scenes
        // called below keep their numbers, so a run in another language into the same folder
        // replaces those of the English run.
        Scene s({.tab = AppTab::models});
        save("l-models-stopped", s.image());
        s.window->resize(s.window->minimumSize());
        save("l-models-stopped-minimum", s.image());
    }
    {
        Scene s(
            {.tab = AppTab::models, .knobs = {{"STANDIN_PRELOADED_MODELS", "phi3.5,qwen3:4b"}}});
        note(s.startAndWait(Kind::running), "language, running");
        s.window->resize(s.window->minimumSize());
        save("l-models-running-minimum", s.image());
        s.app->setTab(AppTab::server);
        save("l-server-running-minimum", s.image());
    }
    models_screens::render(false);
    renderChat(QStringLiteral("l"));
}

} // namespace

int main(int argc, char **argv) {
    // The first object in main and so the last to go: the profile stays on disk until the
    // application object has been destroyed.
    QTemporaryDir profile(QDir::tempPath() + "/vantrel-screens-XXXXXX");
    if (!profile.isValid())
        return 1;
    // Must come before QApplication, which picks its platform from the environment and may look up
    // the user's folders.
    isolate(profile);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // One look everywhere, whatever the machine's default style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Read after QApplication was built, which has by then taken out the options meant for Qt,
    // such as -platform. The output folder is thus still the first argument.
    const QStringList args = QCoreApplication::arguments();
    outDir = QDir(args.size() > 1 ? args.at(1) : QStringLiteral("screenshots")).absolutePath();
    QDir().mkpath(outDir);
    // A system-wide engine must not change what the pictures show.
    EngineManager::setWellKnownLocationsForTesting(QStringList{});

    // VANTREL_SCREENS_LANGUAGE=de renders the screens of that language alone, with its
    // catalogues and its numbers, as the program would under LANGUAGE=de.
    if (const QString language = qEnvironmentVariable("VANTREL_SCREENS_LANGUAGE");
        !language.isEmpty()) {
        // The default locale is set along with the catalogues and before any scene, so numbers and
        // words in the widgets agree from the start.
        QLocale::setDefault(QLocale(language));
        Translations::install(QLocale(language));
        renderLanguage();
        return failures == 0 ? 0 : 1;
    }
    // Fixes the language of the words, so the pictures do not follow the language of the machine
    // they are made on.
    Translations::install(QLocale(QLocale::English));
    // A second argument "settings-engine" or "attachments" renders those scenes alone.
    if (args.size() > 2 && args.at(2) == QLatin1String("settings-engine")) {
        renderSettingsEngine();
        return failures == 0 ? 0 : 1;
    }
    if (args.size() > 2 && args.at(2) == QLatin1String("attachments")) {
        const QPalette light = QApplication::palette();
        // The same scene twice, with the palette changed between the calls, as the function itself
        // takes no notice of light or dark.
        renderAttachments(QStringLiteral("40-attachments"));
        QApplication::setPalette(darkPalette());
        renderAttachments(QStringLiteral("41-dark-attachments"));
        QApplication::setPalette(light);
        return failures == 0 ? 0 : 1;
    }
    // The light scenes come first and the dark ones last, because renderDark() leaves its palette
    // set. The functions between them that switch to dark put the earlier palette back themselves.
    renderAll();
    renderSettings();
    renderSettingsEngine();
    models_screens::render(false);
    server_screens::render();
    renderDark();
    models_screens::render(true);
    return failures == 0 ? 0 : 1;
}
