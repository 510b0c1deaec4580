// The resource registry, pointer and bitmap loads, and the program's own
// resources.

#include "resourcepriv.h"
#include "resources.h"

#include <QApplication>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

// The program registers its resources before the application object exists.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        registerParloviResources();
        // QApplication keeps a reference to argc and goes on using argv for as long as it lives,
        // so all three are static and outlast this function. The null at the end is what main's
        // argv has too.
        static int argc = 1;
        static char name[] = "resource_test";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    void TearDown() override { delete app; }

private:
    QApplication *app = nullptr;
};

::testing::Environment *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// One expected template item. A separator has id 0 and a null text, and the test wants null there,
// not an empty string. The template's attr has no field here because the test expects 0 for every
// item.
struct MenuItem {
    USHORT level;
    USHORT id;
    ULONG style;
    const char *text;
};

const ULONG T = MIS_TEXT, SUB = MIS_TEXT | MIS_SUBMENU, SEP = MIS_SEPARATOR;

// The items are a tree written out in order, with level as the depth. A submenu's items follow it
// one level deeper and end where the level drops: in menu 1, item 380 is at level 1, its only
// child 382 at level 2, and the separator after it back at level 1.
struct MenuCase {
    ULONG id;
    std::vector<MenuItem> items;
};

const MenuCase menuCases[] = {
    {1,
     {{0, 1012, SUB, "~Session"},
      {1, 1016, T, "~Connect to Existing Account..."},
      {1, 1027, T, "~Disconnect from Account..."},
      {1, 1132, T, "~Join Chat..."},
      {1, 380, SUB, "Account Ac~tions"},
      {2, 382, T, "(none)"},
      {1, 0, SEP, nullptr},
      {1, 1015, T, "~New Account..."},
      {1, 1017, T, "~Account Settings..."},
      {1, 1018, T, "~Remove Selected Account(s)"},
      {1, 0, SEP, nullptr},
      {1, 1026, T, "Exit Parlovi"},
      {0, 1013, SUB, "~Program Settings"},
      {1, 1019, T, "Check for ~Updates..."},
      {1, 1020, T, "Program ~Startup..."},
      {1, 1021, T, "Colors..."},
      {1, 1022, T, "Fonts..."},
      {1, 1433, T, "~Plug-ins..."},
      {1, 1235, T, "Con~versations..."},
      {1, 1023, T, "Sound..."},
      {0, 1014, SUB, "~Help"},
      {1, 1024, T, "~About Parlovi"},
      {1, 1025, T, "Online ~Help..."}}},
    {1000,
     {{0, 1004, T, "Add ~Buddy..."}, {0, 1005, T, "Add ~Group..."}, {0, 1538, T, "Add ~Chat..."},
      {0, 1132, T, "~Join Chat..."}, {0, 1006, T, "~Set status..."}, {0, 1232, T, "~New Message..."}}},
    {1001,
     {{0, 1010, T, "~Send File..."},
      {0, 1011, T, "Set ~Alias/Nickname..."},
      {0, 1233, T, "View ~Log..."},
      {0, 1007, T, "~Remove buddy (server-side)"},
      {0, 1008, T, "Remove buddy (~local list)"},
      {0, 1432, T, "Get ~Info"}}},
    {1002, {{0, 1539, T, "Add ~Chat..."}, {0, 1009, T, "~Remove entire group"}}},
    {1003,
     {{0, 1028, T, "~Connect to account"},
      {0, 1031, T, "~Disconnect from account"},
      {0, 381, SUB, "Account Ac~tions"},
      {1, 383, T, "(none)"},
      {0, 0, SEP, nullptr},
      {0, 1029, T, "~Account Settings..."},
      {0, 1030, T, "~Remove Account"}}},
    {1104,
     {{0, 1534, T, "~Join"},
      {0, 1234, T, "View ~Log..."},
      {0, 1535, T, "A~uto-join"},
      {0, 1536, T, "Set ~Alias..."},
      {0, 1537, T, "~Remove chat"}}},
};

