// Draws the program's pointers and the bullet bitmap as PNG files.
//
//   drawres <resources folder> [contact sheet.png]
//
// Writes pointers/ptrNN-SS.png for every pointer NN and pixel size SS, and
// bitmaps/bmp01-bullets.png. The PNGs are committed; run this after changing a
// design. Sizes: 32 is the normal size, 16 the mini size, 64 (and 32 for mini
// icons) serve screens at twice the density. The 16 px images are drawn on
// their own pixel grid rather than scaled down.
//
// [SECTION] Drawing helpers and letters
// [SECTION] Designs
// [SECTION] Bullet bitmap
// [SECTION] Output

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

// [SECTION] Drawing helpers and letters

namespace {

// Sides in pixels; main writes one PNG for each pointer and each of these.
const int pointerSizes[] = {16, 32, 64};
// Last id of the unbroken run starting at 1. Raising it also needs a branch in renderPointer, as
// an id without one comes out fully transparent, and a look at contactSheet, which has room for
// two rows of 13.
const int pointerCount = 26;
// Drawn besides 1 to pointerCount: the buddy list's chat.
const int chatPointer = 127;

// Designs work in a 32 x 32 unit space; at 16 px one pixel is two units, so
// mini geometry keeps to even units.
struct Canvas {
    // Only a reference: the painter must outlive the Canvas, and its scale must already map 32
    // units to px pixels.
    QPainter &p;
    int px;
    bool mini() const { return px <= 16; }
    // Width of one output pixel in design units: 2 at 16 px, 1 at 32 px, 0.5 at 64 px. Outlines
    // drawn with it stay one pixel wide at every size.
    double onePixel() const { return 32.0 / px; }
};

// The width is in the painter's current units, so it grows and shrinks with whatever scale is set
// when the path is stroked.
QPen strokePen(QColor colour, double width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Letters are drawn as strokes in an 8 x 10 box, so they look alike at every
// size and need no font.
QPainterPath letterPath(char letter)
{
    // A letter without a case leaves the path empty, and drawLetter then draws nothing. '*' has
    // none because drawEmblem fills a star instead.
    QPainterPath path;
    switch (letter) {
    case 'A':
        path.moveTo(0, 10);
        path.lineTo(4, 0);
        path.lineTo(8, 10);
        path.moveTo(1.6, 6.6);
        path.lineTo(6.4, 6.6);
        break;
    case 'G': {
        QRectF box(0, 0, 8, 10);
        path.arcMoveTo(box, 50);
        // Qt counts arc angles in degrees, counter-clockwise from three o'clock. Starting at 50
        // and sweeping 310 ends at 360, the point (8, 5), from where the next line draws the bar
        // inwards.
        path.arcTo(box, 50, 310);
        path.lineTo(4.6, 5);
        break;
    }
    case 'I':
        path.moveTo(4, 0);
        path.lineTo(4, 10);
        path.moveTo(1.8, 0);
        path.lineTo(6.2, 0);
        path.moveTo(1.8, 10);
        path.lineTo(6.2, 10);
        break;
    case '#':
        path.moveTo(2.6, 0);
        path.lineTo(2.6, 10);
        path.moveTo(5.4, 0);
        path.lineTo(5.4, 10);
        path.moveTo(0, 3.4);
        path.lineTo(8, 3.4);
        path.moveTo(0, 6.6);
        path.lineTo(8, 6.6);
        break;
    case 'J':
        path.moveTo(2.5, 0);
        path.lineTo(6.5, 0);
        path.moveTo(6.5, 0);
        path.lineTo(6.5, 6.5);
        // The arc's box is centred on (3.5, 6.5), so angle 0 is (6.5, 6.5), just where the stem
        // ends. The negative sweep runs clockwise through the bottom to (0.5, 6.5).
        path.arcTo(QRectF(0.5, 3, 6, 7), 0, -180);
        break;
    case 'M':
        path.moveTo(0, 10);
        path.lineTo(0, 0);
        path.lineTo(4, 6);
        path.lineTo(8, 0);
        path.lineTo(8, 10);
        break;
    case 'N':
        path.moveTo(0, 10);
        path.lineTo(0, 0);
        path.lineTo(8, 10);
        path.lineTo(8, 0);
        break;
    case 'Q':
        path.addEllipse(QRectF(0, 0, 8, 10));
        path.moveTo(5, 7);
        // The tail leaves the 8 x 10 box by 0.6 units on purpose of shape, so a Q reaches slightly
        // further right and down than its nominal height.
        path.lineTo(8.6, 10.6);
        break;
    case 'S': {
        QRectF top(0.5, 0, 7, 5);
        QRectF bottom(0.5, 5, 7, 5);
        path.arcMoveTo(top, 30);
        // The upper arc runs from 30 to 270 degrees and ends at (4, 5). The lower one begins at 90
        // degrees of its own box, the same point, and turns the other way, so the two join without
        // a gap.
        path.arcTo(top, 30, 240);
        path.arcTo(bottom, 90, -240);
        break;
    }
    case 'X':
        path.moveTo(0, 0);
        path.lineTo(8, 10);
        path.moveTo(8, 0);
        path.lineTo(0, 10);
        break;
    case 'Y':
        path.moveTo(0, 0);
        path.lineTo(4, 5);
        path.lineTo(8, 0);
        path.moveTo(4, 5);
        path.lineTo(4, 10);
        break;
    case 'Z':
        path.moveTo(0, 0);
        path.lineTo(8, 0);
        path.lineTo(0, 10);
        path.lineTo(8, 10);
        break;
    }
    return path;
}

// Strokes `letter` centred on `centre`, `height` units tall.
void drawLetter(Canvas &c, char letter, QPointF centre, double height, double width, QColor colour)
{
    // k converts box units to canvas units. Moving by 4k and 5k puts the middle of the 8 x 10 box
    // on centre.
    double k = height / 10.0;
    c.p.save();
    c.p.translate(centre.x() - 4 * k, centre.y() - 5 * k);
    c.p.scale(k, k);
    c.p.setBrush(Qt::NoBrush);
    // The scale above would also thicken the pen, so the width is divided by k first. For height
    // 15 and width 3.2, k is 1.5, the pen is 2.13, and the stroke comes out 3.2 wide again.
    c.p.setPen(strokePen(colour, width / k));
    c.p.drawPath(letterPath(letter));
    c.p.restore();
}

// Ten points 36 degrees apart alternate between the outer and inner radius. As y grows downwards,
// the start angle of -90 degrees puts the first tip at the top.
QPainterPath starPath(QPointF centre, double outer, double inner)
{
    QPainterPath path;
    for (int i = 0; i < 10; i++) {
        double r = i % 2 ? inner : outer;
        double a = -M_PI / 2 + i * M_PI / 5;
        QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// Spaces the corners evenly on a circle, the first at startAngle in radians. With -M_PI / 2 a
// corner points up, which makes four corners a diamond and not an upright square.
QPainterPath polygonPath(QPointF centre, double radius, int corners, double startAngle)
{
    QPainterPath path;
    for (int i = 0; i < corners; i++) {
        double a = startAngle + i * 2 * M_PI / corners;
        QPointF pt(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// A face-lit fill: lighter at the top left, the colour itself at the bottom.
QBrush shaded(QColor colour, const QRectF &box, bool flat)
{
    // Callers pass flat for mini images, which get one solid colour in place of the diagonal
    // gradient.
    if (flat)
        return colour;
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, colour.lighter(135));
    g.setColorAt(1, colour.darker(110));
    return g;
}

// [SECTION] Designs

enum class Badge { Circle, Rounded, Diamond, Hexagon, Shield };

// renderPointer picks entries by emblems[id - 7], so an entry's place in the table decides its
// pointer number, and inserting one in the middle renumbers those after it. A glyph other than '*'
// needs a case in letterPath.
struct Emblem {
    Badge shape;
    QColor colour;
    char glyph; // '*' is a star
};

// Pointers 7 to 19.
const Emblem emblems[] = {
    {Badge::Circle, QColor(0xE0, 0x9A, 0x10), 'A'},
    {Badge::Rounded, QColor(0x2E, 0x9E, 0x4F), 'G'},
    {Badge::Circle, QColor(0x14, 0x9C, 0x9C), 'I'},
    {Badge::Rounded, QColor(0x5A, 0x62, 0x70), '#'},
    {Badge::Hexagon, QColor(0x3B, 0x5B, 0xDB), 'J'},
    {Badge::Rounded, QColor(0x1C, 0x8F, 0xD9), 'M'},
    {Badge::Hexagon, QColor(0xEF, 0x6C, 0x1A), 'X'},
    {Badge::Rounded, QColor(0x1F, 0x2F, 0x5C), '*'},
    {Badge::Rounded, QColor(0xC6, 0x28, 0x28), 'N'},
    {Badge::Circle, QColor(0x26, 0x26, 0x26), 'Q'},
    {Badge::Circle, QColor(0x8E, 0x44, 0xAD), 'S'},
    {Badge::Diamond, QColor(0xD6, 0x33, 0x6C), 'Y'},
    {Badge::Shield, QColor(0x6D, 0x4C, 0x41), 'Z'},
};

// Builds the outline inside box; the polygons use radii a little over half its width to look as
// large as the other badges.
QPainterPath badgePath(Badge shape, const QRectF &box)
{
    QPainterPath path;
    QPointF centre = box.center();
    double r = box.width() / 2;
    switch (shape) {
    case Badge::Circle:
        path.addEllipse(box);
        break;
    case Badge::Rounded:
        path.addRoundedRect(box, r * 0.38, r * 0.38);
        break;
    case Badge::Diamond:
        // The corners overshoot the box and the intersection cuts them blunt. With a 29 unit box,
        // r is 14.5 and the radius 16.24, so each tip loses 1.74 units.
        path = polygonPath(centre, r * 1.12, 4, -M_PI / 2);
        path = path.intersected([&] {
            QPainterPath b;
            b.addRect(box);
            return b;
        }());
        break;
    case Badge::Hexagon:
        // Not clipped: for r = 14.5 the top and bottom corners pass the box by 0.87 units, which
        // still fits in the rim of 1.5.
        path = polygonPath(centre, r * 1.06, 6, -M_PI / 2);
        break;
    case Badge::Shield:
        path.moveTo(box.left(), box.top());
        path.lineTo(box.right(), box.top());
        path.lineTo(box.right(), box.top() + box.height() * 0.45);
        // The sides run straight for 45 percent of the height, then two mirrored curves meet in
        // the point at the bottom centre.
        path.cubicTo(box.right(), box.top() + box.height() * 0.8, centre.x() + r * 0.4,
                     box.bottom() - r * 0.1, centre.x(), box.bottom());
        path.cubicTo(centre.x() - r * 0.4, box.bottom() - r * 0.1, box.left(),
                     box.top() + box.height() * 0.8, box.left(), box.top() + box.height() * 0.45);
        path.closeSubpath();
        break;
    }
    return path;
}

void drawEmblem(Canvas &c, const Emblem &e)
{
    // The mini emblem sits on a buddy's icon: a white rim keeps it apart.
    double rim = c.mini() ? 2 : 1.5;
    // Inset by the rim, so that the white stroke around the shape has room on the canvas.
    QRectF box(rim, rim, 32 - 2 * rim, 32 - 2 * rim);
    QPainterPath shape = badgePath(e.shape, box);
    // A stroke lies half on each side of its path, so twice the rim leaves one rim's width
    // outside. The inner half is covered by the fill below, which is why the white must be drawn
    // first.
    c.p.setPen(strokePen(Qt::white, 2 * rim));
    c.p.setBrush(Qt::NoBrush);
    c.p.drawPath(shape);
    c.p.setPen(c.mini() ? Qt::NoPen : strokePen(e.colour.darker(140), c.onePixel()));
    c.p.setBrush(shaded(e.colour, box, c.mini()));
    c.p.drawPath(shape);

    // The shield narrows downwards, so its glyph sits 1.5 units higher, where there is more width.
    QPointF centre(16, e.shape == Badge::Shield ? 14.5 : 16);
    double glyphHeight = c.mini() ? 16 : (e.shape == Badge::Diamond ? 13 : 15);
    double stroke = c.mini() ? 3.4 : 3.2;
    if (e.glyph == '*') {
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(Qt::white);
        // A star's lower tips reach only 0.81 of the outer radius below its centre. Moving it down
        // by 0.8 makes it look centred: with radius 10 it spans about 6.8 to 24.9.
        c.p.drawPath(starPath(centre + QPointF(0, 0.8), c.mini() ? 11 : 10, c.mini() ? 4.6 : 4));
    } else {
        drawLetter(c, e.glyph, centre, glyphHeight, stroke, Qt::white);
    }
}

// Presence orbs, pointers 2 to 6.
enum class Presence { Available, Away, Unavailable, Invisible, Offline };

// The presence mark is drawn over this by the caller, so the orb must come first.
void drawOrb(Canvas &c, QColor colour, bool flat)
{
    QRectF box = c.mini() ? QRectF(2, 2, 28, 28) : QRectF(3, 3, 26, 26);
    c.p.setPen(strokePen(colour.darker(150), c.mini() ? 2 : 1.2));
    if (flat) {
        c.p.setBrush(colour);
    } else {
        // The bright spot lies up and left of the middle. Beyond the gradient's radius, 18.2 units
        // for the 26 unit box, the plain colour continues.
        QRadialGradient g(box.center() - QPointF(4, 5), box.width() * 0.7);
        g.setColorAt(0, colour.lighter(150));
        g.setColorAt(1, colour);
        c.p.setBrush(g);
    }
    c.p.drawEllipse(box);
}

// The states are in pointer order: renderPointer casts id - 2 to Presence, so reordering the
// enumerators would swap the images of pointers 2 to 6.
void drawPresence(Canvas &c, Presence state)
{
    bool flat = c.mini();
    double mark = c.mini() ? 4 : 3.4;
    switch (state) {
    case Presence::Available: {
        drawOrb(c, QColor(0x2E, 0xB0, 0x3A), flat);
        QPainterPath tick;
        tick.moveTo(9.5, 16.5);
        tick.lineTo(14, 21);
        tick.lineTo(22.5, 11.5);
        c.p.setPen(strokePen(Qt::white, mark));
        c.p.setBrush(Qt::NoBrush);
        c.p.drawPath(tick);
        break;
    }
    case Presence::Away: {
        drawOrb(c, QColor(0xF0, 0xA0, 0x0A), flat);
        QPainterPath hands;
        hands.moveTo(16, 8.5);
        hands.lineTo(16, 16);
        hands.lineTo(21.5, 19.5);
        c.p.setPen(strokePen(Qt::white, mark));
        c.p.setBrush(Qt::NoBrush);
        c.p.drawPath(hands);
        break;
    }
    case Presence::Unavailable:
        drawOrb(c, QColor(0xD9, 0x30, 0x25), flat);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(Qt::white);
        c.p.drawRoundedRect(c.mini() ? QRectF(8, 14, 16, 4) : QRectF(8.5, 13.8, 15, 4.4), 1, 1);
        break;
    // Built without drawOrb: a translucent disc, a dashed ring and a dot, so that what lies behind
    // shows through.
    case Presence::Invisible: {
        QRectF box = c.mini() ? QRectF(3, 3, 26, 26) : QRectF(3.5, 3.5, 25, 25);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(QColor(0xE4, 0xE9, 0xF1, 200));
        c.p.drawEllipse(box);
        QPen dashes = strokePen(QColor(0x5E, 0x70, 0x8A), c.mini() ? 2.6 : 2.2);
        // Round caps would lengthen each dash by half the pen width at both ends and nearly close
        // the gaps.
        dashes.setCapStyle(Qt::FlatCap);
        // Dash lengths count in pen widths: at normal size 2.2 x 2.2 gives dashes of 4.84 units
        // and 1.4 x 2.2 gaps of 3.08.
        dashes.setDashPattern({c.mini() ? 2.0 : 2.2, c.mini() ? 1.6 : 1.4});
        c.p.setPen(dashes);
        c.p.setBrush(Qt::NoBrush);
        c.p.drawEllipse(box);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(QColor(0x5E, 0x70, 0x8A));
        c.p.drawEllipse(QPointF(16, 16), c.mini() ? 3 : 2.6, c.mini() ? 3 : 2.6);
        break;
    }
    // The light disc covers the middle of the grey orb and leaves a thick ring.
    case Presence::Offline:
        drawOrb(c, QColor(0x8C, 0x8C, 0x8C), flat);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(QColor(0xF4, 0xF4, 0xF4));
        c.p.drawEllipse(QPointF(16, 16), c.mini() ? 6 : 6.5, c.mini() ? 6 : 6.5);
        break;
    }
}

// A person's head and shoulders inside the box (x, y, w, w * 1.1).
void drawPerson(Canvas &c, QPointF topLeft, double w, QColor colour)
{
    // An inset of 0.28 w and a width of 0.44 w centre the head at 0.5 w.
    QRectF head(topLeft.x() + w * 0.28, topLeft.y(), w * 0.44, w * 0.44);
    QPainterPath body;
    QRectF torso(topLeft.x(), topLeft.y() + w * 0.5, w, w * 1.1);
    body.moveTo(torso.left(), topLeft.y() + w * 1.1);
    // Uses just the upper half of the torso's ellipse: from its left side clockwise over the top
    // to the right, after which closing the path forms the base.
    body.arcTo(torso, 180, -180);
    body.closeSubpath();
    c.p.setPen(strokePen(colour.darker(160), c.onePixel()));
    c.p.setBrush(shaded(colour, torso, c.mini()));
    c.p.drawPath(body);
    c.p.setBrush(shaded(colour, head, c.mini()));
    c.p.drawEllipse(head);
}

// The paler person is drawn first, so the blue one in front overlaps it.
void drawGroup(Canvas &c)
{
    if (c.mini()) {
        drawPerson(c, QPointF(12, 4), 18, QColor(0x8F, 0xA8, 0xC8));
        drawPerson(c, QPointF(2, 10), 18, QColor(0x2F, 0x6F, 0xD6));
    } else {
        drawPerson(c, QPointF(13, 3), 17, QColor(0x8F, 0xA8, 0xC8));
        drawPerson(c, QPointF(3, 10), 18, QColor(0x2F, 0x6F, 0xD6));
    }
}

// tailBase is the left end of the tail's root and tailWidth runs right from it. The root has to
// lie inside body, as 24 does in a body ending at 24.5: the union then gives one outline with no
// line across the root.
QPainterPath bubblePath(const QRectF &body, QPointF tailBase, QPointF tailTip, double tailWidth,
                        double radius)
{
    QPainterPath rounded;
    rounded.addRoundedRect(body, radius, radius);
    QPainterPath tail;
    tail.moveTo(tailBase);
    tail.lineTo(tailTip);
    tail.lineTo(tailBase + QPointF(tailWidth, 0));
    tail.closeSubpath();
    return rounded.united(tail);
}

void drawProgram(Canvas &c)
{
    QColor back(0x3B, 0xA5, 0x5C), front(0x2F, 0x6F, 0xD6);
    QPainterPath rear, fore;
    if (c.mini()) {
        rear = bubblePath(QRectF(10, 2, 20, 14), QPointF(22, 15), QPointF(28, 22), 4, 4);
        fore = bubblePath(QRectF(2, 10, 22, 14), QPointF(6, 23), QPointF(4, 30), 6, 4);
    } else {
        rear = bubblePath(QRectF(11, 2.5, 19, 14), QPointF(22, 16), QPointF(27.5, 22), 4, 4.5);
        fore = bubblePath(QRectF(2, 10, 22, 14.5), QPointF(6, 24), QPointF(4.5, 30), 6, 4.5);
    }
    c.p.setPen(strokePen(back.darker(150), c.onePixel()));
    c.p.setBrush(shaded(back, rear.boundingRect(), c.mini()));
    c.p.drawPath(rear);
    // This white stroke goes over the rear bubble and under the front one, leaving a light gap
    // where they overlap.
    c.p.setPen(strokePen(Qt::white, c.mini() ? 2 : 1.5));
    c.p.setBrush(Qt::NoBrush);
    c.p.drawPath(fore);
    c.p.setPen(strokePen(front.darker(150), c.onePixel()));
    c.p.setBrush(shaded(front, fore.boundingRect(), c.mini()));
    c.p.drawPath(fore);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(Qt::white);
    double dot = c.mini() ? 2 : 1.8;
    // The dots are centred on the front bubble, which spans x from 2 to 24 and so has its middle
    // at 13.
    for (double x : {7.0, 13.0, 19.0})
        c.p.drawEllipse(QPointF(x, 17), dot, dot);
}

// Drawn as a mini icon over a buddy's icon: bold outline, few details.
void drawConversation(Canvas &c)
{
    QColor ink(0x1E, 0x3A, 0x6E);
    QPainterPath bubble = c.mini()
                              ? bubblePath(QRectF(3, 3, 26, 19), QPointF(7, 21), QPointF(5, 29), 7, 5)
                              : bubblePath(QRectF(3, 3.5, 26, 18.5), QPointF(7.5, 21.5),
                                           QPointF(5.5, 28.5), 6.5, 5);
    // Wider than the ink outline drawn over it, so a white halo stays visible outside: (5 - 2.4) /
    // 2 = 1.3 units at mini size, 1.1 otherwise.
    c.p.setPen(strokePen(Qt::white, c.mini() ? 5 : 4));
    c.p.setBrush(Qt::NoBrush);
    c.p.drawPath(bubble);
    c.p.setPen(strokePen(ink, c.mini() ? 2.4 : 1.8));
    c.p.setBrush(QColor(0xFF, 0xF6, 0xC4));
    c.p.drawPath(bubble);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(ink);
    double dot = c.mini() ? 2.2 : 1.9;
    for (double x : {9.5, 16.0, 22.5})
        c.p.drawEllipse(QPointF(x, 12.5), dot, dot);
}

// A chat kept in the buddy list: a room's sign in a speech bubble.
void drawChat(Canvas &c)
{
    QColor fill(0x3B, 0xA5, 0x5C);
    QPainterPath bubble =
        c.mini() ? bubblePath(QRectF(2, 3, 28, 21), QPointF(8, 23), QPointF(6, 30), 6, 6)
                 : bubblePath(QRectF(2, 3, 28, 20.5), QPointF(8, 22.5), QPointF(6, 29.5), 6, 5.5);
    c.p.setPen(strokePen(fill.darker(150), c.onePixel()));
    c.p.setBrush(shaded(fill, bubble.boundingRect(), c.mini()));
    c.p.drawPath(bubble);
    // 13.5 is the middle of the mini bubble's body, which spans 3 to 24; the tail is left out of
    // the centring.
    drawLetter(c, '#', QPointF(16, 13.5), c.mini() ? 14 : 13, c.mini() ? 3.2 : 2.6, Qt::white);
}

// The filter buttons show a clear flag as a faded, colourless presence.
QImage dimmed(const QImage &image)
{
    // The loop below needs 32-bit pixels whose colour is not multiplied by alpha, because it sets
    // the two independently. The argument stays unchanged, as scanLine detaches the copy.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); y++) {
        QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); x++) {
            // Squeezes brightness 0 to 255 into 150 to 250, so dark outlines turn pale too. The
            // next line cuts alpha to 55 percent: 255 becomes 140.
            int grey = 150 + qGray(line[x]) * 100 / 255;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 55 / 100);
        }
    }
    return out;
}

// An id that matches no branch yields a fully transparent image and no error.
QImage renderPointer(int id, int px)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // 21 to 25 are the dimmed forms of 2 to 6. Since id - 19 falls outside this range, the
    // recursion goes one level deep.
    if (id >= 21 && id <= 25)
        return dimmed(renderPointer(id - 19, px));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Gives the designs their 32 x 32 space at every pixel size.
    p.scale(px / 32.0, px / 32.0);
    Canvas c{p, px};
    if (id == 1)
        drawProgram(c);
    else if (id >= 2 && id <= 6)
        drawPresence(c, Presence(id - 2));
    else if (id >= 7 && id <= 19)
        drawEmblem(c, emblems[id - 7]);
    else if (id == 20)
        drawGroup(c);
    else if (id == 26)
        drawConversation(c);
    else if (id == chatPointer)
        drawChat(c);
    // The painter has to let go of the image before it is converted and returned.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// [SECTION] Bullet bitmap

// Column s holds bullets of n = s + 4 pixels at x = s(s + 7) / 2 (0, 4, 9,
// 15); style t sits t * n rows above the bottom row.
bool bulletBit(int style, int n, int i, int j)
{
    // Centre of the n pixels, halfway between two of them when n is even.
    double c = (n - 1) / 2.0;
    auto inDisc = [&](int a, int b) {
        if (a < 0 || b < 0 || a >= n || b >= n)
            return false;
        double d = (a - c) * (a - c) + (b - c) * (b - c);
        // The limit is tuned to small sizes. For n = 4 it is 3: a corner pixel has d = 4.5 and
        // drops out, its neighbour on the edge has 2.5 and stays.
        return d <= n * n / 4.0 - n / 4.0;
    };
    switch (style) {
    case 0:
        return inDisc(i, j);
    case 1:
        // The circle's outline: pixels of the disc with at least one of four neighbours outside
        // it. Positions beyond the box count as outside, so pixels on its edge are kept.
        return inDisc(i, j) &&
               !(inDisc(i - 1, j) && inDisc(i + 1, j) && inDisc(i, j - 1) && inDisc(i, j + 1));
    case 2:
        return true;
    default:
        return i == 0 || j == 0 || i == n - 1 || j == n - 1;
    }
}

QImage renderBullets()
{
    // The widest column starts at x = 15 with 7 pixel bullets and ends at 22; four such bullets
    // stacked give 28.
    const int width = 22, height = 28;
    QImage image(width, height, QImage::Format_Mono);
    // In this one-bit image 0 is white and 1 black, so fill(0) clears it and setPixel with 1 sets
    // a dot.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int s = 0; s < 4; s++) {
        // Rows count up from the bottom: for n = 4, style 1 fills rows 23 up to 20. The narrower
        // columns leave white space at the top, 12 rows in the case of n = 4.
        int n = s + 4;
        int x0 = s * (s + 7) / 2;
        for (int t = 0; t < 4; t++)
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++)
                    if (bulletBit(t, n, i, j))
                        image.setPixel(x0 + i, height - 1 - (t * n + j), 1);
    }
    return image;
}

