/*
 * Saves and copies the picture of a form by keyboard and checks what reaches the disk, the
 * clipboard and the user. SaveDialogAnswer answers in place of the file dialog, so a test fixes
 * the path beforehand and afterwards reads what the form proposed. Apart from the cancelled
 * dialog, the tests paint first, leaving a zoom drag open, and then press the key in some widget.
 * Messages to the user are read from the fixture's shown().
 */
#include "FormFixture.h"

#include "numbers/Formats.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers every save dialog with `answer` and keeps the requests.
struct SaveDialogAnswer {
    explicit SaveDialogAnswer(QString path) : answer(std::move(path)) {}
    QString answer;
    QList<forms::SaveFileRequest> requests;
    // The handler captures this, so the object must stay where it was built: no copy, no move.
    // Declared last, it is set up after answer and requests and goes before them.
    forms::ScopedSaveFileHandler scope{[this](const forms::SaveFileRequest& request) {
        requests << request;
        return answer;
    }};
};

void typeInto(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    target->setFocus();
    QTest::keyClick(target, key, modifiers);
}

// Hidden and system entries count too, so a leftover temporary file shows up. A folder that does
// not exist, or a path that is a file, gives an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A picture with more than one colour: the home view with a zoom frame being dragged.
void paintSomething(TForm1& form)
{
    form.bDirect->click();
    // No MouseUp follows: the drag stays open, and a caller that wants the zoom ends it itself.
    form.PaintBox1MouseDown(forms::MouseButton::Left, 20, 30);
    form.PaintBox1MouseMove(200, 150);
}

// A folder this process cannot write into, or empty when it can write everywhere.
QString unwritableFolder(const QTemporaryDir& scratch)
{
    const QString folder = scratch.filePath(QStringLiteral("read-only"));
    QDir().mkdir(folder);
    // The owner may list and enter but not write. A privileged process ignores these bits, which
    // is why writing is tried out below and why /sys is a second candidate.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    for (const QString& candidate : {folder, QStringLiteral("/sys")}) {
        QFile probe(QDir(candidate).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return candidate;
        probe.remove();
    }
    return QString();
}

} // namespace

class TestSaveImage : public QObject {
    Q_OBJECT
private slots:
    void savesTheImageAsPng();
    void cancelledDialogWritesNothing();
    void failedSaveShowsTheReasonAndLeavesNoFile_data();
    void failedSaveShowsTheReasonAndLeavesNoFile();
    void copyPutsTheImageOnTheClipboard();
};

void TestSaveImage::savesTheImageAsPng()
{
    FormFixture f;
    TForm1& form = f.form();
    activate(&form);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    SaveDialogAnswer dialog(path);
    paintSomething(form);

    typeInto(form.bDirect, Qt::Key_S, Qt::ControlModifier);

    QCOMPARE(dialog.requests.size(), 1);
    // A reference into the list: the second dialog appends to requests and may move the entries,
    // so use it for the first request only.
    const forms::SaveFileRequest& request = dialog.requests[0];
    QCOMPARE(QFileInfo(request.suggestedPath).fileName(), QStringLiteral("fernol_re-2.267_1_im-1.125.png"));
    QVERIFY(request.filter.contains(QLatin1String("*.png")));
    QCOMPARE(request.defaultSuffix, QStringLiteral("png"));
    QCOMPARE(entriesOf(folder.path()), QStringList{"picture.png"});
    QImage saved;
    QVERIFY(saved.load(path, "PNG"));
    QCOMPARE(saved.size(), form.Image.size());
    // Image equality includes the pixel format, and a loaded PNG may come back in another one,
    // hence the conversion.
    QCOMPARE(saved.convertToFormat(form.Image.format()), form.Image);
    QVERIFY(f.shown().isEmpty());

    // The next one offers the folder saved to and the region now shown, and replaces
    // the file whole.
    form.PaintBox1MouseUp(forms::MouseButton::Left, 200, 150);
    // The release has already changed the region; this click renders it, so the second save writes
    // a different picture over the first.
    form.bDirect->click();
    typeInto(form.ServerBox, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialog.requests.size(), 2);
    const QFileInfo offered(dialog.requests[1].suggestedPath);
    QCOMPARE(offered.absolutePath(), QFileInfo(path).absolutePath());
    QCOMPARE(offered.fileName(), QStringLiteral("fernol_re%1_%2_im%3.png")
                                     .arg(QString::number(form.ReStart, 'g', 15), QString::number(form.ReEnd, 'g', 15),
                                          QString::number(form.ImStart, 'g', 15)));
    QVERIFY(saved.load(path, "PNG"));
    QCOMPARE(saved.convertToFormat(form.Image.format()), form.Image);
    QCOMPARE(entriesOf(folder.path()), QStringList{"picture.png"});
    QVERIFY(f.shown().isEmpty());
}

