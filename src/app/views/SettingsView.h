#pragma once
// The settings window: which engine the app uses (this computer's or a server elsewhere,
// checked by Connect), where models are stored and how much room they take, this computer's
// engine port with a restart, launch at login, the tray item, and two lines about the program.
#include "engine/ServerChoice.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppState;
class EngineManager;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class Switch;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    // `trayAvailable`: whether the desktop has a system tray for the tray item.
    SettingsView(AppState &app, EngineManager &engine, bool trayAvailable,
                 QWidget *parent = nullptr);
    ~SettingsView() override;

    // The one settings window: built when none is open (it goes when closed), else the open
    // one; shown and raised either way.
    static SettingsView *showWindow(AppState &app, EngineManager &engine, bool trayAvailable);
    // The open settings window, or null.
    static SettingsView *openWindow();

    // Total size of the models folder; absent until a measurement has finished.
    std::optional<qint64> usedBytes() const { return usedBytes_; }
    std::optional<QString> loginError() const { return loginError_; }

    // The port as the field shows it: the user's locale, no digit grouping.
    static QString portText(int port);
    // The field's text read back; absent when it is not a whole number in 0 to 65535.
    static std::optional<int> parsePort(const QString &text);
    // The ports the field takes (below 1024 a user's program may not listen); 0 means the
    // default. The sentence shown under the field for any other text, else nothing.
    static constexpr int lowestPort = 1024;
    static constexpr int highestPort = 65535;
    static std::optional<QString> portProblem(const QString &text);

    // The kind the radio buttons show (the kind in use until the user picks another).
    ServerChoice::Kind chosenKind() const;
    // Shows how a Connect ended: the line under the fields and, for a certificate that is not
    // trusted, the button that trusts it. Connect's finished handler uses it; so do tests.
    void showOutcome(const ServerChoice::Outcome &outcome);

    // Tests replace the measurement (it runs on a worker thread); empty restores the real one.
    static void setMeasureForTesting(std::function<qint64(const QString &)> measure);

signals:
    // A measurement finished and usedBytes() holds its result.
    void measured();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // One server kind's fields.
    struct ServerFields {
        QWidget *panel = nullptr;
        QLineEdit *address = nullptr;
        QWidget *warningRow = nullptr;
        QLabel *warning = nullptr;
        QLineEdit *secret = nullptr;
        QLabel *noKeyring = nullptr;
    };

    QWidget *makeEngineSection();
    ServerFields makeServerFields(ServerChoice::Kind kind, QWidget *parent);
    ServerFields *fieldsOf(ServerChoice::Kind kind);
    void kindClicked(ServerChoice::Kind kind);
    void showChosenKind();
    void showWarning(ServerFields &fields, ServerChoice::Kind kind);
    void fillSecrets();
    void showKeyringNotes();
    void connectClicked();
    QCoro::Task<> connectChosen();
    void stopConnecting();
    void setBusy(bool busy);
    void clearOutcome();
    void trustClicked();
    QCoro::Task<> measure();
    void showUsed();
    void refreshServer();
    void commitPort();
    void setPortError(const std::optional<QString> &text);
    void launchClicked(bool on);
    void setLoginError(std::optional<QString> text);

    AppState &app_;
    EngineManager &engine_;
    ServerChoice &choice_;
    quint64 connectSerial_ = 0;
    bool connecting_ = false;
    std::optional<ServerChoice::Certificate> untrusted_;

    QButtonGroup *kinds_ = nullptr;
    ServerFields ollamaFields_;
    ServerFields openAIFields_;
    QWidget *connectArea_ = nullptr;
    QPushButton *connect_ = nullptr;
    QLabel *outcomeIcon_ = nullptr;
    QLabel *outcomeText_ = nullptr;
    QPushButton *trust_ = nullptr;
    QLabel *remoteNote_ = nullptr;

    std::optional<qint64> usedBytes_;
    std::optional<QString> loginError_;
    quint64 measureSerial_ = 0;

    QLabel *usedText_ = nullptr;
    QLineEdit *portField_ = nullptr;
    QLabel *portError_ = nullptr;
    QPushButton *restart_ = nullptr;
    QLabel *aboutText_ = nullptr;
    Switch *launchSwitch_ = nullptr;
    QLabel *loginErrorText_ = nullptr;
    Switch *traySwitch_ = nullptr;
};