// [SECTION] Output

bool save(const QImage &image, const QString &path)
{
    // Reports the failure and returns, so that main can go on with the remaining files.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "drawres: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Every pointer at every size, each also over a buddy icon with an emblem
// and the conversation overlay as the buddy list draws them, and the bullets
// magnified.
QImage contactSheet()
{
    // Fits the 64 px image with 8 px to spare. Thirteen columns hold the pointers and a fourteenth
    // the bullets.
    const int cell = 72;
    QImage sheet(cell * 14, cell * 6 + 140, QImage::Format_ARGB32);
    sheet.fill(QColor(0xF2, 0xF2, 0xF2));
    QPainter p(&sheet);
    for (int id = 1; id <= pointerCount; id++) {
        // Each row of pointers takes three cells in height: the 64 px image, then 32 and 16 px
        // side by side, then the mini image magnified.
        int col = (id - 1) % 13, row = (id - 1) / 13;
        int x = col * cell + 4, y = row * cell * 3 + 4;
        p.drawImage(x, y, renderPointer(id, 64));
        p.drawImage(x, y + cell, renderPointer(id, 32));
        p.drawImage(x + 36, y + cell, renderPointer(id, 16));
        p.drawImage(x, y + 2 * cell, renderPointer(id, 16).scaled(48, 48));
    }
    int y = cell * 6 + 4;
    for (int k = 0; k < 13; k++) {
        int x = k * cell + 4;
        // Cycles through the five presences while k walks through all 13 emblems.
        QImage buddy = renderPointer(2 + k % 5, 32);
        QPainter b(&buddy);
        // The conversation goes in the top right quarter and the emblem in the bottom left, each
        // 16 px on a 32 px icon.
        b.drawImage(16, 0, renderPointer(26, 16));
        b.drawImage(0, 16, renderPointer(7 + k, 16));
        b.end();
        p.drawImage(x, y, buddy);
        p.drawImage(x, y + 36, buddy.scaled(64, 64));
    }
    // Three times the real size of 22 x 28.
    p.drawImage(13 * cell + 4, y, renderBullets().scaled(66, 84));
    p.end();
    return sheet;
}

}

