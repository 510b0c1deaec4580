// Pictures of the session editor with a protocol's own fields: an XMPP
// account (domain and resource, connection security, connect server and
// port) and an IRC account (server, port, SSL, encoding), as PNG files in
// the test's working folder (the build folder). The frame grows by the
// protocol's rows and the fields above keep their room.
#include "sessiontest.h"

#include "pmlistbox.h"

#include <QDir>
#include <QImage>

#include <set>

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
    } cases[] = {{"XMPP", "session-editor-xmpp.png", 200}, {"IRC", "session-editor-irc.png", 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        click(sm.control(4));
        settle();
        ASSERT_EQ(openEditors().size(), 1u);
        HWND frame = openEditors()[0];
        HWND client = editorClient(frame);
        WinSetWindowText(WinWindowStackFromID(client, 2)->hwnd, "pat");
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
        savePicture(frame, c.file);
        WinDestroyWindow(frame);
        settle();
    }
    sm.close();
}

} // namespace
