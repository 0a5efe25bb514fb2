#pragma once
// One model on the models screen: its name, star and fit badge, what it is for and its
// size, and on the right its download state, or Chat, Details and Delete (and Unload while
// loaded) when installed, or Download; for a server that manages its own models only Chat. An
// accessible group named after the model. A long name is cut in the middle; in a narrow window the
// actions wrap below the texts.
#include "library/ModelRows.h"

#include <QWidget>

class DownloadProgressView;
class ElidedLabel;
class FitBadge;
class ModelLists;
class Navigation;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class ModelRow : public QWidget {
    Q_OBJECT
public:
    ModelRow(Navigation &navigation, ModelLists &lists, DownloadQueue &queue,
             QWidget *parent = nullptr);

    QString name() const { return state_.name; }
    const ModelRowState &state() const { return state_; }
    // Takes the row's new state and redraws only the parts of the fields in `changes`, as
    // ModelRows reports them; a new row passes ModelRowState::all().
    void apply(const ModelRowState &state, ModelRowState::Changes changes);
    // Makes the download view and the installed model's buttons now, hidden until needed, so
    // that a download or an install later makes no widget.
    void prepareActions();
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
    // Made on first use.
    DownloadProgressView *progressView();
    QWidget *installedView();
    void showActions();

    Navigation &navigation_;
    ModelLists &lists_;
    DownloadQueue &queue_;
    ModelRowState state_;

    ElidedLabel *name_;
    QLabel *star_;
    FitBadge *badge_;
    QLabel *bestFor_;
    QLabel *sizeLine_;
    QWidget *actions_;
    QVBoxLayout *actionColumn_;
    DownloadProgressView *progress_ = nullptr;
    QWidget *installed_ = nullptr;
    QPushButton *details_ = nullptr;
    QToolButton *trash_ = nullptr;
    QWidget *loaded_ = nullptr;
    QPushButton *unload_ = nullptr;
    QPushButton *download_;
};
