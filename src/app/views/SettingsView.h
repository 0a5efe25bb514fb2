#pragma once
// The settings window: where models are stored and how much room they take, the engine's
// port with a restart, launch at login, the tray item, and two lines about the program.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppState;
class EngineManager;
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

    // Tests replace the measurement (it runs on a worker thread); empty restores the real one.
    static void setMeasureForTesting(std::function<qint64(const QString &)> measure);

signals:
    // A measurement finished and usedBytes() holds its result.
    void measured();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> measure();
    void showUsed();
    void refreshServer();
    void commitPort();
    void setPortError(const std::optional<QString> &text);
    void launchClicked(bool on);
    void setLoginError(std::optional<QString> text);

    AppState &app_;
    EngineManager &engine_;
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
