/* Files and text dragged onto our windows: Qt's drag events, delivered as
 * the platform delivers them, arrive as DM_DRAGOVER, DM_DRAGLEAVE and
 * DM_DROP with a DRAGINFO, and the target's answer decides Qt's. */
#include "dragpriv.h"
#include "internal.h"
#include "pmdrag.h"
#include "pmmle.h"
#include "pmtest.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One message as targetProc got it. mp2 stays packed, so a test can unpack the pointer position
// itself; the DRAGINFO is not kept per message, only the latest one in lastInfo.
struct Seen {
    HWND hwnd;
    ULONG msg;
    MPARAM mp2;
};

/* What a target found in the DRAGINFO at DM_DROP. */
struct DroppedItem {
    std::string rmf;
    // DrgVerifyRMF's answer for DRM_OS2FILE with a null format, so the format of the item plays no
    // part in it.
    bool file;
    // For a file this is the directory with its closing slash, so that container + source is the
    // full path.
    std::string container;
    std::string source;
    ULONG id;
};

// Shared by all windows of the test class, in order of delivery. Window creation may add to it,
// which is why SetUp clears it last.
std::vector<Seen> seen;
// takeDrop appends here and does not clear, so a test that makes several drops empties it between
// them.
std::vector<DroppedItem> dropped;
std::map<HWND, MRESULT> answers; /* DM_DRAGOVER answers; absent: the default procedure's */
// Kept beyond the message so that tests can ask the Drg functions whether the block is still
// alive. Once the drag is over, use only the address and do not read through it.
PDRAGINFO lastInfo;

// The buffer has one byte more than the name for the closing zero, and the resize takes that byte
// off again: "Plain" needs 6 bytes and comes back as 5. A refused handle has length 0 and gives an
// empty string.
std::string nameOf(HSTR h)
{
    std::string s(DrgQueryStrNameLen(h) + 1, '\0');
    ULONG n = DrgQueryStrName(h, (ULONG)s.size(), s.data());
    s.resize(n);
    return s;
}

/* Takes the drop as the program's targets do: reads every item, tells the
 * source, deletes the item's handles and frees the DRAGINFO. */
void takeDrop(PDRAGINFO info)
{
    // A failed ASSERT returns from takeDrop alone; the window procedure that called it still gives
    // its answer to DM_DROP.
    ASSERT_TRUE(DrgAccessDraginfo(info));
    for (ULONG i = 0; i < DrgQueryDragitemCount(info); i++) {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        ASSERT_NE(item, nullptr);
        // The names are copied into strings before the handles go; after DrgDeleteStrHandle they
        // could no longer be read.
        dropped.push_back({nameOf(item->hstrRMF), DrgVerifyRMF(item, "DRM_OS2FILE", nullptr) != FALSE,
                           nameOf(item->hstrContainerName), nameOf(item->hstrSourceName), item->ulItemID});
        // Sent once per item, with the item's own id, so the source can tell which of several
        // items has been taken.
        WinSendMsg(info->hwndSource, DM_ENDCONVERSATION, MPFROMLONG(item->ulItemID),
                   MPFROMLONG(DMFL_TARGETSUCCESSFUL));
        for (HSTR h : {item->hstrType, item->hstrRMF, item->hstrContainerName, item->hstrSourceName,
                       item->hstrTargetName})
            DrgDeleteStrHandle(h);
    }
    // Comes last because the item pointers above point into what this call gives up. Tests check
    // afterwards that the block is refused.
    DrgFreeDraginfo(info);
}

