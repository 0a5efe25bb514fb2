#pragma once
// The Server tab: status with start and stop, where the engine program is, sharing on the
// network with a confirmation, the address for other tools, and the engine's recent output.
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>

class AppState;
class Card;
class EngineInstallView;
class EngineManager;
class QLabel;

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class StatusDot;
class Switch;

class ServerView : public QScrollArea {
    Q_OBJECT
public:
    ServerView(AppState &app, EngineManager &engine, QWidget *parent = nullptr);

    // True while the sharing confirmation is shown.
    bool confirmingShare() const { return confirmShare; }
    QMessageBox *shareConfirmation() const { return confirmation; }

    // How many of the newest log lines the Details area shows.
    static constexpr int shownLogLines = 40;

private:
    Card *section(const QString &title, const QString &name, QVBoxLayout *&content);
    void refresh();
    void refreshLog();
    void shareClicked(bool on);
    void askToShare();

    AppState &app;
    EngineManager &engine;
    bool confirmShare = false;
    QPointer<QMessageBox> confirmation;

    StatusDot *dot;
    QLabel *stateLabel;
    QPushButton *startButton;
    QPushButton *stopButton;
    QLabel *failure;
    QPushButton *anotherPort;
    QWidget *addressRow;
    QLabel *addressText;
    QLabel *addressNote;

    QLabel *foundAt;
    QLabel *version;
    QLabel *notFound;
    EngineInstallView *installPanel;
    QWidget *engineButtons;
    QLabel *engineError;

    Switch *shareSwitch;
    QLabel *shareNote;

    QLabel *noOutput;
    QPlainTextEdit *log;
};
