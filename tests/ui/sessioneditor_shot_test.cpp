// Pictures of the session editor with a protocol's own fields: an XMPP
// account (domain and resource, connection security, connect server and
// port) and an IRC account (server, port, SSL, encoding), as PNG files in
// the test's working folder (the build folder). The frame grows by the
// protocol's rows and the fields above keep their room; every label and
// check box of the protocol's rows shows its text whole, and no control
// reaches past the window's edge, however narrow the window was.
#include "sessiontest.h"

#include "pmlistbox.h"

#include <QDir>
#include <QImage>

#include <set>
#include <string>
#include <vector>

using namespace sessiontest;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

LONG frameHeight(HWND frame)
{
    SWP swp;
    WinQueryWindowPos(frame, &swp);
    return swp.cy;
}

std::string savePicture(HWND frame, const char *name)
{
    QImage image = pmWidget(frame)->window()->grab().toImage();
    QString path = QDir::current().absoluteFilePath(QString::fromUtf8(name));
    EXPECT_TRUE(image.save(path, "PNG"));
    printf("Screenshot: %s\n", path.toUtf8().constData());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << "the picture is blank";
    return path.toStdString();
}

/* The texts of the protocol's rows cut short or past the window's edge;
 * empty when every one shows whole. */
std::vector<std::string> cutControls(HWND client)
{
    std::vector<std::string> cut;
    QWidget *window = pmWidget(client);
    /* The fields above end where the window's margin starts. */
    QWidget *name = pmWidget(WinWindowStackFromID(client, 2)->hwnd);
    int edge = name->mapTo(window, QPoint(name->width(), 0)).x();
    for (USHORT id = 100; id < 600; id++) {
        WindowStackItem *item = WinWindowStackFromID(client, id);
        if (!item || !item->hwnd)
            continue;
        QWidget *w = pmWidget(item->hwnd);
        char text[256] = "";
        WinQueryWindowText(item->hwnd, sizeof text, text);
        QPoint right = w->mapTo(window, QPoint(w->width(), 0));
        if (right.x() > edge)
            cut.push_back(std::string("past the edge: ") + text);
        bool label = id >= 400;
        bool box = !label && w->inherits("QAbstractButton");
        int room = w->width() - (box ? 24 : 0);
        if ((label || box) && w->fontMetrics().horizontalAdvance(QString::fromUtf8(text)) > room)
            cut.push_back(std::string("cut: ") + text);
    }
    return cut;
}

/* Selects the protocol's line as a click would. */
void choose(HWND protocols, const char *name)
{
    LONG count = LONGFROMMR(WinSendMsg(protocols, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < count; i++) {
        char text[64] = "";
        WinSendMsg(protocols, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
        if (strcmp(text, name) == 0) {
            WinSendMsg(protocols, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
            WinSendMsg(WinQueryWindow(protocols, QW_OWNER), WM_CONTROL, MPFROM2SHORT(7, LN_SELECT),
                       MPFROMHWND(protocols));
        }
    }
}

TEST(SessionEditorShot, ProtocolFieldsOfXmppAndIrc)
{
    Manager sm;
    sm.open();
    const struct {
        const char *protocol;
        const char *file;
        USHORT firstOption; /* a control the protocol's rows must show */
        LONG width;         /* the frame's before, 0: as it opens */
    } cases[] = {{"XMPP", "session-editor-xmpp.png", 200, 0},
                 {"IRC", "session-editor-irc.png", 200, 0},
                 {"IRC", "session-editor-irc-narrow.png", 200, 260}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        click(sm.control(4));
        settle();
        ASSERT_EQ(openEditors().size(), 1u);
        HWND frame = openEditors()[0];
        HWND client = editorClient(frame);
        WinSetWindowText(WinWindowStackFromID(client, 2)->hwnd, "pat");
        if (c.width) {
            SWP swp;
            WinQueryWindowPos(frame, &swp);
            WinSetWindowPos(frame, HWND_TOP, swp.x, swp.y, c.width, swp.cy, SWP_SIZE);
            settle();
        }
        LONG before = frameHeight(frame);
        HWND protocols = WinWindowStackFromID(client, 7)->hwnd;
        LONG listHeight = pmWidget(protocols)->height();
        choose(protocols, c.protocol);
        settle(200);
        EXPECT_GT(frameHeight(frame), before) << "the frame did not grow";
        EXPECT_EQ(pmWidget(protocols)->height(), listHeight) << "the list lost room";
        WindowStackItem *option = WinWindowStackFromID(client, c.firstOption);
        ASSERT_NE(option, nullptr);
        EXPECT_TRUE(pmWidget(option->hwnd)->isVisible());
        EXPECT_GT(pmWidget(option->hwnd)->height(), 10);
        EXPECT_EQ(cutControls(client), std::vector<std::string>());
        savePicture(frame, c.file);
        WinDestroyWindow(frame);
        settle();
    }
    sm.close();
}

} // namespace
