/*
 * Builds the main window in code and sets its starting state. The constructor creates the
 * controls, connects their events to the form's handler methods, publishes the form in Form1 and
 * then runs FormCreate, which replaces the placeholder texts and sets the ranges of the bars. That
 * order matters, as each step uses what the ones before it made. The destructor runs FormDestroy
 * first and then withdraws the global pointer and the repaint hook.
 */
#include "FernolCltU.h"

#include "BlockedWait.h"
#include "forms/Dialogs.h"
#include "image/Drawing.h"

// Starting iteration limit; FormCreate copies it into BarIterMax, whose minimum is the same 250.
std::int32_t GlobalIterMax = 250;
TRect ZoomRect;
bool Dragging = false;
// Set by the constructor and reset by the destructor, so it is null while no form exists.
TForm1* Form1 = nullptr;

namespace {

// Every control carries its name as its object name, as the design knows it.
// Labels size themselves to their text from their designed top-left corner.
forms::Label* newLabel(forms::Form* form, const char* name, const char* text, int left, int top, int width,
                       int height)
{
    auto* label = new forms::Label(QString::fromUtf8(text));
    label->setObjectName(QString::fromUtf8(name));
    label->setFocusPolicy(Qt::NoFocus);
    // Placed before auto-sizing is switched on, so the designed corner is fixed first and the size
    // can then follow the text.
    form->place(label, left, top, width, height);
    label->setAutoSize(true);
    return label;
}

// The text doubles as the object name, so changing a button's visible text here also changes the
// name it is found by.
QPushButton* newButton(forms::Form* form, const char* text, int left, int top, int width, int height)
{
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setObjectName(button->text());
    button->setFocusPolicy(Qt::StrongFocus);
    // In a dialog Qt makes push buttons auto-default, which lets Enter press them; this turns that
    // off.
    button->setAutoDefault(false);
    form->place(button, left, top, width, height);
    return button;
}

QCheckBox* newCheckBox(forms::Form* form, const char* text, int left, int top, int width, int height)
{
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setObjectName(box->text());
    box->setFocusPolicy(Qt::StrongFocus);
    form->place(box, left, top, width, height);
    return box;
}

// The bar gets no range here; FormCreate sets the limits of BarIterMax and BarJobCount.
forms::ScrollBar* newScrollBar(forms::Form* form, const char* name, int left, int top, int width, int height)
{
    auto* bar = new forms::ScrollBar(Qt::Horizontal);
    bar->setObjectName(QString::fromUtf8(name));
    bar->setFocusPolicy(Qt::StrongFocus);
    form->place(bar, left, top, width, height);
    return bar;
}

} // namespace

TForm1::TForm1(QWidget* parent) : forms::Form(parent)
{
    setCaption(QStringLiteral("FernolClt"));
    setPlace(168, 204);
    setClientSize(708, 342);
    // Must precede connectHandlers, which dereferences the controls made here.
    createControls();
    connectHandlers();
    createKeys();
    // The global names the form from its creation on, as FormCreate's callees expect.
    Form1 = this;
    // A call or an activation that waits long shows the window as it stands, by a
    // direct repaint: nothing is dispatched meanwhile, no input and no Timer1 tick. The
    // form's repaint leaves out the paint box (it paints opaquely), so it gets its own.
    rpc::BlockedWait::setHook([this] {
        repaint();
        PaintBox1->repaint();
    });
    // Runs last, with the controls made, the handlers connected and Form1 already set.
    forms::guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The controls still exist at this point, because Qt deletes child widgets in the base class
    // destructor, after this body.
    forms::guarded([this] { FormDestroy(); });
    // If another form has been created since, its constructor has put itself into the global and
    // the hook, and both are left to it. Otherwise the hook must go, as it captured this object
    // and would call into a destroyed form.
    if (Form1 == this) {
        Form1 = nullptr;
        rpc::BlockedWait::setHook({});
    }
}

