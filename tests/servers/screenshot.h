/* Pictures of the program's windows under Xvfb, as PNG files. */
#ifndef PARLOVI_TESTS_SCREENSHOT_H
#define PARLOVI_TESTS_SCREENSHOT_H

#include "internal.h"
#include "platform/pmtest.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <set>
#include <string>

/* Lets windows that just opened or changed draw on the X server. */
inline void settleForShot()
{
    for (int round = 0; round < 3; round++)
        pmPump(300);
}

/* Saves the picture of the frame's top-level window at path and says
 * where; false if it could not be written. */
inline bool saveShot(HWND frame, const std::string &path)
{
    QWidget *top = pmWidget(frame)->window();
    QPixmap shot = top->screen()->grabWindow(top->winId());
    bool saved = shot.save(QString::fromStdString(path), "PNG");
    printf("Screenshot: %s\n", path.c_str());
    return saved;
}

/* The picture as a file of that name in the working folder; its path. */
inline std::string shoot(HWND frame, const char *file)
{
    std::string path = std::filesystem::absolute(file).string();
    EXPECT_TRUE(saveShot(frame, path));
    return path;
}

/* How many colours the image has among the pixels of every step-th row
 * and column. */
inline size_t coloursOf(const QImage &image, int step = 1)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

/* How many colours the picture in that file has. */
inline int colours(const std::string &path)
{
    return (int)coloursOf(QImage(QString::fromStdString(path)));
}

#endif
