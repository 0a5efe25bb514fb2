#pragma once
// The first-run guide, shown instead of the working layout until "guideDone": get the
// engine, get the best model for this computer, open a chat. Each step shows its "done"
// look the moment the shared state says so; the guide keeps no state of its own.
#include <QWidget>

class AppState;
class DownloadProgressView;
class EngineInstallView;
class EngineManager;
class QLabel;
class QPushButton;

class GuideView : public QWidget {
    Q_OBJECT
public:
    GuideView(AppState &app, EngineManager &engine, QWidget *parent = nullptr);

    // As drawn now: steps 1 and 2 can be done; step 3 never is.
    bool stepDone(int step) const;

    // "Open a chat": the guide is marked done first, then the chat opens.
    void openChat();
    // "Skip the guide" ("Done" once steps 1 and 2 are): marks it done and nothing else.
    void skip();

    // Gives the focus to the guide's first control that takes it.
    void focusFirstControl();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void drawSymbols();

    AppState &app_;
    EngineManager &engine_;
    bool engineDone_ = false;
    bool modelDone_ = false;

    QLabel *symbols_[3];
    QLabel *engineReady_;
    QLabel *intro_;
    QWidget *engineOffer_;
    QLabel *pickName_;
    QLabel *pickLine_;
    QLabel *modelInstalled_;
    DownloadProgressView *progress_;
    QPushButton *download_;
    QPushButton *open_;
    QPushButton *skip_;
};
