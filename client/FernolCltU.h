#pragma once

#include "RegionHistory.h"
#include "StripPlan.h"
#include "TCalcObject.h"
#include "TRect.h"

#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/Memo.h"
#include "forms/PaintBox.h"
#include "forms/ScrollBar.h"
#include "forms/Timer.h"

#include <QCheckBox>
#include <QImage>
#include <QList>
#include <QPushButton>
#include <QShortcut>

#include <cstdint>
#include <functional>

namespace ole {
class EOleSysError;
}

// The client's main window. Controls, fields and handlers keep the names the rest of
// the system knows them by; everything is public as the form's published parts.
class TForm1 : public forms::Form {
    Q_OBJECT
public:
    // Builds every control from the design, connects the handlers, then runs FormCreate.
    explicit TForm1(QWidget* parent = nullptr);
    // Runs FormDestroy, then the controls and owned calculators go with the form.
    ~TForm1() override;

    // Controls, in their order on the form.
    forms::PaintBox* PaintBox1 = nullptr;
    forms::Label* Label1 = nullptr;
    forms::Label* Label2 = nullptr;
    forms::Label* lGlobalIterMax = nullptr;
    forms::Label* Label3 = nullptr;
    forms::Label* lTime = nullptr;
    forms::Label* Label4 = nullptr;
    forms::Label* lServersUsed = nullptr;
    forms::Label* Label5 = nullptr;
    forms::Label* lJobCount = nullptr;
    forms::Label* Label6 = nullptr;
    forms::Label* lReStart = nullptr;
    forms::Label* Label7 = nullptr;
    forms::Label* lReEnd = nullptr;
    forms::Label* Label8 = nullptr;
    forms::Label* lImStart = nullptr;
    forms::Memo* ServerBox = nullptr;
    QPushButton* bStart = nullptr;
    QPushButton* bStop = nullptr;
    QPushButton* bConnect = nullptr;
    forms::ScrollBar* BarIterMax = nullptr;
    forms::ScrollBar* BarServersUsed = nullptr;
    forms::ScrollBar* BarJobCount = nullptr;
    QPushButton* bDirect = nullptr;
    QCheckBox* cLocal = nullptr;
    QCheckBox* cRecur = nullptr;
    QPushButton* bReset = nullptr;
    QCheckBox* cSetAll = nullptr;
    forms::Timer* Timer1 = nullptr;

    // The connected calculators in the order of connection; the form owns the entries.
    QList<TCalcObject*> CalcObjects;
    // Backing bitmap of PaintBox1, of the same size; repaints copy it to the screen.
    QImage Image;
    // Moment the current rendering started, in days.
    double StartTime = 0.0;
    std::int32_t ServersUsed = 0;
    std::int32_t JobsPerServer = 0;
    // Asks a running Direct rendering to end at its next pixel.
    bool StopRequested = false;
    // The view region: real coordinates of column 0 and of the right edge, imaginary
    // coordinate of row 0 (the imaginary part grows downward).
    double ReStart = 0.0;
    double ReEnd = 0.0;
    double ImStart = 0.0;
    // Pixel steps of the last rendering (or zoom); 0 until the first rendering.
    double ReStep = 0.0;
    double ImStep = 0.0;
    // The distributed run's strips: NextCol, ColsPerJob, who holds which strip and the
    // strips of lost calculators, which SendNextJob hands out first.
    StripPlan Strips;

    void FormCreate();
    void FormDestroy();
    void FormCloseQuery(bool& CanClose);

    void BarIterMaxChange();
    void BarServersUsedChange();
    void BarJobCountChange();
    void bStopClick();
    void bResetClick();
    void ShowRegion();
    void PaintBox1Paint();

    void DrawZoomFrame();
    void PaintBox1MouseDown(forms::MouseButton Button, int X, int Y);
    void PaintBox1MouseMove(int X, int Y);
    void PaintBox1MouseUp(forms::MouseButton Button, int X, int Y);

    void bDirectClick();

    // Keys of the whole window, also while the server box has the focus (it keeps
    // its own keys): Ctrl+S saves the image, Ctrl+Shift+C copies it, Alt+Left and
    // Alt+Right step through the regions zoomed or reset to.
    QShortcut* aSaveImage = nullptr;
    QShortcut* aCopyImage = nullptr;
    QShortcut* aRegionBack = nullptr;
    QShortcut* aRegionForward = nullptr;
    RegionHistory History;
    // The folder of the last saved image; empty until one is saved.
    QString SaveFolder;
    void aSaveImageExecute();
    void aCopyImageExecute();
    void aRegionBackExecute();
    void aRegionForwardExecute();
    ViewRegion CurrentRegion() const;

    void bConnectClick();
    void cLocalClick();
    void bStartClick();
    void SendNextJob(TCalcObject* entry);
    void Timer1Timer();

private:
    void createControls();
    void connectHandlers();
    void createKeys();
    // Stops what runs, then shows the region before or after the current one, as a
    // zoom does; nothing when there is none.
    void StepRegion(RegionHistory::Step step);

    // Stop's last step: StopCalc on every entry; a lost one is dropped, the rest go on.
    void StopCalculators();
    // Runs calls on the entry's calculator. A transport failure drops the entry (and
    // returns false); any other error goes on to the caller.
    bool Reach(TCalcObject* entry, const std::function<void()>& calls);
    // Removes a calculator whose server is lost, with its memo line, tells the user
    // once, and hands the strip it held to an idle calculator of the run.
    void DropLostCalculator(TCalcObject* entry, const ole::EOleSysError& error);
    // Keeps BarServersUsed within the remote servers left, and returns to the
    // unconnected state when no calculator is left.
    void FitServerControls();
    void HandOutQueuedStrips();

    void PollCalculator(TCalcObject* entry);
    void CollectStrip(TCalcObject* entry);
    bool AnyCalculating();
};

// Iteration limit for the next rendering or job.
extern std::int32_t GlobalIterMax;
// The zoom selection in PaintBox1 pixels.
extern TRect ZoomRect;
// A zoom selection is being dragged.
extern bool Dragging;
// The one main window.
extern TForm1* Form1;
