// The main window's form description and the wiring of its events to the handlers.
#include "Unit1.h"

#include "rtl/paths.h"

#ifndef TESSALY_DEFAULT_CONNECT
// The guard lets the build put its own text here; it becomes what edConnect shows when the window
// opens.
#define TESSALY_DEFAULT_CONNECT "127.0.0.1"
#endif
#ifndef TESSALY_DEFAULT_HOST
// Starting text of edHost. It is kept apart from the address in edConnect, so the two fields may
// name different things.
#define TESSALY_DEFAULT_HOST "localhost"
#endif
// The client's limits on waiting for the network, in seconds.
#ifndef TESSALY_CONNECT_TIMEOUT
#define TESSALY_CONNECT_TIMEOUT 30
#endif
#ifndef TESSALY_READ_TIMEOUT
// The constructor multiplies this by 1000 as plain text, so a sum given by the build needs its own
// parentheses: 10 + 5 would come out as 10 + 5 * 1000.
#define TESSALY_READ_TIMEOUT 30
#endif

// Null until the entry point passes it to Application->CreateForm, so nothing may use it before
// then.
TForm1* Form1 = nullptr;

// The controls are laid out for an area of 389 by 438, the last two numbers: pgs is 389 wide and
// ends at 422 + 16 = 438. Moving the bottom row means changing both places.
const TFormDesc& Form1Desc() {
    static const TFormDesc desc{
        "Form1",         170, 123, 397, 465, 389, 438, "Проверка и частичная перезакачка по HTTP",
        "MS Sans Serif", -11};
    return desc;
}

// The constructor finds its controls by the names in this table, so a renamed row needs the same
// change there. Rows that name gbHost as parent are placed from the box's own corner, and their
// tab order starts again at 0: edFile ends at 52 + 21 = 73, inside the box's height of 81.
const std::vector<TComponentDesc>& Form1Components() {
    using K = TControlKind;
    // Static and made before the table, because the edLoc row is given a pointer into this string,
    // which has to stay valid as long as the table does.
    static const std::string localFile = DefaultLocalFilePath("sample01.rar");
    // Name, kind, parent, left, top, width, height, tab order, caption or text, settings.
    static const std::vector<TComponentDesc> components{
        {"Label1", K::Label, nullptr, 4, 8, 40, 13, -1, "Connect"},
        {"Label4", K::Label, nullptr, 96, 168, 36, 13, -1, "through"},
        {"Label5", K::Label, nullptr, 12, 120, 87, 13, -1, "Local file to check"},
        {"Label6", K::Label, nullptr, 4, 168, 23, 13, -1, "From"},
        {"Label7", K::Label, nullptr, 116, 396, 18, 13, -1, "Len"},
        {"Label8", K::Label, nullptr, 8, 396, 22, 13, -1, "Start"},
        {"Label9", K::Label, nullptr, 240, 168, 14, 13, -1, "len"},
        {"edConnect", K::Edit, nullptr, 48, 4, 129, 21, 0, TESSALY_DEFAULT_CONNECT},
        {"edPort", K::Edit, nullptr, 184, 4, 45, 21, 1, "80"},
        {"mLog", K::Memo, nullptr, 8, 196, 373, 185, 9, "", false, true, true},
        {"btGo", K::Button, nullptr, 328, 136, 53, 25, 7, "Check"},
        {"edThrough", K::Edit, nullptr, 136, 164, 61, 21, 5, "100000"},
        {"edLoc", K::Edit, nullptr, 8, 136, 313, 21, 3, localFile.c_str()},
        {"pgs", K::ProgressBar, nullptr, 0, 422, 389, 16, 10, "", true, false, false, 0, 100},
        {"edFrom", K::Edit, nullptr, 32, 164, 61, 21, 4, "18850000"},
        {"edRLen", K::Edit, nullptr, 140, 392, 61, 21, 12, "600000"},
        {"edRStart", K::Edit, nullptr, 36, 392, 61, 21, 11, "200000"},
        {"btRepair", K::Button, nullptr, 306, 390, 75, 25, 13, "Repair"},
        {"btStop", K::Button, nullptr, 328, 164, 53, 25, 8, "Stop"},
        {"gbHost", K::GroupBox, nullptr, 0, 32, 385, 81, 2, "File on server"},
        {"Label2", K::Label, "gbHost", 8, 36, 89, 13, -1, "Filename on server"},
        {"Label3", K::Label, "gbHost", 12, 20, 22, 13, -1, "Host"},
        {"edFile", K::Edit, "gbHost", 4, 52, 373, 21, 0, "/files/sample01.rar"},
        {"edHost", K::Edit, "gbHost", 48, 16, 181, 21, 1, TESSALY_DEFAULT_HOST},
        {"edQLen", K::Edit, nullptr, 260, 164, 61, 21, 6, "64"},
    };
    return components;
}

