#include "FernolCltU.h"

#include "forms/Dialogs.h"
#include "image/ImageFile.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

// The labels' 15 significant digits, with a point whatever the user's locale.
QString RegionNumber(double value)
{
    return QString::number(value, 'g', 15);
}

QString DefaultImageName(const ViewRegion& region)
{
    // A region from -2.267 to 1 starting at -1.125 gives fernol_re-2.267_1_im-1.125.png.
    return QStringLiteral("fernol_re%1_%2_im%3.png")
        .arg(RegionNumber(region.ReStart), RegionNumber(region.ReEnd), RegionNumber(region.ImStart));
}

QString DefaultFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt may name a pictures folder that does not exist on disk, hence the check before it is
    // offered.
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

// Works in every control of the window; a control's own keys take precedence.
QShortcut* NewKey(TForm1* form, const char* name, QKeyCombination keys, bool repeats)
{
    auto* key = new QShortcut(QKeySequence(keys), form);
    key->setObjectName(QString::fromUtf8(name));
    key->setContext(Qt::WindowShortcut);
    key->setAutoRepeat(repeats);
    return key;
}

} // namespace

void TForm1::createKeys()
{
    aSaveImage = NewKey(this, "aSaveImage", Qt::CTRL | Qt::Key_S, false);
    aCopyImage = NewKey(this, "aCopyImage", Qt::CTRL | Qt::SHIFT | Qt::Key_C, false);
    // Holding a region key steps on and on, while saving and copying happen once per press.
    aRegionBack = NewKey(this, "aRegionBack", Qt::ALT | Qt::Key_Left, true);
    aRegionForward = NewKey(this, "aRegionForward", Qt::ALT | Qt::Key_Right, true);
    forms::connectGuarded(aSaveImage, &QShortcut::activated, this, [this] { aSaveImageExecute(); });
    forms::connectGuarded(aCopyImage, &QShortcut::activated, this, [this] { aCopyImageExecute(); });
    forms::connectGuarded(aRegionBack, &QShortcut::activated, this, [this] { aRegionBackExecute(); });
    forms::connectGuarded(aRegionForward, &QShortcut::activated, this, [this] { aRegionForwardExecute(); });
}

ViewRegion TForm1::CurrentRegion() const
{
    // Matched by position: the values are all doubles, so a wrong order would still compile.
    return ViewRegion{ReStart, ReEnd, ImStart, ReStep};
}

void TForm1::aSaveImageExecute()
{
    // What is shown now: a run may go on painting while the dialog is open.
    const QImage picture = Image;
    const QString folder = SaveFolder.isEmpty() ? DefaultFolder() : SaveFolder;
    const QString path = forms::getSaveFileName(QStringLiteral("Save image"),
                                                QDir(folder).filePath(DefaultImageName(CurrentRegion())),
                                                QStringLiteral("PNG images (*.png)"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    image::savePng(picture, path);
    SaveFolder = QFileInfo(path).absolutePath();
}

void TForm1::aCopyImageExecute()
{
    QGuiApplication::clipboard()->setImage(Image);
}

void TForm1::aRegionBackExecute()
{
    StepRegion(RegionHistory::Step::Back);
}

void TForm1::aRegionForwardExecute()
{
    StepRegion(RegionHistory::Step::Forward);
}

void TForm1::StepRegion(RegionHistory::Step step)
{
    // Leaves before bStopClick, so a key pressed at the end of the history does not interrupt a
    // rendering.
    if (!History.canStep(step))
        return;
    // A selection being dragged belongs to the region left: cancel it as the right
    // button does.
    if (Dragging) {
        DrawZoomFrame();
        Dragging = false;
    }
    // A Direct rendering may be waiting in its processMessages below this call, and it reads the
    // region and steps from the fields; it is stopped before they change.
    bStopClick();
    // CurrentRegion reads the very fields assigned next, so the region being left has to be taken
    // here.
    const ViewRegion region = History.step(step, CurrentRegion());
    ReStart = region.ReStart;
    ReEnd = region.ReEnd;
    ImStart = region.ImStart;
    ReStep = region.ReStep;
    ShowRegion();
}