void TestSaveImage::cancelledDialogWritesNothing()
{
    FormFixture f;
    TForm1& form = f.form();
    activate(&form);
    QTemporaryDir folder;
    // A null path is how the form learns of a dismissed dialog. It has to take it without a
    // message and without remembering a folder.
    SaveDialogAnswer dialog{QString()};
    typeInto(form.bStop, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialog.requests.size(), 1);
    QVERIFY(entriesOf(folder.path()).isEmpty());
    QVERIFY(f.shown().isEmpty());
    QVERIFY(form.SaveFolder.isEmpty());
}

void TestSaveImage::failedSaveShowsTheReasonAndLeavesNoFile_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder missing") << "missing" << "No such file or directory";
    QTest::newRow("folder is a file") << "file" << "Not a directory";
    QTest::newRow("folder not writable") << "read-only" << "";
}

void TestSaveImage::failedSaveShowsTheReasonAndLeavesNoFile()
{
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir scratch;
    QString folder = scratch.filePath(where);
    // "file" puts a plain file where the folder should be, so the path runs through something that
    // is not a directory; "missing" creates nothing.
    if (where == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (where == QLatin1String("read-only")) {
        folder = unwritableFolder(scratch);
        if (folder.isEmpty())
            QSKIP("this process may write into every folder");
    }
    const QString path = QDir(folder).filePath(QStringLiteral("picture.png"));
    const QStringList before = entriesOf(folder);
    FormFixture f;
    TForm1& form = f.form();
    activate(&form);
    SaveDialogAnswer dialog(path);
    paintSomething(form);

    typeInto(form.bDirect, Qt::Key_S, Qt::ControlModifier);

    QCOMPARE(f.shown().size(), 1);
    const QString prefix = QStringLiteral("Cannot save the image as %1: ").arg(path);
    QVERIFY2(f.shown()[0].startsWith(prefix), qPrintable(f.shown()[0]));
    // The unwritable folder may be the scratch one or /sys, so a row can leave the reason open;
    // then it is enough that something follows the prefix.
    if (!reason.isEmpty())
        QCOMPARE(f.shown()[0].mid(prefix.size()), reason);
    else
        QVERIFY(f.shown()[0].size() > prefix.size());
    QCOMPARE(entriesOf(folder), before);
    QVERIFY(form.SaveFolder.isEmpty());
    // The window goes on.
    form.PaintBox1MouseUp(forms::MouseButton::Left, 200, 150);
    QCOMPARE(Dragging, false);
    // Undoes the setPermissions of unwritableFolder. In the other rows there is no such folder;
    // the call fails and its result is not looked at.
    QFile::setPermissions(scratch.filePath(QStringLiteral("read-only")), QFile::ReadOwner | QFile::WriteOwner
                                                                              | QFile::ExeOwner);
}

// Also from the server box, whose own copy key is Ctrl+C.
void TestSaveImage::copyPutsTheImageOnTheClipboard()
{
    FormFixture f;
    TForm1& form = f.form();
    activate(&form);
    paintSomething(form);
    // With text on the clipboard first, a picture found there afterwards can only come from the
    // copy key.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const QString lines = form.ServerBox->toPlainText();

    typeInto(form.ServerBox, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);

    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size(), form.Image.size());
    QCOMPARE(copied.convertToFormat(form.Image.format()), form.Image);
    QCOMPARE(form.ServerBox->toPlainText(), lines);
    QVERIFY(f.shown().isEmpty());
}

QTEST_MAIN(TestSaveImage)
#include "tst_saveimage.moc"
