/*
 * Renders one region twice, by a click on the form's Direct button and by a run of the program,
 * and compares the two pictures pixel by pixel. The size comes from the form's paint box, and
 * region and limit are passed on unchanged, so both sides compute the same points.
 */
#include "FormFixture.h"
#include "RenderProcess.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// 17 significant digits identify a double, so the program reads back the very bits the form uses;
// fewer could shift the region.
QString exactText(double value)
{
    return QString::number(value, 'g', 17);
}

} // namespace

// The program's PNG against the window's own Direct rendering of the same region.
class TestRenderDirect : public QObject {
    Q_OBJECT
private slots:
    void pictureEqualsDirectRendering_data();
    void pictureEqualsDirectRendering();
};

void TestRenderDirect::pictureEqualsDirectRendering_data()
{
    QTest::addColumn<double>("reStart");
    QTest::addColumn<double>("reEnd");
    QTest::addColumn<double>("imStart");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("threads");
    QTest::newRow("home view, limit 1000, 4 threads") << -2.267 << 1.0 << -1.125 << 1000 << 4;
    QTest::newRow("home view, limit 256: interior is palette black") << -2.267 << 1.0 << -1.125 << 256 << 3;
    // Around a Misiurewicz point: detail everywhere, every coordinate reached by adding
    // a step of about 2.4e-13 to values near 0.1 and 0.96.
    QTest::newRow("1e-10 wide, limit 3000, 4 threads")
        << -0.10109636389562 << -0.10109636379562 << 0.9562865107732575 << 3000 << 4;
}

void TestRenderDirect::pictureEqualsDirectRendering()
{
    QFETCH(double, reStart);
    QFETCH(double, reEnd);
    QFETCH(double, imStart);
    QFETCH(int, limit);
    QFETCH(int, threads);

    FormFixture f;
    TForm1& form = f.form();
    form.BarIterMax->setPosition(limit);
    // Makes sure that the bar took the limit without clamping it and passed it on, before the form
    // renders with it.
    QCOMPARE(GlobalIterMax, limit);
    form.ReStart = reStart;
    form.ReEnd = reEnd;
    form.ImStart = imStart;
    form.bDirect->click();
    QVERIFY(f.shown().isEmpty());

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString region = exactText(reStart) + u',' + exactText(reEnd) + u',' + exactText(imStart);
    const RenderRun run =
        RunRender(folder.path(), {"--region", region, "--size", QStringLiteral("%1x%2").arg(form.PaintBox1->width()).arg(form.PaintBox1->height()),
                                  "--limit", QString::number(limit), "--threads", QString::number(threads), "--out",
                                  "picture.png", "--quiet"});
    // Checked first, because the exit code says nothing about a run that has not ended.
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());

    const QImage picture(folder.filePath(QStringLiteral("picture.png")));
    // QImage is null when the file is absent or cannot be decoded; tested before the pixels are
    // compared.
    QVERIFY(!picture.isNull());
    QCOMPARE(FirstDifference(picture, form.Image), -1);
}

// The form needs an application object, which this macro creates.
QTEST_MAIN(TestRenderDirect)
#include "tst_renderdirect.moc"
