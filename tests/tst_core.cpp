#include "TestEnv.h"

class TestCore : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

VANTREL_TEST_MAIN(TestCore)
#include "tst_core.moc"
