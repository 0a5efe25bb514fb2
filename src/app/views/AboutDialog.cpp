/*
 * Builds the About dialog as one centred column of labels above a Close button. Apart from the
 * description everything is set once in the constructor; syncWhat() rewrites the description
 * whenever the engine's endpoint changes, so an open dialog stays correct. The dialog keeps a
 * reference to the EngineManager, which must therefore outlive it.
 */
#include "app/views/AboutDialog.h"

#include "core/views/Icons.h"
#include "core/views/Style.h"
#include "engine/EngineManager.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(const EngineManager &engine, QWidget *parent)
    : QDialog(parent)
    , engine_(engine) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Vantrel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(Icons::appIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);

    // The name is the program's, never translated.
    auto *name = Style::label(QStringLiteral("Vantrel"), Style::title2(), this);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    auto *version =
        Style::label(tr("Version %1").arg(QStringLiteral(VANTREL_VERSION)), QFont(), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignHCenter);
    Style::selectable(version);
    column->addWidget(version);
    // Starts empty and is kept as a member because syncWhat() fills it. It has to exist before the
    // first syncWhat() call below.
    what_ = Style::label({}, Style::callout(), this);
    what_->setObjectName(QStringLiteral("aboutText"));
    what_->setAlignment(Qt::AlignHCenter);
    Style::secondary(what_);
    column->addWidget(what_);
    // The signal reports later changes, so the first text has to be set by hand.
    syncWhat();
    connect(&engine, &EngineManager::endpointChanged, this, &AboutDialog::syncWhat);
    auto *license = Style::label(tr("Licence: %1").arg(QStringLiteral(VANTREL_LICENSE)),
                                 Style::caption(), this);
    license->setObjectName(QStringLiteral("aboutLicense"));
    license->setAlignment(Qt::AlignHCenter);
    column->addWidget(license);

    const QString page = QStringLiteral(VANTREL_HOMEPAGE);
    // The address is escaped because it sits inside a quoted HTML attribute, where a quote or an
    // ampersand would break the link. Both values go into one arg() call, which replaces them in a
    // single pass; with chained calls a "%20" in the address would be taken for the place marker
    // %2.
    auto *link = new QLabel(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(page.toHtmlEscaped(), tr("Project page")),
        this);
    link->setObjectName(QStringLiteral("aboutLink"));
    link->setAccessibleName(tr("Project page"));
    // The visible text hides the address, so it is offered to screen readers here and to the mouse
    // as a tooltip.
    link->setAccessibleDescription(page);
    link->setToolTip(page);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    // Makes the link reachable by keyboard as well as by mouse.
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setAlignment(Qt::AlignHCenter);
    column->addWidget(link);

    column->addSpacing(8);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("aboutButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeAbout"));
    close->setAccessibleName(close->text());
    // Close has the reject role in a QDialogButtonBox, so its click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setMinimumWidth(320);
}

// Runs once from the constructor and again at each endpointChanged; a remote engine adds the host
// that receives the messages.
void AboutDialog::syncWhat() {
    // Only our own engine keeps everything on this computer.
    what_->setText(engine_.isRemote() ? tr("Run language models with Ollama. Messages go to %1.")
                                            .arg(engine_.endpoint().displayHost())
                                      : tr("Run language models on this computer with Ollama."));
}
