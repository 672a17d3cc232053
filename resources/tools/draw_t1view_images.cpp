// Draws the zoom-choice indicators of the T1 histogram view into a folder
// (resources/t1view/): for each choice a plain glyph ("_normal") and the
// same glyph in blue on a pale tile ("_hot", the checked state), 30 x 30.
//   pelorin_draw_t1view_images <output folder>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kInk(47, 54, 64);         // the forms' text colour
const QColor kBlue(4, 116, 191);       // the tab and confirm-button blue
const QColor kHotTile(214, 236, 252);  // the pale tile behind checked glyphs
const QColor kTileEdge(69, 178, 255);  // its outline

constexpr int kSize = 30;

QPen stroke(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// An arrow head at `tip` pointing along `angle` (radians), in a 100-unit box.
void head(QPainter& p, QPointF tip, double angle, const QColor& colour, double len = 13) {
    const double spread = 0.55;
    QPainterPath path;
    path.moveTo(tip);
    path.lineTo(tip - len * QPointF(std::cos(angle - spread), std::sin(angle - spread)));
    path.lineTo(tip - len * QPointF(std::cos(angle + spread), std::sin(angle + spread)));
    path.closeSubpath();
    p.setPen(stroke(colour, 3));
    p.setBrush(colour);
    p.drawPath(path);
}

// A double arrow from a to b.
void doubleArrow(QPainter& p, QPointF a, QPointF b, const QColor& c) {
    p.setPen(stroke(c, 7));
    const QPointF d = b - a;
    const double angle = std::atan2(d.y(), d.x());
    const double inset = 8 / std::hypot(d.x(), d.y());
    p.drawLine(a + inset * d, b - inset * d);
    head(p, b, angle, c);
    head(p, a, angle + M_PI, c);
}

void letter(QPainter& p, const QString& text, QRectF box, const QColor& c) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(c);
    p.drawText(box, Qt::AlignCenter, text);
}

void glyphX(QPainter& p, const QColor& c) {
    doubleArrow(p, QPointF(10, 66), QPointF(90, 66), c);
    letter(p, QStringLiteral("X"), QRectF(20, 8, 60, 44), c);
}

void glyphY(QPainter& p, const QColor& c) {
    doubleArrow(p, QPointF(30, 10), QPointF(30, 90), c);
    letter(p, QStringLiteral("Y"), QRectF(44, 28, 46, 44), c);
}

void glyphXY(QPainter& p, const QColor& c) {
    // A dashed box with a diagonal double arrow across it.
    QPen dashed = stroke(c, 5);
    dashed.setDashPattern({2, 2.2});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(14, 14, 72, 72));
    doubleArrow(p, QPointF(26, 74), QPointF(74, 26), c);
}

void glyphRestore(QPainter& p, const QColor& c) {
    // A circular arrow turning back, clockwise, to where it started.
    const QPointF centre(50, 52);
    const double r = 30;
    const double start = 150;  // degrees, counter-clockwise from 3 o'clock
    const double span = -270;
    p.setPen(stroke(c, 8));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), int(start * 16), int(span * 16));
    const double end = (start + span) * M_PI / 180;
    const QPointF at(centre.x() + r * std::cos(end), centre.y() - r * std::sin(end));
    const double direction = std::atan2(std::cos(end), std::sin(end));
    head(p, at + 10 * QPointF(std::cos(direction), std::sin(direction)), direction, c, 24);
}

void glyphHand(QPainter& p, const QColor& c) {
    // An open hand: four fingers, a thumb and the palm.
    p.setPen(stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    QPainterPath hand;
    hand.moveTo(30, 58);
    hand.lineTo(30, 28);
    hand.arcTo(QRectF(30, 18, 10, 12), 180, -180);
    hand.lineTo(40, 50);
    hand.lineTo(40, 20);
    hand.arcTo(QRectF(40, 12, 10, 12), 180, -180);
    hand.lineTo(50, 50);
    hand.lineTo(50, 22);
    hand.arcTo(QRectF(50, 14, 10, 12), 180, -180);
    hand.lineTo(60, 52);
    hand.lineTo(60, 32);
    hand.arcTo(QRectF(60, 26, 10, 12), 180, -180);
    hand.lineTo(70, 66);
    hand.cubicTo(QPointF(70, 82), QPointF(60, 90), QPointF(48, 90));
    hand.cubicTo(QPointF(38, 90), QPointF(32, 84), QPointF(26, 76));
    hand.lineTo(14, 58);
    hand.cubicTo(QPointF(10, 52), QPointF(18, 46), QPointF(24, 52));
    hand.lineTo(30, 60);
    p.drawPath(hand);
}

int g_failures = 0;

void save(const QString& folder, const QString& name, bool hot,
          const std::function<void(QPainter&, QColor)>& glyph) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(kSize / 100.0, kSize / 100.0);
        if (hot) {
            p.setPen(stroke(kTileEdge, 3));
            p.setBrush(kHotTile);
            p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);
        }
        glyph(p, hot ? kBlue : kInk);
    }
    const QString path = folder + QStringLiteral("/") + name + (hot ? "_hot.png" : "_normal.png");
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const struct {
        const char* name;
        void (*glyph)(QPainter&, const QColor&);
    } glyphs[] = {
        {"X", glyphX}, {"Y", glyphY}, {"XY", glyphXY}, {"Restore", glyphRestore}, {"hand", glyphHand}};
    for (const auto& g : glyphs) {
        for (bool hot : {false, true}) save(folder, QString::fromLatin1(g.name), hot, g.glyph);
    }
    return g_failures == 0 ? 0 : 1;
}
