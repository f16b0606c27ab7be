// The style, palette and font of the Qt program.
#include "toolkit/qt/look.h"

#include <QApplication>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>

namespace toolkit_qt {

void ApplyApplicationLook(QApplication& application) {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    application.setWindowIcon(ProgramIcon());
}

QFont FormFont(const TFormDesc& desc) {
    QFont font;
    // The designed face is a Windows bitmap face Linux lacks; these faces at the same character
    // height keep every caption inside the label widths the design gives.
    font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                      QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    // The height is the character height in pixels: 11 is 8 points at 96 pixels per inch.
    font.setPixelSize(desc.FontHeight != 0 ? std::abs(desc.FontHeight) : 11);
    return font;
}

}  // namespace toolkit_qt