// Serves the client and both of its children. It records first and answers second, so a refused
// DM_DRAGOVER still shows up in seen. DM_DRAGLEAVE is only recorded and then goes on to the
// default procedure.
MRESULT EXPENTRY targetProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case DM_DRAGOVER:
    case DM_DRAGLEAVE:
    case DM_DROP:
        seen.push_back({hwnd, msg, mp2});
        lastInfo = (PDRAGINFO)mp1;
        break;
    }
    if (msg == DM_DROP) {
        // A drop is taken without a look at answers. Tests of a refusal therefore depend on
        // DM_DROP not being sent at all.
        takeDrop((PDRAGINFO)mp1);
        return 0;
    }
    if (msg == DM_DRAGOVER) {
        // find, not the index operator: that would insert a zero answer for an unlisted window and
        // so keep the default procedure from being asked.
        auto a = answers.find(hwnd);
        if (a != answers.end())
            return a->second;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Picks one window's messages and keeps their order, so front() and back() are the first and last
// that window got.
std::vector<ULONG> messagesOf(HWND hwnd)
{
    std::vector<ULONG> out;
    for (const Seen &s : seen)
        if (s.hwnd == hwnd)
            out.push_back(s.msg);
    return out;
}

// The low half says whether a drop is welcome, the high half which operation it would be.
const MRESULT acceptCopy = MRFROM2SHORT(DOR_DROP, DO_COPY);

/* Qt's answer to one drag event. */
struct QtAnswer {
    bool accepted;
    Qt::DropAction action;
};

// Builds a frame whose client holds two targets side by side, left from x 20 to 220 and right from
// 260 to 460. Events go to the top-level window, as the platform sends them, so finding the child
// under the pointer is part of what is tested.
class DragTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HAB hab = pmTestHab();
        pmInitDrag();
        // The fixture is set up anew for each test but the class is registered once per process;
        // the static keeps the first result for later tests.
        static BOOL registered = WinRegisterClass(hab, "Drag Test Target", targetProc, 0, sizeof(void *));
        ASSERT_TRUE(registered);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Drag Test Target", "Drag test", WS_VISIBLE,
                                   0, 0, &client);
        ASSERT_NE(frame, 0u);
        // Wide enough for the right target, which ends at x 460.
        WinSetWindowPos(frame, HWND_TOP, 60, 80, 500, 300, SWP_SIZE | SWP_MOVE);
        WinShowWindow(frame, TRUE);
        left = WinCreateWindow(client, "Drag Test Target", nullptr, WS_VISIBLE, 20, 20, 200, 200, client,
                               HWND_TOP, 1, nullptr, nullptr);
        right = WinCreateWindow(client, "Drag Test Target", nullptr, WS_VISIBLE, 260, 20, 200, 200, client,
                                HWND_TOP, 2, nullptr, nullptr);
        ASSERT_TRUE(left && right);
        pmPump(20);
        ASSERT_TRUE(dir.isValid());
        // These globals outlive the fixture. Without clearing, a test would see the messages of
        // window creation and the answers an earlier test left behind.
        seen.clear();
        dropped.clear();
        answers.clear();
        lastInfo = nullptr;
    }

    void TearDown() override
    {
        WinDestroyWindow(frame);
        pmPump(10);
    }

    // Writes a one-byte file into the test's own temporary directory and returns its full path.
    // The file is closed on return, and the directory goes away with the fixture. A failed open is
    // only noted, since ASSERT cannot be used in a function that returns a value.
    std::string makeFile(const char *name)
    {
        std::string path = dir.filePath(QString::fromUtf8(name)).toStdString();
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }

    /* hwnd's centre in its top-level window, where Qt's events carry it. */
    QPointF centreOf(HWND hwnd) const
    {
        QWidget *w = pmWidget(hwnd);
        return QPointF(w->mapTo(w->window(), w->rect().center()));
    }

    /* hwnd's centre on the desktop, y-up, as the window system says. */
    POINTL desktopCentreOf(HWND hwnd) const
    {
        QWidget *w = pmWidget(hwnd);
        // Two steps: Qt's point counts from the top of the widget, so it is first turned into
        // hwnd's own y-up coordinates and then moved to the desktop's.
        POINTL p = pmToWindowPoint(hwnd, w->rect().center().x(), w->rect().center().y());
        WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
        return p;
    }

    // Builds the event for type, with anything but enter and move becoming a drop, and delivers it
    // synchronously. The event has therefore been fully answered when sendEvent returns, and its
    // accepted flag and action can be read at once.
    QtAnswer send(QEvent::Type type, HWND over, Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QPointF at = centreOf(over);
        std::unique_ptr<QDropEvent> e;
        if (type == QEvent::DragEnter)
            e = std::make_unique<QDragEnterEvent>(at.toPoint(), possible, &data, Qt::LeftButton, modifiers);
        else if (type == QEvent::DragMove)
            e = std::make_unique<QDragMoveEvent>(at.toPoint(), possible, &data, Qt::LeftButton, modifiers);
        else
            e = std::make_unique<QDropEvent>(at, possible, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(windowOf(over), e.get());
        return {e->isAccepted(), e->dropAction()};
    }

    /* The pointer arrives over hwnd: enter, then a move, as Qt sends them. */
    QtAnswer arrive(HWND over, Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction)
    {
        // The answer to the enter is dropped; callers get the one to the move, which is the later
        // of the two.
        send(QEvent::DragEnter, over, possible);
        return send(QEvent::DragMove, over, possible);
    }

    // A leave event carries no position. The argument only serves to find the top-level window
    // that gets it.
    void leaveWindow(HWND over)
    {
        QDragLeaveEvent e;
        QCoreApplication::sendEvent(windowOf(over), &e);
    }

    QTemporaryDir dir;
    // The events point to this object and do not own it, so it has to outlive each of them. Tests
    // fill it before the drag begins.
    QMimeData data;
    HWND frame = 0;
    HWND client = 0;
    HWND left = 0;
    HWND right = 0;
};