TEST(ResourceMenus, ItemsIdsTextsAndNesting)
{
    for (const MenuCase &menu : menuCases) {
        SCOPED_TRACE(testing::Message() << "menu " << menu.id);
        ULONG count = 0;
        auto items = static_cast<const MENUTEMPLATEITEM *>(
            pmFindResource(NULLHANDLE, RT_MENU, menu.id, &count));
        ASSERT_NE(items, nullptr);
        // For a menu the lookup gives the number of items, not of bytes. The check is fatal
        // because the loop indexes menu.items with i up to count.
        ASSERT_EQ(count, menu.items.size());
        for (ULONG i = 0; i < count; i++) {
            SCOPED_TRACE(testing::Message() << "item " << i);
            const MenuItem &want = menu.items[i];
            EXPECT_EQ(items[i].level, want.level);
            EXPECT_EQ(items[i].id, want.id);
            EXPECT_EQ(items[i].style, want.style);
            EXPECT_EQ(items[i].attr, 0u);
            if (want.text) {
                EXPECT_STREQ(items[i].text, want.text);
            } else {
                EXPECT_EQ(items[i].text, nullptr);
            }
        }
    }
}

// Whatever the content, a template must be readable as a tree: it starts at
// level 0, goes down only into a submenu item, and every submenu has items.
TEST(ResourceMenus, TemplatesAreWellFormedTrees)
{
    for (const MenuCase &menu : menuCases) {
        SCOPED_TRACE(testing::Message() << "menu " << menu.id);
        ULONG count = 0;
        auto items = static_cast<const MENUTEMPLATEITEM *>(
            pmFindResource(NULLHANDLE, RT_MENU, menu.id, &count));
        ASSERT_NE(items, nullptr);
        ASSERT_GT(count, 0u);
        EXPECT_EQ(items[0].level, 0);
        std::set<USHORT> ids;
        for (ULONG i = 0; i < count; i++) {
            // Only a step down is checked: it must be exactly one level and follow a submenu item.
            // Going back up may skip levels, as one item can end several submenus at once.
            if (i > 0 && items[i].level > items[i - 1].level) {
                EXPECT_EQ(items[i].level, items[i - 1].level + 1);
                EXPECT_TRUE(items[i - 1].style & MIS_SUBMENU) << "item " << i;
            }
            if (items[i].style & MIS_SUBMENU) {
                EXPECT_TRUE(i + 1 < count && items[i + 1].level == items[i].level + 1)
                    << "empty submenu at item " << i;
            }
            // Separators share id 0, two of them in menu 1, so they are left out. Submenu items do
            // count: their ids must differ from those of the commands too.
            if (!(items[i].style & MIS_SEPARATOR)) {
                EXPECT_TRUE(ids.insert(items[i].id).second) << "duplicate id " << items[i].id;
            }
        }
    }
}

