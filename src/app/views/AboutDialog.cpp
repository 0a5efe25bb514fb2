#include "app/views/AboutDialog.h"

#include "core/views/Icons.h"
#include "core/views/Style.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent) {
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
    auto *what = Style::label(tr("Run language models on this computer with Ollama."),
                              Style::callout(), this);
    what->setObjectName(QStringLiteral("aboutText"));
    what->setAlignment(Qt::AlignHCenter);
    Style::secondary(what);
    column->addWidget(what);
    auto *license = Style::label(tr("Licence: %1").arg(QStringLiteral(VANTREL_LICENSE)),
                                 Style::caption(), this);
    license->setObjectName(QStringLiteral("aboutLicense"));
    license->setAlignment(Qt::AlignHCenter);
    column->addWidget(license);

    const QString page = QStringLiteral(VANTREL_HOMEPAGE);
    auto *link = new QLabel(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(page.toHtmlEscaped(), tr("Project page")),
        this);
    link->setObjectName(QStringLiteral("aboutLink"));
    link->setAccessibleName(tr("Project page"));
    link->setAccessibleDescription(page);
    link->setToolTip(page);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setAlignment(Qt::AlignHCenter);
    column->addWidget(link);

    column->addSpacing(8);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("aboutButtons"));
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeAbout"));
    close->setAccessibleName(close->text());
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setMinimumWidth(320);
}
