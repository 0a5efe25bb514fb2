#pragma once
// The Server tab: status with start and stop, where the engine program is, sharing on the
// network with a confirmation, the address for other tools, and the engine's recent output.
// For a server someone else runs: its status, address, version and last answer, and none of
// the controls that belong to our own engine.
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

class Card;
class EngineInstallView;
class EngineManager;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ServerSwitch;
class StatusDot;
class Switch;

class ServerView : public QScrollArea {
    Q_OBJECT
public:
    ServerView(ServerSwitch &server, EngineManager &engine, QWidget *parent = nullptr);

    // True while the sharing confirmation is shown.
    bool confirmingShare() const { return confirmShare_; }
    QMessageBox *shareConfirmation() const { return confirmation_; }

    // The models the engine has in memory, as the model lists say (shown for a server
    // elsewhere, whose own screen is not here to look at).
    void setLoadedModels(const QStringList &names);

    // How many of the newest log lines the Details area shows.
    static constexpr int shownLogLines = 40;

private:
    Card *section(const QString &title, const QString &name, QVBoxLayout *&content);
    void refresh();
    void refreshLog();
    void shareClicked(bool on);
    void askToShare();

    ServerSwitch &server_;
    EngineManager &engine_;
    bool confirmShare_ = false;
    QPointer<QMessageBox> confirmation_;

    StatusDot *dot_;
    QLabel *stateLabel_;
    QPushButton *startButton_;
    QPushButton *stopButton_;
    QLabel *failure_;
    QPushButton *anotherPort_;
    QWidget *addressRow_;
    QLabel *addressText_;
    QLabel *addressNote_;
    QLabel *remoteNote_;
    QLabel *remoteVersion_;
    QLabel *lastAnswer_;
    QLabel *loaded_;
    QStringList loadedNames_;
    Card *engineSection_;
    Card *networkSection_;

    QLabel *foundAt_;
    QLabel *version_;
    QLabel *notFound_;
    EngineInstallView *installPanel_;
    QWidget *engineButtons_;
    QLabel *engineError_;

    Switch *shareSwitch_;
    QLabel *shareNote_;

    QLabel *noOutput_;
    QPlainTextEdit *log_;
    QPushButton *copyLog_;
};
