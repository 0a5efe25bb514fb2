/*
 * Stacks the engine banner over a placeholder note; the note has the stretch, so it takes the
 * height the banner leaves.
 */
#include "library/views/ModelsPlaceholder.h"

#include "app/views/PlaceholderScreen.h"
#include "library/views/EngineBanner.h"

#include <QVBoxLayout>

ModelsPlaceholder::ModelsPlaceholder(AppState &app, EngineManager &engine, QWidget *parent)
    : QWidget(parent) {
    // ModelsView carries the same object name, so a lookup by name finds whichever screen is in
    // use.
    setObjectName(QStringLiteral("modelsScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(new EngineBanner(app, engine, this));
    column->addWidget(new PlaceholderScreen(QStringLiteral("Models"),
                                            QStringLiteral("Your models will appear here."), this),
                      1);
}
