/* Figures of the container on this machine, beside a plain QTreeWidget doing
 * the same work in the same run: 100 groups of 100 records inserted (each
 * first among its siblings, its group expanded, as the buddy list does),
 * a filter pass that hides half of them, a repaint of the full 800 x 600
 * window, a scroll to the middle with its repaint, and the removal of
 * everything. Each figure is the best of a few rounds.
 * Usage: cnrbench   (QT_QPA_PLATFORM=offscreen works) */
#include "internal.h"
#include "pmcontainer.h"
#include "pmresource.h"
#include "resourcepriv.h"
#include "resources.h"

#include <QApplication>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Both rounds use these sizes, so the two printed rows describe the same amount of work.
constexpr int groups = 100;
constexpr int perGroup = 100;
constexpr int rounds = 5;
constexpr int width = 800;
constexpr int height = 600;

// Milliseconds. The huge starting values lose to any real measurement in the first round.
struct Figures {
    double insert = 1e9, filter = 1e9, paint = 1e9, scroll = 1e9, remove = 1e9;

    // Each figure is kept by itself, so the best ones may come from different rounds: insert 12
    // and filter 3, then 10 and 4, leave 10 and 3.
    void keepBest(const Figures &f)
    {
        insert = std::min(insert, f.insert);
        filter = std::min(filter, f.filter);
        paint = std::min(paint, f.paint);
        scroll = std::min(scroll, f.scroll);
        remove = std::min(remove, f.remove);
    }
};

// The core must stay the first member: the container hands out RECORDCORE pointers, and they are
// cast back to BenchRecord to reach the tag.
struct BenchRecord {
    RECORDCORE core;
    int tag;
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

MRESULT EXPENTRY clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// TRUE keeps a record visible. Tag 6 stays and tag 7 goes; groups carry tag 0 and so stay.
BOOL hideOdd(PRECORDCORE r, PVOID)
{
    return !(reinterpret_cast<BenchRecord *>(r)->tag & 1);
}

// Not const, because pszTree takes a plain char pointer. The records point at these arrays, which
// outlive them.
char groupText[] = "Group";
char buddyText[] = "A buddy with a name";

// Builds a new container, times the five steps on it and destroys it, so that no round inherits
// records from the one before. The steps build on each other: the repaint and the scroll are
// measured on the filtered tree.
Figures containerRound(HWND client, HPOINTER groupIcon, HPOINTER buddyIcon)
{
    Figures f;
    HWND cnr = WinCreateWindow(client, WC_CONTAINER, nullptr, WS_VISIBLE | CCS_EXTENDSEL | CCS_AUTOPOSITION, 0, 0,
                               width, height, client, HWND_TOP, 1, nullptr, nullptr);
    CNRINFO info{sizeof info, CV_TREE | CV_ICON | CA_TREELINE | CA_DRAWICON | CA_OWNERDRAW, 0, 0, 0};
    WinSendMsg(cnr, CM_SETCNRINFO, &info, MPFROMLONG(CMA_FLWINDOWATTR));
    QWidget *view = pmWidget(cnr);
    // An untimed first painting, so that its one-off set-up does not fall into the insertion
    // figure.
    view->grab();

    auto start = Clock::now();
    auto make = [&](char *text, HPOINTER icon, int tag, PRECORDCORE parent) {
        // CM_ALLOCRECORD is told only the bytes wanted beyond RECORDCORE, here the room for the
        // tag.
        auto *r = static_cast<BenchRecord *>(
            WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(BenchRecord) - sizeof(RECORDCORE)), MPFROMLONG(1)));
        r->core.flRecordAttr = CRA_FILTERED;
        r->core.pszTree = text;
        r->core.hptrIcon = icon;
        r->tag = tag;
        // CMA_FIRST puts the record before its siblings, so the last one inserted ends up on top.
        // A null parent makes it a top-level group.
        RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), parent, TRUE, CMA_TOP, 1};
        if (!WinSendMsg(cnr, CM_INSERTRECORD, &r->core, &ri))
            fprintf(stderr, "cnrbench: insertion failed\n");
        // Sent after every buddy, once the group has a child to show, so the insertion figure
        // includes 10,000 of these messages.
        if (parent)
            WinSendMsg(cnr, CM_EXPANDTREE, parent, 0);
        return &r->core;
    };
    for (int g = 0; g < groups; g++) {
        PRECORDCORE group = make(groupText, groupIcon, 0, nullptr);
        // The tags run from 0 to 99 in each group, which gives 50 odd ones, or 5,000 records for
        // the filter to hide.
        for (int b = 0; b < perGroup; b++)
            make(buddyText, buddyIcon, b, group);
    }
    f.insert = msSince(start);

    start = Clock::now();
    WinSendMsg(cnr, CM_FILTER, reinterpret_cast<MPARAM>(&hideOdd), nullptr);
    f.filter = msSince(start);

    start = Clock::now();
    // grab() paints into a pixmap before it returns, so the whole repaint falls between the two
    // clock readings instead of waiting for the event loop.
    view->grab();
    f.paint = msSince(start);

    QScrollBar *bar = view->findChild<QScrollBar *>();
    start = Clock::now();
    // If no scroll bar is found, the figure is that of a repaint alone.
    if (bar)
        bar->setValue(bar->maximum() / 2);
    view->grab();
    f.scroll = msSince(start);

    start = Clock::now();
    // No record array and a count of 0 mean all records. CMA_FREE releases their memory too, so no
    // record pointer from the insertion may be used afterwards.
    WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
    view->grab();
    f.remove = msSince(start);
    WinDestroyWindow(cnr);
    return f;
}