TEST_F(DragTest, DropOfTwoFilesGivesDirectoriesAndNames)
{
    std::string first = makeFile("notes.txt");
    std::string second = makeFile("photo of us.png");
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)),
                  QUrl::fromLocalFile(QString::fromStdString(second))});
    // Must be in place before arrive, as the target is asked during the enter and the move.
    answers[left] = acceptCopy;

    QtAnswer over = arrive(left);
    EXPECT_TRUE(over.accepted);
    EXPECT_EQ(over.action, Qt::CopyAction);
    QtAnswer drop = send(QEvent::Drop, left);
    EXPECT_TRUE(drop.accepted);
    EXPECT_EQ(drop.action, Qt::CopyAction);

    std::vector<ULONG> msgs = messagesOf(left);
    // How often the target is asked before the drop is left open; only the first message, the last
    // one and the single DM_DROP are fixed.
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs.front(), (ULONG)DM_DRAGOVER);
    EXPECT_EQ(msgs.back(), (ULONG)DM_DROP);
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), (ULONG)DM_DROP), 1);
    POINTL centre = desktopCentreOf(left);
    for (const Seen &s : seen) {
        // The position travels as two 16-bit halves. The cast to SHORT brings back the sign, which
        // a desktop point left of or below the origin needs.
        EXPECT_EQ((SHORT)SHORT1FROMMP(s.mp2), centre.x);
        EXPECT_EQ((SHORT)SHORT2FROMMP(s.mp2), centre.y);
    }
    EXPECT_TRUE(messagesOf(right).empty());

    ASSERT_EQ(dropped.size(), 2u);
    const std::string paths[] = {first, second};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(paths[i]);
        EXPECT_TRUE(dropped[i].file);
        // Ids count from 0 in the order of the URLs.
        EXPECT_EQ(dropped[i].id, i);
        ASSERT_FALSE(dropped[i].container.empty());
        EXPECT_EQ(dropped[i].container.back(), '/');
        EXPECT_EQ(dropped[i].container + dropped[i].source, paths[i]);
        // The name is what follows the last slash, with spaces as they are on disk: "photo of
        // us.png", not a percent-encoded form.
        EXPECT_EQ(dropped[i].source, paths[i].substr(paths[i].rfind('/') + 1));
    }
    // takeDrop has freed the block by now, so only its address is passed on to be looked up.
    EXPECT_FALSE(DrgAccessDraginfo(lastInfo)) << "the drop ends the drag";
}

TEST_F(DragTest, RefusedDragIsNeverDropped)
{
    const struct {
        const char *name;
        // False leaves the window out of answers, so the refusal comes from WinDefWindowProc.
        bool answered;
        MRESULT answer;
    } refusals[] = {
        {"no drop", true, MRFROM2SHORT(DOR_NODROP, DO_DEFAULT)},
        {"no drop of this operation", true, MRFROM2SHORT(DOR_NODROPOP, DO_COPY)},
        {"never drop", true, MRFROM2SHORT(DOR_NEVERDROP, DO_DEFAULT)},
        {"default procedure", false, 0},
    };
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(makeFile("a.txt")))});
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        seen.clear();
        answers.clear();
        if (r.answered)
            answers[left] = r.answer;
        QtAnswer over = arrive(left);
        EXPECT_FALSE(over.accepted);
        // The drop is sent although the move was refused. The target must be spared DM_DROP even
        // then, and Qt must hear a refusal again.
        QtAnswer drop = send(QEvent::Drop, left);
        EXPECT_FALSE(drop.accepted);
        std::vector<ULONG> msgs = messagesOf(left);
        EXPECT_EQ(std::count(msgs.begin(), msgs.end(), (ULONG)DM_DROP), 0);
        // dropped is not cleared between the cases, because it has to stay empty through all of
        // them.
        EXPECT_TRUE(dropped.empty());
    }
}

