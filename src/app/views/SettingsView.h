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
    void launchClicked(bool on);
    void setLoginError(std::optional<QString> text);

    AppState &app_;
    EngineManager &engine_;
    std::optional<qint64> usedBytes_;
    std::optional<QString> loginError_;
    quint64 measureSerial_ = 0;

    QLabel *usedText_ = nullptr;
    QLineEdit *portField_ = nullptr;
    QPushButton *restart_ = nullptr;
    Switch *launchSwitch_ = nullptr;
    QLabel *loginErrorText_ = nullptr;
    Switch *traySwitch_ = nullptr;
};