// The numbers are left, top, width and height inside the client area of 708 x 342. Labels that
// show values start with their own name as text until a caption is set.
void TForm1::createControls()
{
    PaintBox1 = new forms::PaintBox;
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    // This size also decides the size of the picture, since FormCreate takes the bitmap's width
    // and height from the paint box.
    place(PaintBox1, 8, 8, 425, 305);
    Label1 = newLabel(this, "Label1", "Server / Status:", 448, 8, 75, 13);
    Label2 = newLabel(this, "Label2", "Iterationstiefe:", 456, 224, 66, 13);
    lGlobalIterMax = newLabel(this, "lGlobalIterMax", "lGlobalIterMax", 544, 224, 67, 13);
    Label3 = newLabel(this, "Label3", "Zeit:", 624, 8, 21, 13);
    lTime = newLabel(this, "lTime", "lTime", 656, 8, 25, 13);
    Label4 = newLabel(this, "Label4", "Server:", 456, 268, 34, 13);
    lServersUsed = newLabel(this, "lServersUsed", "lServersUsed", 504, 268, 63, 13);
    Label5 = newLabel(this, "Label5", "Jobs/Server:", 456, 296, 61, 13);
    lJobCount = newLabel(this, "lJobCount", "lJobCount", 520, 296, 47, 13);
    Label6 = newLabel(this, "Label6", "ReStart:", 8, 320, 39, 13);
    lReStart = newLabel(this, "lReStart", "lReStart", 56, 320, 38, 13);
    Label7 = newLabel(this, "Label7", "ReEnd:", 176, 320, 36, 13);
    lReEnd = newLabel(this, "lReEnd", "lReEnd", 232, 320, 35, 13);
    Label8 = newLabel(this, "Label8", "ImStart:", 376, 320, 36, 13);
    lImStart = newLabel(this, "lImStart", "lImStart", 424, 320, 35, 13);

    ServerBox = new forms::Memo;
    ServerBox->setObjectName(QStringLiteral("ServerBox"));
    ServerBox->setVerticalScrollBar(true);
    ServerBox->setPlainText(QStringLiteral("ServerBox"));
    ServerBox->setFocusPolicy(Qt::StrongFocus);
    place(ServerBox, 448, 24, 241, 137);

    bStart = newButton(this, "bStart", 448, 192, 57, 25);
    bStop = newButton(this, "bStop", 536, 192, 57, 25);
    bConnect = newButton(this, "bConnect", 536, 0, 75, 25);
    BarIterMax = newScrollBar(this, "BarIterMax", 456, 240, 241, 16);
    BarServersUsed = newScrollBar(this, "BarServersUsed", 576, 264, 121, 16);
    BarJobCount = newScrollBar(this, "BarJobCount", 576, 296, 121, 16);
    bDirect = newButton(this, "bDirect", 632, 192, 57, 25);
    cLocal = newCheckBox(this, "cLocal", 448, 164, 57, 17);
    cRecur = newCheckBox(this, "cRecur", 528, 164, 57, 17);
    bReset = newButton(this, "bReset", 624, 320, 75, 17);
    cSetAll = newCheckBox(this, "cSetAll", 608, 164, 57, 17);

    Timer1 = new forms::Timer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    // The timer is on before connectHandlers gives it a handler. Ticks need the event loop, which
    // does not run between the two steps, so none is lost there.
    Timer1->setEnabled(true);

    // The tab order is given explicitly because it differs from the order of creation: ServerBox
    // is made before the buttons but comes last. The labels and the paint box are left out.
    setTabOrderList({bStart, bStop, bConnect, BarIterMax, BarServersUsed, BarJobCount, bDirect,
                     cLocal, cRecur, bReset, cSetAll, ServerBox});
}

void TForm1::connectHandlers()
{
    setOnCloseQuery([this](bool& canClose) { FormCloseQuery(canClose); });

    // The controls of the forms library take a callback directly, while Qt's own buttons and check
    // boxes further down are connected through their clicked signal.
    PaintBox1->setOnPaint([this] { PaintBox1Paint(); });
    PaintBox1->setOnMouseDown([this](forms::MouseButton b, int x, int y) { PaintBox1MouseDown(b, x, y); });
    PaintBox1->setOnMouseMove([this](int x, int y) { PaintBox1MouseMove(x, y); });
    PaintBox1->setOnMouseUp([this](forms::MouseButton b, int x, int y) { PaintBox1MouseUp(b, x, y); });

    BarIterMax->setOnChange([this] { BarIterMaxChange(); });
    BarServersUsed->setOnChange([this] { BarServersUsedChange(); });
    BarJobCount->setOnChange([this] { BarJobCountChange(); });

    forms::connectGuarded(bStart, &QPushButton::clicked, this, [this] { bStartClick(); });
    forms::connectGuarded(bStop, &QPushButton::clicked, this, [this] { bStopClick(); });
    forms::connectGuarded(bConnect, &QPushButton::clicked, this, [this] { bConnectClick(); });
    forms::connectGuarded(bDirect, &QPushButton::clicked, this, [this] { bDirectClick(); });
    forms::connectGuarded(bReset, &QPushButton::clicked, this, [this] { bResetClick(); });
    // clicked reports a click, not a change of state, so setting the box from code with setChecked
    // does not run cLocalClick.
    forms::connectGuarded(cLocal, &QCheckBox::clicked, this, [this] { cLocalClick(); });

    Timer1->setOnTimer([this] { Timer1Timer(); });
}

void TForm1::FormCreate()
{
    CalcObjects.clear();
    // Needs the paint box to be placed already, and yields a 425 x 305 bitmap matching it pixel
    // for pixel.
    Image = image::newBitmap(PaintBox1->width(), PaintBox1->height());

    // The maximum is raised first so that the position of 250 fits the range; the minimum, also
    // 250, comes last and leaves that position valid.
    BarIterMax->setMax(100000);
    BarIterMax->setPosition(GlobalIterMax);
    BarIterMax->setMin(250);

    BarServersUsed->setEnabled(false);
    lServersUsed->setCaption(QStringLiteral("0"));

    BarJobCount->setMax(20);
    BarJobCount->setMin(1);
    // Set after both limits, so 1 is already the lowest value of the range 1 to 20.
    BarJobCount->setPosition(1);

    lTime->setCaption(QStringLiteral("---"));
    cLocal->setEnabled(false);
    Timer1->setInterval(200);

    // Clears the placeholder set in createControls, then shows two hint lines asking for server
    // names, one per line.
    ServerBox->clearLines();
    ServerBox->addLine(QStringLiteral("Hier die Servernamen einsetzen"));
    ServerBox->addLine(QStringLiteral("(ein Name pro Zeile)"));

    bResetClick();
    // Comes after bResetClick, so the form opens with bStart disabled whatever the reset does to
    // the buttons.
    bStart->setEnabled(false);
}

void TForm1::FormDestroy()
{
    // Emptied here rather than left to the member destructors, so the calculation objects are
    // released while the form and its controls are still whole, and inside the guarded call of the
    // destructor.
    CalcObjects.clear();
    Image = QImage();
}

void TForm1::FormCloseQuery([[maybe_unused]] bool& CanClose)
{
    // Stops the calculation before the window closes. CanClose is not touched, so the caller's
    // value decides whether closing goes ahead.
    bStopClick();
}