// The target names an operation and the source offers a set of actions. If the named one is not in
// the set, the drop still goes ahead with what is offered: DO_MOVE against a source that only
// copies ends as Qt::CopyAction.
TEST_F(DragTest, AnswerChoosesTheActionTheSourceAllows)
{
    const struct {
        USHORT op;
        Qt::DropActions possible;
        Qt::DropAction expected;
    } cases[] = {
        {DO_COPY, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
        {DO_MOVE, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction},
        {DO_MOVE, Qt::CopyAction, Qt::CopyAction},
        {DO_COPY, Qt::MoveAction, Qt::MoveAction},
    };
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(makeFile("a.txt")))});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        answers[left] = MRFROM2SHORT(DOR_DROP, c.op);
        QtAnswer over = arrive(left, c.possible);
        EXPECT_TRUE(over.accepted);
        EXPECT_EQ(over.action, c.expected);
        // The drop event carries its own set of actions, so the set given to arrive has to be
        // repeated here.
        QtAnswer drop = send(QEvent::Drop, left, c.possible);
        EXPECT_TRUE(drop.accepted);
        EXPECT_EQ(drop.action, c.expected);
    }
}

// A URL that is not local counts as text: the item's source name is the address itself, and no
// file is announced to the target.
TEST_F(DragTest, OtherContentsAreNoFiles)
{
    const struct {
        const char *name;
        void (*fill)(QMimeData *);
        const char *source;
    } contents[] = {
        {"text", [](QMimeData *d) { d->setText("hello there"); }, "hello there"},
        {"web address", [](QMimeData *d) { d->setUrls({QUrl("https://example.org/a.txt")}); },
         "https://example.org/a.txt"},
    };
    answers[left] = acceptCopy;
    for (const auto &c : contents) {
        SCOPED_TRACE(c.name);
        // Without this the text of the first case would still be there beside the URL of the
        // second.
        data.clear();
        dropped.clear();
        c.fill(&data);
        arrive(left);
        send(QEvent::Drop, left);
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_FALSE(dropped[0].file);
        // Looks at the raw string as well, so the check does not rest on DrgVerifyRMF's reading of
        // it alone.
        EXPECT_EQ(dropped[0].rmf.find("DRM_OS2FILE"), std::string::npos);
        EXPECT_EQ(dropped[0].source, c.source);
    }
}

TEST_F(DragTest, MovingToAnotherWindowLeavesTheFirst)
{
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(makeFile("a.txt")))});
    answers[left] = acceptCopy;
    EXPECT_TRUE(arrive(left).accepted);
    PDRAGINFO info = lastInfo;
    // Only a move, with no enter: both targets share one top-level window, so to Qt the pointer
    // has not gone anywhere new. right has no entry in answers and refuses by default.
    QtAnswer atRight = send(QEvent::DragMove, right);
    EXPECT_FALSE(atRight.accepted) << "the second window refuses";
    std::vector<ULONG> leftMsgs = messagesOf(left);
    ASSERT_FALSE(leftMsgs.empty());
    EXPECT_EQ(leftMsgs.back(), (ULONG)DM_DRAGLEAVE);
    // Exactly one question for one move, and nothing for the time the pointer was over left.
    EXPECT_EQ(messagesOf(right), std::vector<ULONG>{DM_DRAGOVER});
    EXPECT_TRUE(DrgAccessDraginfo(info)) << "one DRAGINFO for the whole drag";

    seen.clear();
    leaveWindow(right);
    // A window that refused the drag is still told when the pointer leaves it, and left, already
    // told, is not told again.
    EXPECT_EQ(messagesOf(right), std::vector<ULONG>{DM_DRAGLEAVE});
    EXPECT_TRUE(messagesOf(left).empty());
    // Leaving the top-level window ends the drag and its DRAGINFO, even though no target has freed
    // it after a drop.
    EXPECT_FALSE(DrgAccessDraginfo(info));
    EXPECT_EQ(DrgQueryDragitemPtr(info, 0), nullptr);
}

