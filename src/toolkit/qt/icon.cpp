// The program's icon: a page with one damaged stretch and a check mark, 32 x 32 in colours of
// the 16-colour palette.
#include <QPixmap>

#include "toolkit/qt/look.h"

namespace {

// clang-format off
const char* const kIconXpm[] = {
    "32 32 8 1",
    ". c None",
    "k c #000000",
    "w c #FFFFFF",
    "s c #C0C0C0",
    "g c #808080",
    "r c #FF0000",
    "l c #00FF00",
    "d c #008000",
    "................................",
    "....kkkkkkkkkkkkkk..............",
    "....kwwwwwwwwwwwwkk.............",
    "....kwwwwwwwwwwwwksk............",
    "....kwwwwwwwwwwwwkssk...........",
    "....kwwwwwwwwwwwwksssk..........",
    "....kwwwwwwwwwwwwkssssk.........",
    "....kwwwwwwwwwwwwkkkkkkkg.......",
    "....kwwwwwwwwwwwwwwwwwwkg.......",
    "....kwwsssssssssssssswwkg.......",
    "....kwwwwwwwwwwwwwwwwwwkg.......",
    "....kwwwwwwwwwwwwwwwwwwkg..ddd..",
    "....kwwsssssssssssssswwkg.ddldd.",
    "....kwwwwwwwwwwwwwwwwwwkgddllld.",
    "....kwwwwwwwwwwwwwwwwwwkddllldd.",
    "....kwwssssrrrrrrsssswwkdllldd..",
    "....kwwwwwwwwwwwwwwwwwwddllld...",
    "....kwwwwwwwwwwwwwwwwwddllldd...",
    "....kwwssssssssssssssddllldd....",
    "....kwwwwwwwwdddwwwwddllldd.....",
    "....kwwwwwwwddlddwwddllldd......",
    "....kwwsssssdlllddddllldd.......",
    "....kwwwwwwwddlllddlllddg.......",
    "....kwwwwwwwwddllldllldkg.......",
    "....kwwsssssssddlllllddkg.......",
    "....kwwwwwwwwwwddlllddwkg.......",
    "....kwwwwwwwwwwwddlddwwkg.......",
    "....kwwwwwwwwwwwwdddwwwkg.......",
    "....kwwwwwwwwwwwwwwwwwwkg.......",
    "....kwwwwwwwwwwwwwwwwwwkg.......",
    "....kkkkkkkkkkkkkkkkkkkkg.......",
    ".....gggggggggggggggggggg.......",
};
// clang-format on

}  // namespace

namespace toolkit_qt {

// The first string of the array is the XPM header: 32 columns, 32 rows, 8 colours, 1 character per
// pixel. Qt reads the next 8 strings as the colour table and the 32 after them as pixel rows, so a
// colour or row added to the picture needs its count changed there too. Pixels marked "." have the
// colour None and stay transparent, which lets the desktop show around the page. A QPixmap needs
// the application object, so this can't be called for a static initializer; each call reads the
// picture anew.
QIcon ProgramIcon() { return QIcon(QPixmap(kIconXpm)); }

}  // namespace toolkit_qt