int main(int argc, char **argv)
{
    // Comes before the arguments are counted because Qt removes its own options from argc and
    // argv.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: drawres <resources folder> [contact sheet.png]\n");
        // 2 means wrong usage; 1 means that a folder or file could not be written.
        return 2;
    }
    QDir root(QString::fromLocal8Bit(argv[1]));
    if (!root.mkpath("pointers") || !root.mkpath("bitmaps")) {
        std::fprintf(stderr, "drawres: cannot create the output folders\n");
        return 1;
    }
    // &= evaluates its right side even when ok is already false, so one failed write does not stop
    // the others, but still makes the exit code 1.
    bool ok = true;
    // Runs from 1 to 26, jumps to 127 and ends at 128. %02d pads to at least two digits, so the
    // last files are named ptr127-SS.png.
    for (int id = 1; id <= chatPointer; id = id == pointerCount ? chatPointer : id + 1)
        for (int px : pointerSizes)
            ok &= save(renderPointer(id, px),
                       root.filePath(QString::asprintf("pointers/ptr%02d-%02d.png", id, px)));
    ok &= save(renderBullets(), root.filePath("bitmaps/bmp01-bullets.png"));
    if (argc > 2)
        ok &= save(contactSheet(), QString::fromLocal8Bit(argv[2]));
    return ok ? 0 : 1;
}
