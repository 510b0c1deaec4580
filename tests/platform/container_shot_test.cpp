// Pictures of the two container views on a real X server (Xvfb), written
// as PNG files for people to look at: an icon view of accounts and a tree
// of groups and buddies with an owner-drawn icon per buddy.
#include "internal.h"
#include "pmcontainer.h"
#include "pmgpi.h"
#include "pmresource.h"
#include "pmtest.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "servers/xvfb.h"

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Global because clientProc has no way to the fixture; SetUp loads it and TearDown destroys it.
HPOINTER emblem;

struct ShotRecord {
    // Has to stay the first field: the container deals in RECORDCORE pointers, and clientProc
    // casts them back to the whole record.
    RECORDCORE core;
    int buddy;
};

// The buddy list's way: the buddy's status icon with a protocol emblem.
MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_DRAWITEM) {
        auto *oi = static_cast<POWNERITEM>(PVOIDFROMMP(mp2));
        auto *info = reinterpret_cast<PCNRDRAWITEMINFO>(oi->hItem);
        auto *r = reinterpret_cast<ShotRecord *>(info->pRecord);
        // FALSE leaves the drawing to the container. Groups have buddy 0 and so keep the plain
        // icon, as do parts other than CMA_ICON.
        if (oi->idItem != CMA_ICON || !r || !r->buddy || !r->core.hptrIcon)
            return MRFROMLONG(FALSE);
        WinDrawPointer(oi->hps, oi->rclItem.xLeft, oi->rclItem.yBottom, info->pRecord->hptrIcon, DP_NORMAL);
        // Same lower left corner as the status icon and drawn after it, so the small emblem lies
        // on top.
        WinDrawPointer(oi->hps, oi->rclItem.xLeft, oi->rclItem.yBottom, emblem, DP_MINI);
        oi->fsAttributeOld = oi->fsAttribute;
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class ContainerShotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (XvfbEnvironment::pid <= 0)
            GTEST_SKIP() << "Xvfb is not available";
        HAB hab = pmTestHab();
        static BOOL registered = WinRegisterClass(hab, "Container Shot Client", clientProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Container Shot Client", "Containers", WS_VISIBLE, 0,
                                   0, &client);
        ASSERT_NE(frame, 0u);
        WinSetWindowPos(frame, HWND_TOP, 20, 20, 760, 420, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        emblem = WinLoadPointer(HWND_DESKTOP, 0, 11);
    }

    void TearDown() override
    {
        // TearDown runs after a skipped SetUp as well, when there is no frame and no emblem, hence
        // the checks. The frame goes first because its records refer to the icons until then.
        if (frame)
            WinDestroyWindow(frame);
        for (HPOINTER p : pointers)
            WinDestroyPointer(p);
        if (emblem)
            WinDestroyPointer(emblem);
        pmPump(20);
    }

    // The client is the owner, so WM_DRAWITEM reaches clientProc. CMA_FLWINDOWATTR limits the
    // change to the view attributes; the other CNRINFO fields are ignored.
    HWND container(ULONG style, ULONG view, LONG x, LONG cx)
    {
        HWND hwnd = WinCreateWindow(client, WC_CONTAINER, nullptr, style, x, 10, cx, 380, client, HWND_TOP, 1,
                                    nullptr, nullptr);
        CNRINFO info{sizeof info, view, 0, 0, 0};
        WinSendMsg(hwnd, CM_SETCNRINFO, &info, MPFROMLONG(CMA_FLWINDOWATTR));
        return hwnd;
    }

    // Keeps the handle for TearDown, since a record just refers to its icon.
    HPOINTER pointer(ULONG id)
    {
        pointers.push_back(WinLoadPointer(HWND_DESKTOP, 0, id));
        return pointers.back();
    }

    PRECORDCORE add(HWND hwnd, const char *text, ULONG icon, PRECORDCORE parent = nullptr, ULONG attr = 0,
                    bool buddy = false)
    {
        // The container adds its own RECORDCORE, so the request names the bytes beyond it; taking
        // the difference of the sizes includes any padding.
        auto *shot = static_cast<ShotRecord *>(WinSendMsg(
            hwnd, CM_ALLOCRECORD, MPFROMLONG(sizeof(ShotRecord) - sizeof(RECORDCORE)), MPFROMLONG(1)));
        shot->buddy = buddy;
        PRECORDCORE r = &shot->core;
        // The record holds the pointer and not a copy, so the text must live as long as the
        // record. The callers here pass literals.
        r->pszIcon = r->pszTree = const_cast<PSZ>(text);
        r->hptrIcon = pointer(icon);
        // The filter bit goes in before insertion, so a hidden record does not appear first. The
        // other bits follow by message once the record is inserted, because the container sets
        // emphasis on its inserted records.
        r->flRecordAttr = attr & CRA_FILTERED;
        RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), parent, TRUE, CMA_TOP, 1};
        EXPECT_NE(LONGFROMMR(WinSendMsg(hwnd, CM_INSERTRECORD, r, &ri)), 0u);
        if (attr & ~CRA_FILTERED)
            WinSendMsg(hwnd, CM_SETRECORDEMPHASIS, r, MPFROM2SHORT(TRUE, attr & ~CRA_FILTERED));
        // Runs for each child, so a parent ends up expanded however it was before.
        if (parent)
            WinSendMsg(hwnd, CM_EXPANDTREE, parent, 0);
        return r;
    }

    static std::string save(HWND hwnd, const char *name)
    {
        QImage image = pmWidget(hwnd)->grab().toImage();
        QString path = QDir::current().absoluteFilePath(QString::fromUtf8(name));
        EXPECT_TRUE(image.save(path, "PNG"));
        // Every second pixel in both directions is sampled; more than 8 different colours are
        // taken as proof that something was painted.
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8u) << "the picture is blank";
        std::printf("container picture: %s\n", path.toUtf8().constData());
        return path.toStdString();
    }

    HWND frame = 0;
    HWND client = 0;
    std::vector<HPOINTER> pointers;
};