// The pointer was last seen over left, which refuses, and the drop comes over right with no move
// before it. right must be asked with DM_DRAGOVER first and then given DM_DROP; the refusal of
// left must not carry over.
TEST_F(DragTest, DropGoesToTheWindowUnderThePointer)
{
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(makeFile("a.txt")))});
    answers[left] = MRFROM2SHORT(DOR_NODROP, DO_DEFAULT);
    answers[right] = acceptCopy;
    arrive(left);
    QtAnswer drop = send(QEvent::Drop, right);
    EXPECT_TRUE(drop.accepted);
    EXPECT_EQ(messagesOf(right), (std::vector<ULONG>{DM_DRAGOVER, DM_DROP}));
    EXPECT_EQ(dropped.size(), 1u);
}

/* The conversation's entry field: the program subclasses the system's
 * multi-line entry field to take files; Qt's own text drop must not
 * happen behind its back. */
PFNWP mleOriginal;
// Kept apart from seen, since the entry field does not run targetProc.
std::vector<ULONG> subclassSaw;

// Decides on files itself and leaves everything else, DM_DRAGLEAVE included, to the procedure it
// replaced.
MRESULT EXPENTRY subMle(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case DM_DRAGOVER: {
        subclassSaw.push_back(msg);
        PDRAGINFO info = (PDRAGINFO)mp1;
        if (!DrgAccessDraginfo(info))
            return MRFROM2SHORT(DOR_NODROP, DO_DEFAULT);
        // The first item speaks for the whole drag.
        BOOL file = DrgVerifyRMF(DrgQueryDragitemPtr(info, 0), "DRM_OS2FILE", nullptr);
        // Closes the access opened above. The drag has to survive this, because the later DM_DROP
        // reads the same items through takeDrop.
        DrgFreeDraginfo(info);
        return file ? acceptCopy : MRFROM2SHORT(DOR_NODROP, DO_DEFAULT);
    }
    case DM_DROP:
        subclassSaw.push_back(msg);
        takeDrop((PDRAGINFO)mp1);
        return 0;
    }
    return mleOriginal(hwnd, msg, mp1, mp2);
}

TEST_F(DragTest, SubclassedEntryFieldTakesFilesAndRefusesText)
{
    // Created on top because it overlaps the other targets: its centre, 170 by 120 in the client,
    // also lies inside left, which would otherwise get the events.
    HWND mle = WinCreateWindow(client, WC_MLE, "typed", WS_VISIBLE, 20, 20, 300, 200, client, HWND_TOP, 2,
                               nullptr, nullptr);
    ASSERT_NE(mle, 0u);
    mleOriginal = WinSubclassWindow(mle, subMle);
    pmPump(20);
    const struct {
        const char *name;
        bool file;
    } contents[] = {{"file", true}, {"text", false}};
    for (const auto &c : contents) {
        SCOPED_TRACE(c.name);
        subclassSaw.clear();
        dropped.clear();
        data.clear();
        if (c.file)
            data.setUrls({QUrl::fromLocalFile(QString::fromStdString(makeFile("a.txt")))});
        else
            data.setText("dragged words");
        EXPECT_EQ(arrive(mle).accepted, c.file);
        EXPECT_EQ(send(QEvent::Drop, mle).accepted, c.file);
        ASSERT_FALSE(subclassSaw.empty());
        EXPECT_EQ(subclassSaw.front(), (ULONG)DM_DRAGOVER);
        // For text the field is asked and refuses, so a DM_DRAGOVER stays the last message even
        // though a Qt drop was sent.
        EXPECT_EQ(subclassSaw.back(), c.file ? (ULONG)DM_DROP : (ULONG)DM_DRAGOVER);
        EXPECT_EQ(dropped.size(), c.file ? 1u : 0u);
        char text[64];
        WinQueryWindowText(mle, sizeof text, text);
        // Holds in both cases: neither the dragged words nor a file's path may end up in the
        // field.
        EXPECT_STREQ(text, "typed");
    }
}

