/* Shared by the viewer's tests: viewer windows on the test's anchor block,
 * their data, and the lines of their layout. */
#ifndef VIEWER_TEST_H
#define VIEWER_TEST_H

#include "platform/pmtest.h"
#include "pmpresparam.h"
#include "rova.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

inline HAB viewerHab()
{
    static BOOL registered = ROVARegister(pmTestHab());
    EXPECT_TRUE(registered);
    return pmTestHab();
}

inline HWND createViewer(const std::string &text, LONG cx, LONG cy,
                         ULONG style = WS_VISIBLE | STFS_BORDER)
{
    viewerHab();
    return WinCreateWindow(HWND_DESKTOP, WC_STFVIEWER, text.c_str(), style, 0, 0, cx, cy, 0,
                           HWND_TOP, 1, nullptr, nullptr);
}

inline StfViewerData *viewerOf(HWND hwnd)
{
    return (StfViewerData *)WinQueryWindowPtr(hwnd, VIEWER_DATA_OFFSET);
}

inline HWND scrollBarOf(HWND viewer)
{
    return WinWindowFromID(viewer, VIEWER_SCROLL_ID);
}

inline void setFont(HWND hwnd, const char *font)
{
    WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)strlen(font) + 1, (PVOID)font);
}

inline void resize(HWND hwnd, LONG cx, LONG cy)
{
    WinSetWindowPos(hwnd, 0, 0, 0, cx, cy, SWP_SIZE);
}

inline std::vector<UCHAR> listBytes(const StfViewerData *v)
{
    if (!v->displayList)
        return {};
    return std::vector<UCHAR>(v->displayList, v->displayList + v->displayLength + 1);
}

/* One laid-out line: its words, its stored width and the width of its
 * first word; wrapped when it begins with a word of a wrapped line. */
struct Line {
    std::string text;
    ULONG width;
    ULONG words;
    ULONG firstWidth;
    bool wrapped;
};

/* The lines of the layout, read back from the paragraph headers and the
 * words that begin wrapped lines. */
inline std::vector<Line> linesOf(const StfViewerData *v)
{
    std::vector<Line> lines;
    const UCHAR *list = v->displayList;
    lines.push_back({"", getShort(list + PH_FIRSTLINEWIDTH), 0, 0, false});
    for (ULONG at = PARA_HEADER_SIZE; list[at]; at += recordSize(list + at)) {
        const UCHAR *rec = list + at;
        if (rec[0] == REC_PARAGRAPH) {
            lines.push_back({"", getShort(rec + 1 + PH_FIRSTLINEWIDTH), 0, 0, false});
        } else if (rec[0] == REC_WORD || rec[0] == REC_LINEWORD) {
            std::string word((const char *)rec + 1 + WORD_HEADER_SIZE, getShort(rec + 1 + WH_LENGTH));
            if (rec[0] == REC_LINEWORD) {
                lines.push_back({word, getShort(rec + 1 + WH_SPACEWIDTH), 1,
                                 getShort(rec + 1 + WH_WIDTH), true});
                continue;
            }
            Line &l = lines.back();
            if (getShort(rec + 1 + WH_SPACES) && !l.text.empty() && !word.empty())
                l.text += " ";
            l.text += word;
            if (!word.empty() && !l.words++)
                l.firstWidth = getShort(rec + 1 + WH_WIDTH);
        }
    }
    return lines;
}

inline std::string transcriptLine(int i)
{
    char line[160];
    snprintf(line, sizeof line,
             "<#7f0000>[<b>%s</b>]: <#00007f>message number %d, with a few words to wrap<br>",
             i % 2 ? "alice" : "bob", i);
    return line;
}

#endif