// The same five steps in the same order as containerRound, under the same parent widget, with a
// QTreeWidget.
Figures treeWidgetRound(QWidget *parent, const QIcon &groupIcon, const QIcon &buddyIcon)
{
    Figures f;
    auto *tree = new QTreeWidget(parent);
    tree->setGeometry(0, 0, width, height);
    tree->setHeaderHidden(true);
    tree->setIconSize(QSize(32, 32));
    tree->show();
    tree->grab();

    auto start = Clock::now();
    // The tree owns the items; these pointers are for the filter pass only and dangle after
    // tree->clear().
    std::vector<QTreeWidgetItem *> buddies;
    buddies.reserve(groups * perGroup);
    for (int g = 0; g < groups; g++) {
        auto *group = new QTreeWidgetItem;
        group->setText(0, QString::fromLatin1(groupText));
        group->setIcon(0, groupIcon);
        tree->insertTopLevelItem(0, group);
        for (int b = 0; b < perGroup; b++) {
            auto *buddy = new QTreeWidgetItem;
            buddy->setText(0, QString::fromLatin1(buddyText));
            buddy->setIcon(0, buddyIcon);
            group->insertChild(0, buddy);
            buddies.push_back(buddy);
        }
        group->setExpanded(true);
    }
    f.insert = msSince(start);

    start = Clock::now();
    // The index runs over all groups, yet matches the position in the group because perGroup is
    // even: item 101 is buddy 1 of the second group, and both are odd. With 3 per group, item 3
    // would be a buddy 0 and be hidden.
    for (size_t i = 0; i < buddies.size(); i++)
        buddies[i]->setHidden(i & 1);
    f.filter = msSince(start);

    start = Clock::now();
    tree->grab();
    f.paint = msSince(start);

    start = Clock::now();
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum() / 2);
    tree->grab();
    f.scroll = msSince(start);

    start = Clock::now();
    tree->clear();
    // The repaint of the emptied tree belongs to the removal figure, as it does for the container.
    tree->grab();
    f.remove = msSince(start);
    // Deleting the widget also takes it off its parent, which lives on for the next round.
    delete tree;
    return f;
}

void print(const char *what, const Figures &f)
{
    printf("%-12s insert %8.2f ms   filter %7.2f ms   repaint %6.2f ms   scroll+repaint %6.2f ms   "
           "remove %7.2f ms\n",
           what, f.insert, f.filter, f.paint, f.scroll, f.remove);
}

} // namespace

int main()
{
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    registerParloviResources();
    WinRegisterClass(hab, "Container Bench Client", clientProc, 0, sizeof(void *));
    HWND client = 0;
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Container Bench Client", "cnrbench", WS_VISIBLE, 0,
                                    0, &client);
    // The frame is larger than the 800 x 600 measured area, to leave room for the title bar and
    // the borders.
    WinSetWindowPos(frame, HWND_TOP, 0, 0, width + 20, height + 40, SWP_SIZE | SWP_MOVE);
    WinShowWindow(frame, TRUE);
    HPOINTER groupIcon = WinLoadPointer(HWND_DESKTOP, 0, 20), buddyIcon = WinLoadPointer(HWND_DESKTOP, 0, 2);
    // Lets the pending show and resize events run before the first clock starts.
    QApplication::processEvents();

    Figures cnr, qt;
    for (int i = 0; i < rounds; i++) {
        // The two take turns within each round, so that a slow spell of the machine is likelier to
        // touch both than one alone.
        cnr.keepBest(containerRound(client, groupIcon, buddyIcon));
        qt.keepBest(treeWidgetRound(pmWidget(client), pmPointerIcon(groupIcon), pmPointerIcon(buddyIcon)));
    }
    // The groups count as records too: 100 * (100 + 1) is 10,100.
    printf("%d records (%d groups of %d, half of them filtered), %dx%d window, best of %d rounds:\n",
           groups * (perGroup + 1), groups, perGroup, width, height, rounds);
    print("container", cnr);
    print("QTreeWidget", qt);

    // The icons go only after the last round, as every round draws with the same two.
    WinDestroyPointer(groupIcon);
    WinDestroyPointer(buddyIcon);
    WinDestroyWindow(frame);
    WinTerminate(hab);
    return 0;
}
