/*
 * Brings the ole headers together in one source, so that a clash between them stops the build, and
 * checks the text form of one known GUID as a small run-time test.
 */
#include "ComObject.h"
#include "ComPtr.h"
#include "Dispatch.h"
#include "ErrorInfo.h"
#include "Guid.h"
#include "OleErrors.h"
#include "VarArray.h"
#include "Variant.h"
#include "ClassRegistry.h"
#include "TypeInfoDispatcher.h"
#include "TypeLibRegistration.h"
#include "TypeLibraryLoader.h"

#include <QTest>

using namespace ole;

class TestOleBasics : public QObject {
    Q_OBJECT
private slots:
    void guidText();
};

void TestOleBasics::guidText()
{
    QCOMPARE(LIBID_STDOLE.toString(), QStringLiteral("{00020430-0000-0000-C000-000000000046}"));
}

QTEST_GUILESS_MAIN(TestOleBasics)
#include "tst_olebasics.moc"
