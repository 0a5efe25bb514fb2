#include "core/views/VantrelApp.h"

#include <QApplication>
#include <QLabel>

int VantrelApp::run(int argc, char **argv) {
    QApplication app(argc, argv);
    QLabel w(QStringLiteral("Vantrel"));
    w.setWindowTitle(QStringLiteral("Vantrel"));
    w.show();
    return app.exec();
}
