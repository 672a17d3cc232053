// Draws the desktop program's images into a folder (resources/image/): flat
// line icons in the program's colours, one family of shapes and strokes.
//   pelorin_draw_images <output folder> [<contact sheet.png>]
// The contact sheet shows every image four times enlarged, for review.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

const QColor kInk(47, 54, 64);           // #2f3640, the forms' text colour
const QColor kBlue(4, 116, 191);         // the tab and confirm-button blue
const QColor kHotBlue(69, 178, 255);     // the scroll handle blue
const QColor kHotTile(214, 236, 252);    // a pale tile behind hovered glyphs
const QColor kGrey(130, 130, 130);       // the field border grey
const QColor kLightGrey(190, 190, 190);  // what cannot be used now
const QColor kOrange(238, 159, 0);       // the "initialising" orange
const QColor kRed(236, 76, 38);          // the "not connected" red

// The plots' channel palette: the check-box picture of channel row i uses colour i.
const QColor kChannel[16] = {{0, 89, 128},  {65, 105, 225}, {55, 55, 0},     {255, 170, 0},
                             {255, 97, 0},  {64, 0, 64},    {112, 128, 108}, {0, 176, 80},
                             {255, 0, 0},   {0, 255, 0},    {176, 48, 96},   {0, 0, 255},
                             {255, 0, 255}, {0, 199, 140},  {30, 144, 255},  {153, 51, 250}};

// The output folder from the first argument; draw() writes each PNG into it and
// writeContactSheet() reads them back from it, so main sets it before the first draw.
QString g_folder;
// Counts files that could not be saved; drawing carries on after a failure, and main turns any
// non-zero count into exit status 1.
int g_failures = 0;

// Paints on a transparent w x h image whose logical square is 100 x 100
// units (wide images keep the unit of their height).
void draw(const QString& name, int w, int h, const std::function<void(QPainter&)>& paint) {
    // The image is filled transparent first, so everything outside the painted shapes stays
    // see-through in the PNG.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so it is destroyed, finishing the painting, before
        // the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Scaling by h/100 maps the 100-unit design square onto the image height: a 25-pixel icon
        // gets 0.25 pixels per unit, so a 9-unit stroke is about 2.25 pixels wide, and the 240 x
        // 60 logo gets 0.6, giving 400 units across.
        p.scale(h / 100.0, h / 100.0);
        paint(p);
    }
    const QString path = g_folder + QStringLiteral("/") + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

// Round caps and joins give every line icon the same soft ends; the width is in design units, so
// it shrinks with the image.
QPen stroke(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A pale rounded square almost filling the 100-unit box, painted before the glyph so the blue
// glyph of a hot variant sits on top of it.
void hotTile(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kHotTile);
    p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);
}

// The lens ring is centred at (42,42) with radius 27, so along the diagonal its edge lies near 61
// and the heavier handle starts just beyond it at 62; the plus sign inside uses a thinner pen.
void magnifier(QPainter& p, const QColor& colour) {
    p.setPen(stroke(colour, 9));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(42, 42), 27, 27);
    p.setPen(stroke(colour, 13));
    p.drawLine(QPointF(62, 62), QPointF(88, 88));
    p.setPen(stroke(colour, 8));
    p.drawLine(QPointF(29, 42), QPointF(55, 42));
    p.drawLine(QPointF(42, 29), QPointF(42, 55));
}

// A closed folder outline: a tab from x 10 to 38 that slants down to the body top at y 34, then
// the body down to y 80; it is returned as a path so callers stroke it in any colour.
QPainterPath folderBack() {
    QPainterPath path;
    path.moveTo(10, 26);
    path.lineTo(38, 26);
    path.lineTo(46, 34);
    path.lineTo(88, 34);
    path.lineTo(88, 80);
    path.lineTo(10, 80);
    path.closeSubpath();
    return path;
}

