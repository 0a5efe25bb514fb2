/*
 * Offers installing or picking the engine program, and swaps those offers for a progress bar while
 * an installation runs. The buttons call the engine manager or open the file dialog and do not
 * touch the display. Changes come back through two engine signals to `follow`, which passes the
 * current values to `showStatus`, the one place that decides what is visible.
 */
#include "engine/views/EngineInstallView.h"

#include "core/views/ProminentButton.h"
#include "core/views/Style.h"
#include "core/views/WrapLayout.h"
#include "engine/views/EngineChoice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Builds both faces of the panel, offers and progress, in one column. They stay alive throughout
// and `showStatus` switches between them, so no connection has to be renewed.
EngineInstallView::EngineInstallView(EngineManager &engine, QWidget *parent)
    : QWidget(parent)
    , engine_(engine) {
    setObjectName(QStringLiteral("engineInstallView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    offers_ = new QWidget(this);
    offers_->setObjectName(QStringLiteral("installOffers"));
    // The two offers side by side, or one below the other in a narrow window.
    auto *row = new WrapLayout(offers_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *install = new ProminentButton(tr("Install Ollama (about 1.5 GB)"), offers_);
    install->setObjectName(QStringLiteral("installButton"));
    row->addWidget(install);
    auto *choose = new QPushButton(tr("Choose Ollama manually…"), offers_);
    choose->setObjectName(QStringLiteral("chooseManually"));
    choose->setAccessibleName(choose->text());
    row->addWidget(choose);
    column->addWidget(offers_);
    connect(install, &QPushButton::clicked, this, [this] { this->engine_.installLatest(); });
    // window() is asked at the time of the click, since the panel may have been placed in its
    // window after construction.
    connect(choose, &QPushButton::clicked, this,
            [this] { EngineChoice::chooseManually(window(), this->engine_); });

    progressBox_ = new QWidget(this);
    progressBox_->setObjectName(QStringLiteral("installRunning"));
    auto *running = new QVBoxLayout(progressBox_);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(6);
    progress_ = new QProgressBar(progressBox_);
    progress_->setObjectName(QStringLiteral("installProgress"));
    progress_->setAccessibleName(tr("Installation progress"));
    // The bar carries no percentage; the label beneath it gives the wording.
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(8);
    running->addWidget(progress_);
    auto *textRow = new QHBoxLayout;
    textRow->setSpacing(8);
    progressText_ = Style::label({}, Style::caption(), progressBox_);
    progressText_->setObjectName(QStringLiteral("installText"));
    Style::secondary(progressText_);
    textRow->addWidget(progressText_, 1);
    auto *cancel = new QPushButton(tr("Cancel"), progressBox_);
    cancel->setObjectName(QStringLiteral("cancelInstall"));
    cancel->setAccessibleName(cancel->text());
    textRow->addWidget(cancel, 0, Qt::AlignTop);
    running->addLayout(textRow);
    column->addWidget(progressBox_);
    connect(cancel, &QPushButton::clicked, this, [this] { this->engine_.cancelInstall(); });

    error_ = Style::label({}, Style::caption(), this);
    error_->setObjectName(QStringLiteral("installError"));
    Style::tint(error_, Style::red());
    Style::selectable(error_);
    error_->setFocusPolicy(Qt::NoFocus); // until it has a text to select
    column->addWidget(error_);

    // Both signals lead to the same slot, which reads the installation and the error together, so
    // the two parts are drawn from the same moment.
    connect(&engine, &EngineManager::installChanged, this, &EngineInstallView::follow);
    connect(&engine, &EngineManager::installErrorChanged, this, &EngineInstallView::follow);
    // Draws the present values, since an installation may already be running when the panel is
    // created.
    follow();
}

void EngineInstallView::follow() {
    showStatus(engine_.install(), engine_.installError());
}

// Works from its arguments alone, without asking the engine. An empty `install` means nothing is
// running: the offers return and the progress box disappears. The error is independent of this and
// can stand below either face.
void EngineInstallView::showStatus(const std::optional<InstallStatus> &install,
                                   const std::optional<QString> &errorText) {
    Style::setShown(offers_, !install);
    Style::setShown(progressBox_, install.has_value());
    if (install) {
        if (install->fraction) {
            // The range has to be restored here because a status without a fraction leaves it at 0
            // to 0.
            progress_->setRange(0, progressSteps);
            // Clamped to the range of the bar, then rounded: with 1000 steps, 0.3456 gives 346,
            // and 1.2 is treated as 1.0 and gives 1000.
            const double f = std::clamp(*install->fraction, 0.0, 1.0);
            progress_->setValue(int(std::lround(f * progressSteps)));
        } else {
            progress_->setRange(0, 0); // indeterminate
        }
        progressText_->setText(install->text);
    }
    error_->setText(errorText.value_or(QString()));
    // Without text the label would be an empty stop for the Tab key.
    error_->setFocusPolicy(error_->text().isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    Style::setShown(error_, errorText.has_value());
}
