/*
 * Offers the ways to get the engine, or shows the progress of an installation under way, with an
 * error line beneath either. The buttons only pass requests to the engine. Its two signals both
 * lead to follow(), which reads the current status and error together and hands them to
 * showStatus(). That method draws from its arguments alone and keeps no history, so a missed or
 * repeated signal does no lasting harm.
 */
#include "library/views/EngineInstallView.h"

#include "core/views/ProminentButton.h"
#include "core/views/Style.h"
#include "engine/views/EngineChoice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

EngineInstallView::EngineInstallView(EngineManager &engine, QWidget *parent)
    : QWidget(parent)
    , engine(engine) {
    setObjectName(QStringLiteral("engineInstallView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    offers = new QWidget(this);
    offers->setObjectName(QStringLiteral("installOffers"));
    auto *row = new QHBoxLayout(offers);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *install = new ProminentButton(QStringLiteral("Install Ollama (about 1.5 GB)"), offers);
    install->setObjectName(QStringLiteral("installButton"));
    row->addWidget(install);
    auto *choose = new QPushButton(QStringLiteral("Choose Ollama manually…"), offers);
    choose->setObjectName(QStringLiteral("chooseManually"));
    choose->setAccessibleName(choose->text());
    row->addWidget(choose);
    row->addStretch(1);
    column->addWidget(offers);
    connect(install, &QPushButton::clicked, this, [this] { this->engine.installLatest(); });
    // window() is evaluated at the click, not here, because the view may be placed inside another
    // window after it is built.
    connect(choose, &QPushButton::clicked, this,
            [this] { EngineChoice::chooseManually(window(), this->engine); });

    progressBox = new QWidget(this);
    progressBox->setObjectName(QStringLiteral("installRunning"));
    auto *running = new QVBoxLayout(progressBox);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(6);
    progress = new QProgressBar(progressBox);
    progress->setObjectName(QStringLiteral("installProgress"));
    progress->setAccessibleName(QStringLiteral("Installation progress"));
    progress->setTextVisible(false);
    progress->setMaximumHeight(8);
    running->addWidget(progress);
    auto *textRow = new QHBoxLayout;
    textRow->setSpacing(8);
    progressText = Style::label({}, Style::caption(), progressBox);
    progressText->setObjectName(QStringLiteral("installText"));
    Style::secondary(progressText);
    textRow->addWidget(progressText, 1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), progressBox);
    cancel->setObjectName(QStringLiteral("cancelInstall"));
    cancel->setAccessibleName(cancel->text());
    // Top alignment keeps Cancel level with the first line, however tall the text beside it grows.
    textRow->addWidget(cancel, 0, Qt::AlignTop);
    running->addLayout(textRow);
    column->addWidget(progressBox);
    connect(cancel, &QPushButton::clicked, this, [this] { this->engine.cancelInstall(); });

    error = Style::label({}, Style::caption(), this);
    error->setObjectName(QStringLiteral("installError"));
    Style::tint(error, Style::red());
    Style::selectable(error);
    column->addWidget(error);

    connect(&engine, &EngineManager::installChanged, this, &EngineInstallView::follow);
    connect(&engine, &EngineManager::installErrorChanged, this, &EngineInstallView::follow);
    // An installation may already be running, or have failed, before this view exists; no signal
    // would announce that, so the first look is drawn by hand.
    follow();
}

void EngineInstallView::follow() {
    showStatus(engine.install(), engine.installError());
}

// Offers and progress exclude each other, while the error is independent of both. After a failure
// with no installation left, the offers return with the error below them, ready for another try.
void EngineInstallView::showStatus(const std::optional<InstallStatus> &install,
                                   const std::optional<QString> &errorText) {
    Style::setShown(offers, !install);
    Style::setShown(progressBox, install.has_value());
    if (install) {
        if (install->fraction) {
            // The range is set again every time, since the branch below may have left it at 0 to
            // 0, and it must be in place before the value.
            progress->setRange(0, progressSteps);
            const double f = std::clamp(*install->fraction, 0.0, 1.0);
            // Clamping matters because QProgressBar ignores a value outside its range: 1.2 becomes
            // 1.0 and fills the bar. Rounding avoids losing a step to floating point, as 0.29 *
            // 100 comes out just under 29.
            progress->setValue(int(std::lround(f * progressSteps)));
        } else {
            progress->setRange(0, 0); // indeterminate
        }
        progressText->setText(install->text);
    }
    error->setText(errorText.value_or(QString()));
    // Without an error the label is emptied and hidden, so an old message does not linger.
    Style::setShown(error, errorText.has_value());
}