// A closed folder with three dots: choose a folder.
void choosePath(QPainter& p, const QColor& colour) {
    p.setPen(stroke(colour, 6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(folderBack());
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Three dots at x 34, 49 and 64, 15 units apart, so the middle one sits under the body's
    // centre, halfway between x 10 and 88.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(34 + 15 * i, 58), 5.5, 5.5);
}

// An open folder with an arrow leaving it: show the folder.
void openFolder(QPainter& p, const QColor& colour) {
    p.setPen(stroke(colour, 6));
    p.setBrush(Qt::NoBrush);
    // The back is an open polyline, not a closed path, so only its left edge and top with the tab
    // are stroked.
    QPainterPath back;
    back.moveTo(10, 80);
    back.lineTo(10, 26);
    back.lineTo(36, 26);
    back.lineTo(44, 34);
    back.lineTo(70, 34);
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(10, 80);
    front.lineTo(24, 50);
    front.lineTo(90, 50);
    front.lineTo(76, 80);
    front.closeSubpath();
    // The front panel is filled with a much lighter tint of the stroke colour, so it reads as the
    // near face of the open folder.
    p.setBrush(colour.lighter(185));
    p.drawPath(front);
    p.setPen(stroke(colour, 6));
    // The shaft runs up and right out of the folder towards (89,15); the next two short lines are
    // the head strokes meeting near that tip.
    p.drawLine(QPointF(66, 40), QPointF(88, 16));
    p.drawLine(QPointF(74, 14), QPointF(89, 15));
    p.drawLine(QPointF(90, 16), QPointF(91, 31));
}

// down gives a V pointing downward; otherwise the same shape turned to point right, both spanning
// 48 units around the centre.
void chevron(QPainter& p, const QColor& colour, bool down) {
    p.setPen(stroke(colour, 11));
    p.setBrush(Qt::NoBrush);
    if (down) {
        p.drawPolyline(QPolygonF({QPointF(26, 38), QPointF(50, 62), QPointF(74, 38)}));
    } else {
        p.drawPolyline(QPolygonF({QPointF(38, 26), QPointF(62, 50), QPointF(38, 74)}));
    }
}

// The arrow of a spin box's step button: a small filled triangle.
void stepArrow(QPainter& p, const QColor& colour, bool up) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    if (up) {
        // The triangle spans 80 of the 100 units, so it still shows at 10 x 10 pixels, where one
        // unit is a tenth of a pixel.
        p.drawPolygon(QPolygonF({QPointF(10, 72), QPointF(90, 72), QPointF(50, 26)}));
    } else {
        p.drawPolygon(QPolygonF({QPointF(10, 28), QPointF(90, 28), QPointF(50, 74)}));
    }
}

// The back sheet is outlined in ink first, then the front sheet, offset 20 units right and down,
// is filled white so it hides the back sheet's overlapped corner before its blue text lines are
// drawn.
void copySheets(QPainter& p) {
    p.setPen(stroke(kInk, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14, 10, 52, 60), 8, 8);
    p.setBrush(Qt::white);
    p.setPen(stroke(kBlue, 7));
    p.drawRoundedRect(QRectF(34, 30, 52, 60), 8, 8);
    p.setPen(stroke(kBlue, 6));
    p.drawLine(QPointF(46, 50), QPointF(74, 50));
    p.drawLine(QPointF(46, 64), QPointF(74, 64));
    p.drawLine(QPointF(46, 78), QPointF(64, 78));
}

// triangle draws a warning shape that is filled and also stroked in the same colour at width 8,
// whose round joins soften its corners; otherwise a filled disc of radius 46.
void badge(QPainter& p, const QColor& colour, bool triangle) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    if (triangle) {
        QPainterPath path;
        path.moveTo(50, 6);
        path.lineTo(96, 90);
        path.lineTo(4, 90);
        path.closeSubpath();
        p.setPen(stroke(colour, 8));
        p.drawPath(path);
    } else {
        p.drawEllipse(QPointF(50, 50), 46, 46);
    }
}

// Two diagonals kept inset units from each edge: inset 26 draws from (26,26) to (74,74) and from
// (74,26) to (26,74).
void cross(QPainter& p, const QColor& colour, double inset, double width) {
    p.setPen(stroke(colour, width));
    p.drawLine(QPointF(inset, inset), QPointF(100 - inset, 100 - inset));
    p.drawLine(QPointF(100 - inset, inset), QPointF(inset, 100 - inset));
}

