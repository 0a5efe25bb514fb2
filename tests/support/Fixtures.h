#pragma once
// Set-up shared by the suites that run the engine stand-in (its environment knobs, the
// preferences that point the app at it, a fresh profile per test function) and small
// helpers for the window suites.
#include <QByteArray>
#include <QFileDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class AppState;
class MainWindow;
class FakeHttpServer;

// Stand-in knobs live in our own environment because the engine child inherits it.
// Every knob set here is removed again by clear() or when the object goes away.
class StandInKnobs {
public:
    StandInKnobs() = default;
    StandInKnobs(const StandInKnobs &) = delete;
    StandInKnobs &operator=(const StandInKnobs &) = delete;
    ~StandInKnobs() { clear(); }

    void set(const char *name, const QByteArray &value);
    void clear();

private:
    QStringList names_;
};

namespace Fixtures {

// True when something accepts a TCP connection on 127.0.0.1:`port` within `ms`.
bool answers(int port, int ms = 500);

// A first-launch profile with no engine in the well-known places; returns a free port.
int freshProfile();

// Stores `port` as the engine port and, unless it is empty, `program` as the chosen engine.
void pointPrefsAt(int port, const QString &program);
// The same with the built stand-in as the chosen engine (or none without `withProgram`).
void pointPrefsAtStandIn(int port, bool withProgram = true);

// The central state the window suites use: the server is not started by the launch task,
// and the engine polls fast so state changes show up quickly.
std::unique_ptr<AppState> viewState(int port, bool withProgram);

// Turns the server on as the user would and waits until the engine runs (15 s at most);
// false, with the engine's state in a warning, when it does not.
bool startServer(AppState &app);

// A fresh central state (see viewState) and its main window, shown and exposed; the guide
// counts as done with `guideDone`.
void openMainWindow(std::unique_ptr<AppState> &app, std::unique_ptr<MainWindow> &window, int port,
                    bool withProgram, bool guideDone);

// The engine talks to a server elsewhere, played by whatever listens on 127.0.0.1:`port`
// (the stand-in, or nothing for one that cannot be reached).
void useServerAt(AppState &app, int port);

// Sends one chat to the engine on `port` and waits for its answer, which loads `model` in
// the stand-in; true when an answer came.
bool chatOnce(int port, const QString &model);

// Points the engine release look-up at `github`, which never answers it, so an install
// stays in its first step until cancelled.
void silentReleases(FakeHttpServer &github);

// Answers the next modal file dialog from inside its own event loop; `seen`, `title` and
// `mode` tell what was shown.
class FileDialogAnswer : public QObject {
public:
    explicit FileDialogAnswer(std::function<void(QFileDialog *)> answer);
    bool seen = false;
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;

private:
    std::function<void(QFileDialog *)> answer_;
    QTimer poll_;
};

// Types the path as a person would: the dialog ignores selectFile() while its name field
// has the focus.
void pick(QFileDialog *dialog, const QString &path);

// The named child of `root`, with a warning when there is none.
template<typename T> T *findNamed(const QObject *root, const char *name) {
    auto *w = root->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no widget named %s", name);
    return w;
}

// Whether the named child widget of `root` is visible on screen (with a warning when there
// is none).
inline bool isShown(const QObject *root, const char *name) {
    auto *w = findNamed<QWidget>(root, name);
    return w && w->isVisible();
}

} // namespace Fixtures