TEST(DragStrings, HandlesAreChecked)
{
    HSTR good = DrgAddStrHandle("Plain Text");
    ASSERT_NE(good, 0u);
    HSTR deleted = DrgAddStrHandle("gone");
    ASSERT_TRUE(DrgDeleteStrHandle(deleted));
    const struct {
        const char *name;
        HSTR hstr;
    } bad[] = {
        {"null", 0},
        {"deleted", deleted},
        {"garbage", 0x5a5a5a5a},
        {"another bit pattern", good ^ 0x1000},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        // Filled beforehand, so the comparison with an empty string shows that a closing zero is
        // written even for a refused handle.
        char buffer[8] = "xxxxxxx";
        EXPECT_EQ(DrgQueryStrNameLen(b.hstr), 0u);
        EXPECT_EQ(DrgQueryStrName(b.hstr, sizeof buffer, buffer), 0u);
        EXPECT_STREQ(buffer, "");
        EXPECT_FALSE(DrgDeleteStrHandle(b.hstr));
    }
    EXPECT_EQ(DrgQueryStrNameLen(good), 10u);
    char small[6];
    // Six bytes take five characters and the zero: "Plain Text" is cut to "Plain", and the count
    // returned leaves the zero out.
    EXPECT_EQ(DrgQueryStrName(good, sizeof small, small), 5u);
    EXPECT_STREQ(small, "Plain");
    EXPECT_TRUE(DrgDeleteStrHandle(good));
    // Added once, so a second delete finds nothing.
    EXPECT_FALSE(DrgDeleteStrHandle(good));
}

// A null mechanism or format matches anything. Names must match whole, so DRM_OS2FILEX is not
// DRM_OS2FILE, and a pair without its closing bracket does not count. The bracketed product form
// pairs each mechanism with each format: two by two gives four pairs.
TEST(DragStrings, RenderingMechanismAndFormat)
{
    const struct {
        const char *rmf;
        const char *mechanism;
        const char *format;
        BOOL expected;
    } cases[] = {
        {"<DRM_OS2FILE,DRF_UNKNOWN>", "DRM_OS2FILE", nullptr, TRUE},
        {"<DRM_OS2FILE,DRF_UNKNOWN>", "DRM_OS2FILE", "DRF_UNKNOWN", TRUE},
        {"<DRM_OS2FILE,DRF_UNKNOWN>", "DRM_OS2FILE", "DRF_TEXT", FALSE},
        {"<DRM_OS2FILE,DRF_UNKNOWN>", nullptr, "DRF_UNKNOWN", TRUE},
        {"<DRM_STRING,DRF_TEXT>", "DRM_OS2FILE", nullptr, FALSE},
        {"<DRM_STRING,DRF_TEXT>,<DRM_OS2FILE,DRF_TEXT>", "DRM_OS2FILE", nullptr, TRUE},
        {"(DRM_PRINT, DRM_OS2FILE) x (DRF_TEXT,DRF_UNKNOWN)", "DRM_OS2FILE", "DRF_UNKNOWN", TRUE},
        {"(DRM_PRINT,DRM_OS2FILE)x(DRF_TEXT)", "DRM_OS2FILE", "DRF_UNKNOWN", FALSE},
        {"<DRM_OS2FILEX,DRF_TEXT>", "DRM_OS2FILE", nullptr, FALSE},
        {"<DRM_OS2FILE,DRF_TEXT", "DRM_OS2FILE", nullptr, FALSE},
        {"", "DRM_OS2FILE", nullptr, FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rmf);
        DRAGITEM item = {};
        item.hstrRMF = DrgAddStrHandle(c.rmf);
        EXPECT_EQ(DrgVerifyRMF(&item, c.mechanism, c.format), c.expected);
        // The item is a plain local structure, so its string handle has to be deleted by hand in
        // each round.
        DrgDeleteStrHandle(item.hstrRMF);
    }
    EXPECT_FALSE(DrgVerifyRMF(nullptr, "DRM_OS2FILE", nullptr));
}

// A block on the stack with a believable count in it. The functions must not go by its contents:
// the count comes back as 0, not 3, and no item pointer is handed out.
TEST(DragInfo, UnknownBlocksAreRefused)
{
    DRAGINFO forged = {};
    forged.cditem = 3;
    EXPECT_FALSE(DrgAccessDraginfo(&forged));
    EXPECT_FALSE(DrgAccessDraginfo(nullptr));
    EXPECT_EQ(DrgQueryDragitemCount(&forged), 0u);
    EXPECT_EQ(DrgQueryDragitemPtr(&forged, 0), nullptr);
    EXPECT_FALSE(DrgFreeDraginfo(&forged));
}

} // namespace
