#pragma once
// Installs the latest Ollama release into the engine folder: release lookup, disk check,
// download, size and checksum checks, unpacking, moving into place and verification. One
// run at a time; owned by EngineManager, which shows its outcome.
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Progress of a running installation: the line under the bar and the share done (absent:
// no measurable progress, an indeterminate bar).
struct InstallStatus {
    QString text;
    std::optional<double> fraction;
    bool operator==(const InstallStatus &) const = default;
};

class EngineInstaller : public QObject {
    Q_OBJECT
public:
    explicit EngineInstaller(QObject *parent = nullptr);

    std::optional<InstallStatus> status() const { return status_; }
    bool isInstalling() const { return status_.has_value(); }

    // Starts a run unless one is going.
    void installLatest();
    // Ends the running installation, which finishes through `failed`: the status says
    // "Cancelling…" at once and a running tar ends. Once the new engine is being put into
    // place it does nothing.
    void cancel();

    // `sentence` (ending in a full stop) with the system's reason for `code` (an errno),
    // worded as the other file failures are.
    static QString withReason(const QString &sentence, int code);

signals:
    void statusChanged();
    // A run began: an earlier failure no longer stands. Comes before its first status.
    void began();
    // The run's outcome, before its status clears. On success the program is already the
    // stored own engine and any manual choice is forgotten.
    void installed(const QString &program, const QString &version);
    void failed(const QString &sentence);

private:
    QCoro::Task<> run(quint64 serial);
    void setStatus(std::optional<InstallStatus> s);

    std::optional<InstallStatus> status_;
    quint64 serial_ = 0;          // bumped by every run
    bool cancellable_ = false;    // a cancel still leaves everything as it was
    std::function<void()> abort_; // cancels the running installation
};