// The base class is built from the table before the fields are set, which is what lets Find look
// the controls up here. A new control that code must reach needs a row, a field in the class and a
// Find.
TForm1::TForm1()
    : TForm(Form1Desc(), Form1Components().data(), Form1Components().size()),
      edConnect(Find<TEdit>("edConnect")),
      edPort(Find<TEdit>("edPort")),
      edHost(Find<TEdit>("edHost")),
      edFile(Find<TEdit>("edFile")),
      edLoc(Find<TEdit>("edLoc")),
      edFrom(Find<TEdit>("edFrom")),
      edThrough(Find<TEdit>("edThrough")),
      edQLen(Find<TEdit>("edQLen")),
      edRStart(Find<TEdit>("edRStart")),
      edRLen(Find<TEdit>("edRLen")),
      Label1(Find<TLabel>("Label1")),
      Label2(Find<TLabel>("Label2")),
      Label3(Find<TLabel>("Label3")),
      Label4(Find<TLabel>("Label4")),
      Label5(Find<TLabel>("Label5")),
      Label6(Find<TLabel>("Label6")),
      Label7(Find<TLabel>("Label7")),
      Label8(Find<TLabel>("Label8")),
      Label9(Find<TLabel>("Label9")),
      gbHost(Find<TGroupBox>("gbHost")),
      mLog(Find<TMemo>("mLog")),
      btGo(Find<TButton>("btGo")),
      btStop(Find<TButton>("btStop")),
      btRepair(Find<TButton>("btRepair")),
      pgs(Find<TProgressBar>("pgs")) {
    cl.MaxLineAction = TMaxLineAction::maException;
    // A server that accepts and then stays silent must not hold the window for good.
    cl.ConnectTimeout = TESSALY_CONNECT_TIMEOUT * 1000;
    // The client counts in milliseconds: 30 seconds become 30000.
    cl.ReadTimeout = TESSALY_READ_TIMEOUT * 1000;
    cl.Port = 0;
    cl.Owner = this;
    // This handler and those below keep a bare pointer to the form, so the form must stay at one
    // address for as long as they can be called.
    cl.OnWork = [this](TObject* sender, TWorkMode mode, int64_t count) { clWork(sender, mode, count); };
    // A probe or a repair waiting on the network leaves the window painting, not taking input.
    cl.OnWait = [] { Application->PaintWhileBusy(); };
    btGo->OnClick = [this](TObject* sender) { btGoClick(sender); };
    btStop->OnClick = [this](TObject* sender) { btStopClick(sender); };
    btRepair->OnClick = [this](TObject* sender) { btRepairClick(sender); };
    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    // The action goes on by reference, so what FormClose writes into it reaches the caller.
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}

// The order is the header's, not the tab order: edHost comes before edFile here, though edFile has
// the lower tab number. The vector is new at each call, but the pointers in it are the form's own
// fields.
std::vector<TEdit*> TForm1::ParameterFields() const {
    return {edConnect, edPort, edHost, edFile, edLoc, edFrom, edThrough, edQLen, edRStart, edRLen};
}