TEST_F(ContainerShotTest, IconAndTreeViews)
{
    HWND icons = container(0x80004101, CV_ICON | CV_GRID | CA_TITLEREADONLY, 10, 330);
    add(icons, "alice@example.org", 11, nullptr, CRA_SELECTED);
    add(icons, "bob_the_builder", 7, nullptr, CRA_INUSE);
    add(icons, "carol", 9, nullptr, CRA_INUSE | CRA_SELECTED);
    add(icons, "hidden account", 12, nullptr, CRA_FILTERED);
    add(icons, "dave on a very long server name", 18, nullptr, CRA_SOURCE);
    add(icons, "erin", 1, nullptr, CRA_CURSORED);

    HWND tree = container(0x80000009, CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON | CA_OWNERDRAW, 350, 400);
    PRECORDCORE friends = add(tree, "Friends", 20);
    add(tree, "Alice", 2, friends, CRA_SELECTED, true);
    add(tree, "Bob (away)", 3, friends, CRA_INUSE, true);
    add(tree, "Filtered buddy", 6, friends, CRA_FILTERED, true);
    add(tree, "Carol", 4, friends, CRA_CURSORED | CRA_SELECTED | CRA_INUSE, true);
    PRECORDCORE work = add(tree, "Work", 20);
    add(tree, "Dave", 5, work, 0, true);
    // Has to follow the last add() under this group, as add() would expand it again.
    WinSendMsg(tree, CM_COLLAPSETREE, work, 0);
    PRECORDCORE family = add(tree, "Family", 20);
    add(tree, "Erin", 2, family, 0, true);
    add(tree, "Frank", 6, family, CRA_SOURCE, true);
    WinSetFocus(HWND_DESKTOP, tree);
    // Lets the focus change and pending painting get through before the pictures are taken.
    pmPump(200);

    std::string a = save(icons, "container_icon_view.png");
    std::string b = save(tree, "container_tree_view.png");
    for (const std::string &path : {a, b}) {
        QFileInfo info(QString::fromStdString(path));
        EXPECT_TRUE(info.exists());
        EXPECT_GT(info.size(), 1000);
    }
}

} // namespace
