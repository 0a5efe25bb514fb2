#include "TestEnv.h"
#include <QTest>
class TestServerCheck : public QObject { Q_OBJECT };
VANTREL_TEST_MAIN(TestServerCheck)
#include "tst_servercheck.moc"
