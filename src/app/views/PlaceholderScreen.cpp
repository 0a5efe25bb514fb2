/*
 * Builds a plain page from a title and a line of text given by the caller; equal stretches above
 * and below keep the pair in the middle at any height the page is given.
 */
#include "app/views/PlaceholderScreen.h"

#include "core/views/Style.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addStretch(1);
    auto *heading = Style::label(title, Style::title2(), this);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *line = Style::label(text, Style::callout(), this);
    line->setAlignment(Qt::AlignCenter);
    Style::secondary(line);
    column->addWidget(line);
    column->addStretch(1);
}
