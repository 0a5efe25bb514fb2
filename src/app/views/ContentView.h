#pragma once
// The main window's content: the banner row, then the first-run guide or the working
// layout (sidebar, divider, the selected tab's screen).
#include <QWidget>

#include <array>
#include <functional>

class AppState;
class BannerRow;
class EngineManager;
class GuideView;
class QStackedWidget;
class SidebarView;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(AppState &app, EngineManager &engine, QWidget *parent = nullptr);

    // The live preference "guideDone": while false the guide replaces the working layout.
    bool guideDone() const { return done_; }
    void setGuideDone(bool value);

signals:
    void guideDoneChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showTab();
    void showGuideOrWork();

    AppState &app_;
    bool done_ = false;
    bool shownOnce_ = false;
    QStackedWidget *body_;
    GuideView *guide_ = nullptr;
    QWidget *work_;
    QStackedWidget *screens_;
    // Until made: the guide, and each tab's screen (indexed by AppTab).
    std::function<GuideView *()> makeGuide_;
    std::array<std::function<QWidget *()>, 3> makeScreen_;
};
