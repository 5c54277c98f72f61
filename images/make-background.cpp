// Draws images/background.png, the 480 x 300 picture behind the server's client-count monitor.
// Build and run from the repository root (not part of the CMake build):
//   g++ -std=c++20 -fPIC images/make-background.cpp $(pkg-config --cflags --libs Qt6Gui) -o
//   /tmp/make-background QT_QPA_PLATFORM=offscreen /tmp/make-background images/background.png
//
// Layout the monitor relies on: a dark panel inside x 17..462, y 104..282, framed by a light one-pixel line
// at x 16, x 463, y 103 and y 283; nine horizontal grid lines (47, 47, 47) at y 121, 139, ... 265 inside it;
// above it a dark title area, with the row of text whose baseline is y 99 kept free of artwork.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const char* target = argc > 1 ? argv[1] : "images/background.png";

    QImage picture(480, 300, QImage::Format_RGB32);
    picture.fill(QColor(18, 20, 28));
    QPainter g(&picture);

    // Title area: a dark band with a soft gradient, the name of the game and a thin rule under it.
    QLinearGradient band(0, 0, 0, 84);
    band.setColorAt(0.0, QColor(30, 34, 52));
    band.setColorAt(1.0, QColor(18, 20, 28));
    g.fillRect(0, 0, 480, 84, band);
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(40);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    g.setFont(title);
    g.setPen(QColor(70, 60, 30));
    g.drawText(QRect(2, 10, 480, 56), Qt::AlignCenter, QStringLiteral("VORLHEIM"));
    g.setPen(QColor(214, 178, 92));
    g.drawText(QRect(0, 8, 480, 56), Qt::AlignCenter, QStringLiteral("VORLHEIM"));
    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(11);
    subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    g.setFont(subtitle);
    g.setPen(QColor(120, 124, 140));
    g.drawText(QRect(0, 60, 480, 16), Qt::AlignCenter, QStringLiteral("GAME SERVER"));
    g.setRenderHint(QPainter::Antialiasing, false);
    g.fillRect(40, 80, 400, 1, QColor(60, 64, 84));

    // The panel, its frame and its horizontal grid.
    g.fillRect(17, 104, 446, 179, QColor(8, 10, 8));
    const QColor frame(150, 150, 150);
    g.fillRect(16, 103, 448, 1, frame);
    g.fillRect(16, 283, 448, 1, frame);
    g.fillRect(16, 103, 1, 181, frame);
    g.fillRect(463, 103, 1, 181, frame);
    for (int y = 121; y <= 265; y += 18) g.fillRect(17, y, 446, 1, QColor(47, 47, 47));
    g.end();

    // 24-bit colour without transparency.
    if (!picture.convertToFormat(QImage::Format_RGB888).save(QString::fromLocal8Bit(target), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", target);
        return 1;
    }
    return 0;
}