// A null fill draws the empty box in field grey on white; otherwise the box is filled with the
// given colour, outlined in a darker tone of it and crossed by a white tick.
void checkBox(QPainter& p, const QColor* fill) {
    if (fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(*fill);
        p.drawRoundedRect(QRectF(4, 4, 92, 92), 20, 20);
        // A dark outline keeps the light palette colours visible on white.
        p.setPen(stroke(fill->darker(140), 5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(4, 4, 92, 92), 20, 20);
        p.setPen(stroke(Qt::white, 13));
        p.drawPolyline(QPolygonF({QPointF(24, 52), QPointF(43, 71), QPointF(77, 32)}));
    } else {
        p.setPen(stroke(kGrey, 8));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(6, 6, 88, 88), 18, 18);
    }
}

// The title column's logo: a pulse mark and the name.
void logo(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // The mark fills the left 100 units, the square of the image's height.
    p.drawEllipse(QPointF(50, 50), 44, 44);
    p.setPen(stroke(Qt::white, 7));
    p.setBrush(Qt::NoBrush);
    // A pulse trace across the disc; its peak at (44,22) gets the orange dot drawn next.
    p.drawPolyline(QPolygonF({QPointF(16, 62), QPointF(34, 62), QPointF(44, 22), QPointF(54, 76),
                              QPointF(62, 50), QPointF(84, 50)}));
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawEllipse(QPointF(44, 22), 7, 7);

    // The name and tag sit right of the mark: at scale 0.6 the image is 400 units wide, so the
    // text boxes run from x 110 to about 400.
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setBold(true);
    name.setPixelSize(46);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    p.setFont(name);
    p.setPen(kInk);
    p.drawText(QRectF(110, 8, 290, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("PELORIN"));
    QFont tag(QStringLiteral("DejaVu Sans"));
    tag.setPixelSize(22);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(tag);
    p.setPen(kBlue);
    p.drawText(QRectF(112, 62, 290, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TCSPC"));
}

// Every PNG of the folder, four times enlarged, on a light and a blue strip.
bool writeContactSheet(const QString& path) {
    // Lists the folder's PNGs in name order, so the sheet shows every PNG in the folder, including
    // any this run did not draw.
    const QStringList names = QDir(g_folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    const int cell = 280, rowHeight = 300, perRow = 6;
    // Rows round up: the 37 images drawn here at 6 per row give (37 + 5) / 6 = 7 rows, a sheet
    // 1680 x 2100 pixels.
    const int rows = (int(names.size()) + perRow - 1) / perRow;
    QImage sheet(cell * perRow, rowHeight * rows, QImage::Format_ARGB32);
    sheet.fill(QColor(245, 245, 245));
    QPainter p(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        const QImage image(g_folder + QStringLiteral("/") + names[i]);
        const QRect area((i % perRow) * cell, (i / perRow) * rowHeight, cell, rowHeight);
        // Each cell gets a white strip (y 4 to 150) and a blue strip (150 to 270), so white glyphs
        // such as ic_close_white also show; the bottom 30 pixels hold the caption.
        p.fillRect(area.adjusted(4, 4, -4, -150), Qt::white);
        p.fillRect(area.adjusted(4, 150, -4, -30), kBlue);
        // Enlarges four times with nearest-pixel sampling to keep pixels sharp, then scales to the
        // largest size fitting 268 x 136: 16 x 16 becomes 64 x 64 then 136 x 136, the logo 960 x
        // 240 then 268 x 67.
        const QImage big = image.scaled(image.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation)
                               .scaled(cell - 12, 136, Qt::KeepAspectRatio, Qt::FastTransformation);
        // Centred horizontally and drawn twice, once on each strip.
        p.drawImage(area.left() + (cell - big.width()) / 2, area.top() + 8, big);
        p.drawImage(area.left() + (cell - big.width()) / 2, area.top() + 154, big);
        p.setPen(Qt::black);
        // The caption gives the file name with the image's own pixel size, not the enlarged one.
        p.drawText(area.adjusted(0, rowHeight - 28, 0, 0), Qt::AlignHCenter,
                   names[i] + QStringLiteral(" %1x%2").arg(image.width()).arg(image.height()));
    }
    // The painter must end before the sheet is saved.
    p.end();
    return sheet.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 is kept for wrong usage, 1 for any file that could not be written.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> [<contact sheet.png>]\n", argv[0]);
        return 2;
    }
    // Defaults to the offscreen platform so the tool runs without a display; a platform already
    // set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds for an existing folder; its result is not checked, so a folder that
    // cannot be made shows up as save failures.
    QDir().mkpath(g_folder);

    draw(QStringLiteral("logo_name.png"), 240, 60, logo);
    draw(QStringLiteral("zoomin.png"), 25, 25, [](QPainter& p) { magnifier(p, kInk); });
    draw(QStringLiteral("zoominhot.png"), 25, 25, [](QPainter& p) {
        hotTile(p);
        magnifier(p, kBlue);
    });
    draw(QStringLiteral("openpath.png"), 31, 31, [](QPainter& p) { choosePath(p, kInk); });
    // Plain and hot variants may differ in size (31 vs 30 here); draw() scales the same 100-unit
    // design to whatever height it is given.
    draw(QStringLiteral("openpathhot.png"), 30, 30, [](QPainter& p) {
        hotTile(p);
        choosePath(p, kBlue);
    });
    draw(QStringLiteral("openfloder.png"), 34, 34, [](QPainter& p) { openFolder(p, kInk); });
    draw(QStringLiteral("openfloder_hot.png"), 36, 36, [](QPainter& p) {
        hotTile(p);
        openFolder(p, kBlue);
    });
    draw(QStringLiteral("arrowright.png"), 20, 20, [](QPainter& p) { chevron(p, kInk, false); });
    draw(QStringLiteral("arrowhotright.png"), 20, 20, [](QPainter& p) { chevron(p, kHotBlue, false); });
    draw(QStringLiteral("arrowdown.png"), 20, 20, [](QPainter& p) { chevron(p, kInk, true); });
    draw(QStringLiteral("spinup.png"), 10, 10, [](QPainter& p) { stepArrow(p, kInk, true); });
    draw(QStringLiteral("spindown.png"), 10, 10, [](QPainter& p) { stepArrow(p, kInk, false); });
    draw(QStringLiteral("spinup_off.png"), 10, 10, [](QPainter& p) { stepArrow(p, kLightGrey, true); });
    draw(QStringLiteral("spindown_off.png"), 10, 10, [](QPainter& p) { stepArrow(p, kLightGrey, false); });
    draw(QStringLiteral("copy.png"), 25, 25, copySheets);
    draw(QStringLiteral("warning.png"), 40, 40, [](QPainter& p) {
        badge(p, kOrange, true);
        p.setPen(stroke(Qt::white, 11));
        p.drawLine(QPointF(50, 34), QPointF(50, 62));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(50, 78), 6.5, 6.5);
    });
    draw(QStringLiteral("info.png"), 40, 40, [](QPainter& p) {
        badge(p, kBlue, false);
        p.setPen(stroke(Qt::white, 11));
        p.drawLine(QPointF(50, 45), QPointF(50, 74));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(50, 27), 7, 7);
    });
    draw(QStringLiteral("error.png"), 40, 40, [](QPainter& p) {
        badge(p, kRed, false);
        cross(p, Qt::white, 32, 11);
    });
    draw(QStringLiteral("ic_close.png"), 24, 24, [](QPainter& p) { cross(p, kGrey, 26, 10); });
    draw(QStringLiteral("ic_close_white.png"), 24, 24, [](QPainter& p) { cross(p, Qt::white, 26, 10); });
    draw(QStringLiteral("unchecked.png"), 16, 16, [](QPainter& p) { checkBox(p, nullptr); });
    // Channel pictures are named 1.png to 16.png while kChannel is indexed from zero; i is
    // captured by value so each lambda keeps its own index.
    for (int i = 0; i < 16; ++i) {
        draw(QString::number(i + 1) + QStringLiteral(".png"), 16, 16,
             [i](QPainter& p) { checkBox(p, &kChannel[i]); });
    }
    // The sheet is made only after all images exist, because it reads them back from the folder;
    // its failure counts like any other.
    if (argc == 3 && !writeContactSheet(QString::fromLocal8Bit(argv[2]))) ++g_failures;
    return g_failures == 0 ? 0 : 1;
}
