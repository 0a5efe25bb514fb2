#pragma once
// One model's download state: waiting, running with its progress, paused or failed, with
// the buttons that take it off the list, pause, resume or remove it. Every part is made once and
// shown or hidden; progress lines are drawn at most about twenty times a second.
#include "library/DownloadQueue.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class BusyIndicator;
class QBoxLayout;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

class DownloadProgressView : public QWidget {
    Q_OBJECT
public:
    // `align` places the texts and buttons: trailing in a model row, leading in the guide.
    DownloadProgressView(DownloadQueue &queue, Qt::Alignment align, QWidget *parent = nullptr);

    // A new phase is drawn at once; progress within the same phase at the next redraw tick.
    void setItem(const DownloadItem &item);
    // The item as drawn now.
    std::optional<DownloadItem> shownItem() const { return shown_; }
    // The question Cancel asks about a running download, while it is open.
    QMessageBox *discardConfirmation() const;

    static constexpr int progressSteps = 1000;
    static constexpr int redrawMs = 50;

private:
    void draw();
    QLabel *text(const QFont &font, const char *name);
    void askDiscard(const QString &name);

    DownloadQueue &queue_;
    Qt::Alignment align_;
    std::optional<DownloadItem> shown_;
    DownloadItem pending_;
    QTimer redraw_;

    QLabel *waiting_;
    QProgressBar *bar_;
    QLabel *detail_;
    BusyIndicator *spinner_;
    QLabel *status_;
    QLabel *paused_;
    QLabel *failed_;
    QLabel *note_;        // a server elsewhere: its free space was not checked
    QPushButton *pause_;  // running: paused, keeping what has arrived
    QPushButton *cancel_; // waiting: off the list; running: removed after asking
    QWidget *again_;      // Resume and the removing button
    QPushButton *resume_;
    QPushButton *dismiss_;
    QPointer<QMessageBox> confirm_;
};
