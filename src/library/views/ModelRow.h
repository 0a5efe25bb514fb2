#pragma once
// One model on the models screen: its name, star and fit badge, what it is for and its
// size, and on the right its download state, or Chat, Details and Delete (and Unload while
// loaded) when installed, or Download. An accessible group named after the model.
#include "library/ModelRows.h"

#include <QWidget>

class AppState;
class DownloadProgressView;
class FitBadge;
class QLabel;
class QPushButton;
class QToolButton;

class ModelRow : public QWidget {
    Q_OBJECT
public:
    ModelRow(AppState &app, DownloadQueue &queue, QWidget *parent = nullptr);

    QString name() const { return state_.name; }
    const ModelRowState &state() const { return state_; }
    // Changes only the parts whose values changed.
    void setState(const ModelRowState &state);
    DownloadProgressView *progress() const { return progress_; }
    // The row's fill: yellow at 10% for the best pick, else the secondary colour at 8%.
    QColor fillColor() const;

    static constexpr int actionsWidth = 270;

signals:
    void deleteRequested(const QString &name);
    void detailsRequested(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void drawIcons();

    AppState &app_;
    DownloadQueue &queue_;
    std::optional<ModelRowState> shown_;
    ModelRowState state_;

    QLabel *name_;
    QLabel *star_;
    FitBadge *badge_;
    QLabel *bestFor_;
    QLabel *sizeLine_;
    DownloadProgressView *progress_;
    QWidget *installed_;
    QToolButton *trash_;
    QWidget *loaded_;
    QPushButton *download_;
};
