/*
 * Builds a centred welcome page with one button, whose click is passed on as finished(); nothing
 * here writes the preference.
 */
#include "app/views/GuidePlaceholder.h"

#include "core/views/Style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

GuidePlaceholder::GuidePlaceholder(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("guide"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(1);
    auto *heading = Style::label(QStringLiteral("Welcome to Vantrel"), Style::title(), this);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *line = Style::label(QStringLiteral("Run large language models on your own computer."),
                              Style::callout(), this);
    line->setAlignment(Qt::AlignCenter);
    Style::secondary(line);
    column->addWidget(line);
    auto *skip = new QPushButton(QStringLiteral("Skip the guide"), this);
    skip->setObjectName(QStringLiteral("skipGuide"));
    skip->setAccessibleName(skip->text());
    column->addWidget(skip, 0, Qt::AlignHCenter);
    // The spare height is split 1 to 2 with the stretch at the top, so the block sits above the
    // middle: with 300 pixels to spare, 100 go above it and 200 below.
    column->addStretch(2);
    connect(skip, &QPushButton::clicked, this, &GuidePlaceholder::finished);
}