// Qt never calls two images of different formats equal, whatever their pixels, so each image is
// brought to ARGB32 before it is compared. This also gives qAlpha an alpha channel to read.
QImage pointerImage(HPOINTER hptr, int px)
{
    return pmPointerIcon(hptr).pixmap(px, px).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(ResourcePointers, AllProgramPointersLoadWithTheirSizes)
{
    // Images in loading order. The loop's step jumps from 26 to 127, and 128 ends it. Entry k is
    // pointer k + 1, which holds because 1 to 26 have no gap and 127, the last, is never an
    // earlier entry.
    std::vector<QImage> seen;
    /* 1 to 26, and the buddy list's chat. */
    for (ULONG id = 1; id <= 127; id = id == 26 ? 127 : id + 1) {
        SCOPED_TRACE(testing::Message() << "pointer " << id);
        HPOINTER hptr = WinLoadPointer(1, NULLHANDLE, id);
        ASSERT_NE(hptr, 0u);
        QIcon icon = pmPointerIcon(hptr);
        ASSERT_FALSE(icon.isNull());
        QList<QSize> sizes = icon.availableSizes();
        for (int px : {16, 32, 64})
            EXPECT_TRUE(sizes.contains(QSize(px, px))) << px << " px missing";

        // HiDPI: a 32-point icon at twice the density is drawn from 64 pixels.
        QPixmap dense = icon.pixmap(QSize(32, 32), 2.0);
        EXPECT_EQ(dense.size(), QSize(64, 64));

        QImage normal = pointerImage(hptr, 32);
        bool drawn = false;
        for (int y = 0; y < normal.height() && !drawn; y++)
            for (int x = 0; x < normal.width() && !drawn; x++)
                drawn = qAlpha(normal.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << "blank image";
        for (size_t k = 0; k < seen.size(); k++)
            EXPECT_NE(normal, seen[k]) << "same image as pointer " << k + 1;
        seen.push_back(normal);
        EXPECT_TRUE(WinDestroyPointer(hptr));
    }
}

TEST(ResourcePointers, MissingPointersFail)
{
    // 27 is the first id after the gapless run, and 1000 names a menu, so an id counts only within
    // its type. Failure is handle 0 here and a null icon from pmResourceIcon.
    for (ULONG id : {0u, 27u, 1000u})
        EXPECT_EQ(WinLoadPointer(1, NULLHANDLE, id), 0u) << id;
    EXPECT_EQ(WinLoadPointer(1, 0x7777, 1), 0u);
    EXPECT_TRUE(pmResourceIcon(NULLHANDLE, 27).isNull());
}

TEST(ResourcePointers, FrameIconIsPointerOne)
{
    QIcon frame = pmResourceIcon(NULLHANDLE, 1);
    ASSERT_FALSE(frame.isNull());
    HPOINTER hptr = WinLoadPointer(1, NULLHANDLE, 1);
    ASSERT_NE(hptr, 0u);
    for (int px : {16, 32, 64})
        EXPECT_EQ(frame.pixmap(px, px).toImage(), pointerImage(hptr, px).convertToFormat(
                                                       frame.pixmap(px, px).toImage().format()));
    WinDestroyPointer(hptr);
}

TEST(ResourceHandles, StaleForeignAndGarbageHandlesAreRefused)
{
    HPOINTER hptr = WinLoadPointer(1, NULLHANDLE, 2);
    HBITMAP hbm = GpiLoadBitmap(0, NULLHANDLE, 1, 0, 0);
    ASSERT_NE(hptr, 0u);
    ASSERT_NE(hbm, 0u);

    // Mostly near misses of live handles: the next number, one high bit flipped, the low 24 bits
    // alone. As hptr & 0xFFFFFF must be refused while hptr is live, a handle needs some non-zero
    // bits above the low 24; a plain small index would fail here.
    const LHANDLE garbage[] = {0,
                               1,
                               0xFFFFFFFFu,
                               ~(LHANDLE)0,
                               hptr + 1,
                               hptr ^ ((LHANDLE)1 << 40),
                               hptr & 0xFFFFFFu,
                               hbm + 1,
                               hbm ^ ((LHANDLE)1 << 40)};
    for (LHANDLE h : garbage) {
        SCOPED_TRACE(testing::Message() << std::hex << h);
        EXPECT_TRUE(pmPointerIcon(h).isNull());
        EXPECT_FALSE(WinDestroyPointer(h));
        EXPECT_EQ(pmBitmapImage(h), nullptr);
        EXPECT_FALSE(GpiDeleteBitmap(h));
    }
    // A handle of one kind is no handle of the other.
    EXPECT_TRUE(pmPointerIcon(hbm).isNull());
    EXPECT_FALSE(WinDestroyPointer(hbm));
    EXPECT_EQ(pmBitmapImage(hptr), nullptr);
    EXPECT_FALSE(GpiDeleteBitmap(hptr));

    // That these two succeed shows that the refused calls above freed nothing. The second destroy
    // of each must then return FALSE, and the lookups must find nothing.
    EXPECT_TRUE(WinDestroyPointer(hptr));
    EXPECT_TRUE(GpiDeleteBitmap(hbm));
    EXPECT_FALSE(WinDestroyPointer(hptr));
    EXPECT_FALSE(GpiDeleteBitmap(hbm));
    EXPECT_TRUE(pmPointerIcon(hptr).isNull());
    EXPECT_EQ(pmBitmapImage(hbm), nullptr);

    // The freed slots are used again, under handles the old ones do not match.
    HPOINTER again = WinLoadPointer(1, NULLHANDLE, 3);
    HBITMAP bmAgain = GpiLoadBitmap(0, NULLHANDLE, 1, 0, 0);
    EXPECT_NE(again, hptr);
    EXPECT_NE(bmAgain, hbm);
    // The old handles are tried while the new objects are live; against empty slots they would be
    // refused in any case.
    EXPECT_TRUE(pmPointerIcon(hptr).isNull());
    EXPECT_EQ(pmBitmapImage(hbm), nullptr);
    EXPECT_FALSE(pmPointerIcon(again).isNull());
    EXPECT_NE(pmBitmapImage(bmAgain), nullptr);
    EXPECT_TRUE(WinDestroyPointer(again));
    EXPECT_TRUE(GpiDeleteBitmap(bmAgain));
}

// The bullet image in window-system coordinates: rows count from the bottom.
const int bulletColumn[] = {0, 4, 9, 15};

// The sheet has one column of bullets per size, 4 to 7 pixels wide, with the four styles stacked
// upwards in cells n high. i and j count from a cell's lower left, while QImage counts rows from
// the top. Size 2 (n = 6), style 1, i = j = 0 is x = 9, y = 28 - 1 - 6 = 21. pixelIndex needs an
// indexed image, so the caller checks the format first.
bool bulletBit(const QImage &image, int size, int style, int i, int j)
{
    int n = size + 4;
    return image.pixelIndex(bulletColumn[size] + i, image.height() - 1 - (style * n + j)) == 1;
}

enum Style { Disc, Ring, Square, Hollow };

struct BulletSample {
    const char *what;
    int style;
    int i, j; // -1: the centre, n: the last row or column
    bool set;
};

// The positions work for every size: 99 is cut to n - 1, and -1 becomes n / 2, which is 2 for 4
// pixels and 3 for 7. With an even n no pixel is the exact centre, and this takes the upper right
// of the middle four.
const BulletSample bulletSamples[] = {
    {"disc centre", Disc, -1, -1, true},
    {"disc corner", Disc, 0, 0, false},
    {"disc far corner", Disc, 99, 99, false},
    {"disc left edge", Disc, 0, -1, true},
    {"ring centre", Ring, -1, -1, false},
    {"ring corner", Ring, 0, 0, false},
    {"ring bottom edge", Ring, -1, 0, true},
    {"ring right edge", Ring, 99, -1, true},
    {"square corner", Square, 0, 0, true},
    {"square far corner", Square, 99, 99, true},
    {"square centre", Square, -1, -1, true},
    {"hollow corner", Hollow, 0, 0, true},
    {"hollow far corner", Hollow, 99, 99, true},
    {"hollow top edge", Hollow, -1, 99, true},
    {"hollow centre", Hollow, -1, -1, false},
    {"hollow inner corner", Hollow, 1, 1, false},
};

TEST(ResourceBitmaps, BulletImageFollowsTheLayout)
{
    HBITMAP hbm = GpiLoadBitmap(0, NULLHANDLE, 1, 0, 0);
    ASSERT_NE(hbm, 0u);
    const QImage *image = pmBitmapImage(hbm);
    ASSERT_NE(image, nullptr);
    // 22 is 4 + 5 + 6 + 7, the columns side by side; 28 is four styles of the largest size, 7.
    ASSERT_EQ(image->size(), QSize(22, 28));
    ASSERT_TRUE(image->format() == QImage::Format_Mono || image->format() == QImage::Format_MonoLSB);

    for (int size = 0; size < 4; size++) {
        int n = size + 4;
        auto at = [n](int k) { return k < 0 ? n / 2 : k >= n ? n - 1 : k; };
        for (const BulletSample &s : bulletSamples)
            EXPECT_EQ(bulletBit(*image, size, s.style, at(s.i), at(s.j)), s.set)
                << s.what << " of the " << n << " px bullets";
        // Shapes are symmetric, so a row or column swap would show.
        for (int style = 0; style < 4; style++)
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++)
                    EXPECT_EQ(bulletBit(*image, size, style, i, j),
                              bulletBit(*image, size, style, n - 1 - i, j))
                        << n << " px style " << style << " at " << i << "," << j;
        // Smaller sizes do not fill their column, and the rest must stay clear: rows 16 to 27 for
        // 4 pixels, none for 7, where 4 * n is already 28. y counts from the bottom, so 27 - y is
        // the image row.
        for (int y = 4 * n; y < 28; y++)
            for (int x = bulletColumn[size]; x < bulletColumn[size] + n; x++)
                EXPECT_EQ(image->pixelIndex(x, 27 - y), 0)
                    << "above the " << n << " px bullets at " << x << "," << y;
    }
    EXPECT_TRUE(GpiDeleteBitmap(hbm));
}

TEST(ResourceBitmaps, StretchedLoadKeepsTheBits)
{
    HBITMAP natural = GpiLoadBitmap(0, NULLHANDLE, 1, 0, 0);
    HBITMAP doubled = GpiLoadBitmap(0, NULLHANDLE, 1, 44, 56);
    ASSERT_NE(natural, 0u);
    ASSERT_NE(doubled, 0u);
    const QImage *a = pmBitmapImage(natural);
    const QImage *b = pmBitmapImage(doubled);
    ASSERT_EQ(b->size(), QSize(44, 56));
    EXPECT_EQ(b->depth(), 1);
    // Reads the lower right pixel of each 2 by 2 block, so (21, 27) is compared with (43, 55), the
    // last pixel; the size check above must be fatal for this. The first mismatch ends the test
    // instead of reporting up to 616.
    for (int y = 0; y < 28; y++)
        for (int x = 0; x < 22; x++)
            ASSERT_EQ(b->pixelIndex(2 * x + 1, 2 * y + 1), a->pixelIndex(x, y)) << x << "," << y;
    GpiDeleteBitmap(natural);
    GpiDeleteBitmap(doubled);
}

TEST(ResourceBitmaps, MissingBitmapsFail)
{
    EXPECT_EQ(GpiLoadBitmap(0, NULLHANDLE, 2, 0, 0), 0u);
    EXPECT_EQ(GpiLoadBitmap(0, 0x7777, 1, 0, 0), 0u);
}

TEST(ResourceRegistry, ModulesAreSeparateAndLookupsFindTheirData)
{
    ULONG size = 0;
    auto png = static_cast<const unsigned char *>(pmFindResource(NULLHANDLE, RT_BITMAP, 1, &size));
    ASSERT_NE(png, nullptr);
    ASSERT_GT(size, 8u);
    EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(pmFindResource(NULLHANDLE, RT_POINTER, 1, nullptr) != nullptr, true);
    // Pointer 2 and menu 1000 exist, so the type has to be part of the key. Both lookups get
    // &size, and the table below still uses size as the PNG's length, so a failed lookup must
    // leave it unchanged.
    EXPECT_EQ(pmFindResource(NULLHANDLE, RT_MENU, 2, &size), nullptr);
    EXPECT_EQ(pmFindResource(NULLHANDLE, RT_BITMAP, 1000, &size), nullptr);

    // Another module with the program's bullet bytes as its pointer 5 and a
    // menu of its own: neither leaks into module 0, nor module 0 into it.
    static const MENUTEMPLATEITEM menu[] = {{0, 7, MIS_TEXT, 0, "~Other"}};
    // Static like the menu: a lookup must return the registered pointer itself, not a copy, so the
    // data has to outlive the registration.
    static const unsigned char junk[] = {1, 2, 3, 4};
    const RESOURCEENTRY other[] = {
        {RT_POINTER, 5, png, size},
        {RT_MENU, 1, menu, 1},
        {RT_POINTER, 6, junk, sizeof junk},
    };
    const HMODULE module = 0x4242;
    // Passes although the data of pointer 6 is no image: registering does not decode, and the bad
    // bytes show only when the load below returns 0.
    ASSERT_TRUE(pmRegisterResources(module, other, 3));
    EXPECT_EQ(pmFindResource(module, RT_MENU, 1, &size), menu);
    EXPECT_EQ(size, 1u);
    EXPECT_NE(pmFindResource(NULLHANDLE, RT_MENU, 1, nullptr), menu);
    EXPECT_EQ(pmFindResource(module, RT_MENU, 1000, nullptr), nullptr);

    HPOINTER own = WinLoadPointer(1, module, 5);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(pmPointerIcon(own).availableSizes(), QList<QSize>{QSize(22, 28)});
    EXPECT_EQ(WinLoadPointer(1, module, 1), 0u);
    EXPECT_EQ(WinLoadPointer(1, module, 6), 0u) << "undecodable pointer";
    WinDestroyPointer(own);
}

TEST(ResourceRegistry, BadTablesAreRefusedWhole)
{
    static const unsigned char bytes[] = {0x89, 'P', 'N', 'G'};
    struct Case {
        const char *what;
        RESOURCEENTRY bad;
    };
    // Each entry is wrong in one field only. The four bytes are not a whole PNG, which does not
    // matter, as nothing here gets as far as decoding.
    const Case cases[] = {
        {"unknown type", {9, 1, bytes, sizeof bytes}},
        {"type 0", {0, 1, bytes, sizeof bytes}},
        {"no data", {RT_BITMAP, 1, nullptr, 4}},
        {"size 0", {RT_MENU, 1, bytes, 0}},
    };
    HMODULE module = 0x5000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The good entry comes first, so a registry that adds entries while still checking the
        // table would leave bitmap 3 behind, and the lookup would find it.
        const RESOURCEENTRY table[] = {{RT_BITMAP, 3, bytes, sizeof bytes}, c.bad};
        EXPECT_FALSE(pmRegisterResources(module, table, 2));
        EXPECT_EQ(pmFindResource(module, RT_BITMAP, 3, nullptr), nullptr);
        module++;
    }
    // A null table is refused when it claims an entry and accepted as an empty one with count 0.
    // Both calls use the same module, so the refusal must not block a later attempt.
    EXPECT_FALSE(pmRegisterResources(module, nullptr, 1));
    EXPECT_TRUE(pmRegisterResources(module, nullptr, 0));
}

}
